// What the tests of the Y4 model share: a bare adapter and connection, a
// manager built from definition documents, dispatch doubles with chosen
// members, and error documents made of DOM node doubles.
#ifndef ZEPY4_TESTS_Y4MODELSUPPORT_H
#define ZEPY4_TESTS_Y4MODELSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "MVSmartPtr.h"
#include "comrt/classtable.h"
#include "comrt/com.h"
#include "comrt/registry_classes.h"
#include "comrt_testing/RegistrySandbox.h"
#include "erpsim/connector.h"
#include "erpsim/store.h"
#include "registry/Module.h"
#include "Y4Class.h"
#include "Y4Connection.h"
#include "Y4Manager.h"
#include "Y4Operation.h"
#include "Y4Platform.h"
#include "Y4TableBuilder.h"
#include "ZEPAdapter.h"
#include "comrt/dispobject.h"
#include "erpsim/bundle.h"

namespace y4test {

class ModelAdapter : public ZEPAdapter {
 public:
  ModelAdapter() : ZEPAdapter("Y4ModelTest") {}
  bool vIsReadable() const override { return true; }
  bool vIsWritable() const override { return true; }
};

// A platform without any VRX installation: a connection made on it loads
// nothing.
class NoInstallation : public Y4Platform {
 public:
  bool GetEnvironment(const std::string&, std::string&) const override { return false; }
  bool ReadRegistryString(registry::Root, const std::string&, const std::string&, std::string&) const override {
    return false;
  }
  bool FindFile(const std::string&) const override { return false; }
};

// A bare connection (no library of an installation; company 100) with
// managers built from documents. Closing the connection at the end breaks
// the references between it and its classes.
struct Model {
  explicit Model(const std::string& prmHost = "cn=ERP100,ou=bus", long prmTimeout = 30)
      : adapter(new ModelAdapter()), connection(Bare(*adapter, prmHost, prmTimeout)) {}

  static Y4Connection* Bare(ZEPAdapter& prmAdapter, const std::string& prmHost, long prmTimeout) {
    static const NoInstallation none;
    const Y4Platform* before = Y4Platform::Set(&none);
    const ZEPStatus slot = ZEPAdapter::gGetError(true);
    ZEPCollection<ZEPProperty> properties = Properties(prmHost, prmTimeout);
    properties.Add(ZEPProperty("Company", ZEPData(100L, ZEP::Integer), ZEP::ReadWrite));
    auto* connection = new Y4Connection(prmAdapter, "Y4ModelTest", properties);
    Y4Platform::Set(before);
    ZEPAdapter::gGetError(true);  // what the search for an installation found
    if (slot.GetNbStatus()) ZEPAdapter::gAddError(slot);
    return connection;
  }
  ~Model() { connection->Close(); }

  static ZEPCollection<ZEPProperty> Properties(const std::string& prmHost, long prmTimeout) {
    ZEPCollection<ZEPProperty> properties;
    properties.Add(ZEPProperty("Host", ZEPData(prmHost), ZEP::ReadWrite));
    properties.Add(ZEPProperty("Timeout", ZEPData(prmTimeout, ZEP::Integer), ZEP::ReadWrite));
    return properties;
  }

  // A manager of the connection filled from the texts.
  Y4Manager& Build(const std::vector<std::string>& prmTexts, const std::string& prmDll = "/vrx/Sales.vrx") {
    auto manager = std::make_unique<Y4Manager>(*connection, prmDll);
    std::vector<Y4TableBuilder::RscEntry> entries;
    for (const std::string& text : prmTexts) entries.emplace_back(text.data(), text.size());
    Y4TableBuilder builder(*manager, entries);
    builder.BuildManagerData();
    errors = builder.GetErrorMessages();
    managers.push_back(std::move(manager));
    return *managers.back();
  }

  // Gives the manager and its classes CLSIDs (the type library's work) and
  // registers the classes.
  static void Register(Y4Manager& prmManager) {
    CLSID id = {0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    prmManager.SetClassID(id);
    for (Y4Class* cls : prmManager.GetClasses()) {
      ++id.Data4[7];
      cls->SetClassID(id);
    }
    prmManager.RegisterClasses();
  }

  MVSmartPtr<ModelAdapter> adapter;
  MVSmartPtr<Y4Connection> connection;
  std::vector<std::string> errors;
  // After the connection's classes are gone (~Model closes it first).
  std::vector<std::unique_ptr<Y4Manager>> managers;
};

// The texts of the Sales sample's definition documents, in the library's
// order.
inline std::vector<std::string> SalesDocuments() {
  std::vector<erpsim::DefinitionDocument> documents;
  std::string error;
  std::vector<std::string> texts;
  if (!erpsim::ReadDefinitionDocuments(SALES_SOURCE, &documents, &error)) return texts;
  for (const auto& d : documents) texts.push_back(d.text);
  return texts;
}

// An object whose members are the given names: methods without arguments
// that answer nothing, each call counted.
class MemberObject : public com::DispatchObject {
 public:
  explicit MemberObject(const std::vector<std::string>& prmNames) : DispatchObject("MemberObject") {
    DISPID id = 1;
    for (const std::string& name : prmNames)
      AddMethod(name, id++, VT_VARIANT, {{"a", VT_VARIANT, PARAMFLAG_FOPT}}, [this](com::DispCall&) {
        ++calls;
        return S_OK;
      });
  }
  int calls = 0;
};

// One node of an error document: an element with children, or a text.
struct Dom {
  int type = 1;
  std::string name;
  std::string value;
  std::vector<Dom> children;
  bool change = false;  // a change record: answers getOriginal and getCurrent
  com::Ptr<IDispatch> original, current;

  static Dom Text(const std::string& prmValue) { return Dom{3, "#text", prmValue, {}, false, nullptr, nullptr}; }
  static Dom Element(const std::string& prmName, std::vector<Dom> prmChildren) {
    return Dom{1, prmName, "", std::move(prmChildren), false, nullptr, nullptr};
  }
  static Dom Field(const std::string& prmName, const std::string& prmValue) {
    return Element(prmName, {Text(prmValue)});
  }
};

// A node of a Dom tree, reached from its root by child indices.
class DomNode : public com::DispatchObject {
 public:
  DomNode(std::shared_ptr<Dom> prmRoot, std::vector<int> prmPath)
      : DispatchObject("org.w3c.dom.Node"), root_(std::move(prmRoot)), path_(std::move(prmPath)) {
    const Dom* node = root_.get();
    for (int i : path_) node = &node->children[static_cast<std::size_t>(i)];
    AddMethod("getNodeType", 1, VT_I2, {}, [node](com::DispCall& c) {
      c.result = static_cast<int16_t>(node->type);
      return S_OK;
    });
    AddMethod("getNodeName", 2, VT_BSTR, {}, [node](com::DispCall& c) {
      c.result = node->name;
      return S_OK;
    });
    AddMethod("getNodeValue", 3, VT_BSTR, {}, [node](com::DispCall& c) {
      c.result = node->value;
      return S_OK;
    });
    AddMethod("hasChildNodes", 4, VT_BOOL, {}, [node](com::DispCall& c) {
      c.result = !node->children.empty();
      return S_OK;
    });
    AddMethod("getChildNodes", 5, VT_DISPATCH, {}, [this](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(new List(root_, path_)), false);
      return S_OK;
    });
    AddMethod("getParentNode", 6, VT_DISPATCH, {}, [this](com::DispCall& c) {
      if (path_.empty()) {
        c.result = com::Variant(static_cast<IDispatch*>(nullptr));
      } else {
        std::vector<int> parent(path_.begin(), path_.end() - 1);
        c.result = com::Variant(static_cast<IDispatch*>(new DomNode(root_, parent)), false);
      }
      return S_OK;
    });
    if (node->change) {
      AddMethod("getOriginal", 7, VT_DISPATCH, {}, [node](com::DispCall& c) {
        c.result = com::Variant(node->original.Get());
        return S_OK;
      });
      AddMethod("getCurrent", 8, VT_DISPATCH, {}, [node](com::DispCall& c) {
        c.result = com::Variant(node->current.Get());
        return S_OK;
      });
    }
  }

 private:
  class List : public com::DispatchObject {
   public:
    List(std::shared_ptr<Dom> prmRoot, std::vector<int> prmPath) : DispatchObject("org.w3c.dom.NodeList") {
      const Dom* node = prmRoot.get();
      for (int i : prmPath) node = &node->children[static_cast<std::size_t>(i)];
      const int32_t length = static_cast<int32_t>(node->children.size());
      AddMethod("getLength", 1, VT_I4, {}, [length](com::DispCall& c) {
        c.result = length;
        return S_OK;
      });
      AddMethod("item", 2, VT_DISPATCH, {{"index", VT_I4}}, [prmRoot, prmPath](com::DispCall& c) {
        std::vector<int> child = prmPath;
        child.push_back(c.args[0].lVal);
        c.result = com::Variant(static_cast<IDispatch*>(new DomNode(prmRoot, child)), false);
        return S_OK;
      });
    }
  };

  std::shared_ptr<Dom> root_;
  std::vector<int> path_;
};

// An enumeration over objects (hasMoreElements, nextElement).
class Enumeration : public com::DispatchObject {
 public:
  explicit Enumeration(std::vector<com::Ptr<IDispatch>> prmItems)
      : DispatchObject("com.velnix.util.Enumeration"), items_(std::move(prmItems)) {
    AddMethod("hasMoreElements", 1, VT_BOOL, {}, [this](com::DispCall& c) {
      c.result = next_ < items_.size();
      return S_OK;
    });
    AddMethod("nextElement", 2, VT_DISPATCH, {}, [this](com::DispCall& c) {
      c.result = com::Variant(items_.at(next_++).Get());
      return S_OK;
    });
  }

 private:
  std::vector<com::Ptr<IDispatch>> items_;
  std::size_t next_ = 0;
};

// The exception object of a failed call: getErrors() enumerates the nodes
// at the given paths of one document.
class Exception : public com::DispatchObject {
 public:
  Exception(std::shared_ptr<Dom> prmRoot, std::vector<std::vector<int>> prmErrors)
      : DispatchObject("com.velnix.bus.SynchronizeException") {
    AddMethod("getErrors", 1, VT_DISPATCH, {}, [prmRoot, prmErrors](com::DispCall& c) {
      std::vector<com::Ptr<IDispatch>> nodes;
      for (const auto& path : prmErrors) nodes.emplace_back(static_cast<IDispatch*>(new DomNode(prmRoot, path)), false);
      c.result = com::Variant(static_cast<IDispatch*>(new Enumeration(std::move(nodes))), false);
      return S_OK;
    });
  }
};

// Runs statements on a SQLite file (the ERP's store, a database).
inline void Execute(const std::string& prmPath, const std::vector<std::string>& prmStatements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(prmPath.c_str(), &db), SQLITE_OK);
  for (const std::string& sql : prmStatements) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  sqlite3_close(db);
}

#ifdef ERPSIM_ADMIN
// erpsim-admin with the arguments; its exit code.
inline int Admin(const std::string& prmArguments) {
  const int status = std::system((std::string(ERPSIM_ADMIN) + " " + prmArguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline CLSID ClassOf(const std::string& prmProgId) {
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(CLSIDFromProgID(prmProgId.c_str(), &clsid), S_OK) << prmProgId;
  return clsid;
}

// The Sales sample seeded for the bus component ERP100 (call log on), its
// bundle registered with the engine, and a model of it.
class SalesEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEPAdapter::gGetError(true);
    com::UseRegistryClasses();
    ::setenv(registry::EnvironmentVariable(), sandbox_.File("registry").c_str(), 1);
    // The connector registers itself in a process of its own: in this one
    // the plug-in's exports would stand in for the connector's.
    ASSERT_EQ(std::system((std::string("env ") + registry::EnvironmentVariable() + "='" + sandbox_.File("registry") +
                           "' '" + ZEPREGSVR + "' '" + CONNECTOR_MODULE + "' >/dev/null")
                              .c_str()),
              0);
    // A bundle of each test's own: the engine reads a bundle once per process.
    static int count = 0;
    bundle_ = (sandbox_.Path() / ("Copy" + std::to_string(++count)) / "Sales.vrx").string();
    std::filesystem::create_directories(bundle_);
    std::filesystem::copy(SALES_BUNDLE, bundle_, std::filesystem::copy_options::recursive);
    const std::string config = sandbox_.Write("erpsim.conf",
                                              "[cn=ERP100,ou=bus]\ncompany=100\nstore=erp100.db\nlog=yes\n"
                                              "[cn=DOWN,ou=bus]\ncompany=300\nrunning=no\nstore=down.db\n");
    ::setenv(erpsim::kConfigEnvironmentVariable, config.c_str(), 1);
    ASSERT_EQ(Admin("seed " + config + " " + bundle_), 0);
    ASSERT_EQ(Admin("register " + bundle_ + " " + ENGINE_MODULE), 0);
    store_ = sandbox_.File("erp100.db");
  }
  void TearDown() override {
    model_.reset();
    ::unsetenv(erpsim::kConfigEnvironmentVariable);
    ::unsetenv(registry::EnvironmentVariable());
    ZEPAdapter::gGetError(true);
  }

  // The model of the bundle, its manager and classes given the CLSIDs the
  // registration wrote.
  Y4Manager& Load(const std::string& prmHost = "cn=ERP100,ou=bus") {
    model_ = std::make_unique<Model>(prmHost);
    std::vector<erpsim::DefinitionDocument> documents;
    std::string error;
    EXPECT_TRUE(erpsim::ReadDefinitionDocuments(bundle_, &documents, &error)) << error;
    std::vector<std::string> texts;
    for (const auto& d : documents) texts.push_back(d.text);
    Y4Manager& manager = model_->Build(texts, bundle_);
    manager.SetName("Sales");
    manager.SetClassID(ClassOf("Sales.SalesManager"));
    for (Y4Class* cls : manager.GetClasses()) cls->SetClassID(ClassOf("Sales." + cls->GetName()));
    EXPECT_TRUE(manager.IsValid());
    manager.RegisterClasses();
    return manager;
  }
  Y4Class& Class(const char* prmName) { return static_cast<Y4Class&>(*model_->connection->GetClassP(prmName, false)); }

  // The calls of a member in the call log: "<member> <class> (<args>)".
  std::vector<std::string> Calls(const std::string& prmMember) {
    const std::string out = sandbox_.File("calls.txt");
    EXPECT_EQ(std::system((std::string(ERPSIM_ADMIN) + " calls " + store_ + " >" + out).c_str()), 0);
    std::ifstream in(out);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prmMember + " ", 0) == 0) calls.push_back(line);
    return calls;
  }
  int Rows(const std::string& prmSql) {
    const std::vector<std::string> first = Texts(prmSql);
    return first.empty() ? -1 : std::atoi(first[0].c_str());
  }
  // The first column of every row of a query of the store, as text.
  std::vector<std::string> Texts(const std::string& prmSql) {
    std::string error;
    std::unique_ptr<erpsim::Store> store = erpsim::Store::Open(store_, false, &error);
    EXPECT_TRUE(store) << error;
    std::vector<std::string> texts;
    if (!store) return texts;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store->Db(), prmSql.c_str(), -1, &st, nullptr), SQLITE_OK) << prmSql;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      texts.push_back(text ? text : "");
    }
    sqlite3_finalize(st);
    return texts;
  }

  comrt_testing::RegistrySandbox sandbox_;
  std::string bundle_;
  std::string store_;
  std::unique_ptr<Model> model_;
};

// The Sales sample installed in a VRX directory of the test's own.
class SalesInstallation : public SalesEngine {
 protected:
  void SetUp() override {
    SalesEngine::SetUp();
    directory_ = std::filesystem::path(bundle_).parent_path().string();
    ::setenv("ZEPVRXS", directory_.c_str(), 1);
  }
  void TearDown() override {
    connection_ = nullptr;
    ::unsetenv("ZEPVRXS");
    SalesEngine::TearDown();
  }
  Y4Connection* Open(const std::string& prmHost = "cn=ERP100,ou=bus") {
    adapter_ = new ModelAdapter();
    ZEPCollection<ZEPProperty> properties;
    properties.Add(ZEPProperty("Host", ZEPData(prmHost), ZEP::ReadWrite));
    connection_ = new Y4Connection(*adapter_, "Sales", properties);
    return connection_.GetPtr();
  }

  std::string directory_;
  MVSmartPtr<ModelAdapter> adapter_;
  MVSmartPtr<Y4Connection> connection_;
};

#endif  // ERPSIM_ADMIN

}  // namespace y4test

#endif  // ZEPY4_TESTS_Y4MODELSUPPORT_H
