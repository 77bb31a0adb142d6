// The server's COM classes and the four interfaces between a client, the
// main process and its slaves, with their fixed identifiers and the records
// of the meta information.
//
// A client creates "ZEPServer.ZEPServerMain" (CLSID_ZEPServerMain), gives it
// an option text with Init and runs a profile with Execute; output comes
// back through IZEPServerMainEvents::OnOutput on a sink it connects to the
// object's connection point. The main process creates ZEPServerSlave
// objects, hands each an IZEPServerSlaveCallback in Init and runs steps
// with ExecuteAction.
//
// Every method returns an HRESULT. Texts are UTF-8 BSTRs; a null BSTR counts
// as the empty text. A VARIANT_BOOL is written 1 or 0 and read as true when
// it is not 0. Out-pointers that are null get E_POINTER.
#ifndef ZEPSERVER_ZEPSERVERINTERFACES_H
#define ZEPSERVER_ZEPSERVERINTERFACES_H

#include <cstdint>
#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/types.h"
#include "comrt/unknown.h"

// The application and the two creatable classes.
inline constexpr GUID APPID_ZEPServer = {0x6E1B3C20, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
inline constexpr CLSID CLSID_ZEPServerMain = {0x6E1B3C21, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
inline constexpr CLSID CLSID_ZEPServerSlave = {0x6E1B3C22, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};

inline constexpr IID IID_IZEPServerMain = {0x6E1B3C30, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
inline constexpr IID IID_IZEPServerMainEvents = {0x6E1B3C31, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
inline constexpr IID IID_IZEPServerSlave = {0x6E1B3C32, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};
inline constexpr IID IID_IZEPServerSlaveCallback = {0x6E1B3C33, 0x5A41, 0x4C7E, {0x9D, 0x11, 0x2F, 0x60, 0x7A, 0x3B, 0x41, 0x01}};

// Records of the meta information, in field order.
struct ZEPAttributeInfo {
  std::string Name;
  std::string Type;
  int32_t Access = 0;
  std::string VectorClass;
};
struct ZEPForeignKeyInfo {
  std::string Name;
  std::string ForeignClass;
};
struct ZEPWriteKeyInfo {
  std::string Title;
  std::string Name;
  std::string Type;
  int32_t ParentIndex = 0;
};
struct ZEPClassInfo {
  std::string Name;
  int32_t Level = 0;
  int32_t Type = 0;
  VARIANT_BOOL Abstract = 0;
  int32_t Access = 0;
  int32_t Capability = 0;
  std::vector<ZEPAttributeInfo> AttributesInfo;
  std::vector<ZEPForeignKeyInfo> ForeignKeysInfo;
  std::vector<ZEPWriteKeyInfo> WriteKeysInfo;
};
struct ZEPServiceParamInfo {
  std::string Name;
  std::string Value;
  int32_t Type = 0;  // a DataTypeEnum
  int32_t Direction = 0;
};
struct ZEPServiceInfo {
  std::string Name;
  VARIANT_BOOL Asynchronous = 0;
  std::vector<ZEPServiceParamInfo> ParamsInfo;
};
struct ZEPMetaInfo {
  std::vector<ZEPClassInfo> ClassesInfo;
  std::vector<ZEPServiceInfo> ServicesInfo;
};

// The data types of the meta information.
enum DataTypeEnum {
  cUndefined = 1,
  cInteger = 2,
  cBoolean = 3,
  cFloat = 4,
  cDateTime = 5,
  cString = 6,
  cObject = 7,
  cValueList = 8,
  cObjectVector = 9,
  cUserDefined = 10
};

struct IZEPServerMain : IUnknown {
  static constexpr IID iid = IID_IZEPServerMain;
  virtual HRESULT Init(BSTR InitStr) = 0;
  virtual HRESULT Execute(BSTR Profile) = 0;
  virtual HRESULT GetMetaInformation(int32_t CompInstanceId, ZEPMetaInfo* MetaInfo) = 0;
  virtual HRESULT GetMetaInformationByName(BSTR CompInstanceName, ZEPMetaInfo* MetaInfo) = 0;
  virtual HRESULT get_ThreadName(uint32_t prmId, BSTR* prmServerName) = 0;
  virtual HRESULT AbortExecution() = 0;
  virtual HRESULT ValidateScript(BSTR prmCode, BSTR* prmError) = 0;
  virtual HRESULT GetVersionInfo(BSTR* prmVersionInfo) = 0;
  virtual HRESULT IsRunning(VARIANT_BOOL* prmIsRunning) = 0;
  virtual HRESULT GetJobId(int32_t* prmJobId) = 0;
  virtual HRESULT GetInternalVersion(int32_t* prmVersionId) = 0;

 protected:
  ~IZEPServerMain() = default;
};

struct IZEPServerMainEvents : IUnknown {
  static constexpr IID iid = IID_IZEPServerMainEvents;
  // One line of output: prmId the tab (0 the main process, n slave n),
  // prmError the kind (0 output, 1 warning, 2 error).
  virtual HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) = 0;

 protected:
  ~IZEPServerMainEvents() = default;
};

struct IZEPServerSlaveCallback;

struct IZEPServerSlave : IUnknown {
  static constexpr IID iid = IID_IZEPServerSlave;
  virtual HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer,
                       BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) = 0;
  virtual HRESULT OpenConnection(int32_t CompInstId) = 0;
  virtual HRESULT CloseConnection(int32_t CompInstId) = 0;
  virtual HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) = 0;
  virtual HRESULT SetAbort() = 0;

 protected:
  ~IZEPServerSlave() = default;
};

struct IZEPServerSlaveCallback : IUnknown {
  static constexpr IID iid = IID_IZEPServerSlaveCallback;
  // prmDateTime: seconds since 1970 (UTC), 0 for no date.
  virtual HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                                 int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) = 0;
  virtual HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                         BSTR prmText) = 0;
  virtual HRESULT SetAbort(int32_t prmSlaveId) = 0;
  virtual HRESULT Ping() = 0;

 protected:
  ~IZEPServerSlaveCallback() = default;
};

// Registers the proxies and stubs of the interfaces (library
// ZEPServerps-2.0-mt) with the runtime; a client and the server call it once
// before their first call. Later calls do nothing.
void ZEPRegisterServerProxies();

#endif  // ZEPSERVER_ZEPSERVERINTERFACES_H
