// Texts of the language's run-time and compile errors.
#include "vbs/RuntimeError.h"

namespace vbs {

// Answers the fixed text for a language error number by a plain lookup. The order of the cases has
// no effect. Any number not listed falls to the default text, including zero, negative numbers and
// the HRESULTs that hresultToNumber hands back unchanged. throwError(number) takes its description
// from here, so a number missing from this table still raises, only with the generic text.
const char* errorText(int32_t number) {
  switch (number) {
    // The numbers below 1000 are the run-time errors. Statements.cpp raises several of them by
    // number: 9 for a bad subscript, 10 for ReDim of a fixed array, 13 for Erase of a non-array,
    // 91 for a Nothing object, 92 and 451 for a loop that never started, 424 for Set of a
    // non-object, and 501 for an assignment to something that is not a variable.
    case 5: return "Invalid procedure call or argument";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 9: return "Subscript out of range";
    case 10: return "This array is fixed or temporarily locked";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
    case 28: return "Out of stack space";
    case 35: return "Sub or Function not defined";
    case 51: return "Internal error";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 57: return "Device I/O error";
    case 58: return "File already exists";
    case 61: return "Disk full";
    case 67: return "Too many files";
    case 70: return "Permission denied";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    case 91: return "Object variable not set";
    case 92: return "For loop not initialized";
    case 94: return "Invalid use of Null";
    case 424: return "Object required";
    case 429: return "ActiveX component can't create object";
    case 432: return "File name or class name not found during Automation operation";
    case 438: return "Object doesn't support this property or method";
    case 430: return "Class doesn't support Automation";
    case 440: return "Automation error";
    case 445: return "Object doesn't support this action";
    case 446: return "Object doesn't support named arguments";
    case 447: return "Object doesn't support current locale setting";
    case 448: return "Named argument not found";
    case 449: return "Argument not optional";
    case 450: return "Wrong number of arguments or invalid property assignment";
    case 451: return "Object not a collection";
    case 453: return "Specified DLL function not found";
    case 457: return "This key is already associated with an element of this collection";
    case 458: return "Variable uses an Automation type not supported in VBScript";
    case 462: return "The remote server machine does not exist or is unavailable";
    case 500: return "Variable is undefined";
    case 501: return "Illegal assignment";
    case 502: return "Object not safe for scripting";
    case 505: return "Invalid or unqualified reference";
    case 506: return "Class not defined";
    // From 1002 on come the compile errors, the ones found while code is being read rather than
    // run.
    case 1002: return "Syntax error";
    case 1005: return "Expected '('";
    case 1006: return "Expected ')'";
    case 1010: return "Expected identifier";
    case 1011: return "Expected '='";
    case 1012: return "Expected 'If'";
    case 1013: return "Expected 'To'";
    case 1014: return "Invalid character";
    case 1015: return "Unterminated string constant";
    case 1024: return "Expected statement";
    case 1025: return "Expected end of statement";
    case 1032: return "Invalid 'exit' statement";
    case 1033: return "Unterminated date constant";
    case 1041: return "Name redefined";
    case 1044: return "Cannot use parentheses when calling a Sub";
    case 1045: return "Expected literal constant";
    case 1046: return "Expected 'In'";
    case 1048: return "Must be defined inside a Class";
    case 1049: return "Expected Let or Set or Get in property declaration";
    case 1051: return "Number of arguments must be consistent across the declarations of a property";
    case 1052: return "Cannot have multiple default property/method in a Class";
    case 1053: return "Class initialize or terminate do not have arguments";
    case 1054: return "Property Set or Let must have at least one argument";
    case 1057: return "A 'Default' declaration must also specify 'Public'";
    case 1055: return "Unexpected 'Next'";
    case 1018: return "Expected 'End'";
    case 1019: return "Expected 'Loop'";
    case 1020: return "Expected 'Next'";
    case 1021: return "Expected 'Wend'";
    case 1022: return "Expected 'Select'";
    case 1023: return "Expected expression";
    case 1026: return "Expected integer constant";
    case 1027: return "Expected 'While', 'Until' or end of statement";
    case 1028: return "Expected 'While', 'Until' or end of statement";
    case 1030: return "Identifier too long";
    // Reached by every number with no case of its own, so the caller always gets a non-null text.
    default: return "Unknown runtime error";
  }
}

// Turns an HRESULT from a host object into a language error number, so that a failing host call
// raises the same number that script code would get for the same fault. There are three paths:
// codes of the language's own facility are unpacked, the listed system codes are mapped to their
// nearest language error, and every other code is returned as it was.
int32_t hresultToNumber(int32_t hr) {
  const uint32_t u = static_cast<uint32_t>(hr);
  // When the high 16 bits are 0x800A, the low 16 bits already hold a language number. This is the
  // same form controlFail builds with 0x800A0000 | number. For example, 0x800A01A8 gives 0x01A8 =
  // 424, "Object required".
  if ((u & 0xFFFF0000u) == 0x800A0000u) return static_cast<int32_t>(u & 0xFFFF);
  // The switch works on the unsigned copy, so hex constants above 0x7FFFFFFF match without any
  // conversion of sign.
  switch (u) {
    case 0x80004001u: return 445;  // E_NOTIMPL
    case 0x80004002u: return 430;  // E_NOINTERFACE
    case 0x8007000Eu: return 7;    // E_OUTOFMEMORY
    case 0x80070057u: return 5;    // E_INVALIDARG
    case 0x80070005u: return 70;   // E_ACCESSDENIED
    // Falls through, so both "member not found" and "unknown name" become 438.
    case 0x80020003u:              // DISP_E_MEMBERNOTFOUND
    case 0x80020006u: return 438;  // DISP_E_UNKNOWNNAME
    case 0x80020004u: return 448;  // DISP_E_PARAMNOTFOUND
    case 0x80020005u: return 13;   // DISP_E_TYPEMISMATCH
    case 0x80020007u: return 446;  // DISP_E_NONAMEDARGS
    case 0x80020008u: return 458;  // DISP_E_BADVARTYPE
    case 0x8002000Au: return 6;    // DISP_E_OVERFLOW
    case 0x8002000Bu: return 9;    // DISP_E_BADINDEX
    case 0x8002000Cu: return 447;  // DISP_E_UNKNOWNLCID
    case 0x8002000Du: return 10;   // DISP_E_ARRAYISLOCKED
    case 0x8002000Eu: return 450;  // DISP_E_BADPARAMCOUNT
    case 0x8002000Fu: return 449;  // DISP_E_PARAMNOTOPTIONAL
    case 0x80020011u: return 451;  // DISP_E_NOTACOLLECTION
    case 0x80020012u: return 11;   // DISP_E_DIVBYZERO
    case 0x80028CA0u: return 13;   // TYPE_E_TYPEMISMATCH
    case 0x80028CA1u: return 9;    // TYPE_E_OUTOFBOUNDS
    case 0x80020001u: return 438;  // DISP_E_UNKNOWNINTERFACE
    case 0x80028CA2u: return 57;   // TYPE_E_IOERROR
    // Storage: the file and path errors of the language.
    case 0x80030002u: return 432;  // STG_E_FILENOTFOUND
    // Each storage failure maps to the file error of the language that describes the same
    // condition.
    case 0x80030003u: return 76;   // STG_E_PATHNOTFOUND
    case 0x80030004u: return 67;   // STG_E_TOOMANYOPENFILES
    case 0x80030005u: return 70;   // STG_E_ACCESSDENIED
    case 0x80030008u: return 7;    // STG_E_INSUFFICIENTMEMORY
    case 0x80030020u: return 75;   // STG_E_SHAREVIOLATION
    case 0x80030050u: return 58;   // STG_E_FILEALREADYEXISTS
    case 0x80030070u: return 61;   // STG_E_MEDIUMFULL
    // Monikers: a name that names nothing is 432, anything else keeps the
    // object from being made (429).
    case 0x800401E4u:              // MK_E_SYNTAX
    case 0x800401E5u:              // MK_E_NOOBJECT
    case 0x800401E6u:              // MK_E_INVALIDEXTENSION
    case 0x800401EAu: return 432;  // MK_E_CANTOPENFILE
    case 0x800401E0u:              // MK_E_CONNECTMANUALLY
    case 0x800401E1u:              // MK_E_EXCEEDEDDEADLINE
    case 0x800401E2u:              // MK_E_NEEDGENERIC
    case 0x800401E3u:              // MK_E_UNAVAILABLE
    case 0x800401E7u:              // MK_E_INTERMEDIATEINTERFACENOTSUPPORTED
    case 0x800401E8u:              // MK_E_NOTBINDABLE
    case 0x800401E9u:              // MK_E_NOTBOUND
    case 0x800401EBu:              // MK_E_MISMATCHEDDEVICE
    case 0x800401ECu:              // MK_E_NOINVERSE
    case 0x800401EDu:              // MK_E_NOSTORAGE
    case 0x800401EEu:              // MK_E_NOPREFIX
    case 0x800401EFu: return 429;  // MK_E_ENUMERATION_FAILED
    // Classes and servers that cannot be started.
    case 0x80040110u:              // CLASS_E_NOAGGREGATION
    case 0x80040111u:              // CLASS_E_CLASSNOTAVAILABLE
    case 0x80040154u:              // REGDB_E_CLASSNOTREG
    case 0x800401F3u:              // CO_E_CLASSSTRING
    case 0x800401F5u:              // CO_E_APPNOTFOUND
    case 0x800401F6u:              // CO_E_APPSINGLEUSE
    case 0x800401F7u:              // CO_E_ERRORINAPP
    case 0x800401F8u:              // CO_E_DLLNOTFOUND
    case 0x800401F9u:              // CO_E_ERRORINDLL
    case 0x800401FAu:              // CO_E_WRONGOSFORAPP
    case 0x800401FBu:              // CO_E_OBJNOTREG
    case 0x800401FEu:              // CO_E_APPDIDNTREG
    case 0x80080005u: return 429;  // CO_E_SERVER_EXEC_FAILURE
    case 0x800706BAu: return 462;  // RPC_S_SERVER_UNAVAILABLE
    // An unlisted code comes back unchanged, so a failure HRESULT stays negative. errorText then
    // gives it the generic text, while the caller still holds the exact code.
    default: return hr;
  }
}

void throwError(int32_t number) { throw RuntimeError{number, errorText(number), {}, 0, 0, {}, 0}; }

// Same as above, but with the caller's own description. For example, assign raises 501 with the
// table text followed by the offending name.
void throwError(int32_t number, std::string description) {
  throw RuntimeError{number, std::move(description), {}, 0, 0, {}, 0};
}

}  // namespace vbs
