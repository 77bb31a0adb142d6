// ZEPRowClass: a test class over rows in memory that iterates with a filter
// and relies on the library's base lookups and deletes.
//
// Its filtered iterator selects the rows whose key-0 condition text equals
// the filter (every row for ""), so the base lookups and deletes by key find
// exactly the rows with those key values. Every GetNext, every iterator made
// and every filter asked are recorded, and an iterator can be told to fail
// at one position.
//
// Header only: include it from the test file, after ZEPTestAdapter.h.
#ifndef ZEPLIB_TESTS_SUPPORT_ZEPROWCLASS_H
#define ZEPLIB_TESTS_SUPPORT_ZEPROWCLASS_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ZEPClass.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPTestAdapter.h"

namespace zeptest {

class RowClass;

// Yields objects loaded from rows; counts its steps.
class RowIterator : public ZEPInternalIterator {
 public:
  RowIterator(RowClass& prmClass, std::vector<mvvector<ZEPData>> prmRows);

 protected:
  ~RowIterator() override;
  ZEPStatus vGetNext() override;
  ZEPData vGetData(unsigned prmOrder) const override { return current.GetData(prmOrder); }
  ZEPObject vGetObject() const override { return current; }
  ZEPStatus vReset() override {
    position = 0;
    current = ZEPObject();
    return ZEPStatus();
  }

 private:
  RowClass& owner;
  std::vector<mvvector<ZEPData>> rows;
  std::size_t position = 0;
  ZEPObject current;
};

// An object that deletes through the class, as the library's default does.
class ClassDeletedObject : public TestObject {
 public:
  using TestObject::TestObject;

 protected:
  ZEPStatus vDelete() override { return ZEPInternalObject::vDelete(); }
};

class RowClass : public TestClass {
 public:
  RowClass(ZEPConnection& prmConnection, const std::string& prmName, std::initializer_list<AttrDef> prmAttributes,
           Counters& prmCounters)
      : TestClass(prmConnection, prmName, prmAttributes, prmCounters) {}

  // Makes the class in prmWorld, which holds it.
  static RowClass* Make(World& prmWorld, const std::string& prmName, std::initializer_list<AttrDef> prmAttributes) {
    RowClass* cls = new RowClass(*prmWorld.connection, prmName, prmAttributes, prmWorld.counters);
    prmWorld.classes.emplace_back(cls);
    return cls;
  }

  // The key-0 condition of a row.
  std::string RowCondition(const mvvector<ZEPData>& prmRow) const {
    const ZEPKey& key = GetKey(0);
    mvvector<ZEPData> values;
    for (unsigned i = 0; i < key.GetNbAttribute(); ++i) values.push_back(prmRow[key.GetAttributeOrder(i)]);
    return ConditionFromKey(0, values);
  }

  // The object of a row: a TestObject, or one that deletes through the
  // class when classDeletes is set.
  ZEPObject MakeObject(const mvvector<ZEPData>& prmRow) {
    if (classDeletes) return (new ClassDeletedObject(*this, prmRow, counters))->NewObject();
    return Load(prmRow);
  }

  bool vHasFilterSupport() const override { return filterSupport; }
  bool vHasOrderBySupport() const override { return orderBySupport; }

  std::vector<std::string> filters;  // every filter asked, in order
  int nextCalls = 0;                 // GetNext of every iterator made
  int iteratorsLive = 0;             // iterators not yet destroyed
  std::size_t failAt = static_cast<std::size_t>(-1);  // position that fails
  ZEPStatus failure;                 // what it answers
  bool filterSupport = true;
  bool orderBySupport = false;
  bool classDeletes = false;
  int duplicates = 0;                // vDuplicateObject calls

 protected:
  // The library's base lookups (TestClass searches its rows directly).
  ZEPObject vGetObject(unsigned prmIndex, const mvvector<ZEPData>& prmFields) override {
    return ZEPClass::vGetObject(prmIndex, prmFields);
  }
  ZEPObject vGetObject(const std::string& prmCond) override { return ZEPClass::vGetObject(prmCond); }
  ZEPObject vDuplicateObject(const ZEPObject& prmSource) override {
    ++duplicates;
    return Load(mvvector<ZEPData>(AllValues(prmSource)));
  }
  ZEPIterator vGetIterator(const std::string& prmFilter, const std::string&, unsigned) override {
    filters.push_back(prmFilter);
    std::vector<mvvector<ZEPData>> selected;
    for (const mvvector<ZEPData>& row : rows)
      if (prmFilter.empty() || (GetNbKey() != 0 && RowCondition(row) == prmFilter)) selected.push_back(row);
    return (new RowIterator(*this, std::move(selected)))->NewIterator();
  }

 private:
  mvvector<ZEPData> AllValues(const ZEPObject& prmSource) const {
    mvvector<ZEPData> values;
    for (unsigned i = 0; i < GetNbAttribute(); ++i) values.push_back(prmSource.GetData(i));
    return values;
  }
};

inline RowIterator::RowIterator(RowClass& prmClass, std::vector<mvvector<ZEPData>> prmRows)
    : ZEPInternalIterator(prmClass), owner(prmClass), rows(std::move(prmRows)) {
  ++owner.iteratorsLive;
}

inline RowIterator::~RowIterator() { --owner.iteratorsLive; }

inline ZEPStatus RowIterator::vGetNext() {
  ++owner.nextCalls;
  current = ZEPObject();
  if (position == owner.failAt) return owner.failure;
  if (position >= rows.size()) return ZEPError(__FILE__, __LINE__, ZEPMsg::EndOfIteration);
  current = owner.MakeObject(rows[position++]);
  return ZEPStatus();
}

}  // namespace zeptest

#endif  // ZEPLIB_TESTS_SUPPORT_ZEPROWCLASS_H
