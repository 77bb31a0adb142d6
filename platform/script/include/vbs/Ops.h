// Conversions and operators of VBScript values, as pure functions.
//
// They work on values that are not objects: the interpreter reads an
// object's default member before it hands a value to them.  Failures throw
// vbs::RuntimeError with the language's number (13 type mismatch, 6
// overflow, 94 invalid use of Null, 11 division by zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vbs/Variant.h"

namespace vbs {

// VarType() and TypeName() of a value ("Integer", "Variant()", "Nothing").
int varType(const Variant& v);
std::string typeName(const Variant& v);

// Numeric text as VBScript reads it (spaces around, sign, decimals,
// exponent, &H / &O); false when the text is no number.
bool parseNumber(const std::string& text, double& out);
// Date text: US "m/d/yyyy", ISO "yyyy-mm-dd", either followed by a time,
// or a time alone ("h:mm[:ss] [AM|PM]"); false when the text is no date.
bool parseDate(const std::string& text, double& out);

double toDouble(const Variant& v);
float toSingle(const Variant& v);
int32_t toLong(const Variant& v);     // banker's rounding, 6 when out of range
int16_t toInteger(const Variant& v);  // banker's rounding, 6 when out of range
uint8_t toByte(const Variant& v);
int64_t toCurrency(const Variant& v);  // value * 10^4
bool toBool(const Variant& v);
double toDate(const Variant& v);
std::string toString(const Variant& v);
// True when the value can be read as a number (IsNumeric).
bool isNumeric(const Variant& v);

// Text forms (en-US): 15 significant digits for Double, 7 for Single,
// "m/d/yyyy h:mm:ss AM" for dates.
std::string formatDouble(double d, int digits = 15);
std::string formatDate(double ole);

// OLE dates of local time (days since 1899-12-30; fraction = time of day,
// also for negative dates).
double dateFromParts(int64_t year, int64_t month, int64_t day);  // normalises overflow
double timeFromParts(int64_t hour, int64_t minute, int64_t second);
double combineDateTime(double datePart, double timePart);
struct DateParts {
  int year, month, day, hour, minute, second, weekday;  // weekday 1 = Sunday
};
DateParts splitDate(double ole);
// The local time now as an OLE date.
double nowAsDate();

// Arithmetic operators.
Variant opAdd(const Variant& a, const Variant& b);
Variant opSub(const Variant& a, const Variant& b);
Variant opMul(const Variant& a, const Variant& b);
Variant opDiv(const Variant& a, const Variant& b);
Variant opIntDiv(const Variant& a, const Variant& b);
Variant opMod(const Variant& a, const Variant& b);
Variant opPow(const Variant& a, const Variant& b);
Variant opNeg(const Variant& a);
Variant opConcat(const Variant& a, const Variant& b);
// Logical / bitwise operators.
Variant opNot(const Variant& a);
Variant opAnd(const Variant& a, const Variant& b);
Variant opOr(const Variant& a, const Variant& b);
Variant opXor(const Variant& a, const Variant& b);
Variant opEqv(const Variant& a, const Variant& b);
Variant opImp(const Variant& a, const Variant& b);

// Comparison.  aLiteral / bLiteral tell that the operand was written as a
// literal in the script: a number compared with a string literal converts
// the string (one that is no number sorts after it), a number literal
// compared with a string converts the number, otherwise a number sorts
// before a string; a Single and a Double compare in Single precision.
// Answers -1, 0, 1, or 2 when either side is Null.
int compareValues(const Variant& a, const Variant& b, bool textCompare = false, bool aLiteral = false,
                  bool bLiteral = false);
// String comparison; textCompare ignores case.
int compareStrings(const std::string& a, const std::string& b, bool textCompare);

// Limits that keep a script from taking all of the host's memory: a longer
// text or a larger array raises "Out of memory" (7).
constexpr size_t kMaxTextBytes = size_t{1} << 27;       // 128 MiB of UTF-8
constexpr size_t kMaxArrayElements = size_t{1} << 24;   // 16 Mi elements
// The limits in force: the two above, unless a test has lowered them to
// reach them without taking hundreds of megabytes. They hold for the whole
// process; set them while no script runs.
struct MemoryLimits {
  size_t textBytes = kMaxTextBytes;
  size_t arrayElements = kMaxArrayElements;
};
MemoryLimits memoryLimits();
// Sets the limits in force (no higher than the constants above) and answers
// the ones it replaced.
MemoryLimits setMemoryLimitsForTesting(MemoryLimits limits);
// Throws 7 when a text of `bytes` bytes would pass the limit.
void checkTextSize(size_t bytes);
// count * elements (one more dimension of an array), or 7 past the limit.
size_t checkedArraySize(size_t count, int64_t elements);

// Numeric result of a double, reduced to the smallest fitting of Integer /
// Long / Double (how literals are typed).
Variant numberLiteral(double d);

}  // namespace vbs
