// ZEPServerInterfaces.h: the server's COM classes and interfaces: the main
// object clients create, its events, the slave object a main process creates
// per host and step list, and the callback the slave reports through.
//
// Every method answers an HRESULT.  Texts are BSTRs (UTF-8; a null BSTR
// reads as empty); dates are signed 64-bit counts of seconds, 0 for none.
// Between processes the calls travel through the proxy library
// ZEPServerps-2.0-mt: a client links it together with comrt and this header,
// and calls ZEPRegisterServerProxies() once before its first call.
//
//   ZEPRegisterServerProxies();
//   com::Ptr<IZEPServerMain> main;
//   main.CreateInstance("ZEPServer.ZEPServerMain", nullptr, CLSCTX_LOCAL_SERVER);
//   com::Ptr<IConnectionPointContainer> cpc(main);
//   cpc->FindConnectionPoint(IID_IZEPServerMainEvents, point.GetAddressOf());
//   point->Advise(mySink, &cookie);          // OnOutput arrives on a pool thread
//   main->Init(com::Bstr("...").GetBSTR());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comrt/bstr.h"
#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/unknown.h"

inline constexpr GUID APPID_ZEPServer = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x01}};
inline constexpr CLSID CLSID_ZEPServerMain = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x10}};
inline constexpr CLSID CLSID_ZEPServerSlave = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x11}};
inline constexpr IID IID_IZEPServerMain = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x20}};
inline constexpr IID IID_IZEPServerMainEvents = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x21}};
inline constexpr IID IID_IZEPServerSlave = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x22}};
inline constexpr IID IID_IZEPServerSlaveCallback = {0x9B2F4C10, 0x5E3A, 0x4A7D, {0xB1, 0x6C, 0x2E, 0x8D, 0x40, 0x19, 0x7A, 0x23}};

// What Execute answers for a run that a second Ctrl-C ended at once while
// some of it was still to end (a job open, the configuration loading): its
// client exits as a Ctrl-C ends a command. The error info says why.
inline constexpr HRESULT ZEPSERVER_E_ENDEDATONCE = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0202);
// The same for a run ended at once before any job of it was written (its
// configuration loading, its job's first row waiting): no job holds it.
inline constexpr HRESULT ZEPSERVER_E_ENDEDBEFOREJOB = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0203);
// The same for a run ended at once whose job has a row in the job log but
// could not be closed there (the job log refused its end: a database
// another writer kept locked past the grace): the job stays open. The error
// info's description says so, naming the job.
inline constexpr HRESULT ZEPSERVER_E_ENDEDJOBOPEN = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0204);

// The exit code of a server process started by a client that had to end
// slave processes of its run which had not ended 30 s after it: its
// standard error is its client's, so it tells the client this way.
inline constexpr int ZEPSERVER_EXIT_SLAVESENDED = 5;

// The exit code of a slave process that ended itself because its step was
// still opening a connection when the abort's grace had passed (an open
// that no abort reaches): the step was stopped, and the slave said so.
inline constexpr int ZEPSERVER_EXIT_STOPPEDCONNECTING = 6;

// Kinds of classes in the meta information.
enum ZEPClassType : int32_t {
  cMainClass = 1,
  cSubClass = 2,
  cAllConcreteClass = 3,
  cView = 4,
  cAllClass = 7,
  cInternalClass = 8,
  cInternalView = 16,
};
enum ZEPAttrAccess : int32_t { cAttrRead = 1, cAttrWrite = 2, cAttrReadWrite = 3 };
// Capability bits of a class.
enum ZEPCapability : int32_t {
  cIteratorSupport = 1,
  cOrderBySupport = 2,
  cPerformantCustomIteratorSupport = 4,
  cNetChangeIteratorSupport = 8,
  cFilterSupport = 16,
  cFastCountSupport = 32,
};
enum ZEPParamDirection : int32_t {
  cParamUnknown = 0,
  cParamInput = 1,
  cParamOutput = 2,
  cParamInputOutput = 3,
  cParamReturnValue = 4,
  cParamOptional = 8,
};
enum DataTypeEnum : int32_t {
  cUndefined = 1,
  cInteger = 2,
  cBoolean = 3,
  cFloat = 4,
  cDateTime = 5,
  cString = 6,
  cObject = 7,
  cValueList = 8,
  cObjectVector = 9,
  cUserDefined = 10,
};

// The meta information of a component instance: its classes and services.
// The fields and their order are those of the records the clients know; the
// counts are the sizes of the vectors.  Enumerated fields hold the values
// above as plain integers.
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
  VARIANT_BOOL Abstract = VARIANT_FALSE;
  int32_t Access = 0;
  int32_t Capability = 0;
  std::vector<ZEPAttributeInfo> AttributesInfo;
  std::vector<ZEPForeignKeyInfo> ForeignKeysInfo;
  std::vector<ZEPWriteKeyInfo> WriteKeysInfo;
};
struct ZEPServiceParamInfo {
  std::string Name;
  std::string Value;
  int32_t Type = 0;
  int32_t Direction = 0;
};
struct ZEPServiceInfo {
  std::string Name;
  VARIANT_BOOL Asynchronous = VARIANT_FALSE;
  std::vector<ZEPServiceParamInfo> ParamsInfo;
};
struct ZEPMetaInfo {
  std::vector<ZEPClassInfo> ClassesInfo;
  std::vector<ZEPServiceInfo> ServicesInfo;
};

// One transaction-log row as a slave hands it on (the arguments of
// IZEPServerSlaveCallback::LogTransaction).
struct ZEPTransactionInfo {
  int32_t Id = 0;
  VARIANT_BOOL Commit = VARIANT_TRUE;
  int64_t DateTime = 0;
  int32_t TrnType = 0;
  int32_t Status = 0;
  std::string Note;
  std::string Source;
  std::string Target;
};

// One output line as a slave hands it on (the arguments of
// IZEPServerSlaveCallback::Output).
struct ZEPOutputInfo {
  int32_t JobId = 0;
  int32_t JobActionId = 0;
  int32_t TabId = 0;
  int32_t Type = 0;
  std::string Text;
};

struct IZEPServerSlaveCallback;

// What clients call on the main object.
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

// The main object's events, implemented by the clients' sinks.
struct IZEPServerMainEvents : IUnknown {
  static constexpr IID iid = IID_IZEPServerMainEvents;
  // One line of output: prmId the tab (0 the main process, n slave n),
  // prmError the kind (0 output, 1 warning, 2 error).
  virtual HRESULT OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) = 0;

 protected:
  ~IZEPServerMainEvents() = default;
};

// What the main process calls on a slave.  ConfigBuffer holds Size bytes of
// the configuration snapshot and arrives whole.  SetAbort is answered at
// once, even while ExecuteAction runs.
struct IZEPServerSlave : IUnknown {
  static constexpr IID iid = IID_IZEPServerSlave;
  virtual HRESULT Init(int32_t Id, IZEPServerSlaveCallback* CallBack, int32_t Size, unsigned char* ConfigBuffer,
                       BSTR Language, int32_t Verbose, VARIANT_BOOL Console, VARIANT_BOOL Debug) = 0;
  virtual HRESULT OpenConnection(int32_t CompInstId) = 0;
  virtual HRESULT CloseConnection(int32_t CompInstId) = 0;
  virtual HRESULT ExecuteAction(int32_t ProfileActionId, uint32_t ActionIndex, int32_t InstCplId, int32_t InstId) = 0;
  virtual HRESULT SetAbort() = 0;
  // The run ends at once (a second Ctrl-C): the slave commits nothing more
  // (a write batch not yet committed is rolled back), and the rows of the
  // batches it committed reach the job log before it answers. S_OK once
  // they have, S_FALSE when some of them did not get there (the job log
  // took no more rows). Answered at once, like SetAbort, even while
  // ExecuteAction runs; the main process ends the slave's process
  // afterwards. A slave that does not know it (this default) leaves the
  // fate of its last batch unknown.
  virtual HRESULT EndAtOnce() { return E_NOTIMPL; }

 protected:
  ~IZEPServerSlave() = default;
};

// What a slave calls back in the main process.
struct IZEPServerSlaveCallback : IUnknown {
  static constexpr IID iid = IID_IZEPServerSlaveCallback;
  virtual HRESULT LogTransaction(int32_t prmId, VARIANT_BOOL prmCommit, int64_t prmDateTime, int32_t prmTrnType,
                                 int32_t prmStatus, BSTR prmNote, BSTR prmSource, BSTR prmTarget) = 0;
  virtual HRESULT Output(int32_t prmJobId, int32_t prmJobActionId, int32_t prmTabId, int32_t prmType,
                         BSTR prmText) = 0;
  virtual HRESULT SetAbort(int32_t prmSlaveId) = 0;
  virtual HRESULT Ping() = 0;
  // prmCount rows at once, in their order, as if each had come through
  // LogTransaction: a slave hands its rows on in groups, one call each
  // instead of one per row. A callback that does not know groups takes them
  // row by row (this default); the first failure ends the group.
  virtual HRESULT LogTransactions(int32_t prmCount, const ZEPTransactionInfo* prmRows) {
    if (prmCount < 0 || (prmCount > 0 && prmRows == nullptr)) return E_INVALIDARG;
    for (int32_t i = 0; i < prmCount; ++i) {
      const ZEPTransactionInfo& row = prmRows[i];
      const com::Bstr note(row.Note), source(row.Source), target(row.Target);
      const HRESULT hr = LogTransaction(row.Id, row.Commit, row.DateTime, row.TrnType, row.Status, note.GetBSTR(),
                                        source.GetBSTR(), target.GetBSTR());
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  // prmCount lines at once, in their order, as if each had come through
  // Output: a slave hands its lines on in groups, as it does its rows. The
  // answer is Output's: S_OK, or the first other answer, which ends the
  // group (a callback that does not know groups takes them line by line,
  // this default).
  virtual HRESULT OutputLines(int32_t prmCount, const ZEPOutputInfo* prmLines) {
    if (prmCount < 0 || (prmCount > 0 && prmLines == nullptr)) return E_INVALIDARG;
    for (int32_t i = 0; i < prmCount; ++i) {
      const ZEPOutputInfo& line = prmLines[i];
      const com::Bstr text(line.Text);
      const HRESULT hr = Output(line.JobId, line.JobActionId, line.TabId, line.Type, text.GetBSTR());
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }

 protected:
  ~IZEPServerSlaveCallback() = default;
};

// Registers the proxies and stubs of the four interfaces in this process
// (the library also does so when it is loaded; calling it again changes
// nothing).  Calling it also keeps the linker from dropping the library.
void ZEPRegisterServerProxies();
