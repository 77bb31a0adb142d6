// The engine behind a registered bundle: managers opening the stores of bus
// components, list and show queries, and business objects read through
// IDispatch with the members of the type library.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/connector.h"
#include "erpsim/store.h"
#include "registry/Module.h"

namespace {

namespace fs = std::filesystem;
using comrt_testing::RegistrySandbox;

// The DN of the component whose store is erp100.db and whose company is 100; most tests initialize
// their manager with it.
constexpr const char* kErp100 = "cn=ERP100,ou=bus";

// Runs the erpsim admin tool with its output discarded. Returns its exit code, or -1 if it did not
// exit normally. Tests compare against 0, 1 and 2.
int Admin(const std::string& arguments) {
  const int status = std::system((std::string(ERPSIM_ADMIN) + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records a failure for anything but VT_DISPATCH and then returns null. A VT_DISPATCH with a null
// pointer also gives null, without a failure.
com::Ptr<IDispatch> AsDispatch(const com::Variant& v) {
  EXPECT_EQ(v.vt, VT_DISPATCH);
  return v.vt == VT_DISPATCH ? com::Ptr<IDispatch>(v.pdispVal) : nullptr;
}

com::Variant Call(IDispatch* object, const char* member, std::initializer_list<com::Variant> args = {}) {
  return com::Invoke(object, member, DISPATCH_METHOD, args);
}

// The description of the failure of a call, or "" when it succeeded.
std::string Failure(const std::function<void()>& call, HRESULT* hr = nullptr) {
  // On a ComError, *hr gets the error's HRESULT and the description is returned. On success, *hr
  // is S_OK and the result is "". Other exception types pass through.
  try {
    call();
  } catch (const com::ComError& e) {
    if (hr) *hr = e.Error();
    return e.Description();
  }
  if (hr) *hr = S_OK;
  return "";
}

// "name" of an element node, "name=value" of one holding only text.
std::string NodeText(IDispatch* node) {
  // A node whose only child has DOM node type 3 (text) becomes "name=value". Anything else becomes
  // "name(child child ...)", built recursively with single spaces, and an empty element becomes
  // "name()". For example, an Error holding two text elements gives
  // "Error(MessageCode=INJECTED_FAULT MessageDescription=disk on fire)".
  const std::string name = Call(node, "getNodeName").ToString();
  com::Ptr<IDispatch> children = AsDispatch(Call(node, "getChildNodes"));
  const int32_t n = Call(children, "getLength").lVal;
  if (n == 1) {
    com::Ptr<IDispatch> only = AsDispatch(Call(children, "item", {int32_t{0}}));
    if (Call(only, "getNodeType").iVal == 3) return name + "=" + Call(only, "getNodeValue").ToString();
  }
  std::string text = name + "(";
  for (int32_t i = 0; i < n; ++i)
    text += (i ? " " : "") + NodeText(AsDispatch(Call(children, "item", {i})));
  return text + ")";
}

class ErpEngine : public ::testing::Test {
 protected:
  // Sets up the registry sandbox, registers the connector, makes a private copy of the bundle,
  // writes the configuration, creates and fills the stores, registers the bundle, and creates the
  // manager. Later steps depend on earlier ones, so the order matters.
  void SetUp() override {
    com::UseRegistryClasses();
    ::setenv(registry::EnvironmentVariable(), sandbox_.File("registry").c_str(), 1);
    // The connector gives the engine its Java dates.
    std::string error;
    // The engine's date fields use the connector's Java dates, so the connector is registered
    // before the bundle.
    void* connector = module_loader::LoadModule(CONNECTOR_MODULE, &error);
    ASSERT_NE(connector, nullptr) << error;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module_loader::FindExport(connector, "DllRegisterServer", &error));
    ASSERT_EQ(registerServer(), S_OK);

    // Each test has a bundle folder of its own: the engine reads a bundle
    // once per process.
    static int count = 0;
    // The counter is static, so every test in this process gets a new folder. For example, the
    // third test run uses Copy3/Sales.vrx, which the engine has not yet read.
    bundle_ = (sandbox_.Path() / ("Copy" + std::to_string(++count)) / "Sales.vrx").string();
    fs::create_directories(bundle_);
    fs::copy(SALES_BUNDLE, bundle_, fs::copy_options::recursive);
    // Five components, one for each failure mode: DOWN is not running, NOCOMP has no company,
    // NOSTORE has no store, and GONE's store is deleted just below.
    config_ = sandbox_.Write("erpsim.conf",
                             "bus.default.backend=cn=ERP100,ou=bus\n"
                             "[cn=ERP100,ou=bus]\ncompany=100\nstore=erp100.db\n"
                             "[cn=DOWN,ou=bus]\ncompany=300\nrunning=no\nstore=down.db\n"
                             "[cn=NOCOMP,ou=bus]\nstore=nocomp.db\n"
                             "[cn=NOSTORE,ou=bus]\ncompany=400\n"
                             "[cn=GONE,ou=bus]\ncompany=500\nstore=gone.db\n");
    ::setenv(erpsim::kConfigEnvironmentVariable, config_.c_str(), 1);
    // init runs before gone.db is removed, so GONE names a store that no longer exists.
    ASSERT_EQ(Admin("init " + config_ + " " + bundle_), 0);
    fs::remove(sandbox_.File("gone.db"));
    // Registering the bundle with the engine module is what lets Sales.SalesManager be created
    // below.
    ASSERT_EQ(Admin("register " + bundle_ + " " + ENGINE_MODULE), 0);

    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(sandbox_.File("erp100.db"), false, &error);
    ASSERT_TRUE(store) << error;
    // Row 4 belongs to company 200 with CNUM 2, to test the company filter. The ADDR row with
    // _parent 1 is Ann's Address. Order 500's lines are inserted with _pos 1 first, to test that
    // lines come back in _pos order.
    ASSERT_TRUE(store->Exec(
        "INSERT INTO CUST (_oid, _company, CNUM, CNAM, SINC, ACTV) VALUES"
        " (1, 100, 1, 'Ann''s \"Shop\" 100%', '2001-01-31', 1), (2, 100, 2, 'Bob', NULL, 0),"
        " (3, 100, 3, 'Cy', '1999-12-31', NULL), (4, 200, 2, 'Other company', '2000-01-01', 1);"
        "INSERT INTO ADDR (_parent, _field, _pos, STRT, ZIPC, TOWN) VALUES (1, 'Address', 0, 'Main St 1', '1000', 'Town');"
        "INSERT INTO ORDH (_oid, _company, ONUM, CNUM, ODAT, STAT) VALUES"
        " (10, 100, 500, 1, 86400, 2), (11, 100, 501, 1, NULL, 1), (12, 100, 502, 2, 2000000000, 3);"
        "INSERT INTO ORDL (_parent, _field, _pos, LNUM, INUM, QNTY, PRIC) VALUES"
        " (10, 'Lines', 1, 2, 'B-2', 5, 2.5), (10, 'Lines', 0, 1, 'A-1', 1, 10.25);",
        &error))
        << error;

    // The manager is created here but not initialized; each test calls initialize itself, or tests
    // what happens without it.
    ASSERT_EQ(manager_.CreateInstance("Sales.SalesManager"), S_OK);
  }
  void TearDown() override {
    ::unsetenv(erpsim::kConfigEnvironmentVariable);
    ::unsetenv(registry::EnvironmentVariable());
  }

  // A null enumeration gives an empty vector. Otherwise a buffer hint is sent, then
  // hasMoreElements and nextElement are called until the enumeration is drained.
  std::vector<com::Ptr<IDispatch>> Elements(const com::Variant& enumeration) {
    std::vector<com::Ptr<IDispatch>> out;
    com::Ptr<IDispatch> e = AsDispatch(enumeration);
    if (!e) return out;
    Call(e, "hintNextBufferSize", {int32_t{10}});
    while (Call(e, "hasMoreElements").ToBool()) out.push_back(AsDispatch(Call(e, "nextElement")));
    return out;
  }
  std::vector<int32_t> CustNos(const com::Variant& enumeration) {
    std::vector<int32_t> out;
    for (const auto& c : Elements(enumeration)) out.push_back(Call(c, "getCustNo").lVal);
    return out;
  }

  // A second, separately initialized manager. Reading through it shows what actually reached the
  // store, apart from the objects manager_ holds.
  com::Ptr<IDispatch> NewManager() {
    com::Ptr<IDispatch> m;
    EXPECT_EQ(m.CreateInstance("Sales.SalesManager"), S_OK);
    Call(m, "initialize", {kErp100});
    return m;
  }
  // Shows a customer of company 100 and returns null when no dispatch comes back. Unlike
  // AsDispatch it records no failure, so tests can check that a customer is absent.
  com::Ptr<IDispatch> Customer(IDispatch* manager, int32_t no) {
    com::Variant v = Call(manager, "CustomerShow", {int32_t{100}, no});
    return v.vt == VT_DISPATCH ? com::Ptr<IDispatch>(v.pdispVal) : nullptr;
  }
  com::Ptr<IDispatch> New(const char* progId) {
    com::Ptr<IDispatch> o;
    EXPECT_EQ(o.CreateInstance(progId), S_OK);
    return o;
  }

  RegistrySandbox sandbox_;
  std::string bundle_, config_;
  com::Ptr<IDispatch> manager_;
};

TEST_F(ErpEngine, ListsAndShowsStoredObjectsWithTheirHeldObjects) {
  Call(manager_, "initialize", {kErp100});
  // Every customer of the company; then a range, and a name.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, ""})),
            (std::vector<int32_t>{1, 2, 3}));
  // Both bounds are inclusive: the range 2..3 lists customers 2 and 3.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{2}, int32_t{3}, ""})),
            (std::vector<int32_t>{2, 3}));
  // A name operand restricts the list to customers with that exact name.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, "Bob"})),
            (std::vector<int32_t>{2}));
  // The company operand filters rows even though the manager was initialized with company 100's
  // component, so only row 4 (CNUM 2) is listed.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{200}, int32_t{0}, INT32_MAX, ""})),
            (std::vector<int32_t>{2}));

  com::Ptr<IDispatch> ann = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{1}}));
  ASSERT_TRUE(ann);
  EXPECT_EQ(Call(ann, "type").ToString(), "CUST");
  EXPECT_TRUE(Call(ann, "isSynchronizable").ToBool());
  com::Variant name = Call(ann, "getCustName");
  EXPECT_EQ(name.vt, VT_BSTR);
  // The quotes, apostrophe and percent sign stored in CNAM come back unchanged, as a BSTR.
  EXPECT_EQ(name.ToString(), "Ann's \"Shop\" 100%");
  com::Variant no = Call(ann, "getCustNo");
  EXPECT_EQ(no.vt, VT_I4);
  // Dates stored as text come back in the stored YYYY-MM-DD form.
  EXPECT_EQ(Call(ann, "getSince").ToString(), "2001-01-31");
  com::Variant active = Call(ann, "getActive");
  EXPECT_EQ(active.vt, VT_BOOL);
  EXPECT_TRUE(active.ToBool());
  // Ann's held Address object is built from the ADDR row whose _parent is her _oid.
  com::Ptr<IDispatch> address = AsDispatch(Call(ann, "getAddress"));
  ASSERT_TRUE(address);
  EXPECT_EQ(Call(address, "getStreet").ToString(), "Main St 1");
  EXPECT_EQ(Call(address, "type").ToString(), "ADDR");

  // Missing values are never empty: "" for texts and dates, 0 and false for
  // numbers, a null object for an object field.
  com::Ptr<IDispatch> bob = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{2}}));
  ASSERT_TRUE(bob);
  // Bob's SINC is NULL, which reads as "".
  EXPECT_EQ(Call(bob, "getSince").ToString(), "");
  com::Variant noAddress = Call(bob, "getAddress");
  EXPECT_EQ(noAddress.vt, VT_DISPATCH);
  EXPECT_EQ(noAddress.pdispVal, nullptr);
  com::Ptr<IDispatch> cy = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{3}}));
  // Cy's ACTV is NULL, which still reads as a VT_BOOL false.
  com::Variant cyActive = Call(cy, "getActive");
  EXPECT_EQ(cyActive.vt, VT_BOOL);
  EXPECT_FALSE(cyActive.ToBool());

  // A key that matches nothing returns a null object rather than an error.
  com::Variant nobody = Call(manager_, "CustomerShow", {int32_t{100}, int32_t{99}});
  EXPECT_EQ(nobody.vt, VT_DISPATCH);
  EXPECT_EQ(nobody.pdispVal, nullptr);
}

TEST_F(ErpEngine, OrdersCarryJavaDatesAndTheirLinesInOrder) {
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> converter;
  ASSERT_EQ(converter.CreateInstance(erpsim::kDateConverterClsid), S_OK);
  auto date = [&](int32_t seconds) { return Call(converter, "CToJava", {seconds}); };
  const com::Variant none(static_cast<IDispatch*>(nullptr));

  std::vector<com::Ptr<IDispatch>> orders =
      Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{1}, date(0), date(100000)}));
  // With both dates given, customer 1's orders in 0..100000 are just 500 (ODAT 86400). Order 501
  // has a NULL date, so it is left out.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(Call(orders[0], "getOrderNo").lVal, 500);
  // ODAT holds seconds, and going through JavaToC gives back exactly the stored 86400.
  EXPECT_EQ(Call(converter, "JavaToC", {Call(orders[0], "getOrderDate")}).lVal, 86400);
  EXPECT_EQ(Call(orders[0], "getStatus").vt, VT_I4);
  ASSERT_EQ(Call(orders[0], "sizeLines").lVal, 2);
  // Index 0 is A-1, the line with _pos 0, even though it was inserted second.
  com::Ptr<IDispatch> first = AsDispatch(Call(orders[0], "getLinesAt", {int32_t{0}}));
  EXPECT_EQ(Call(first, "getItemNo").ToString(), "A-1");
  EXPECT_DOUBLE_EQ(Call(first, "getPrice").dblVal, 10.25);
  // Index 2 is past the two lines, and the error text names the Lines field.
  EXPECT_NE(Failure([&] { Call(orders[0], "getLinesAt", {int32_t{2}}); }).find("outside Lines"), std::string::npos);

  // A date that is not set is a null date.
  com::Ptr<IDispatch> undated = AsDispatch(Call(manager_, "OrderShow", {int32_t{100}, int32_t{501}}));
  ASSERT_TRUE(undated);
  com::Variant noDate = Call(undated, "getOrderDate");
  EXPECT_EQ(noDate.vt, VT_DISPATCH);
  EXPECT_EQ(noDate.pdispVal, nullptr);
  EXPECT_EQ(Call(undated, "sizeLines").lVal, 0);
  // Customer 0 lists every customer. In 0..INT32_MAX that gives orders 500 and 502 (ODAT
  // 2000000000), while 501's NULL date is left out again.
  EXPECT_EQ(Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{0}, date(0), date(INT32_MAX)})).size(), 2u);
}

// An operand the caller omits asks for nothing: a range with an omitted
// bound lists the objects whose field is empty or lies anywhere beyond the
// other bound, a negative number or a date after 2038 too; a bound that is
// given still leaves the empty ones out. Dates go both ways in 64 bits.
TEST_F(ErpEngine, AnOmittedBoundOfARangeRestrictsNothing) {
  // Adds order 503 dated after INT32_MAX seconds and customer -5, to test negative numbers and
  // 64-bit dates against omitted bounds.
  std::string error;
  {
    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(sandbox_.File("erp100.db"), false, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Exec("INSERT INTO ORDH (_company, ONUM, CNUM, ODAT, STAT) VALUES (100, 503, 2, 2208988800, 1);"
                            "INSERT INTO CUST (_company, CNUM, CNAM) VALUES (100, -5, 'Minus')",
                            &error))
        << error;
  }
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> converter;
  ASSERT_EQ(converter.CreateInstance(erpsim::kDateConverterClsid), S_OK);
  // Takes long long so dates past the 32-bit range can be built.
  auto date = [&](long long seconds) { return Call(converter, "CToJava", {seconds}); };
  const com::Variant omitted = com::Variant::Missing();
  auto orderNos = [&](std::initializer_list<com::Variant> args) {
    std::vector<int32_t> out;
    for (const auto& o : Elements(Call(manager_, "OrderList", args))) out.push_back(Call(o, "getOrderNo").lVal);
    return out;
  };
  // With both dates omitted, all four orders are listed, including 501 with no date and 503 past
  // 2038.
  EXPECT_EQ(orderNos({int32_t{100}, int32_t{0}, omitted, omitted}), (std::vector<int32_t>{500, 501, 502, 503}));
  // Operands left off the end of the call are treated as omitted.
  EXPECT_EQ(orderNos({int32_t{100}}), (std::vector<int32_t>{500, 501, 502, 503}));  // omitted at the end
  // The lower bound is INT32_MAX + 1 and the upper bound is omitted, so only 503 is listed.
  EXPECT_EQ(orderNos({int32_t{100}, int32_t{0}, date(2147483648LL), omitted}), std::vector<int32_t>{503});
  // With only the upper bound of 86400 given, order 500 is listed and the dateless 501 is left
  // out.
  EXPECT_EQ(orderNos({int32_t{100}, int32_t{0}, omitted, date(86400)}), std::vector<int32_t>{500});
  // With the whole range omitted, customer -5 is listed too; it comes after 3.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, omitted, omitted, ""})),
            (std::vector<int32_t>{1, 2, 3, -5}));
  // With only the upper bound 2 given, customers up to 2 are listed, and -5 among them.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, omitted, int32_t{2}, ""})),
            (std::vector<int32_t>{1, 2, -5}));
  // An omitted key of a show finds no object.
  EXPECT_EQ(Call(manager_, "CustomerShow", {int32_t{100}, omitted}).pdispVal, nullptr);

  com::Ptr<IDispatch> late = AsDispatch(Call(manager_, "OrderShow", {int32_t{100}, int32_t{503}}));
  ASSERT_TRUE(late);
  com::Variant seconds = Call(converter, "JavaToC", {Call(late, "getOrderDate")});
  EXPECT_EQ(seconds.llVal, 2208988800LL);
  // Writes a date far past 2038, then checks the raw column to prove it was stored as 64-bit
  // seconds.
  Call(late, "setOrderDate", {date(253402300799LL)});  // 9999-12-31 23:59:59
  Call(manager_, "synchronize");
  std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(sandbox_.File("erp100.db"), false, &error);
  ASSERT_TRUE(store) << error;
  sqlite3_stmt* st = nullptr;
  // Reads ODAT straight from SQLite, bypassing the engine, so the stored value itself is checked.
  ASSERT_EQ(sqlite3_prepare_v2(store->Db(), "SELECT ODAT FROM ORDH WHERE ONUM = 503", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 253402300799LL);
  sqlite3_finalize(st);
}

// A stop of the program cuts a call's wait for the store's lock that another
// connection holds, instead of letting it wait out the manager's time-out
// (its seconds; 5 s without one): cancelCalls(true) every wait until
// withdrawCancel, cancelCalls(false) the waits under way only. The call that
// gave up says that its wait was cancelled, and writes nothing.
TEST_F(ErpEngine, AStopCutsTheWaitForTheStoresLock) {
  Call(manager_, "initialize", {kErp100});
  // A 1-second time-out keeps the blocks that are not cancelled short.
  Call(manager_, "setTimeOut", {int32_t{1}});
  // Fetches Ann through manager_ and renames her, so the next synchronize has a row to write and
  // must wait for the lock.
  auto change = [&](const char* prmName) {
    com::Ptr<IDispatch> ann = Customer(manager_, 1);
    Call(ann, "setCustName", {prmName});
  };
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(sandbox_.File("erp100.db").c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock on a separate connection and holds it until
  // the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string cut = "the wait for the lock another connection holds was cancelled";
  {
    SCOPED_TRACE("cancelled until withdrawn");
    // cancelCalls(true) stays in force, so the wait is cut even though it starts after this call.
    Call(manager_, "cancelCalls", {true});
    change("Ann cut");
    const std::string failure = Failure([&] { Call(manager_, "synchronize"); });
    EXPECT_NE(failure.find("database is locked"), std::string::npos) << failure;
    EXPECT_NE(failure.find(cut), std::string::npos) << failure;
    // Discards the unwritten change, so each block starts again from the stored row.
    Call(manager_, "releaseAll");
  }
  {
    SCOPED_TRACE("withdrawn: the time-out of 1 s");
    // After withdrawCancel, the wait runs out the 1-second time-out: the failure is still
    // "database is locked" but without the cancel text.
    Call(manager_, "withdrawCancel");
    change("Ann waited");
    const std::string failure = Failure([&] { Call(manager_, "synchronize"); });
    EXPECT_NE(failure.find("database is locked"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(cut), std::string::npos) << failure;
    Call(manager_, "releaseAll");
  }
  {
    SCOPED_TRACE("a cancel before the wait began: the time-out of 1 s");
    // cancelCalls(false) only affects waits already under way; none is running yet, so this one
    // times out normally.
    Call(manager_, "cancelCalls", {false});
    change("Ann waited again");
    const std::string failure = Failure([&] { Call(manager_, "synchronize"); });
    EXPECT_EQ(failure.find(cut), std::string::npos) << failure;
    Call(manager_, "releaseAll");
  }
  {
    SCOPED_TRACE("a wait under way, with a time-out of ten minutes");
    Call(manager_, "setTimeOut", {int32_t{600}});
    change("Ann under way");
    std::atomic<bool> ended{false};
    std::string failure;
    // A separate manager sends the cancel while manager_ is blocked in synchronize on the other
    // thread.
    com::Ptr<IDispatch> other = NewManager();  // the stop comes through another manager of the engine
    // The thread writes failure and sets ended; the main thread reads failure only after join.
    std::thread call([&] {
      failure = Failure([&] { Call(manager_, "synchronize"); });
      ended = true;
    });
    // A cancel cuts the waits under way: the test cancels until the call has
    // ended, which it does once it waits.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A single cancel could arrive before the wait begins and be lost, so cancels are repeated
    // every 20 ms until the call ends, or 60 seconds pass.
    while (!ended && std::chrono::steady_clock::now() < until) {
      Call(other, "cancelCalls", {false});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "a cancel did not cut the wait for the store's lock: it waits out its time-out of 600 s";
    // If the cancel never worked, rolling back releases the lock so the thread can finish and join
    // does not wait out the 600 s.
    if (!ended) sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    call.join();
    EXPECT_NE(failure.find(cut), std::string::npos) << failure;
    Call(manager_, "releaseAll");
  }
  // Releases the lock and closes the connection, so the writes below can go through.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Nothing was written; with the lock gone a call writes again.
  EXPECT_EQ(Call(Customer(manager_, 1), "getCustName").ToString(), "Ann's \"Shop\" 100%");
  change("Ann written");
  Call(manager_, "synchronize");
  // A new manager reads from the store, which proves the last synchronize really wrote.
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "Ann written");
}

// GONE appears twice because its error must contain both texts: the missing store file and
// DirectoryException.
TEST_F(ErpEngine, InitializeFailsAsTheConnectorsDirectoryDoes) {
  struct Case {
    const char* dn;
    const char* text;
  } cases[] = {
      {"cn=DOWN,ou=bus", "Unable to establish a connection with receiver"},
      {"cn=NOCOMP,ou=bus", "The attribute \"companynumber\" is optional and was not specified"},
      {"cn=NOBODY,ou=bus", "Could not find the object with identifier"},
      {"cn=NOSTORE,ou=bus", "DirectoryException"},
      {"cn=GONE,ou=bus", "gone.db does not exist"},
      {"cn=GONE,ou=bus", "DirectoryException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dn);
    const std::string error = Failure([&] { Call(manager_, "initialize", {c.dn}); });
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
  // The failed initialize did not create the deleted store file again.
  EXPECT_FALSE(fs::exists(sandbox_.File("gone.db")));
  // After only failed initializes, the manager refuses calls as not initialized.
  EXPECT_NE(Failure([&] { Call(manager_, "CustomerShow", {int32_t{100}, int32_t{1}}); }).find("not initialized"),
            std::string::npos);
}

TEST_F(ErpEngine, MembersAreThoseOfTheTypeLibrary) {
  // Type information describes the members, as the adapter's signatures need.
  com::Ptr<ITypeInfo> info;
  ASSERT_EQ(manager_->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>("CustomerList")};
  MEMBERID id;
  // The type information's member ID for CustomerList must match the DISPID from IDispatch.
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  DISPID dispId;
  ASSERT_EQ(com::GetDispId(manager_, "CustomerList", &dispId), S_OK);
  EXPECT_EQ(dispId, id);
  EXPECT_EQ(com::GetDispId(manager_, "NoSuchMember", &dispId), DISP_E_UNKNOWNNAME);

  // A member taken out of the type library is unknown.
  const std::string typelib = bundle_ + "/typelib.xml";
  std::ifstream in(typelib);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removes exactly the getTimeOut method element from a copy of the type library.
  const size_t at = text.find("<Method name=\"getTimeOut\" returns=\"VT_I4\"/>");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::strlen("<Method name=\"getTimeOut\" returns=\"VT_I4\"/>"));
  // A new bundle folder is used because the engine reads a bundle only once per process.
  // Registering the copy makes Sales.SalesManager resolve to the trimmed library.
  const std::string copy = (sandbox_.Path() / "Trimmed" / "Sales.vrx").string();
  fs::create_directories(copy);
  fs::copy(bundle_, copy, fs::copy_options::recursive);
  std::ofstream(copy + "/typelib.xml") << text;
  ASSERT_EQ(Admin("register " + copy + " " + ENGINE_MODULE), 0);
  com::Ptr<IDispatch> trimmed;
  ASSERT_EQ(trimmed.CreateInstance("Sales.SalesManager"), S_OK);
  EXPECT_EQ(com::GetDispId(trimmed, "getTimeOut", &dispId), DISP_E_UNKNOWNNAME);
  // Its setter still exists, so only the removed member became unknown.
  EXPECT_EQ(com::GetDispId(trimmed, "setTimeOut", &dispId), S_OK);

  // A new business object of a class coclass.
  com::Ptr<IDispatch> customer;
  // A newly created Customer reads 0 for its number and reports its record type.
  ASSERT_EQ(customer.CreateInstance("Sales.Customer"), S_OK);
  EXPECT_EQ(Call(customer, "getCustNo").lVal, 0);
  EXPECT_EQ(Call(customer, "type").ToString(), "CUST");
}

// release lets go of one object as releaseAll does of all: a read object
// goes back to what it held, with the objects it holds; a new one added is
// not written; a removed one is kept. The other objects are written. An
// object the manager does not hold (one held by another) is left alone.
TEST_F(ErpEngine, ReleaseLetsGoOfOneObjectOnly) {
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> ann = Customer(manager_, 1);
  Call(ann, "setCustName", {"Ann released"});
  com::Ptr<IDispatch> address = AsDispatch(Call(ann, "getAddress"));
  Call(address, "setTown", {"Released town"});
  com::Ptr<IDispatch> bob = Customer(manager_, 2);
  Call(bob, "setCustName", {"Bob kept"});
  com::Ptr<IDispatch> fresh = New("Sales.Customer");
  Call(fresh, "setCustNo", {int32_t{8}});
  Call(manager_, "add", {com::Variant(fresh.Get())});
  com::Ptr<IDispatch> cy = Customer(manager_, 3);
  Call(manager_, "remove", {com::Variant(cy.Get())});
  // Releases read Ann, the added fresh customer, the removed Cy, and Ann's address. Bob stays
  // held.
  for (IDispatch* o : {ann.Get(), fresh.Get(), cy.Get(), address.Get()}) Call(manager_, "release", {com::Variant(o)});
  // Release restores the read value at once, before any synchronize.
  EXPECT_EQ(Call(ann, "getCustName").ToString(), "Ann's \"Shop\" 100%");
  // Bob's rename is now the only change left to write.
  Call(manager_, "synchronize");

  com::Ptr<IDispatch> other = NewManager();
  com::Ptr<IDispatch> annAgain = Customer(other, 1);
  EXPECT_EQ(Call(annAgain, "getCustName").ToString(), "Ann's \"Shop\" 100%");
  EXPECT_EQ(Call(AsDispatch(Call(annAgain, "getAddress")), "getTown").ToString(), "Town");
  EXPECT_EQ(Call(Customer(other, 2), "getCustName").ToString(), "Bob kept");
  // The released new customer 8 was never written, and the released removal of customer 3 did not
  // happen.
  EXPECT_FALSE(Customer(other, 8));
  EXPECT_TRUE(Customer(other, 3));
  // A null pointer is not one of this engine's objects; the error text must start with the
  // message.
  EXPECT_EQ(Failure([&] { Call(manager_, "release", {com::Variant(static_cast<IDispatch*>(nullptr))}); })
                .find("release takes an object of this engine"),
            0u);
}

TEST_F(ErpEngine, ChangesReachTheStoreAtSynchronizeAndReleaseAllRestores) {
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> ann = Customer(manager_, 1);
  Call(ann, "setCustName", {"Ann B"});
  // releaseAll puts the fetched object back to its stored value at once.
  Call(manager_, "releaseAll");
  EXPECT_EQ(Call(ann, "getCustName").ToString(), "Ann's \"Shop\" 100%");
  // A fetched object is written without add.
  Call(ann, "setCustName", {"Ann C"});
  // Ann's held address is changed too; it is written with her even though neither was passed to
  // add.
  com::Ptr<IDispatch> address = AsDispatch(Call(ann, "getAddress"));
  Call(address, "setTown", {"Elsewhere"});

  // A new customer with an address, and texts that must come back as they went.
  const std::vector<std::string> hostile = {"'; DROP TABLE CUST; --", "%s%n%d", "\xC3\x9Cml\xC3\xA4ut \xE2\x82\xAC",
                                            std::string(30, 'x'), "a\"b\\c"};
  // The fifth text has exactly 30 characters, CNAM's declared length (see the unbounded-text
  // test), so it must fit.
  com::Ptr<IDispatch> fresh = New("Sales.Customer");
  Call(fresh, "setCustNo", {int32_t{7}});
  Call(fresh, "setCustName", {hostile[0]});
  Call(fresh, "setSince", {"2020-02-29"});
  // An integer 1 is accepted as a boolean for setActive.
  Call(fresh, "setActive", {int32_t{1}});
  com::Ptr<IDispatch> freshAddress = New("Sales.Address");
  Call(freshAddress, "setStreet", {hostile[2]});
  // A new Address is attached to the new customer and is written with it.
  Call(fresh, "setAddress", {com::Variant(freshAddress.Get())});
  Call(manager_, "add", {com::Variant(fresh.Get())});

  // Order 500 loses its first line and gets a new one.
  com::Ptr<IDispatch> order = AsDispatch(Call(manager_, "OrderShow", {int32_t{100}, int32_t{500}}));
  // Removing index 0 drops A-1, which leaves B-2 as the first line.
  Call(order, "removeLinesAt", {int32_t{0}});
  com::Ptr<IDispatch> line = New("Sales.Lines");
  Call(line, "setLineNo", {int32_t{3}});
  Call(line, "setItemNo", {"C-3"});
  Call(line, "setPrice", {1.5});
  Call(order, "addLines", {com::Variant(line.Get())});

  // Customer 3 goes; removing an object never added does nothing.
  Call(manager_, "remove", {com::Variant(Customer(manager_, 3).Get())});
  // Removing a customer that was never added has no effect on the store.
  Call(manager_, "remove", {com::Variant(New("Sales.Customer").Get())});
  // This one synchronize writes every change above: an update, an insert with its address, the
  // line changes and a delete.
  Call(manager_, "synchronize");

  com::Ptr<IDispatch> other = NewManager();
  com::Ptr<IDispatch> annAgain = Customer(other, 1);
  EXPECT_EQ(Call(annAgain, "getCustName").ToString(), "Ann C");
  EXPECT_EQ(Call(AsDispatch(Call(annAgain, "getAddress")), "getTown").ToString(), "Elsewhere");
  com::Ptr<IDispatch> seven = Customer(other, 7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(Call(seven, "getCustName").ToString(), hostile[0]);
  EXPECT_EQ(Call(seven, "getSince").ToString(), "2020-02-29");
  EXPECT_TRUE(Call(seven, "getActive").ToBool());
  EXPECT_EQ(Call(AsDispatch(Call(seven, "getAddress")), "getStreet").ToString(), hostile[2]);
  com::Ptr<IDispatch> orderAgain = AsDispatch(Call(other, "OrderShow", {int32_t{100}, int32_t{500}}));
  // The order now holds B-2 and then the new C-3, in that order.
  ASSERT_EQ(Call(orderAgain, "sizeLines").lVal, 2);
  EXPECT_EQ(Call(AsDispatch(Call(orderAgain, "getLinesAt", {int32_t{0}})), "getItemNo").ToString(), "B-2");
  EXPECT_EQ(Call(AsDispatch(Call(orderAgain, "getLinesAt", {int32_t{1}})), "getItemNo").ToString(), "C-3");
  EXPECT_FALSE(Customer(other, 3));

  // Each hostile text round-trips unchanged through a synchronize.
  for (const std::string& text : hostile) {
    // Each text is written through the manager that holds customer 7 and read back through a new
    // one.
    SCOPED_TRACE(text);
    Call(seven, "setCustName", {text});
    Call(other, "synchronize");
    EXPECT_EQ(Call(Customer(NewManager(), 7), "getCustName").ToString(), text);
  }
  // releaseAll goes back to what was last synchronized.
  Call(seven, "setCustName", {"unsaved"});
  // releaseAll on the other manager restores the last synchronized name, the final text "a\"b\\c".
  Call(other, "releaseAll");
  EXPECT_EQ(Call(seven, "getCustName").ToString(), hostile.back());
}

TEST_F(ErpEngine, AFailedSynchronizeWritesNothingAndAnswersAChangeRecord) {
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> ann = Customer(manager_, 1);
  Call(ann, "setCustName", {"changed"});
  com::Ptr<IDispatch> twin = New("Sales.Customer");
  // Customer number 2 already exists in company 100, so writing this new customer breaks the key.
  Call(twin, "setCustNo", {int32_t{2}});  // customer 2 exists
  Call(manager_, "add", {com::Variant(twin.Get())});
  HRESULT hr;
  // The duplicate key makes synchronize fail with E_FAIL and name the CUST.CNUM field.
  std::string error = Failure([&] { Call(manager_, "synchronize"); }, &hr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_NE(error.find("CUST.CNUM"), std::string::npos) << error;
  // Ann's valid change was rolled back with the failed insert, so nothing was written.
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "Ann's \"Shop\" 100%");

  // getException gives a change record whose getErrors lists one error per failing change.
  com::Ptr<IDispatch> exception = AsDispatch(Call(manager_, "getException"));
  ASSERT_TRUE(exception);
  std::vector<com::Ptr<IDispatch>> errors = Elements(Call(exception, "getErrors"));
  ASSERT_EQ(errors.size(), 1u);
  std::string text = NodeText(errors[0]);
  EXPECT_EQ(text.substr(0, text.find("MessageDescription")), "Error(MessageCode=DUPLICATE_KEY ");
  EXPECT_NE(text.find("FieldName=CUST.CNUM"), std::string::npos) << text;
  com::Ptr<IDispatch> change = AsDispatch(Call(errors[0], "getParentNode"));
  EXPECT_EQ(Call(change, "getNodeName").ToString(), "Change");
  // A change with no original object is an insert; its current object is the new customer.
  EXPECT_EQ(Call(change, "getOriginal").pdispVal, nullptr);  // an insert
  com::Ptr<IDispatch> current = AsDispatch(Call(change, "getCurrent"));
  EXPECT_EQ(Call(current, "type").ToString(), "CUST");
  EXPECT_NE(NodeText(change).find("new(CUST(CNUM=2 "), std::string::npos) << NodeText(change);

  // Mended, the same unit of work goes through.
  Call(twin, "setCustNo", {int32_t{8}});
  // After the number is changed to 8, the same held changes go through, and getException becomes
  // null again.
  Call(manager_, "synchronize");
  EXPECT_EQ(Call(manager_, "getException").pdispVal, nullptr);
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "changed");
  EXPECT_TRUE(Customer(NewManager(), 8));

  // A text longer than its field is refused, never cut, with its field named.
  const std::string longName(31, 'n');
  // 31 characters is one over CNAM's 30.
  Call(ann, "setCustName", {longName});
  error = Failure([&] { Call(manager_, "synchronize"); });
  EXPECT_NE(error.find("CUST.CNAM"), std::string::npos) << error;
  // The refused text stays set on the held object; it is not cut short.
  EXPECT_EQ(Call(ann, "getCustName").ToString(), longName);
  errors = Elements(Call(AsDispatch(Call(manager_, "getException")), "getErrors"));
  ASSERT_EQ(errors.size(), 1u);
  com::Ptr<IDispatch> update = AsDispatch(Call(errors[0], "getParentNode"));
  // This change is an update, so its original is the stored "changed".
  EXPECT_EQ(Call(AsDispatch(Call(update, "getOriginal")), "getCustName").ToString(), "changed");
  EXPECT_NE(NodeText(errors[0]).find("MessageCode=VALUE_TOO_LONG"), std::string::npos);
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "changed");
}

TEST_F(ErpEngine, BadCallsGiveTheirHresultAndLeaveTheStoreAsItWas) {
  Call(manager_, "initialize", {kErp100});
  const std::string store = sandbox_.File("erp100.db");
  // Joins every column of every row of the five tables, ordered by _oid, with NULL shown as "-".
  // It is compared before and after each case to show the store did not change.
  auto snapshot = [&] {
    std::string error, text;
    std::unique_ptr<erpsim::Store> s = erpsim::Store::Open(store, false, &error);
    EXPECT_TRUE(s) << error;
    for (const char* table : {"CUST", "ADDR", "ORDH", "ORDL", "ITEM"}) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(s->Db(), (std::string("SELECT * FROM ") + table + " ORDER BY _oid").c_str(), -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i)
          text += std::string(sqlite3_column_text(st, i) ? reinterpret_cast<const char*>(sqlite3_column_text(st, i)) : "-") + "|";
      sqlite3_finalize(st);
    }
    return text;
  };
  {
    std::string error;
    std::unique_ptr<erpsim::Store> s = erpsim::Store::Open(store, false, &error);
    // Adds item I-1, which the show cases below must find by its exact number.
    ASSERT_TRUE(s && s->Exec("INSERT INTO ITEM (_company, INUM, INAM, PRIC) VALUES (100, 'I-1', 'One', 1.0)", &error))
        << error;
  }
  const std::string before = snapshot();
  // The over-long case leaves its 4000-character name set on this object; no later case
  // synchronizes again.
  com::Ptr<IDispatch> ann = Customer(manager_, 1);
  struct Case {
    const char* what;
    std::function<void()> call;
    HRESULT expected;
  } cases[] = {
      {"text for a number", [&] { Call(manager_, "CustomerShow", {int32_t{100}, "abc"}); }, DISP_E_TYPEMISMATCH},
      {"too many arguments", [&] { Call(manager_, "CustomerShow", {int32_t{100}, int32_t{1}, int32_t{2}}); },
       DISP_E_BADPARAMCOUNT},
      {"unknown member id", [&] { com::Invoke(manager_, 4711, DISPATCH_METHOD); }, DISP_E_MEMBERNOTFOUND},
      {"foreign object to add", [&] { Call(manager_, "add", {com::Variant(manager_.Get())}); }, DISP_E_TYPEMISMATCH},
      {"a held class to add", [&] { Call(manager_, "add", {com::Variant(New("Sales.Address").Get())}); }, DISP_E_TYPEMISMATCH},
      {"over-long text", [&] {
         Call(ann, "setCustName", {std::string(4000, 'x')});
         Call(manager_, "synchronize");
       }, E_FAIL},
      // Operand texts are values, never SQL: they find nothing and change nothing.
      {"hostile list operands", [&] {
         // The texts include quotes, SQL fragments, format directives and a 4-byte "Bob" followed
         // by a NUL. Each must list nothing, not even customer Bob.
         for (const std::string& text : {std::string("x' OR '1'='1"), std::string("'; DELETE FROM CUST; --"),
                                         std::string("%s%n") + std::string(4000, '\''), std::string("Bob\0", 4)})
           EXPECT_TRUE(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, text})).empty());
       }, S_OK},
      {"hostile show operand", [&] {
         // The exact item number is found, while numbers with SQL appended find nothing.
         EXPECT_NE(Call(manager_, "ItemShow", {int32_t{100}, "I-1"}).pdispVal, nullptr);
         EXPECT_EQ(Call(manager_, "ItemShow", {int32_t{100}, "I-1' OR '1'='1"}).pdispVal, nullptr);
         EXPECT_EQ(Call(manager_, "ItemShow", {int32_t{100}, "'; DROP TABLE ITEM; --"}).pdispVal, nullptr);
       }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr;
    // Each case's HRESULT is compared; S_OK means the case raised no error.
    Failure(c.call, &hr);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(snapshot(), before);
  }
  DISPID id;
  // There is no DropAllTables member on the manager.
  EXPECT_EQ(com::GetDispId(manager_, "DropAllTables", &id), DISP_E_UNKNOWNNAME);
}

// A text field without a declared length takes a text of any length, and it
// comes back byte for byte.
TEST_F(ErpEngine, TextsWithoutADeclaredLengthRoundTripWhole) {
  const std::string copy = (sandbox_.Path() / "Unbounded" / "Sales.vrx").string();
  fs::create_directories(copy);
  fs::copy(bundle_, copy, fs::copy_options::recursive);
  // The field definitions of a copied bundle are edited so CNAM loses its Length attribute.
  const std::string fields = copy + "/rcdata/100.xml";
  std::ifstream in(fields);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string bounded = "Type=\"CNAM\" Datatype=\"string\" Length=\"30\"";
  const size_t at = text.find(bounded);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, bounded.size(), "Type=\"CNAM\" Datatype=\"string\"");
  std::ofstream(fields, std::ios::trunc) << text;
  // Registering the copy makes the managers below use the unbounded definition.
  ASSERT_EQ(Admin("register " + copy + " " + ENGINE_MODULE), 0);

  const std::string piece = "'; DROP TABLE CUST; -- %s%n \"q\" \xC3\x9C\xE2\x82\xAC\\ ";
  std::string value;
  while (value.size() + piece.size() <= 4000) value += piece;
  // The loop stops at or below 4000 bytes, and resize pads the rest with 'x', so no multibyte
  // character is cut.
  value.resize(4000, 'x');
  // NewManager creates its manager after the copy was registered, so it uses the unbounded
  // definition.
  com::Ptr<IDispatch> writer = NewManager();
  com::Ptr<IDispatch> ann = Customer(writer, 1);
  ASSERT_TRUE(ann);
  Call(ann, "setCustName", {value});
  Call(writer, "synchronize");
  const std::string back = Call(Customer(NewManager(), 1), "getCustName").ToString();
  // All 4000 bytes come back, with no cutting or changed encoding.
  EXPECT_EQ(back.size(), 4000u);
  EXPECT_EQ(back, value);
}

TEST_F(ErpEngine, SettersTakeTheTypesTheAdapterWritesAndRefuseOthers) {
  Call(manager_, "initialize", {kErp100});
  com::Ptr<IDispatch> converter;
  ASSERT_EQ(converter.CreateInstance(erpsim::kDateConverterClsid), S_OK);
  com::Ptr<IDispatch> ann = Customer(manager_, 1);
  com::Ptr<IDispatch> order = AsDispatch(Call(manager_, "OrderShow", {int32_t{100}, int32_t{500}}));
  struct Case {
    IDispatch* object;
    const char* setter;
    com::Variant value;
    const char* getter;
    HRESULT expected;
  } cases[] = {
      {ann, "setCustNo", com::Variant("12"), "getCustNo", DISP_E_TYPEMISMATCH},
      {ann, "setCustNo", com::Variant(1.5), "getCustNo", DISP_E_TYPEMISMATCH},
      {ann, "setCustName", com::Variant(int32_t{5}), "getCustName", DISP_E_TYPEMISMATCH},
      {ann, "setSince", com::Variant("2001-02-30"), "getSince", DISP_E_TYPEMISMATCH},
      {ann, "setSince", com::Variant("31.01.2001"), "getSince", DISP_E_TYPEMISMATCH},
      {ann, "setActive", com::Variant("yes"), "getActive", DISP_E_TYPEMISMATCH},
      {ann, "setAddress", com::Variant(order.Get()), "getAddress", DISP_E_TYPEMISMATCH},
      {order, "setOrderDate", com::Variant(ann.Get()), "getOrderDate", DISP_E_TYPEMISMATCH},
      {order, "setOrderDate", com::Variant(int32_t{5}), "getOrderDate", DISP_E_TYPEMISMATCH},
      {order, "addLines", com::Variant(ann.Get()), "sizeLines", DISP_E_TYPEMISMATCH},
      {order, "getLinesAt", com::Variant(int32_t{-1}), "sizeLines", DISP_E_BADINDEX},
      {ann, "setSince", com::Variant(""), "getSince", S_OK},
      {ann, "setActive", com::Variant(int32_t{0}), "getActive", S_OK},
      {ann, "setCustNo", com::Variant(int16_t{12}), "getCustNo", S_OK},
      {order, "setStatus", com::Variant(int32_t{4}), "getStatus", S_OK},
      {order, "setOrderDate", Call(converter, "CToJava", {int32_t{-5}}), "getOrderDate", S_OK},
      {order, "setOrderDate", com::Variant(static_cast<IDispatch*>(nullptr)), "getOrderDate", S_OK},
  };
  // Each case must give its expected HRESULT; a refused setter must leave the getter's value as it
  // was.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setter) + " " + std::to_string(c.value.vt));
    const com::Variant before = Call(c.object, c.getter);
    HRESULT hr;
    Failure([&] { Call(c.object, c.setter, {c.value}); }, &hr);
    EXPECT_EQ(hr, c.expected);
    // A DISPATCH value is compared only by whether it is null, because the getter may hand back a
    // different object.
    if (FAILED(c.expected)) {
      const com::Variant after = Call(c.object, c.getter);
      EXPECT_EQ(after.vt, before.vt);
      if (after.vt != VT_DISPATCH) EXPECT_EQ(after.ToString(), before.ToString());
      else EXPECT_EQ(after.pdispVal == nullptr, before.pdispVal == nullptr);
    }
  }
  // These are the results of the accepted cases: an int16 12, an empty date, and finally a null
  // order date.
  EXPECT_EQ(Call(ann, "getCustNo").lVal, 12);
  EXPECT_EQ(Call(ann, "getSince").ToString(), "");
  EXPECT_EQ(Call(order, "getOrderDate").pdispVal, nullptr);
  // The item is read-only: it has no setters at all.
  DISPID id;
  // Sales.Item exposes no setters and reports that it cannot be synchronized.
  com::Ptr<IDispatch> item = New("Sales.Item");
  EXPECT_EQ(com::GetDispId(item, "setPrice", &id), DISP_E_UNKNOWNNAME);
  EXPECT_FALSE(Call(item, "isSynchronizable").ToBool());
}

}  // namespace

namespace {

// The Sales sample as seeded by erpsim-admin, its call log switched on.
class ErpEngineSample : public ErpEngine {
 protected:
  // Runs the base setup, then replaces the whole configuration with two sample components: ERP100
  // on sample100.db with its call log on, and ERP200. The stores are then seeded, and the already
  // created manager is initialized after the rewrite.
  void SetUp() override {
    ErpEngine::SetUp();
    sandbox_.Write("erpsim.conf",
                   "[cn=ERP100,ou=bus]\ncompany=100\nstore=sample100.db\nlog=yes\n"
                   "[cn=ERP200,ou=bus]\ncompany=200\nstore=sample200.db\n");
    // seed fills the sample stores named in the new configuration.
    ASSERT_EQ(Admin("seed " + config_ + " " + bundle_), 0);
    store_ = sandbox_.File("sample100.db");
    Call(manager_, "initialize", {kErp100});
  }

  // The members of the call log, one a call.
  std::vector<std::string> LoggedCalls(const char* member) {
    // Writes the admin tool's call log for the store to calls.txt. Keeps the lines that start with
    // the member name and a space.
    const std::string out = sandbox_.File("calls.txt");
    EXPECT_EQ(std::system((std::string(ERPSIM_ADMIN) + " calls " + store_ + " >" + out).c_str()), 0);
    std::ifstream in(out);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(std::string(member) + " ", 0) == 0) calls.push_back(line);
    return calls;
  }

  std::string store_;
};

TEST_F(ErpEngineSample, SeededStoresHoldTheSampleRows) {
  // The seeded company 100 has 50 customers.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, ""})).size(), 50u);
  com::Ptr<IDispatch> converter;
  ASSERT_EQ(converter.CreateInstance(erpsim::kDateConverterClsid), S_OK);
  // The widest 32-bit date range, so every one of the 40 seeded orders is listed.
  const com::Variant from = Call(converter, "CToJava", {INT32_MIN}), to = Call(converter, "CToJava", {INT32_MAX});
  std::vector<com::Ptr<IDispatch>> orders = Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{0}, from, to}));
  ASSERT_EQ(orders.size(), 40u);
  EXPECT_EQ(Call(orders[0], "sizeLines").lVal, 2);
  EXPECT_EQ(Call(AsDispatch(Call(Customer(manager_, 5), "getAddress")), "getStreet").ToString(), "Street 5");

  com::Ptr<IDispatch> other;
  ASSERT_EQ(other.CreateInstance("Sales.SalesManager"), S_OK);
  Call(other, "initialize", {"cn=ERP200,ou=bus"});
  // ERP200's store holds its own 10 customers of company 200.
  EXPECT_EQ(CustNos(Call(other, "CustomerList", {int32_t{200}, int32_t{0}, INT32_MAX, ""})).size(), 10u);
}

TEST_F(ErpEngineSample, DllListPagesInSetsAndEndsWithYOrT) {
  // Calls ItemList with company, CallID, SetComplete and SetSize. Reports the CallID returned, the
  // SetComplete answer, and how many items the batch holds.
  auto page = [&](int32_t callId, const char* complete, int32_t* nextId, std::string* answer) {
    com::Ptr<IDispatch> batch = AsDispatch(Call(manager_, "ItemList", {int32_t{100}, callId, complete, int32_t{50}}));
    *nextId = Call(batch, "getCallID").lVal;
    *answer = Call(batch, "getSetComplete").ToString();
    com::Ptr<IDispatch> holder = AsDispatch(Call(batch, "getItemHolder"));
    return Call(holder, "sizeItem").lVal;
  };
  int32_t id = 0, next = 0;
  std::string answer;
  std::vector<std::string> seen;
  // CallID 0 starts a call. 150 items in sets of 50 answer N, N, then Y, and the CallID stays the
  // same throughout.
  EXPECT_EQ(page(0, "N", &id, &answer), 50);
  EXPECT_EQ(answer, "N");
  EXPECT_NE(id, 0);
  EXPECT_EQ(page(id, "N", &next, &answer), 50);
  EXPECT_EQ(next, id);
  EXPECT_EQ(answer, "N");
  EXPECT_EQ(page(id, "N", &next, &answer), 50);
  EXPECT_EQ(answer, "Y");
  // Each page is one call in the log, so three pages give three entries.
  EXPECT_EQ(LoggedCalls("ItemList").size(), 3u);
  // The call has ended: its CallID is no longer known.
  EXPECT_NE(Failure([&] { page(id, "N", &next, &answer); }).find("no call is running"), std::string::npos);

  // "T" in the middle of a call frees it.
  EXPECT_EQ(page(0, "N", &id, &answer), 50);
  // Sending "T" ends the running call early.
  page(id, "T", &next, &answer);
  EXPECT_NE(Failure([&] { page(id, "N", &next, &answer); }).find("no call is running"), std::string::npos);
  // So does closing the manager.
  EXPECT_EQ(page(0, "N", &id, &answer), 50);
  // Closing the manager ends its running calls too, even after it is initialized again.
  Call(manager_, "close");
  Call(manager_, "initialize", {kErp100});
  EXPECT_NE(Failure([&] { page(id, "N", &next, &answer); }).find("no call is running"), std::string::npos);

  // The elements are the items, in order.
  com::Ptr<IDispatch> batch = AsDispatch(Call(manager_, "ItemList", {int32_t{100}, int32_t{0}, "N", int32_t{200}}));
  // A set size of 200 covers all 150 items, so the first answer is already Y.
  EXPECT_EQ(Call(batch, "getSetComplete").ToString(), "Y");
  com::Ptr<IDispatch> holder = AsDispatch(Call(batch, "getItemHolder"));
  ASSERT_EQ(Call(holder, "sizeItem").lVal, 150);
  // Index 6 is the seventh item, I-0007.
  EXPECT_EQ(Call(AsDispatch(Call(holder, "getItemAt", {int32_t{6}})), "getItemNo").ToString(), "I-0007");
}

// The special operands of a DLL list are found by their names: a library
// that declares them in another order pages the same way.
TEST_F(ErpEngineSample, DllListFindsItsSpecialOperandsByName) {
  const std::string copy = (sandbox_.Path() / "Reordered" / "Sales.vrx").string();
  fs::create_directories(copy);
  fs::copy(bundle_, copy, fs::copy_options::recursive);
  // In a copy of the bundle, the DLL list's special operands are reordered to SetSize,
  // SetComplete, Company, CallID.
  const std::string queries = copy + "/rcdata/101.xml";
  std::ifstream in(queries);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string declared =
      "<Element>Company</Element>\n      <Element>CallID</Element>\n      <Element>SetComplete</Element>\n"
      "      <Element>SetSize</Element>";
  const size_t at = text.find(declared);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, declared.size(),
               "<Element>SetSize</Element><Element>SetComplete</Element><Element>Company</Element>"
               "<Element>CallID</Element>");
  std::ofstream(queries, std::ios::trunc) << text;
  // The type library is rebuilt from the edited queries before the copy is registered, so ItemList
  // takes the new argument order.
  ASSERT_EQ(Admin("typelib " + copy), 0);
  ASSERT_EQ(Admin("register " + copy + " " + ENGINE_MODULE), 0);

  com::Ptr<IDispatch> manager = NewManager();
  int32_t callId = 0;
  std::string complete = "N";
  std::vector<int32_t> sizes;
  // At most five pages are fetched, so a call that never answers Y cannot loop forever.
  while (complete == "N" && sizes.size() < 5) {
    // Arguments in the new order: set size 60, "N", company 100, and the current CallID.
    com::Ptr<IDispatch> batch = AsDispatch(Call(manager, "ItemList", {int32_t{60}, "N", int32_t{100}, callId}));
    ASSERT_TRUE(batch);
    callId = Call(batch, "getCallID").lVal;
    complete = Call(batch, "getSetComplete").ToString();
    sizes.push_back(Call(AsDispatch(Call(batch, "getItemHolder")), "sizeItem").lVal);
  }
  // 150 items in sets of 60 give 60, 60 and 30.
  EXPECT_EQ(sizes, (std::vector<int32_t>{60, 60, 30}));
  EXPECT_EQ(complete, "Y");
}

// What the adapter passes for operands nobody restricts (0, "", its
// earliest and latest dates) asks for everything; a list that finds nothing
// is an empty enumeration, not a null object.
TEST_F(ErpEngineSample, ListsTakeTheAdaptersDefaultOperandsAsNoRestriction) {
  com::Ptr<IDispatch> converter;
  ASSERT_EQ(converter.CreateInstance(erpsim::kDateConverterClsid), S_OK);
  const com::Variant earliest = Call(converter, "CToJava", {int32_t{0}});
  const com::Variant latest = Call(converter, "CToJava", {int32_t{0x7FFEAE7F}});
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, ""})).size(), 50u);
  EXPECT_EQ(Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{0}, earliest, latest})).size(), 40u);
  // Only a customer number: that customer's orders, whatever their dates.
  std::vector<com::Ptr<IDispatch>> orders = Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{7}, earliest, latest}));
  // Customer 7 has exactly one seeded order within these default dates.
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(Call(orders[0], "getCustNo").lVal, 7);

  // Customer numbers start at 51, past the 50 seeded, so nothing is found and the result is an
  // empty, non-null enumeration.
  com::Ptr<IDispatch> none = AsDispatch(Call(manager_, "CustomerList", {int32_t{100}, int32_t{51}, INT32_MAX, ""}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(Call(none, "hasMoreElements").ToBool());
}

TEST_F(ErpEngineSample, DllShowServiceAndMultipleCallAnswerTheirShapes) {
  com::Ptr<IDispatch> shown = AsDispatch(Call(manager_, "ItemShow", {int32_t{100}, "I-0007"}));
  ASSERT_TRUE(shown);
  // A DLL show returns a wrapper, and the item is inside it.
  com::Ptr<IDispatch> item = AsDispatch(Call(AsDispatch(Call(shown, "getItemWrapper")), "getItem"));
  ASSERT_TRUE(item);
  EXPECT_EQ(Call(item, "getItemName").ToString(), "Item 7");
  EXPECT_EQ(Call(manager_, "ItemShow", {int32_t{100}, "I-9999"}).pdispVal, nullptr);

  com::Ptr<IDispatch> total = AsDispatch(Call(manager_, "RecalcOrder", {int32_t{1001}}));
  ASSERT_TRUE(total);
  EXPECT_EQ(Call(total, "getOrderNo").lVal, 1001);
  // Order 1001's total is 9.5 × 1 + 10.5 × 2 = 30.5.
  EXPECT_DOUBLE_EQ(Call(total, "getTotal").dblVal, 9.5 * 1 + 10.5 * 2);
  EXPECT_EQ(Call(manager_, "RecalcOrder", {int32_t{9}}).pdispVal, nullptr);

  // Missing customer 999 is skipped. getIterator returns the queued shows in call order once, and
  // a second call finds the queue empty.
  for (int32_t no : {3, 999, 1}) Call(manager_, "addCustomerShow", {int32_t{100}, no});
  EXPECT_EQ(CustNos(Call(manager_, "getIterator")), (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(CustNos(Call(manager_, "getIterator")).empty());
}

TEST_F(ErpEngineSample, AFaultSetByAnotherProcessFailsTheCall) {
  // Sets a fault for SalesManager's synchronize, with 0x80004005 and a text, for one call. The
  // second fault names OtherManager, so this manager's CustomerList is not affected.
  ASSERT_EQ(Admin("fault " + store_ + " synchronize SalesManager 0x80004005 \"disk on fire\" 1"), 0);
  ASSERT_EQ(Admin("fault " + store_ + " CustomerList OtherManager 0x80004005 \"not ours\" 1"), 0);
  com::Ptr<IDispatch> first = Customer(manager_, 1);
  Call(first, "setCustName", {"renamed"});
  com::Ptr<IDispatch> fresh = New("Sales.Customer");
  Call(fresh, "setCustNo", {int32_t{77}});
  Call(manager_, "add", {com::Variant(fresh.Get())});
  HRESULT hr;
  // The fault strikes after the rows are written: all of them are rolled back.
  EXPECT_EQ(Failure([&] { Call(manager_, "synchronize"); }, &hr), "disk on fire");
  EXPECT_EQ(hr, E_FAIL);
  // The seeded name is still there, so the written rows were rolled back.
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "Customer 1");
  EXPECT_FALSE(Customer(NewManager(), 77));
  std::vector<com::Ptr<IDispatch>> errors = Elements(Call(AsDispatch(Call(manager_, "getException")), "getErrors"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(NodeText(errors[0]), "Error(MessageCode=INJECTED_FAULT MessageDescription=disk on fire)");
  // The fault was set for one call, so the same changes now go through.
  Call(manager_, "synchronize");  // the fault was for one call only
  EXPECT_EQ(Call(Customer(NewManager(), 1), "getCustName").ToString(), "renamed");
  EXPECT_TRUE(Customer(NewManager(), 77));
  // Another member fails before it does anything, with the HRESULT given.
  ASSERT_EQ(Admin("fault " + store_ + " CustomerShow \"\" 0x80020005 \"no such luck\" 2"), 0);
  // The empty manager name still hits this manager's CustomerShow. 0x80020005 arrives as
  // DISP_E_TYPEMISMATCH.
  EXPECT_EQ(Failure([&] { Customer(manager_, 1); }, &hr), "no such luck");
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  // CustomerList is not hit by either fault: 1..2 lists two customers.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{1}, int32_t{2}, ""})).size(), 2u);

  // A malformed HRESULT makes the tool exit with 2, and a store that does not exist makes it exit
  // with 1.
  EXPECT_EQ(Admin("fault " + store_ + " synchronize \"\" nonsense x 1"), 2);
  EXPECT_EQ(Admin("fault " + sandbox_.File("none.db") + " synchronize \"\" 1 x 1"), 1);
}

}  // namespace
