// MVExecBlock and MVDebug: the call-stack trace that error reports carry.
//
// Each traced function opens an MVExecBlock with its name; the blocks of a
// thread form a stack, innermost on top, kept in the thread's
// MVDebugThreadInfo. The stack is kept only while the trace switch is on
// (MVDebug::SetTraceActive): a block opened while the switch is off stays
// inert for its whole life, even when the switch changes meanwhile. The
// stack's text (MVDebug::StackText) is what exceptions capture.
#ifndef MVCORE_MVDEBUG_H
#define MVCORE_MVDEBUG_H

#include <atomic>
#include <string>
#include <type_traits>

class MVExecBlock;

namespace mvdebug_detail {
// The trace switch itself (MVDebug::SetTraceActive sets it). Blocks open in
// the hottest functions of the library, so a block that stays inert reads
// it inline and calls nothing.
extern std::atomic<bool> gTraceActive;
}  // namespace mvdebug_detail

// The trace record of one thread, made on demand by the first traced block.
class MVDebugThreadInfo {
 public:
  const MVExecBlock* top = nullptr;  // innermost open block, null when none
  bool ownedByTrace = true;          // the trace made the record and frees it

  // The calling thread's record; null when it has none and prmCreate is false.
  static MVDebugThreadInfo* Get(bool prmCreate);
};

// A named frame of the call-stack trace. prmName must outlive the block
// (string literals do). Unlinked by the destructor, also during unwinding.
class MVExecBlock {
 public:
  explicit MVExecBlock(const char* prmName) : name_(prmName), previous_(nullptr), info_(nullptr) {
    if (mvdebug_detail::gTraceActive.load(std::memory_order_relaxed)) Open();
  }
  ~MVExecBlock() {
    if (info_ != nullptr) Close();
  }
  MVExecBlock(const MVExecBlock&) = delete;
  MVExecBlock& operator=(const MVExecBlock&) = delete;

  const char* Name() const { return name_; }
  const MVExecBlock* Previous() const { return previous_; }
  bool IsActive() const { return info_ != nullptr; }

 private:
  // Links the block on top of the thread's stack, and takes it off.
  void Open();
  void Close();

  const char* name_;
  const MVExecBlock* previous_;
  MVDebugThreadInfo* info_;  // null when the block is inert
};

// "prmClass::prmFunction", made once and kept for the life of the process
// (a block may open while static objects are being destroyed).
const char* MVTraceLabel(const char* prmClass, const char* prmFunction);

// Opens the trace block of the enclosing member function, labelled
// "Class::Function" from the function's own name (__func__), so that a label
// cannot name another function; the class named must be the enclosing one.
//   ZEPStatus OleDBIterator::vReset() { MV_TRACE_METHOD(OleDBIterator); ... }
#define MV_TRACE_METHOD(prmClass)                                                \
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(*this)>, prmClass>, \
                "MV_TRACE_METHOD names a class other than the enclosing one");   \
  MV_TRACE_STATIC(prmClass)
// The same for a static member function, where only the class's existence
// can be checked.
#define MV_TRACE_STATIC(prmClass)                                            \
  static_assert(std::is_class_v<prmClass>, "MV_TRACE_STATIC names no class"); \
  static const char* const mvTraceLabel = MVTraceLabel(#prmClass, __func__); \
  MVExecBlock mvTraceBlock(mvTraceLabel)

class MVDebug {
 public:
  // The trace switch, off at start. The library's activation flag sets it.
  static void SetTraceActive(bool prmOn);
  static bool IsTraceActive();

  // The calling thread's open blocks, innermost first, one name per line
  // ("" when none is open or the trace is off).
  static std::string StackText();

  // Names the process's trace, monitoring and error files, in prmDirectory.
  // The error file receives MVException::LogInErrorFile. Empty names keep
  // the default (standard error).
  static void Init(const std::string& prmDirectory, const std::string& prmTraceFile,
                   const std::string& prmMonitoringFile, const std::string& prmErrorFile);
  // Full path of the error file; empty while none was named.
  static std::string ErrorFilePath();
};

// One static object per module; nothing to set up on this platform.
class MVDebugInit {
 public:
  MVDebugInit() = default;
};

// True only in the maker's development environment; false unless a test
// says otherwise through MVSetInDevelopmentEnvironment.
bool MVIsInDevelopmentEnvironment();
void MVSetInDevelopmentEnvironment(bool prmOn);

#endif  // MVCORE_MVDEBUG_H
