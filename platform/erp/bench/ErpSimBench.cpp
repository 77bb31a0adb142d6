// ErpSimBench: how fast the simulated ERP serves business objects through
// IDispatch.  20,000 customers with addresses are listed and every field
// read; then 20,000 new customers are added and synchronized in batches of
// 500.  Prints objects per second of each.  It must not be what limits a
// transfer through the adapter.
//
//   ErpSimBench [customers]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "erpsim/connector.h"
#include "erpsim/store.h"
#include "registry/Module.h"
#include "registry/RegistryKey.h"

namespace {

namespace fs = std::filesystem;

int Run(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

DISPID Id(IDispatch* object, const char* name) {
  DISPID id;
  com::Check(com::GetDispId(object, name, &id));
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  const int customers = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string pattern = (fs::temp_directory_path() / "erpsim-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  registry::SetFileOverride((dir / "registry").string());
  ::setenv(registry::EnvironmentVariable(), (dir / "registry").c_str(), 1);
  const std::string config = (dir / "erpsim.conf").string();
  {
    FILE* f = std::fopen(config.c_str(), "w");
    std::fputs("[cn=BENCH]\ncompany=100\nstore=bench.db\n", f);
    std::fclose(f);
  }
  ::setenv(erpsim::kConfigEnvironmentVariable, config.c_str(), 1);
  const std::string bundle = (dir / "Sales.vrx").string();
  fs::copy(SALES_BUNDLE, bundle, fs::copy_options::recursive);
  com::UseRegistryClasses();
  std::string error;
  void* connector = module_loader::LoadModule(CONNECTOR_MODULE, &error);
  auto registerServer = connector ? reinterpret_cast<HRESULT (*)()>(module_loader::FindExport(connector, "DllRegisterServer", &error)) : nullptr;
  if (!registerServer || registerServer() != S_OK ||
      Run(std::string(ERPSIM_ADMIN) + " init " + config + " " + bundle) != 0 ||
      Run(std::string(ERPSIM_ADMIN) + " register " + bundle + " " + ENGINE_MODULE) != 0) {
    std::fprintf(stderr, "ErpSimBench: cannot set up the simulated ERP: %s\n", error.c_str());
    return 1;
  }
  {
    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open((dir / "bench.db").string(), false, &error);
    const std::string n = std::to_string(customers);
    if (!store ||
        !store->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                         ") INSERT INTO CUST (_oid, _company, CNUM, CNAM, SINC, ACTV) SELECT i, 100, i, 'Customer ' || i, "
                         "'2001-01-31', i % 2 FROM n;"
                         "INSERT INTO ADDR (_parent, _field, _pos, STRT, ZIPC, TOWN) SELECT _oid, 'Address', 0, "
                         "'Street ' || CNUM, '10000', 'Town' FROM CUST;",
                     &error)) {
      std::fprintf(stderr, "ErpSimBench: %s\n", error.c_str());
      return 1;
    }
  }

  try {
    com::Ptr<IDispatch> manager;
    com::Check(manager.CreateInstance("Sales.SalesManager"));
    com::Invoke(manager, "initialize", DISPATCH_METHOD, {"cn=BENCH"});

    // Listing and reading every field.
    auto start = std::chrono::steady_clock::now();
    com::Ptr<IDispatch> list(static_cast<IDispatch*>(
        com::Invoke(manager, "CustomerList", DISPATCH_METHOD, {int32_t{100}, int32_t{0}, INT32_MAX, ""})));
    const DISPID hasMore = Id(list, "hasMoreElements"), next = Id(list, "nextElement");
    std::vector<DISPID> fields;
    DISPID address = 0;
    std::vector<DISPID> addressFields;
    long read = 0, checksum = 0;
    while (com::Invoke(list, hasMore, DISPATCH_METHOD).ToBool()) {
      com::Ptr<IDispatch> customer(static_cast<IDispatch*>(com::Invoke(list, next, DISPATCH_METHOD)));
      if (fields.empty()) {
        for (const char* name : {"getCustNo", "getCustName", "getSince", "getActive"}) fields.push_back(Id(customer, name));
        address = Id(customer, "getAddress");
      }
      for (DISPID id : fields) checksum += static_cast<long>(com::Invoke(customer, id, DISPATCH_METHOD).vt);
      com::Ptr<IDispatch> a(static_cast<IDispatch*>(com::Invoke(customer, address, DISPATCH_METHOD)));
      if (a) {
        if (addressFields.empty())
          for (const char* name : {"getStreet", "getZipCode", "getTown"}) addressFields.push_back(Id(a, name));
        for (DISPID id : addressFields) checksum += static_cast<long>(com::Invoke(a, id, DISPATCH_METHOD).vt);
      }
      ++read;
    }
    const double readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Adding and synchronizing in batches of 500.
    // New objects are made by CLSID, as the adapter makes them.
    CLSID customerClass, addressClass;
    com::Check(CLSIDFromProgID("Sales.Customer", &customerClass));
    com::Check(CLSIDFromProgID("Sales.Address", &addressClass));
    start = std::chrono::steady_clock::now();
    long added = 0;
    for (int i = 0; i < customers; ++i) {
      com::Ptr<IDispatch> customer, addressObject;
      com::Check(customer.CreateInstance(customerClass));
      com::Check(addressObject.CreateInstance(addressClass));
      com::Invoke(customer, "setCustNo", DISPATCH_METHOD, {int32_t{customers + 1 + i}});
      com::Invoke(customer, "setCustName", DISPATCH_METHOD, {"New customer"});
      com::Invoke(customer, "setSince", DISPATCH_METHOD, {"2020-02-29"});
      com::Invoke(customer, "setActive", DISPATCH_METHOD, {int32_t{1}});
      com::Invoke(addressObject, "setStreet", DISPATCH_METHOD, {"Street"});
      com::Invoke(customer, "setAddress", DISPATCH_METHOD, {com::Variant(addressObject.Get())});
      com::Invoke(manager, "add", DISPATCH_METHOD, {com::Variant(customer.Get())});
      ++added;
      if (added % 500 == 0 || i + 1 == customers) {
        com::Invoke(manager, "synchronize", DISPATCH_METHOD);
        com::Invoke(manager, "close", DISPATCH_METHOD);  // the unit of work starts anew
        com::Invoke(manager, "initialize", DISPATCH_METHOD, {"cn=BENCH"});
      }
    }
    const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("ErpSimBench: read %ld customers with addresses, every field, in %.3f s: %.0f objects/s (checksum %ld)\n",
                read, readSeconds, read / readSeconds, checksum);
    std::printf("ErpSimBench: added and synchronized %ld customers with addresses in batches of 500 in %.3f s: %.0f objects/s\n",
                added, writeSeconds, added / writeSeconds);
  } catch (const com::ComError& e) {
    std::fprintf(stderr, "ErpSimBench: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  registry::SetFileOverride("");
  fs::remove_all(dir);
  return 0;
}
