// Error documents: what a failed synchronize leaves for getException, as
// DOM nodes (getNodeType, getNodeName, getNodeValue, hasChildNodes,
// getChildNodes -> getLength/item, getParentNode).  A change record
// <Change> also answers getOriginal and getCurrent, the business object
// before and after the change (null for an insert or a delete).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "comrt/dispatch.h"
#include "comrt/ptr.h"

namespace erpsim::engine {

struct DomNode {
  int type = 1;  // 1 element, 3 text
  std::string name;
  std::string value;
  std::vector<std::unique_ptr<DomNode>> children;
  DomNode* parent = nullptr;
  bool change = false;  // a change record
  com::Ptr<IDispatch> original, current;

  // Appends an element (with a text child when text is given) and answers it.
  DomNode* Add(const std::string& element, const std::string* text = nullptr);
};

// The exception object of one failure: getErrors() enumerates the nodes
// listed in errors, each inside the tree of root.
IDispatch* NewException(std::shared_ptr<DomNode> root, std::vector<DomNode*> errors, const std::string& message);

// A new object with what a captured state holds, deep: the object as it
// was, for a change record's getOriginal.
com::Ptr<BusinessObject> FromState(std::shared_ptr<const BundleModel> model, const ClassDefinition& cls,
                                   const BusinessObject::State& state);

// Appends <TABLE><COLUMN>value</COLUMN>...</TABLE> of an object, with the
// objects it holds inside, below into.
void DescribeObject(const BusinessObject& o, DomNode* into);

}  // namespace erpsim::engine
