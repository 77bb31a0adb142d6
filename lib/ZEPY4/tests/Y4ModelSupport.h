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

#include "MVSmartPtr.h"
#include "Y4Class.h"
#include "Y4Connection.h"
#include "Y4Manager.h"
#include "Y4Operation.h"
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

// A connection with managers built from documents. Closing the connection
// at the end breaks the references between it and its classes.
struct Model {
  explicit Model(const std::string& prmHost = "cn=ERP100,ou=bus", long prmTimeout = 30)
      : adapter(new ModelAdapter()), connection(new Y4Connection(*adapter, "Y4ModelTest", Properties(prmHost, prmTimeout))) {
    connection->SetCompanyNumber(ZEPData(100L, ZEP::Integer));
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
    Y4Manager& result = *manager;
    connection->AddManager(std::move(manager));
    return result;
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

}  // namespace y4test

#endif  // ZEPY4_TESTS_Y4MODELSUPPORT_H
