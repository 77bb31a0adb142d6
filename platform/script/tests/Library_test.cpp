// Conformance of the second library tier: VBScript.RegExp, the text-file
// part of Scripting.FileSystemObject, number formats, Escape/Unescape and
// the engine version, as snippets with their expected value or error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ConformanceTable.h"
#include "testsupport/TempDir.h"
#include "vbs/Ops.h"
#include "vbs/ScriptControl.h"

namespace {

namespace fs = std::filesystem;

// Cases as in the shared harness; %DIR% in a case's code is the scratch folder.
using vbstest::Case;
using vbstest::show;

// Replaces each occurrence of from with to, scanning left to right; for example "%DIR%/a %DIR%"
// with %DIR% set to /tmp/x gives "/tmp/x/a /tmp/x".
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The next search starts just past the inserted text, so a replacement that itself contains from
  // is not searched again.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// A scratch folder per test, removed afterwards.
class VbsLibrary : public ::testing::Test {
 protected:
  // The scratch folder as text, which is put in place of %DIR% in every snippet.
  std::string dir() const { return dir_.string(); }

  // Runs a snippet; answers its value, or sets *error to Err.Number.
  vbs::Variant run(const std::string& code, int* error, bool safeSubset = false) {
    // %DIR% is substituted before the harness runs the snippet, and safeSubset is passed through
    // so a test can run with the restricted set of objects.
    vbstest::Outcome o = vbstest::run(replaceAll(code, "%DIR%", dir()), safeSubset);
    *error = o.error;
    // The description is only updated on failure, so after a successful run it still holds the
    // text of an earlier error; read it only next to a nonzero error.
    if (o.error) lastDescription_ = o.description;
    return o.value;
  }

  // Taking the table by array reference lets N be deduced, so the harness gets the case count;
  // table cases here always run outside the safe subset.
  template <size_t N>
  void runTable(const char* group, const Case (&cases)[N]) {
    vbstest::runTable(group, cases, [this](const std::string& code) { return vbstest::run(replaceAll(code, "%DIR%", dir())); });
  }

  // Binary mode returns CR LF pairs and UTF-16 bytes exactly as stored; a file that cannot be
  // opened reads as empty text.
  std::string readFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes the bytes verbatim in binary mode, replacing any earlier file of that name, so tests
  // can plant line endings and byte-order marks the script must cope with.
  void writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  // tmp_ must stay declared before dir_: members are initialised in declaration order, and dir_
  // reads tmp_.Path().
  testsupport::TempDir tmp_{"vbs-library"};
  fs::path dir_ = tmp_.Path();
  // Err.Description of the most recent failing run, printed by the ASSERTs.
  std::string lastDescription_;
};

// "Set re = ..." with the given pattern, then the rest.
#define RE(pattern, rest) "Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"" pattern "\"\n" rest

// Each entry gives a snippet, the expected shown value of T (nullptr where an error is expected),
// a type name or nullptr, and the expected Err.Number. In "a1 b22 c333" the second match "22"
// starts at index 4 with length 2, giving "22,4,2"; a* over "baaa" matches empty at 0, "aaa" at 1
// and empty at 4, giving XbXX; x* over "abc" finds four empty matches, hence "-a-b-c-4".
const Case kRegExp[] = {
    {RE("^\\d+$", "T = re.Test(\"123\")"), "True", "Boolean", 0},
    {RE("^\\d+$", "T = re.Test(\"12a\")"), "False", nullptr, 0},
    {RE("abc", "T = re.Test(\"xABCx\")"), "False", nullptr, 0},
    {RE("abc", "re.IgnoreCase = True\nT = re.Test(\"xABCx\") & re.IgnoreCase"), "TrueTrue", nullptr, 0},
    {RE("\\d+", "T = re.Execute(\"a1 b22 c333\").Count"), "1", "Long", 0},
    {RE("\\d+", "re.Global = True\nT = re.Execute(\"a1 b22 c333\").Count"), "3", nullptr, 0},
    {RE("\\d+", "re.Global = True\nSet m = re.Execute(\"a1 b22 c333\").Item(1)\nT = m.Value & \",\" & m.FirstIndex & \",\" & m.Length"),
     "22,4,2", nullptr, 0},
    {RE("\\d+", "re.Global = True\nFor Each m In re.Execute(\"a1 b22 c333\")\n T = T & m & \";\"\nNext"), "1;22;333;", nullptr, 0},
    {RE("(\\w+)@(\\w+)\\.com", "Set m = re.Execute(\"mail joe@site.com now\")(0)\nT = m.SubMatches(1) & m.SubMatches.Count & m.FirstIndex"),
     "site25", nullptr, 0},
    {RE("(\\w+)=(\\d+)", "Set m = re.Execute(\"k=42\")(0)\nFor Each s In m.SubMatches\n T = T & \"[\" & s & \"]\"\nNext"), "[k][42]", nullptr, 0},
    // A group that took no part is Empty.
    {RE("(a)|(b)", "T = TypeName(re.Execute(\"b\")(0).SubMatches(0))"), "Empty", nullptr, 0},
    {RE("\\d", "T = re.Execute(\"x\").Count"), "0", nullptr, 0},
    {RE("\\d", "T = re.Execute(\"x\")(0)"), nullptr, nullptr, 5},
    {RE("", "T = re.Test(\"x\")"), "True", nullptr, 0},
    {RE("x", "T = TypeName(re) & TypeName(re.Execute(\"x\")) & TypeName(re.Execute(\"x\")(0)) & TypeName(re.Execute(\"x\")(0).SubMatches)"),
     "IRegExp2IMatchCollection2IMatch2ISubMatches", nullptr, 0},
    {RE("x", "T = re.Nope"), nullptr, nullptr, 438},
    {RE("x", "re.Execute(\"x\")(0).Value = 1"), nullptr, nullptr, 438},
    // Replace and its references.
    {RE("(\\w+) (\\w+)", "T = re.Replace(\"hello world\", \"$2 $1\")"), "world hello", nullptr, 0},
    {RE("\\d", "T = re.Replace(\"a1b2\", \"[$&]\")"), "a[1]b2", nullptr, 0},
    {RE("\\d", "re.Global = True\nT = re.Replace(\"a1b2\", \"[$&]\")"), "a[1]b[2]", nullptr, 0},
    {RE("\\d", "re.Global = True\nT = re.Replace(\"a1b2\", \"$$\")"), "a$b$", nullptr, 0},
    {RE("(a)(b)", "T = re.Replace(\"ab\", \"$3$0$x$\")"), "$3$0$x$", nullptr, 0},
    {RE("(a)|(b)", "re.Global = True\nT = re.Replace(\"ab\", \"<$1$2>\")"), "<a><b>", nullptr, 0},
    {RE("x*", "re.Global = True\nT = re.Replace(\"abc\", \"-\") & re.Execute(\"abc\").Count"), "-a-b-c-4", nullptr, 0},
    {RE("a*", "re.Global = True\nT = re.Replace(\"baaa\", \"X\")"), "XbXX", nullptr, 0},
    // Where PCRE2 alone would differ from VBScript.
    {RE("a$", "T = re.Test(\"a\" & vbLf)"), "False", nullptr, 0},
    {RE("^b", "T = re.Test(\"a\" & vbCrLf & \"b\")"), "False", nullptr, 0},
    {RE("^b$", "re.Multiline = True\nT = re.Test(\"a\" & vbCrLf & \"b\" & vbCrLf)"), "True", nullptr, 0},
    {RE("^b$", "re.Multiline = True\nT = re.Test(\"a\" & vbCr & \"b\" & vbCr)"), "True", nullptr, 0},
    {RE("^.+$", "re.Multiline = True\nre.Global = True\nT = re.Execute(\"ab\" & vbCrLf & \"cd\")(1)"), "cd", nullptr, 0},
    {RE("a.b", "T = re.Test(\"a\" & vbCr & \"b\")"), "False", nullptr, 0},
    {RE("\\u0041\\x42", "T = re.Test(\"AB\")"), "True", nullptr, 0},
    {RE("a[]", "T = re.Test(\"a]\")"), "False", nullptr, 0},
    {RE("[^]", "T = re.Test(vbLf)"), "True", nullptr, 0},
    {RE("(a)?b\\1", "T = re.Test(\"b\")"), "True", nullptr, 0},
    {RE("\\y\\/\\-", "T = re.Test(\"y/-\")"), "True", nullptr, 0},
    // Positions count characters; case folding knows more than ASCII.
    {RE("b", "T = re.Execute(\"\xC3\xA4\xC3\xA4" "b\")(0).FirstIndex"), "2", nullptr, 0},
    {RE("\xC3\xA4.", "T = re.Execute(\"x\xC3\xA4\xE2\x82\xAC\")(0).Length"), "2", nullptr, 0},
    {RE("\xC3\xA9", "re.IgnoreCase = True\nT = re.Test(\"\xC3\x89\")"), "True", nullptr, 0},
    {RE("x*", "re.Global = True\nT = re.Replace(\"\xC3\xA4\", \"-\")"), "-\xC3\xA4-", nullptr, 0},
    // A replacement that is no text is converted as the language converts it.
    {RE("b", "T = re.Replace(\"abc\", True) & re.Replace(\"b\", 1.5)"), "a-1c1.5", nullptr, 0},
    // Patterns VBScript refuses.
    {RE("(a", "T = re.Test(\"a\")"), nullptr, nullptr, 5020},
    {RE("[a", "T = re.Test(\"a\")"), nullptr, nullptr, 5019},
    {RE("*a", "T = re.Test(\"a\")"), nullptr, nullptr, 5018},
    {RE("a\\", "T = re.Test(\"a\")"), nullptr, nullptr, 5017},
    // The pattern compiles again when a flag changes.
    {RE("ab", "x = re.Test(\"AB\")\nre.IgnoreCase = True\nT = x & re.Test(\"AB\")"), "FalseTrue", nullptr, 0},
    {"=CreateObject(\"vbscript.regexp\").Global", "False", nullptr, 0},
};
TEST_F(VbsLibrary, RegExp) { runTable("regexp", kRegExp); }

// Rounding is half away from zero on the decimal value: 2.5, -2.5 and 3.5 to no decimals give 3,
// -3 and 4 ("3-34"), and 1.005 gives 1.01 although its double lies just below. The optional
// arguments are digits, leading zero, parentheses for negatives and grouping, each -1 on, 0 off,
// -2 default; FormatNumber(-1234.5, 1, , -1) gives (1,234.5).
const Case kFormats[] = {
    {"=FormatNumber(1234.5)", "1,234.50", "String", 0},
    {"=FormatNumber(1234.5, 0)", "1,235", nullptr, 0},
    {"=FormatNumber(2.5, 0) & FormatNumber(-2.5, 0) & FormatNumber(3.5, 0)", "3-34", nullptr, 0},
    {"=FormatNumber(1.005, 2)", "1.01", nullptr, 0},
    {"=FormatNumber(999.995)", "1,000.00", nullptr, 0},
    {"=FormatNumber(0.5, 2, 0)", ".50", nullptr, 0},
    {"=FormatNumber(0.5, 2, -1)", "0.50", nullptr, 0},
    {"=FormatNumber(-1234.5, 1, , -1)", "(1,234.5)", nullptr, 0},
    {"=FormatNumber(1234567, 0, , , 0)", "1234567", nullptr, 0},
    {"=FormatNumber(1234567.891, -1, -2, -2, -2)", "1,234,567.89", nullptr, 0},
    {"=FormatNumber(-0.001)", "0.00", nullptr, 0},
    {"=FormatNumber(0.000123, 5)", "0.00012", nullptr, 0},
    {"=FormatNumber(\"1e3\")", "1,000.00", nullptr, 0},
    {"=FormatNumber(Empty) & \"|\" & FormatNumber(True)", "0.00|-1.00", nullptr, 0},
    {"=FormatNumber(1E+20, 0)", "100,000,000,000,000,000,000", nullptr, 0},
    {"=FormatNumber(CCur(\"12345678901.2345\"), 4)", "12,345,678,901.2345", nullptr, 0},
    {"=FormatNumber(Null)", nullptr, nullptr, 13},
    {"=FormatNumber(\"abc\")", nullptr, nullptr, 13},
    {"=FormatNumber(1, -2)", nullptr, nullptr, 5},
    {"=FormatCurrency(1234.5)", "$1,234.50", nullptr, 0},
    {"=FormatCurrency(-1234.5)", "($1,234.50)", nullptr, 0},
    {"=FormatCurrency(-5, 0, , 0)", "-$5", nullptr, 0},
    {"=FormatCurrency(0.25, 2, 0)", "$.25", nullptr, 0},
    {"=FormatPercent(0.1234)", "12.34%", nullptr, 0},
    {"=FormatPercent(1)", "100.00%", nullptr, 0},
    {"=FormatPercent(-0.5, 0)", "-50%", nullptr, 0},
    {"=FormatPercent(-0.5, 0, , -1)", "(50%)", nullptr, 0},
    {"=Escape(\"a b+c/@*_-.\")", "a%20b+c/@*_-.", "String", 0},
    {"=Escape(\"100%\" & vbLf)", "100%25%0A", nullptr, 0},
    {"=Escape(\"\xC3\xA4\xE2\x82\xAC\")", "%E4%u20AC", nullptr, 0},
    {"=Escape(\"\xF0\x9F\x98\x80\")", "%uD83D%uDE00", nullptr, 0},
    {"=Escape(Null)", "<Null>", nullptr, 0},
    {"=Unescape(\"%E4%u20AC%20x\")", "\xC3\xA4\xE2\x82\xAC x", nullptr, 0},
    {"=Unescape(\"%uD83D%uDE00\")", "\xF0\x9F\x98\x80", nullptr, 0},
    {"=Unescape(\"%zz%4%u12\")", "%zz%4%u12", nullptr, 0},
    {"=Unescape(Escape(\"a\xC3\xA9" " %\" & vbTab & \"\xE2\x82\xAC\"))", "a\xC3\xA9" " %\t\xE2\x82\xAC", nullptr, 0},
    {"=Unescape(Null)", "<Null>", nullptr, 0},
    {"=ScriptEngine", "VBScript", "String", 0},
    {"=ScriptEngineMajorVersion & \".\" & ScriptEngineMinorVersion & \".\" & ScriptEngineBuildVersion", "5.8.16384",
     nullptr, 0},
    {"=ScriptEngineMajorVersion()", "5", "Long", 0},
};
// Escape writes characters below 256 as %XX and others as %uXXXX, with a character beyond the
// 16-bit range as two surrogate escapes; Unescape leaves malformed sequences such as %zz, %4 and
// %u12 untouched.
TEST_F(VbsLibrary, Formats) { runTable("formats", kFormats); }

// Adjacent string literals join at compile time, so FSO "..." yields one snippet that starts with
// the mode constants and an fso object.
#define FSO "Const ForReading = 1\nConst ForWriting = 2\nConst ForAppending = 8\nSet fso = CreateObject(\"Scripting.FileSystemObject\")\n"

// Appending "b" and then an empty WriteLine to "a" leaves a, b, CR LF, CR LF, which ReadAll with
// CR LF replaced by / shows as ab//. GetExtensionName("/d.x/f") is empty because the dot sits in a
// folder name, and BuildPath puts exactly one separator between its parts, giving the name alone
// for an empty folder.
const Case kFiles[] = {
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nts.WriteLine \"one\"\nts.Write \"two\"\nts.Close\n"
         "Set ts = fso.OpenTextFile(\"%DIR%/a.txt\", ForReading)\nT = ts.AtEndOfStream & \"|\" & ts.ReadLine & \"|\" & "
         "ts.ReadLine & \"|\" & ts.AtEndOfStream",
     "False|one|two|True", nullptr, 0},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nts.Write \"a\"\nts.Close\n"
         "Set ts = fso.OpenTextFile(\"%DIR%/a.txt\", ForAppending)\nts.WriteLine \"b\"\nts.WriteLine\nts.Close\n"
         "T = Replace(fso.OpenTextFile(\"%DIR%/a.txt\").ReadAll, vbCrLf, \"/\")",
     "ab//", nullptr, 0},
    {FSO "fso.CreateTextFile(\"%DIR%/a.txt\").Write \"long text\"\n"
         "Set ts = fso.OpenTextFile(\"%DIR%/a.txt\", ForWriting)\nts.Write \"new\"\nts.Close\n"
         "T = fso.OpenTextFile(\"%DIR%/a.txt\", 1).ReadAll",
     "new", nullptr, 0},
    // A stream dropped without Close is flushed and closed.
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nts.Write \"kept\"\nSet ts = Nothing\n"
         "T = fso.OpenTextFile(\"%DIR%/a.txt\").ReadLine",
     "kept", nullptr, 0},
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%/new.txt\", ForWriting, True)\nts.Write \"x\"\nts.Close\n"
         "Set ts = fso.OpenTextFile(\"%DIR%/new2.txt\", ForAppending, True)\nts.Close\n"
         "T = fso.FileExists(\"%DIR%/new.txt\") & fso.FileExists(\"%DIR%/new2.txt\")",
     "TrueTrue", nullptr, 0},
    {FSO "T = fso.FileExists(\"%DIR%\") & fso.FolderExists(\"%DIR%\") & fso.FileExists(\"%DIR%/none\") & "
         "fso.FolderExists(\"%DIR%/none\")",
     "FalseTrueFalseFalse", nullptr, 0},
    {FSO "fso.CreateTextFile(\"%DIR%/a.txt\").Close\nfso.DeleteFile \"%DIR%/a.txt\"\nT = fso.FileExists(\"%DIR%/a.txt\")",
     "False", nullptr, 0},
    {FSO "fso.CreateTextFile(\"%DIR%/1.log\").Close\nfso.CreateTextFile(\"%DIR%/2.log\").Close\n"
         "fso.CreateTextFile(\"%DIR%/3.txt\").Close\nfso.DeleteFile \"%DIR%/*.log\"\n"
         "T = fso.FileExists(\"%DIR%/1.log\") & fso.FileExists(\"%DIR%/2.log\") & fso.FileExists(\"%DIR%/3.txt\")",
     "FalseFalseTrue", nullptr, 0},
    {FSO "fso.CreateTextFile(\"%DIR%/a.log\").Close\nfso.CreateTextFile(\"%DIR%/noext\").Close\nfso.DeleteFile \"%DIR%/*.*\"\n"
         "T = fso.FileExists(\"%DIR%/a.log\") & fso.FileExists(\"%DIR%/noext\")",
     "FalseFalse", nullptr, 0},
    {FSO "T = TypeName(fso) & TypeName(fso.CreateTextFile(\"%DIR%/a.txt\"))", "FileSystemObjectTextStream", nullptr, 0},
    // Errors with the language's numbers.
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%/none.txt\")", nullptr, nullptr, 53},
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%/none.txt\", ForAppending)", nullptr, nullptr, 53},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/nodir/a.txt\")", nullptr, nullptr, 76},
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%/nodir/a.txt\")", nullptr, nullptr, 76},
    {FSO "fso.DeleteFile \"%DIR%/none.txt\"", nullptr, nullptr, 53},
    {FSO "fso.DeleteFile \"%DIR%/*.none\"", nullptr, nullptr, 53},
    {FSO "fso.CreateTextFile(\"%DIR%/a.txt\").Close\nSet ts = fso.CreateTextFile(\"%DIR%/a.txt\", False)", nullptr, nullptr, 58},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nts.WriteLine \"x\"\nts.Close\n"
         "Set ts = fso.OpenTextFile(\"%DIR%/a.txt\")\nx = ts.ReadLine\nx = ts.ReadLine",
     nullptr, nullptr, 62},
    {FSO "fso.CreateTextFile(\"%DIR%/a.txt\").Close\nT = fso.OpenTextFile(\"%DIR%/a.txt\").ReadAll", nullptr, nullptr, 62},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nx = ts.ReadLine", nullptr, nullptr, 54},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nx = ts.AtEndOfStream", nullptr, nullptr, 54},
    {FSO "fso.CreateTextFile(\"%DIR%/a.txt\").Close\nfso.OpenTextFile(\"%DIR%/a.txt\").Write \"x\"", nullptr, nullptr, 54},
    {FSO "Set ts = fso.CreateTextFile(\"%DIR%/a.txt\")\nts.Close\nts.Write \"x\"", nullptr, nullptr, 54},
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%\", ForReading)", nullptr, nullptr, 70},
    {FSO "Set ts = fso.OpenTextFile(\"%DIR%/a.txt\", 3, True)", nullptr, nullptr, 5},
    {FSO "x = fso.NoSuchMethod(1)", nullptr, nullptr, 438},
    // Names of paths.
    {FSO "T = fso.GetFileName(\"/a/b/c.txt\") & \"|\" & fso.GetFileName(\"C:\\dir\\file.txt\") & \"|\" & "
         "fso.GetFileName(\"/a/b/\") & \"|\" & fso.GetFileName(\"/\") & \"|\" & fso.GetFileName(\"plain\")",
     "c.txt|file.txt|b||plain", nullptr, 0},
    {FSO "T = fso.GetBaseName(\"/x/y.tar.gz\") & \"|\" & fso.GetExtensionName(\"/x/y.tar.gz\") & \"|\" & "
         "fso.GetBaseName(\"noext\") & \"|\" & fso.GetExtensionName(\"noext\") & \"|\" & fso.GetExtensionName(\"/d.x/f\")",
     "y.tar|gz|noext||", nullptr, 0},
    {FSO "T = fso.BuildPath(\"/a\", \"b.txt\") & \"|\" & fso.BuildPath(\"/a/\", \"b\") & \"|\" & fso.BuildPath(\"/a/\", \"/b\") & "
         "\"|\" & fso.BuildPath(\"\", \"b\")",
     "/a/b.txt|/a/b|/a/b|b", nullptr, 0},
};
// All cases share this test's one scratch folder, so files one case leaves (a.txt, new.txt) remain
// for later ones; cases expecting a missing file use names no case creates. Error 53 comes for a
// missing file whether it is opened or deleted, 76 when its folder is missing.
TEST_F(VbsLibrary, Files) { runTable("files", kFiles); }

TEST_F(VbsLibrary, NewRegExpMakesTheSameObject) {
  int err;
  // New RegExp and CreateObject("VBScript.RegExp") give the same type; with Global on, b+ replaces
  // "bb" and the final "b" in abbcb, giving a-c-.
  vbs::Variant r = run("Set re = New RegExp\nre.Pattern = \"b+\"\nre.Global = True\nT = TypeName(re) & re.Replace(\"abbcb\", \"-\")",
                       &err);
  // The value is only compared when the run succeeded, and a failure prints the description kept
  // by run.
  ASSERT_EQ(err, 0) << lastDescription_;
  EXPECT_EQ(show(r), "IRegExp2a-c-");
}

// Text from a file in a single-byte code page is no UTF-8: it is matched
// byte by byte instead of failing.
TEST_F(VbsLibrary, RegExpMatchesTextThatIsNoUtf8) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  // F takes the first match as given, then reports its FirstIndex, the length of its group and the
  // text after Replace.
  sc.AddCode("Function F(s)\nSet re = New RegExp\nre.Pattern = \"b(.)\"\nSet m = re.Execute(s)(0)\n"
             "F = m.FirstIndex & \",\" & Len(m.SubMatches(0)) & \",\" & re.Replace(s, \"[$1]\")\nEnd Function\n");
  // These bytes are no valid UTF-8, so each byte counts as one character: b sits at index 1, (.)
  // takes the single following byte, and Replace wraps that byte in brackets.
  vbs::Variant r = sc.Run("F", {vbs::Variant::str("\xE9" "b\xE8!")});
  EXPECT_EQ(show(r), "1,1,\xE9[\xE8]!");
}

TEST_F(VbsLibrary, ScriptClassNamedRegExpLeavesTheBuiltIn) {
  int err;
  // The snippet ends the function it runs in and opens a dummy one, so Class RegExp is declared at
  // the top level of the script; New RegExp still makes the built-in object, not the empty script
  // class.
  vbs::Variant r = run("Set x = New RegExp\nT = TypeName(x)\nEnd Function\nClass RegExp\nEnd Class\nFunction Dummy()", &err);
  ASSERT_EQ(err, 0) << lastDescription_;
  EXPECT_EQ(show(r), "IRegExp2");
}

TEST_F(VbsLibrary, SafeSubsetRefusesFileAccessOnly) {
  int err;
  // In the safe subset the file object is refused with error 429 while RegExp stays available; its
  // empty pattern matches any text, hence True.
  run("Set fso = CreateObject(\"Scripting.FileSystemObject\")", &err, true);
  EXPECT_EQ(err, 429);
  vbs::Variant r = run("T = CreateObject(\"VBScript.RegExp\").Test(\"\")", &err, true);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(show(r), "True");
}

// Every line ending, and lines that straddle the stream's read-ahead chunks
// (a CR LF split between two chunks must still count as one line end).
TEST_F(VbsLibrary, ReadLineAcceptsEveryLineEndAcrossChunks) {
  // Four lines, ended by CR LF, LF, a lone CR and the end of the file.
  writeFile("ends.txt", "a\r\nb\nc\rd");
  int err;
  vbs::Variant r = run(FSO "Set ts = fso.OpenTextFile(\"%DIR%/ends.txt\")\nDo Until ts.AtEndOfStream\n"
                           " T = T & ts.ReadLine & \"/\"\nLoop",
                       &err);
  ASSERT_EQ(err, 0) << lastDescription_;
  EXPECT_EQ(show(r), "a/b/c/d/");

  // The stream reads ahead 64 KiB at a time: put a CR LF and a lone CR
  // across that boundary, and a line longer than a whole chunk.
  const std::string big = std::string(65535, 'x') + "\r\n" + std::string(65534, 'y') + "\r" + std::string(70000, 'z') +
                          "\r\nend";
  // With 65536-byte chunks the CR LF sits at offsets 65535 and 65536, split across the first
  // boundary; the y line runs from 65537 to 131070, putting the lone CR on the last byte of the
  // second chunk, so the reader must look into the next chunk to see no LF follows; the z line
  // spans more than a chunk, and "end" gives 3 and e.
  writeFile("big.txt", big);
  r = run(FSO "Set ts = fso.OpenTextFile(\"%DIR%/big.txt\")\nDo Until ts.AtEndOfStream\n"
              " l = ts.ReadLine\n T = T & Len(l) & Left(l, 1) & \"/\"\nLoop",
          &err);
  ASSERT_EQ(err, 0) << lastDescription_;
  EXPECT_EQ(show(r), "65535x/65534y/70000z/3e/");
}

TEST_F(VbsLibrary, UnicodeFilesAreUtf16WithMark) {
  int err;
  // The third argument of CreateTextFile asks for a Unicode file.
  run(FSO "Set ts = fso.CreateTextFile(\"%DIR%/u.txt\", True, True)\nts.WriteLine \"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"\nts.Close",
      &err);
  ASSERT_EQ(err, 0) << lastDescription_;
  // UTF-16 little endian after the mark FF FE: ä, the euro sign, the emoji as a surrogate pair and
  // CR LF, 14 bytes in all; the length is passed because the text holds NUL bytes, at which a
  // plain C string would end.
  EXPECT_EQ(readFile("u.txt"), std::string("\xFF\xFE\xE4\x00\xAC\x20\x3D\xD8\x00\xDE\r\x00\n\x00", 14));
  // The fourth argument -1 opens the file as Unicode, so the mark is consumed and the text comes
  // back as the same UTF-8.
  vbs::Variant r = run(FSO "T = fso.OpenTextFile(\"%DIR%/u.txt\", ForReading, False, -1).ReadLine", &err);
  ASSERT_EQ(err, 0) << lastDescription_;
  EXPECT_EQ(show(r), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A UTF-8 file's byte-order mark is not part of the text.
  writeFile("bom.txt", "\xEF\xBB\xBFok");
  // Opened with no format argument, the UTF-8 mark is dropped and only ok remains.
  r = run(FSO "T = fso.OpenTextFile(\"%DIR%/bom.txt\").ReadAll", &err);
  EXPECT_EQ(show(r), "ok");
}

TEST_F(VbsLibrary, ReadOnlyFileNeedsForce) {
  writeFile("ro.txt", "x");
  ::chmod((dir_ / "ro.txt").c_str(), 0444);
  int err;
  // POSIX unlinking depends on the folder's permissions, which stay writable, so error 70 here
  // comes from the library's own check of the file's read-only mode; Force set to True removes the
  // file.
  run(FSO "fso.DeleteFile \"%DIR%/ro.txt\"", &err);
  EXPECT_EQ(err, 70);
  // The refused delete must leave the file in place.
  EXPECT_TRUE(fs::exists(dir_ / "ro.txt"));
  run(FSO "fso.DeleteFile \"%DIR%/ro.txt\", True", &err);
  EXPECT_EQ(err, 0) << lastDescription_;
  EXPECT_FALSE(fs::exists(dir_ / "ro.txt"));
}

// A whole job: parse a delimited file with a RegExp into objects of a
// script class, then write a report.
TEST_F(VbsLibrary, ParseDelimitedFileIntoClassesAndWriteReport) {
  // A header the script skips with one ReadLine, three orders and one line the pattern rejects;
  // the amounts sum to 1234.5 - 20 + 0.125 = 1214.625, shown as $1,214.63, and 0.125 alone rounds
  // to 0.13.
  writeFile("orders.csv", "id;customer;amount\r\n1;Smith, John;1234.5\r\n2;O'Brien;-20\r\nbad line\r\n3;M\xC3\xBC" "ller;0.125\r\n");
  // Order.Line pads Id to three characters on the left and the customer to twelve on the right:
  // "Smith, John" has eleven, so one pad space and the separator put two spaces before 1,234.50;
  // Müller counts six characters, not seven bytes, hence seven spaces. skipped starts Empty and
  // becomes 1 on the bad line, and For Each over the Dictionary gives keys in the order they were
  // added.
  const std::string code = R"(
Const ForReading = 1
Class Order
  Public Id, Customer, Amount
  Public Function Line()
    Line = Right("   " & Id, 3) & " " & Left(Customer & Space(12), 12) & " " & FormatNumber(Amount, 2)
  End Function
End Class

Function Report(inPath, outPath)
  Dim fso, re, src, out, orders, o, m, total, skipped, line
  Set fso = CreateObject("Scripting.FileSystemObject")
  Set re = New RegExp
  re.Pattern = "^(\d+);([^;]+);(-?\d+(?:\.\d+)?)$"
  Set orders = CreateObject("Scripting.Dictionary")
  Set src = fso.OpenTextFile(inPath, ForReading)
  src.ReadLine
  Do Until src.AtEndOfStream
    line = src.ReadLine
    If re.Test(line) Then
      Set m = re.Execute(line)(0)
      Set o = New Order
      o.Id = CLng(m.SubMatches(0))
      o.Customer = m.SubMatches(1)
      o.Amount = CDbl(m.SubMatches(2))
      orders.Add o.Id, o
    Else
      skipped = skipped + 1
    End If
  Loop
  src.Close
  Set out = fso.CreateTextFile(outPath, True)
  total = 0
  For Each k In orders
    out.WriteLine orders(k).Line()
    total = total + orders(k).Amount
  Next
  out.WriteLine "Total " & FormatCurrency(total) & ", skipped " & skipped
  out.Close
  Report = orders.Count
End Function
)";
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  // AddCode and Run report script errors by throwing ControlError; the catch turns that into a
  // test failure showing the script's description and line.
  try {
    sc.AddCode(code);
    vbs::Variant n = sc.Run("Report", {vbs::Variant::str(dir() + "/orders.csv"), vbs::Variant::str(dir() + "/report.txt")});
    EXPECT_EQ(show(n), "3");
  } catch (const vbs::ControlError&) {
    FAIL() << sc.Error().Description << " at line " << sc.Error().Line;
  }
  // Each WriteLine ends in CR LF, and the order lines follow the file's order 1, 2, 3.
  EXPECT_EQ(readFile("report.txt"),
            "  1 Smith, John  1,234.50\r\n"
            "  2 O'Brien      -20.00\r\n"
            "  3 M\xC3\xBC" "ller       0.13\r\n"
            "Total $1,214.63, skipped 1\r\n");
}

}  // namespace
