// Tests that drive the real program: its reading of the command line, the
// version report, registration, a missing catalogue, activations by
// clients (one process each, ended after release), zepclient, and the
// closing count-down.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MessageManager.h"
#include "ServerRegistration.h"
#include "ZEPOutStream.h"
#include "RunProgram.h"
#include "ZEPServer.h"
#include "ZEPServerInterfaces.h"
#include "comrt/com.h"
#include "comrt/localserver.h"
#include "comrt/registry_classes.h"
#include "registry/RegistryKey.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using servertest::Outcome;
using servertest::ReadFile;

// A temporary folder with its own registry file, named to the programs
// this test starts through ZEPREGISTRY.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zep-serverprocess-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    registryFile = (dir / "registry").string();
    registry::SetFileOverride(registryFile);
  }
  void TearDown() override {
    registry::SetFileOverride("");
    fs::remove_all(dir);
  }

  // Runs a program to its end with its output in files; stdin is empty.
  Outcome Run(const std::vector<std::string>& prmArgs, const std::vector<std::string>& prmEnv = {}) {
    return servertest::RunProgram(prmArgs, registryFile, dir, prmEnv);
  }

  // A copy of the program in prmFolder, with or without its catalogue.
  std::string CopyProgram(const fs::path& prmFolder, bool prmWithCatalogue) {
    fs::create_directories(prmFolder);
    const fs::path program = prmFolder / fs::path(ZEPSERVER_PROGRAM).filename();
    fs::copy_file(ZEPSERVER_PROGRAM, program);
    if (prmWithCatalogue) {
      const fs::path catalogue = fs::path(ZEPSERVER_PROGRAM).parent_path() / "ZEPServerMsgFile.ENU.LAN";
      fs::copy_file(catalogue, prmFolder / catalogue.filename());
    }
    return program.string();
  }

  fs::path dir;
  std::string registryFile;
};

// A program that outlives its time limit is killed and reaped, and its
// outcome says so; one that ends in time is waited for as it is.
TEST_F(ServerProcessTest, AProgramPastItsTimeLimitIsKilled) {
  const pid_t slow = servertest::StartProgram({"/bin/sleep", "30"}, registryFile, dir);
  ASSERT_GT(slow, 0);
  const Outcome killed = servertest::WaitProgram(slow, dir, std::chrono::milliseconds(200));
  EXPECT_TRUE(killed.timedOut);
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
  EXPECT_NE(killed.err.find("[killed: still running after 200 ms]"), std::string::npos) << killed.err;
  EXPECT_EQ(::kill(slow, 0), -1);  // reaped: no such process any more

  const pid_t quick = servertest::StartProgram({"/bin/true"}, registryFile, dir);
  const Outcome ended = servertest::WaitProgram(quick, dir, std::chrono::seconds(60));
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.exitCode, 0);
}

TEST_F(ServerProcessTest, CommandLinesGiveApartmentModeVerboseAndTrace) {
  const struct {
    std::vector<std::string> args;
    const char* start;
  } cases[] = {
      {{}, "apartment=MTA mode=Console verbose=1 trace=0"},
      {{"-slave", "-Embedding"}, "apartment=STA mode=Embedding verbose=1 trace=0"},
      {{"-SLAVE", "-EMBEDDING"}, "apartment=STA mode=Embedding verbose=1 trace=0"},
      {{"-slave", "-Embedding", "-Debug"}, "apartment=MTA mode=Embedding verbose=1 trace=1"},
      {{"-Embedding"}, "apartment=MTA mode=Embedding verbose=1 trace=0"},
      {{"-Debug", "-NoDebug"}, "apartment=MTA mode=Console verbose=1 trace=0"},
      {{"/debug"}, "apartment=MTA mode=Console verbose=1 trace=1"},
      {{"-VERBOSE:2"}, "apartment=MTA mode=Console verbose=2 trace=0"},
      {{"-verbose=0"}, "apartment=MTA mode=Console verbose=0 trace=0"},
      {{"-VERBOSE"}, "apartment=MTA mode=Console verbose=1 trace=0"},
      {{"-VERBOSE:two"}, "apartment=MTA mode=Console verbose=1 trace=0"},
      {{"-VERBOSE:9"}, "apartment=MTA mode=Console verbose=2 trace=0"},
      {{"-Version", "-Embedding"}, "apartment=MTA mode=Embedding verbose=1 trace=0"},
      {{"-Version", "-UnregServer", "-RegServer"}, "apartment=MTA mode=RegServer verbose=1 trace=0"},
      {{"/unregserver"}, "apartment=MTA mode=UnregServer verbose=1 trace=0"},
      {{"-Version", "-NoTimeout"}, "apartment=MTA mode=Version verbose=1 trace=0"},
      {{"-PROFILE:Nightly", "-NOCONSOLE"}, "apartment=MTA mode=Console verbose=1 trace=0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{ZEPSERVER_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = Run(args, {"ZEPSERVER_TEST_SHOW_START=1"});
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(c.start) + "\n");
  }
}

TEST_F(ServerProcessTest, VersionPrintsTheReportAndEnds) {
  const Outcome outcome = Run({ZEPSERVER_PROGRAM, "-Version", "-NoTimeout"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, std::string(31, '-'));
  std::getline(lines, line);
  EXPECT_EQ(line, std::string("FixedFileName = ") + ZEPSERVER_PROGRAM);
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("BuildDate = ", 0), 0u) << line;
  EXPECT_NE(outcome.out.find("libZEPServerps-2.0-mt.so"), std::string::npos);
  EXPECT_NE(outcome.out.find("libZEPLib-2.0-mt.so"), std::string::npos);
}

TEST_F(ServerProcessTest, AMissingCatalogueStopsTheStart) {
  const std::string program = CopyProgram(dir / "bare", false);
  const Outcome outcome = Run({program, "-Version", "-NoTimeout"});
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_EQ(outcome.out, "") << "nothing ran";
  const std::string expected = "Unable to read the message file:\n    Path:     " + (dir / "bare").string() +
                               "/\n    File:     ZEPServerMsgFile\n    Language: ENU\n";
  EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("Invalid message file"), std::string::npos) << outcome.err;

  // Nothing is served either: a client that starts it gets no object.
  ASSERT_EQ(ZEPServerRegister(program, nullptr), S_OK);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  com::Ptr<IZEPServerMain> main;
  EXPECT_EQ(CoCreateInstance(CLSID_ZEPServerMain, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain,
                             main.GetVoidAddress()),
            CO_E_SERVER_EXEC_FAILURE);
  CoUninitialize();
}

// The keys and values below a key, one "path|name=value" line each.
void Collect(const registry::RegistryKey& prmKey, const std::string& prmPath, std::set<std::string>& prmOut) {
  prmOut.insert(prmPath);
  for (const char* name : {"", "AppID"}) {
    if (auto value = prmKey.GetString(name)) prmOut.insert(prmPath + "|" + name + "=" + *value);
  }
  for (const std::string& sub : prmKey.SubKeys()) {
    registry::RegistryKey child;
    ASSERT_TRUE(prmKey.Open(sub, registry::Access::kRead, &child).Ok());
    Collect(child, prmPath.empty() ? sub : prmPath + "\\" + sub, prmOut);
  }
}

std::set<std::string> ClassesRoot() {
  registry::RegistryKey root;
  std::set<std::string> entries;
  if (!registry::RegistryKey::Open(registry::Root::kClassesRoot, "", registry::Access::kRead, &root).Ok()) {
    return entries;
  }
  Collect(root, "", entries);
  entries.erase("");
  return entries;
}

TEST_F(ServerProcessTest, RegServerWritesTheEntriesAndUnregServerLeavesTheContainers) {
  // A path with a blank is quoted in the server command lines.
  const std::string program = CopyProgram(dir / "with blank", true);
  const Outcome reg = Run({program, "-RegServer"});
  ASSERT_EQ(reg.exitCode, 0) << reg.err;

  const std::string appId = com::GuidToString(APPID_ZEPServer);
  const std::string mainId = com::GuidToString(CLSID_ZEPServerMain);
  const std::string slaveId = com::GuidToString(CLSID_ZEPServerSlave);
  // The type libraries' ids are fixed by the registration alone.
  const std::string lib1 = "{6E1B3C23-5A41-4C7E-9D11-2F607A3B4101}";
  const std::string lib2 = "{6E1B3C24-5A41-4C7E-9D11-2F607A3B4101}";
  const std::string quoted = "\"" + program + "\"";
  const std::set<std::string> expected = {
      "AppID",
      "AppID\\" + appId,
      "AppID\\" + appId + "|=ZEPServer",
      "AppID\\ZEPServer-2.0-Debug-mt.exe",
      "AppID\\ZEPServer-2.0-Debug-mt.exe|AppID=" + appId,
      "AppID\\ZEPServer-2.0-mt.exe",
      "AppID\\ZEPServer-2.0-mt.exe|AppID=" + appId,
      "CLSID",
      "CLSID\\" + mainId,
      "CLSID\\" + mainId + "|=ZEPServerMain Class",
      "CLSID\\" + mainId + "|AppID=" + appId,
      "CLSID\\" + mainId + "\\LocalServer32",
      "CLSID\\" + mainId + "\\LocalServer32|=" + quoted,
      "CLSID\\" + mainId + "\\ProgID",
      "CLSID\\" + mainId + "\\ProgID|=ZEPServer.ZEPServerMain.1",
      "CLSID\\" + mainId + "\\VersionIndependentProgID",
      "CLSID\\" + mainId + "\\VersionIndependentProgID|=ZEPServer.ZEPServerMain",
      "CLSID\\" + slaveId,
      "CLSID\\" + slaveId + "|=ZEPServerSlave Class",
      "CLSID\\" + slaveId + "|AppID=" + appId,
      "CLSID\\" + slaveId + "\\LocalServer32",
      "CLSID\\" + slaveId + "\\LocalServer32|=" + quoted + " -slave",
      "CLSID\\" + slaveId + "\\ProgID",
      "CLSID\\" + slaveId + "\\ProgID|=ZEPServer.ZEPServerSlave.1",
      "CLSID\\" + slaveId + "\\VersionIndependentProgID",
      "CLSID\\" + slaveId + "\\VersionIndependentProgID|=ZEPServer.ZEPServerSlave",
      "TypeLib",
      "TypeLib\\" + lib1,
      "TypeLib\\" + lib1 + "\\2.0",
      "TypeLib\\" + lib1 + "\\2.0|=ZEPServer 2.0 Type Library",
      "TypeLib\\" + lib2,
      "TypeLib\\" + lib2 + "\\1.0",
      "TypeLib\\" + lib2 + "\\1.0|=MV Script Log Message 1.0 Type Library",
      "ZEPServer.ZEPServerMain",
      "ZEPServer.ZEPServerMain|=ZEPServerMain Class",
      "ZEPServer.ZEPServerMain\\CLSID",
      "ZEPServer.ZEPServerMain\\CLSID|=" + mainId,
      "ZEPServer.ZEPServerMain\\CurVer",
      "ZEPServer.ZEPServerMain\\CurVer|=ZEPServer.ZEPServerMain.1",
      "ZEPServer.ZEPServerMain.1",
      "ZEPServer.ZEPServerMain.1|=ZEPServerMain Class",
      "ZEPServer.ZEPServerMain.1\\CLSID",
      "ZEPServer.ZEPServerMain.1\\CLSID|=" + mainId,
      "ZEPServer.ZEPServerSlave",
      "ZEPServer.ZEPServerSlave|=ZEPServerSlave Class",
      "ZEPServer.ZEPServerSlave\\CLSID",
      "ZEPServer.ZEPServerSlave\\CLSID|=" + slaveId,
      "ZEPServer.ZEPServerSlave\\CurVer",
      "ZEPServer.ZEPServerSlave\\CurVer|=ZEPServer.ZEPServerSlave.1",
      "ZEPServer.ZEPServerSlave.1",
      "ZEPServer.ZEPServerSlave.1|=ZEPServerSlave Class",
      "ZEPServer.ZEPServerSlave.1\\CLSID",
      "ZEPServer.ZEPServerSlave.1\\CLSID|=" + slaveId,
  };
  EXPECT_EQ(ClassesRoot(), expected);

  // Registering again changes nothing; another class beside ours stays.
  registry::RegistryKey other;
  ASSERT_TRUE(registry::RegistryKey::Create(registry::Root::kClassesRoot, "CLSID\\{other}", &other).Ok());
  ASSERT_EQ(Run({program, "-RegServer"}).exitCode, 0);
  std::set<std::string> withOther = expected;
  withOther.insert("CLSID\\{other}");
  EXPECT_EQ(ClassesRoot(), withOther);

  const Outcome unreg = Run({program, "-UnregServer"});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.err;
  EXPECT_EQ(ClassesRoot(), (std::set<std::string>{"AppID", "CLSID", "CLSID\\{other}"}));
  EXPECT_EQ(Run({program, "-UnregServer"}).exitCode, 0) << "nothing left to remove is no failure";
}

TEST_F(ServerProcessTest, ARegistrationFailureExitsOneWithTheResult) {
  { std::ofstream(registryFile) << "not a registry file\n"; }
  const Outcome outcome = Run({ZEPSERVER_PROGRAM, "-RegServer"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("0x80040201"), std::string::npos) << outcome.err;
  EXPECT_EQ(ReadFile(registryFile), "not a registry file\n") << "a bad file is never overwritten";
  EXPECT_EQ(Run({ZEPSERVER_PROGRAM, "-UnregServer"}).exitCode, 1);
}

TEST_F(ServerProcessTest, ConsoleRuns) {
  // Pause runs nothing.
  Outcome outcome = Run({ZEPSERVER_PROGRAM, "-Pause", "-NOCONSOLE", "-PROFILE:Nightly"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("Press Enter to terminate"), std::string::npos) << outcome.err;
  // Without a configuration loader the run ends with an error status,
  // shown in the console with the banner before it.
  outcome = Run({ZEPSERVER_PROGRAM, "-PROFILE:Nightly"});
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_EQ(outcome.out.rfind("ZEPServer Integration Server 2.0 (Build 267-1)\nInternal version 2.0.2\nBuilt on: ", 0),
            0u)
      << outcome.out;
  EXPECT_NE(outcome.err.find("configuration"), std::string::npos) << outcome.err;
  // Without the console nothing is shown.
  outcome = Run({ZEPSERVER_PROGRAM, "-NOCONSOLE", "-PROFILE:Nightly"});
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_EQ(outcome.out, "");
  // Embedding without a client: nothing to serve.
  EXPECT_EQ(Run({ZEPSERVER_PROGRAM, "-Embedding"}).exitCode, 1);
}

// A console run on the demo database, with "OleDB" registered by zepregsvr
// in the registry file of the run: the configuration listing at verbose
// level 2, no profile, exit code 0; without /Database the usage lines on
// standard error and exit code 4.
class MainLoadConsole : public ServerProcessTest {};

TEST_F(MainLoadConsole, DemoDatabaseFromTheCommandLine) {
  const std::string database = (dir / "demo.sqlite").string();
  ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + database + "' --demo >/dev/null").c_str()),
            0);
  ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
  const std::vector<std::string> options = {"/Provider:SQLServer", "/Server:" + database, "/User:zep",
                                            "/Password:zep"};
  std::vector<std::string> args = {ZEPSERVER_PROGRAM, "-VERBOSE:2", "-NoTimeout"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("/Database:main");
  Outcome outcome = Run(args);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("Component types:\n  DemoShop (OleDB)\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("DemoTransfer"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err, "");

  args.pop_back();
  outcome = Run(args);
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_NE(outcome.err.find("\n\t/Database:\"value\"\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("Usage: ZEPServer\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("Component types:"), std::string::npos) << outcome.out;
}

// Command lines that the program refuses or answers with help before it
// loads anything: the first line printed and the exit code. The value of a
// mistyped switch (a password, say) is never repeated.
TEST_F(MainLoadConsole, TyposAndHelpFormsAnswerBeforeAnythingLoads) {
  const std::string database = (dir / "demo.sqlite").string();
  ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + database + "' --demo >/dev/null").c_str()),
            0);
  ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
  const std::vector<std::string> connect = {"/Provider:SQLServer", "/Server:" + database, "/Database:main",
                                            "/User:zep", "/Password:zep"};
  const std::string usage = "ZEPServer-2.0-mt [switches]: the ZEP integration server";
  const struct Case {
    std::vector<std::string> args;
    int exitCode;
    bool onStandardError;  // where the first line goes
    std::string firstLine;
  } cases[] = {
      {{"-PROFIL:DemoTransfer"}, 4, true, "ZEPServer-2.0-mt: unknown switch -PROFIL (did you mean -PROFILE?)"},
      {{"--PROFILE=DemoTransfer"}, 4, true, "ZEPServer-2.0-mt: unknown switch --PROFILE (did you mean -PROFILE?)"},
      {{"-PROFILE:DemoTransfer", "--NoTimeout"}, 4, true,
       "ZEPServer-2.0-mt: unknown switch --NoTimeout (did you mean -NoTimeout?)"},
      {{"/Pasword:s3cret"}, 4, true, "ZEPServer-2.0-mt: unknown switch /Pasword (did you mean /Password?)"},
      {{"-Frobnicate"}, 4, true, "ZEPServer-2.0-mt: unknown switch -Frobnicate"},
      {{"-Versoin"}, 4, true, "ZEPServer-2.0-mt: unknown switch -Versoin (did you mean -Version?)"},
      {{"DemoTransfer"}, 4, true,
       "ZEPServer-2.0-mt: an argument that is no switch: write switches as -NAME or /NAME, a value after \":\" or "
       "\"=\""},
      {{"-h"}, 0, false, usage},
      {{"-?"}, 0, false, usage},
      {{"--help"}, 0, false, usage},
      {{"/?", "-PROFIL:x"}, 0, false, usage},
      {{}, 4, true, usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {ZEPSERVER_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.args.empty() && c.args[0] != "-h" && c.args[0] != "-?" && c.args[0] != "--help" && c.args[0] != "/?") {
      args.insert(args.end(), connect.begin(), connect.end());
    }
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
    const std::string& text = c.onStandardError ? outcome.err : outcome.out;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine) << outcome.out << outcome.err;
    EXPECT_EQ((c.onStandardError ? outcome.out : outcome.err), "") << "nothing else is printed";
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);
    if (c.firstLine == usage || c.exitCode == 4) {
      // The usage: modes, switches, the connect properties and exit codes.
      for (const char* part : {"-RegServer", "-PROFILE:<name>", "\t/Database:\"value\"", "Exit codes"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
      }
    }
  }
  EXPECT_EQ(Run({"/usr/bin/sqlite3", database, "SELECT COUNT(*) FROM ZEP_Job"}).out, "0\n") << "no run began";
}

// The password of the configuration database may come from ZEPPASSWORD
// instead of the command line, where every local user sees it; no output of
// the run shows it, the listing at verbose level 2 included.
TEST_F(MainLoadConsole, ThePasswordComesFromTheEnvironment) {
  const std::string database = (dir / "demo.sqlite").string();
  ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + database + "' --demo >/dev/null").c_str()),
            0);
  ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
  const std::vector<std::string> args = {ZEPSERVER_PROGRAM,    "-VERBOSE:2",          "-NoTimeout",
                                         "/Provider:SQLServer", "/Server:" + database, "/Database:main",
                                         "/User:zep"};
  Outcome outcome = Run(args, {"ZEPPASSWORD=pw-from-env-71"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("DemoTransfer"), std::string::npos) << outcome.out;
  EXPECT_EQ((outcome.out + outcome.err).find("pw-from-env-71"), std::string::npos);
  // Without it the password is missing, as before, and the line says where it may come from.
  outcome = Run(args);
  EXPECT_EQ(outcome.exitCode, 4);
  EXPECT_NE(outcome.err.find("A connect property of the configuration database is missing: Password; give it as "
                             "/Password:<value> or in the environment variable ZEPPASSWORD\n"),
            std::string::npos)
      << outcome.err;
}

// A ZEPREGISTRY that names no registry file a program could read (a device
// that never ends, a FIFO that no writer opens, a directory, a file larger
// than any registry) is refused before anything runs, by the console run and
// by zepclient: one line that names the setting and the file, exit code 4.
// The bound: a refusal ends in a moment, where reading /dev/zero went on until
// the program was killed (SIGKILL), and the FIFO's open() waited for ever.
TEST_F(ServerProcessTest, ARegistryThatIsNoRegularFileIsRefusedBeforeAnythingRuns) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder").string();
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string large = (dir / "large").string();
  std::ofstream(large).close();
  ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(registry::kMaxFileBytes + 1)), 0);
  const struct {
    std::string file;
    const char* what;
  } files[] = {{"/dev/zero", "which is not a regular file"},
               {fifo, "which is not a regular file"},
               {folder, "which is not a regular file"},
               {large, "which is larger than a registry file may be (64 MiB)"}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;
  } programs[] = {{"console run", {ZEPSERVER_PROGRAM, "-NOCONSOLE", "-PROFILE:Nightly"}, "ZEPServer-2.0-mt: "},
                  // Its connect properties are checked against the adapter's,
                  // which is not looked up in such a file (one line, not two).
                  {"console run with a connect property",
                   {ZEPSERVER_PROGRAM, "-NOCONSOLE", "-PROFILE:Nightly", "/Server:config.sqlite"},
                   "ZEPServer-2.0-mt: "},
                  {"zepclient", {ZEPCLIENT_PROGRAM, "-Version"}, "zepclient: "}};
  for (const auto& file : files) {
    for (const auto& program : programs) {
      SCOPED_TRACE(std::string(program.name) + ", ZEPREGISTRY=" + file.file);
      const Outcome outcome =
          servertest::WaitProgram(servertest::StartProgram(program.args, file.file, dir), dir, std::chrono::seconds(10));
      EXPECT_FALSE(outcome.timedOut) << "still running after 10 s: it reads the file, or waits to open it";
      EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
      EXPECT_EQ(outcome.err, program.prefix + std::string("ZEPREGISTRY names \"") + file.file + "\", " + file.what +
                                 "; set ZEPREGISTRY to the path of the registry file\n");
    }
  }
}

// A registry file that exists but cannot be read (this user may not read
// it, a link that leads round in a loop) is no empty registry: the console
// run and zepclient refuse it before anything runs, naming the setting, the
// file and the reason, exit 4 (registering again would not help). The
// programs run through testsupport_unprivileged, so that they meet the
// file's mode as any user does also when the test runs as root.
TEST_F(ServerProcessTest, AnUnreadableRegistryFileIsRefusedByNameWithItsReason) {
  const std::string unreadable = (dir / "unreadable").string();
  std::ofstream(unreadable) << "Registry File Version 1\n";
  fs::permissions(unreadable, fs::perms::none);
  const bool modesHold =
      std::system(("'" + std::string(UNPRIVILEGED_PROGRAM) + "' --check '" + unreadable + "'").c_str()) == 0;
  const std::string loop = (dir / "loop").string();
  fs::create_symlink(loop, loop);
  const struct {
    std::string file;
    const char* reason;
    bool needsModes;
  } files[] = {{unreadable, "Permission denied", true}, {loop, "Too many levels of symbolic links", false}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;
  } programs[] = {{"console run", {ZEPSERVER_PROGRAM, "-NOCONSOLE", "-PROFILE:Nightly"}, "ZEPServer-2.0-mt: "},
                  {"zepclient", {ZEPCLIENT_PROGRAM, "-Version"}, "zepclient: "}};
  for (const auto& file : files) {
    if (file.needsModes && !modesHold) continue;
    for (const auto& program : programs) {
      SCOPED_TRACE(std::string(program.name) + ", ZEPREGISTRY=" + file.file);
      std::vector<std::string> args = program.args;
      args.insert(args.begin(), UNPRIVILEGED_PROGRAM);
      const Outcome outcome =
          servertest::WaitProgram(servertest::StartProgram(args, file.file, dir), dir, std::chrono::seconds(60));
      EXPECT_EQ(outcome.exitCode, 4) << outcome.err;
      EXPECT_EQ(outcome.err, program.prefix + std::string("ZEPREGISTRY names \"") + file.file +
                                 "\", which cannot be opened: " + file.reason +
                                 "; set ZEPREGISTRY to the path of a registry file this user can read\n");
    }
  }
  if (!modesHold) GTEST_SKIP() << "a program here reads a file of mode 000: its case was left out";
}

// A registry file that is refused is refused the same way in every mode of
// the program: one line that names it, exit 4, and nothing else done (no
// version report, no registration, no server, no wait of -Pause before the
// line). The help still prints, and says beside the usage why the adapter's
// connect properties are missing from it.
TEST_F(ServerProcessTest, ARefusedRegistryFileIsRefusedTheSameWayInEveryMode) {
  const std::string folder = (dir / "folder").string();
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string refusal = "ZEPREGISTRY names \"" + folder +
                              "\", which is not a regular file; set ZEPREGISTRY to the path of the registry file";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{ZEPSERVER_PROGRAM, "-Version"}, {ZEPSERVER_PROGRAM, "-RegServer"},
        {ZEPSERVER_PROGRAM, "-UnregServer"}, {ZEPSERVER_PROGRAM, "-Embedding"},
        {ZEPSERVER_PROGRAM, "-Pause", "-NOCONSOLE", "-PROFILE:Nightly"}}) {
    SCOPED_TRACE(args[1]);
    const Outcome outcome =
        servertest::WaitProgram(servertest::StartProgram(args, folder, dir), dir, std::chrono::seconds(60));
    EXPECT_EQ(outcome.exitCode, 4) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err, "ZEPServer-2.0-mt: " + refusal + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_TRUE(fs::is_empty(folder));
  const Outcome help =
      servertest::WaitProgram(servertest::StartProgram({ZEPSERVER_PROGRAM, "--help"}, folder, dir), dir);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_NE(help.out.find("-PROFILE:<name>"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("The adapter's connect properties are not listed: " + refusal + "\n"), std::string::npos)
      << help.out;
}

// The tools answer help with exit code 0 and wrong arguments with 2.
TEST_F(ServerProcessTest, TheToolsAnswerHelpAndRefuseWrongArguments) {
  const struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{ZEPCLIENT_PROGRAM, "--help"}, 0, "usage: zepclient"},
      {{ZEPCLIENT_PROGRAM, "-?"}, 0, "usage: zepclient"},
      {{ZEPCLIENT_PROGRAM, "-h"}, 0, "usage: zepclient"},
      {{ZEPCLIENT_PROGRAM}, 2, "usage: zepclient"},
      {{ZEPCLIENT_PROGRAM, "-Int:/PROFILE:x"}, 2, "zepclient: unknown switch -Int"},
      {{ZEPCLIENT_PROGRAM, "-Version", "extra"}, 2, "usage: zepclient"},
      {{ZEPREGSVR_PROGRAM, "--help"}, 0, "usage: zepregsvr"},
      {{ZEPREGSVR_PROGRAM, "-?"}, 0, "usage: zepregsvr"},
      {{ZEPREGSVR_PROGRAM}, 2, "usage: zepregsvr"},
      {{ZEPREGSVR_PROGRAM, "--frob"}, 2, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out << outcome.err;
    EXPECT_NE((c.exitCode == 0 ? outcome.out : outcome.err).find(c.says), std::string::npos)
        << outcome.out << outcome.err;
  }
}

// The script options of a console run on the demo database: EXPORTSCRIPT
// into an empty folder writes the tree; a run with DELETESCRIPT and
// IMPORTSCRIPT of that folder gives back the same script rows.
class ScriptFilesProgramRun : public ServerProcessTest {};

TEST_F(ScriptFilesProgramRun, ExportThenDeleteAndImportGiveBackTheSameScripts) {
  const std::string database = (dir / "demo.sqlite").string();
  ASSERT_EQ(std::system(("'" + std::string(ZEP_MAKE_CONFIG_DB) + "' '" + database + "' --demo >/dev/null").c_str()),
            0);
  // Scripts in each place of the tree, as an import makes them (each one
  // passes the import's check).
  const std::string rows =
      "INSERT INTO ZEP_Script VALUES (1, 0, 'Helpers', 4, 1, 'Sub H()' || char(13) || char(10) || 'End Sub');"
      "INSERT INTO ZEP_Script VALUES (2, 0, 'Nightly', 0, 1, '');"
      "INSERT INTO ZEP_Script VALUES (3, 0, 'Connection', 5, 1, ''' connect');"
      "INSERT INTO ZEP_Script VALUES (4, 0, 'Orders::Post', 2, 1, ''' post');"
      "INSERT INTO ZEP_Script VALUES (5, 0, 'ITEMS', 1, 1, ''' items');"
      "INSERT INTO ZEP_Script VALUES (6, 0, 'ITEMS-ITEMS :DemoShop-DemoArchive', 3, 1, ''' map');"
      "INSERT INTO ZEP_ScriptCompType VALUES (1, 3, 'DEMOSHOP.SCRIPT_CONNECT'), (1, 4, 'Orders::Post'), "
      "(2, 5, 'ITEMS');"
      "UPDATE ZEP_ClassCouple SET SCRIPTID = 6 WHERE CLASSCOUPLEID = 1;";
  ASSERT_EQ(std::system(("sqlite3 '" + database + "' \"" + rows + "\"").c_str()), 0);
  ASSERT_EQ(Run({ZEPREGSVR_PROGRAM, ZEPOLEDB_PLUGIN}).exitCode, 0);
  const auto scriptRows = [&] {
    const fs::path listing = dir / "rows.txt";
    std::system(("sqlite3 '" + database +
                 "' \"SELECT NAME, SCRIPTTYPE, hex(TEXT) FROM ZEP_Script ORDER BY NAME\" > '" + listing.string() + "'")
                    .c_str());
    return ReadFile(listing);
  };
  const std::string before = scriptRows();
  ASSERT_NE(before.find("Orders::Post"), std::string::npos) << before;

  const std::string tree = (dir / "tree").string();
  std::vector<std::string> args = {ZEPSERVER_PROGRAM, "-NoTimeout", "/Provider:SQLServer", "/Server:" + database,
                                   "/Database:main", "/User:zep", "/Password:zep"};
  std::vector<std::string> exportArgs = args;
  exportArgs.push_back("/EXPORTSCRIPT:" + tree);
  Outcome outcome = Run(exportArgs);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
  for (const char* file : {"Global/Helpers.vbs", "Specific/Nightly.vbs", "DemoShop/Connection.vbs",
                           "DemoShop/Services/Orders__Post.vbs", "DemoArchive/Classes/ITEMS.vbs",
                           "Mapping/DemoShop-DemoArchive/ITEMS-ITEMS.vbs"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(tree) / file)) << file;
  }
  EXPECT_EQ(ReadFile(fs::path(tree) / "Global/Helpers.vbs"), "Sub H()\r\nEnd Sub");

  // A script that has no file goes with the deletion.
  ASSERT_EQ(std::system(("sqlite3 '" + database + "' \"INSERT INTO ZEP_Script VALUES (7, 0, 'Extra', 0, 1, 'x')\"")
                            .c_str()),
            0);
  std::vector<std::string> importArgs = args;
  importArgs.push_back("/DELETESCRIPT");
  importArgs.push_back("/IMPORTSCRIPT:" + tree);
  outcome = Run(importArgs);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
  EXPECT_EQ(scriptRows(), before);
  const fs::path links = dir / "links.txt";
  std::system(("sqlite3 '" + database + "' \"SELECT NAME FROM ZEP_ScriptCompType ORDER BY NAME; " +
               "SELECT s.NAME FROM ZEP_ClassCouple c JOIN ZEP_Script s ON s.SCRIPTID = c.SCRIPTID\" > '" +
               links.string() + "'")
                  .c_str());
  EXPECT_EQ(ReadFile(links), "DEMOSHOP.SCRIPT_CONNECT\nITEMS\nOrders::Post\nITEMS-ITEMS :DemoShop-DemoArchive\n");
}

// The server processes this test process started and that still run.
std::set<pid_t> ServerChildren() {
  std::set<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(ZEPServer-2.0-m") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z') pids.insert(pid);
  }
  ::closedir(proc);
  return pids;
}

TEST_F(ServerProcessTest, EachClientGetsItsOwnProcessWhichEndsAfterRelease) {
  ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-RegServer"}).exitCode, 0);
  ::setenv("ZEPREGISTRY", registryFile.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com::UseRegistryClasses();
  ZEPRegisterServerProxies();
  {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID("ZEPServer.ZEPServerMain", &clsid), S_OK);
    com::Ptr<IZEPServerMain> first, second;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain, first.GetVoidAddress()), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IZEPServerMain, second.GetVoidAddress()),
              S_OK);
    EXPECT_EQ(ServerChildren().size(), 2u);
    int32_t version = -1;
    EXPECT_EQ(first->GetInternalVersion(&version), S_OK);
    EXPECT_EQ(version, 0);
    VARIANT_BOOL running = 1;
    EXPECT_EQ(second->IsRunning(&running), S_OK);
    EXPECT_EQ(running, 0);

    // A slave process is a process of its own too.
    com::Ptr<IUnknown> slave;
    ASSERT_EQ(CoCreateInstance(CLSID_ZEPServerSlave, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               slave.GetVoidAddress()),
              S_OK);
    EXPECT_EQ(ServerChildren().size(), 3u);

    // A process serves one object: released, it ends. One never told of
    // its release would run on for ever; one that waited at its end for
    // servers it did not start (its siblings here) as if they were its
    // slaves would take the 30 s a server waits for its slaves. 20 s is far
    // beyond any machine's end of a process and short of that wait. (The
    // quiet second a released object no longer waits is
    // ServerMainModuleTest's to catch, with a quiet period no run outwaits.)
    first = nullptr;
    second = nullptr;
    slave = nullptr;
    EXPECT_TRUE(com::WaitForLocalServers(20000));
    EXPECT_TRUE(ServerChildren().empty());
  }
  CoUninitialize();
  ::unsetenv("ZEPREGISTRY");
}

TEST_F(ServerProcessTest, ZepclientPrintsTheServersReportAndItsOutput) {
  ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-RegServer"}).exitCode, 0);
  const Outcome own = Run({ZEPSERVER_PROGRAM, "-Version", "-NoTimeout"});
  const Outcome client = Run({ZEPCLIENT_PROGRAM, "-Version"});
  EXPECT_EQ(client.exitCode, 0) << client.err;
  EXPECT_EQ(client.out + "\n", own.out);

  // Without the configuration adapter Execute fails: its error lines, then
  // the result and the description on standard error.
  const Outcome run = Run({ZEPCLIENT_PROGRAM, "-Init:/ADAPTER:OleDB /User:zep", "-Execute:/PROFILE:Nightly"});
  EXPECT_EQ(run.exitCode, 4);  // a call failed: nothing ran
  EXPECT_NE(run.out.find("0\t2\tFatal Error (5085): "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Execute failed: 0x80004005: Fatal Error (5085): "), std::string::npos) << run.err;

  // Not registered: the client says so.
  ASSERT_EQ(Run({ZEPSERVER_PROGRAM, "-UnregServer"}).exitCode, 0);
  const Outcome missing = Run({ZEPCLIENT_PROGRAM, "-Version"});
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_NE(missing.err.find("0x800401F3"), std::string::npos) << missing.err;
}

// --- The closing count-down, with a pipe for the keyboard ---

class ServerProcessCountDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MessageManager::Init("ENU"));
    ASSERT_EQ(::pipe(fds), 0);
    gNow = 0;
  }
  void TearDown() override {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Every reading of the clock moves it 4 s on.
  static std::uint64_t Clock() { return gNow += 4000; }
  std::string CountDown(const std::string& prmKeys) {
    if (!prmKeys.empty()) {
      EXPECT_EQ(::write(fds[1], prmKeys.data(), prmKeys.size()), static_cast<ssize_t>(prmKeys.size()));
    }
    ::close(fds[1]);
    fds[1] = -1;
    std::ostringstream text;
    {
      ZEPOutStreamStd capture(OutStream, text);
      ServerCountDown(fds[0], 30, &Clock);
    }
    return text.str();
  }
  int fds[2] = {-1, -1};
  static std::uint64_t gNow;
};
std::uint64_t ServerProcessCountDownTest::gNow = 0;

TEST_F(ServerProcessCountDownTest, RunsOutWithoutAKey) {
  const std::string text = CountDown("");
  const std::string prefix = ServerMessage(ServerMsg::CountDown) + ": ";
  EXPECT_NE(text.find(prefix + "26 sec   \r"), std::string::npos) << text;
  EXPECT_NE(text.find(prefix + "2 sec   \r"), std::string::npos) << text;
  EXPECT_EQ(text.find(ServerMessage(ServerMsg::PressEnter)), std::string::npos);
}

TEST_F(ServerProcessCountDownTest, ABlankEndsAtOnce) {
  const std::string text = CountDown("x ");
  const std::string prefix = ServerMessage(ServerMsg::CountDown) + ": ";
  EXPECT_NE(text.find(prefix + "26 sec"), std::string::npos) << text;
  EXPECT_NE(text.find(prefix + "22 sec"), std::string::npos) << "the other key was ignored";
  EXPECT_EQ(text.find(prefix + "18 sec"), std::string::npos) << text;
}

TEST_F(ServerProcessCountDownTest, SWaitsForEnter) {
  const std::string text = CountDown("S\n");
  EXPECT_NE(text.find("\n" + ServerMessage(ServerMsg::PressEnter) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(ServerMessage(ServerMsg::CountDown) + ": 22 sec"), std::string::npos) << text;
}

// The program's side of a pseudo-terminal, for its standard streams: the
// test reads what the program writes there, and types.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) name = ::ptsname(master);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Reads what the program writes until prmText has come; false when the
  // program's side closes first (it ended) or nothing comes for 120 s.
  bool ReadUntil(const std::string& prmText) {
    char buffer[512];
    while (read.find(prmText) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return false;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      read.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool Type(const std::string& prmKeys) {
    return ::write(master, prmKeys.data(), prmKeys.size()) == static_cast<ssize_t>(prmKeys.size());
  }

  int master = -1;
  std::string name;  // the program's side
  std::string read;  // what the program wrote there so far
};

// The count-down waits for a person: only when the program reads a
// terminal and writes to one. A console run typed at a terminal with its
// output redirected to a file ends with the run, and the file holds no
// prompt; with both at the terminal the prompt is there, and a blank ends it.
TEST_F(ServerProcessTest, TheCountDownWaitsOnlyWhenInputAndOutputAreATerminal) {
  ASSERT_TRUE(MessageManager::Init("ENU"));
  const std::string prompt = ServerMessage(ServerMsg::CountDown) + ": ";
  // Without a configuration loader the run ends at once, with its console open.
  const std::vector<std::string> run = {ZEPSERVER_PROGRAM, "-PROFILE:Nightly"};
  {
    SCOPED_TRACE("standard output redirected to a file");
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    const Outcome redirected =
        servertest::WaitProgram(servertest::StartProgram(run, registryFile, dir, {}, false, {terminal.name, ""}), dir);
    EXPECT_EQ(redirected.exitCode, 4) << redirected.err;
    EXPECT_NE(redirected.out.find("Built on: "), std::string::npos) << redirected.out;
    EXPECT_EQ(servertest::Occurrences(redirected.out, prompt), 0) << "the count-down wrote its prompts to the file";
  }
  {
    SCOPED_TRACE("both at the terminal");
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    const pid_t pid = servertest::StartProgram(run, registryFile, dir, {}, false, {terminal.name, terminal.name});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(terminal.ReadUntil(prompt)) << terminal.read;
    EXPECT_TRUE(terminal.Type(" "));
    const Outcome atTerminal = servertest::WaitProgram(pid, dir);
    EXPECT_EQ(atTerminal.exitCode, 4) << atTerminal.err;
    EXPECT_FALSE(atTerminal.timedOut);
  }
}

TEST(ServerProcessTraceDirectoryTest, BesideTheProgramElseTheTraceFolder) {
  EXPECT_EQ(ServerTraceDirectory(fs::temp_directory_path().string()), fs::temp_directory_path().string());
  ::setenv("ZEPTRACEDIR", "/tmp/zep-traces", 1);
  EXPECT_EQ(ServerTraceDirectory("/proc/1"), "/tmp/zep-traces");
  ::unsetenv("ZEPTRACEDIR");
  EXPECT_EQ(ServerTraceDirectory("/proc/1"), "/proc/1");
}

}  // namespace
