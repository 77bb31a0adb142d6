// A fake backend for the tests of connections, transactions and services:
// an adapter that makes FakeConnections, whose transaction records log their
// commits and rollbacks and fail on request, and a class whose validity and
// level the test chooses.
#ifndef ZEPLIB_TESTS_SUPPORT_FAKEBACKEND_H
#define ZEPLIB_TESTS_SUPPORT_FAKEBACKEND_H

#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPObjectsStatus.h"
#include "ZEPTransaction.h"

namespace fake {

// What happened, in order: "commit:T2", "rollback:T1", "close:Conn".
struct Journal {
  std::vector<std::string> events;
  // Names of transactions whose commit (or rollback) fails with Error 3059.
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

class Record : public ZEPConnection::Transaction {
 public:
  explicit Record(ZEPTransaction* prmTrans) : ZEPConnection::Transaction(prmTrans) {}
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

class Class : public ZEPClass {
 public:
  Class(ZEPConnection& prmConnection, const std::string& prmName, bool prmValid, unsigned prmLevel)
      : ZEPClass(prmConnection, prmName), valid(prmValid), level(prmLevel) {}
  unsigned int vGetLevel() const override { return level; }

 protected:
  bool vIsValid() const override { return valid; }
  ZEPObject vNewObject() override { return ZEPObject(); }

 private:
  bool valid;
  unsigned level;
};

class Connection : public ZEPConnection {
 public:
  Connection(ZEPAdapter& prmAdapter, const std::string& prmName, bool prmValid)
      : ZEPConnection(prmAdapter, prmName), valid(prmValid) {}
  ~Connection() override { TheJournal().events.push_back("destroyed:" + GetName()); }

  using ZEPConnection::EndTransactions;

 private:
  ZEPStatus vClose() override {
    TheJournal().events.push_back("close:" + GetName());
    return ZEPStatus();
  }
  // "Bad*" classes are invalid; the digit after "L" is the level.
  ZEPClass* vNewClass(const std::string& prmName) override {
    if (prmName.rfind("None", 0) == 0) return nullptr;
    const std::string::size_type l = prmName.find('L');
    const unsigned level = l == std::string::npos ? 0 : static_cast<unsigned>(prmName[l + 1] - '0');
    return new Class(*this, prmName, prmName.rfind("Bad", 0) != 0, level);
  }
  Transaction* vNewTransaction(ZEPTransaction* prmTrans) override { return new Record(prmTrans); }
  bool vIsValid() const override { return valid; }

  bool valid;
};

// Makes connections from the connect text: "invalid" makes an invalid one.
class Adapter : public ZEPAdapter {
 public:
  explicit Adapter(const std::string& prmName = "FakeDB", bool prmCommitOnErrors = true)
      : ZEPAdapter(prmName), commitOnErrors(prmCommitOnErrors) {}
  bool vCommitOnErrors() const override { return commitOnErrors; }

 private:
  ZEPConnection* vNewConnection(const std::string& prmName, const char* prmText) override {
    return new Connection(*this, prmName, std::string(prmText) != "invalid");
  }
  ZEPConnection* vNewConnection(const std::string& prmName, const ZEPCollection<ZEPProperty>&) override {
    return new Connection(*this, prmName, true);
  }

  bool commitOnErrors;
};

}  // namespace fake

#endif  // ZEPLIB_TESTS_SUPPORT_FAKEBACKEND_H
