// ZEPTableAdapter: in-memory tables with transactions, for the tests and the
// benchmark of the data transfer.
//
// A TableClass keeps its committed content as rows by the text of their key
// 0 ("-" between values). Saves and deletes of its objects, and its deletes
// by condition, are written at once; inside a transaction a rollback, or a
// commit told to fail, takes them back.
// The connection journals what reached it ("start:ResyncData",
// "save:3", "commit:ResyncData", "delete:3", ...), so that a test can compare
// the transfer's outcomes with what the table really holds.
//
// Filters select rows by one attribute: "ID<3", "ID>7", "NAME=x" (numbers
// compare as numbers); "" selects every row.
//
// Header only: include it from the test file.
#ifndef ZEPLIB_TESTS_SUPPORT_ZEPTABLEADAPTER_H
#define ZEPLIB_TESTS_SUPPORT_ZEPTABLEADAPTER_H

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZEPConnection.h"
#include "ZEPTransaction.h"
#include "ZEPTestAdapter.h"

namespace ztable {

class TableClass;

// The shared test connection, its transactions undoing the table writes made
// under them.
class TableConnection : public zeptest::TestConnection {
 public:
  TableConnection(ZEPAdapter& prmAdapter, const std::string& prmName) : zeptest::TestConnection(prmAdapter, prmName) {}

  // Runs prmWrite now; inside a transaction prmUndo is kept, to be run at
  // a rollback or a failed commit (reads see the transaction's own writes).
  void Write(const std::function<void()>& prmWrite, std::function<void()> prmUndo) {
    prmWrite();
    if (CurrentTransactionP() != nullptr) undo.push_back(std::move(prmUndo));
  }
  // Takes back the writes of the transaction, last first.
  void Undo() {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    undo.clear();
  }
  void Log(const std::string& prmEvent) {
    if (journal) events.push_back(prmEvent);
  }

  std::vector<std::function<void()>> undo;
  std::vector<std::string> events;
  bool journal = true;       // keep events (the benchmark turns it off)
  int commits = 0;           // commits asked so far
  std::set<int> failCommits; // commit numbers (from 1) that fail
  bool failStart = false;    // starting a transaction fails

 private:
  class Record : public ZEPConnection::Transaction {
   public:
    Record(TableConnection& prmConnection, ZEPTransaction* prmTrans)
        : ZEPConnection::Transaction(prmTrans), connection(prmConnection) {}
    ZEPStatus vCommit(ZEPObjectsStatus&) override {
      connection.Log("commit:" + Name());
      if (connection.failCommits.count(++connection.commits) != 0) {
        connection.Undo();
        // As a database adapter reports it: with the database's own words.
        ZEPStatus refused = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "commit refused by the test");
        refused.SetContext("SQLState", ZEPData(std::string("40001")));
        return refused;
      }
      connection.undo.clear();
      return ZEPStatus();
    }
    ZEPStatus vRollback() override {
      connection.Log("rollback:" + Name());
      connection.Undo();
      return ZEPStatus();
    }

   private:
    // "ResyncData-1234" is journaled as "ResyncData".
    std::string Name() const {
      const std::string name = GetTransaction() == nullptr ? "?" : GetTransaction()->GetName();
      return name.substr(0, name.find('-'));
    }
    TableConnection& connection;
  };

  Transaction* vNewTransaction(ZEPTransaction* prmTrans) override {
    if (failStart) {
      ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "start refused by the test"));
      return nullptr;
    }
    Log("start:" + prmTrans->GetName().substr(0, prmTrans->GetName().find('-')));
    return new Record(*this, prmTrans);
  }
};

// The text of the values at prmOrders, joined by "-".
inline std::string KeyText(const mvvector<ZEPData>& prmRow, const std::vector<unsigned>& prmOrders) {
  std::string text;
  for (size_t i = 0; i < prmOrders.size(); ++i) {
    if (i != 0) text += "-";
    text += prmRow[prmOrders[i]].AsCharP("");
  }
  return text;
}

// A generic object whose save and delete write into its table.
class TableObject : public zeptest::TestObject {
 public:
  TableObject(TableClass& prmClass, const mvvector<ZEPData>& prmValues, zeptest::Counters& prmCounters);

 protected:
  ZEPStatus vSave() override;
  ZEPStatus vDelete() override;

 private:
  mvvector<ZEPData> Row() const;
  TableClass& table;
};

class TableClass : public zeptest::TestClass {
 public:
  TableClass(TableConnection& prmConnection, const std::string& prmName,
             std::initializer_list<zeptest::TestClass::AttrDef> prmAttributes, zeptest::Counters& prmCounters)
      : zeptest::TestClass(prmConnection, prmName, prmAttributes, prmCounters), connection(prmConnection) {}

  // Adds a committed row.
  void Put(const mvvector<ZEPData>& prmRow) { table[KeyText(prmRow, KeyOrders())] = prmRow; }
  // The committed rows, by key text.
  const std::map<std::string, mvvector<ZEPData>>& Rows() const { return table; }

  // The orders of key 0's attributes.
  std::vector<unsigned> KeyOrders() const {
    std::vector<unsigned> orders;
    const ZEPKey& key = GetKey(0);
    for (unsigned i = 0; i < key.GetNbAttribute(); ++i) orders.push_back(static_cast<unsigned>(key.GetAttributeOrder(i)));
    return orders;
  }

  // Whether prmRow passes prmFilter ("" passes).
  bool Selects(const std::string& prmFilter, const mvvector<ZEPData>& prmRow) const {
    if (prmFilter.empty()) return true;
    const std::string::size_type op = prmFilter.find_first_of("=<>");
    if (op == std::string::npos) return false;
    const int order = GetAttributeOrder(prmFilter.substr(0, op));
    if (order < 0) return false;
    const std::string value = prmFilter.substr(op + 1);
    const std::string have = prmRow[static_cast<unsigned>(order)].AsCharP("");
    char* end = nullptr;
    const long wanted = std::strtol(value.c_str(), &end, 10);
    const bool numeric = !value.empty() && *end == '\0';
    switch (prmFilter[op]) {
      case '=': return have == value;
      case '<': return numeric && std::atol(have.c_str()) < wanted;
      default: return numeric && std::atol(have.c_str()) > wanted;
    }
  }

  // Writes and erases a row, to be taken back by a rollback.
  void Store(const std::string& prmKey, const mvvector<ZEPData>& prmRow) {
    auto old = table.find(prmKey);
    const bool existed = old != table.end();
    const mvvector<ZEPData> previous = existed ? old->second : mvvector<ZEPData>();
    connection.Write([this, prmKey, prmRow] { table[prmKey] = prmRow; },
                     [this, prmKey, existed, previous] {
                       if (existed) {
                         table[prmKey] = previous;
                       } else {
                         table.erase(prmKey);
                       }
                     });
  }
  void Erase(const std::string& prmKey) {
    auto old = table.find(prmKey);
    if (old == table.end()) return;
    const mvvector<ZEPData> previous = old->second;
    connection.Write([this, prmKey] { table.erase(prmKey); }, [this, prmKey, previous] { table[prmKey] = previous; });
  }

  std::set<std::string> failSaves;    // key texts whose save fails
  std::set<std::string> failDeletes;  // key texts whose delete fails
  std::set<std::string> fatalDeletes; // key texts whose delete fails Fatal (as a lost connection)
  std::set<std::string> failLookups;  // key texts whose lookup fails
  // Key texts of rows that an iterator reads with a Warning in the error
  // slot, as an adapter reports a value it could not carry exactly.
  std::set<std::string> warnReads;
  // Key texts of rows that an iterator cannot read whole: an Error in the
  // error slot when the row is taken (GetObject), as an adapter that reads
  // a row's values as it is taken reports one it cannot read.
  std::set<std::string> failReads;
  bool fastCount = false;
  bool internalKeyOnNew = false;
  int iterators = 0;  // iterators made
  int failIteratorAt = 0;    // the step (from 1) at which new iterators fail
  ZEPStatus iteratorFailure; // and how
  // Told of each call on a row before it runs: "lookup:<key>", "read:<key>"
  // (every row an iterator hands out), "save:<key>", "delete:<key>" (also
  // each row of a delete by condition).
  std::function<void(const std::string&)> onCall;
  // Every call fails from now on (lookups, saves, deletes, the reads of
  // iterators), as the database calls of a step being stopped do once they
  // are cut.
  bool cut = false;
  TableConnection& connection;

  bool vHasFilterSupport() const override { return true; }
  bool vHasFastCountSupport() const override { return fastCount; }
  bool vIsInternalKeyAvailableOnNewObject() const override { return internalKeyOnNew; }
  int vGetCount(const std::string& prmFilter) const override {
    int n = 0;
    for (const auto& row : table) n += Selects(prmFilter, row.second) ? 1 : 0;
    return n;
  }

 protected:
  ZEPObject vNewObject() override {
    return (new TableObject(*this, mvvector<ZEPData>(), counters))->NewObject();
  }
  ZEPObject vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) override {
    ++counters.backendByKey;
    if (prmIndex == 0) {
      std::vector<unsigned> all;
      for (unsigned i = 0; i < prmFields.size(); ++i) all.push_back(i);
      if (onCall) onCall("lookup:" + KeyText(prmFields, all));
      if (cut) {
        ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "lookup cancelled by the test"));
        return ZEPObject();
      }
      if (failLookups.count(KeyText(prmFields, all)) != 0) {
        // With the database's own words, as a database adapter reports it.
        ZEPStatus refused = ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "lookup refused by the test");
        refused.SetContext("SQLState", ZEPData(std::string("42501")));
        ZEPAdapter::gAddError(refused);
        return ZEPObject();
      }
      auto it = table.find(KeyText(prmFields, all));
      return it == table.end() ? ZEPObject() : Make(it->second);
    }
    return zeptest::TestClass::vGetObject(prmIndex, prmFields);
  }
  ZEPStatus vDeleteObjects(const std::string& prmCondition) override {
    std::vector<std::string> keys;
    for (const auto& row : table)
      if (Selects(prmCondition, row.second)) keys.push_back(row.first);
    for (const std::string& key : keys) {
      if (onCall) onCall("delete:" + key);
      if (cut) return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "delete cancelled by the test");
      connection.Log("delete:" + key), Erase(key);
    }
    SetDeletedCount(static_cast<long>(keys.size()));  // as a database counts the rows of its delete
    return ZEPStatus();
  }
  ZEPIterator vGetIterator(const std::string& prmFilter, const std::string&, unsigned) override;

 private:
  friend class TableObject;
  friend class TableIterator;
  ZEPObject Make(const mvvector<ZEPData>& prmRow) { return (new TableObject(*this, prmRow, counters))->NewObject(); }

  std::map<std::string, mvvector<ZEPData>> table;
};

// The committed rows that a filter selects when the iterator is made.
class TableIterator : public ZEPInternalIterator {
 public:
  TableIterator(TableClass& prmClass, std::vector<mvvector<ZEPData>> prmRows)
      : ZEPInternalIterator(prmClass), owner(prmClass), rows(std::move(prmRows)) {}

  // The step that fails, from 1 (0: none), and its status.
  int failAt = 0;
  ZEPStatus failure;

 protected:
  ~TableIterator() override = default;
  ZEPStatus vGetNext() override {
    current = ZEPObject();
    if (++steps == failAt) return failure;
    if (position >= rows.size()) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    const mvvector<ZEPData>& row = rows[position++];
    current = owner.Make(row);
    const std::string key = KeyText(row, owner.KeyOrders());
    if (owner.onCall) owner.onCall("read:" + key);
    if (owner.cut) {
      current = ZEPObject();
      return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "read cancelled by the test");
    }
    if (owner.warnReads.count(key) != 0)
      ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, -1, "row %s read with a warning", key.c_str()));
    return ZEPStatus();
  }
  ZEPData vGetData(unsigned prmOrder) const override { return current.GetData(prmOrder); }
  ZEPObject vGetObject() const override {
    if (current.IsValid() && taken != steps) {
      taken = steps;
      const std::string key = KeyText(rows[position - 1], owner.KeyOrders());
      if (owner.failReads.count(key) != 0)
        ZEPAdapter::gAddError(ZEPErrorStr(__FILE__, __LINE__, -1, "a value of row %s cannot be read", key.c_str()));
    }
    return current;
  }
  ZEPStatus vReset() override {
    position = 0;
    current = ZEPObject();
    return ZEPStatus();
  }

 private:
  TableClass& owner;
  std::vector<mvvector<ZEPData>> rows;
  size_t position = 0;
  int steps = 0;
  mutable int taken = 0;  // the step whose row was taken
  ZEPObject current;
};

inline ZEPIterator TableClass::vGetIterator(const std::string& prmFilter, const std::string&, unsigned) {
  ++iterators;
  std::vector<mvvector<ZEPData>> rows;
  for (const auto& row : table)
    if (Selects(prmFilter, row.second)) rows.push_back(row.second);
  TableIterator* it = new TableIterator(*this, std::move(rows));
  it->failAt = failIteratorAt;
  it->failure = iteratorFailure;
  return it->NewIterator();
}

inline TableObject::TableObject(TableClass& prmClass, const mvvector<ZEPData>& prmValues,
                                zeptest::Counters& prmCounters)
    : zeptest::TestObject(prmClass, prmValues, prmCounters), table(prmClass) {}

inline mvvector<ZEPData> TableObject::Row() const {
  mvvector<ZEPData> row;
  for (unsigned i = 0; i < table.GetNbAttribute(); ++i) row.push_back(vGetData(i, 0, ZEPObject::AllElements));
  return row;
}

inline ZEPStatus TableObject::vSave() {
  const mvvector<ZEPData> row = Row();
  const std::string key = KeyText(row, table.KeyOrders());
  if (table.onCall) table.onCall("save:" + key);
  if (table.cut) return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "save cancelled by the test");
  if (table.failSaves.count(key) != 0)
    return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "save refused by the test");
  table.connection.Log("save:" + key);
  table.Store(key, row);
  SetSaved();
  return ZEPStatus();
}

inline ZEPStatus TableObject::vDelete() {
  const std::string key = KeyText(Row(), table.KeyOrders());
  if (table.onCall) table.onCall("delete:" + key);
  if (table.cut) return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "delete cancelled by the test");
  if (table.failDeletes.count(key) != 0)
    return ZEPErrorStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "delete refused by the test");
  if (table.fatalDeletes.count(key) != 0)
    return ZEPFatalStr(__FILE__, __LINE__, ZEPMsg::ProviderError, "the connection was lost at the delete");
  table.connection.Log("delete:" + key);
  table.Erase(key);
  return ZEPStatus();
}

// An adapter, a source and a target connection, and the classes made on
// them (held as a connection's class map would hold them). A failed commit
// loses the whole batch (the adapter does not commit on errors).
struct World {
  World()
      : adapter(new zeptest::TestAdapter("Test", false)),
        sourceConnection(new TableConnection(*adapter, "Source")),
        targetConnection(new TableConnection(*adapter, "Target")) {}

  TableClass* MakeClass(TableConnection& prmConnection, const std::string& prmName,
                        std::initializer_list<zeptest::TestClass::AttrDef> prmAttributes) {
    TableClass* cls = new TableClass(prmConnection, prmName, prmAttributes, counters);
    classes.emplace_back(cls);
    return cls;
  }

  zeptest::Counters counters;  // first: outlives every object below
  MVSmartPtr<zeptest::TestAdapter> adapter;
  MVSmartPtr<TableConnection> sourceConnection;
  MVSmartPtr<TableConnection> targetConnection;
  std::vector<MVSmartPtr<TableClass>> classes;
};

}  // namespace ztable

#endif  // ZEPLIB_TESTS_SUPPORT_ZEPTABLEADAPTER_H
