// The DOM nodes and the exception object of error documents.
#include "ErrorDocument.h"

#include "Engine.h"

namespace erpsim::engine {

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

IDispatch* NewNode(std::shared_ptr<DomNode> root, DomNode* node);

class NodeList final : public com::DispatchObject {
 public:
  NodeList(std::shared_ptr<DomNode> root, DomNode* node) : DispatchObject("org.w3c.dom.NodeList") {
    AddMethod("getLength", 1, VT_I4, {}, [node](com::DispCall& c) {
      c.result = static_cast<int32_t>(node->children.size());
      return S_OK;
    });
    AddMethod("item", 2, VT_DISPATCH, {{"index", VT_I4}}, [root, node](com::DispCall& c) {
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
      c.result = node->type == 3 ? node->value : "<" + node->name + ">";
      return S_OK;
    });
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

IDispatch* NewException(std::shared_ptr<DomNode> root, std::vector<DomNode*> errors, const std::string& message) {
  return new Exception(std::move(root), std::move(errors), message);
}

}  // namespace erpsim::engine
