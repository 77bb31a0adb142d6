// TestPaths: where a test program finds, at run time, the programs and modules
// it starts or loads and the files of the build and source trees it reads.
//
// The build puts every program and module into one folder, <build>/bin, the
// test programs among them, and the configuration writes the source folder's
// path into <build>/bin/test-source-dir.txt. A path found from the program's
// own place, rather than compiled in, leaves every test object the same in
// any checkout, so that a second checkout's build takes them from ccache.
//
//   testsupport::BuiltFile("zepregsvr")              // <build>/bin/zepregsvr
//   testsupport::BuildPath("samples/Sales.vrx")      // <build>/samples/Sales.vrx
//   testsupport::SourcePath("scripts/demo-erp.sh")   // <source>/scripts/demo-erp.sh
//
// Each returns a string that lives as long as the program (the same pointer for
// the same argument), so that a result stands where a string literal did, but
// for literal concatenation and constant expressions. Safe from any thread. A
// program that cannot find its own folder, or the source folder's file, says
// so and aborts: none of its tests could run.
//
// Test targets get these through macros (zep_test_paths in
// cmake/ZepHelpers.cmake: ZEPSERVER_PROGRAM, ZEP_MAKE_CONFIG_DB, ...), which
// include this header in each of the target's sources.
#ifndef TESTSUPPORT_TESTPATHS_H
#define TESTSUPPORT_TESTPATHS_H

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace testsupport {
namespace testpaths_detail {

[[noreturn]] inline void Fail(const std::string& prmWhat) {
  std::fprintf(stderr, "testsupport: %s\n", prmWhat.c_str());
  std::abort();
}

// The folder of the running program, with its links resolved.
inline const std::string& ProgramFolder() {
  static const std::string folder = [] {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self) {
      Fail(std::string("cannot read /proc/self/exe: ") + (length < 0 ? std::strerror(errno) : "path too long"));
    }
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
  }();
  return folder;
}

inline const std::string& SourceFolder() {
  static const std::string folder = [] {
    const std::string file = ProgramFolder() + "/test-source-dir.txt";
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) {
      Fail("cannot read " + file + " (" + std::strerror(errno) + "): configure the build again with cmake");
    }
    char line[PATH_MAX + 2];
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    std::string path = read ? line : "";
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty() || path.front() != '/') Fail(file + " names no source folder: configure the build again with cmake");
    return path;
  }();
  return folder;
}

// One copy of each path for the life of the program, never destroyed, so that
// a result is still good in a static destructor.
inline const char* Keep(std::string prmPath) {
  static std::mutex lock;
  static auto* const kept = new std::set<std::string>;
  std::lock_guard<std::mutex> hold(lock);
  return kept->insert(std::move(prmPath)).first->c_str();
}

inline const char* Join(const std::string& prmFolder, const char* prmRelative) {
  return Keep(*prmRelative == '\0' ? prmFolder : prmFolder + '/' + prmRelative);
}

}  // namespace testpaths_detail

// A program or module of the build, by its file name: beside the test program.
inline const char* BuiltFile(const char* prmName) {
  return testpaths_detail::Join(testpaths_detail::ProgramFolder(), prmName);
}

// A path in the build tree ("" for the build folder itself): the folder above
// the test program's.
inline const char* BuildPath(const char* prmRelative) {
  const std::string& bin = testpaths_detail::ProgramFolder();
  return testpaths_detail::Join(bin.substr(0, bin.rfind('/')), prmRelative);
}

// A path in the source tree ("" for the source folder itself).
inline const char* SourcePath(const char* prmRelative) {
  return testpaths_detail::Join(testpaths_detail::SourceFolder(), prmRelative);
}

}  // namespace testsupport

#endif  // TESTSUPPORT_TESTPATHS_H
