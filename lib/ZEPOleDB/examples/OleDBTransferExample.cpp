// OleDBTransferExample: makes two SQLite databases, one with sample
// customers, installs the OleDB plug-in in a registry file of its own, and
// transfers the table from one database into the other with the library's
// data transfer, printing the outcome.
//
//   OleDBTransferExample [folder]     (default: a new temporary folder)
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "OleDBAdapter.h"
#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "ado/ado.h"
#include "registry/RegistryKey.h"

namespace {

void Run(const std::string& prmPath, const char* const* prmStatements) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=file:" + prmPath + "?mode=rwc;Database=main");
  for (; *prmStatements; ++prmStatements) c->Execute(*prmStatements);
}

const char* const kTable =
    "CREATE TABLE CUSTOMER (ID INT NOT NULL PRIMARY KEY, NAME NVARCHAR(40), CITY NVARCHAR(40), "
    "BALANCE DECIMAL(10,2), SINCE DATETIME)";

// Matches the attributes by name, those of the key also through the key, so
// that targets are found by key.
class KeyMatch : public ZEPMatchContainerUE {
 public:
  explicit KeyMatch(const ZEPClass& prmTarget) : target(prmTarget) { ZEPMatchContainer::gInstance.UE().Advise(*this); }
  ~KeyMatch() override { ZEPMatchContainer::gInstance.UE().UnAdvise(*this); }
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPKey& key = target.GetKey(0);
    for (ZEPAttribute* a : target.GetAttributes()) {
      Stt.Add(Builder.Match(a->GetName(), a->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
      if (key.GetAttributeP(a->GetName()))
        Stt.Add(Builder.Match(a->GetName(), key.GetName() + "." + a->GetName(), ZEPMatch::Matched, ZEPMatch::Both,
                              ZEPMatch::Sync));
    }
  }
  const ZEPClass& target;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    std::string pattern = (fs::temp_directory_path() / "zep-example-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    dir = pattern;
  }
  const std::string source = (dir / "source.sqlite").string();
  const std::string target = (dir / "target.sqlite").string();
  fs::remove(source);
  fs::remove(target);
  const char* const sourceRows[] = {
      kTable,
      "INSERT INTO CUSTOMER VALUES (1, 'Ada Lovelace', 'London', 120.50, '1843-07-01 09:00:00')",
      "INSERT INTO CUSTOMER VALUES (2, 'O''Brien & Söhne', 'Zürich', -3.25, '2001-02-03 04:05:06')",
      "INSERT INTO CUSTOMER VALUES (3, 'Grace Hopper', NULL, NULL, NULL)",
      nullptr};
  const char* const targetRows[] = {kTable, "INSERT INTO CUSTOMER VALUES (2, 'old name', 'Basel', 0, NULL)", nullptr};
  Run(source, sourceRows);
  Run(target, targetRows);

  // The plug-in is installed in a registry file of this example's own and
  // loaded by its name, as the server loads it.
  registry::SetFileOverride((dir / "registry").string());
  if (DllRegisterServer() != 0) {
    std::cerr << "cannot install the OleDB plug-in\n";
    return 1;
  }
  ZEPConnection* from = ZEPAdapter::gOpen("OleDB", "source", ("/Provider:SQLServer /Database:main /Server:" + source).c_str());
  ZEPConnection* to = ZEPAdapter::gOpen("OleDB", "target", ("/Provider:SQLServer /Database:main /Server:" + target).c_str());
  if (!from || !to) {
    std::cerr << "cannot open the databases: " << ZEPAdapter::gGetError(true) << "\n";
    return 1;
  }
  ZEPClass* src = from->GetClassP("CUSTOMER", false);
  ZEPClass* dst = to->GetClassP("CUSTOMER", false);
  KeyMatch match(*dst);
  ZEPMatchContainer::gMatchClass(*src, *dst, false);

  ZEPAlgorithm algo;
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  const ZEPStatus run = algo.DataTransfer(*src, *dst);
  std::cout << "Transfer of CUSTOMER from " << source << " to " << target << ": "
            << (run.IsError() ? "failed" : "done") << "\n";
  if (!run.IsOk()) std::cout << run << "\n";
  const char* const actions[] = {"insert", "update", "delete", "-"};
  for (const auto& entry : algo.GetObjectsStatus().Get()) {
    const auto& o = entry.second;
    std::cout << "  " << actions[o.Action] << " " << o.Target.GetUniqueKey(0, "/") << ": "
              << (o.Status.IsOk() ? std::string("ok") : std::string(o.Status.GetMsg())) << "\n";
  }
  std::cout << "Target rows:\n";
  ZEPIterator it = dst->GetIterator("", "ID", 100);
  while (it.GetNext().IsOk()) {
    std::cout << "  ";
    it.GetObject().Dump(std::cout);
    std::cout << "\n";
  }
  ZEPAdapter::gCloseAll("");
  return run.IsError() ? 1 : 0;
}
