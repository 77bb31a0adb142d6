// Texts of the language's run-time and compile errors.
#include "vbs/RuntimeError.h"

namespace vbs {

const char* errorText(int32_t number) {
  switch (number) {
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
    case 70: return "Permission denied";
    case 91: return "Object variable not set";
    case 92: return "For loop not initialized";
    case 94: return "Invalid use of Null";
    case 424: return "Object required";
    case 429: return "ActiveX component can't create object";
    case 438: return "Object doesn't support this property or method";
    case 440: return "Automation error";
    case 450: return "Wrong number of arguments or invalid property assignment";
    case 451: return "Object not a collection";
    case 457: return "This key is already associated with an element of this collection";
    case 500: return "Variable is undefined";
    case 501: return "Illegal assignment";
    case 502: return "Object not safe for scripting";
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
    case 1051: return "Number of arguments must be consistent across properties specification";
    case 1052: return "Cannot have multiple default property/method in a Class";
    case 1053: return "Class initialize or terminate do not have arguments";
    case 1054: return "Property Set or Let must have at least one argument";
    case 1057: return "'Default' specification must also specify 'Public'";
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
    default: return "Unknown runtime error";
  }
}

void throwError(int32_t number) { throw RuntimeError{number, errorText(number), {}, 0, 0}; }

void throwError(int32_t number, std::string description) {
  throw RuntimeError{number, std::move(description), {}, 0, 0};
}

}  // namespace vbs
