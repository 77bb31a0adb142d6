// ZEPOutStream, its handlers, the console and the process-wide streams.
#include "ZEPOutStream.h"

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
  std::lock_guard<os_critical_section> guard(cSection);
  for (Handler* handlerP : clientV) {
    handlerP->outStreamP = nullptr;
    handlerP->attached = false;
  }
  clientV.clear();
}

void ZEPOutStream::SetOutputMode(bool prmOpen) {
  std::lock_guard<os_critical_section> guard(cSection);
  open = prmOpen;
}

bool ZEPOutStream::IsOpen() {
  std::lock_guard<os_critical_section> guard(cSection);
  return open && !clientV.empty();
}

void ZEPOutStream::SetAutoFlushSize(unsigned prmSize) {
  std::lock_guard<os_critical_section> guard(cSection);
  autoFlushSize = prmSize == 0 ? static_cast<unsigned>(AutoFlushSizeDef) : prmSize;
}

void ZEPOutStream::Attach(Handler* prmHandler) {
  if (prmHandler == nullptr) return;
  std::lock_guard<os_critical_section> guard(cSection);
  clientV.insert(prmHandler);
}

void ZEPOutStream::Detach(Handler* prmHandler) {
  std::lock_guard<os_critical_section> guard(cSection);
  clientV.erase(prmHandler);
}

ZEPOutStream& ZEPOutStream::operator<<(std::ostream& (*prmManip)(std::ostream&)) {
  if (!IsOpen()) return *this;
  std::lock_guard<os_critical_section> guard(cSection);
  prmManip(stream);
  stream.clear();
  typedef std::ostream& (*Manip)(std::ostream&);
  const Manip flushManip = std::flush;
  const Manip endlManip = std::endl;
  if (prmManip == flushManip || prmManip == endlManip) InternalFlush();
  return *this;
}

void ZEPOutStream::AfterWrite() {
  stream.clear();
  const std::streamoff used = stream.tellp();
  if (used >= 0 && static_cast<unsigned long long>(used) >= autoFlushSize) InternalFlush();
}

void ZEPOutStream::InternalFlush() {
  std::string text = buffer.str();
  buffer.str(std::string());
  stream.clear();
  if (text.empty()) return;
  // The handlers as they stand now; each call checks that its handler is
  // still attached, since an earlier handler may have detached it.
  const std::vector<Handler*> handlers(clientV.begin(), clientV.end());
  for (std::string::size_type k = 0; k < text.size(); k += MaxOutputSize) {
    const std::string piece = text.substr(k, MaxOutputSize);
    for (Handler* handlerP : handlers) {
      if (clientV.count(handlerP) != 0) handlerP->OnOutput(piece.c_str());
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
