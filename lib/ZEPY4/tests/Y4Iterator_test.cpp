// Y4Iterator: list, show and DLL list iterators against the simulated
// ERP's engine, and the DLL list protocol against a scripted manager.
#include "Y4Iterator.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Y4ModelSupport.h"
#include "ZEPAdapter.h"
#include "ZEPMessageNumbers.h"

namespace {

using y4test::Model;

// The objects an iterator yields: the values of one attribute, and the
// status that ended the walk.
struct Walk {
  // The attribute's value read after each step that returned OK, in the order the iterator yielded
  // the objects.
  std::vector<std::string> values;
  // The status of the last GetNext. If every step up to the limit was OK, it holds that last OK
  // status. With a limit of 0 it stays default-constructed.
  ZEPStatus end;
};
// Steps with GetNext up to prmLimit times and stops at the first status that is not OK. The limit
// keeps an iterator that never ends from hanging the test. For example, three customers give three
// OK steps, and the fourth step returns EndOfIteration, which stays in end beside three values.
Walk WalkAll(ZEPIterator& prmIterator, const std::string& prmAttribute, unsigned prmLimit = 1000) {
  Walk walk;
  for (unsigned i = 0; i < prmLimit; ++i) {
    walk.end = prmIterator.GetNext();
    if (!walk.end.IsOk()) break;
    // GetData reads the object of the step just taken, so it is only called after an OK status.
    walk.values.push_back(prmIterator.GetData(prmAttribute).AsString());
  }
  return walk;
}

class Y4IteratorEngine : public y4test::SalesEngine {
 protected:
  // A read size of 0 leaves the batch size to the iterator. For DLL lists that means 50, as the
  // batch test below shows. An invalid iterator fails the expectation and prints the message the
  // adapter holds.
  ZEPIterator Query(const char* prmClass, const std::string& prmFilter, unsigned prmReadSize = 0) {
    ZEPIterator iterator = Class(prmClass).GetIterator(prmFilter, prmReadSize);
    EXPECT_TRUE(iterator.IsValid()) << ZEPAdapter::gGetError(false).GetMsg();
    return iterator;
  }
};

TEST_F(Y4IteratorEngine, AListWithoutObjectsEndsAtOnce) {
  Load();
  ZEPIterator none = Query("sales.Customer", "CustName='nobody'");
  // An empty list ends on the first GetNext and leaves no current object.
  EXPECT_TRUE(none.GetNext().Is(ZEPMsg::EndOfIteration));
  EXPECT_FALSE(none.GetObject().IsValid());
  EXPECT_TRUE(none.GetNext().Is(ZEPMsg::EndOfIteration));
  // Repeating GetNext after the end makes no second CustomerList call.
  EXPECT_EQ(Calls("CustomerList").size(), 1u);
}

// A date range that the filter does not name is omitted from the call, so
// that a customer number alone finds every order of the customer.
TEST_F(Y4IteratorEngine, OrdersOfOneCustomerWithoutDates) {
  Load();
  // Only CustNo is named, so the date bounds are left out and the one order of customer 3 is
  // found.
  ZEPIterator orders = Query("sales.Order", "CustNo=3");
  const Walk walk = WalkAll(orders, "OrderNo");
  EXPECT_TRUE(walk.end.Is(ZEPMsg::EndOfIteration)) << walk.end.GetMsg();
  EXPECT_EQ(walk.values, (std::vector<std::string>{"1003"}));
}

TEST_F(Y4IteratorEngine, ListsStepAndResetCallsAgain) {
  Load();
  // A read size of 10 is larger than the three customers in range, so one list call returns them
  // all.
  ZEPIterator customers = Query("sales.Customer", "fromCustNo=4, toCustNo=6", 10);
  // Before the first GetNext there is no current object, and after the end there is none again.
  EXPECT_FALSE(customers.GetObject().IsValid());
  Walk walk = WalkAll(customers, "CustNo");
  EXPECT_EQ(walk.values, (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_FALSE(customers.GetObject().IsValid());
  ASSERT_TRUE(customers.Reset().IsOk());
  walk = WalkAll(customers, "CustName");
  EXPECT_EQ(walk.values, (std::vector<std::string>{"Customer 4", "Customer 5", "Customer 6"}));
  // One CustomerList call per walk: Reset makes the iterator call the list again rather than
  // replay what it read.
  EXPECT_EQ(Calls("CustomerList").size(), 2u);
}

TEST_F(Y4IteratorEngine, DllListsFetchInBatchesOfTheReadSize) {
  Load();
  {
    SCOPED_TRACE("read size 0: batches of 50");
    // With read size 0, the 150 items come in three batches of 50. The first call starts with
    // CallID 0. The two later calls carry the CallID the backend returned, so their texts are
    // equal.
    ZEPIterator items = Query("sales.Item", "");
    const Walk walk = WalkAll(items, "ItemNo");
    EXPECT_TRUE(walk.end.Is(ZEPMsg::EndOfIteration)) << walk.end.GetMsg();
    ASSERT_EQ(walk.values.size(), 150u);
    EXPECT_EQ(walk.values.front(), "I-0001");
    EXPECT_EQ(walk.values.back(), "I-0150");
    const std::vector<std::string> calls = Calls("ItemList");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "ItemList SalesManager (100, 0, \"N\", 50)");
    EXPECT_NE(calls[1].find("\"N\", 50)"), std::string::npos);
    EXPECT_EQ(calls[1], calls[2]);  // the same CallID
    // The third batch ends the set, so stepping past the end makes no fourth call.
    EXPECT_TRUE(items.GetNext().Is(ZEPMsg::EndOfIteration));
    EXPECT_EQ(Calls("ItemList").size(), 3u);
  }
  {
    SCOPED_TRACE("read size 70: 70, 70 and 10");
    // With read size 70, the 150 items come as 70, 70 and 10 in three calls. calls[3] is the first
    // of them, after the three calls of the first walk.
    ZEPIterator items = Query("sales.Item", "", 70);
    EXPECT_EQ(WalkAll(items, "ItemNo").values.size(), 150u);
    const std::vector<std::string> calls = Calls("ItemList");
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3], "ItemList SalesManager (100, 0, \"N\", 70)");
  }
}

// The backend keeps a running call until its last batch is read or it is
// told to end it ("T").
TEST_F(Y4IteratorEngine, DllListsEndARunningCallOnResetAndDestruction) {
  Load();
  {
    ZEPIterator items = Query("sales.Item", "");
    // One batch is read, so the call is still running when Reset comes.
    ASSERT_TRUE(items.GetNext().IsOk());
    ASSERT_TRUE(items.Reset().IsOk());
    std::vector<std::string> calls = Calls("ItemList");
    ASSERT_EQ(calls.size(), 2u);
    // Reset ends the running call with "T". The call carries the running call's id, not 0, as the
    // next check asserts.
    EXPECT_NE(calls[1].find("\"T\", 50)"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[1].find("(100, 0,"), std::string::npos) << "the running call's id";
    // After the reset, the next GetNext starts a new call with CallID 0 and yields the first item
    // again.
    ASSERT_TRUE(items.GetNext().IsOk());
    EXPECT_EQ(items.GetData("ItemNo").AsString(), "I-0001");
    calls = Calls("ItemList");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "ItemList SalesManager (100, 0, \"N\", 50)");
  }
  std::vector<std::string> calls = Calls("ItemList");
  ASSERT_EQ(calls.size(), 4u) << "the destructor ends the running call";
  EXPECT_NE(calls[3].find("\"T\", 50)"), std::string::npos);
  {
    SCOPED_TRACE("a finished call is not ended again");
    // A read size of 200 exceeds the 150 items, so one call reads the whole set. Neither Reset nor
    // the destructor then sends "T", which leaves five calls in all.
    ZEPIterator items = Query("sales.Item", "", 200);
    EXPECT_EQ(WalkAll(items, "ItemNo").values.size(), 150u);
    ASSERT_TRUE(items.Reset().IsOk());
  }
  EXPECT_EQ(Calls("ItemList").size(), 5u);
}

TEST_F(Y4IteratorEngine, ShowIteratorsHoldTheirObject) {
  Load();
  // A filter that names the customer number gives a show iterator, whose one object is fetched
  // before any GetNext.
  ZEPIterator customer = Query("sales.Customer", "CustNo=7");
  EXPECT_EQ(customer.GetObject().GetData("CustNo").AsInteger(), 7) << "fetched at construction";
  ASSERT_TRUE(customer.GetNext().IsOk());
  EXPECT_EQ(customer.GetData("CustName").AsString(), "Customer 7");
  EXPECT_TRUE(customer.GetNext().Is(ZEPMsg::EndOfIteration));
  ASSERT_TRUE(customer.Reset().IsOk());
  ASSERT_TRUE(customer.GetNext().IsOk());
  EXPECT_EQ(customer.GetData("CustNo").AsInteger(), 7);
  // Reset and the second walk reuse the held object, so only one CustomerShow call is made.
  EXPECT_EQ(Calls("CustomerShow").size(), 1u);

  // methodName picks the show operation explicitly for a class whose plain filter gives a list.
  ZEPIterator item = Query("sales.Item", "methodName=ItemShow, ItemNo='I-0012'");
  ASSERT_TRUE(item.GetNext().IsOk());
  EXPECT_EQ(item.GetData("ItemName").AsString(), "Item 12");
}

TEST_F(Y4IteratorEngine, AFailedShowEndsAtOnceWithItsErrorInTheSlot) {
  Load();
  // The simulated ERP is told to fail the next CustomerShow once.
  ASSERT_EQ(y4test::Admin("fault " + store_ + " CustomerShow '' -2147467259 'com.velnix.bus.BusException: down' 1"),
            0);
  // The error slot is cleared here so that the error read after construction can only come from
  // the failed show.
  ZEPAdapter::gGetError(true);
  // The class is called directly rather than through Query. The iterator is still valid, and the
  // failure goes only to the slot.
  ZEPIterator customer = Class("sales.Customer").GetIterator("CustNo=7", 0);
  ASSERT_TRUE(customer.IsValid());
  const ZEPStatus slot = ZEPAdapter::gGetError(true);
  EXPECT_TRUE(slot.IsError());
  EXPECT_TRUE(customer.GetNext().Is(ZEPMsg::EndOfIteration));
  // Reset succeeds but brings back no object: the iterator keeps ending at once.
  EXPECT_TRUE(customer.Reset().IsOk());
  EXPECT_TRUE(customer.GetNext().Is(ZEPMsg::EndOfIteration));
}

TEST_F(Y4IteratorEngine, AFailedListCallEndsTheIteration) {
  Load();
  ASSERT_EQ(y4test::Admin("fault " + store_ + " ItemList '' -2147467259 'com.velnix.bus.BusException: down' 1"), 0);
  ZEPIterator items = Query("sales.Item", "");
  // A failed list call is returned by the first GetNext as an error in its own right, not as
  // EndOfIteration.
  const ZEPStatus failed = items.GetNext();
  EXPECT_TRUE(failed.IsError());
  EXPECT_FALSE(failed.Is(ZEPMsg::EndOfIteration));
  EXPECT_TRUE(items.GetNext().Is(ZEPMsg::EndOfIteration));
  // The failure ends the iteration without a retry: one ItemList call.
  EXPECT_EQ(Calls("ItemList").size(), 1u);
}

// ---------------------------------------------------------------------------
// The DLL list protocol against a manager whose ItemList answers what the
// test scripts.

// An object whose members answer fixed values: "type", get<Field>, and for
// a vector size<Field> and get<Field>At.
class Bag : public com::DispatchObject {
 public:
  // Every Bag answers "type" with the type name it was made with.
  explicit Bag(const std::string& prmType) : DispatchObject(prmType) { Answer("type", com::Variant(prmType)); }
  // Registers a member that ignores its arguments and returns prmValue. The DISPIDs run on from
  // id_. Returning this lets the calls be chained.
  Bag* Answer(const std::string& prmMember, const com::Variant& prmValue) {
    AddMethod(prmMember, id_++, VT_VARIANT, {}, [prmValue](com::DispCall& c) {
      c.result = prmValue;
      return S_OK;
    });
    return this;
  }
  // size<Field> returns the item count, and get<Field>At(i) returns item i. An index outside the
  // vector makes at() throw.
  Bag* Vector(const std::string& prmField, std::vector<com::Ptr<IDispatch>> prmItems) {
    Answer("size" + prmField, com::Variant(static_cast<int32_t>(prmItems.size())));
    AddMethod("get" + prmField + "At", id_++, VT_DISPATCH, {{"i", VT_I4}}, [prmItems](com::DispCall& c) {
      c.result = com::Variant(prmItems.at(static_cast<std::size_t>(c.args[0].lVal)).Get());
      return S_OK;
    });
    return this;
  }
  // hintNextBufferSize(n), each n kept.
  Bag* Hints(std::vector<int32_t>& prmHints) {
    // The lambda holds a reference, so prmHints must outlive every call of the member.
    AddMethod("hintNextBufferSize", id_++, VT_EMPTY, {{"n", VT_I4}}, [&prmHints](com::DispCall& c) {
      prmHints.push_back(c.args[0].lVal);
      return S_OK;
    });
    return this;
  }

 private:
  // The next DISPID. It is shared by every member the Bag registers, starting at 1.
  DISPID id_ = 1;
};

com::Ptr<IDispatch> Item(int prmNumber) {
  Bag* item = new Bag("ITEM");
  item->Answer("getItemNo", com::Variant("I-" + std::to_string(prmNumber)))
      ->Answer("getItemName", com::Variant("Item"))
      ->Answer("getPrice", com::Variant(1.5));
  return com::Ptr<IDispatch>(item, false);
}

// A batch answer; prmItems < 0: no holder.
com::Ptr<IDispatch> Batch(int32_t prmCallId, const std::string& prmComplete, int prmItems, int prmFirst = 1) {
  com::Ptr<IDispatch> holder;
  if (prmItems >= 0) {
    std::vector<com::Ptr<IDispatch>> items;
    for (int i = 0; i < prmItems; ++i) items.push_back(Item(prmFirst + i));
    holder = com::Ptr<IDispatch>((new Bag("ITMH"))->Vector("Item", std::move(items)), false);
  }
  Bag* batch = new Bag("ITMB");
  batch->Answer("getCallID", com::Variant(prmCallId))
      ->Answer("getSetComplete", com::Variant(prmComplete))
      ->Answer("getItemHolder", com::Variant(holder.Get()));
  return com::Ptr<IDispatch>(batch, false);
}

// The answers ItemList gives, in order, and the arguments of each call.
struct Script {
  // The answers are handed out front first. calls keeps each call's arguments joined by ", ", such
  // as "100, 0, N, 2".
  std::deque<com::Ptr<IDispatch>> answers;
  std::vector<std::string> calls;
};

// Every member listed here accepts one optional argument and only returns S_OK.
const char* const kManagerMembers[] = {"getTimeOut", "setTimeOut",  "initialize", "add",          "remove",
                                       "synchronize", "releaseAll", "close",      "getException", "getIterator"};

class ScriptedManager : public com::DispatchObject {
 public:
  explicit ScriptedManager(std::shared_ptr<Script> prmScript) : DispatchObject("SalesManagerScript") {
    DISPID id = 1;
    for (const char* name : kManagerMembers)
      AddMethod(name, id++, VT_VARIANT, {{"a", VT_VARIANT, PARAMFLAG_FOPT}}, [](com::DispCall&) { return S_OK; });
    AddMethod("ItemList", id++, VT_DISPATCH, {{"c", VT_I4}, {"i", VT_I4}, {"s", VT_BSTR}, {"n", VT_I4}},
              [prmScript](com::DispCall& c) {
                std::string call;
                for (const com::Variant& a : c.args) call += (call.empty() ? "" : ", ") + a.ToString();
                prmScript->calls.push_back(call);
                // Once the script runs out, ItemList answers a null object. This is the "no
                // answer" case below.
                if (prmScript->answers.empty()) {
                  c.result = com::Variant(static_cast<IDispatch*>(nullptr));
                } else {
                  c.result = com::Variant(prmScript->answers.front().Get());
                  prmScript->answers.pop_front();
                }
                return S_OK;
              });
    // These queries exist so the manager's operations resolve, but they do nothing.
    for (const char* query : {"CustomerList", "CustomerShow", "OrderShow", "OrderList", "ItemShow", "RecalcOrder"})
      AddMethod(query, id++, VT_VARIANT, {}, [](com::DispCall&) { return S_OK; });
  }
};

class Y4IteratorScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    // The serial gives each SetUp its own CLSID, so a factory registered by an earlier test cannot
    // answer for this one.
    static uint32_t serial = 0;
    const CLSID clsid = {0x5A1E6000u + ++serial, 7, 7, {1, 2, 3, 4, 5, 6, 7, 9}};
    // The factory captures its own copy of the shared pointer, so each ScriptedManager it makes
    // works on the script the test fills.
    auto script = script_;
    cookie_ = com::RegisterClass(clsid, "", [script](IUnknown*, REFIID riid, void** ppv) {
      IDispatch* object = new ScriptedManager(script);
      const HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    });
    model_ = std::make_unique<Model>();
    Y4Manager& manager = model_->Build(y4test::SalesDocuments());
    manager.SetName("Sales");
    Model::Register(manager);
    // The class id is set after registration, so the manager's object is made by the scripted
    // factory.
    manager.SetClassID(clsid);
  }
  void TearDown() override {
    // The model goes before the class is revoked.
    model_.reset();
    com::RevokeClass(cookie_);
    ZEPAdapter::gGetError(true);
  }
  ZEPIterator Items(unsigned prmReadSize = 0) {
    return static_cast<Y4Class&>(*model_->connection->GetClassP("sales.Item", false)).GetIterator("", prmReadSize);
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::unique_ptr<Model> model_;
  uint32_t cookie_ = 0;
};

TEST_F(Y4IteratorScript, ALastBatchEndsWithoutAnotherCall) {
  // With read size 2, the second batch's "Y" ends the set even though it brings three items. The
  // second call carries CallID 9, and no third call follows.
  script_->answers = {Batch(9, "N", 2, 1), Batch(9, "Y", 3, 3)};
  ZEPIterator items = Items(2);
  const Walk walk = WalkAll(items, "ItemNo");
  EXPECT_TRUE(walk.end.Is(ZEPMsg::EndOfIteration)) << walk.end.GetMsg();
  EXPECT_EQ(walk.values, (std::vector<std::string>{"I-1", "I-2", "I-3", "I-4", "I-5"}));
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"100, 0, N, 2", "100, 9, N, 2"}));
}

TEST_F(Y4IteratorScript, AnEmptyLastBatchEndsAtOnce) {
  // -1 gives a batch without a holder, and 0 gives a holder of size 0. Either way, a "Y" batch
  // with no items ends at once after one call.
  for (int holder : {-1, 0}) {
    SCOPED_TRACE(holder < 0 ? "no holder" : "size 0");
    script_->calls.clear();
    script_->answers = {Batch(0, "Y", holder)};
    ZEPIterator items = Items();
    EXPECT_TRUE(items.GetNext().Is(ZEPMsg::EndOfIteration));
    EXPECT_TRUE(items.GetNext().Is(ZEPMsg::EndOfIteration));
    EXPECT_EQ(script_->calls.size(), 1u);
  }
}

TEST_F(Y4IteratorScript, UnexpectedAnswersAreRefusedOnceThenTheEnd) {
  struct Case {
    const char* what;
    com::Ptr<IDispatch> answer;  // null: no object
    bool bd;
    // callId, complete and size are the context values the refusal is expected to report. bd says
    // whether a batch object came back at all.
    long callId;
    const char* complete;
    long size;
  };
  const Case cases[] = {
      {"no answer", nullptr, false, 0, "N", 0},
      {"N without objects", Batch(4, "N", 0), true, 4, "N", 0},
      {"N without a holder", Batch(4, "N", -1), true, 4, "N", 0},
      {"N with CallID 0", Batch(0, "N", 3), true, 0, "N", 3},
      {"neither Y nor N", Batch(4, "T", 3), true, 4, "T", 3},
      {"no flag", Batch(4, "", 3), true, 4, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script_->calls.clear();
    script_->answers.clear();
    // A null answer leaves the script empty, so ItemList returns no object.
    if (c.answer) script_->answers.push_back(c.answer);
    ZEPIterator items = Items();
    const ZEPStatus refused = items.GetNext();
    EXPECT_EQ(refused.GetVal(), ZEPMsg::ProviderError);
    EXPECT_STREQ(refused.GetMsg(), "List operation \"sales.Item.ItemList\" returned unexpected data.");
    EXPECT_EQ(refused.GetContext("bd").AsBoolean(), c.bd);
    EXPECT_EQ(refused.GetContext("callId").AsInteger(), c.callId);
    EXPECT_EQ(refused.GetContext("setComplete").AsString(), c.complete);
    EXPECT_EQ(refused.GetContext("size").AsInteger(), c.size);
    // After the one refusal the iterator only ends and makes no further ItemList call.
    EXPECT_TRUE(items.GetNext().Is(ZEPMsg::EndOfIteration));
    EXPECT_EQ(script_->calls.size(), 1u);
  }
}

// Checked at construction: an output CallID, SetComplete or SetSize has no
// place in the argument list.
TEST(Y4DllListShape, PagingOperandsThatAreOutputsAreRefusedBeforeAnyCall) {
  for (const char* out : {"CallID", "SetComplete", "SetSize"}) {
    SCOPED_TRACE(out);
    ZEPAdapter::gGetError(true);
    Model model;
    Y4Manager& manager = model.Build(y4test::SalesDocuments());
    Y4Operation& list = *manager.GetOperation("ItemList");
    // The same name again, now an output: the lookup by name finds it.
    list.NewOperand(out, Y4Operand::Out);
    ASSERT_EQ(list.GetOpType(), Y4Operation::DllList);
    Model::Register(manager);
    // One integer zero for each input operand, enough to pass the argument count.
    const std::vector<ZEPData> arguments(list.GetNbInOperand(), ZEPData(0L, ZEP::Integer));
    ZEPIterator iterator = list.GetIterator(arguments, 0);
    ASSERT_TRUE(iterator.IsValid());
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    EXPECT_EQ(slot.GetVal(), ZEPMsg::ProviderError);
    EXPECT_NE(std::string(slot.GetMsg()).find("\"sales.Item.ItemList\""), std::string::npos) << slot.GetMsg();
    EXPECT_TRUE(iterator.GetNext().Is(ZEPMsg::EndOfIteration));
    // The refusal comes at construction, so the manager never makes its object.
    EXPECT_FALSE(manager.HasObject()) << "nothing was called";
  }
}

// The enumeration's members are all required; the hint is sent only for a
// positive count.
TEST(Y4Enumeration, TheHintIsSentOnlyWhenAboveZero) {
  std::vector<int32_t> hints;
  com::Ptr<IDispatch> enumeration(new Bag("com.velnix.util.Enumeration"), false);
  static_cast<Bag*>(enumeration.Get())
      ->Answer("hasMoreElements", com::Variant(false))
      ->Answer("nextElement", com::Variant(static_cast<IDispatch*>(nullptr)))
      ->Hints(hints);
  Y4Enumeration wrapped(enumeration);
  // GetDispatchInfo looks the enumeration's members up before any of them is called.
  wrapped.GetDispatchInfo();
  // A count of 0 is not forwarded, so the double records only 25.
  wrapped.hintNextBufferSize(0);
  wrapped.hintNextBufferSize(25);
  EXPECT_EQ(hints, (std::vector<int32_t>{25}));
  EXPECT_FALSE(wrapped.hasMoreElements());

  Y4Enumeration noHint(com::Ptr<IDispatch>(new y4test::Enumeration({}), false));
  // The test expects GetDispatchInfo to throw a ZEPStatus for this enumeration double, since every
  // member of the enumeration is required.
  EXPECT_THROW(noHint.GetDispatchInfo(), ZEPStatus);
}

}  // namespace
