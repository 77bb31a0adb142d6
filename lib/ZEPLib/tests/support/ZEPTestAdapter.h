// ZEPTestAdapter: the small in-memory adapter the library's tests share: one
// adapter, one connection and one class, which the table and row fakes
// (ZEPTableAdapter.h, ZEPRowClass.h) refine.
//
// A TestAdapter opens TestConnections ("invalid" as connect text makes an
// invalid one). A TestConnection journals its close, its end and the end of
// its transactions into TheJournal() ("close:Conn", "destroyed:Conn",
// "commit:T2", "rollback:T1"), and a transaction named in the journal's
// failing list fails its commit or rollback with ZEPMsg::ProviderError. The
// classes it makes when asked by name are TestClasses: "None*" is none,
// "Bad*" an invalid class, and the digit after the first "L" its level.
//
// A TestClass is described in its constructor (attributes by name and type;
// keys and foreign keys through ZEPClass's public AddKey/AddForeignKey) and
// keeps a "backend": rows of values that its lookups search. Every call that
// reaches the backend, and every object made and freed, is counted in a
// Counters record that the test owns, so that it outlives the objects (a
// detached object can outlive its class).
//
//   zeptest::World w;                         // adapter, connection, counters
//   auto cls = w.MakeClass("ORDERS", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}});
//   cls->AddKey("PK", Names{"ID"}, false);
//   cls->rows.push_back(Row(7, "seven"));
//   ZEPObject o = cls->GetObject(0, ZEPData(7), ZEP::SearchBoth);
//   EXPECT_EQ(w.counters.backendByKey, 1);
//
// Header only: include it from the test file.
#ifndef ZEPLIB_TESTS_SUPPORT_ZEPTESTADAPTER_H
#define ZEPLIB_TESTS_SUPPORT_ZEPTESTADAPTER_H

#include <atomic>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "MVSmartPtr.h"
#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPInternalObjectImpl.h"
#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "ZEPObjectsStatus.h"
#include "ZEPTransaction.h"
#include "mvvector.h"

// Reaches the class's private Disconnect, as a connection's close does.
struct ZEPClassTestHook {
  static ZEPStatus Disconnect(ZEPClass& prmClass) { return prmClass.Disconnect(); }
};

namespace zeptest {

// What connections and their transactions did, in order, for the whole
// process: fixtures that look at it reset it first.
struct Journal {
  std::vector<std::string> events;
  // Names of transactions whose commit (or rollback) fails with ZEPMsg::ProviderError (3059).
  std::vector<std::string> failing;
  bool Fails(const std::string& prmName) const {
    for (const std::string& n : failing) {
      if (n == prmName) return true;
    }
    return false;
  }
};

inline Journal& TheJournal() {
  static Journal journal;
  return journal;
}

// What the backend and the objects were asked.
// Atomic, so that tests may make and free objects on several threads.
struct Counters {
  std::atomic<int> objectsMade{0};    // TestObject constructions
  std::atomic<int> objectsFreed{0};   // TestObject destructions
  std::atomic<int> backendByKey{0};   // vGetObject by key values
  std::atomic<int> backendByCond{0};  // vGetObject by condition
  std::atomic<int> saves{0};          // vSave
  std::atomic<int> deletes{0};        // vDelete
};

// A value list from plain values: Row(7, "seven", ZEPData(0L, ZEP::Null)).
inline void AppendRow(mvvector<ZEPData>&) {}
template <class T, class... R>
void AppendRow(mvvector<ZEPData>& prmRow, const T& prmFirst, const R&... prmRest) {
  prmRow.push_back(ZEPData(prmFirst));
  AppendRow(prmRow, prmRest...);
}
template <class... T>
mvvector<ZEPData> Row(const T&... prmValues) {
  mvvector<ZEPData> row;
  AppendRow(row, prmValues...);
  return row;
}

// Attribute names for AddKey/AddForeignKey.
struct Names {
  Names(std::initializer_list<const char*> prmNames) : names(prmNames) {}
  const char** data() { return names.data(); }
  unsigned size() const { return static_cast<unsigned>(names.size()); }
  std::vector<const char*> names;
};

class TestAdapter : public ZEPAdapter {
 public:
  explicit TestAdapter(const std::string& prmName = "Test", bool prmCommitOnErrors = true)
      : ZEPAdapter(prmName), commitOnErrors(prmCommitOnErrors) {}
  bool vIsReadable() const override { return readable; }
  bool vIsWritable() const override { return writable; }
  bool vCommitOnErrors() const override { return commitOnErrors; }

  bool readable = true;
  bool writable = true;
  bool commitOnErrors;

 private:
  ZEPConnection* vNewConnection(const std::string& prmName, const char* prmText) override;
  ZEPConnection* vNewConnection(const std::string& prmName, const ZEPCollection<ZEPProperty>&) override;
};

// A transaction record that journals its end; see the file comment.
class TestTransactionRecord : public ZEPConnection::Transaction {
 public:
  explicit TestTransactionRecord(ZEPTransaction* prmTrans) : ZEPConnection::Transaction(prmTrans) {}
  ZEPStatus vCommit(ZEPObjectsStatus&) override { return End("commit"); }
  ZEPStatus vRollback() override { return End("rollback"); }

 private:
  ZEPStatus End(const std::string& prmWhat) {
    const std::string name = GetTransaction() == nullptr ? "?" : GetTransaction()->GetName();
    TheJournal().events.push_back(prmWhat + ":" + name);
    if (TheJournal().Fails(name)) return ZEPError(__FILE__, __LINE__, ZEPMsg::ProviderError);
    return ZEPStatus();
  }
};

class TestConnection : public ZEPConnection {
 public:
  TestConnection(ZEPAdapter& prmAdapter, const std::string& prmName, bool prmValid = true)
      : ZEPConnection(prmAdapter, prmName), valid(prmValid) {}
  ~TestConnection() override { TheJournal().events.push_back("destroyed:" + GetName()); }

  using ZEPConnection::EndTransactions;

 protected:
  ZEPStatus vClose() override {
    TheJournal().events.push_back("close:" + GetName());
    return ZEPStatus();
  }
  ZEPClass* vNewClass(const std::string& prmName) override;
  Transaction* vNewTransaction(ZEPTransaction* prmTrans) override { return new TestTransactionRecord(prmTrans); }
  bool vIsValid() const override { return valid; }

 private:
  bool valid;
};

class TestAttribute : public ZEPAttribute {
 public:
  TestAttribute(ZEPClass& prmClass, const std::string& prmName, ZEP::DataType prmType)
      : ZEPAttribute(prmClass, prmName, prmType) {}
  ZEPClass* vGetVectorClassP() const override { return vectorClassP; }
  const ZEPValueList& vGetValueList() const override { return EmptyValueList(); }
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }

  ZEPClass* vectorClassP = nullptr;
};

class TestClass;

// A generic object that counts its life, its saves and its deletes.
class TestObject : public ZEPInternalObjectImpl {
 public:
  TestObject(ZEPClass& prmClass, const mvvector<ZEPData>& prmValues, Counters& prmCounters)
      : ZEPInternalObjectImpl(prmClass, prmValues), counters(prmCounters) {
    ++counters.objectsMade;
  }
  TestObject(ZEPClass& prmClass, mvvector<ZEPData>&& prmValues, Counters& prmCounters)
      : ZEPInternalObjectImpl(prmClass, std::move(prmValues)), counters(prmCounters) {
    ++counters.objectsMade;
  }
  ~TestObject() override { ++counters.objectsFreed; }

  using ZEPInternalObjectImpl::GetModifiedFields;
  using ZEPInternalObjectImpl::GetNullFields;
  using ZEPInternalObjectImpl::GetUndefinedFields;
  using ZEPInternalObjectImpl::SetSaved;
  using ZEPInternalObjectImpl::vGetCount;
  using ZEPInternalObjectImpl::vGetData;
  using ZEPInternalObjectImpl::vIsModified;
  using ZEPInternalObjectImpl::vIsNew;
  using ZEPInternalObjectImpl::vSetData;
  using ZEPInternalObject::SetForeignKeyFromIterator;

  bool valid = true;          // what vIsValid answers
  ZEPStatus saveResult;       // what vSave answers (success: SetSaved)
  ZEPStatus deleteResult;     // what vDelete answers

 protected:
  bool vIsValid() const override { return valid; }
  ZEPStatus vSave() override {
    ++counters.saves;
    if (saveResult.GetSeverity() == ZEP::Ok) SetSaved();
    return saveResult;
  }
  ZEPStatus vDelete() override {
    ++counters.deletes;
    return deleteResult;
  }

 private:
  Counters& counters;
};

// A class over rows held in memory.
class TestClass : public ZEPClass {
 public:
  struct AttrDef {
    const char* name;
    ZEP::DataType type;
  };

  TestClass(ZEPConnection& prmConnection, const std::string& prmName, std::initializer_list<AttrDef> prmAttributes,
            Counters& prmCounters)
      : ZEPClass(prmConnection, prmName), counters(prmCounters) {
    for (const AttrDef& def : prmAttributes) {
      attributes.emplace_back(*this, def.name, def.type);
      AddAttribute(attributes.back());
    }
  }

  // A key or foreign key by attribute names; the status of the class.
  ZEPStatus Key(const std::string& prmName, Names prmNames, bool prmInternal = false) {
    return AddKey(prmName, prmNames.data(), prmNames.size(), prmInternal);
  }
  ZEPStatus ForeignKey(const std::string& prmName, const ZEPClass& prmForeign, unsigned prmIndex, Names prmNames) {
    return AddForeignKey(prmName, prmForeign, prmIndex, prmNames.data());
  }

  // An object loaded from prmValues (not new), and a new one.
  ZEPObject Load(const mvvector<ZEPData>& prmValues) {
    return (new TestObject(*this, prmValues, counters))->NewObject();
  }
  ZEPObject Create() { return (new TestObject(*this, mvvector<ZEPData>(), counters))->NewObject(); }
  // Loaded as Load does, taking prmValues over (as an adapter's row reader).
  ZEPObject LoadTaking(mvvector<ZEPData>& prmValues) {
    return (new TestObject(*this, std::move(prmValues), counters))->NewObject();
  }

  // The TestObject behind a handle.
  static TestObject* Impl(const ZEPObject& prmObject) {
    return dynamic_cast<TestObject*>(prmObject.GetInternalObjectP());
  }

  bool vIsValid() const override { return valid; }
  unsigned int vGetLevel() const override { return level; }
  ZEPObject vNewObject() override { return Create(); }
  // The first row whose key prmIndex has the texts of prmFields, loaded.
  ZEPObject vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) override {
    ++counters.backendByKey;
    const ZEPKey& key = GetKey(prmIndex);
    for (const mvvector<ZEPData>& row : rows) {
      bool same = true;
      for (unsigned i = 0; i < key.GetNbAttribute() && same; ++i)
        same = std::string(row[key.GetAttributeOrder(i)].AsCharP("")) == prmFields[i].AsCharP("");
      if (same) return Load(row);
    }
    return ZEPObject();
  }
  ZEPObject vGetObject(const std::string&) override {
    ++counters.backendByCond;
    return ZEPObject();
  }

  std::vector<mvvector<ZEPData>> rows;  // the backend
  Counters& counters;
  std::deque<TestAttribute> attributes;  // storage that never moves
  bool valid = true;                     // what vIsValid answers
  unsigned level = 0;                    // what vGetLevel answers
};

// The counters of the classes a connection makes itself, by name.
inline Counters& ConnectionClassCounters() {
  static Counters counters;
  return counters;
}

inline ZEPClass* TestConnection::vNewClass(const std::string& prmName) {
  if (prmName.rfind("None", 0) == 0) return nullptr;
  auto* cls = new TestClass(*this, prmName, {}, ConnectionClassCounters());
  cls->valid = prmName.rfind("Bad", 0) != 0;
  const std::string::size_type l = prmName.find('L');
  cls->level = l == std::string::npos ? 0 : static_cast<unsigned>(prmName[l + 1] - '0');
  return cls;
}

inline ZEPConnection* TestAdapter::vNewConnection(const std::string& prmName, const char* prmText) {
  return new TestConnection(*this, prmName, std::string(prmText) != "invalid");
}

inline ZEPConnection* TestAdapter::vNewConnection(const std::string& prmName, const ZEPCollection<ZEPProperty>&) {
  return new TestConnection(*this, prmName, true);
}

// An iterator over a list of objects; optionally fails with prmFailure at
// position prmFailAt instead of yielding that object.
class TestIterator : public ZEPInternalIterator {
 public:
  TestIterator(ZEPClass& prmClass, std::vector<ZEPObject> prmObjects, ZEPStatus prmFailure = ZEPStatus(),
               std::size_t prmFailAt = static_cast<std::size_t>(-1))
      : ZEPInternalIterator(prmClass), objects(std::move(prmObjects)), failure(prmFailure), failAt(prmFailAt) {}
  ~TestIterator() override = default;

  static ZEPIterator Make(ZEPClass& prmClass, std::vector<ZEPObject> prmObjects, ZEPStatus prmFailure = ZEPStatus(),
                          std::size_t prmFailAt = static_cast<std::size_t>(-1)) {
    return (new TestIterator(prmClass, std::move(prmObjects), prmFailure, prmFailAt))->NewIterator();
  }

 protected:
  ZEPStatus vGetNext() override {
    current = ZEPObject();
    if (position == failAt) return failure;
    if (position >= objects.size()) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
    current = objects[position++];
    return ZEPStatus();
  }
  ZEPData vGetData(unsigned prmOrder) const override { return current.GetData(prmOrder); }
  ZEPObject vGetObject() const override { return current; }
  ZEPStatus vReset() override {
    position = 0;
    return ZEPStatus();
  }

 private:
  std::vector<ZEPObject> objects;
  ZEPStatus failure;
  std::size_t failAt;
  std::size_t position = 0;
  ZEPObject current;
};

// An adapter and one connection, held like the registry holds them, and the
// counters of everything made under them. Classes are held too (as the
// connection's class map would); Release() drops a class's hold.
struct World {
  World() : adapter(new TestAdapter()), connection(new TestConnection(*adapter, "TestConn")) {}

  TestClass* MakeClass(const std::string& prmName, std::initializer_list<TestClass::AttrDef> prmAttributes) {
    TestClass* cls = new TestClass(*connection, prmName, prmAttributes, counters);
    classes.emplace_back(cls);
    return cls;
  }

  Counters counters;  // first: outlives every object below
  MVSmartPtr<TestAdapter> adapter;
  MVSmartPtr<TestConnection> connection;
  std::vector<MVSmartPtr<TestClass>> classes;
};

}  // namespace zeptest

#endif  // ZEPLIB_TESTS_SUPPORT_ZEPTESTADAPTER_H
