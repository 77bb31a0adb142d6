// ZEPOutStream, its handlers, the console and the process-wide streams.
#include "ZEPOutStream.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "ZEPStatus.h"

// Made in this order when the library loads, destroyed in reverse.
ZEPVerboseMode ZEPCurrentVerboseMode = ZEPLightVerbose;
ZEPOutStream OutStream(ZEPOutStream::AutoFlushSizeDef);
ZEPOutStream ErrStream(0);
ZEPOutStream WrnStream(0);
ZEPConsole StdConsole(false);

// ===========================================================================
// ZEPOutStream

ZEPOutStream::ZEPOutStream(unsigned prmAutoFlushSize)
    : autoFlushSize(prmAutoFlushSize), open(true), stream(&buffer) {}

ZEPOutStream::~ZEPOutStream() {
  // Handlers that outlive their stream must not detach from a dead one.
  std::lock_guard<Lock> guard(cSection);
  for (Handler* handlerP : clientV) {
    handlerP->outStreamP = nullptr;
    handlerP->attached = false;
  }
  clientV.clear();
}

void ZEPOutStream::SetOutputMode(bool prmOpen) {
  std::lock_guard<Lock> guard(cSection);
  open = prmOpen;
}

bool ZEPOutStream::IsOpen() {
  std::lock_guard<Lock> guard(cSection);
  return open && !clientV.empty();
}

void ZEPOutStream::SetAutoFlushSize(unsigned prmSize) {
  std::lock_guard<Lock> guard(cSection);
  autoFlushSize = prmSize == 0 ? static_cast<unsigned>(AutoFlushSizeDef) : prmSize;
}

void ZEPOutStream::Attach(Handler* prmHandler) {
  if (prmHandler == nullptr) return;
  std::lock_guard<Lock> guard(cSection);
  clientV.insert(prmHandler);
}

namespace {
// The handlers whose OnOutput this thread is in (a handler that detaches
// itself, or writes to a stream that calls it again, is on it).
thread_local std::vector<const ZEPOutStream::Handler*> tCalling;
}  // namespace

void ZEPOutStream::Detach(Handler* prmHandler) {
  std::unique_lock<Lock> guard(cSection);
  clientV.erase(prmHandler);
  if (prmHandler == nullptr) return;
  // Calls begun on other threads end before the handler may go; this
  // thread's own calls are below us on the stack.
  const int own = static_cast<int>(std::count(tCalling.begin(), tCalling.end(), prmHandler));
  callEnded.wait(guard, [&] { return prmHandler->calls <= own; });
}

ZEPOutStream& ZEPOutStream::operator<<(std::ostream& (*prmManip)(std::ostream&)) {
  std::string text;
  {
    std::lock_guard<Lock> guard(cSection);
    if (!open || clientV.empty()) return *this;
    prmManip(stream);
    stream.clear();
    typedef std::ostream& (*Manip)(std::ostream&);
    const Manip flushManip = std::flush;
    const Manip endlManip = std::endl;
    text = prmManip == flushManip || prmManip == endlManip ? TakeText() : AfterWrite();
  }
  Deliver(text);
  return *this;
}

std::string ZEPOutStream::AfterWrite() {
  stream.clear();
  const std::streamoff used = stream.tellp();
  if (used >= 0 && static_cast<unsigned long long>(used) >= autoFlushSize) return TakeText();
  return std::string();
}

std::string ZEPOutStream::TakeText() {
  std::string text = buffer.str();
  buffer.str(std::string());
  stream.clear();
  return text;
}

void ZEPOutStream::Deliver(const std::string& prmText) {
  if (prmText.empty()) return;
  // The handlers as they stand now; each call checks that its handler is
  // still attached, since an earlier handler may have detached it.
  std::vector<Handler*> handlers;
  {
    std::lock_guard<Lock> guard(cSection);
    handlers.assign(clientV.begin(), clientV.end());
  }
  for (std::string::size_type k = 0; k < prmText.size(); k += MaxOutputSize) {
    const std::string piece = prmText.substr(k, MaxOutputSize);
    for (Handler* handlerP : handlers) {
      {
        std::lock_guard<Lock> guard(cSection);
        if (clientV.count(handlerP) == 0) continue;
        ++handlerP->calls;
      }
      tCalling.push_back(handlerP);
      try {
        handlerP->OnOutput(piece.c_str());
      } catch (...) {
        tCalling.pop_back();
        std::lock_guard<Lock> guard(cSection);
        --handlerP->calls;
        callEnded.notify_all();
        throw;
      }
      tCalling.pop_back();
      std::lock_guard<Lock> guard(cSection);
      --handlerP->calls;
      callEnded.notify_all();
    }
  }
}

// ===========================================================================
// Handlers

ZEPOutStream::Handler::Handler(ZEPOutStream& prmStream, bool prmAttach)
    : outStreamP(&prmStream), attached(false) {
  if (prmAttach) AttachToStream();
}

ZEPOutStream::Handler::Handler(const Handler& prmOther) : outStreamP(prmOther.outStreamP), attached(false) {}

ZEPOutStream::Handler::~Handler() { DetachFromStream(); }

void ZEPOutStream::Handler::AttachToStream() {
  if (outStreamP == nullptr || attached) return;
  outStreamP->Attach(this);
  attached = true;
}

void ZEPOutStream::Handler::DetachFromStream() {
  if (outStreamP == nullptr || !attached) return;
  outStreamP->Detach(this);
  attached = false;
}

ZEPOutStreamStd::ZEPOutStreamStd(ZEPOutStream& prmStream, std::ostream& prmStdStream)
    : Handler(prmStream, false), stdStreamP(&prmStdStream) {
  AttachToStream();
}

ZEPOutStreamStd::ZEPOutStreamStd(const ZEPOutStreamStd& prmOther)
    : Handler(prmOther), stdStreamP(prmOther.stdStreamP) {
  if (prmOther.attached) AttachToStream();
}

ZEPOutStreamStd::~ZEPOutStreamStd() {
  if (outStreamP != nullptr) outStreamP->flush();
  DetachFromStream();
}

void ZEPOutStreamStd::OnOutput(const char* prmText) {
  *stdStreamP << prmText;
  stdStreamP->flush();
}

// ===========================================================================
// ZEPConsole

ZEPConsole::ZEPConsole(bool prmOpen) : open(false), outP(nullptr), wrnP(nullptr), errP(nullptr) {
  if (prmOpen) Open();
}

ZEPConsole::~ZEPConsole() {
  delete outP;
  delete wrnP;
  delete errP;
  console.Close();
}

void ZEPConsole::Open() {
  if (open) return;
  open = true;
  // This process writes to the terminal it was started from.
  console.Open();
  outP = new ZEPOutStreamStd(OutStream, std::cout);
  wrnP = new ZEPOutStreamStd(WrnStream, std::cerr);
  errP = new ZEPOutStreamStd(ErrStream, std::cerr);
}

// ===========================================================================

void ZEPStreamStatus(const ZEPStatus& prmStatus) {
  ZEPOutStream& target = prmStatus.IsError()     ? ErrStream
                         : prmStatus.IsWarning() ? WrnStream
                                                 : OutStream;
  // One write, so that the status and its line end reach the handlers in
  // one piece and no other thread's text comes between them.
  std::ostringstream text;
  text << prmStatus << '\n';
  target << text.str();
}
