// MVException: the core library's exception, with the trace of the thread
// that raised it.
#ifndef MVCORE_MVEXCEPTION_H
#define MVCORE_MVEXCEPTION_H

#include <exception>
#include <string>

class MVException : public std::exception {
 public:
  // Captures the raising thread's call-stack trace (MVDebug::StackText).
  explicit MVException(std::string prmMessage);

  const char* what() const noexcept override { return message_.c_str(); }
  // The trace text at the point of raising; "" when tracing was off.
  const std::string& GetStackText() const { return stackText_; }

  // Appends the message and the trace to the error file named by
  // MVDebug::Init (standard error while none was named).
  void LogInErrorFile() const;

 private:
  std::string message_;
  std::string stackText_;
};

#endif  // MVCORE_MVEXCEPTION_H
