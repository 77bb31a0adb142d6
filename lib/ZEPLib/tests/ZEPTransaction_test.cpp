// Tests of ZEPTransaction: default actions, ending in stack order, restart,
// statuses of the destructor and of failed commits, and transactions whose
// connection is gone.
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ZEPTestAdapter.h"

namespace {

using Events = std::vector<std::string>;

// Skips every transaction start with the marker.
class SkipStart : public ZEPConnectionUE {
 public:
  void OnBeforeStartTransaction(ZEPStatus& Stt, ZEPConnection&, ZEPTransaction*) override {
    Stt.Add(ZEPWarning(ZEPMsg::SkipDefault));
  }
};

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeptest::TheJournal() = zeptest::Journal();
    ZEPAdapter::gGetError(true);
    ASSERT_NO_FATAL_FAILURE(Reopen(true));
  }
  // A new adapter, that keeps each save whatever becomes of its transaction
  // or not, and a connection of it.
  void Reopen(bool prmCommitOnErrors) {
    ZEPAdapter::gCloseAll("");
    hold = nullptr;
    adapter = new zeptest::TestAdapter("FakeDB", prmCommitOnErrors);
    hold = adapter;
    conn = adapter->Open("Conn", "text");
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override { ZEPAdapter::gCloseAll(""); }

  zeptest::TestAdapter* adapter = nullptr;
  MVSmartPtr<ZEPAdapter> hold;
  ZEPConnection* conn = nullptr;
};

TEST_F(TransactionTest, DefaultActionEndsTheTransactionWhenItGoes) {
  struct Case {
    ZEP::TransactionType given;
    const char* expected;
  };
  const Case cases[] = {{ZEP::Default, "rollback:T"}, {ZEP::AutoRollback, "rollback:T"}, {ZEP::AutoCommit, "commit:T"}};
  for (const Case& c : cases) {
    zeptest::TheJournal().events.clear();
    {
      ZEPTransaction t("T", "conn", c.given);
      EXPECT_TRUE(t.IsActive());
      EXPECT_EQ(t.GetConnectionP(), conn);
      EXPECT_EQ(t.GetAdapterP(), adapter);
      EXPECT_NE(t.GetDefaultAction(), ZEP::Default);
    }
    EXPECT_EQ(zeptest::TheJournal().events, Events{c.expected});
  }
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
}

// A transaction that only reads says so to its plug-in as it starts (the
// plug-in begins the kind its database has for it), and again when it
// restarts; it ends as any other. By default a transaction writes.
TEST_F(TransactionTest, ATransactionThatOnlyReadsSaysSoToItsPlugIn) {
  ZEPTransaction writes("W", conn);
  EXPECT_EQ(writes.GetAccess(), ZEPTransaction::ReadWrite);
  EXPECT_TRUE(writes.Commit().IsOk());
  ZEPTransaction reads("R", conn, ZEPTransaction::ReadOnly);
  ASSERT_TRUE(reads.IsActive());
  ASSERT_NE(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(conn->CurrentTransactionP()->GetTransaction()->GetAccess(), ZEPTransaction::ReadOnly);
  EXPECT_TRUE(reads.Restart().IsOk());
  EXPECT_EQ(conn->CurrentTransactionP()->GetTransaction()->GetAccess(), ZEPTransaction::ReadOnly);
  EXPECT_TRUE(reads.End(ZEP::Default).IsOk());
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"commit:W", "rollback:R", "rollback:R"}));
}

TEST_F(TransactionTest, SetDefaultActionStoresDefaultAsRollback) {
  ZEPTransaction t("T", conn, ZEP::AutoCommit);
  EXPECT_EQ(t.SetDefaultAction(ZEP::Default), ZEP::AutoCommit);
  EXPECT_EQ(t.GetDefaultAction(), ZEP::AutoRollback);
  EXPECT_TRUE(t.End(ZEP::Default).IsOk());
  EXPECT_EQ(zeptest::TheJournal().events, Events{"rollback:T"});
  EXPECT_EQ(t.End(ZEP::AutoCommit).GetVal(), 3042);
  EXPECT_EQ(t.Commit().GetVal(), 3042);
}

TEST_F(TransactionTest, CommittingTheLowerCommitsTheUpperFirst) {
  ZEPTransaction t1("T1", conn);
  ZEPTransaction t2("T2", conn);
  EXPECT_EQ(ZEPTransaction("T3", conn).IsActive(), true);  // started and rolled back at once
  zeptest::TheJournal().events.clear();
  EXPECT_TRUE(t1.Commit().IsOk());
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"commit:T2", "commit:T1"}));
  EXPECT_FALSE(t2.IsActive());
  EXPECT_EQ(t2.Rollback().GetVal(), 3042);
}

TEST_F(TransactionTest, DestructorErrorGoesToTheGivenStatusElseToTheSlot) {
  zeptest::TheJournal().failing = {"T"};
  ZEPStatus given;
  { ZEPTransaction t("T", conn, ZEP::AutoCommit, &given); }
  EXPECT_EQ(given.GetVal(), 3059);
  EXPECT_TRUE(ZEPAdapter::gGetError(false).IsOk());
  { ZEPTransaction t("T", conn, ZEP::AutoCommit); }
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3059);
}

TEST_F(TransactionTest, RestartOfAnInactiveTransactionSays3042AndStartsIt) {
  ZEPTransaction t("T", conn);
  ASSERT_TRUE(t.Rollback().IsOk());
  const ZEPStatus stt = t.Restart();
  EXPECT_EQ(stt.GetVal(), 3042);
  EXPECT_TRUE(t.IsActive());
  EXPECT_TRUE(t.Restart().IsOk());  // ends by rollback and starts again
  EXPECT_EQ(zeptest::TheJournal().events, (Events{"rollback:T", "rollback:T"}));
  EXPECT_EQ(t.IncObjectGroup(), 1);
  EXPECT_EQ(t.GetObjectGroup(), 1);
}

TEST_F(TransactionTest, FailedCommitMarksEveryObject3092WhenTheAdapterDoesNotCommitOnErrors) {
  for (bool onErrors : {true, false}) {
    SCOPED_TRACE(onErrors);
    ASSERT_NO_FATAL_FAILURE(Reopen(onErrors));
    zeptest::TheJournal().failing = {"T"};
    ZEPObjectsStatus objects;
    objects.AddStatus(ZEPObject(), ZEPObject(), ZEPStatus(), ZEP::Insert);
    ZEPTransaction t("T", conn, ZEP::AutoRollback, nullptr, &objects);
    EXPECT_EQ(t.Commit().GetVal(), 3059);
    ASSERT_EQ(objects.Get().size(), 1u);
    const ZEPStatus& objectStatus = objects.Get().begin()->second.Status;
    if (onErrors) {
      EXPECT_TRUE(objectStatus.IsOk());
    } else {
      EXPECT_EQ(objectStatus.GetVal(), 3092);
    }
  }
}

// Adds the abort marker when a transaction closes (as a caller that stops
// its run at the next commit does); the commit itself has happened.
class AbortAfterClose : public ZEPConnectionUE {
 public:
  void OnAfterCloseTransaction(ZEPStatus& Stt, ZEPTransaction*, bool) override {
    Stt.Add(ZEPError(__FILE__, __LINE__, ZEPMsg::AbortTransfer));
  }
};

// What a close exit adds after a clean commit is in the status, but the
// batch was written: its objects are not marked lost (no 3092, no 3103).
// A commit that fails under the same exit still marks them.
TEST_F(TransactionTest, AnAbortAddedAfterACleanCommitLosesNoObject) {
  ASSERT_NO_FATAL_FAILURE(Reopen(false));
  AbortAfterClose exit;
  conn->UE().Advise(exit);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    zeptest::TheJournal().failing = fails ? std::vector<std::string>{"T"} : std::vector<std::string>{};
    ZEPObjectsStatus objects;
    objects.AddStatus(ZEPObject(), ZEPObject(), ZEPStatus(), ZEP::Insert);
    ZEPTransaction t("T", conn, ZEP::AutoRollback, nullptr, &objects);
    const ZEPStatus committed = t.Commit();
    EXPECT_TRUE(committed.Is(ZEPMsg::AbortTransfer));
    EXPECT_EQ(committed.Is(ZEPMsg::CommitLostObjects), fails);
    EXPECT_EQ(objects.Get().begin()->second.Status.Is(ZEPMsg::CommitFailed), fails);
  }
  conn->UE().UnAdvise(exit);
}

// A connection that closes under an active transaction drops its work
// uncommitted: objects reported through that transaction were not written.
TEST_F(TransactionTest, ClosingTheConnectionMarksTheObjectsOfItsOpenTransactions3092) {
  for (bool onErrors : {true, false}) {
    SCOPED_TRACE(onErrors);
    ASSERT_NO_FATAL_FAILURE(Reopen(onErrors));
    ZEPObjectsStatus objects;
    objects.AddStatus(ZEPObject(), ZEPObject(), ZEPStatus(), ZEP::Insert);
    ZEPTransaction t("T", conn, ZEP::AutoCommit, nullptr, &objects);
    ASSERT_TRUE(t.IsActive());
    ASSERT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
    EXPECT_EQ(t.Commit().GetVal(), 3042);
    ASSERT_EQ(objects.Get().size(), 1u);
    const ZEPStatus& objectStatus = objects.Get().begin()->second.Status;
    if (onErrors) {
      EXPECT_TRUE(objectStatus.IsOk());
    } else {
      EXPECT_EQ(objectStatus.GetVal(), 3092);
    }
  }
}

// A lost batch loses what it was to write, and no more: an object a user
// exit skipped (with or without a warning), one whose save an exit took
// over and one that needed no write keep their own outcome. One that failed
// stays part of the write (its failure may be what lost the batch). The
// count of lost objects is the number marked. The batch is lost both ways:
// its commit refused, or its connection closed under it.
TEST_F(TransactionTest, ALostBatchMarksOnlyTheObjectsItWrote) {
  struct Entry {
    const char* name;
    ZEPStatus status;
    ZEP::ActionType action;
    bool hasSource;
    bool lost;
  };
  ZEPStatus heldBack = ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject);
  heldBack.Add(ZEPWarningStr(__FILE__, __LINE__, "held back"));
  const Entry entries[] = {
      {"skipped silently", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipObject), ZEP::Insert, true, false},
      {"skipped with a warning", heldBack, ZEP::Insert, true, false},
      {"save taken over by an exit", ZEPError(__FILE__, __LINE__, ZEPMsg::SkipDefault), ZEP::Insert, true, false},
      {"nothing to save", ZEPWarning(__FILE__, __LINE__, ZEPMsg::NothingToSave), ZEP::Update, true, false},
      {"failed", ZEPErrorStr(__FILE__, __LINE__, "refused"), ZEP::Insert, true, true},
      {"inserted", ZEPStatus(), ZEP::Insert, true, true},
      {"updated", ZEPStatus(), ZEP::Update, true, true},
      {"updated with a warning", ZEPWarningStr(__FILE__, __LINE__, "rounded"), ZEP::Update, true, true},
      {"deleted", ZEPStatus(), ZEP::Delete, false, true},
  };
  int written = 0;
  for (const Entry& e : entries) written += e.lost ? 1 : 0;

  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "connection closed" : "commit refused");
    ASSERT_NO_FATAL_FAILURE(Reopen(false));
    ZEPClass* items = conn->GetClassP("Items", true);
    ASSERT_NE(items, nullptr);
    zeptest::TheJournal().failing = {"T"};
    ZEPObjectsStatus objects;
    std::vector<ZEPObject> targets;
    for (const Entry& e : entries) {
      targets.push_back(items->NewObject());
      if (e.hasSource)
        objects.AddStatus(items->NewObject(), e.name, targets.back(), e.name, e.status, e.action);
      else
        objects.AddStatusTarget(targets.back(), e.status, e.action);
    }
    ZEPTransaction t("T", conn, ZEP::AutoRollback, nullptr, &objects);
    ZEPStatus ended;
    if (byClose) {
      ASSERT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
    } else {
      ended = t.Commit();
      EXPECT_EQ(ended.GetVal(), 3059);
    }
    ASSERT_EQ(objects.Get().size(), std::size(entries));
    for (std::size_t i = 0; i < std::size(entries); ++i) {
      const ZEPStatus& status = objects.Get()[i].second.Status;
      EXPECT_EQ(status.Is(ZEPMsg::CommitFailed), entries[i].lost) << entries[i].name;
      // What the object said of itself is still there.
      if (!entries[i].status.IsEmpty()) {
        EXPECT_TRUE(status.Is(entries[i].status.GetVal())) << entries[i].name;
      }
    }
    if (!byClose) {
      std::string count;
      for (unsigned i = 0; i < ended.GetNbStatus(); ++i)
        if (ended.Get(static_cast<int>(i)).GetVal() == ZEPMsg::CommitLostObjects)
          count = ended.Get(static_cast<int>(i)).GetMsg();
      EXPECT_EQ(count, ZEPError(__FILE__, __LINE__, ZEPMsg::CommitLostObjects, written).GetMsg());
    }
  }
}

TEST_F(TransactionTest, StartSkippedByAnExitCountsAsActiveButIsNotOnTheStack) {
  SkipStart skip;
  conn->UE().Advise(skip);
  ZEPTransaction t("T", conn);
  EXPECT_TRUE(t.IsActive());
  EXPECT_EQ(conn->CurrentTransactionP(), nullptr);
  EXPECT_EQ(t.Commit().GetVal(), 3022);
}

TEST_F(TransactionTest, TransactionWithoutConnectionAnswers3030) {
  ZEPTransaction nowhere("T", "NoSuchConnection");
  EXPECT_FALSE(nowhere.IsActive());
  EXPECT_EQ(ZEPAdapter::gGetError(true).GetVal(), 3030);
  EXPECT_EQ(nowhere.GetAdapterP(), nullptr);
  EXPECT_EQ(nowhere.GetObjectGroup(), -1);

  // A transaction skipped at start stays active; once its connection
  // closes it must not reach it.
  SkipStart skip;
  conn->UE().Advise(skip);
  ZEPStatus given;
  auto* orphan = new ZEPTransaction("T", conn, ZEP::AutoCommit, &given);
  ASSERT_TRUE(orphan->IsActive());
  ASSERT_TRUE(ZEPAdapter::gClose("Conn").IsOk());
  EXPECT_EQ(orphan->GetConnectionP(), nullptr);
  delete orphan;
  EXPECT_EQ(given.GetVal(), 3030);
}

}  // namespace
