// erpsim-admin: looks after the VRX bundles of the simulated ERP.
//
//   erpsim-admin typelib <bundle>            writes <bundle>/typelib.xml from
//                                            the definition documents
//   erpsim-admin register <bundle> <module>  registers the bundle's coclasses,
//                                            served by <module>
//   erpsim-admin unregister <bundle>         removes that registration
//   erpsim-admin list <bundle>               prints "<coclass> {clsid}" a line
//   erpsim-admin init <config> <bundle>      makes the stores of the bus
//                                            components of <config> with the
//                                            tables of the bundle's classes
//   erpsim-admin seed <config> <bundle>      the same, then the sample rows of
//                                            the bundle's backend.xml
//   erpsim-admin fault <store> <member> <class> <hresult> <description> <count>
//                                            makes the next <count> calls of a
//                                            manager member fail ("" class: any)
//   erpsim-admin calls <store>               prints the store's call log
//
// Exit codes: 0 done, 1 failed (the reason on stderr; nothing was changed),
// 2 wrong arguments (usage on stderr).
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comrt/bstr.h"
#include "comrt/errorinfo.h"
#include "comrt/ptr.h"
#include "comrt/typelib.h"
#include "erpsim/bundle.h"
#include "erpsim/config.h"
#include "erpsim/definitions.h"
#include "erpsim/store.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

enum ExitCode { kDone = 0, kFailed = 1, kUsage = 2 };

constexpr const char* kUsageText =
    "usage: erpsim-admin typelib <bundle>\n"
    "       erpsim-admin register <bundle> <module>\n"
    "       erpsim-admin unregister <bundle>\n"
    "       erpsim-admin list <bundle>\n"
    "       erpsim-admin init <config> <bundle>\n"
    "       erpsim-admin seed <config> <bundle>\n"
    "       erpsim-admin fault <store> <member> <class> <hresult> <description> <count>\n"
    "       erpsim-admin calls <store>\n"
    "Looks after the VRX bundles (<Name>.vrx folders) of the simulated ERP.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "erpsim-admin: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "erpsim-admin: %s\n", what.c_str());
  return kFailed;
}

// The thread's error info text after a failed call, or the HRESULT's text.
std::string LastError(HRESULT hr) {
  com::Ptr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    com::Bstr text;
    info->GetDescription(text.GetAddress());
    if (!text.empty()) return text.str();
  }
  return com::HResultMessage(hr);
}

// Writes text to path through a temporary file beside it, so that a reader
// sees the old file or the whole new one, never a part.
bool WriteWhole(const fs::path& path, const std::string& text, std::string* error) {
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot create a file in " + path.parent_path().string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : savedErrno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

int MakeTypeLib(const std::string& bundle) {
  erpsim::Definitions definitions;
  std::string error;
  if (!erpsim::ReadBundle(bundle, &definitions, &error)) return Fail(error);
  std::string xml;
  if (!erpsim::TypeLibraryXml(erpsim::BundleName(bundle), definitions, &xml, &error)) return Fail(error);
  if (!WriteWhole(fs::path(bundle) / erpsim::kTypeLibFile, xml, &error)) return Fail(error);
  return kDone;
}

// Makes the store of every bus component of the configuration that names
// one, with the tables of the bundle's stored classes.
int InitStores(const std::string& configFile, const std::string& bundle) {
  erpsim::Config config;
  erpsim::Definitions definitions;
  std::vector<erpsim::StoreTable> tables;
  std::string error;
  if (!config.Load(configFile, &error) || !erpsim::ReadBundle(bundle, &definitions, &error) ||
      !erpsim::StoreSchema(definitions, &tables, &error)) {
    return Fail(error);
  }
  for (const erpsim::BusComponent& c : config.Components()) {
    if (c.store.empty()) continue;
    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(c.store, true, &error);
    if (!store || !store->CreateSchema(tables, &error)) return Fail(error);
  }
  return kDone;
}

// Makes the stores as init does and fills them with the sample rows of the
// bundle's backend.xml (each <Seed> with :Company bound to the component's
// company).
int SeedStores(const std::string& configFile, const std::string& bundle) {
  if (int rc = InitStores(configFile, bundle); rc != kDone) return rc;
  erpsim::Config config;
  erpsim::Definitions definitions;
  std::string error;
  if (!config.Load(configFile, &error) || !erpsim::ReadBundle(bundle, &definitions, &error)) return Fail(error);
  for (const erpsim::BusComponent& c : config.Components()) {
    if (c.store.empty()) continue;
    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(c.store, false, &error);
    if (!store || !store->Exec("BEGIN IMMEDIATE", &error)) return Fail(error);
    for (const std::string& sql : definitions.seedSql) {
      sqlite3_stmt* st = nullptr;
      const char* rest = sql.c_str();
      // A seed may hold several statements.
      while (rest && *rest) {
        if (sqlite3_prepare_v2(store->Db(), rest, -1, &st, &rest) != SQLITE_OK) {
          error = store->File() + ": " + sqlite3_errmsg(store->Db());
          store->Exec("ROLLBACK", &error);
          return Fail(error);
        }
        if (!st) continue;
        if (int index = sqlite3_bind_parameter_index(st, ":Company"); index > 0) {
          if (c.company) sqlite3_bind_int(st, index, *c.company);
          else sqlite3_bind_null(st, index);
        }
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
          std::string ignored;
          error = store->File() + ": " + sqlite3_errmsg(store->Db());
          store->Exec("ROLLBACK", &ignored);
          return Fail(error);
        }
      }
    }
    if (!store->Exec("COMMIT", &error)) return Fail(error);
  }
  return kDone;
}

// Adds a fault to a store: the next count calls of member (of class, or of
// any class when it is "") fail with hresult and description.
int AddFault(const std::vector<std::string>& a) {
  char* end = nullptr;
  const long long hr = std::strtoll(a[3].c_str(), &end, 0);
  if (a[3].empty() || *end) return Usage("the HRESULT \"" + a[3] + "\" is not a number");
  const long long count = std::strtoll(a[5].c_str(), &end, 10);
  if (a[5].empty() || *end || count < 0) return Usage("the count \"" + a[5] + "\" is not a number");
  std::string error;
  std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(a[0], false, &error);
  if (!store) return Fail(error);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(store->Db(),
                         "INSERT INTO \"_faults\" (\"member\", \"class\", \"hresult\", \"description\", \"count\") "
                         "VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &st, nullptr) != SQLITE_OK) {
    return Fail(store->File() + ": " + sqlite3_errmsg(store->Db()));
  }
  sqlite3_bind_text(st, 1, a[1].c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, a[2].c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, static_cast<int32_t>(static_cast<uint32_t>(hr)));
  sqlite3_bind_text(st, 4, a[4].c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 5, count);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Fail(store->File() + ": " + sqlite3_errmsg(store->Db()));
  return kDone;
}

// Prints the call log of a store: "<member> <class> (<args>)" a line.
int PrintCalls(const std::string& file) {
  std::string error;
  std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(file, false, &error);
  if (!store) return Fail(error);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(store->Db(), "SELECT \"member\", \"class\", \"args\" FROM \"_calls\" ORDER BY \"seq\"", -1,
                         &st, nullptr) != SQLITE_OK) {
    return Fail(store->File() + ": " + sqlite3_errmsg(store->Db()));
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return t ? t : "";
    };
    std::printf("%s %s (%s)\n", text(0), text(1), text(2));
  }
  sqlite3_finalize(st);
  return std::fflush(stdout) == 0 ? kDone : Fail(std::string("cannot write the log: ") + std::strerror(errno));
}

struct CoClass {
  std::string name;
  CLSID clsid;
};

// The coclasses of the bundle's type library and the library's name.
bool ReadCoClasses(const std::string& bundle, std::string* library, std::vector<CoClass>* coclasses,
                   std::string* error) {
  const std::string file = (fs::path(bundle) / erpsim::kTypeLibFile).string();
  com::Ptr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(file.c_str(), lib.GetAddressOf());
  if (FAILED(hr)) {
    *error = LastError(hr);
    return false;
  }
  com::Bstr name;
  lib->GetDocumentation(-1, name.GetAddress(), nullptr, nullptr, nullptr);
  *library = name.empty() ? erpsim::BundleName(bundle) : name.str();
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
    com::Ptr<ITypeInfo> info;
    TYPEATTR* attr = nullptr;
    com::Bstr coclass;
    if (FAILED(lib->GetTypeInfo(i, info.GetAddressOf())) || FAILED(info->GetTypeAttr(&attr))) {
      *error = file + ": cannot read type " + std::to_string(i);
      return false;
    }
    coclasses->push_back({"", attr->guid});
    info->ReleaseTypeAttr(attr);
    info->GetDocumentation(MEMBERID_NIL, coclass.GetAddress(), nullptr, nullptr, nullptr);
    coclasses->back().name = coclass.str();
  }
  return true;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + com::GuidToString(clsid); }

registry::Status SetValue(const std::string& key, const std::string& name, const std::string& value) {
  registry::RegistryKey k;
  registry::Status st = registry::RegistryKey::Create(registry::Root::kClassesRoot, key, &k);
  return st.Ok() ? k.SetString(name, value) : st;
}

registry::Status DeleteKey(const std::string& key) {
  registry::RegistryKey root;
  registry::Status st = registry::RegistryKey::Open(registry::Root::kClassesRoot, "", registry::Access::kWrite, &root);
  if (st.Ok()) st = root.DeleteTree(key);
  return st.Code() == registry::StatusCode::kNotFound ? registry::Status() : st;
}

std::optional<std::string> GetValue(const std::string& key, const std::string& name) {
  registry::RegistryKey k;
  if (!registry::RegistryKey::Open(registry::Root::kClassesRoot, key, registry::Access::kRead, &k).Ok())
    return std::nullopt;
  return k.GetString(name);
}

// The absolute form of a bundle path, with links resolved when it exists.
std::string BundlePath(const std::string& bundle) {
  std::error_code ec;
  fs::path p = fs::canonical(bundle, ec);
  if (ec) p = fs::absolute(bundle).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

int Register(const std::string& bundleArg, const std::string& moduleArg) {
  std::error_code ec;
  if (!fs::is_directory(bundleArg, ec)) return Fail(bundleArg + ": not a bundle folder");
  const fs::path module = fs::canonical(moduleArg, ec);
  if (ec || !fs::is_regular_file(module, ec)) return Fail(moduleArg + ": no such module file");
  const std::string bundle = BundlePath(bundleArg);
  std::string library, error;
  std::vector<CoClass> coclasses;
  if (!ReadCoClasses(bundle, &library, &coclasses, &error)) return Fail(error);

  // All of the entries or none: what was written is taken back at the
  // first failure.
  std::vector<std::string> written;
  registry::Status st;
  for (const CoClass& c : coclasses) {
    const std::string progId = library + "." + c.name;
    written.push_back(ClassKey(c.clsid));
    st = SetValue(ClassKey(c.clsid) + "\\InprocServer32", "", module.string());
    if (st.Ok()) st = SetValue(ClassKey(c.clsid), erpsim::kBundleValue, bundle);
    if (st.Ok()) st = SetValue(ClassKey(c.clsid) + "\\ProgID", "", progId);
    if (st.Ok()) written.push_back(progId);
    if (st.Ok()) st = SetValue(progId + "\\CLSID", "", com::GuidToString(c.clsid));
    if (!st.Ok()) break;
  }
  if (!st.Ok()) {
    for (const std::string& key : written) DeleteKey(key);
    return Fail("cannot register " + bundle + ": " + st.Message());
  }
  return kDone;
}

int Unregister(const std::string& bundleArg) {
  const std::string bundle = BundlePath(bundleArg);
  std::string library, error;
  std::vector<CoClass> coclasses;
  if (!ReadCoClasses(bundle, &library, &coclasses, &error)) return Fail(error);
  for (const CoClass& c : coclasses) {
    // Only this bundle's own entries: a class registered for another
    // bundle stays.
    if (GetValue(ClassKey(c.clsid), erpsim::kBundleValue) != bundle) continue;
    const std::string progId = library + "." + c.name;
    registry::Status st;
    if (GetValue(progId + "\\CLSID", "") == com::GuidToString(c.clsid)) st = DeleteKey(progId);
    if (st.Ok()) st = DeleteKey(ClassKey(c.clsid));
    if (!st.Ok()) return Fail("cannot unregister " + bundle + ": " + st.Message());
  }
  return kDone;
}

int List(const std::string& bundle) {
  std::string library, error;
  std::vector<CoClass> coclasses;
  if (!ReadCoClasses(bundle, &library, &coclasses, &error)) return Fail(error);
  for (const CoClass& c : coclasses) std::printf("%s %s\n", c.name.c_str(), com::GuidToString(c.clsid).c_str());
  return std::fflush(stdout) == 0 ? kDone : Fail(std::string("cannot write the list: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "-h" || a == "-?" || a == "--help") {
      std::fputs(kUsageText, stdout);
      return kDone;
    }
    // A negative number (an HRESULT) is an argument, not an option.
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) return Usage("unknown option \"" + a + "\"");
  }
  if (args.empty()) return Usage("no command given");
  const std::string& command = args[0];
  const size_t operands = args.size() - 1;
  if (command == "typelib" && operands == 1) return MakeTypeLib(args[1]);
  if (command == "register" && operands == 2) return Register(args[1], args[2]);
  if (command == "unregister" && operands == 1) return Unregister(args[1]);
  if (command == "list" && operands == 1) return List(args[1]);
  if (command == "init" && operands == 2) return InitStores(args[1], args[2]);
  if (command == "seed" && operands == 2) return SeedStores(args[1], args[2]);
  if (command == "fault" && operands == 6) return AddFault({args.begin() + 1, args.end()});
  if (command == "calls" && operands == 1) return PrintCalls(args[1]);
  if (command == "typelib" || command == "register" || command == "unregister" || command == "list" ||
      command == "init" || command == "seed" || command == "fault" || command == "calls")
    return Usage("wrong number of arguments for " + command);
  return Usage("unknown command \"" + command + "\"");
}
