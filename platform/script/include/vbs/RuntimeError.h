// vbs::RuntimeError: a VBScript run-time error travelling up the interpreter.
#pragma once

#include <cstdint>
#include <string>

namespace vbs {

// Err.Number, Err.Description and Err.Source of a failed statement.  Numbers
// of the language are small (5, 13, 91...); errors of host objects carry the
// failing HRESULT as a negative number.
struct RuntimeError {
  int32_t number = 0;
  std::string description;
  std::string source;  // empty: "Microsoft VBScript runtime error"
  int line = 0;        // filled in where the statement is known
  int column = 0;
  std::string helpFile;
  int32_t helpContext = 0;
};

// Throws RuntimeError with the language's own text for the number.
[[noreturn]] void throwError(int32_t number);
[[noreturn]] void throwError(int32_t number, std::string description);
// The language's text for a run-time or compile error number ("Type mismatch").
const char* errorText(int32_t number);
// The language's error number for a failure HRESULT of an object: the
// standard COM and dispatch errors become their numbers (E_INVALIDARG 5,
// E_NOTIMPL 445, DISP_E_TYPEMISMATCH 13...), 0x800Axxxx becomes xxxx, any
// other stays as it is.
int32_t hresultToNumber(int32_t hr);

}  // namespace vbs
