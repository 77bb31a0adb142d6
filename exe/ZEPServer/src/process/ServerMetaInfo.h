// The meta information of a component instance: its classes (attributes,
// foreign keys, write keys) and its services (parameters), read from its
// connection for a client that edits the configuration.
//
//   ZEPMetaInfo info;
//   ZEPStatus s = InternalGetMetaInfo(cfgP, "DemoShop.Shop", info);
//   for (const ZEPClassInfo& c : info.ClassesInfo) ...    // by name, byte order
//
// The instance is connected for the request and disconnected afterwards.
// Classes are sorted by name, bytewise; internal classes and internal views
// are left out. The write keys of a class are its metadata tree opened five
// levels deep, flattened (each node before its children) and cut before the
// attribute group: ParentIndex is 0 under the class and otherwise the
// parent's position plus 1. Failures of the listings (classes, services,
// service descriptions) are not reported: the list is shorter.
#ifndef ZEPSERVER_SERVERMETAINFO_H
#define ZEPSERVER_SERVERMETAINFO_H

#include <string>
#include <vector>

#include "ZEPServerInterfaces.h"
#include "ZEPStatus.h"
#include "mvvector.h"

class ZEPClass;
namespace ServerCfg {
class Cfg;
}

// By instance id. prmInfo is cleared first. Fatal 5088 without a
// configuration; Error 5096 for an unknown id; Fatal 3018 (library
// catalogue) with the library's pending errors when the instance cannot be
// connected. The connection's own failures leave partial lists.
ZEPStatus InternalGetMetaInfo(const ServerCfg::Cfg* prmCfgP, int prmId, ZEPMetaInfo& prmInfo);
// By the instance's name in the configuration ("<type>.<instance>", without
// regard to case); Error 5096 for an unknown name.
ZEPStatus InternalGetMetaInfo(const ServerCfg::Cfg* prmCfgP, const std::string& prmName, ZEPMetaInfo& prmInfo);

// The classes of prmClasses that a client is shown: main classes, subclasses
// and views (internal classes and views go), sorted by name bytewise.
std::vector<const ZEPClass*> MetaInfoClassList(const mvvector<ZEPClass*>& prmClasses);

#endif  // ZEPSERVER_SERVERMETAINFO_H
