// Conformance of the language: snippets with their expected value, TypeName
// or error number, grouped by feature.
#include <gtest/gtest.h>

#include <string>

#include "ConformanceTable.h"
#include "vbs/Ops.h"
#include "vbs/ScriptControl.h"

namespace {

using vbstest::Case;

// A decimal literal takes the smallest of Integer, Long and Double that holds it, and the minus
// applies after typing. 32768 is Long, so -32768 stays Long, while -32767 is Integer. Hex and
// octal literals fill 16 bits, so &HFFFF reads as Integer -1. With the & suffix a value that fits
// still comes back Integer (&H10& is 16, &H7FFF& is 32767), while &H8000& and &HFFFF& are Long.
const Case kLiterals[] = {
    {"=1", "1", "Integer", 0},
    {"=32767", "32767", "Integer", 0},
    {"=32768", "32768", "Long", 0},
    {"=-32768", "-32768", "Long", 0},
    {"=-32767", "-32767", "Integer", 0},
    {"=2147483648", "2147483648", "Double", 0},
    {"=1.5", "1.5", "Double", 0},
    {"=1E3", "1000", "Double", 0},
    {"=&HFF", "255", "Integer", 0},
    {"=&HFFFF", "-1", "Integer", 0},
    {"=&HFFFF&", "65535", "Long", 0},
    {"=&H10&", "16", "Integer", 0},
    {"=&H7FFF&", "32767", "Integer", 0},
    {"=&H8000&", "32768", "Long", 0},
    {"=&O77777&", "32767", "Integer", 0},
    {"=&H7FFFFFFF", "2147483647", "Long", 0},
    {"=&O17", "15", "Integer", 0},
    {"=\"a\"\"b\"", "a\"b", "String", 0},
    {"=#1/2/2020#", "1/2/2020", "Date", 0},
    {"=#2020-01-02 13:04:05#", "1/2/2020 1:04:05 PM", "Date", 0},
    {"=True", "True", "Boolean", 0},
    {"=CInt(True)", "-1", "Integer", 0},
    {"=Empty", "<Empty>", "Empty", 0},
    {"=Null", "<Null>", "Null", 0},
    {"=Nothing", "<Object>", "Nothing", 0},
    {"T = 1 + _\n  2", "3", "Integer", 0},
    {"x = 1 : y = 2 : T = x + y", "3", nullptr, 0},
    {"Rem a comment\nT = 5 ' another", "5", nullptr, 0},
    {"Dim [my var]\n[my var] = 4\nT = [my var]", "4", nullptr, 0},
};
// "=Nothing" shows "<Object>" yet has TypeName "Nothing": the value marker and the TypeName are
// checked separately, and either may be null to skip it.
TEST(VbsConformance, Literals) { vbstest::runTable("literals", kLiterals); }

const Case kArithmetic[] = {
    {"=32767 + 1", "32768", "Long", 0},
    {"=2147483647 + 1", "2147483648", "Double", 0},
    {"=-32768 - 1", "-32769", "Long", 0},
    {"=200 * 200", "40000", "Long", 0},
    {"=CByte(200) + CByte(100)", "300", "Integer", 0},
    {"=CByte(2) + CByte(3)", "5", "Byte", 0},
    {"=1 + 1.5", "2.5", "Double", 0},
    {"=CSng(1.5) + 1", "2.5", "Single", 0},
    {"=CSng(1.5) + CLng(1)", "2.5", "Double", 0},
    {"=6 / 3", "2", "Double", 0},
    {"=7 \\ 2", "3", "Integer", 0},
    {"=7.5 \\ 2", "4", "Long", 0},
    {"=2.5 \\ 1", "2", "Long", 0},
    {"=7 Mod 3", "1", "Integer", 0},
    {"=-7 Mod 3", "-1", "Integer", 0},
    {"=5.5 Mod 3", "0", "Long", 0},
    {"=2 ^ 10", "1024", "Double", 0},
    {"=-2 ^ 2", "4", "Double", 0},
    {"=2 ^ -1", "0.5", "Double", 0},
    {"=2 + 3 * 4", "14", nullptr, 0},
    {"=(2 + 3) * 4", "20", nullptr, 0},
    {"=10 - 4 - 3", "3", nullptr, 0},
    {"=2 ^ 3 ^ 2", "64", nullptr, 0},
    {"=7 \\ 2 * 2", "1", nullptr, 0},
    {"=1 / 0", nullptr, nullptr, 11},
    {"=0 / 0", nullptr, nullptr, 6},
    {"=1 \\ 0", nullptr, nullptr, 11},
    {"=1 Mod 0", nullptr, nullptr, 11},
    {"=\"3\" + 4", "7", "Double", 0},
    {"=\"3\" + \"4\"", "34", "String", 0},
    {"=\"a\" + 1", nullptr, nullptr, 13},
    {"=\"3\" * \"4\"", "12", "Double", 0},
    {"=Empty + 1", "1", "Integer", 0},
    {"=Empty + Empty", "0", "Integer", 0},
    {"=Empty & \"x\"", "x", "String", 0},
    {"=True + True", "-2", "Integer", 0},
    {"=#1/1/2020# + 1", "1/2/2020", "Date", 0},
    {"=#1/2/2020# - #1/1/2020#", "1", "Double", 0},
    {"=CCur(1.5) + 1", "2.5", "Currency", 0},
    {"=CCur(0.1) * 3", "0.3", "Currency", 0},
    {"=-\"5\"", "-5", "Double", 0},
    {"=-Empty", "0", "Integer", 0},
    {"=-CInt(-32768)", "32768", "Long", 0},
    {"=1E308 * 10", nullptr, nullptr, 6},
};
TEST(VbsConformance, Arithmetic) { vbstest::runTable("arithmetic", kArithmetic); }

// Null spreads through arithmetic and comparison, Null = Null included. & treats it as empty text
// unless both sides are Null. And and Or decide without it when the other side settles the result:
// Null And False is False, Null Or True is True, and the other pairings stay Null. If Null takes
// Else, and so does If Not Null, since Not Null is Null again.
const Case kNullAndEmpty[] = {
    {"=Null + 1", "<Null>", nullptr, 0},
    {"=1 - Null", "<Null>", nullptr, 0},
    {"=Null * 0", "<Null>", nullptr, 0},
    {"=Null = Null", "<Null>", nullptr, 0},
    {"=Null <> 1", "<Null>", nullptr, 0},
    {"=Null & \"a\"", "a", "String", 0},
    {"=Null & Null", "<Null>", nullptr, 0},
    {"=Len(Null)", "<Null>", nullptr, 0},
    {"=Left(Null, 1)", "<Null>", nullptr, 0},
    {"=UCase(Null)", "<Null>", nullptr, 0},
    {"=Not Null", "<Null>", nullptr, 0},
    {"=Null And False", "False", "Boolean", 0},
    {"=Null And True", "<Null>", nullptr, 0},
    {"=Null Or True", "True", "Boolean", 0},
    {"=Null Or False", "<Null>", nullptr, 0},
    {"=CStr(Null)", nullptr, nullptr, 94},
    {"=CInt(Null)", nullptr, nullptr, 94},
    {"If Null Then\n T = 1\nElse\n T = 2\nEnd If", "2", nullptr, 0},
    {"If Not Null Then T = 1 Else T = 2", "2", nullptr, 0},
    {"=IsNull(Null)", "True", nullptr, 0},
    {"=IsEmpty(Empty)", "True", nullptr, 0},
    {"Dim x\nT = IsEmpty(x)", "True", nullptr, 0},
    {"=Empty = 0", "True", nullptr, 0},
    {"=Empty = \"\"", "True", nullptr, 0},
    {"=Len(Empty)", "0", "Long", 0},
    {"=IsNull(Empty)", "False", nullptr, 0},
};
// Empty equals both 0 and "" and has length 0 as a Long. CStr and CInt of Null fail with 94
// instead of passing Null on as Len and Left do.
TEST(VbsConformance, NullAndEmpty) { vbstest::runTable("null/empty", kNullAndEmpty); }

// Whether text and a number compare as numbers depends on where they come from. A literal on
// either side converts: "10" = 10, and x = "10" with x holding 10, are True. Two variables holding
// 10 and "10" are unequal, and between variables the number ranks below the text: with x = 10 and
// y = "9", both x < y and y > x are True. Text that is no number never equals a number.
const Case kComparison[] = {
    {"=1 < 2", "True", "Boolean", 0},
    {"=\"a\" < \"b\"", "True", nullptr, 0},
    {"=\"a\" = \"A\"", "False", nullptr, 0},
    {"=StrComp(\"a\", \"A\", vbTextCompare)", "0", "Integer", 0},
    {"=StrComp(\"a\", \"b\")", "-1", nullptr, 0},
    {"=StrComp(\"b\", \"a\")", "1", nullptr, 0},
    {"=\"10\" = 10", "True", nullptr, 0},
    {"=10 = \"10\"", "True", nullptr, 0},
    {"=\"abc\" = 10", "False", "Boolean", 0},
    {"x = 10\nT = (x = \"10\")", "True", nullptr, 0},
    {"x = \"10\"\nT = (x = 10)", "True", nullptr, 0},
    {"x = 10: y = \"10\"\nT = (x = y)", "False", nullptr, 0},
    {"x = 10: y = \"9\"\nT = (x < y)", "True", nullptr, 0},
    {"x = 10: y = \"9\"\nT = (y > x)", "True", nullptr, 0},
    {"=1 = 1.0", "True", nullptr, 0},
    {"=CSng(0.1) = 0.1", "True", nullptr, 0},
    {"=#1/1/2020# < #1/2/2020#", "True", nullptr, 0},
    {"=True = -1", "True", nullptr, 0},
    {"Set a = CreateObject(\"Scripting.Dictionary\")\nSet b = a\nT = (a Is b)", "True", nullptr, 0},
    {"Set a = CreateObject(\"Scripting.Dictionary\")\nT = (a Is Nothing)", "False", nullptr, 0},
    {"Set a = Nothing\nT = (a Is Nothing)", "True", nullptr, 0},
    {"=1 Is Nothing", nullptr, nullptr, 424},
};
// Is compares object identity, so a and its copy b match. A plain value on its left fails with
// 424, as Set of a non-object does in the other tables.
TEST(VbsConformance, Comparison) { vbstest::runTable("comparison", kComparison); }

// And, Or and Xor work bit by bit on numbers: 12 And 10 is 1100 And 1010 = 1000 = 8, 12 Or 3 = 15,
// 5 Xor 1 = 4. Comparison binds tighter than Not, and And tighter than Or: 1 Or 2 And 0 is 1 Or 0
// = 1. 100000 is a Long, so the result stays Long: hex 186A0 And FFFF = 86A0 = 34464.
const Case kLogic[] = {
    {"=True And False", "False", "Boolean", 0},
    {"=True Or False", "True", nullptr, 0},
    {"=True Xor True", "False", nullptr, 0},
    {"=False Eqv False", "True", nullptr, 0},
    {"=True Imp False", "False", nullptr, 0},
    {"=Not True", "False", "Boolean", 0},
    {"=Not 0", "-1", "Integer", 0},
    {"=12 And 10", "8", "Integer", 0},
    {"=12 Or 3", "15", nullptr, 0},
    {"=5 Xor 1", "4", nullptr, 0},
    {"=Not 1 = 2", "True", nullptr, 0},
    {"=1 = 1 And 2 = 2", "True", nullptr, 0},
    {"=1 Or 2 And 0", "1", nullptr, 0},
    {"=100000 And 65535", "34464", "Long", 0},
};
// Not on a number flips every bit and keeps the type, so Not 0 is Integer -1, not a Boolean.
TEST(VbsConformance, Logic) { vbstest::runTable("logic", kLogic); }

// CInt and CLng round halves to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2, 1.5 to 2. Out
// of range gives 6: 32767.5 rounds to 32768, past Integer; 3000000000 is past Long; 256 and -1 are
// past Byte. CStr writes at most 15 significant digits and switches to E notation for 1E15 and
// 0.00001 but not 0.0001. A Single keeps 7 digits, so CSng(1) / 3 shows 0.3333333.
const Case kConversion[] = {
    {"=CInt(2.5)", "2", "Integer", 0},
    {"=CInt(3.5)", "4", "Integer", 0},
    {"=CInt(-2.5)", "-2", "Integer", 0},
    {"=CLng(1.5)", "2", "Long", 0},
    {"=CInt(32767.5)", nullptr, nullptr, 6},
    {"=CInt(\"12\")", "12", "Integer", 0},
    {"=CInt(\"x\")", nullptr, nullptr, 13},
    {"=CLng(\"&HFF\")", "255", nullptr, 0},
    {"=CInt(\"&HFFFF\")", "-1", nullptr, 0},
    {"=CLng(3000000000)", nullptr, nullptr, 6},
    {"=CByte(256)", nullptr, nullptr, 6},
    {"=CByte(-1)", nullptr, nullptr, 6},
    {"=CDbl(\"1.5E2\")", "150", "Double", 0},
    {"=CDbl(\" 7 \")", "7", nullptr, 0},
    {"=CBool(\"true\")", "True", "Boolean", 0},
    {"=CBool(0)", "False", nullptr, 0},
    {"=CBool(\"1\")", "True", nullptr, 0},
    {"=CBool(\"yes\")", nullptr, nullptr, 13},
    {"=CStr(1/3)", "0.333333333333333", nullptr, 0},
    {"=CStr(1E15)", "1E+15", nullptr, 0},
    {"=CStr(123456789012345)", "123456789012345", nullptr, 0},
    {"=CStr(0.00001)", "1E-05", nullptr, 0},
    {"=CStr(0.0001)", "0.0001", nullptr, 0},
    {"=CStr(-1.5)", "-1.5", nullptr, 0},
    {"=CStr(CSng(1) / 3)", "0.3333333", nullptr, 0},
    {"=CStr(True)", "True", nullptr, 0},
    {"=CStr(CCur(12.3456))", "12.3456", nullptr, 0},
    {"=CStr(#12/31/2020 11:59:59 PM#)", "12/31/2020 11:59:59 PM", nullptr, 0},
    {"=CStr(#12:00:00 PM#)", "12:00:00 PM", nullptr, 0},
    {"=CStr(CDate(0))", "12:00:00 AM", nullptr, 0},
    {"=CStr(CDate(-1.25))", "12/29/1899 6:00:00 AM", nullptr, 0},
    {"=CDate(\"2020-03-04\")", "3/4/2020", "Date", 0},
    {"=CDate(\"3/4/2020 14:05\")", "3/4/2020 2:05:00 PM", nullptr, 0},
    {"=CDate(\"14:05:06\")", "2:05:06 PM", nullptr, 0},
    {"=CDate(\"not a date\")", nullptr, nullptr, 13},
    {"=CDbl(CDate(\"1/1/2000\"))", "36526", nullptr, 0},
    {"=IsNumeric(\"12.5\")", "True", nullptr, 0},
    {"=IsNumeric(\"12a\")", "False", nullptr, 0},
    {"=IsNumeric(\"\")", "False", nullptr, 0},
    {"=IsNumeric(Empty)", "True", nullptr, 0},
    {"=IsNumeric(Null)", "False", nullptr, 0},
    {"=IsDate(\"2/30/2020\")", "False", nullptr, 0},
    {"=IsDate(\"2/29/2020\")", "True", nullptr, 0},
    {"=Hex(255)", "FF", nullptr, 0},
    {"=Hex(-1)", "FFFF", nullptr, 0},
    {"=Hex(CLng(-1))", "FFFFFFFF", nullptr, 0},
    {"=Hex(65536)", "10000", nullptr, 0},
    {"=Oct(8)", "10", nullptr, 0},
    {"=VarType(1)", "2", nullptr, 0},
    {"=VarType(\"s\")", "8", nullptr, 0},
    {"=VarType(Array())", "8204", nullptr, 0},
    {"=TypeName(Array(1))", "Variant()", nullptr, 0},
    {"=TypeName(CreateObject(\"Scripting.Dictionary\"))", "Dictionary", nullptr, 0},
    {"=TypeName(1.5)", "Double", nullptr, 0},
};
// Dates count days from 12/30/1899: 1/1/2000 is 36526, and day 0 shows as a time only, 12:00:00
// AM. -1.25 lands on 12/29/1899, with the quarter day read as 6:00:00 AM. Hex writes the two's
// complement of the value's own width: Integer -1 is FFFF, Long -1 is FFFFFFFF, and 65536, a Long,
// is 10000.
TEST(VbsConformance, Conversion) { vbstest::runTable("conversion", kConversion); }

// Lengths and positions count characters, not bytes. The \xC3\xA9 pair is two bytes in the source
// yet one character, so Len of that five-character word is 5, and Left(…, 2) keeps both bytes of
// the pair. A start past the end gives "", but Mid from 0 or Left with -1 fails with 5. Replace
// with a start drops the text before it: from 3 in "aXbXc" it gives "b-c". In the Mutate row, g =
// g & Mutate() reads "a" before Mutate changes g, so T is "ab".
const Case kStrings[] = {
    {"=Len(\"hello\")", "5", "Long", 0},
    {"=Len(12345)", "5", nullptr, 0},
    {"=Len(\"h\xC3\xA9llo\")", "5", nullptr, 0},
    {"=Left(\"hello\", 2)", "he", nullptr, 0},
    {"=Left(\"h\xC3\xA9llo\", 2)", "h\xC3\xA9", nullptr, 0},
    {"=Left(\"hi\", 10)", "hi", nullptr, 0},
    {"=Left(\"hi\", -1)", nullptr, nullptr, 5},
    {"=Right(\"hello\", 3)", "llo", nullptr, 0},
    {"=Mid(\"hello\", 2, 3)", "ell", nullptr, 0},
    {"=Mid(\"hello\", 2)", "ello", nullptr, 0},
    {"=Mid(\"hello\", 10)", "", nullptr, 0},
    {"=Mid(\"hello\", 0)", nullptr, nullptr, 5},
    {"=InStr(\"hello\", \"l\")", "3", nullptr, 0},
    {"=InStr(4, \"hello\", \"l\")", "4", nullptr, 0},
    {"=InStr(\"hello\", \"L\")", "0", nullptr, 0},
    {"=InStr(1, \"hello\", \"L\", vbTextCompare)", "3", nullptr, 0},
    {"=InStr(\"hello\", \"\")", "1", nullptr, 0},
    {"=InStr(Null, \"a\")", "<Null>", nullptr, 0},
    {"=InStrRev(\"hello\", \"l\")", "4", nullptr, 0},
    {"=InStrRev(\"hello\", \"l\", 3)", "3", nullptr, 0},
    {"=Replace(\"aXbXc\", \"X\", \"-\")", "a-b-c", nullptr, 0},
    {"=Replace(\"aXbXc\", \"x\", \"-\", 1, -1, vbTextCompare)", "a-b-c", nullptr, 0},
    {"=Replace(\"aXbXc\", \"X\", \"-\", 1, 1)", "a-bXc", nullptr, 0},
    {"=Replace(\"aXbXc\", \"X\", \"-\", 3)", "b-c", nullptr, 0},
    {"=Trim(\"  a b  \")", "a b", nullptr, 0},
    {"=LTrim(\"  a \")", "a ", nullptr, 0},
    {"=RTrim(\" a  \")", " a", nullptr, 0},
    {"=TypeName(Trim(12)) & Trim(12) & \"|\" & Trim(\"ab\") & \"|\" & LTrim(\"\") & \"|\" & IsNull(Trim(Null))",
     "String12|ab||True", nullptr, 0},
    {"=\"abcdefghij\" & \"klmnopqrstuv\" & 1 & True & \"\"", "abcdefghijklmnopqrstuv1True", nullptr, 0},
    {"=UCase(\"aBc\")", "ABC", nullptr, 0},
    {"=LCase(\"aBc\")", "abc", nullptr, 0},
    {"=Join(Split(\"a,b,c\", \",\"), \"-\")", "a-b-c", nullptr, 0},
    {"=UBound(Split(\"a,b,c\", \",\"))", "2", nullptr, 0},
    {"=UBound(Split(\"\", \",\"))", "-1", nullptr, 0},
    {"=UBound(Split(\"a,b,c\", \",\", 2))", "1", nullptr, 0},
    {"=Split(\"a,b,c\", \",\", 2)(1)", "b,c", nullptr, 0},
    {"=Split(\"a b\")(1)", "b", nullptr, 0},
    {"=Join(Array(1, 2, 3))", "1 2 3", nullptr, 0},
    {"=Space(3) & \"|\"", "   |", nullptr, 0},
    {"=String(3, \"ab\")", "aaa", nullptr, 0},
    {"=String(2, 65)", "AA", nullptr, 0},
    {"=Asc(\"A\")", "65", "Integer", 0},
    {"=Asc(\"\")", nullptr, nullptr, 5},
    {"=AscW(\"\xC3\xA9\")", "233", nullptr, 0},
    {"=Chr(65)", "A", nullptr, 0},
    {"=Chr(300)", nullptr, nullptr, 5},
    {"=ChrW(233) = \"\xC3\xA9\"", "True", nullptr, 0},
    {"=StrReverse(\"abc\")", "cba", nullptr, 0},
    {"=\"a\" & 1 & True", "a1True", nullptr, 0},
    {"=Right(\"0\" & 5, 2)", "05", nullptr, 0},
    {"=vbCrLf = Chr(13) & Chr(10)", "True", nullptr, 0},
    {"s = \"ab\"\nt = s\ns = s & \"c\"\ns = s & 1\nT = t & \"|\" & s", "ab|abc1", nullptr, 0},
    {"g = \"a\"\ng = g & Mutate()\nT = g\nEnd Function\nDim g\nFunction Mutate()\n g = \"zz\"\n Mutate = \"b\"", "ab", nullptr, 0},
    {"s = \"a\"\ns = s & Null\nT = s", "a", nullptr, 0},
    // A text built by the expression itself grows in place; a variable's own text never does.
    {"a = \"ab\"\nb = Trim(a) & \"c\" & \"d\"\nc = (a & \"\") & \"e\" & a & \"x\"\nd = Keep() & \"f\"\nT = a & \"|\" & b & \"|\" & c & \"|\" & d & \"|\" & g\n"
     "End Function\nDim g\nFunction Keep()\n g = \"k\"\n Keep = g",
     "ab|abcd|abeabx|kf|k", nullptr, 0},
    {"a = \" ab \"\nb = Trim(a)\nc = UCase(a)\nd = UCase(Trim(a & \"x \"))\nT = \"[\" & a & \"]\" & b & c & d", "[ ab ]ab AB AB X",
     nullptr, 0},
    {"=Len(vbNullString)", "0", nullptr, 0},
    // Positions in a text with characters of more than one byte, walked both ways and after it grows.
    {"s = \"h\xC3\xA9ll\xC3\xB6 w\xC3\xB6rld\"\nFor i = Len(s) To 1 Step -1\nr = r & Mid(s, i, 1)\nNext\n"
     "T = r & \"|\" & Mid(s, 2, 1) & Mid(s, 9, 3) & Left(s, 2) & Right(s, 4) & Mid(s, 5, 1)",
     "dlr\xC3\xB6w \xC3\xB6ll\xC3\xA9h|\xC3\xA9rldh\xC3\xA9\xC3\xB6rld\xC3\xB6", nullptr, 0},
    {"s = \"\xC3\xA9\"\nn = Len(s)\ns = s & \"a\xC3\xA9\"\ns = s & 5\nT = n & Len(s) & Mid(s, 3, 1) & Right(s, 2)", "14\xC3\xA9\xC3\xA9" "5",
     nullptr, 0},
    {"s = \"\xC3\xA9,\xC3\xA9,,\xC3\xA9\"\nDo\np = InStr(p + 1, s, \",\")\nIf p = 0 Then Exit Do\nr = r & p\nLoop\n"
     "T = r & \"|\" & InStrRev(s, \",\") & InStrRev(s, \",\", 3) & InStr(6, s, \"\xC3\xA9\") & InStr(7, s, \"\xC3\xA9\")",
     "245|5260", nullptr, 0},
};
// In the growth row, a stays "ab" while (a & "") & "e" & a & "x" builds "abeabx", and Keep's "k"
// in g is untouched by d = Keep() & "f". In the comma row, commas sit at 2, 4 and 5, so the loop
// collects "245". InStrRev finds 5, and 2 when limited to 3. InStr from 6 finds the character at 6
// and from 7 finds none: "5260". The appended row: 1 character, then 4, with Mid and Right picking
// whole characters.
TEST(VbsConformance, Strings) { vbstest::runTable("strings", kStrings); }

// Weekday counts from Sunday by default: 12/14/2026 gives 2, and with vbMonday as first day it
// gives 1. DateAdd by months keeps the day unless the target month is shorter, then takes its last
// day: 1/31/2020 plus a month is 2/29/2020. DateDiff counts boundaries crossed, not whole units:
// 1/31 to 2/1 is one month, 12/31 to 1/1 one year, 10:59 to 11:00 one hour. DateSerial carries
// over: month 13 becomes next January, day 0 the previous month's last day, and year 99 becomes
// 1999.
const Case kDates[] = {
    {"=Year(#3/4/2021#)", "2021", "Integer", 0},
    {"=Month(#3/4/2021#)", "3", nullptr, 0},
    {"=Day(#3/4/2021#)", "4", nullptr, 0},
    {"=Hour(#3/4/2021 13:14:15#)", "13", nullptr, 0},
    {"=Minute(#3/4/2021 13:14:15#)", "14", nullptr, 0},
    {"=Second(#3/4/2021 13:14:15#)", "15", nullptr, 0},
    {"=Year(Null)", "<Null>", nullptr, 0},
    {"=Weekday(#12/14/2026#)", "2", nullptr, 0},
    {"=Weekday(#12/14/2026#, vbMonday)", "1", nullptr, 0},
    {"=DateSerial(2020, 13, 1)", "1/1/2021", "Date", 0},
    {"=DateSerial(2020, 3, 0)", "2/29/2020", nullptr, 0},
    {"=DateSerial(99, 1, 1)", "1/1/1999", nullptr, 0},
    {"=TimeSerial(13, 30, 0)", "1:30:00 PM", nullptr, 0},
    {"=DateAdd(\"m\", 1, #1/31/2020#)", "2/29/2020", nullptr, 0},
    {"=DateAdd(\"yyyy\", -1, #2/29/2020#)", "2/28/2019", nullptr, 0},
    {"=DateAdd(\"d\", 1, #12/31/2020#)", "1/1/2021", nullptr, 0},
    {"=DateAdd(\"h\", 25, #1/1/2020#)", "1/2/2020 1:00:00 AM", nullptr, 0},
    {"=DateAdd(\"x\", 1, #1/1/2020#)", nullptr, nullptr, 5},
    {"=DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "60", "Long", 0},
    {"=DateDiff(\"m\", #1/31/2020#, #2/1/2020#)", "1", nullptr, 0},
    {"=DateDiff(\"yyyy\", #12/31/2020#, #1/1/2021#)", "1", nullptr, 0},
    {"=DateDiff(\"h\", #1/1/2020 10:59#, #1/1/2020 11:00#)", "1", nullptr, 0},
    {"=DateDiff(\"s\", #1/1/2020#, #1/1/2020 0:01:00#)", "60", nullptr, 0},
    {"=DatePart(\"q\", #8/1/2020#)", "3", nullptr, 0},
    {"=DatePart(\"y\", #2/1/2020#)", "32", nullptr, 0},
    {"=DateValue(\"3/4/2020 10:00\")", "3/4/2020", nullptr, 0},
    {"=TimeValue(\"3/4/2020 10:00\")", "10:00:00 AM", nullptr, 0},
    {"=FormatDateTime(#3/4/2020 13:05#, vbShortDate)", "3/4/2020", nullptr, 0},
    {"=FormatDateTime(#3/4/2020 13:05#, vbShortTime)", "13:05", nullptr, 0},
    {"=FormatDateTime(#3/4/2020 13:05#, vbLongTime)", "1:05:00 PM", nullptr, 0},
    {"=FormatDateTime(#3/4/2020#, vbLongDate)", "Wednesday, March 04, 2020", nullptr, 0},
    {"=MonthName(2)", "February", nullptr, 0},
    {"=MonthName(2, True)", "Feb", nullptr, 0},
    {"=WeekdayName(1)", "Sunday", nullptr, 0},
    {"=TypeName(Now)", "Date", nullptr, 0},
    {"=Int(Now) = Date", "True", nullptr, 0},
    {"=TypeName(Timer)", "Single", nullptr, 0},
    {"d = #1/5/2020#\nT = Year(d) & Right(\"0\" & Month(d), 2) & Right(\"0\" & Day(d), 2)", "20200105", nullptr, 0},
};
// vbShortTime writes 24-hour time (13:05) while vbLongTime writes 1:05:00 PM. Now, Date and Timer
// vary, so their rows check only types and that Int(Now) equals Date.
TEST(VbsConformance, Dates) { vbstest::runTable("dates", kDates); }

// Int rounds down and Fix toward zero: -2.5 gives -3 and -2. Round without digits sends halves to
// the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2) and returns a Double, yet Round(5) stays
// Integer. With digits the expected results also land on the even last digit of the written
// decimals: 2.675 to 2.68, 1.2345 to 1.234.
const Case kMath[] = {
    {"=Abs(-3)", "3", "Integer", 0},
    {"=Abs(-2.5)", "2.5", "Double", 0},
    {"=Int(-2.5)", "-3", "Double", 0},
    {"=Fix(-2.5)", "-2", "Double", 0},
    {"=Int(7)", "7", "Integer", 0},
    {"=Round(2.5)", "2", "Double", 0},
    {"=Round(3.5)", "4", nullptr, 0},
    {"=Round(-2.5)", "-2", nullptr, 0},
    {"=Round(2.675, 2)", "2.68", nullptr, 0},
    {"=Round(1.2345, 3)", "1.234", nullptr, 0},
    {"=Round(5)", "5", "Integer", 0},
    {"=Sgn(-7)", "-1", "Integer", 0},
    {"=Sqr(16)", "4", "Double", 0},
    {"=Sqr(-1)", nullptr, nullptr, 5},
    {"=Log(0)", nullptr, nullptr, 5},
    {"=Round(Exp(1), 5)", "2.71828", nullptr, 0},
    {"=Round(Atn(1) * 4, 6)", "3.141593", nullptr, 0},
    {"=Round(Sin(0) + Cos(0) + Tan(0), 6)", "1", nullptr, 0},
    {"x = Rnd\nT = (x >= 0 And x < 1)", "True", nullptr, 0},
    {"=TypeName(Rnd)", "Single", nullptr, 0},
    {"Rnd -1\nRandomize 5\nx = Rnd(-3)\ny = Rnd(-3)\nT = (x = y)", "True", nullptr, 0},
};
// Rnd with a negative argument reseeds from that argument, so two Rnd(-3) calls give the same
// value even after Randomize 5. A bare Rnd only has to fall in [0, 1) and be a Single.
TEST(VbsConformance, Math) { vbstest::runTable("math", kMath); }

// Dim with bounds makes a fixed array: ReDim of it fails with 10, and Erase clears its elements
// but keeps UBound 2. An array from ReDim is dynamic: Erase frees it, so UBound afterwards fails
// with 9, as on Dim a(). ReDim Preserve may change only the last dimension: (1,1) to (1,3) keeps
// a(1,1), while (1,1) to (2,1) fails with 9. Assignment copies: after b = a, b(0) = 9 leaves a(0)
// at 1.
const Case kArrays[] = {
    {"Dim a(2)\na(0) = 1: a(2) = 3\nT = UBound(a) & LBound(a) & a(2)", "203", nullptr, 0},
    {"Dim a(2)\nT = a(3)", nullptr, nullptr, 9},
    {"Dim a(2)\nReDim a(5)", nullptr, nullptr, 10},
    {"Dim a()\nReDim a(1)\na(1) = \"x\"\nReDim Preserve a(3)\nT = a(1) & UBound(a)", "x3", nullptr, 0},
    {"Dim a()\nReDim a(1)\na(1) = \"x\"\nReDim a(3)\nT = IsEmpty(a(1))", "True", nullptr, 0},
    {"Dim a(1, 2)\na(1, 2) = 7\nT = a(1, 2) & UBound(a, 2)", "72", nullptr, 0},
    {"ReDim a(1, 1)\na(1, 1) = 5\nReDim Preserve a(1, 3)\nT = a(1, 1)", "5", nullptr, 0},
    {"ReDim a(1, 1)\nReDim Preserve a(2, 1)", nullptr, nullptr, 9},
    {"Dim a()\nT = UBound(a)", nullptr, nullptr, 9},
    {"a = Array(1, 2)\nb = a\nb(0) = 9\nT = a(0) & b(0)", "19", nullptr, 0},
    {"a = Array(1, 2)\nT = a(0) + a(1)", "3", nullptr, 0},
    {"T = UBound(Array())", "-1", nullptr, 0},
    {"x = 5\nT = x(0)", nullptr, nullptr, 13},
    {"Dim a(2)\nErase a\nT = UBound(a)", "2", nullptr, 0},
    {"ReDim a(2)\nErase a\nT = UBound(a)", nullptr, nullptr, 9},
    {"T = Join(Filter(Array(\"ab\", \"cd\", \"abc\"), \"ab\"), \",\")", "ab,abc", nullptr, 0},
    {"T = Join(Filter(Array(\"ab\", \"cd\"), \"ab\", False), \",\")", "cd", nullptr, 0},
    {"s = 0\nFor Each x In Array(1, 2, 3)\n s = s + x\nNext\nT = s", "6", nullptr, 0},
    {"T = UBound(1)", nullptr, nullptr, 13},
    {"T = IsArray(Array())", "True", nullptr, 0},
};
// UBound of a number and indexing a number (x(0) with x = 5) both expect 13. Filter with False
// keeps the items that do not contain the text.
TEST(VbsConformance, Arrays) { vbstest::runTable("arrays", kArrays); }

// After a For, the counter sits one step past the end: 3 To 1 Step -1 collects "321" and leaves i
// at 0, and 1 To 0 runs no pass and leaves i at 1. A fractional step sums 0.5 + 1 + 1.5 + 2 = 5.
// Counting to 32767 moves i to 32768, so it ends as a Long. Exit For leaves only the innermost
// For, so the nested row counts n = 3, and an Exit For inside a Do leaves the For at i = 1.
const Case kControlFlow[] = {
    {"If 1 > 2 Then\n T = 1\nElseIf 2 > 1 Then\n T = 2\nElse\n T = 3\nEnd If", "2", nullptr, 0},
    {"If 1 > 2 Then T = 1 Else T = 3", "3", nullptr, 0},
    {"If 1 < 2 Then T = 1 : T = T + 1", "2", nullptr, 0},
    {"s = \"\"\nFor i = 1 To 10 Step 3\n s = s & i\nNext\nT = s", "14710", nullptr, 0},
    {"s = \"\"\nFor i = 3 To 1 Step -1\n s = s & i\nNext\nT = s & i", "3210", nullptr, 0},
    {"For i = 1 To 0\nNext\nT = i", "1", nullptr, 0},
    {"s = 0\nFor i = 0.5 To 2 Step 0.5\n s = s + i\nNext\nT = s", "5", nullptr, 0},
    {"For i = 1 To 10\n If i = 4 Then Exit For\nNext\nT = i", "4", nullptr, 0},
    {"For i = 1 To 32767\nNext\nT = TypeName(i)", "Long", nullptr, 0},
    {"i = 0\nDo While i < 5\n i = i + 1\nLoop\nT = i", "5", nullptr, 0},
    {"i = 0\nDo Until i = 5\n i = i + 1\nLoop\nT = i", "5", nullptr, 0},
    {"i = 10\nDo\n i = i + 1\nLoop While i < 5\nT = i", "11", nullptr, 0},
    {"i = 0\nDo\n i = i + 1\n If i = 7 Then Exit Do\nLoop\nT = i", "7", nullptr, 0},
    {"i = 0\nWhile i < 3\n i = i + 1\nWend\nT = i", "3", nullptr, 0},
    {"Select Case 3\nCase 1, 2\n T = \"a\"\nCase 3, 4\n T = \"b\"\nCase Else\n T = \"c\"\nEnd Select", "b", nullptr, 0},
    {"Select Case \"x\"\nCase \"a\"\n T = 1\nCase Else\n T = 2\nEnd Select", "2", nullptr, 0},
    {"x = \"5\"\nSelect Case x\nCase 5\n T = \"num\"\nCase Else\n T = \"other\"\nEnd Select", "num", nullptr, 0},
    {"For i = 1 To 3\n For j = 1 To 3\n  If j = 2 Then Exit For\n  n = n + 1\n Next\nNext\nT = n", "3", nullptr, 0},
    {"For i = 1 To 3\n Do\n  Exit For\n Loop\nNext\nT = i", "1", nullptr, 0},
};
// x holding the text "5" still matches the literal Case 5. Do … Loop While tests after the body,
// so i = 10 gets one pass to 11.
TEST(VbsConformance, ControlFlow) { vbstest::runTable("control flow", kControlFlow); }

// Under On Error Resume Next, a failing If condition still enters the Then branch, so T becomes
// "then", gets "after" and reads 11. On Error GoTo 0 also resets Err: the number reads 0 after it.
// vbObjectError + 1 comes out as -2147221503.
const Case kErrors[] = {
    {"On Error Resume Next\nx = 1 / 0\nT = Err.Number", "11", nullptr, 0},
    {"On Error Resume Next\nx = 1 / 0\nT = Err.Description", "Division by zero", nullptr, 0},
    {"On Error Resume Next\nx = 1 / 0\nOn Error GoTo 0\nT = Err.Number", "0", nullptr, 0},
    {"On Error Resume Next\nErr.Raise 1000, \"me\", \"custom\"\nT = Err.Number & Err.Source & Err.Description", "1000mecustom", nullptr, 0},
    {"Err.Raise vbObjectError + 1", nullptr, nullptr, -2147221503},
    {"On Error Resume Next\nErr.Raise 5\nErr.Clear\nT = Err.Number", "0", nullptr, 0},
    {"x = 1 / 0\nT = 1", nullptr, nullptr, 11},
    {"On Error Resume Next\nx = 1 / 0\nT = \"continued\"", "continued", nullptr, 0},
    {"On Error Resume Next\nIf 1 / 0 Then T = \"then\" Else T = \"else\"\nT = T & \"after\" & Err.Number", "thenafter11", nullptr, 0},
    {"Set x = 5", nullptr, nullptr, 424},
    {"Dim o\nT = o.Name", nullptr, nullptr, 424},
    {"Set o = Nothing\nT = o.Name", nullptr, nullptr, 424},
    {"Set o = CreateObject(\"Scripting.Dictionary\")\no.NoSuchThing", nullptr, nullptr, 438},
    {"Set o = CreateObject(\"Excel.Application\")", nullptr, nullptr, 429},
    {"T = Left(\"a\")", nullptr, nullptr, 450},
    {"For Each x In 5\nNext", nullptr, nullptr, 451},
    {"NoSuchSub 1", nullptr, nullptr, 13},
    {"T = MsgBox(\"hi\")", nullptr, nullptr, 70},
    {"Const c = 1\nc = 2", nullptr, nullptr, 501},
    {"On Error Resume Next\nx = 1 / 0\nT = Err.Number & LeaveEarly() & Err.Number\nEnd Function\n"
     "Function LeaveEarly()\n Exit Function",
     "110", nullptr, 0},
};
// The last row shows that returning from a procedure resets Err. The expression reads 11,
// LeaveEarly returns Empty after Exit Function, and the next Err.Number reads 0, so T is "11" & ""
// & "0".
TEST(VbsConformance, Errors) { vbstest::runTable("errors", kErrors); }

// Reading a missing key adds it with an Empty value, so Count becomes 1 and Exists turns True.
// Keys keep their type: Integer 1 is found by CLng(1) but not by "1". Comparison is binary until
// CompareMode is vbTextCompare, and setting it while the dictionary holds an item fails with 5.
// Keys and Items keep insertion order after a Remove ("a,c|1,3"). Key renames in place, so the old
// name is gone.
const Case kDictionary[] = {
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd(\"b\") = 2\nT = d.Count & d(\"a\") & d.Item(\"b\")", "212", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Add \"a\", 2", nullptr, nullptr, 457},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nx = d(\"missing\")\nT = d.Count & d.Exists(\"missing\")", "1True", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add 1, \"int\"\nT = d.Exists(CLng(1)) & d.Exists(\"1\")", "TrueFalse", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"A\", 1\nT = d.Exists(\"a\")", "False", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.CompareMode = vbTextCompare\nd.Add \"A\", 1\nT = d.Exists(\"a\")", "True", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"x\", 1\nd.CompareMode = 1", nullptr, nullptr, 5},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1: d.Add \"b\", 2: d.Add \"c\", 3\nd.Remove \"b\"\nT = Join(d.Keys, \",\") & \"|\" & Join(d.Items, \",\")", "a,c|1,3", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Remove \"zz\"", nullptr, nullptr, 32811},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1: d.Add \"b\", 2\nd.RemoveAll\nT = d.Count", "0", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1\nd.Key(\"a\") = \"z\"\nT = d(\"z\") & d.Exists(\"a\")", "1False", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add \"a\", 1: d.Add \"b\", 2\nFor Each k In d\n s = s & k & d(k)\nNext\nT = s", "a1b2", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nSet d(\"o\") = CreateObject(\"Scripting.Dictionary\")\nT = TypeName(d(\"o\"))", "Dictionary", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nx = d", nullptr, nullptr, 450},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nSet d(\"x\") = CreateObject(\"Scripting.Dictionary\")\nd(\"x\")(\"y\") = 5\nT = d(\"x\")(\"y\")", "5", nullptr, 0},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd(\"n\") = 0\nd(\"n\") = d(\"n\") + 1\nT = d(\"n\")", "1", nullptr, 0},
};
// Using the dictionary itself as a value fails with 450. Remove of a missing key expects 32811.
// Nested dictionaries are read and written through chained calls, d("x")("y").
TEST(VbsConformance, Dictionary) { vbstest::runTable("dictionary", kDictionary); }

// The body becomes Function T(), so rows that need helpers end T with "End Function", add their
// procedures and finish with an opening line such as "Function Dummy()" for the "End Function" the
// harness appends. Arguments go ByRef unless declared ByVal or wrapped in parentheses: Bump a and
// Call Bump(a) make a 2, while Bump (a) passes a copy and leaves 1. A ByVal array is copied, so
// Chg changes only its copy.
const Case kProcedures[] = {
    {"T = Twice(4)\nEnd Function\nFunction Twice(x)\n Twice = x * 2", "8", nullptr, 0},
    {"a = 1\nBump a\nT = a\nEnd Function\nSub Bump(v)\n v = v + 1\nEnd Sub\nFunction Dummy()", "2", nullptr, 0},
    {"a = 1\nBump (a)\nT = a\nEnd Function\nSub Bump(v)\n v = v + 1\nEnd Sub\nFunction Dummy()", "1", nullptr, 0},
    {"a = 1\nCall Bump(a)\nT = a\nEnd Function\nSub Bump(v)\n v = v + 1\nEnd Sub\nFunction Dummy()", "2", nullptr, 0},
    {"a = 1\nBumpV a\nT = a\nEnd Function\nSub BumpV(ByVal v)\n v = v + 1\nEnd Sub\nFunction Dummy()", "1", nullptr, 0},
    {"a = Array(1)\nChg a\nT = a(0)\nEnd Function\nSub Chg(ByVal v)\n v(0) = 5\nEnd Sub\nFunction Dummy()", "1", nullptr, 0},
    {"T = Fact(10)\nEnd Function\nFunction Fact(n)\n If n <= 1 Then\n  Fact = 1\n Else\n  Fact = n * Fact(n - 1)\n End If", "3628800", nullptr, 0},
    {"T = Fib(15)\nEnd Function\nFunction Fib(n)\n If n < 2 Then Fib = n Else Fib = Fib(n - 1) + Fib(n - 2)", "610", nullptr, 0},
    {"T = Deep(0)\nEnd Function\nFunction Deep(n)\n Deep = Deep(n + 1)", nullptr, nullptr, 28},
    {"T = IsEmpty(Nothing1())\nEnd Function\nFunction Nothing1()\n Exit Function\n Nothing1 = 1", "True", nullptr, 0},
    {"On Error Resume Next\nFails\nT = \"after:\" & Err.Number\nEnd Function\nSub Fails()\n x = 1 / 0\n T = \"not here\"\nEnd Sub\nFunction Dummy()", "after:11", nullptr, 0},
    {"T = Twice(1, 2)\nEnd Function\nFunction Twice(x)\n Twice = x * 2", nullptr, nullptr, 450},
    {"g = 5\nT = ReadG()\nEnd Function\nFunction ReadG()\n ReadG = g", "<Empty>", nullptr, 0},
    {"Dim x\nx = 1\nT = Shadow()\nEnd Function\nFunction Shadow()\n Dim x\n x = 2\n Shadow = x", "2", nullptr, 0},
    {"T = Len(\"abc\")\nEnd Function\nFunction Len(s)\n Len = 99", "99", nullptr, 0},
    // A constant goes to a ByRef parameter as its value: it stays as declared.
    {"Const c = 7\nBump c\nT = c\nEnd Function\nSub Bump(n)\n n = n + 1\nEnd Sub\nFunction Dummy()", "7", nullptr, 0},
};
// g assigned in T without Dim belongs to T, so ReadG finds no g of its own and returns Empty. A
// script Function named Len replaces the built-in and gives 99. Endless recursion fails with 28.
TEST(VbsConformance, Procedures) { vbstest::runTable("procedures", kProcedures); }

// Box's Let stores ten times the value, so c.Value = 4 keeps 40, and c.Value + c reads the default
// property twice: 80. Counter starts at 100 from Class_Initialize, so adding 5 and 6 gives 111.
// Bag's Items holds a dictionary: Items("k") = 3 writes through it, and 3 plus Count 1 gives 4.
// New of an undefined class fails with 506.
const Case kClasses[] = {
    {"Set p = New Pt\np.X = 3\nT = p.X * 2\nEnd Function\nClass Pt\n Public X\nEnd Class\nFunction Dummy()", "6", nullptr, 0},
    {"Set c = New Counter\nc.Add 5: c.Add 6\nT = c.Total & TypeName(c)\nEnd Function\n"
     "Class Counter\n Private n\n Private Sub Class_Initialize()\n  n = 100\n End Sub\n"
     " Public Sub Add(v)\n  n = n + v\n End Sub\n Public Property Get Total\n  Total = n\n End Property\nEnd Class\n"
     "Function Dummy()",
     "111Counter", nullptr, 0},
    {"Set c = New Box\nc.Value = 4\nT = c.Value + c\nEnd Function\n"
     "Class Box\n Private v\n Public Default Property Get Value\n  Value = v\n End Property\n"
     " Public Property Let Value(x)\n  v = x * 10\n End Property\nEnd Class\nFunction Dummy()",
     "80", nullptr, 0},
    {"Set c = New Box2\nT = c.Hidden\nEnd Function\nClass Box2\n Private Hidden\nEnd Class\nFunction Dummy()", nullptr, nullptr, 438},
    {"Set c = New Tracker\nSet c = Nothing\nT = gLog\nEnd Function\nDim gLog\n"
     "Class Tracker\n Private Sub Class_Terminate()\n  gLog = \"terminated\"\n End Sub\nEnd Class\nFunction Dummy()",
     "terminated", nullptr, 0},
    {"Set c = New Self\nT = c.Me2.Name\nEnd Function\nClass Self\n Public Name\n Private Sub Class_Initialize\n  Name = \"me\"\n End Sub\n"
     " Public Function Me2()\n  Set Me2 = Me\n End Function\nEnd Class\nFunction Dummy()",
     "me", nullptr, 0},
    {"Set c = New Bag\nc.Items(\"k\") = 3\nT = c.Items(\"k\") + c.Items.Count\nEnd Function\n"
     "Class Bag\n Public Items\n Private Sub Class_Initialize()\n  Set Items = CreateObject(\"Scripting.Dictionary\")\n End Sub\nEnd Class\n"
     "Function Dummy()",
     "4", nullptr, 0},
    {"Set c = New NoSuch", nullptr, nullptr, 506},
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nWith d\n .Add \"k\", 1\n T = .Count\nEnd With", "1", nullptr, 0},
};
TEST(VbsConformance, Classes) { vbstest::runTable("classes", kClasses); }

// What scripts written for VBScript rely on.
const Case kScriptHabits[] = {
    // Built-ins take any number of arguments.
    {"cols = Array(\"id\",\"name\",\"street\",\"zip\",\"city\",\"country\",\"phone\",\"mail\",\"vat\",\"iban\",\"bic\",\"note\")\n"
     "T = UBound(cols) & cols(11)", "11note", "String", 0},
    {"a = Array(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32)\n"
     "T = UBound(a) + a(31)", "63", "Long", 0},
    // A Let-assignment replaces an object held by a variable.
    {"Set o = New C\no = \"text\"\nT = o\nEnd Function\nClass C\nPublic V\nEnd Class\nFunction Dummy()", "text", "String", 0},
    {"Set o = CreateObject(\"Scripting.Dictionary\")\no = \"text\"\nT = o", "text", "String", 0},
    {"Set re = New RegExp\nre.Pattern = \"b\"\nSet m = re.Execute(\"abc\")\nm = re.Test(\"abc\")\nT = m", "True", "Boolean", 0},
    // Numbers and Booleans compare with text that is no number.
    {"code = 10\nSelect Case code\nCase \"A\"\nT = \"A\"\nCase 10\nT = \"ten\"\nEnd Select", "ten", nullptr, 0},
    {"=(\"abc\" = True)", "False", "Boolean", 0},
    {"x = 10\nT = (x <> \"A\")", "True", nullptr, 0},
    // Array elements go to ByRef parameters by reference.
    {"Dim f(1)\nf(0) = \"  a  \"\nClean f(0)\nT = \"[\" & f(0) & \"]\"\nEnd Function\nSub Clean(s)\ns = Trim(s)\nEnd Sub\n"
     "Function Dummy()", "[a]", nullptr, 0},
    {"f = Array(\" b \", \"c\")\nClean f(0)\nT = f(0) & f(1)\nEnd Function\nSub Clean(s)\ns = Trim(s)\nEnd Sub\n"
     "Function Dummy()", "bc", nullptr, 0},
    {"f = Array(\" b \")\nClean (f(0))\nT = f(0)\nEnd Function\nSub Clean(s)\ns = Trim(s)\nEnd Sub\nFunction Dummy()",
     " b ", nullptr, 0},
    {"Dim g(1, 1)\ng(1, 0) = 1\nBump g(1, 0)\nT = g(1, 0)\nEnd Function\nSub Bump(n)\nn = n + 1\nEnd Sub\nFunction Dummy()",
     "2", nullptr, 0},
    // Under On Error Resume Next a failing header enters its block.
    {"On Error Resume Next\nFor Each v In Empty\nn = n + 1\nNext\nT = n & \"/\" & Err.Number", "1/451", nullptr, 0},
    {"On Error Resume Next\nFor x = 1 / 0 To 3\nn = n + 1\nNext\nT = n & \"/\" & Err.Number", "1/92", nullptr, 0},
    {"On Error Resume Next\nFor x = 1 To CLng(\"abc\")\nn = n + 1\nNext\nT = n & \"/\" & Err.Number", "1/92", nullptr, 0},
    {"On Error Resume Next\nFor x = 1 To 3\nn = n + 1\nExit For\nNext\nT = n & \"/\" & Err.Number", "1/0", nullptr, 0},
    {"On Error Resume Next\nFor Each v In CLng(\"abc\")\nn = n + 1\nNext\nT = n & \"/\" & Err.Number", "1/451", nullptr, 0},
    {"On Error Resume Next\nWith 1 / 0\nn = 1\nEnd With\nT = n & \"/\" & Err.Number", "1/11", nullptr, 0},
    // A failing Select Case runs no Case; a failing Case value runs its Case.
    {"On Error Resume Next\nSelect Case 1 / 0\nCase 1\nn = 1\nCase 2\nn = 2\nEnd Select\nT = n & \"/\" & Err.Number",
     "/11", nullptr, 0},
    {"On Error Resume Next\nr = \"none\"\nSelect Case CLng(\"abc\")\nCase 1\nr = \"one\"\nCase Else\nr = \"else\"\nEnd Select\n"
     "T = r & Err.Number", "none13", nullptr, 0},
    {"On Error Resume Next\nSelect Case 5\nCase 4, CLng(\"abc\")\nr = \"bad\"\nCase 5\nr = \"five\"\nEnd Select\nT = r & Err.Number",
     "bad13", nullptr, 0},
    // A failing loop condition at the top runs the body once.
    {"On Error Resume Next\nDo While CLng(\"abc\") > 0\nn = n + 1\nLoop\nT = n & \"/\" & Err.Number", "1/13", nullptr, 0},
    {"On Error Resume Next\nDo Until CLng(\"abc\") > 0\nn = n + 1\nLoop\nT = n & \"/\" & Err.Number", "1/13", nullptr, 0},
    {"On Error Resume Next\nWhile CLng(\"abc\") > 0\nn = n + 1\nWend\nT = n & \"/\" & Err.Number", "1/13", nullptr, 0},
    {"On Error Resume Next\nDo\nn = n + 1\nLoop While CLng(\"abc\") > 0\nT = n & \"/\" & Err.Number", "1/13", nullptr, 0},
    {"On Error Resume Next\nSet d = CreateObject(\"Scripting.Dictionary\")\nIf d.NoSuch Then n = 1\nT = n & \"/\" & Err.Number",
     "1/438", nullptr, 0},
    // Syntax that VBScript accepts.
    {"If True Then y = 1 End If\nT = y", "1", nullptr, 0},
    // A colon right after Then starts the statements of a one-line If.
    {"x = 2\nIf x = 2 Then : y = 1\nIf x = 3 Then : y = 5 : z = 6 Else : z = 7\nT = y & z", "17", nullptr, 0},
    // Anything but a comment after Then makes a one-line If, a lone colon too.
    {"x = 2\nIf x = 3 Then :\ny = 5\nT = y", "5", nullptr, 0},
    {"If False Then : : ' a comment\nT = \"next line\"", "next line", nullptr, 0},
    {"T = S2()\nEnd Function\nIf True Then\nFunction S2()\nS2 = 5\nEnd Function\nEnd If\nFunction Dummy()", "5", nullptr, 0},
    {"T = G()\nEnd Function\nFunction G() G = 7 End Function\nFunction Dummy()", "7", nullptr, 0},
    {"T = G()\nEnd Function\nFunction G() : G = 8 : End Function Function Dummy()", "8", nullptr, 0},
    {"T = New K\nEnd Function\nClass K : Public Default Property Get V() : V = 9 : End Property End Class\n"
     "Function Dummy()", "9", nullptr, 0},
    {"=1 >< 2", "True", "Boolean", 0},
    {"T = G()\nEnd Function\nFunction G()\nG = 1\nEnd Function\nFunction G()\nG = 2\nEnd Function\nFunction Dummy()",
     "2", nullptr, 0},
    {"Dim Default, Property\nDefault = 1\nProperty = 2\nT = Default + Property", "3", nullptr, 0},
    {"Set o = New P\no.Default = 4\nT = o.Default + o.Property\nEnd Function\nClass P\nPublic Default\nPublic Property\n"
     "Private Sub Class_Initialize() : Property = 1 : End Sub\nEnd Class\nFunction Dummy()", "5", nullptr, 0},
    // ReDim declares.
    {"!Option Explicit\nFunction T()\nReDim buf(3)\nT = UBound(buf)\nEnd Function", "3", nullptr, 0},
    {"!Option Explicit\nReDim g(2)\nFunction T()\nT = UBound(g)\nEnd Function", "2", nullptr, 0},
    {"!Option Explicit\nFunction T()\nOn Error Resume Next\nx = 1\nT = Err.Number & \" \" & Err.Description\nEnd Function",
     "500 Variable is undefined", nullptr, 0},
    // Text bounds of For are numbers.
    {"For x = \"1\" To \"2.5\" Step \"0.5\"\nn = n + 1\nNext\nT = n", "4", nullptr, 0},
    // Members of Nothing, and outside With.
    {"Set o = Nothing\no.Prop = 1", nullptr, nullptr, 424},
    {"x = .prop", nullptr, nullptr, 505},
    // Private members stay private.
    {"Set h = New Holder\nh.secret = 1\nEnd Function\nClass Holder\nPrivate secret\nEnd Class\nFunction Dummy()", nullptr, nullptr, 438},
    {"Set h = New Holder\nh.Hidden(1) = 1\nEnd Function\nClass Holder\nPrivate Property Let Hidden(i, v)\nEnd Property\nEnd Class\n"
     "Function Dummy()", nullptr, nullptr, 438},
    {"Set h = New Holder\nh.Open = 2\nT = h.Open\nEnd Function\nClass Holder\nPublic Open\nEnd Class\nFunction Dummy()", "2", nullptr, 0},
    // Built-ins and constants.
    {"T = IsNumeric(New C)\nEnd Function\nClass C\nPublic x\nEnd Class\nFunction Dummy()", "False", "Boolean", 0},
    {"=Hex(-32768)", "FFFF8000", "String", 0},
    {"=Oct(-32768)", "37777700000", "String", 0},
    {"=Hex(-32767)", "8001", "String", 0},
    {"=vbMsgBoxHelpButton", "16384", nullptr, 0},
    {"=vbMsgBoxSetForeground", "65536", nullptr, 0},
    {"=vbMsgBoxRight", "524288", nullptr, 0},
    {"=vbMsgBoxRtlReading", "1048576", nullptr, 0},
    {"=vbBlack", "0", "Long", 0},
    {"=vbRed", "255", "Long", 0},
    {"=vbWhite", "16777215", "Long", 0},
    {"=Mid(\"abc\", Null)", nullptr, nullptr, 94},
    {"=Mid(\"abc\", 0)", nullptr, nullptr, 5},
    {"=Mid(\"abc\", 2, Null)", nullptr, nullptr, 94},
    {"=Mid(Null, 1)", "<Null>", nullptr, 0},
    {"=Mid(\"test\", 0, Null)", nullptr, nullptr, 94},
    {"=Mid(\"test\", Null, -1)", nullptr, nullptr, 94},
    {"=Mid(\"test\", 1, -1)", nullptr, nullptr, 5},
    {"=Join(Null)", nullptr, nullptr, 94},
    {"=Join(\"a\")", nullptr, nullptr, 13},
    {"=Join(Array(\"a\", Null, \"c\"), \";\")", nullptr, nullptr, 13},
    {"=Join(Array(\"a\", Empty, 1), \";\")", "a;;1", nullptr, 0},
    {"T = Join(New C)\nEnd Function\nClass C\nEnd Class\nFunction Dummy()", nullptr, nullptr, 438},
    {"=InStrRev(Null, \"a\")", nullptr, nullptr, 94},
    {"=InStrRev(\"abc\", Null)", "<Null>", nullptr, 0},
    // With a start, a Null text to find is 94.
    {"=InStrRev(\"abcd\", Null, 2, 0)", nullptr, nullptr, 94},
    {"=InStrRev(\"abcd\", Null, 2)", nullptr, nullptr, 94},
    {"=Join(Array(\"a\", \"b\"), Null)", nullptr, nullptr, 94},
    {"=InStr(Null, \"abc\", \"b\")", nullptr, nullptr, 94},
    {"=InStr(0, \"abc\", \"b\")", nullptr, nullptr, 5},
    {"=InStr(1, \"abc\", \"b\", 2)", nullptr, nullptr, 5},
    {"=InStr(1, \"abc\", \"b\", Null)", nullptr, nullptr, 94},
    {"=InStr(\"abc\", Null)", "<Null>", nullptr, 0},
    {"=InStrRev(\"abc\", \"b\", 0)", nullptr, nullptr, 5},
    {"=InStrRev(\"abc\", \"b\", Null)", nullptr, nullptr, 94},
    {"=StrComp(\"a\", \"b\", 5)", nullptr, nullptr, 5},
    {"=StrComp(\"a\", \"b\", Null)", nullptr, nullptr, 94},
    {"=StrComp(\"a\", Null)", "<Null>", nullptr, 0},
    // Negation binds before ^.
    {"=-3^2", "9", "Double", 0},
    {"=2^-1", "0.5", "Double", 0},
    {"x = 3\nT = -x^2", "9", "Double", 0},
    // For Each walks a 2-D array first index fastest.
    {"Dim a(1, 2)\nk = 1\nFor i = 0 To 1\nFor j = 0 To 2\na(i, j) = k\nk = k + 1\nNext\nNext\nFor Each v In a\ns = s & v\nNext\nT = s",
     "142536", nullptr, 0},
    // Replace substitutes the text before and after the match.
    {"Set re = New RegExp\nre.Pattern = \"b\"\nT = re.Replace(\"abc\", \"[$`|$']\")", "a[a|c]c", nullptr, 0},
    // For Each over a collection ends with the variable Empty; Const is defined where it stands.
    {"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add 1, 1\nFor Each k In d\nNext\nT = IsEmpty(k)", "True", nullptr, 0},
    {"If False Then Const c = \"s\"\nT = c", "s", nullptr, 0},
    {"T = c2\nEnd Function\nIf False Then\nConst c2 = \"t\"\nEnd If\nFunction Dummy()", "t", nullptr, 0},
    {"Set r = New RegExp\nT = TypeName(r)\nEnd Function\nClass RegExp\nEnd Class\nFunction Dummy()", "IRegExp2", nullptr, 0},
    // Limits on memory: "Out of memory" instead of taking the host down,
    // before anything is allocated (texts and arrays that grow to the
    // limits are in kMemoryLimits).
    {"x = String(1500000000, \"a\")", nullptr, nullptr, 7},
    {"x = Space(1500000000)", nullptr, nullptr, 7},
    {"ReDim a(200000000)", nullptr, nullptr, 7},
    {"Dim a()\nReDim a(100000, 100000)", nullptr, nullptr, 7},
};
// Under On Error Resume Next, a loop or With whose header fails still runs its body once: failing
// For Each sources, For bounds and While or Do conditions each leave n = 1 with that header's
// number. A failing Select Case test runs no Case, but a failing value in a Case list runs that
// Case ("bad13"). For Each reads a two-dimensional array first index fastest: filled row by row
// with 1 to 6, it yields 1, 4, 2, 5, 3, 6. Hex(-32768) is FFFF8000 because that literal is a Long.
TEST(VbsConformance, ScriptHabits) { vbstest::runTable("script habits", kScriptHabits); }

// Texts and arrays that grow until they pass the limits on memory: "Out of
// memory" (7) at each way of growing. Run with the limits lowered to 1 MiB
// of text and 64 Ki elements: the same checks, reached without taking
// hundreds of megabytes.
const Case kMemoryLimits[] = {
    {"s = \"x\"\nFor i = 1 To 40\ns = s & s\nNext", nullptr, nullptr, 7},
    {"s = \"x\"\nFor i = 1 To 40\ns = s + s\nNext", nullptr, nullptr, 7},
    {"s = \"x\"\nFor i = 1 To 40\ns = s & s & \"\"\nNext", nullptr, nullptr, 7},
    {"s = String(1000, \"x\")\nT = Replace(s, \"x\", Space(2000))", nullptr, nullptr, 7},
    {"a = Array(Space(600000), Space(600000))\nT = Join(a)", nullptr, nullptr, 7},
    {"T = String(600000, ChrW(233))", nullptr, nullptr, 7},  // two bytes each
    {"ReDim a(70000)", nullptr, nullptr, 7},
    {"Dim a()\nReDim a(300, 300)", nullptr, nullptr, 7},
    {"ReDim a(10)\nReDim Preserve a(70000)", nullptr, nullptr, 7},
    // Just below the limits a script runs as it would.
    {"s = \"x\"\nFor i = 1 To 20\ns = s & s\nNext\nT = Len(s)", "1048576", nullptr, 0},
    {"ReDim a(65535)\nT = UBound(a)", "65535", nullptr, 0},
};
// At the lowered limits, twenty doublings of "x" reach exactly 1048576 and pass, and the
// twenty-first fails with 7. ReDim a(65535) holds 65536 elements and passes, while a(70000) and
// a(300, 300), with 301 × 301 = 90601 elements, fail.
TEST(VbsConformance, MemoryLimits) {
  struct Lowered {
    // 1 << 20 is 1048576 and 1 << 16 is 65536. The call returns the limits it replaced, kept in
    // real for the destructor.
    vbs::MemoryLimits real = vbs::setMemoryLimitsForTesting({size_t{1} << 20, size_t{1} << 16});
    // Restores the previous limits when the test body ends, even by an exception, so later tests
    // run with the real ones.
    ~Lowered() { vbs::setMemoryLimitsForTesting(real); }
  } lowered;
  // Other rows pass the text limit in one step: Replace of 1000 "x" by 2000 spaces each needs
  // 2,000,000, and Join of two 600000-space texts with its separator needs 1,200,001.
  vbstest::runTable("memory limits", kMemoryLimits);
  // The control that ran out of memory runs on.
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  // Grow doubles past the lowered text limit as the table rows do, but in a control that is kept
  // for the check below.
  sc.AddCode("Function Grow()\ns = \"x\"\nFor i = 1 To 40\ns = s & s\nNext\nEnd Function\n");
  EXPECT_THROW(sc.Run("Grow"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 7);
  // The same control still evaluates after its out-of-memory failure: String(10, "y") has length
  // 10.
  EXPECT_EQ(vbstest::show(sc.Eval("Len(String(10, \"y\"))")), "10");
}

// Built-ins with Null arguments, Err.Raise and the smaller built-ins.
const Case kBuiltinDetails[] = {
    // Null arguments, as database fields bring them.
    {"s = \"Shipped: \" & FormatDateTime(Null)", nullptr, nullptr, 13},
    {"=FormatNumber(Null)", nullptr, nullptr, 13},
    {"=FormatCurrency(Null)", nullptr, nullptr, 13},
    {"=FormatPercent(Null)", nullptr, nullptr, 13},
    {"=DateAdd(\"d\", Null, #2024-01-31#)", nullptr, nullptr, 94},
    {"=DateAdd(\"d\", 1, Null)", "<Null>", nullptr, 0},
    {"=Weekday(Null, 9)", nullptr, nullptr, 5},
    {"=Weekday(Null, Null)", nullptr, nullptr, 94},
    {"=Weekday(Null, \"a\")", nullptr, nullptr, 13},
    {"=Weekday(Null)", "<Null>", nullptr, 0},
    {"=Weekday(#2024-01-31#, 2)", "3", "Integer", 0},
    {"=MonthName(\"a\", Null)", nullptr, nullptr, 94},
    {"=MonthName(\"a\")", nullptr, nullptr, 13},
    {"=Sgn(Null)", nullptr, nullptr, 94},
    // Err.Raise keeps what it is given, and what an uncleared error had.
    {"On Error Resume Next\nErr.Raise 1000, \"Exit\", \"Order rejected\", \"help.chm\", 42\n"
     "T = Err.Number & \"|\" & Err.Source & \"|\" & Err.Description & \"|\" & Err.HelpFile & \"|\" & Err.HelpContext",
     "1000|Exit|Order rejected|help.chm|42", nullptr, 0},
    {"On Error Resume Next\nErr.Raise 1000, \"Exit\", \"Order rejected\", \"help.chm\", 42\nErr.Raise 5\n"
     "T = Err.Number & \"|\" & Err.Source & \"|\" & Err.Description & \"|\" & Err.HelpFile & \"|\" & Err.HelpContext",
     "5|Exit|Order rejected|help.chm|42", nullptr, 0},
    {"On Error Resume Next\nErr.Raise 1000, \"Exit\", \"Order rejected\"\nErr.Clear\nErr.Raise 5\n"
     "T = Err.Number & \"|\" & Err.Source & \"|\" & Err.Description & \"|\" & Err.HelpFile",
     "5|Microsoft VBScript runtime error|Invalid procedure call or argument|", nullptr, 0},
    {"On Error Resume Next\nErr.Raise &h8007000E&\nT = Err.Number & \" \" & Err.Description", "7 Out of memory", nullptr, 0},
    {"On Error Resume Next\nErr.Raise vbObjectError + 1\nT = Err.Number", "-2147221503", nullptr, 0},
    {"Err.Raise &h10000&", nullptr, nullptr, 5},
    {"Err.Raise 0", nullptr, nullptr, 5},
    {"On Error Resume Next\nSet d = CreateObject(\"Scripting.Dictionary\")\nd.NoSuch\nT = Err.Description",
     "Object doesn't support this property or method", nullptr, 0},
    // A Single compares with a Double in Single precision.
    {"=CSng(19.99) = 19.99", "True", nullptr, 0},
    {"=19.99 = CSng(19.99)", "True", nullptr, 0},
    {"=CSng(0.5) < 0.75", "True", nullptr, 0},
    // Round keeps a Boolean.
    {"=Round(True)", "True", "Boolean", 0},
    {"=CStr(Round(False))", "False", "String", 0},
    // RGB.
    {"=RGB(255, 0, 0)", "255", "Long", 0},
    {"=RGB(0, 0, 255)", "16711680", "Long", 0},
    {"=RGB(300, 1, 0)", "511", "Long", 0},
    {"=RGB(-1, 0, 0)", nullptr, nullptr, 5},
    // Conversions.
    {"=CBool(\"#TRUE#\")", "True", "Boolean", 0},
    {"=CBool(\"#false#\")", "False", "Boolean", 0},
    {"=CBool(\"#yes#\")", nullptr, nullptr, 13},
    // A condition converts as CBool does.
    {"If \"#TRUE#\" Then T = 1 Else T = 2", "1", nullptr, 0},
    {"x = \"#False#\"\nDo While x\nn = 1\nx = False\nLoop\nT = \"n\" & n", "n", nullptr, 0},
    {"If \"yes\" Then T = 1", nullptr, nullptr, 13},
    {"=CByte(True)", "255", "Byte", 0},
    {"=CByte(False)", "0", "Byte", 0},
    // Replace accepts only binary and text comparison.
    {"=Replace(\"aA\", \"a\", \"b\", 1, -1, 1)", "bb", nullptr, 0},
    {"=Replace(\"aA\", \"a\", \"b\", 1, -1, 2)", nullptr, nullptr, 5},
    {"=Replace(\"aA\", \"a\", \"b\", 1, -1, -1)", nullptr, nullptr, 5},
    // Rnd's sequence.
    {"=Rnd(0)", "0.01953125", "Single", 0},
    {"Randomize 123\nx = Rnd\nRandomize 123\ny = Rnd\nT = (x <> y)", "True", nullptr, 0},
    {"x = Rnd(-5)\ny = Rnd(-5)\nT = (x = y) And (Rnd(0) = y)", "True", nullptr, 0},
    {"x = Randomize(0)", nullptr, nullptr, 13},
    {"n = 1\nIf n = 2 Then x = Randomize(0)\nT = n", "1", nullptr, 0},
    // Conversions are no statements.
    {"Call CLng(5)", nullptr, nullptr, 458},
    {"Call CLng(\"abc\")", nullptr, nullptr, 13},
    {"CStr 5", nullptr, nullptr, 458},
    {"Call Len(\"a\")", "<Empty>", nullptr, 0},
};
// Null as the value to work on comes back as Null (DateAdd's date, Weekday's date alone). Null as
// a count or option fails with 94, and the Format functions reject Null with 13. Err.Raise with
// only a number keeps the Source, Description and help fields of an uncleared error, and after
// Err.Clear the defaults return. RGB clamps each part at 255 and weights them 1, 256 and 65536:
// RGB(300, 1, 0) = 255 + 256 = 511.
TEST(VbsConformance, BuiltinDetails) { vbstest::runTable("built-in details", kBuiltinDetails); }

// A source that must fail to compile, with the error number and the line Error() must report for
// it. Only CompileErrors uses it.
struct CompileCase {
  const char* code;
  int error;
  int line;
};

// Each source is only added with AddCode, never run. The failure must come from compiling, with
// Source saying so.
TEST(VbsConformance, CompileErrors) {
  // Nesting beyond what the parser accepts is refused, not a stack overflow.
  const std::string deepExpression = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
  // Nests through a unary operator instead of parentheses: 60000 Not chained before the 1.
  std::string deepNot = "x = ";
  for (int i = 0; i < 60000; ++i) deepNot += "Not ";
  deepNot += "1";
  const std::string deepMinus = "x = " + std::string(100000, '-') + "1";
  // The three deep sources are std::strings declared above, and the array keeps only their c_str()
  // pointers, so those strings must outlive the loop.
  const CompileCase cases[] = {
      {"x = ", 1002, 1},
      {"Dim 1", 1010, 1},
      {"Const c 5", 1011, 1},
      {"x = 1\nIf x Then\n y = 2\n", 1018, 4},
      {"x = 1 2", 1025, 1},
      {"Dim a\nDim a", 1041, 2},
      {"Const vbCrLf = 1", 1041, 1},
      {"Dim A\nSub A()\nEnd Sub", 1041, 2},
      {"x = \"abc", 1015, 1},
      {"x = 1 $ 2", 1014, 1},
      {"Exit For", 1032, 1},
      {"Sub S()\nExit Function\nEnd Sub", 1032, 2},
      {"x = #1/2/2020", 1033, 1},
      {"For i = 1 To 2\n", 1020, 2},
      {"Do\n", 1019, 2},
      {"x = 1\nLoop", 1024, 2},
      {"x = 1\nIf x Then :\n y = 2\nEnd If\n", 1024, 4},
      {deepExpression.c_str(), 1002, 1},
      {deepNot.c_str(), 1002, 1},
      {deepMinus.c_str(), 1002, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    vbs::ScriptControl sc;
    sc.SetLanguage("VBScript");
    // A fresh control per source, so an error left by one case cannot appear as the next one's.
    EXPECT_THROW(sc.AddCode(c.code), vbs::ControlError);
    EXPECT_EQ(sc.Error().Number, c.error) << sc.Error().Description;
    EXPECT_EQ(sc.Error().Line, c.line);
    EXPECT_EQ(sc.Error().Source, "VBScript compilation error");
  }
}

}  // namespace
