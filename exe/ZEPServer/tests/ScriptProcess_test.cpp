// The console run and its scripts, on the demo configuration with real
// processes: VALIDATE checks every script before anything runs, the
// Application object's names reach the transaction log, and the script
// import checks each file before it stores it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DemoRunTest.h"

namespace {

namespace fs = std::filesystem;
using servertest::Outcome;

class ScriptProcess : public servertest::DemoRunTest {
 protected:
  // A console run of prmProfile with more options.
  Outcome ConsoleWith(const std::string& prmProfile, const std::vector<std::string>& prmMore) {
    std::vector<std::string> args = ConsoleArgs(prmProfile);
    args.insert(args.end(), prmMore.begin(), prmMore.end());
    return Run(args);
  }
  static void WriteFile(const fs::path& prmPath, const std::string& prmText) {
    fs::create_directories(prmPath.parent_path());
    std::ofstream(prmPath, std::ios::binary) << prmText;
  }
};

// VALIDATE on a sound configuration: the run goes on as without it.
TEST_F(ScriptProcess, ValidateOnASoundConfigurationRuns) {
  AddDemoExits();
  const Outcome run = ConsoleWith("DemoTransfer", {"-VALIDATE"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Job WHERE PROFILENAME = 'DemoTransfer'"),
            (std::vector<std::string>{"1"}));
}

// A script that does not compile stops the run before any data moves, and
// the output names it: a global script at every load, any other script
// when VALIDATE checks them all.
TEST_F(ScriptProcess, ABrokenScriptStopsTheRunBeforeAnyDataMoves) {
  const struct {
    const char* name;
    int type;
    bool validate;
  } cases[] = {
      {"BrokenGlobal", 4, false},
      {"BrokenStandalone", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Execute(config, {"DELETE FROM ZEP_Script",
                     "INSERT INTO ZEP_Script VALUES (301, 0, '" + std::string(c.name) + "', " + std::to_string(c.type) +
                         ", 1, 'Sub Broken(' || char(10) || 'End Sub')"});
    const Outcome run = ConsoleWith("DemoTransfer", c.validate ? std::vector<std::string>{"-VALIDATE"}
                                                               : std::vector<std::string>{});
    EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.name), std::string::npos) << run.out << "\n---\n" << run.err;
    EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0"}));
  }
}

// A class couple's exit names the objects of its transactions through the
// Application object: ZEP_Transaction holds those names.
TEST_F(ScriptProcess, SetSourceNameAndSetTargetNameReachTheTransactionLog) {
  Execute(config, {"INSERT INTO ZEP_Script VALUES (101, 0, 'Names', 3, 0, "
                   "'Function OnBeforeDataTransferObject(src, tgt, isNew)' || char(10) || "
                   "'  Application.SetSourceName \"SRC-\" & src.ID' || char(10) || "
                   "'  Application.SetTargetName \"TGT-\" & src.ID' || char(10) || "
                   "'  OnBeforeDataTransferObject = 0' || char(10) || 'End Function' || char(10))",
                   "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1",
                   "DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"});  // the items only
  const Outcome run = Console("DemoTransfer");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT SOURCE, TARGET FROM ZEP_Transaction WHERE TRANSACTYPE = 1 ORDER BY SOURCE"),
            (std::vector<std::string>{"SRC-1|TGT-1", "SRC-2|TGT-2", "SRC-3|TGT-3"}));
}

// An import of a tree with a sound and a broken script: the sound one is
// stored, the broken one keeps the database's version and is named with
// its file and what the check found; the run exits with 4.
TEST_F(ScriptProcess, AnImportStoresTheSoundScriptKeepsTheOtherAndExitsFour) {
  Execute(config, {"INSERT INTO ZEP_Script VALUES (301, 0, 'Kept', 0, 1, ''' kept')"});
  const fs::path tree = dir / "tree";
  WriteFile(tree / "Specific" / "Kept.vbs", "' line one\nIf\n");
  WriteFile(tree / "Global" / "Sound.vbs", "Sub Sound()\nEnd Sub\n");
  const Outcome run = Run({ZEPSERVER_PROGRAM, "-IMPORTSCRIPT:" + tree.string(), "-NoTimeout", "/Provider:SQLServer",
                           "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
  const std::string text = run.out + run.err;
  EXPECT_NE(text.find((tree / "Specific" / "Kept.vbs").string()), std::string::npos) << text;
  EXPECT_NE(text.find("Line:2"), std::string::npos) << text;
  EXPECT_EQ(Rows(config, "SELECT NAME, TEXT FROM ZEP_Script ORDER BY NAME"),
            (std::vector<std::string>{"Kept|' kept", "Sound|Sub Sound()\r\nEnd Sub\r\n"}));
}

// An exit declared with a count the run would not call it with is refused
// before anything runs: by the import (the database keeps its version) and
// by VALIDATE, each naming the exit and both counts; the run exits with 4.
TEST_F(ScriptProcess, AnExitOfTheWrongCountIsRefusedByTheImportAndByValidate) {
  const std::string wrong = "Function OnAfterSave(src, tgt)\nOnAfterSave = 0\nEnd Function\n";
  const fs::path tree = dir / "tree";
  WriteFile(tree / "Mapping" / "DemoShop-DemoArchive" / "ITEMS-ITEMS.vbs", wrong);
  const Outcome import = Run({ZEPSERVER_PROGRAM, "-IMPORTSCRIPT:" + tree.string(), "-FORCE", "-NoTimeout",
                              "/Provider:SQLServer", "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  EXPECT_EQ(import.exitCode, 4) << import.out << import.err;
  const std::string said = import.out + import.err;
  EXPECT_NE(said.find("(5109)"), std::string::npos) << said;
  EXPECT_NE(said.find("OnAfterSave is declared with 2 parameters but is called with 3"), std::string::npos) << said;
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_Script"), (std::vector<std::string>{"0"}));

  Execute(config, {"INSERT INTO ZEP_Script VALUES (101, 0, 'Wrong', 3, 1, '" + wrong + "')",
                   "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1"});
  const Outcome validate = ConsoleWith("DemoTransfer", {"-VALIDATE"});
  EXPECT_EQ(validate.exitCode, 4) << validate.out << validate.err;
  EXPECT_NE((validate.out + validate.err).find("(5109)"), std::string::npos) << validate.out << validate.err;
  EXPECT_EQ(Rows(Archive(), "SELECT COUNT(*) FROM ITEMS"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Rows(config, "SELECT COUNT(*) FROM ZEP_JobAction"), (std::vector<std::string>{"0"}));
}

// The import checks scripts without running them: a global script whose
// top-level code reads the Application object (there in every process that
// runs scripts) is stored, and a mapping script's top-level file write does
// not happen at the import.
TEST_F(ScriptProcess, TheImportRunsNoTopLevelCode) {
  const fs::path tree = dir / "tree";
  const fs::path written = dir / "written-at-load.txt";
  const std::string global = "Dim profileAtLoad\nprofileAtLoad = Application.ProfileName\n";
  const std::string mapping = "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
                              "Set f = fso.OpenTextFile(\"" + written.string() + "\", 8, True)\n"
                              "f.WriteLine \"loaded\"\nf.Close\n";
  WriteFile(tree / "Global" / "Profiles.vbs", global);
  WriteFile(tree / "Mapping" / "DemoShop-DemoArchive" / "ITEMS-ITEMS.vbs", mapping);
  const Outcome import = Run({ZEPSERVER_PROGRAM, "-IMPORTSCRIPT:" + tree.string(), "-NoTimeout", "/Provider:SQLServer",
                              "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  EXPECT_EQ(import.exitCode, 0) << import.out << import.err;
  EXPECT_FALSE(fs::exists(written)) << "the import ran the mapping script's top-level code";
  EXPECT_EQ(Rows(config, "SELECT NAME FROM ZEP_Script ORDER BY NAME"),
            (std::vector<std::string>{"ITEMS-ITEMS :DemoShop-DemoArchive", "Profiles"}));
}

// The demo's script has its id from the sequence the import hands ids out
// of: importing 120 new scripts into a demo database stores every one of
// them beside it, none taking its id.
TEST_F(ScriptProcess, NewScriptsOfADemoDatabaseNeverTakeTheDemoScriptsId) {
  AddDemoExits();
  const fs::path tree = dir / "tree";
  for (int i = 1; i <= 120; ++i) WriteFile(tree / "Specific" / ("New" + std::to_string(i) + ".vbs"), "' new\n");
  const Outcome run = Run({ZEPSERVER_PROGRAM, "-IMPORTSCRIPT:" + tree.string(), "-NoTimeout", "/Provider:SQLServer",
                           "/Server:" + config, "/Database:main", "/User:zep", "/Password:zep"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Rows(config, "SELECT COUNT(*), COUNT(DISTINCT SCRIPTID) FROM ZEP_Script"),
            (std::vector<std::string>{"121|121"}));
  EXPECT_EQ(Rows(config, "SELECT s.NAME FROM ZEP_Script s JOIN ZEP_ClassCouple c ON c.SCRIPTID = s.SCRIPTID "
                         "WHERE c.CLASSCOUPLEID = 1"),
            (std::vector<std::string>{"DemoItemsExits"}));
}

// A step that fails after its script printed an error line of its own
// (Application.PrintError): "Step failed:" quotes the step's fatal error,
// never the printed line, whether the step is a script or a transfer whose
// exit fails or returns a value it may not (the line names the exit, the
// value and what the exit may return); the step's row holds the fatal
// status and its lines, each on a line of its own, and the job's note holds
// the failed step's lines.
struct PrintErrorCase {
  const char* name;
  std::vector<std::string> setUp;
  const char* printed;
  const char* stepFailed;  // what "Step failed:" quotes after the step
  const char* fatal;       // how the step's fatal line begins, in its note
};

void PrintTo(const PrintErrorCase& prmCase, std::ostream* prmOut) { *prmOut << prmCase.name; }

class PrintErrorThenFail : public ScriptProcess, public ::testing::WithParamInterface<PrintErrorCase> {};

const PrintErrorCase kPrintErrorCases[] = {
      {"a script step",
       {"INSERT INTO ZEP_Script VALUES (301, 0, 'Fails', 0, 0, "
        "'Application.PrintError \"the script speaks\"' || char(10) || 'x = NoSuchFunction(1)' || char(10))",
        "INSERT INTO ZEP_ScriptAction VALUES (1, 0, 0, 1, 301)", "DELETE FROM ZEP_Action WHERE PROFILEID = 1",
        "INSERT INTO ZEP_Action VALUES (1, 1, 1, 1, 1)"},
       "the script speaks",
       "Step failed: DemoTransfer: Script: Fails: Failed to add code to module ZEPInternalSpecificFails; Line:2, "
       "VBScript runtime error, Type mismatch: 'NoSuchFunction'\n",
       "Fatal Error: Failed to add code to module ZEPInternalSpecificFails; Line:2"},
      {"a transfer whose exit fails",
       {"INSERT INTO ZEP_Script VALUES (101, 0, 'Fails', 3, 0, "
        "'Function OnBeforeDataTransferObject(src, tgt, isNew)' || char(10) || "
        "'  Application.PrintError \"the exit speaks\"' || char(10) || "
        "'  OnBeforeDataTransferObject = NoSuchFunction(src.ID)' || char(10) || 'End Function' || char(10))",
        "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1",
        "DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"},
       "the exit speaks",
       "Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS (1 object failed; the first: "
       "object 1: Module DemoShop.ITEMS-DemoArchive.ITEMS",
       "Fatal Error: Module DemoShop.ITEMS-DemoArchive.ITEMS"},
      {"a transfer whose exit returns a value it may not",
       {"INSERT INTO ZEP_Script VALUES (101, 0, 'Refused', 3, 0, "
        "'Function OnTerminateDataTransfer(src, tgt)' || char(10) || "
        "'  Application.PrintError \"the exit speaks\"' || char(10) || "
        "'  OnTerminateDataTransfer = 0' || char(10) || 'End Function' || char(10))",
        "UPDATE ZEP_ClassCouple SET SCRIPTID = 101 WHERE CLASSCOUPLEID = 1",
        "DELETE FROM ZEP_Action WHERE PROFILEID = 1 AND ACTIONID = 2"},
       "the exit speaks",
       "Step failed: DemoTransfer: Data transfer DemoShop::ITEMS --> DemoArchive::ITEMS: The user exit "
       "OnTerminateDataTransfer of the script module DemoShop.ITEMS-DemoArchive.ITEMS returned UE_OK (0), which it "
       "may not return: it may return no value\n",
       "Fatal Error: The user exit OnTerminateDataTransfer of the script module DemoShop.ITEMS-DemoArchive.ITEMS "
       "returned UE_OK (0)"},
};

TEST_P(PrintErrorThenFail, StepFailedQuotesTheStepsOwnFailure) {
  const PrintErrorCase& c = GetParam();
  Execute(config, c.setUp);
  std::vector<std::string> args = ConsoleArgs("DemoTransfer");
  args[2] = "-VERBOSE:0";
  const Outcome run = Run(args);
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.err.find(c.stepFailed), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(std::string(": ") + c.printed + "\n"), std::string::npos) << run.err;
  // The fatal error that ended the step leads the note, and the printed line
  // is one of its own after it; a failed object's line comes through the
  // transaction log and may stand anywhere after them.
  auto check = [&](const std::string& prmRow) {
    EXPECT_EQ(prmRow.rfind("4|", 0), 0u) << prmRow;
    std::vector<std::string> lines;
    std::istringstream text(prmRow.substr(std::min<std::size_t>(2, prmRow.size())));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const auto printed = std::find(lines.begin(), lines.end(), c.printed);
    const auto fatal = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& prmLine) { return prmLine.rfind(c.fatal, 0) == 0; });
    EXPECT_NE(printed, lines.end()) << prmRow;
    EXPECT_EQ(fatal, lines.begin()) << prmRow;
  };
  const std::vector<std::string> step = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_JobAction");
  ASSERT_EQ(step.size(), 1u);
  check(step[0]);
  const std::vector<std::string> job = Rows(config, "SELECT JOBSTATUS, COALESCE(NOTE, '') FROM ZEP_Job");
  ASSERT_EQ(job.size(), 1u);
  check(job[0]);
}

INSTANTIATE_TEST_SUITE_P(ScriptProcess, PrintErrorThenFail, ::testing::ValuesIn(kPrintErrorCases),
                         [](const ::testing::TestParamInfo<PrintErrorCase>& prmInfo) {
                           std::string name;
                           for (const char* at = prmInfo.param.name; *at != '\0'; ++at)
                             if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                           return name;
                         });

}  // namespace
