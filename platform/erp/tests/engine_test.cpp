// The engine behind a registered bundle: managers opening the stores of bus
// components, list and show queries, and business objects read through
// IDispatch with the members of the type library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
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

constexpr const char* kErp100 = "cn=ERP100,ou=bus";

int Admin(const std::string& arguments) {
  const int status = std::system((std::string(ERPSIM_ADMIN) + " " + arguments + " >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

com::Ptr<IDispatch> AsDispatch(const com::Variant& v) {
  EXPECT_EQ(v.vt, VT_DISPATCH);
  return v.vt == VT_DISPATCH ? com::Ptr<IDispatch>(v.pdispVal) : nullptr;
}

com::Variant Call(IDispatch* object, const char* member, std::initializer_list<com::Variant> args = {}) {
  return com::Invoke(object, member, DISPATCH_METHOD, args);
}

// The description of the failure of a call, or "" when it succeeded.
std::string Failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const com::ComError& e) {
    return e.Description();
  }
  return "";
}

class ErpEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    com::UseRegistryClasses();
    ::setenv(registry::EnvironmentVariable(), sandbox_.File("registry").c_str(), 1);
    // The connector gives the engine its Java dates.
    std::string error;
    void* connector = module_loader::LoadModule(CONNECTOR_MODULE, &error);
    ASSERT_NE(connector, nullptr) << error;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(module_loader::FindExport(connector, "DllRegisterServer", &error));
    ASSERT_EQ(registerServer(), S_OK);

    // Each test has a bundle folder of its own: the engine reads a bundle
    // once per process.
    static int count = 0;
    bundle_ = (sandbox_.Path() / ("Copy" + std::to_string(++count)) / "Sales.vrx").string();
    fs::create_directories(bundle_);
    fs::copy(SALES_BUNDLE, bundle_, fs::copy_options::recursive);
    config_ = sandbox_.Write("erpsim.conf",
                             "bus.default.backend=cn=ERP100,ou=bus\n"
                             "[cn=ERP100,ou=bus]\ncompany=100\nstore=erp100.db\n"
                             "[cn=DOWN,ou=bus]\ncompany=300\nrunning=no\nstore=down.db\n"
                             "[cn=NOCOMP,ou=bus]\nstore=nocomp.db\n"
                             "[cn=NOSTORE,ou=bus]\ncompany=400\n"
                             "[cn=GONE,ou=bus]\ncompany=500\nstore=gone.db\n");
    ::setenv(erpsim::kConfigEnvironmentVariable, config_.c_str(), 1);
    ASSERT_EQ(Admin("init " + config_ + " " + bundle_), 0);
    fs::remove(sandbox_.File("gone.db"));
    ASSERT_EQ(Admin("register " + bundle_ + " " + ENGINE_MODULE), 0);

    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(sandbox_.File("erp100.db"), false, &error);
    ASSERT_TRUE(store) << error;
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

    ASSERT_EQ(manager_.CreateInstance("Sales.SalesManager"), S_OK);
  }
  void TearDown() override {
    ::unsetenv(erpsim::kConfigEnvironmentVariable);
    ::unsetenv(registry::EnvironmentVariable());
  }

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

  RegistrySandbox sandbox_;
  std::string bundle_, config_;
  com::Ptr<IDispatch> manager_;
};

TEST_F(ErpEngine, ListsAndShowsStoredObjectsWithTheirHeldObjects) {
  Call(manager_, "initialize", {kErp100});
  // Every customer of the company; then a range, and a name.
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, ""})),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{2}, int32_t{3}, ""})),
            (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{100}, int32_t{0}, INT32_MAX, "Bob"})),
            (std::vector<int32_t>{2}));
  EXPECT_EQ(CustNos(Call(manager_, "CustomerList", {int32_t{200}, int32_t{0}, INT32_MAX, ""})),
            (std::vector<int32_t>{2}));

  com::Ptr<IDispatch> ann = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{1}}));
  ASSERT_TRUE(ann);
  EXPECT_EQ(Call(ann, "type").ToString(), "CUST");
  EXPECT_TRUE(Call(ann, "isSynchronizable").ToBool());
  com::Variant name = Call(ann, "getCustName");
  EXPECT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(name.ToString(), "Ann's \"Shop\" 100%");
  com::Variant no = Call(ann, "getCustNo");
  EXPECT_EQ(no.vt, VT_I4);
  EXPECT_EQ(Call(ann, "getSince").ToString(), "2001-01-31");
  com::Variant active = Call(ann, "getActive");
  EXPECT_EQ(active.vt, VT_BOOL);
  EXPECT_TRUE(active.ToBool());
  com::Ptr<IDispatch> address = AsDispatch(Call(ann, "getAddress"));
  ASSERT_TRUE(address);
  EXPECT_EQ(Call(address, "getStreet").ToString(), "Main St 1");
  EXPECT_EQ(Call(address, "type").ToString(), "ADDR");

  // Missing values are never empty: "" for texts and dates, 0 and false for
  // numbers, a null object for an object field.
  com::Ptr<IDispatch> bob = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{2}}));
  ASSERT_TRUE(bob);
  EXPECT_EQ(Call(bob, "getSince").ToString(), "");
  com::Variant noAddress = Call(bob, "getAddress");
  EXPECT_EQ(noAddress.vt, VT_DISPATCH);
  EXPECT_EQ(noAddress.pdispVal, nullptr);
  com::Ptr<IDispatch> cy = AsDispatch(Call(manager_, "CustomerShow", {int32_t{100}, int32_t{3}}));
  com::Variant cyActive = Call(cy, "getActive");
  EXPECT_EQ(cyActive.vt, VT_BOOL);
  EXPECT_FALSE(cyActive.ToBool());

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
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(Call(orders[0], "getOrderNo").lVal, 500);
  EXPECT_EQ(Call(converter, "JavaToC", {Call(orders[0], "getOrderDate")}).lVal, 86400);
  EXPECT_EQ(Call(orders[0], "getStatus").vt, VT_I4);
  ASSERT_EQ(Call(orders[0], "sizeLines").lVal, 2);
  com::Ptr<IDispatch> first = AsDispatch(Call(orders[0], "getLinesAt", {int32_t{0}}));
  EXPECT_EQ(Call(first, "getItemNo").ToString(), "A-1");
  EXPECT_DOUBLE_EQ(Call(first, "getPrice").dblVal, 10.25);
  EXPECT_NE(Failure([&] { Call(orders[0], "getLinesAt", {int32_t{2}}); }).find("outside Lines"), std::string::npos);

  // A date that is not set is a null date.
  com::Ptr<IDispatch> undated = AsDispatch(Call(manager_, "OrderShow", {int32_t{100}, int32_t{501}}));
  ASSERT_TRUE(undated);
  com::Variant noDate = Call(undated, "getOrderDate");
  EXPECT_EQ(noDate.vt, VT_DISPATCH);
  EXPECT_EQ(noDate.pdispVal, nullptr);
  EXPECT_EQ(Call(undated, "sizeLines").lVal, 0);
  EXPECT_EQ(Elements(Call(manager_, "OrderList", {int32_t{100}, int32_t{0}, date(0), date(INT32_MAX)})).size(), 2u);
}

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dn);
    const std::string error = Failure([&] { Call(manager_, "initialize", {c.dn}); });
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(sandbox_.File("gone.db")));
  EXPECT_NE(Failure([&] { Call(manager_, "CustomerShow", {int32_t{100}, int32_t{1}}); }).find("not initialized"),
            std::string::npos);
}

TEST_F(ErpEngine, MembersAreThoseOfTheTypeLibrary) {
  // Type information describes the members, as the adapter's signatures need.
  com::Ptr<ITypeInfo> info;
  ASSERT_EQ(manager_->GetTypeInfo(0, 0, info.GetAddressOf()), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>("CustomerList")};
  MEMBERID id;
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
  DISPID dispId;
  ASSERT_EQ(com::GetDispId(manager_, "CustomerList", &dispId), S_OK);
  EXPECT_EQ(dispId, id);
  EXPECT_EQ(com::GetDispId(manager_, "NoSuchMember", &dispId), DISP_E_UNKNOWNNAME);

  // A member taken out of the type library is unknown.
  const std::string typelib = bundle_ + "/typelib.xml";
  std::ifstream in(typelib);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("<Method name=\"getTimeOut\" returns=\"VT_I4\"/>");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::strlen("<Method name=\"getTimeOut\" returns=\"VT_I4\"/>"));
  const std::string copy = (sandbox_.Path() / "Trimmed" / "Sales.vrx").string();
  fs::create_directories(copy);
  fs::copy(bundle_, copy, fs::copy_options::recursive);
  std::ofstream(copy + "/typelib.xml") << text;
  ASSERT_EQ(Admin("register " + copy + " " + ENGINE_MODULE), 0);
  com::Ptr<IDispatch> trimmed;
  ASSERT_EQ(trimmed.CreateInstance("Sales.SalesManager"), S_OK);
  EXPECT_EQ(com::GetDispId(trimmed, "getTimeOut", &dispId), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(com::GetDispId(trimmed, "setTimeOut", &dispId), S_OK);

  // A new business object of a class coclass.
  com::Ptr<IDispatch> customer;
  ASSERT_EQ(customer.CreateInstance("Sales.Customer"), S_OK);
  EXPECT_EQ(Call(customer, "getCustNo").lVal, 0);
  EXPECT_EQ(Call(customer, "type").ToString(), "CUST");
}

}  // namespace
