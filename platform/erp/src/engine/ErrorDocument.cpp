// The DOM nodes and the exception object of error documents, and the
// description of business objects in change records.
#include "ErrorDocument.h"

#include <cstdio>

#include "Engine.h"
#include "comrt/bstr.h"

namespace erpsim::engine {

// Appends a child element and returns it. When text is given, the element gets a single child of
// type 3 named "#text" that holds the text. The returned pointer stays valid while this node
// lives, since children holds unique_ptrs that do not move when the vector grows.
DomNode* DomNode::Add(const std::string& element, const std::string* text) {
  auto node = std::make_unique<DomNode>();
  node->name = element;
  node->parent = this;
  if (text) {
    auto t = std::make_unique<DomNode>();
    t->type = 3;
    t->name = "#text";
    t->value = *text;
    t->parent = node.get();
    node->children.push_back(std::move(t));
  }
  children.push_back(std::move(node));
  return children.back().get();
}

namespace {

// Declared ahead because Node hands out NodeLists, and NodeList hands out Nodes.
IDispatch* NewNode(std::shared_ptr<DomNode> root, DomNode* node);

class NodeList final : public com::DispatchObject {
 public:
  // Each wrapper keeps root alive, so the raw node pointers it captures stay valid as long as any
  // list or node made from the tree exists.
  NodeList(std::shared_ptr<DomNode> root, DomNode* node) : DispatchObject("org.w3c.dom.NodeList") {
    AddMethod("getLength", 1, VT_I4, {}, [node](com::DispCall& c) {
      c.result = static_cast<int32_t>(node->children.size());
      return S_OK;
    });
    AddMethod("item", 2, VT_DISPATCH, {{"index", VT_I4}}, [root, node](com::DispCall& c) {
      // With two children, both item(-1) and item(2) give a null dispatch.
      const int32_t i = c.args[0].lVal;
      // As the DOM does: an index outside the list is no node.
      c.result = i < 0 || static_cast<size_t>(i) >= node->children.size()
                     ? com::Variant(static_cast<IDispatch*>(nullptr))
                     : com::Variant(NewNode(root, node->children[static_cast<size_t>(i)].get()), false);
      return S_OK;
    });
  }
};

class Node final : public com::DispatchObject {
 public:
  // Each call to getChildNodes or getParentNode makes a new wrapper; the same wrapper is not
  // handed back.
  Node(std::shared_ptr<DomNode> root, DomNode* node) : DispatchObject("org.w3c.dom.Node") {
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
    AddMethod("getChildNodes", 5, VT_DISPATCH, {}, [root, node](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(new NodeList(root, node)), false);
      return S_OK;
    });
    AddMethod("getParentNode", 6, VT_DISPATCH, {}, [root, node](com::DispCall& c) {
      c.result = node->parent ? com::Variant(NewNode(root, node->parent), false)
                              : com::Variant(static_cast<IDispatch*>(nullptr));
      return S_OK;
    });
    AddMethod("toString", 7, VT_BSTR, {}, [node](com::DispCall& c) {
      // A text node prints its value, and an element prints its name in angle brackets, such as
      // "<ORDERS>".
      c.result = node->type == 3 ? node->value : "<" + node->name + ">";
      return S_OK;
    });
    // Only change-record nodes get getOriginal and getCurrent; on other nodes these names are
    // unknown members.
    if (node->change) {
      AddMethod("getOriginal", 8, VT_DISPATCH, {}, [node](com::DispCall& c) {
        c.result = com::Variant(node->original.Get());
        return S_OK;
      });
      AddMethod("getCurrent", 9, VT_DISPATCH, {}, [node](com::DispCall& c) {
        c.result = com::Variant(node->current.Get());
        return S_OK;
      });
    }
  }
};

IDispatch* NewNode(std::shared_ptr<DomNode> root, DomNode* node) { return new Node(std::move(root), node); }

class Exception final : public com::DispatchObject {
 public:
  // getErrors builds a new enumeration of new node wrappers on every call. toString gives the
  // message.
  Exception(std::shared_ptr<DomNode> root, std::vector<DomNode*> errors, std::string message)
      : DispatchObject("com.velnix.bus.SynchronizeException") {
    AddMethod("getErrors", 1, VT_DISPATCH, {}, [root, errors](com::DispCall& c) {
      std::vector<com::Ptr<IDispatch>> nodes;
      for (DomNode* e : errors) nodes.push_back(com::Ptr<IDispatch>(NewNode(root, e), false));
      c.result = com::Variant(NewEnumeration(std::move(nodes)), false);
      return S_OK;
    });
    AddMethod("toString", 2, VT_BSTR, {}, [message](com::DispCall& c) {
      c.result = message;
      return S_OK;
    });
  }
};

}  // namespace

namespace {

// Renders a stored value as element text. Doubles use 17 significant digits, so that 0.1 prints as
// 0.10000000000000001. Types other than VT_I8, VT_R8 and VT_BSTR give an empty text.
std::string ValueText(const com::Variant& v) {
  switch (v.vt) {
    case VT_I8: return std::to_string(v.llVal);
    case VT_R8: {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", v.dblVal);
      return text;
    }
    case VT_BSTR: return com::Bstr(v.bstrVal, true).str();
    default: return "";
  }
}

// <TABLE><COLUMN>value</COLUMN>...<HELDTABLE>...</HELDTABLE></TABLE>
void Describe(const BundleModel& model, const ClassDefinition& cls, const std::map<std::string, com::Variant>& values,
              const std::map<std::string, std::vector<const BusinessObject*>>& held, DomNode* into) {
  // Object and vector fields nest one element per held object, built recursively from that
  // object's own values and held map. A field missing from held produces nothing. A scalar field
  // always produces its column element, which is empty when it has no value.
  DomNode* node = into->Add(cls.nativeName);
  for (const FieldDefinition& f : cls.fields) {
    if (f.object || f.vector) {
      auto it = held.find(f.name);
      if (it == held.end()) continue;
      for (const BusinessObject* o : it->second) {
        std::map<std::string, std::vector<const BusinessObject*>> inner;
        for (const auto& [name, list] : o->held)
          for (const auto& p : list) inner[name].push_back(p.Get());
        Describe(model, o->Class(), o->values, inner, node);
      }
      continue;
    }
    auto v = values.find(f.name);
    const std::string text = v == values.end() ? "" : ValueText(v->second);
    node->Add(f.column, &text);
  }
}

}  // namespace

// Describes the object as it is now, turning its Ptr lists into the raw pointers Describe takes.
void DescribeObject(const BusinessObject& o, DomNode* into) {
  std::map<std::string, std::vector<const BusinessObject*>> held;
  for (const auto& [name, list] : o.held)
    for (const auto& p : list) held[name].push_back(p.Get());
  Describe(o.Model(), o.Class(), o.values, held, into);
}

// A new object with what a captured state holds, deep: the object as it was.
com::Ptr<BusinessObject> FromState(std::shared_ptr<const BundleModel> model, const ClassDefinition& cls,
                                   const BusinessObject::State& state) {
  // Builds a detached copy whose oid keeps its default of 0. Its children are rebuilt from their
  // captured states rather than shared with the live children, and each child's class comes from
  // the captured child object.
  com::Ptr<BusinessObject> o(new BusinessObject(model, cls), false);
  o->values = state.values;
  for (const auto& [field, list] : state.held)
    for (const auto& [child, childState] : list) o->held[field].push_back(FromState(model, child->Class(), childState));
  return o;
}

IDispatch* NewException(std::shared_ptr<DomNode> root, std::vector<DomNode*> errors, const std::string& message) {
  return new Exception(std::move(root), std::move(errors), message);
}

}  // namespace erpsim::engine
