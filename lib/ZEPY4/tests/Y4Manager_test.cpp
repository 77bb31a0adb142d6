// Managers: the manager object made on first use, calls and their failures
// checked in the simulated ERP's call log, commits read from its error
// documents, and error documents and missing members through doubles.
#include "Y4Manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "Y4ComUtil.h"
#include "Y4ModelSupport.h"
#include "Y4Object.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPObjectsStatus.h"
#include "comrt/classtable.h"
#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/connector.h"
#include "erpsim/store.h"
#include "registry/Module.h"

namespace {

namespace fs = std::filesystem;
using comrt_testing::RegistrySandbox;
using y4test::Dom;
using y4test::Model;

class Y4ManagerEngine : public y4test::SalesEngine {};

TEST_F(Y4ManagerEngine, CallsPassTheirArgumentsInOperandOrder) {
  Y4Manager& manager = Load();
  EXPECT_FALSE(manager.HasObject());
  Y4Operation& list = *manager.GetOperation("CustomerList");
  const auto [ok, arguments] = list.ParseCondition(ParseCondition("CustName='Customer 5'"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(list.Call(arguments));  // the enumeration
  EXPECT_TRUE(manager.HasObject());
  // The bounds that the condition does not name are omitted.
  EXPECT_EQ(Calls("CustomerList"),
            std::vector<std::string>{"CustomerList SalesManager (100, <omitted>, <omitted>, \"Customer 5\")"});

  // Dates travel as the connector's Java dates.
  Y4Operation& orders = *manager.GetOperation("OrderList");
  EXPECT_TRUE(orders.Call(orders.ParseCondition(ParseCondition("CustNo=3, fromOrderDate=2001-01-02")).second));
  EXPECT_EQ(Calls("OrderList"), std::vector<std::string>{"OrderList SalesManager (100, 3, <object>, <omitted>)"});

  // A short argument list is refused before anything is called.
  try {
    manager.GetOperation("CustomerShow")->Call({ZEPData(7L, ZEP::Integer)});
    ADD_FAILURE() << "no failure";
  } catch (const ZEPStatus& s) {
    EXPECT_EQ(s.GetVal(), 3028);
    EXPECT_STREQ(s.GetMsg(), "Operation \"CustomerShow\" expects 2 arguments, 1 given");
  }
  EXPECT_TRUE(Calls("CustomerShow").empty());
}

TEST_F(Y4ManagerEngine, AFailedCallSaysWhatWasCalled) {
  Y4Manager& manager = Load();
  ASSERT_EQ(y4test::Admin("fault " + store_ + " CustomerShow \"\" 0x80004005 \"the backend is on fire\" 1"), 0);
  try {
    manager.GetOperation("CustomerShow")->Call({ZEPData(100L, ZEP::Integer), ZEPData(7L, ZEP::Integer)});
    ADD_FAILURE() << "no failure";
  } catch (const ZEPStatus& s) {
    EXPECT_EQ(s.GetVal(), 3016);
    EXPECT_EQ(s.GetContext("Call").AsString(), "Sales::CustomerShow(100, 7)");
    EXPECT_EQ(s.GetContext("Path").AsString(), bundle_);
    EXPECT_NE(s.GetContext("Signature").AsString().find("CustomerShow("), std::string::npos)
        << s.GetContext("Signature").AsString();
    EXPECT_EQ(s.GetContext("Description").AsString(), "the backend is on fire");
    EXPECT_EQ(s.GetContext("Error").AsString(), "0x80004005");
  }
  // The fault was for one call.
  EXPECT_TRUE(manager.GetOperation("CustomerShow")->Call({ZEPData(100L, ZEP::Integer), ZEPData(7L, ZEP::Integer)}));
}

TEST_F(Y4ManagerEngine, TheManagerObjectIsMadeOnFirstUseOrSaysWhyNot) {
  {
    SCOPED_TRACE("a bus component that is not running");
    Y4Manager& manager = Load("cn=DOWN,ou=bus");
    try {
      manager.Init();
      ADD_FAILURE() << "no failure";
    } catch (const ZEPStatus& s) {
      EXPECT_EQ(s.GetVal(), 3034);
      EXPECT_EQ(s.GetContext("Hint").AsString(), "Did you start the bus component?");
      EXPECT_EQ(s.GetContext("Name").AsString(), "Sales");
    }
    EXPECT_FALSE(manager.HasObject());
  }
  {
    SCOPED_TRACE("a class that is not registered");
    Y4Manager& manager = Load();
    const CLSID unknown = {0xDEAD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    manager.SetClassID(unknown);
    try {
      manager.GetOperation("CustomerShow")->Call({ZEPData(100L, ZEP::Integer), ZEPData(7L, ZEP::Integer)});
      ADD_FAILURE() << "no failure";
    } catch (const ZEPStatus& s) {
      EXPECT_EQ(s.GetContext("Name").AsString(), "Sales");
      EXPECT_EQ(s.GetContext("Path").AsString(), bundle_);
      EXPECT_EQ(s.GetContext("CLSID").AsString(), CLSIDAsString(unknown));
      EXPECT_EQ(s.GetContext("Error").AsString(), "0x80040154");
    }
  }
}

TEST_F(Y4ManagerEngine, RemoveBeforeAnythingElseMakesTheManagerObject) {
  Y4Manager& manager = Load();
  com::Ptr<IDispatch> fresh;
  ASSERT_EQ(fresh.CreateInstance("Sales.Customer"), S_OK);
  ASSERT_FALSE(manager.HasObject());
  try {
    manager.remove(fresh.Get());
  } catch (const com::ComError&) {
    // The engine may refuse an object it never held; the call was made.
  }
  EXPECT_TRUE(manager.HasObject());
  EXPECT_EQ(Calls("remove").size(), 1u);
}

// A failed synchronize: Error 3040, and the outcome of the object of the
// change record, as the transfer recorded it, gets what the error document
// says; no outcome is added for it. Without an outcome of its own (a commit
// outside a transfer) the object's status is the commit's.
TEST_F(Y4ManagerEngine, AFailedCommitGivesEachObjectItsOutcome) {
  Y4Manager& manager = Load();
  Y4Class& customers = Class("sales.Customer");
  Y4Operation& show = *manager.GetOperation("CustomerShow");
  const int before = Rows("SELECT COUNT(*) FROM CUST");
  const ZEPObject source = customers.NewObject(show.Call({ZEPData(100L, ZEP::Integer), ZEPData(1L, ZEP::Integer)}).Get(), false);
  ZEPObjectsStatus outcomes;
  {
    SCOPED_TRACE("insert: a new customer with a number that exists");
    com::Ptr<IDispatch> fresh;
    ASSERT_EQ(fresh.CreateInstance("Sales.Customer"), S_OK);
    com::Invoke(fresh, "setCustNo", DISPATCH_METHOD, {int32_t{5}});
    com::Invoke(fresh, "setCustName", DISPATCH_METHOD, {"Twin"});
    const ZEPObject added = customers.NewObject(fresh.Get(), true);
    manager.add(fresh.Get());
    outcomes.AddStatus(source, added, ZEPStatus(), ZEP::Insert);
    const ZEPStatus result = manager.Commit(outcomes);
    EXPECT_EQ(result.GetVal(), 3040);
    EXPECT_NE(result.GetContext("Description").AsString().find("SynchronizeException"), std::string::npos)
        << result;
    ASSERT_EQ(outcomes.Get().size(), 1u);
    const auto& outcome = outcomes.Get().begin()->second;
    EXPECT_EQ(outcome.Source.GetInternalObjectP(), source.GetInternalObjectP());
    EXPECT_EQ(outcome.Target.GetInternalObjectP(), added.GetInternalObjectP());
    EXPECT_EQ(outcome.Action, ZEP::Insert);
    EXPECT_EQ(outcome.Status.GetVal(), 3038);
    EXPECT_EQ(outcome.Status.GetContext("Operation").AsString(), "insert");
    EXPECT_EQ(outcome.Status.GetContext("NativeName").AsString(), "CUST");
    EXPECT_EQ(outcome.Status.GetContext("ClassName").AsString(), "sales.Customer");
    EXPECT_EQ(outcome.Status.GetContext("MessageCode").AsString(), "DUPLICATE_KEY");
    EXPECT_EQ(outcome.Status.GetContext("new.CUST.CNUM (CustNo)").AsString(), "5");
    // The failed batch is let go at once: nothing of it is written later.
    EXPECT_EQ(Calls("releaseAll").size(), 1u);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST"), before);
    EXPECT_TRUE(manager.Commit(outcomes).IsOk());
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST"), before);
    EXPECT_TRUE(manager.Rollback().IsOk());
  }
  outcomes.Clear();
  {
    SCOPED_TRACE("update: a name longer than its field");
    com::Ptr<IDispatch> found = show.Call({ZEPData(100L, ZEP::Integer), ZEPData(6L, ZEP::Integer)});
    ASSERT_TRUE(found);
    const ZEPObject live = customers.NewObject(found.Get(), false);
    outcomes.AddStatus(source, live, ZEPStatus(), ZEP::Update);
    com::Invoke(found, "setCustName", DISPATCH_METHOD, {std::string(31, 'x')});
    EXPECT_EQ(manager.Commit(outcomes).GetVal(), 3040);
    ASSERT_EQ(outcomes.Get().size(), 1u);
    const auto& outcome = outcomes.Get().begin()->second;
    EXPECT_EQ(outcome.Target.GetInternalObjectP(), live.GetInternalObjectP());
    // The update failed, and its text says why (the job log shows no context).
    EXPECT_EQ(outcome.Status.GetVal(), Y4Msg::UpdateFailed);
    EXPECT_STREQ(outcome.Status.GetMsg(),
                 "The backend refused to update the object: CustName holds 31 characters, more than its 30");
    EXPECT_EQ(outcome.Status.GetContext("Operation").AsString(), "update");
    EXPECT_EQ(outcome.Status.GetContext("MessageCode").AsString(), "VALUE_TOO_LONG");
    EXPECT_EQ(outcome.Status.GetContext("old.CUST.CNAM (CustName)").AsString(), "Customer 6");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM CUST WHERE CNAM = 'Customer 6'"), 1);
  }
  outcomes.Clear();
  {
    SCOPED_TRACE("update outside a transfer");
    com::Ptr<IDispatch> found = show.Call({ZEPData(100L, ZEP::Integer), ZEPData(7L, ZEP::Integer)});
    ASSERT_TRUE(found);
    const ZEPObject live = customers.NewObject(found.Get(), false);
    com::Invoke(found, "setCustName", DISPATCH_METHOD, {std::string(31, 'y')});
    const ZEPStatus result = manager.Commit(outcomes);
    EXPECT_EQ(result.GetVal(), 3040);
    EXPECT_TRUE(outcomes.Get().empty());
    bool named = false;
    for (unsigned i = 0; i < result.GetNbStatus(); ++i)
      named = named || result.Get(static_cast<int>(i)).GetVal() == Y4Msg::UpdateFailed;
    EXPECT_TRUE(named) << result;
  }
}

// A stop of the run (the library's call cancellers) cuts the backend's wait
// for its store's lock, through every manager object of the process: one
// made while the cut is in force is cut as it is made, a wait under way is
// cut by a cancel, and once the cut is withdrawn the calls wait again.
TEST_F(Y4ManagerEngine, AStopCutsTheBackendsWaitForItsLock) {
  // Without the call log, whose rows would wait for the lock too.
  sandbox_.Write("erpsim.conf", "[cn=ERP100,ou=bus]\ncompany=100\nstore=erp100.db\n");
  Y4Manager::gCancelCallsUntilWithdrawn();  // before any manager object exists
  struct Withdrawn {
    ~Withdrawn() { Y4Manager::gWithdrawCallCancel(); }
  } withdrawn;
  Y4Manager& manager = Load();
  Y4Class& customers = Class("sales.Customer");
  Y4Operation& show = *manager.GetOperation("CustomerShow");
  manager.Init();
  manager.setTimeOut(2);  // seconds: a wait that is not cut fails plainly after them
  std::vector<ZEPObject> kept;
  auto change = [&](const char* prmName) {
    kept.push_back(customers.NewObject(show.Call({ZEPData(100L, ZEP::Integer), ZEPData(1L, ZEP::Integer)}).Get(), false));
    ASSERT_TRUE(kept.back().SetData("CustName", ZEPData(prmName)).IsOk());
    ASSERT_TRUE(kept.back().Save().IsOk());
  };
  change("Cut");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(store_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string cut = "the wait for the lock another connection holds was cancelled";
  ZEPObjectsStatus outcomes;
  {
    SCOPED_TRACE("made while the cut is in force");
    const ZEPStatus result = manager.Commit(outcomes);
    EXPECT_EQ(result.GetVal(), 3040);
    EXPECT_NE(result.GetContext("Description").AsString().find(cut), std::string::npos) << result;
  }
  Y4Manager::gWithdrawCallCancel();
  {
    SCOPED_TRACE("a wait under way");
    manager.setTimeOut(600);  // a wait that is not cut lasts ten minutes
    change("Under way");
    std::atomic<bool> ended{false};
    ZEPStatus result;
    std::thread commit([&] {
      result = manager.Commit(outcomes);
      ended = true;
    });
    // A cancel cuts the waits under way: the test cancels until the commit
    // has ended, which it does once it waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < until) {
      Y4Manager::gCancelCalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "a stop did not cut the wait for the store's lock: it waits out its time-out of 600 s";
    if (!ended) sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    commit.join();
    EXPECT_EQ(result.GetVal(), 3040);
    EXPECT_NE(result.GetContext("Description").AsString().find(cut), std::string::npos) << result;
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  change("Written");
  EXPECT_TRUE(manager.Commit(outcomes).IsOk());
  EXPECT_EQ(Texts("SELECT CNAM FROM CUST WHERE CNUM = 1"), std::vector<std::string>{"Written"});
}

// ---------------------------------------------------------------------------
// Doubles: a manager object whose members, failures and error documents a
// test chooses, registered under a CLSID of its own.

const char* const kManagerMembers[] = {"getTimeOut", "setTimeOut",   "initialize",   "add",
                                       "remove",     "synchronize",  "releaseAll",   "close",
                                       "getException", "getIterator", "release"};

class ManagerDouble : public com::DispatchObject {
 public:
  ManagerDouble(std::vector<std::string> prmOmitted, com::Ptr<IDispatch> prmException, bool prmFail)
      : DispatchObject("SalesManagerDouble") {
    DISPID id = 1;
    for (const char* name : kManagerMembers) {
      if (std::find(prmOmitted.begin(), prmOmitted.end(), name) != prmOmitted.end()) continue;
      const std::string member = name;
      AddMethod(member, id++, VT_VARIANT, {{"a", VT_VARIANT, PARAMFLAG_FOPT}},
                [member, prmException, prmFail](com::DispCall& c) -> HRESULT {
                  ++calls[member];
                  if (member == "getException") c.result = com::Variant(prmException.Get());
                  if (prmFail && (member == "synchronize" || member == "close"))
                    throw com::ComError(E_FAIL, "com.velnix.bus.SynchronizeException: refused", "bus");
                  return S_OK;
                });
    }
    AddMethod("CustomerShow", id++, VT_DISPATCH, {{"c", VT_I4}, {"n", VT_I4}}, [](com::DispCall&) -> HRESULT {
      throw com::ComError(E_FAIL, "CustomerShow failed", "bus");
    });
    for (const char* query : {"CustomerList", "OrderShow", "OrderList", "ItemList", "ItemShow", "RecalcOrder"})
      AddMethod(query, id++, VT_VARIANT, {}, [](com::DispCall&) { return S_OK; });
  }
  // The calls of each member, by every double.
  static inline std::map<std::string, int> calls;
};

// A customer of the double: type "CUST", CustNo n, the Customer accessors.
class CustomerDouble : public com::DispatchObject {
 public:
  explicit CustomerDouble(int32_t prmNumber) : DispatchObject("Customer") {
    DISPID id = 1;
    AddMethod("type", id++, VT_BSTR, {}, [](com::DispCall& c) {
      c.result = "CUST";
      return S_OK;
    });
    AddMethod("getCustNo", id++, VT_I4, {}, [prmNumber](com::DispCall& c) {
      c.result = prmNumber;
      return S_OK;
    });
    for (const char* name : {"setCustNo", "getCustName", "setCustName", "getSince", "setSince", "getActive",
                             "setActive", "getAddress", "setAddress"})
      AddMethod(name, id++, VT_VARIANT, {{"a", VT_VARIANT, PARAMFLAG_FOPT}}, [](com::DispCall&) { return S_OK; });
  }
};

class Y4ManagerDouble : public ::testing::Test {
 protected:
  void TearDown() override {
    model_.reset();
    if (cookie_) com::RevokeClass(cookie_);
    ZEPAdapter::gGetError(true);
  }
  // The Sales model with its manager object served by a double.
  Y4Manager& Load(std::vector<std::string> prmOmitted, com::Ptr<IDispatch> prmException = nullptr,
                  bool prmFail = false) {
    static uint32_t serial = 0;
    const CLSID clsid = {0x5A1E5000u + ++serial, 7, 7, {1, 2, 3, 4, 5, 6, 7, 8}};
    cookie_ = com::RegisterClass(clsid, "", [prmOmitted, prmException, prmFail](IUnknown*, REFIID riid, void** ppv) {
      IDispatch* object = new ManagerDouble(prmOmitted, prmException, prmFail);
      const HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    });
    model_ = std::make_unique<Model>();
    Y4Manager& manager = model_->Build(y4test::SalesDocuments());
    manager.SetName("Sales");
    Model::Register(manager);
    manager.SetClassID(clsid);
    return manager;
  }
  // What a failing CustomerShow reports with the given error document.
  ZEPStatus FailedShow(const Dom& prmDocument) {
    auto root = std::make_shared<Dom>(Dom::Element("Errors", {prmDocument}));
    Y4Manager& manager = Load({}, com::Ptr<IDispatch>(new y4test::Exception(root, {{0}}), false));
    try {
      manager.GetOperation("CustomerShow")->Call({ZEPData(100L, ZEP::Integer), ZEPData(7L, ZEP::Integer)});
    } catch (const ZEPStatus& s) {
      return s;
    }
    ADD_FAILURE() << "no failure";
    return ZEPStatus();
  }

  std::unique_ptr<Model> model_;
  uint32_t cookie_ = 0;
};

TEST_F(Y4ManagerDouble, MissingMembersFailInitExceptGetIterator) {
  Y4Manager& manager = Load({"releaseAll"});
  try {
    manager.Init();
    ADD_FAILURE() << "no failure";
  } catch (const ZEPStatus& s) {
    EXPECT_EQ(s.GetContext("Name").AsString(), "releaseAll");
  }
  EXPECT_FALSE(manager.HasObject());

  Y4Manager& lean = Load({"getIterator"});
  EXPECT_NO_THROW(lean.Init());
  EXPECT_FALSE(lean.getIteratorImplemented());
  EXPECT_FALSE(lean.GetOperation("CustomerShow")->MultipleCallImplemented());
}

// An object that was changed and not saved is let go of ("release") before
// the commit, so that nothing of it is written; a saved one is not. A
// backend without "release" cannot keep such an object out of the batch:
// nothing of the batch is written, and the commit says why.
TEST_F(Y4ManagerDouble, AChangedObjectThatWasNotSavedIsLetGoOfBeforeTheCommit) {
  const struct {
    const char* what;
    std::vector<std::string> omitted;
    bool save;
    int released, synchronized, number;
  } cases[] = {
      {"changed, not saved", {}, false, 1, 1, 0},
      {"changed and saved", {}, true, 0, 1, 0},
      {"saved, then changed", {}, true, 0, 1, 0},
      {"no release: changed, not saved", {"release"}, false, 0, 0, 3040},
      {"no release: changed and saved", {"release"}, true, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Y4Manager& manager = Load(c.omitted);
    manager.Init();
    Y4Class& customers = static_cast<Y4Class&>(*model_->connection->GetClassP("sales.Customer", false));
    com::Ptr<IDispatch> found(new CustomerDouble(201), false);
    ZEPObject customer = customers.NewObject(found.Get(), false);
    ManagerDouble::calls.clear();
    const bool afterSave = std::string(c.what) == "saved, then changed";
    if (afterSave) {
      ASSERT_TRUE(customer.Save().IsOk());
    }
    ASSERT_TRUE(customer.SetData("CustName", ZEPData("changed")).IsOk());
    if (c.save && !afterSave) {
      ASSERT_TRUE(customer.Save().IsOk());
    }
    ZEPObjectsStatus outcomes;
    const ZEPStatus result = manager.Commit(outcomes);
    EXPECT_EQ(result.GetVal(), c.number) << result;
    if (c.number) {
      EXPECT_NE(std::string(result.GetMsg()).find("offers no \"release\": 1 changed object(s) that were not saved"),
                std::string::npos)
          << result;
      EXPECT_EQ(ManagerDouble::calls["releaseAll"], 1);
    }
    EXPECT_EQ(ManagerDouble::calls["release"], c.released);
    EXPECT_EQ(ManagerDouble::calls["synchronize"], c.synchronized);
    // The next commit starts afresh.
    ManagerDouble::calls.clear();
    EXPECT_TRUE(manager.Commit(outcomes).IsOk());
    EXPECT_EQ(ManagerDouble::calls["release"], 0);
  }
}

TEST_F(Y4ManagerDouble, ErrorDocumentsBecomeStatuses) {
  {
    SCOPED_TRACE("a bare description");
    // The document's one child is a text: a status whose message it is.
    const ZEPStatus s = FailedShow(Dom::Element("Error", {Dom::Text("Customer 7 is locked")}));
    ASSERT_EQ(s.GetNbStatus(), 2u);
    EXPECT_EQ(s.Get(0).GetVal(), 3016);
    EXPECT_EQ(s.Get(1).GetVal(), 3016);
    EXPECT_STREQ(s.Get(1).GetMsg(), "Customer 7 is locked");
    EXPECT_FALSE(s.Get(1).HasContext());
    EXPECT_EQ(s.GetContext("Description").GetType(), ZEP::Undefined);  // more than one status
  }
  {
    SCOPED_TRACE("codes and field names trimmed, descriptions as they are");
    const ZEPStatus s = FailedShow(Dom::Element(
        "Errors", {Dom::Element("Error", {Dom::Field("MessageCode", "  E42 "), Dom::Field("FieldName", " CNAM "),
                                          Dom::Field("MessageDescription", " too long ")})}));
    ASSERT_EQ(s.GetNbStatus(), 2u);
    const ZEPStatus e = s.Get(1);
    EXPECT_STREQ(e.GetMsg(), "ZoltaERP Error.");
    EXPECT_EQ(e.GetContext("MessageCode").AsString(), "E42");
    EXPECT_EQ(e.GetContext("FieldName").AsString(), "CNAM");
    EXPECT_EQ(e.GetContext("MessageDescription").AsString(), " too long ");
  }
  {
    SCOPED_TRACE("values below new and old, named by the class's attributes");
    const ZEPStatus s = FailedShow(Dom::Element(
        "Errors", {Dom::Element("Error", {Dom::Element("new", {Dom::Element("CUST", {Dom::Field("CNUM", "7"),
                                                                                     Dom::Field("XXXX", "?")})}),
                                          Dom::Element("CUST", {Dom::Field("CNUM", "ignored")}),
                                          Dom::Field("MessageCode", "E1")})}));
    ASSERT_EQ(s.GetNbStatus(), 2u);
    const ZEPStatus e = s.Get(1);
    EXPECT_EQ(e.GetContext("new.CUST.CNUM (CustNo)").AsString(), "7");
    EXPECT_EQ(e.GetContext("new.CUST.XXXX").AsString(), "?");
    EXPECT_EQ(e.GetContext().size(), 3u);  // the text outside new and old adds nothing
  }
}

// Insert, update and delete records of one failed synchronize: each goes
// to the transfer's outcome of its object (the delete's: the outcome that
// deletes the target of its key), and only the record that describes no
// object goes into the result.
TEST_F(Y4ManagerDouble, CommitOutcomesPerChangeRecord) {
  auto change = [](IDispatch* prmOriginal, IDispatch* prmCurrent, const char* prmCode) {
    Dom record = Dom::Element("Change", {Dom::Element("Error", {Dom::Field("MessageCode", prmCode)})});
    record.change = true;
    record.original = prmOriginal;
    record.current = prmCurrent;
    return record;
  };
  com::Ptr<IDispatch> inserted(new CustomerDouble(201), false), updatedBefore(new CustomerDouble(202), false),
      updated(new CustomerDouble(202), false), deletedBefore(new CustomerDouble(203), false),
      deleted(new CustomerDouble(203), false), other(new CustomerDouble(204), false);
  auto root = std::make_shared<Dom>(Dom::Element(
      "Errors", {change(nullptr, inserted.Get(), "E_INSERT"), change(updatedBefore.Get(), updated.Get(), "E_UPDATE"),
                 change(deletedBefore.Get(), nullptr, "E_DELETE"),
                 Dom::Element("Batch", {Dom::Element("Error", {Dom::Field("MessageCode", "E_ALL")})})}));
  Y4Manager& manager =
      Load({}, com::Ptr<IDispatch>(new y4test::Exception(root, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}), false), true);
  Y4Class& customers = static_cast<Y4Class&>(*model_->connection->GetClassP("sales.Customer", false));
  ZEPObjectsStatus outcomes;
  EXPECT_TRUE(manager.Commit(outcomes).IsOk());  // no manager object yet: nothing to commit
  manager.Init();
  const ZEPObject source = customers.NewObject(other.Get(), false);
  const ZEPObject newOne = customers.NewObject(inserted.Get(), true);
  const ZEPObject changed = customers.NewObject(updated.Get(), false);
  const ZEPObject gone = customers.NewObject(deleted.Get(), false);
  const ZEPObject untouched = customers.NewObject(other.Get(), false);
  outcomes.AddStatus(source, newOne, ZEPStatus(), ZEP::Insert);
  outcomes.AddStatus(ZEPObject(), changed, ZEPStatus(), ZEP::Update);
  outcomes.AddStatus(ZEPObject(), gone, ZEPStatus(), ZEP::Delete);
  outcomes.AddStatus(ZEPObject(), untouched, ZEPStatus(), ZEP::Update);
  const ZEPStatus result = manager.Commit(outcomes);
  EXPECT_EQ(result.GetVal(), 3040);
  ASSERT_EQ(outcomes.Get().size(), 4u);
  const struct {
    const ZEPObject& target;
    ZEP::ActionType action;
    int number;
    const char* operation;
    const char* code;
  } expected[] = {
      {newOne, ZEP::Insert, 3038, "insert", "E_INSERT"},
      {changed, ZEP::Update, Y4Msg::UpdateFailed, "update", "E_UPDATE"},
      {gone, ZEP::Delete, 3037, "delete", "E_DELETE"},
      {untouched, ZEP::Update, 0, "", ""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& outcome = outcomes.Get()[i].second;
    EXPECT_EQ(outcome.Target.GetInternalObjectP(), expected[i].target.GetInternalObjectP());
    EXPECT_EQ(outcome.Action, expected[i].action);
    EXPECT_EQ(outcome.Status.GetVal(), expected[i].number) << outcome.Status;
    if (expected[i].number == 0) continue;
    EXPECT_EQ(outcome.Status.GetContext("Operation").AsString(), expected[i].operation);
    EXPECT_EQ(outcome.Status.GetContext("MessageCode").AsString(), expected[i].code);
    EXPECT_EQ(outcome.Status.GetContext("ClassName").AsString(), "sales.Customer");
  }
  // The record that describes no object goes into the result.
  ASSERT_EQ(result.GetNbStatus(), 2u);
  EXPECT_EQ(result.Get(1).GetVal(), 3040);
  EXPECT_EQ(result.Get(1).GetContext("MessageCode").AsString(), "E_ALL");
}

// "close" fails as the manager goes: the failure is reported, not thrown.
TEST_F(Y4ManagerDouble, AFailingCloseIsReportedByTheDestructor) {
  Y4Manager& manager = Load({}, nullptr, true);
  manager.Init();
  ZEPAdapter::gGetError(true);
  model_.reset();
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_EQ(slot.GetVal(), 3016);
  EXPECT_NE(slot.GetContext("Description").AsString().find("refused"), std::string::npos);
}

// The catalogue texts of the manager's messages take no arguments.
TEST(Y4ManagerMessages, CommitTextsHaveNoConversions) {
  for (int number : {3037, 3038, 3039, 3040}) {
    const ZEPStatus s = ZEPError(number);
    EXPECT_EQ(std::string(s.GetMsg()).find('%'), std::string::npos) << number;
    EXPECT_GT(std::string(s.GetMsg()).size(), 20u) << number;
  }
}

}  // namespace
