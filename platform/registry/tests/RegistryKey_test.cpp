#include "registry/RegistryKey.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/RunInChild.h"
#include "testsupport/TempDir.h"

namespace {

using registry::Access;
using registry::RegistryKey;
using registry::Root;
using registry::Status;
using registry::StatusCode;

namespace fs = std::filesystem;
using testsupport::RunInChild;

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = (dir_ / "registry").string();
    registry::SetFileOverride(file_);
  }
  void TearDown() override {
    registry::SetFileOverride("");
  }

  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteFile(const std::string& text) const {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << text;
  }
  RegistryKey CreateKey(std::string_view path, Root root = Root::kLocalMachine) {
    RegistryKey key;
    Status status = RegistryKey::Create(root, path, &key);
    EXPECT_TRUE(status.Ok()) << status.Message();
    return key;
  }
  RegistryKey OpenKey(std::string_view path, Access access = Access::kRead,
                      Root root = Root::kLocalMachine) {
    RegistryKey key;
    Status status = RegistryKey::Open(root, path, access, &key);
    EXPECT_TRUE(status.Ok()) << status.Message();
    return key;
  }

  testsupport::TempDir tmp_{"registry-test"};
  fs::path dir_ = tmp_.Path();
  std::string file_;
};

TEST_F(RegistryKeyTest, MissingFileHoldsNoKeys) {
  RegistryKey key;
  Status status = RegistryKey::Open(Root::kLocalMachine, "Software", Access::kRead, &key);
  EXPECT_EQ(status.Code(), StatusCode::kNotFound);
  EXPECT_NE(status.Message().find("HKEY_LOCAL_MACHINE\\Software"), std::string::npos);
  EXPECT_FALSE(key.IsOpen());

  RegistryKey root = OpenKey("");
  EXPECT_TRUE(root.SubKeys().empty());
  EXPECT_FALSE(root.GetString("").has_value());
  EXPECT_FALSE(fs::exists(file_)) << "reading must not create the file";
  EXPECT_TRUE(registry::CheckFile(file_).Ok());
}

TEST_F(RegistryKeyTest, WritesTheDocumentedTextAndReadsItBack) {
  RegistryKey vendor = CreateKey("Software\\Vendor");
  ASSERT_TRUE(vendor.SetString("Path", "/opt/vendor/lib/plugin.so").Ok());
  ASSERT_TRUE(vendor.SetNumber("Count", 42).Ok());
  RegistryKey empty;
  ASSERT_TRUE(vendor.Create("Empty", &empty).Ok());
  RegistryKey object = CreateKey("Sample.Object", Root::kClassesRoot);
  ASSERT_TRUE(object.SetString("", "Sample object").Ok());

  EXPECT_EQ(ReadFile(),
            "Registry File Version 1\n"
            "\n[HKEY_CLASSES_ROOT\\Sample.Object]\n"
            "@=\"Sample object\"\n"
            "\n[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Vendor]\n"
            "\"Path\"=\"/opt/vendor/lib/plugin.so\"\n"
            "\"Count\"=dword:0000002a\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Empty]\n");

  RegistryKey reread = OpenKey("Software\\Vendor");
  EXPECT_EQ(reread.GetString("Path"), "/opt/vendor/lib/plugin.so");
  EXPECT_EQ(reread.GetNumber("Count"), 42u);
  EXPECT_EQ(reread.SubKeys(), std::vector<std::string>{"Empty"});
  EXPECT_EQ(OpenKey("Sample.Object", Access::kRead, Root::kClassesRoot).GetString(""),
            "Sample object");
  EXPECT_EQ(fs::status(file_ + ".lock").type(), fs::file_type::regular);
}

TEST_F(RegistryKeyTest, TextsAndNamesSurviveTheirEscapes) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"Backslash", "C:\\dir\\file"},
      {"Quote", "say \"hi\""},
      {"Tricky", "\\\"\\\\\"end\\"},
      {"TrailingBackslash", "ends with \\"},
      {"Brackets=Equals", "[HKEY_LOCAL_MACHINE\\x]=\"y\""},
      {"Spaces", "  padded  "},
      {"Utf8 \xC3\xA9t\xC3\xA9", "na\xC3\xAFve \xE2\x82\xAC"},
      {"Name \"quoted\" \\ here", ""},
  };
  RegistryKey key = CreateKey("Software\\Escapes ] [ \"key\"");
  for (const Case& c : cases) ASSERT_TRUE(key.SetString(c.name, c.text).Ok()) << c.name;

  RegistryKey reread = OpenKey("Software\\Escapes ] [ \"key\"");
  for (const Case& c : cases) EXPECT_EQ(reread.GetString(c.name), c.text) << c.name;
  EXPECT_NE(ReadFile().find("\"Quote\"=\"say \\\"hi\\\"\"\n"), std::string::npos);
}

TEST_F(RegistryKeyTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  RegistryKey key = CreateKey("Software\\Vendor");
  ASSERT_TRUE(key.SetString("Path", "one").Ok());
  ASSERT_TRUE(key.SetString("PATH", "two").Ok());
  for (const char* name : {"b-key", "A-key", "c-key", "B-Key"}) {
    RegistryKey sub;
    ASSERT_TRUE(key.Create(name, &sub).Ok()) << name;
  }

  RegistryKey other = OpenKey("SOFTWARE\\vendor");
  EXPECT_EQ(other.FullName(), "HKEY_LOCAL_MACHINE\\Software\\Vendor");
  EXPECT_EQ(other.GetString("path"), "two");
  EXPECT_EQ(other.SubKeys(), (std::vector<std::string>{"A-key", "b-key", "c-key"}));
  EXPECT_NE(ReadFile().find("\"Path\"=\"two\""), std::string::npos) << "first spelling stays";
  RegistryKey created;
  ASSERT_TRUE(RegistryKey::Create(Root::kLocalMachine, "software\\VENDOR\\B-KEY", &created).Ok());
  EXPECT_EQ(created.FullName(), "HKEY_LOCAL_MACHINE\\Software\\Vendor\\b-key");
}

TEST_F(RegistryKeyTest, ValuesKeepTheirType) {
  RegistryKey key = CreateKey("Software\\Types");
  ASSERT_TRUE(key.SetNumber("", 0xFFFFFFFFu).Ok());
  ASSERT_TRUE(key.SetString("Mixed", "text").Ok());
  ASSERT_TRUE(key.SetNumber("Mixed", 0).Ok());

  RegistryKey reread = OpenKey("Software\\Types");
  EXPECT_EQ(reread.GetNumber(""), 0xFFFFFFFFu);
  EXPECT_FALSE(reread.GetString("").has_value());
  EXPECT_EQ(reread.GetNumber("Mixed"), 0u);
  EXPECT_FALSE(reread.GetString("Mixed").has_value());
  EXPECT_FALSE(reread.GetNumber("Absent").has_value());
  EXPECT_NE(ReadFile().find("@=dword:ffffffff\n\"Mixed\"=dword:00000000\n"), std::string::npos);
}

TEST_F(RegistryKeyTest, DeletesValuesKeysAndTrees) {
  RegistryKey top = CreateKey("Software\\Top");
  CreateKey("Software\\Top\\Leaf");
  CreateKey("Software\\Top\\Branch\\Deep\\Deeper");
  ASSERT_TRUE(top.SetString("Keep", "k").Ok());
  ASSERT_TRUE(top.SetString("Drop", "d").Ok());

  EXPECT_TRUE(top.DeleteValue("DROP").Ok());
  EXPECT_EQ(top.DeleteValue("Drop").Code(), StatusCode::kNotFound);
  EXPECT_TRUE(top.DeleteKey("leaf").Ok());
  EXPECT_EQ(top.DeleteKey("Leaf").Code(), StatusCode::kNotFound);
  EXPECT_EQ(top.DeleteKey("Branch").Code(), StatusCode::kHasSubkeys);
  EXPECT_EQ(top.DeleteKey("Branch\\Deep").Code(), StatusCode::kInvalidName);
  EXPECT_EQ(top.DeleteTree("Branch\\Missing").Code(), StatusCode::kNotFound);
  EXPECT_TRUE(top.DeleteTree("branch").Ok());

  RegistryKey reread = OpenKey("Software\\Top");
  EXPECT_TRUE(reread.SubKeys().empty());
  EXPECT_EQ(reread.GetString("Keep"), "k");
  EXPECT_FALSE(reread.GetString("Drop").has_value());
  EXPECT_EQ(ReadFile().find("Branch"), std::string::npos);
}

TEST_F(RegistryKeyTest, ChangesNeedAWritableLiveKey) {
  CreateKey("Software\\Vendor\\Product");
  RegistryKey reader = OpenKey("Software\\Vendor");
  EXPECT_EQ(reader.SetString("Path", "x").Code(), StatusCode::kReadOnly);
  EXPECT_EQ(reader.DeleteTree("Product").Code(), StatusCode::kReadOnly);

  RegistryKey product = OpenKey("Software\\Vendor\\Product", Access::kWrite);
  RegistryKey vendor = OpenKey("Software\\Vendor", Access::kWrite);
  ASSERT_TRUE(vendor.DeleteKey("Product").Ok());
  Status status = product.SetString("Path", "x");
  EXPECT_EQ(status.Code(), StatusCode::kNotFound) << "a deleted key must not come back";
  EXPECT_EQ(vendor.SubKeys(), std::vector<std::string>{});

  RegistryKey closed;
  EXPECT_FALSE(closed.SetString("a", "b").Ok());
  RegistryKey sub;
  EXPECT_EQ(closed.Open("x", Access::kRead, &sub).Code(), StatusCode::kNotFound);
}

TEST_F(RegistryKeyTest, EveryOpenRereadsTheFile) {
  CreateKey("Software\\A");
  RegistryKey before = OpenKey("Software");
  WriteFile("Registry File Version 1\n[HKEY_LOCAL_MACHINE\\Software\\B]\n\"V\"=\"from editor\"\n");

  EXPECT_EQ(before.SubKeys(), std::vector<std::string>{"A"}) << "a key answers from its reading";
  RegistryKey after = OpenKey("Software");
  EXPECT_EQ(after.SubKeys(), std::vector<std::string>{"B"});
  RegistryKey b;
  ASSERT_TRUE(after.Open("b", Access::kRead, &b).Ok());
  EXPECT_EQ(b.GetString("v"), "from editor");
}

TEST_F(RegistryKeyTest, ReadsHandWrittenVariants) {
  // Byte order mark, CRLF, blank lines, indentation, lower-case root, a key
  // that only appears as a parent, a quoted default name, short numbers.
  WriteFile(
      "\xEF\xBB\xBFRegistry File Version 1\r\n\r\n"
      "  [hkey_local_machine\\Software\\Parent\\Child]  \r\n"
      "\t\"N\"=dword:2A\r\n"
      "\"\"=\"default\"\r\n");
  RegistryKey parent = OpenKey("Software\\Parent", Access::kWrite);
  EXPECT_EQ(parent.SubKeys(), std::vector<std::string>{"Child"});
  RegistryKey child = OpenKey("Software\\Parent\\Child");
  EXPECT_EQ(child.GetNumber("n"), 42u);
  EXPECT_EQ(child.GetString(""), "default");

  ASSERT_TRUE(parent.SetString("Added", "yes").Ok());
  EXPECT_EQ(ReadFile(),
            "Registry File Version 1\n"
            "\n[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Parent]\n"
            "\"Added\"=\"yes\"\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Parent\\Child]\n"
            "\"N\"=dword:0000002a\n"
            "@=\"default\"\n");

  WriteFile("");
  EXPECT_TRUE(OpenKey("").SubKeys().empty()) << "an empty file holds no keys";
}

TEST_F(RegistryKeyTest, MalformedFileNamesFileAndLineAndIsNeverOverwritten) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"[HKEY_LOCAL_MACHINE\\Software]\n", 1},
      {"Registry File Version 9\n", 1},
      {"Registry File Version 1\n\"Orphan\"=\"x\"\n", 2},
      {"Registry File Version 1\n[HKEY_CURRENT_USER\\Software]\n", 2},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\Software\\\\x]\n", 2},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\Software\n", 2},
      {"Registry File Version 1\n\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"open\n", 4},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"bad \\n escape\"\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"x\" trailing\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=dword:123456789\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=dword:xyz\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=hex:00\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"1\"\n\"a\"=\"2\"\n", 4},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n@=\"1\"\n@=dword:1\n", 4},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n[hkey_local_machine\\s]\n", 3},
      {"Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\nPath=x\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(c.text);
    RegistryKey key;
    Status status = RegistryKey::Open(Root::kLocalMachine, "", Access::kWrite, &key);
    EXPECT_EQ(status.Code(), StatusCode::kBadFile);
    EXPECT_NE(status.Message().find(file_ + ", line " + std::to_string(c.line) + ":"),
              std::string::npos)
        << status.Message();
    EXPECT_EQ(RegistryKey::Create(Root::kLocalMachine, "Software\\New", &key).Code(),
              StatusCode::kBadFile);
    EXPECT_EQ(ReadFile(), c.text);
  }

  // A key opened while the file was sound must not overwrite it once it is not.
  WriteFile("Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n");
  RegistryKey open = OpenKey("S", Access::kWrite);
  WriteFile("Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"hand edit\n");
  EXPECT_EQ(open.SetString("B", "x").Code(), StatusCode::kBadFile);
  EXPECT_EQ(ReadFile(), "Registry File Version 1\n[HKEY_LOCAL_MACHINE\\S]\n\"A\"=\"hand edit\n");
}

// A reader that takes the failure for a missing key still leaves the bad
// line named, once however often the file is read.
TEST_F(RegistryKeyTest, MalformedFileIsNamedOnStandardErrorOnce) {
  WriteFile("Registry File Version 1\n[HKEY_CLASSES_ROOT\\CLSID]\n\"A\"=\"unclosed\n");
  ::testing::internal::CaptureStderr();
  RegistryKey key;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(RegistryKey::Open(Root::kClassesRoot, "CLSID", Access::kRead, &key).Code(), StatusCode::kBadFile);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string named = file_ + ", line 3:";
  ASSERT_NE(said.find(named), std::string::npos) << said;
  EXPECT_EQ(said.find(named, said.find(named) + 1), std::string::npos) << said;
}

// A registry file that exists but cannot be opened (here a link that leads
// round in a loop; a file this user may not read fails the same way) is no
// empty registry: a reader gets the reason, and standard error names the
// file with it, once however often it is read.
TEST_F(RegistryKeyTest, AFileThatCannotBeOpenedIsNamedOnStandardErrorOnceWithItsReason) {
  fs::create_symlink(file_, file_);
  ::testing::internal::CaptureStderr();
  RegistryKey key;
  for (int i = 0; i < 3; ++i) {
    const Status status = RegistryKey::Open(Root::kClassesRoot, "CLSID", Access::kRead, &key);
    EXPECT_EQ(status.Code(), StatusCode::kIoError) << status.Message();
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string named = "cannot open registry file " + file_ + ": Too many levels of symbolic links";
  ASSERT_NE(said.find(named), std::string::npos) << said;
  EXPECT_EQ(said.find(named, said.find(named) + 1), std::string::npos) << said;
}

// A registry named by something that is no regular file is refused unread,
// by a reader, a writer and the check alike, each naming the file and what it
// is: /dev/zero (read whole, it never ends), a FIFO that no writer opens (its
// open() would wait for one for ever) and a directory. Each case runs in a
// child process ended at a bound that a refusal never comes near: a read
// that does not end fails the case instead of hanging the test.
TEST_F(RegistryKeyTest, ANameThatIsNoRegularFileIsRefusedUnread) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder").string();
  ASSERT_TRUE(fs::create_directory(folder));
  const struct {
    std::string file;
    const char* kind;
  } cases[] = {{"/dev/zero", "a character device"}, {fifo, "a FIFO"}, {folder, "a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::optional<std::string> said = RunInChild(
        [&c] {
          registry::SetFileOverride(c.file);
          RegistryKey key;
          std::string lines;
          for (const Status& status : {RegistryKey::Open(Root::kClassesRoot, "CLSID", Access::kRead, &key),
                                       RegistryKey::Create(Root::kLocalMachine, "Software\\New", &key),
                                       registry::CheckFile(c.file)}) {
            lines += std::to_string(static_cast<int>(status.Code())) + " " + status.Message() + "\n";
          }
          return lines;
        },
        5);
    if (!said.has_value()) {
      ADD_FAILURE() << "still reading " << c.file << " after 5 s";
      continue;
    }
    const std::string refusal = std::to_string(static_cast<int>(StatusCode::kNotRegularFile)) + " registry file " +
                                c.file + " is " + c.kind + ", not a regular file; nothing of it is read\n";
    EXPECT_EQ(*said, refusal + refusal + refusal);
  }
  struct stat info;
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(folder + ".lock")) << "a refused registry is never written";
}

// A registry file is read up to kMaxFileBytes and refused unread beyond (a
// log or a disk image named by mistake is not read into memory whole). The
// files are sparse, of zeros: the one at the limit is read, and refused for
// what it holds.
TEST_F(RegistryKeyTest, AFileBeyondTheSizeLimitIsRefusedUnread) {
  const struct {
    uint64_t bytes;
    StatusCode read;
    StatusCode checked;
  } cases[] = {{registry::kMaxFileBytes, StatusCode::kBadFile, StatusCode::kOk},
               {registry::kMaxFileBytes + 1, StatusCode::kFileTooLarge, StatusCode::kFileTooLarge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile("");
    ASSERT_EQ(::truncate(file_.c_str(), static_cast<off_t>(c.bytes)), 0);
    RegistryKey key;
    const Status read = RegistryKey::Open(Root::kLocalMachine, "", Access::kRead, &key);
    EXPECT_EQ(read.Code(), c.read) << read.Message();
    const Status checked = registry::CheckFile(file_);
    EXPECT_EQ(checked.Code(), c.checked) << checked.Message();
    if (c.read == StatusCode::kFileTooLarge) {
      EXPECT_EQ(read.Message(), "registry file " + file_ + " holds " + std::to_string(c.bytes) +
                                    " bytes, more than a registry file may hold (64 MiB); nothing of it is read");
      EXPECT_EQ(RegistryKey::Create(Root::kLocalMachine, "Software", &key).Code(), StatusCode::kFileTooLarge);
      EXPECT_EQ(fs::file_size(file_), c.bytes) << "a refused registry is never written";
    }
  }
}

TEST_F(RegistryKeyTest, RejectsWhatOneLineCannotHold) {
  RegistryKey key = CreateKey("Software\\Vendor");
  const std::string before = ReadFile();
  EXPECT_EQ(key.SetString("Path", "two\nlines").Code(), StatusCode::kInvalidName);
  EXPECT_EQ(key.SetString("Pa\rth", "x").Code(), StatusCode::kInvalidName);
  EXPECT_EQ(key.SetNumber(std::string_view("a\0b", 3), 1).Code(), StatusCode::kInvalidName);
  RegistryKey bad;
  for (const char* path : {"Software\\\\Vendor", "\\Software", "Software\\", "Soft\nware"}) {
    EXPECT_EQ(RegistryKey::Create(Root::kLocalMachine, path, &bad).Code(), StatusCode::kInvalidName)
        << path;
    EXPECT_EQ(RegistryKey::Open(Root::kLocalMachine, path, Access::kRead, &bad).Code(),
              StatusCode::kInvalidName)
        << path;
  }
  EXPECT_EQ(key.DeleteTree("").Code(), StatusCode::kInvalidName);
  EXPECT_EQ(ReadFile(), before);
}

TEST_F(RegistryKeyTest, ConcurrentWritersFromTwoProcessesKeepEveryWrite) {
  CreateKey("Software\\Shared");
  constexpr int kWrites = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = ::fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      RegistryKey key;
      if (!RegistryKey::Open(Root::kLocalMachine, "Software\\Shared", Access::kWrite, &key).Ok()) {
        ::_exit(2);
      }
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "P" + std::to_string(child) + "-" + std::to_string(i);
        if (!key.SetNumber(name, static_cast<uint32_t>(i)).Ok()) ::_exit(3);
        RegistryKey sub;
        if (!key.Create(name, &sub).Ok()) ::_exit(4);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  }

  RegistryKey shared = OpenKey("Software\\Shared");
  EXPECT_EQ(shared.SubKeys().size(), 2u * kWrites);
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(shared.GetNumber("P" + std::to_string(child) + "-" + std::to_string(i)),
                static_cast<uint32_t>(i));
    }
  }
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(dir_)) leftovers.push_back(entry.path().filename());
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{"registry", "registry.lock"}))
      << "no temporary file may be left behind";
}

TEST_F(RegistryKeyTest, RewriteKeepsTheFilePermissions) {
  CreateKey("Software");
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  ASSERT_TRUE(OpenKey("Software", Access::kWrite).SetString("A", "b").Ok());
  struct stat info;
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RegistryKeyTest, FailedWriteNamesTheFile) {
  registry::SetFileOverride((dir_ / "missing-dir" / "registry").string());
  RegistryKey key;
  Status status = RegistryKey::Create(Root::kLocalMachine, "Software", &key);
  EXPECT_EQ(status.Code(), StatusCode::kIoError);
  EXPECT_NE(status.Message().find((dir_ / "missing-dir" / "registry.lock").string()),
            std::string::npos)
      << status.Message();
}

TEST_F(RegistryKeyTest, LocationComesFromOverrideThenEnvironmentThenDefault) {
  ASSERT_STREQ(registry::EnvironmentVariable(), REGISTRY_ENVIRONMENT_VARIABLE);
  const std::string fromEnvironment = (dir_ / "from-environment").string();
  ::setenv(REGISTRY_ENVIRONMENT_VARIABLE, fromEnvironment.c_str(), 1);
  EXPECT_EQ(registry::RegistryFile(), file_);
  registry::SetFileOverride("");
  EXPECT_EQ(registry::RegistryFile(), fromEnvironment);
  CreateKey("Software\\Env");
  EXPECT_TRUE(fs::exists(fromEnvironment));
  ::setenv(REGISTRY_ENVIRONMENT_VARIABLE, "", 1);
  EXPECT_EQ(registry::RegistryFile(), registry::DefaultFile());
  ::unsetenv(REGISTRY_ENVIRONMENT_VARIABLE);
  EXPECT_EQ(registry::RegistryFile(), registry::DefaultFile());
  EXPECT_TRUE(std::string(registry::DefaultFile()).ends_with("/registry"));
}

}  // namespace
