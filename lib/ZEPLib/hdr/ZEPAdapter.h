// ZEPAdapter: the base of every adapter plug-in, the process-wide registry
// of adapters by name, the loader of plug-in modules, the connections opened
// through adapters, and the library's process-wide statics: the error slot,
// the library's message catalogue, the global properties and the adapter
// manager's user exits.
//
// The error slot is one status per process where operations that return a
// pointer, a reference, a value or a flag leave their failures; callers take
// them out with gGetError(true). Threads share the slot: one thread's
// gGetError(true) can take another thread's failure. Every access holds
// gErrorCSection for its whole length, including the reading of the
// catalogue (so the order of locks is: error slot, then catalogue).
//
// Plug-ins. A plug-in module is installed in the registry under the key
// HKEY_LOCAL_MACHINE "Software\Zoltaworks\Zoltagrp\Zoltagrp ZEP\ZEP\2.0\Adapters"
// followed by its adapter name (value "Path", else "Path-Debug") and exports, with C
// linkage, `ZEPAdapter* DllNewAdapter()` and `int32_t DllRegisterServer()` /
// `DllUnregisterServer()` (0 or 0x80004005). gGetInstance(name) loads the
// module on the first use of the name and keeps it loaded for the life of
// the process; the adapter that DllNewAdapter makes enters the registry
// through its constructor.
//
// Lifetime. Adapters are counted; each connection holds a reference, the
// registry none. An adapter whose last connection closes is destroyed, so a
// pointer from gGetInstance is only good while something holds it.
//
// The registry, the connection maps and the counts take no lock: loading,
// opening and closing are serialised by the caller.
#ifndef ZEPLIB_ZEPADAPTER_H
#define ZEPLIB_ZEPADAPTER_H

#include <atomic>
#include <map>
#include <string>

#include "MVSmartPtr.h"
#include "ZEP.h"
#include "ZEPNoCase.h"
#include "ZEPProperty.h"
#include "ZEPRegistration.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"
#include "mvcore/os_sync.h"
#include "mvvector.h"

class ZEPClass;
class ZEPConnection;
class ZEPMessage;
class ZEPView;

class ZEPAdapter;
extern template class ZEPRegistrationClass<std::string, ZEPAdapter, ZEPNoCase>;

class ZEPAdapter : public ZEPRegistrationClass<std::string, ZEPAdapter, ZEPNoCase> {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  typedef std::map<std::string, MVSmartPtr<ZEPConnection>, ZEPNoCase> ConnectionMap;
  typedef std::map<std::string, MVSmartPtr<ZEPView>, ZEPNoCase> ViewMap;

  // Holds the process-wide exits around loading and closing adapters.
  class Manager {
   public:
    ZEPAdapterManagerUEList& UE() const { return _DEF_UELISTNAME; }

   private:
    mutable ZEPAdapterManagerUEList _DEF_UELISTNAME;
  };

  // An adapter that came from the loader runs the manager's close exits.
  // Leaves the registry (its own entry only).
  ~ZEPAdapter() override;
  ZEPAdapter(const ZEPAdapter&) = delete;
  ZEPAdapter& operator=(const ZEPAdapter&) = delete;

  // --- Capabilities (plug-ins override) ---
  virtual bool vIsWritable() const;       // false
  virtual bool vIsReadable() const;       // false
  virtual bool vHasBatchSupport() const;  // false
  virtual bool vHasViewSupport() const;   // false
  // Whether objects of a failed commit still count as saved (true).
  virtual bool vCommitOnErrors() const;

  // --- Adapter properties: describe the adapter ---
  // The collection, or null when the adapter keeps none (the default).
  virtual const ZEPCollection<ZEPProperty>* vInternalGetAdapterProperties() const;
  virtual ZEPCollection<ZEPProperty>* vInternalGetAdapterProperties();
  // Apply the collection's operation; Error ZEPMsg::NotImplemented (3011) without a collection.
  virtual ZEPStatus vAddAdapterProperty(const ZEPProperty& prmProperty);
  virtual ZEPStatus vDelAdapterProperty(const std::string& prmName);
  virtual ZEPStatus vSetAdapterProperties(const ZEPCollection<ZEPProperty>& prmProperties);
  virtual ZEPStatus vSetAdapterProperty(const std::string& prmName, const ZEPData& prmValue);
  // The collection, or a shared empty one.
  virtual const ZEPCollection<ZEPProperty>& vGetAdapterProperties() const;
  // The property (name without regard to case) or ZEPProperty::gInvalidElement().
  virtual const ZEPProperty& vGetAdapterProperty(const std::string& prmName) const;
  // Ok; changes nothing.
  virtual ZEPStatus vEvalAdapterProperties(ZEPCollection<ZEPProperty>& prmProperties) const;

  // --- Connect properties: the template of a connection's properties ---
  virtual const ZEPCollection<ZEPProperty>* vInternalGetConnectProperties() const;
  virtual ZEPCollection<ZEPProperty>* vInternalGetConnectProperties();

 protected:
  virtual ZEPStatus vAddConnectProperty(const ZEPProperty& prmProperty);
  virtual ZEPStatus vDelConnectProperty(const std::string& prmName);
  virtual ZEPStatus vSetConnectProperties(const ZEPCollection<ZEPProperty>& prmProperties);

 public:
  virtual ZEPStatus vSetConnectProperty(const std::string& prmName, const ZEPData& prmValue);
  virtual const ZEPCollection<ZEPProperty>& vGetConnectProperties() const;
  virtual const ZEPProperty& vGetConnectProperty(const std::string& prmName) const;
  virtual ZEPStatus vEvalConnectProperties(ZEPCollection<ZEPProperty>& prmProperties) const;

  // --- Identity ---
  const std::string& GetName() const { return name; }
  // The plug-in file as read from the registry; empty when the adapter was
  // not made by the loader.
  const std::string& GetDLLPath() const { return dllPath; }
  ZEPAdapterUEList& UE() const { return _DEF_UELISTNAME; }

  // --- Connections ---
  // Opens a connection through the plug-in (properties or connect text) and
  // registers it under prmConnName; an empty name gets a generated key. A
  // name already open is closed first. Runs the adapter's open exits. Null
  // on failure, with the failure in the error slot. The caller gets a plain
  // pointer: the registration holds the references.
  ZEPConnection* Open(const std::string& prmConnName, const ZEPCollection<ZEPProperty>& prmConnParam);
  ZEPConnection* Open(const std::string& prmConnName, const char* prmConnParam);
  // Closes the open connection of that name with the adapter's close exits.
  // Error ZEPMsg::ConnectionUnknown (3030) when there is none. May destroy this adapter (its last
  // connection gone).
  ZEPStatus Close(const std::string& prmConnName);

  // The open connection of that name, whatever its adapter; null if none.
  ZEPConnection* GetConnectionP(const std::string& prmConnName) const;
  // Appends this adapter's connections (or their names) in name order.
  ZEPStatus GetConnectionList(mvvector<ZEPConnection*>& prmList) const;
  ZEPStatus GetConnectionList(mvvector<std::string>& prmList) const;
  // The class prmClassName of the open connection prmConnName (made on
  // first use); null when either is missing.
  ZEPClass* GetClassP(const std::string& prmConnName, const std::string& prmClassName) const;
  // prmClassName is "<connection>::<class>"; null without "::".
  ZEPClass* GetClassP(const std::string& prmClassName) const;

  // --- Views by name ---
  // A new view over the source class, entered (counted) under prmViewName.
  // prmFieldList: column names ended by a null entry; prmFieldDef: their
  // targets at the same positions, or null. A view of that name is dropped
  // first, unless prmStrict: then Error ZEPMsg::ViewExists (3045) goes to the slot, null back.
  ZEPView* CreateView(const std::string& prmViewName, const std::string& prmSourceName,
                      const char** prmFieldList, const char** prmFieldDef, bool prmStrict);
  // As CreateView without prmStrict, except that with prmStrict the view
  // must exist (else Error ZEPMsg::ViewUnknown (3069) in the slot and null).
  ZEPView* ReplaceView(const std::string& prmViewName, const std::string& prmSourceName,
                       const char** prmFieldList, const char** prmFieldDef, bool prmStrict);
  // The view of that name, or null.
  ZEPView* GetViewP(const std::string& prmViewName) const;
  // Drops the view; Error ZEPMsg::ViewUnknown (3069: also put in the slot) when there is none.
  ZEPStatus DeleteView(const std::string& prmViewName);

  // The same on gGetInstance(prmAdapterName); null or Ok without adapter.
  static ZEPView* gCreateView(const std::string& prmAdapterName, const std::string& prmViewName,
                              const std::string& prmSourceName, const char** prmFieldList,
                              const char** prmFieldDef, bool prmStrict);
  static ZEPView* gReplaceView(const std::string& prmAdapterName, const std::string& prmViewName,
                               const std::string& prmSourceName, const char** prmFieldList,
                               const char** prmFieldDef, bool prmStrict);
  static ZEPView* gGetViewP(const std::string& prmAdapterName, const std::string& prmViewName);
  static ZEPStatus gDeleteView(const std::string& prmAdapterName, const std::string& prmViewName);

  // --- Installation record and loader ---
  // Writes "Path" = prmPath under the adapter's key (deleting the record of
  // an earlier release first). True when the value was written.
  static bool gRegister(const std::string& prmAdapterName, const char* prmPath);
  // Deletes the adapter's key with its subkeys. True when it was deleted.
  static bool gUnRegister(const std::string& prmAdapterName);
  // Appends the name of every installed adapter; Fatal ZEPMsg::RegistryKeyUnreadable (3089: returned) when
  // the Adapters key cannot be read.
  static ZEPStatus gGetRegisteredAdapterList(mvvector<std::string>& prmList);
  // The adapter of that name, loading its plug-in on first use (with the
  // manager's load exits). Null on failure, with the failure in the slot.
  static ZEPAdapter* gGetInstance(const std::string& prmType);
  // Every registered adapter, or its name, by name without regard to case.
  static ZEPStatus gGetAdapterList(mvvector<ZEPAdapter*>& prmList);
  static ZEPStatus gGetAdapterList(mvvector<std::string>& prmList);
  static Manager& gGetManager() { return gManager; }

  // --- Connections by adapter name (an empty adapter name: any adapter) ---
  static ZEPConnection* gOpen(const std::string& prmAdapter, const std::string& prmConnName,
                              const ZEPCollection<ZEPProperty>& prmConnParam);
  static ZEPConnection* gOpen(const std::string& prmAdapter, const std::string& prmConnName,
                              const char* prmConnParam);
  static ZEPStatus gClose(const std::string& prmAdapter, const std::string& prmConnName);
  static ZEPStatus gClose(const std::string& prmConnName);
  // Closes every connection of the adapter (every connection for an empty
  // name) and returns all their statuses.
  static ZEPStatus gCloseAll(const std::string& prmAdapter);
  // A plug-in whose connections can wait inside a call (a statement waiting for a lock
  // another session holds, a server that does not answer) adds how to cancel, from another
  // thread, what they run or wait on at that moment (prmCancel), and where it can, how to
  // keep cancelling until told otherwise (prmCancelUntilWithdrawn, prmWithdraw); the same
  // functions added twice count once.
  //
  // gCancelRunningCalls calls every prmCancel: the call it reaches fails as its database
  // reports a cancel, and a call that begins later runs as usual.
  //
  // gCancelCallsUntilWithdrawn does that and more: from then on until gWithdrawCallCancel,
  // no call of the process waits in its database (a wait for a lock that begins later, an
  // open of a locked database): each fails at once, as a cancelled call does. A plug-in
  // without the pair gets its prmCancel. This is how a step of a run being stopped stops
  // waiting for good; the calls after the step (closing its connections) wait as usual once
  // it is withdrawn. Not nested: one withdrawal ends it. A plug-in added while it is in
  // force (loaded by a load that began after it) gets its lasting cancel as it is added.
  //
  // All four are safe from any thread.
  static void gAddCallCanceller(void (*prmCancel)(), void (*prmCancelUntilWithdrawn)() = nullptr,
                                void (*prmWithdraw)() = nullptr);
  static void gCancelRunningCalls();
  static void gCancelCallsUntilWithdrawn();
  static void gWithdrawCallCancel();
  static ZEPConnection* gGetConnectionP(const std::string& prmAdapter, const std::string& prmConnName);
  static ZEPConnection* gGetConnectionP(const std::string& prmConnName);
  static ZEPStatus gGetConnectionList(mvvector<ZEPConnection*>& prmList, const std::string& prmAdapter);
  static ZEPStatus gGetConnectionList(mvvector<std::string>& prmList, const std::string& prmAdapter);
  static ZEPClass* gGetClassP(const std::string& prmAdapter, const std::string& prmConnName,
                              const std::string& prmClassName);
  // prmClassName is "<connection>::<class>".
  static ZEPClass* gGetClassP(const std::string& prmAdapter, const std::string& prmClassName);
  static ZEPClass* gGetClassP(const std::string& prmClassName);
  // The classes (or names) of one connection within prmScope; with an empty
  // connection name, of every open connection (their statuses ignored).
  // Error ZEPMsg::ConnectionUnknown (3030) when the named connection is not open.
  static ZEPStatus gGetClassList(mvvector<std::string>& prmList, const std::string& prmConnection,
                                 ZEP::ClassScope prmScope);
  static ZEPStatus gGetClassList(mvvector<ZEPClass*>& prmList, const std::string& prmConnection,
                                 ZEP::ClassScope prmScope);
  static unsigned gGetNbConnection() { return static_cast<unsigned>(gConnectionPV.size()); }

  // --- Global properties, shared by all adapters (same rules) ---
  static ZEPStatus gAddGlobalProperty(const ZEPProperty& prmProperty);
  static ZEPStatus gDelGlobalProperty(const std::string& prmName);
  static ZEPStatus gSetGlobalProperties(const ZEPCollection<ZEPProperty>& prmProperties);
  static ZEPStatus gSetGlobalProperty(const std::string& prmName, const ZEPData& prmValue);
  static const ZEPCollection<ZEPProperty>& gGetGlobalProperties();
  static const ZEPProperty& gGetGlobalProperty(const std::string& prmName);
  static ZEPStatus gEvalGlobalProperties(ZEPCollection<ZEPProperty>& prmProperties);

  // --- Error slot ---
  // Adds ZEPError(prmError) (no source position) to the slot and returns
  // the status just added.
  static ZEPStatus gAddError(int prmError);
  // Adds ZEPError(prmFile, prmLine, prmError) to the slot and returns it.
  static ZEPStatus gAddError(const char* prmFile, unsigned int prmLine, int prmError);
  // Adds prmError to the slot (a status that carries nothing is ignored)
  // and returns prmError itself.
  static ZEPStatus gAddError(const ZEPStatus& prmError);
  // The slot as it stood; prmErase leaves it empty.
  static ZEPStatus gGetError(bool prmErase);

  // Opens the library catalogue "ZEPLibMsgFile" in "ENU" from the directory
  // of the module that contains prmModule (the address of anything in it),
  // closing a previous one. Called when the library is loaded.
  static void InitMessageFile(const void* prmModule);
  // Closes the library catalogue. Called when the library is unloaded.
  static void CloseMessageFile();
  // The library catalogue; while none is open, a catalogue that answers
  // every fetch with the "invalid" text.
  static ZEPMessage& GetMessageFile();

  static ZEPStatus gErrorInternal;              // the error slot
  static os_critical_section gErrorCSection;    // guards gErrorInternal
  // False only while the slot is surely empty: a look at an empty slot (a
  // transfer looks several times per object) takes no lock. Whoever writes
  // gErrorInternal sets it, under gErrorCSection.
  static std::atomic<bool> gErrorPending;
  static ZEPMessage* gMessageFileP;             // the library catalogue, or null
  static ZEPCollection<ZEPProperty> gGlobalProperties;  // shared by all adapters
  static ConnectionMap gConnectionPV;           // every open connection by name
  static Manager gManager;                      // the adapter manager's exits

 protected:
  // Enters the registry under prmName (replacing an earlier adapter of that
  // name); count 0.
  explicit ZEPAdapter(const std::string& prmName);

 private:
  friend class ZEPConnection;

  // Made by the plug-in; the default reports Error ZEPMsg::NotImplemented (3011) and returns null.
  virtual ZEPConnection* vNewConnection(const std::string& ConnName, const ZEPCollection<ZEPProperty>& ConnParam);
  virtual ZEPConnection* vNewConnection(const std::string& ConnName, const char* ConnParam);

  // Registers a connection that the plug-in made (see Open).
  ZEPConnection* Open(const std::string& prmConnName, ZEPConnection* prmConnection);
  // The hookable part common to both public Open forms.
  template <class P>
  ZEPConnection* OpenWith(const std::string& prmConnName, const P& prmConnParam);

  std::string name;
  ConnectionMap connectionPV;
  ViewMap viewPV;
  void* moduleHandle = nullptr;  // the plug-in module, set by the loader
  std::string dllPath;
  mutable ZEPAdapterUEList _DEF_UELISTNAME;
};

// The switch of the call-stack trace (MVExecBlock): false at start; the
// server sets it from its Debug switch. Reads and writes like a bool.
class ZEPTraceSwitch {
 public:
  ZEPTraceSwitch& operator=(bool prmOn);
  operator bool() const;
};
extern ZEPTraceSwitch ZEPActivateStack;

#endif  // ZEPLIB_ZEPADAPTER_H
