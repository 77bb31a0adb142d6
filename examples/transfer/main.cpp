// zep-transfer-demo: the library's data transfer between two databases.
//
// Makes a source and a target SQLite database in a work folder, registers
// the OleDB plug-in in a registry file of that folder, opens both databases
// through the plug-in, matches the two CUSTOMERS classes attribute by name
// and transfers the rows. A second run after a few changes to the source
// updates the target. Every outcome and the target's rows are printed.
//
//   zep-transfer-demo [work-folder]
//
// Without a folder, a new one is made under the system's temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPMatch.h"
#include "ZEPObjectsStatus.h"
#include "ZEPUserExit.h"
#include "ado/ado.h"
#include "comrt/errorinfo.h"
#include "comrt/variant.h"

namespace fs = std::filesystem;

namespace {

const char* const kTable =
    "CREATE TABLE CUSTOMERS (ID INTEGER PRIMARY KEY, NAME NVARCHAR(60) NOT NULL, CITY NVARCHAR(40), "
    "SINCE DATETIME, BALANCE DECIMAL(12,2))";

const std::vector<std::string> kRows = {
    "INSERT INTO CUSTOMERS VALUES (1, 'Ada Lovelace', 'London', '1995-12-10 09:00:00', 1250.50)",
    "INSERT INTO CUSTOMERS VALUES (2, 'Blaise Pascal', 'Clermont', '2001-06-19 14:30:00', 0)",
    "INSERT INTO CUSTOMERS VALUES (3, 'Grace O''Brien', 'Cork', '1968-04-02 08:15:00', -42.75)",
    "INSERT INTO CUSTOMERS VALUES (4, 'Jürgen Müller', 'Zürich', '2040-01-01 00:00:00', 99.99)",
    "INSERT INTO CUSTOMERS VALUES (5, 'Edsger Dijkstra', NULL, NULL, NULL)",
};

// Runs statements on a SQLite file, creating it when asked.
void Execute(const std::string& prmPath, const std::vector<std::string>& prmSql, bool prmCreate) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  const std::string server = prmCreate ? "file:" + prmPath + "?mode=rwc" : prmPath;
  c->Open("Provider=SQLOLEDB;Server=" + server + ";Database=main");
  for (const std::string& s : prmSql) c->Execute(s);
}

void PrintRows(const std::string& prmTitle, const std::string& prmPath) {
  ado::ConnectionPtr c;
  ado::CreateConnection(&c);
  c->Open("Provider=SQLOLEDB;Server=" + prmPath + ";Database=main");
  ado::RecordsetPtr rs = c->Execute("select * from CUSTOMERS order by ID");
  std::cout << prmTitle << "\n";
  for (; !rs->EndOfFile(); rs->MoveNext()) {
    std::cout << "  ";
    for (long i = 0; i < rs->Fields()->Count(); ++i) {
      com::Variant v = rs->Fields()->Item(i)->Value();
      std::cout << (i ? " | " : "") << (v.IsNull() ? std::string("NULL") : v.As(VT_BSTR).ToString());
    }
    std::cout << "\n";
  }
}

const char* ActionName(ZEP::ActionType prmAction) {
  switch (prmAction) {
    case ZEP::Insert: return "insert";
    case ZEP::Update: return "update";
    case ZEP::Delete: return "delete";
    default: return "none";
  }
}

// Matching by name feeds the target's attributes; the target's key is found
// through infos that name it by key ("<key>.<attribute>"), which is what a
// configured field couple of a key attribute gives. This exit adds them for
// the attributes of key 0, taken from the source attribute of the same name.
class KeyCouples : public ZEPMatchContainerUE {
 public:
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    const ZEPClass& target = Builder.GetTarget();
    if (target.GetNbKey() == 0) return;
    const ZEPKey& key = target.GetKey(0);
    for (unsigned i = 0; i < key.GetNbAttribute(); ++i) {
      const std::string name = key.GetAttributeP(i)->GetName();
      Stt.Add(Builder.Match(name, key.GetName() + "." + name, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
    }
  }
};

// Prints the outcomes recorded so far, in the order of the target names,
// and empties the record: an outcome holds its objects alive.
void PrintOutcomes(ZEPAlgorithm& prmAlgo) {
  std::vector<const ZEPObjectsStatus::ObjectStatus*> outcomes;
  for (const auto& entry : prmAlgo.GetObjectsStatus().Get()) outcomes.push_back(&entry.second);
  std::sort(outcomes.begin(), outcomes.end(), [](const auto* a, const auto* b) {
    return a->TargetName.size() != b->TargetName.size() ? a->TargetName.size() < b->TargetName.size()
                                                        : a->TargetName < b->TargetName;
  });
  for (const ZEPObjectsStatus::ObjectStatus* o : outcomes) {
    std::cout << "  " << ActionName(o->Action) << " " << o->TargetName;
    if (o->Status.GetNbStatus() != 0) std::cout << ": " << o->Status;
    std::cout << "\n";
  }
  prmAlgo.GetObjectsStatus().Clear();
}

// At each end of a target transaction, the outcomes of its batch.
class OutcomesAtTransactionEnd : public ZEPConnectionUE {
 public:
  OutcomesAtTransactionEnd(ZEPConnection& prmConnection, ZEPAlgorithm& prmAlgo)
      : connection(prmConnection), algo(prmAlgo) {
    connection.UE().Advise(*this);
  }
  ~OutcomesAtTransactionEnd() override { connection.UE().UnAdvise(*this); }
  void OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction*, bool) override { PrintOutcomes(algo); }

 private:
  ZEPConnection& connection;
  ZEPAlgorithm& algo;
};

// One run of the transfer; answers whether it succeeded.
bool Transfer(ZEPClass& prmSource, ZEPClass& prmTarget) {
  ZEPAlgorithm algo(100, 100);
  algo.SetTargetMatchMode(ZEPAlgorithm::LoadOnDemand);
  ZEPStatus status;
  {
    OutcomesAtTransactionEnd outcomes(prmTarget.GetConnection(), algo);
    status = algo.DataTransfer(prmSource, prmTarget);
  }
  std::cout << "Transferred " << algo.GetObjectProcessed() << " object(s): "
            << (status.IsError() ? "failed" : "done") << "\n";
  PrintOutcomes(algo);
  if (status.IsError()) std::cout << status << "\n";
  return !status.IsError();
}

ZEPClass* Open(const std::string& prmName, const std::string& prmPath) {
  // The connect properties as values, not as a connect text: a path may
  // hold blanks, quotes or a '/' after a blank.
  ZEPCollection<ZEPProperty> properties;
  properties.Add(ZEPProperty("Provider", ZEPData("SQLServer"), ZEP::ReadWrite));
  properties.Add(ZEPProperty("Server", ZEPData(prmPath), ZEP::ReadWrite));
  properties.Add(ZEPProperty("Database", ZEPData("main"), ZEP::ReadWrite));
  ZEPConnection* c = ZEPAdapter::gOpen("OleDB", prmName, properties);
  if (!c) {
    std::cerr << "zep-transfer-demo: cannot open " << prmPath << ":\n" << ZEPAdapter::gGetError(true) << "\n";
    return nullptr;
  }
  ZEPClass* cls = c->GetClassP("CUSTOMERS", false);
  if (!cls) std::cerr << "zep-transfer-demo: no class CUSTOMERS in " << prmPath << "\n" << ZEPAdapter::gGetError(true) << "\n";
  return cls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::cerr << "usage: zep-transfer-demo [work-folder]\n";
    return 2;
  }
  try {
    fs::path folder;
    if (argc == 2) {
      folder = argv[1];
      fs::create_directories(folder);
    } else {
      std::string pattern = (fs::temp_directory_path() / "zep-demo-XXXXXX").string();
      if (!mkdtemp(pattern.data())) {
        std::cerr << "zep-transfer-demo: cannot make a work folder under " << fs::temp_directory_path() << "\n";
        return 1;
      }
      folder = pattern;
    }
    const std::string source = (folder / "source.sqlite").string();
    const std::string target = (folder / "target.sqlite").string();
    if (fs::exists(source) || fs::exists(target)) {
      std::cerr << "zep-transfer-demo: " << folder.string()
                << " already holds source.sqlite or target.sqlite; name an empty folder\n";
      return 1;
    }

    // The registry of this run, and the plug-in that lies beside this program.
    setenv("ZEPREGISTRY", (folder / "registry").c_str(), 1);
    const fs::path plugin = fs::canonical("/proc/self/exe").parent_path() / "libZEPOleDB-2.0-mt.so";
    if (!ZEPAdapter::gRegister("OleDB", plugin.c_str())) {
      std::cerr << "zep-transfer-demo: cannot register " << plugin << "\n" << ZEPAdapter::gGetError(true) << "\n";
      return 1;
    }

    std::vector<std::string> sourceSql = {kTable};
    sourceSql.insert(sourceSql.end(), kRows.begin(), kRows.end());
    Execute(source, sourceSql, true);
    Execute(target, {kTable}, true);
    std::cout << "Work folder: " << folder.string() << "\n\n";
    PrintRows("Source rows:", source);

    ZEPClass* src = Open("source", source);
    ZEPClass* dst = Open("target", target);
    if (!src || !dst) return 1;
    KeyCouples keyCouples;
    ZEPMatchContainer::gInstance.UE().Advise(keyCouples);
    const ZEPMatch* match = ZEPMatchContainer::gMatchClass(*src, *dst, true);
    ZEPMatchContainer::gInstance.UE().UnAdvise(keyCouples);
    if (!match || ZEPAdapter::gGetError(false).IsError()) {
      std::cerr << "zep-transfer-demo: cannot match the classes\n" << ZEPAdapter::gGetError(true) << "\n";
      return 1;
    }

    std::cout << "\nFirst run (the target is empty):\n";
    bool ok = Transfer(*src, *dst);
    PrintRows("Target rows:", target);

    Execute(source, {"UPDATE CUSTOMERS SET CITY = 'Eindhoven', BALANCE = 10 WHERE ID = 5",
                     "INSERT INTO CUSTOMERS VALUES (6, 'Alan Turing', 'Manchester', '1999-01-01 12:00:00', 7)"},
            false);
    std::cout << "\nSecond run (one row changed, one added in the source):\n";
    ok = Transfer(*src, *dst) && ok;
    PrintRows("Target rows:", target);

    ZEPAdapter::gCloseAll("");
    return ok ? 0 : 1;
  } catch (const com::ComError& e) {
    std::cerr << "zep-transfer-demo: database error: " << e.Description() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "zep-transfer-demo: " << e.what() << "\n";
  }
  return 1;
}
