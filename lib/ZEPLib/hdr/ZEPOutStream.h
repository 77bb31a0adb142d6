// ZEPOutStream: the process-wide output, warning and error streams, their
// handlers, and the console that shows them.
//
// A stream writes nowhere by itself: it collects text in a buffer and, on a
// flush, hands it to the handlers attached to it in pieces of at most
// MaxOutputSize bytes, each piece a NUL-terminated text given to every
// handler before the next piece. A write flushes when the buffer holds at
// least the auto-flush size; `flush` and `endl` flush too.
//
// While a stream is not open (paused, or no handler attached) writes are
// dropped, not buffered. Text that was buffered when the last handler went
// stays and reaches the next handler at the next flush.
//
// Every write, manipulator, flush, Attach and Detach takes the stream's lock,
// so handlers may attach or detach while other threads write. The lock is a
// leaf of the process's lock order (ZEPLockOrder.h): it guards the buffer
// and the handler set only, and no handler is called while it is held. A
// flush takes the text out of the buffer under the lock and hands it on
// after releasing it, so a handler may take any lock, write to any stream
// (this one too) or detach. One thread's pieces reach a handler in the
// order it wrote them; pieces of threads that flush at the same moment may
// reach it in either order. Text that must stay together is written in one
// write. A flush calls only the handlers still attached at the moment of
// each call, and Detach waits for the calls to its handler that other
// threads have begun: a handler is never detached while holding a lock that
// its own OnOutput takes.
#ifndef ZEPLIB_ZEPOUTSTREAM_H
#define ZEPLIB_ZEPOUTSTREAM_H

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>

#include <string>

#include "ZEPLockOrder.h"
#include "mvcore/MVConsoleInfo.h"
#include "mvcore/os_sync.h"

class ZEPStatus;

class ZEPOutStream {
 public:
  enum { AutoFlushSizeDef = 1024, MaxOutputSize = 4096 };

  // Receives flushed text. Attaches itself to its stream when made and
  // detaches itself when destroyed.
  //
  // A flush on another thread may reach a handler at any moment while it is
  // attached, so a handler made or destroyed while other threads write must
  // not be attached while only partly built: it is made with prmAttach
  // false and attaches at the end of its own constructor (AttachToStream),
  // and it calls DetachFromStream() in its own destructor.
  class Handler {
   public:
    explicit Handler(ZEPOutStream& prmStream, bool prmAttach = true);
    // The copy names the same stream but is not attached yet: a derived
    // copy attaches at the end of its own constructor.
    Handler(const Handler& prmOther);
    Handler& operator=(const Handler&) = delete;
    virtual ~Handler();

    // One piece of flushed text (at most MaxOutputSize bytes).
    virtual void OnOutput(const char* prmText) = 0;

    ZEPOutStream& GetStream() const { return *outStreamP; }

   protected:
    void AttachToStream();
    // Detaches now (the base destructor then does nothing more).
    void DetachFromStream();

    friend class ZEPOutStream;
    ZEPOutStream* outStreamP;  // null once the stream is gone
    bool attached;
    int calls = 0;  // OnOutput calls under way (under the stream's lock)
  };

  // The size is stored as given: 0 flushes at every write.
  explicit ZEPOutStream(unsigned prmAutoFlushSize = AutoFlushSizeDef);
  ~ZEPOutStream();
  ZEPOutStream(const ZEPOutStream&) = delete;
  ZEPOutStream& operator=(const ZEPOutStream&) = delete;

  void SetOutputMode(bool prmOpen);
  void Pause() { SetOutputMode(false); }
  void UnPause() { SetOutputMode(true); }
  // Switched on and at least one handler attached.
  bool IsOpen();

  unsigned GetAutoFlushSize() const { return autoFlushSize; }
  // 0 stands for AutoFlushSizeDef.
  void SetAutoFlushSize(unsigned prmSize);

  void Attach(Handler* prmHandler);
  void Detach(Handler* prmHandler);

  ZEPOutStream& flush() { return *this << std::flush; }

  std::ostream& RealStream() { return stream; }
  std::stringbuf& GetBuffer() { return buffer; }

  // Applies the manipulator; `flush` and `endl` then hand the buffer out.
  ZEPOutStream& operator<<(std::ostream& (*prmManip)(std::ostream&));

  // Writes a value that a standard stream can write.
  template <class T>
  ZEPOutStream& Write(const T& prmValue) {
    std::string text;
    {
      std::lock_guard<Lock> guard(cSection);
      if (!open || clientV.empty()) return *this;
      stream << prmValue;
      text = AfterWrite();
    }
    Deliver(text);
    return *this;
  }
  // A null text writes nothing (a standard stream would go bad and drop
  // everything after it).
  ZEPOutStream& Write(const char* prmText) {
    if (prmText == nullptr) return *this;
    return Write<const char*>(prmText);
  }
  ZEPOutStream& Write(char* prmText) { return Write(static_cast<const char*>(prmText)); }

 private:
  using Lock = os_ranked_mutex<std::mutex>;
  // The buffer's text, taken out, when it has reached the auto-flush size
  // (else nothing); clears a failed state so that later writes still land.
  // Caller holds cSection.
  std::string AfterWrite();
  // The buffer's text, taken out. Caller holds cSection.
  std::string TakeText();
  // Hands prmText to the handlers in pieces. Caller holds no lock.
  void Deliver(const std::string& prmText);

  unsigned autoFlushSize;
  std::set<Handler*> clientV;
  bool open;
  std::stringbuf buffer;
  std::ostream stream;
  Lock cSection{ZEPLockOrder::OutputStream};
  std::condition_variable_any callEnded;  // a handler's OnOutput has returned
};

template <class T>
ZEPOutStream& operator<<(ZEPOutStream& prmStream, const T& prmValue) {
  return prmStream.Write(prmValue);
}
inline ZEPOutStream& operator<<(ZEPOutStream& prmStream, const char* prmText) { return prmStream.Write(prmText); }
inline ZEPOutStream& operator<<(ZEPOutStream& prmStream, char* prmText) { return prmStream.Write(prmText); }

// A handler that writes to a standard stream and flushes it.
class ZEPOutStreamStd : public ZEPOutStream::Handler {
 public:
  ZEPOutStreamStd(ZEPOutStream& prmStream, std::ostream& prmStdStream);
  // The copy writes to the same standard stream, attached to the same stream.
  ZEPOutStreamStd(const ZEPOutStreamStd& prmOther);
  // Flushes its stream first, so that pending text is delivered (to every
  // handler, this one included), then detaches before it is dismantled.
  ~ZEPOutStreamStd() override;

  void OnOutput(const char* prmText) override;

 private:
  std::ostream* stdStreamP;
};

// The console: when opened, OutStream goes to standard output, WrnStream
// and ErrStream to standard error.
class ZEPConsole {
 public:
  explicit ZEPConsole(bool prmOpen = true);
  ~ZEPConsole();
  ZEPConsole(const ZEPConsole&) = delete;
  ZEPConsole& operator=(const ZEPConsole&) = delete;

  void Open();
  bool IsOpen() const { return open; }

 private:
  bool open;
  ZEPOutStreamStd* outP;
  ZEPOutStreamStd* wrnP;
  ZEPOutStreamStd* errP;
  MVConsoleInfo console;
};

enum ZEPVerboseMode { ZEPNoVerbose = 0, ZEPLightVerbose = 1, ZEPFullVerbose = 2 };

// Set by the server from its verbose option; the library does not read it.
extern ZEPVerboseMode ZEPCurrentVerboseMode;

// Made when the library loads, in this order: OutStream flushes at 1024
// bytes, ErrStream and WrnStream at every write; StdConsole is not opened.
extern ZEPOutStream OutStream;
extern ZEPOutStream ErrStream;
extern ZEPOutStream WrnStream;
extern ZEPConsole StdConsole;

// Writes the status and a line end to ErrStream (Error, Fatal), WrnStream
// (Warning) or OutStream (anything else).
void ZEPStreamStatus(const ZEPStatus& prmStatus);

#endif  // ZEPLIB_ZEPOUTSTREAM_H
