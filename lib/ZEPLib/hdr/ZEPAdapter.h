// ZEPAdapter: the base of every adapter plug-in, with the library's
// process-wide statics: the error slot and the library's message catalogue.
//
// The error slot is one status per process where operations that return a
// pointer, a reference, a value or a flag leave their failures; callers take
// them out with gGetError(true). Threads share the slot: one thread's
// gGetError(true) can take another thread's failure. Every access holds
// gErrorCSection for its whole length, including the reading of the
// catalogue (so the order of locks is: error slot, then catalogue).
#ifndef ZEPLIB_ZEPADAPTER_H
#define ZEPLIB_ZEPADAPTER_H

#include <string>

#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "ZEPUserExit.h"
#include "mvcore/MVCounter.h"
#include "mvcore/os_sync.h"

class ZEPMessage;

class ZEPAdapter {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)

 public:
  // The adapter base: its name, count, user exits and the capability
  // queries that connections and classes ask. The registry, connections,
  // views and properties come with the adapter work.
  virtual ~ZEPAdapter();
  ZEPAdapter(const ZEPAdapter&) = delete;
  ZEPAdapter& operator=(const ZEPAdapter&) = delete;

  virtual bool vIsWritable() const;   // false
  virtual bool vIsReadable() const;   // false

  const std::string& GetName() const { return name; }
  ZEPAdapterUEList& UE() const { return _DEF_UELISTNAME; }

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
  static ZEPMessage* gMessageFileP;             // the library catalogue, or null
  static ZEPCollection<ZEPProperty> gGlobalProperties;  // shared by all adapters

 protected:
  // Count 0.
  explicit ZEPAdapter(const std::string& prmName);

 private:
  std::string name;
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
