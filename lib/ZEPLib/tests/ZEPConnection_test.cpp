// Tests of connections: opening and closing by name with the adapter's exits,
// lookups, the class cache, and the transaction stack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ZEPTestAdapter.h"

namespace {

using Events = std::vector<std::string>;

// Records the adapter's and the connection's callbacks.
class Exits : public ZEPAdapterUE, public ZEPConnectionUE {
 public:
  // One object serves as both the adapter's and the connection's exits and logs into one list, so
  // tests can check how the two interleave.
  void OnBeforeOpenConnection(ZEPStatus&, const ZEPAdapter&, ZEPConnection*& ConnP) override {
    log.push_back(std::string("beforeOpen:") + (ConnP ? "conn" : "null"));
  }
  void OnAfterOpenConnection(ZEPStatus&, const ZEPAdapter&, ZEPConnection*& ConnP) override {
    log.push_back(std::string("afterOpen:") + (ConnP ? "conn" : "null"));
  }
  void OnBeforeCloseConnection(ZEPStatus& Stt, ZEPConnection& Conn) override {
    log.push_back("beforeClose:" + Conn.GetName());
    // A SkipDefault warning makes the library skip its own close: the connection stays open, yet
    // the after-exit still fires.
    if (skipClose) Stt.Add(ZEPWarning(ZEPMsg::SkipDefault));
  }
  void OnAfterCloseConnection(ZEPStatus&, ZEPConnection& Conn) override { log.push_back("afterClose:" + Conn.GetName()); }
  void OnBeforeStartTransaction(ZEPStatus& Stt, ZEPConnection&, ZEPTransaction* Trn) override {
    log.push_back(std::string("beforeStart:") + (Trn ? "trans" : "null"));
    // Only the call that carries a transaction is skipped. The first call of an anonymous start,
    // which has none, is never skipped.
    if (skipStart && Trn != nullptr) Stt.Add(ZEPWarning(ZEPMsg::SkipDefault));
  }
  void OnAfterStartTransaction(ZEPStatus&, ZEPConnection&, ZEPTransaction* Trn) override {
    log.push_back(std::string("afterStart:") + (Trn ? "trans" : "null"));
  }
  void OnBeforeCloseTransaction(ZEPStatus&, ZEPTransaction* Trn, bool Commit) override {
    log.push_back(std::string(Commit ? "beforeCommit:" : "beforeRollback:") + Trn->GetName());
  }
  void OnAfterCloseTransaction(ZEPStatus&, ZEPTransaction* Trn, bool Commit) override {
    log.push_back(std::string(Commit ? "afterCommit:" : "afterRollback:") + Trn->GetName());
  }

  Events log;
  bool skipClose = false;
  bool skipStart = false;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the shared journal so each test sees only the backend events it caused.
    zeptest::TheJournal() = zeptest::Journal();
    ZEPAdapter::gGetError(true);
    // The raw pointer keeps the derived type for calls like UE(), while hold keeps the adapter
    // alive for the whole test.
    adapter = new zeptest::TestAdapter("FakeDB");
    hold = adapter;
    adapter->UE().Advise(exits);
  }
  // Closes every open connection so none carries over into the next test.
  void TearDown() override { ZEPAdapter::gCloseAll(""); }

  zeptest::TestConnection* Open(const std::string& prmName) {
    // "text" opens normally; "invalid" is used elsewhere to get a connection that is then
    // discarded.
    return static_cast<zeptest::TestConnection*>(adapter->Open(prmName, "text"));
  }

  Exits exits;
  zeptest::TestAdapter* adapter = nullptr;
  MVSmartPtr<ZEPAdapter> hold;
};

// --- Opening and closing ----------------------------------------------------

TEST_F(ConnectionTest, ReopeningANameInOtherCaseClosesTheFirst) {
  ZEPConnection* first = Open("Conn");
  ASSERT_NE(first, nullptr) << ZEPAdapter::gGetError(false);
  // Names are matched without regard to case. The first connection is closed inside the second
  // open, between its before- and after-exits, as the log below shows.
  ZEPConnection* second = Open("CONN");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ZEPAdapter::gGetNbConnection(), 1u);
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"close:Conn", "destroyed:Conn"}));
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("conn"), second);
  mvvector<std::string> names;
  ZEPAdapter::gGetConnectionList(names, "");
  // The list keeps the spelling of the connection that survived.
  EXPECT_EQ(Events(names.begin(), names.end()), Events{"CONN"});
  EXPECT_EQ(exits.log, (Events{"beforeOpen:null", "afterOpen:conn", "beforeOpen:null", "beforeClose:Conn",
                               "afterClose:Conn", "afterOpen:conn"}));
}

TEST_F(ConnectionTest, AnonymousConnectionsGetNumberedKeysAndLeaveOnClose) {
  ZEPConnection* a = Open("");
  ZEPConnection* b = Open("");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Anonymous connections are registered under keys numbered from 0, while their own name stays
  // empty.
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("_AnonymousConnection-0"), a);
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("_AnonymousConnection-1"), b);
  EXPECT_EQ(a->GetName(), "");
  EXPECT_TRUE(a->Close().IsOk());
  EXPECT_EQ(ZEPAdapter::gGetNbConnection(), 1u);
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("_AnonymousConnection-0"), nullptr);
}

TEST_F(ConnectionTest, InvalidConnectionIsDiscardedAndAfterExitSeesNull) {
  EXPECT_EQ(adapter->Open("Conn", "invalid"), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetNbConnection(), 0u);
  // The after-exit still runs but sees a null pointer; the invalid connection is destroyed without
  // a backend close.
  EXPECT_EQ(exits.log, (Events{"beforeOpen:null", "afterOpen:null"}));
  EXPECT_EQ(zeptest::TheJournal().events, Events{"destroyed:Conn"});
}

TEST_F(ConnectionTest, CloseOfUnknownNameIs3030WithoutExits) {
  // An unknown name gives 3030 through either the global or the adapter's close, and no exit runs.
  EXPECT_EQ(ZEPAdapter::gClose("Nobody").GetVal(), 3030);
  EXPECT_EQ(adapter->Close("Nobody").GetVal(), 3030);
  EXPECT_TRUE(exits.log.empty());
  mvvector<std::string> classes;
  EXPECT_EQ(ZEPAdapter::gGetClassList(classes, "Nobody", ZEP::All).GetVal(), 3030);
}

TEST_F(ConnectionTest, ConnectionCloseGoesThroughTheAdapterExits) {
  ZEPConnection* conn = Open("Conn");
  ASSERT_NE(conn, nullptr);
  exits.log.clear();
  exits.skipClose = true;
  // The close reports OK even though the exit made it skip its default work.
  EXPECT_TRUE(conn->Close().IsOk());
  EXPECT_EQ(ZEPAdapter::gGetConnectionP("Conn"), conn);  // an exit kept it open
  exits.skipClose = false;
  EXPECT_TRUE(conn->Close().IsOk());
  EXPECT_EQ(ZEPAdapter::gGetNbConnection(), 0u);
  EXPECT_EQ(exits.log, (Events{"beforeClose:Conn", "afterClose:Conn", "beforeClose:Conn", "afterClose:Conn"}));
  // Only the second close reached the backend.
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"close:Conn", "destroyed:Conn"}));
}

TEST(AdapterLifetimeTest, AdapterDiesWithItsLastConnectionAndAfterAFailedFirstOpen) {
  zeptest::TheJournal() = zeptest::Journal();
  // No smart pointer holds the adapter; the library frees it once its last connection closes, and
  // also after its first open fails.
  auto* adapter = new zeptest::TestAdapter("Transient");
  ASSERT_NE(adapter->Open("Conn", "text"), nullptr);
  EXPECT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
  mvvector<ZEPAdapter*> adapters;
  ZEPAdapter::gGetAdapterList(adapters);
  EXPECT_TRUE(adapters.empty());

  adapter = new zeptest::TestAdapter("Transient");
  EXPECT_EQ(adapter->Open("Conn", "invalid"), nullptr);
  ZEPAdapter::gGetAdapterList(adapters);
  EXPECT_TRUE(adapters.empty());
}

TEST(AdapterLifetimeTest, OpenThroughUnknownAdapterIs3023) {
  ZEPAdapter::gGetError(true);
  EXPECT_EQ(ZEPAdapter::gOpen("NoSuchAdapter", "Conn", "text"), nullptr);
  const ZEPStatus stt = ZEPAdapter::gGetError(true);
  ASSERT_TRUE(stt.IsError());
  // The error chain can hold several statuses; 3023 is the last one.
  EXPECT_EQ(stt.Get(ZEPStatus::Last).GetVal(), 3023) << stt;
}

// --- Lookups and the class cache ----------------------------------------------

TEST_F(ConnectionTest, ClassesByPathAndCache) {
  ZEPConnection* conn = Open("Conn");
  ASSERT_NE(conn, nullptr);
  // "connection::class" path. The connection part is matched without regard to case, and the class
  // is then cached on that connection.
  ZEPClass* cls = ZEPAdapter::gGetClassP("conn::Orders");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->GetName(), "Orders");
  EXPECT_EQ(conn->GetClassP("ORDERS", false), cls);
  EXPECT_EQ(ZEPAdapter::gGetClassP("FakeDB", "Conn", "orders"), cls);
  // A bare class name, with no connection part, finds nothing.
  EXPECT_EQ(ZEPAdapter::gGetClassP("Orders"), nullptr);
  EXPECT_EQ(ZEPAdapter::gGetClassP(""), nullptr);
  EXPECT_EQ(conn->GetClassP("BadClass", true), nullptr);
  EXPECT_EQ(conn->GetClassP("NoneAtAll", true), nullptr);
  // With false, a class not already fetched is not found. ORDERS was found that way only because
  // it had been fetched above.
  EXPECT_EQ(conn->GetClassP("Lines", false), nullptr);
}

TEST_F(ConnectionTest, ClassListsOfTheCacheByLevel) {
  ZEPConnection* conn = Open("Conn");
  ASSERT_NE(conn, nullptr);
  for (const char* n : {"A_L2", "B_L0", "C_L1"}) ASSERT_NE(conn->GetClassP(n, true), nullptr);
  mvvector<std::string> names;
  EXPECT_TRUE(ZEPAdapter::gGetClassList(names, "Conn", ZEP::All).IsOk());
  // All lists the cached names alphabetically, which here is also the order they were fetched in.
  EXPECT_EQ(Events(names.begin(), names.end()), (Events{"A_L2", "B_L0", "C_L1"}));
  names.clear();
  EXPECT_TRUE(ZEPAdapter::gGetClassList(names, "Conn", ZEP::System).IsOk());
  EXPECT_TRUE(names.empty());
  mvvector<ZEPClass*> classes;
  // An empty connection name works for Direct, and the result is ordered by the level suffix, not
  // by name.
  EXPECT_TRUE(ZEPAdapter::gGetClassList(classes, "", ZEP::Direct).IsOk());
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0]->GetName(), "B_L0");
  EXPECT_EQ(classes[1]->GetName(), "C_L1");
  EXPECT_EQ(classes[2]->GetName(), "A_L2");
}

// --- The transaction stack -----------------------------------------------------

class StackTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // The exits are advised on the connection after Open, and the log is cleared, so only
    // transaction events are recorded. T1 is created first and T3 last, so T3 is on top.
    conn = Open("Conn");
    ASSERT_NE(conn, nullptr);
    conn->UE().Advise(exits);
    t1 = new ZEPTransaction("T1", conn);
    t2 = new ZEPTransaction("T2", conn);
    t3 = new ZEPTransaction("T3", conn);
    exits.log.clear();
  }
  void TearDown() override {
    // Deletes the transactions from the top down before the connections are closed.
    delete t3;
    delete t2;
    delete t1;
    ConnectionTest::TearDown();
  }

  zeptest::TestConnection* conn = nullptr;
  ZEPTransaction* t1 = nullptr;
  ZEPTransaction* t2 = nullptr;
  ZEPTransaction* t3 = nullptr;
  ZEPObjectsStatus objects;
};

TEST_F(StackTest, EndingTheMiddleEndsTheTopFirstAndKeepsTheBottom) {
  // Ending T2 first commits T3, which sits above it, then T2 itself, while T1 stays current.
  EXPECT_TRUE(conn->EndTransactions(t2, true, objects).IsOk());
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"commit:T3", "commit:T2"}));
  EXPECT_EQ(exits.log, (Events{"beforeCommit:T3", "afterCommit:T3", "beforeCommit:T2", "afterCommit:T2"}));
  EXPECT_FALSE(t3->IsActive());
  EXPECT_FALSE(t2->IsActive());
  EXPECT_TRUE(t1->IsActive());
  ASSERT_NE(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(conn->CurrentTransactionP()->GetTransaction(), t1);
  // T2 is no longer on the stack, so a second end gives 3022.
  EXPECT_EQ(conn->EndTransactions(t2, true, objects).GetVal(), 3022);
}

TEST_F(StackTest, AFailedCommitLeavesTheLowerTransactionsActiveButPopped) {
  zeptest::TheJournal().failing = {"T3"};
  const ZEPStatus stt = conn->EndTransactions(t1, true, objects);
  // T3's commit fails with 3059 and the loop stops. T2 and T1 are no longer on the stack, yet they
  // still report active, so committing T1 gives 3022.
  EXPECT_EQ(stt.GetVal(), 3059);
  EXPECT_EQ(zeptest::TheJournal().events, Events{"commit:T3"});
  EXPECT_FALSE(t3->IsActive());
  EXPECT_TRUE(t2->IsActive());
  EXPECT_TRUE(t1->IsActive());
  EXPECT_EQ(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(t1->Commit().GetVal(), 3022);
}

TEST_F(StackTest, CloseDropsTheStackAndUnlinksTheTransactions) {
  // Closing does not commit or roll back through the backend. It only unlinks the transactions,
  // whose rollback then gives 3042.
  ASSERT_TRUE(conn->Close().IsOk());
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"close:Conn", "destroyed:Conn"}));
  for (ZEPTransaction* t : {t1, t2, t3}) {
    EXPECT_FALSE(t->IsActive());
    EXPECT_EQ(t->GetConnectionP(), nullptr);
    EXPECT_EQ(t->Rollback().GetVal(), 3042);
  }
}

TEST(ConnectionDestructionTest, UnclosedConnectionLetsItsTransactionsGo) {
  zeptest::TheJournal() = zeptest::Journal();
  zeptest::TestAdapter adapter("Unclosed");
  // The adapter lives on the stack. The extra reference keeps the release by its last connection
  // from ever deleting it.
  adapter.AddRef();  // kept by the test, not by its connections
  MVSmartPtr<ZEPConnection> conn(new zeptest::TestConnection(adapter, "Bare", true));
  ZEPStatus given;
  ZEPTransaction t("T", conn.GetPtr(), ZEP::AutoCommit, &given);
  ASSERT_TRUE(t.IsActive());
  // Dropping the only reference destroys the connection while T is still active.
  conn = nullptr;
  // The plug-in part was gone before the base could end anything: nothing
  // reached the backend, and the transaction knows it has no connection.
  EXPECT_EQ(zeptest::TheJournal().events, Events{"destroyed:Bare"});
  EXPECT_FALSE(t.IsActive());
  EXPECT_EQ(t.GetConnectionP(), nullptr);
  EXPECT_EQ(t.GetObjectGroup(), -1);
}

TEST_F(ConnectionTest, AnonymousStartFiresEachExitTwiceAndTheRecordOwnsIt) {
  ZEPConnection* conn = Open("Conn");
  ASSERT_NE(conn, nullptr);
  conn->UE().Advise(exits);
  exits.log.clear();
  EXPECT_TRUE(conn->StartTransaction().IsOk());
  // An anonymous start calls each exit twice: first without a transaction, then with the one it
  // created.
  EXPECT_EQ(exits.log, (Events{"beforeStart:null", "beforeStart:trans", "afterStart:trans", "afterStart:trans"}));
  ASSERT_NE(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(conn->IncObjectGroup(), 1);
  EXPECT_EQ(conn->GetObjectGroup(), 1);
  ZEPObjectsStatus objects;
  EXPECT_TRUE(conn->CommitTransaction(objects).IsOk());
  // Committing ends the group, which goes back to -1, and leaves no transaction for the rollback
  // that follows.
  EXPECT_EQ(conn->GetObjectGroup(), -1);
  EXPECT_EQ(conn->RollbackTransaction().GetVal(), 3042);
}

TEST_F(ConnectionTest, SkippedAnonymousStartIsOwnedByTheConnection) {
  ZEPConnection* conn = Open("Conn");
  ASSERT_NE(conn, nullptr);
  // Started before the exits are advised, so the skip below affects only the anonymous start.
  ZEPTransaction user("User", conn);
  conn->UE().Advise(exits);
  exits.skipStart = true;
  // OK is still returned, although the skipped start pushed nothing above the user's transaction.
  EXPECT_TRUE(conn->StartTransaction().IsOk());
  // The user's record is still on top and still owned by the user.
  ASSERT_NE(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(conn->CurrentTransactionP()->GetTransaction(), &user);
  EXPECT_TRUE(user.Commit().IsOk());
}

}  // namespace
