// The registry entries of the server's COM classes, written by the
// RegServer switch and removed by UnregServer, all under HKEY_CLASSES_ROOT:
//
//   AppID\{appid}                          @="ZEPServer"
//   AppID\ZEPServer-2.0-Debug-mt.exe       AppID="{appid}"
//   AppID\ZEPServer-2.0-mt.exe             AppID="{appid}"
//   ZEPServer.ZEPServerMain.1              @="ZEPServerMain Class", CLSID\@="{main}"
//   ZEPServer.ZEPServerMain                @="ZEPServerMain Class", CLSID\@="{main}",
//                                          CurVer\@="ZEPServer.ZEPServerMain.1"
//   CLSID\{main}                           @="ZEPServerMain Class", AppID="{appid}",
//                                          ProgID, VersionIndependentProgID,
//                                          LocalServer32\@=<program>
//   ZEPServer.ZEPServerSlave.1, ZEPServer.ZEPServerSlave, CLSID\{slave}
//                                          the same for the slave class, whose
//                                          LocalServer32 is "<program> -slave"
//   TypeLib\{libid}\2.0                    @="ZEPServer 2.0 Type Library"
//   TypeLib\{libid}\1.0                    @="MV Script Log Message 1.0 Type Library"
//
// The program's path is written in double quotes when it holds a blank.
// Unregistration removes all of it but the containers AppID and CLSID.
#ifndef ZEPSERVER_SERVERREGISTRATION_H
#define ZEPSERVER_SERVERREGISTRATION_H

#include <string>

#include "comrt/hresult.h"

inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// Writes the entries for the program at prmProgramPath (replacing the class
// keys whole). S_OK, or SELFREG_E_CLASS with the registry's reason in
// *prmMessage.
HRESULT ZEPServerRegister(const std::string& prmProgramPath, std::string* prmMessage);
// Removes the entries; missing entries are no failure.
HRESULT ZEPServerUnregister(std::string* prmMessage);

#endif  // ZEPSERVER_SERVERREGISTRATION_H
