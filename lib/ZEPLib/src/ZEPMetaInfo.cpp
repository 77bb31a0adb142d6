// The metadata selection tree: attaching and detaching nodes, opening and
// building class nodes, selection, listing and the lines of each node.
#include "ZEPMetaInfo.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPMessage.h"
#include "ZEPMessageNumbers.h"
#include "mvcore/MVDebug.h"

namespace {

std::string Label(int prmNumber) { return ZEPAdapter::GetMessageFile().FetchMessage(prmNumber); }

}  // namespace

// ===========================================================================
// ZEPMetaNode

ZEPMetaNode::ZEPMetaNode() : count(1), tag(false) {}

ZEPMetaNode::ZEPMetaNode(const ZEPMetaNode& prmOther)
    : _itsCounter(), parentP(prmOther.parentP), count(prmOther.count), tag(prmOther.tag) {}

ZEPMetaNode& ZEPMetaNode::operator=(const ZEPMetaNode& prmOther) {
  parentP = prmOther.parentP;
  count = prmOther.count;
  tag = prmOther.tag;
  return *this;
}

ZEPMetaNode::~ZEPMetaNode() = default;

bool ZEPMetaNode::vIsOpen() const { return true; }
bool ZEPMetaNode::vIsParent() const { return false; }
bool ZEPMetaNode::vIsAlternative() const { return false; }
ZEPMetaNodeList* ZEPMetaNode::vGetElementVP() { return nullptr; }

void ZEPMetaNode::vSetOpenMode(bool prmMode, unsigned prmRecurs) {
  if (prmRecurs == 0) return;
  ZEPMetaNodeList* childrenP = vGetElementVP();
  if (childrenP == nullptr) return;
  // Opening a child class node may build its own subtree, never this list;
  // the copy keeps each child alive while it is visited all the same.
  const ZEPMetaNodeList children(*childrenP);
  for (const MVSmartPtr<ZEPMetaNode>& child : children) child->vSetOpenMode(prmMode, prmRecurs - 1);
}

ZEPMetaNode* ZEPMetaNode::GetRootP() const {
  const ZEPMetaNode* nodeP = this;
  while (nodeP->parentP != nullptr) nodeP = nodeP->parentP.GetPtr();
  return const_cast<ZEPMetaNode*>(nodeP);
}

unsigned ZEPMetaNode::GetLevel() const {
  unsigned level = 0;
  for (const ZEPMetaNode* nodeP = parentP.GetPtr(); nodeP != nullptr; nodeP = nodeP->parentP.GetPtr()) ++level;
  return level;
}

void ZEPMetaNode::IncCount(unsigned n) {
  for (ZEPMetaNode* nodeP = this; nodeP != nullptr; nodeP = nodeP->parentP.GetPtr()) nodeP->count += n;
}

void ZEPMetaNode::DecCount(unsigned n) {
  for (ZEPMetaNode* nodeP = this; nodeP != nullptr; nodeP = nodeP->parentP.GetPtr()) nodeP->count -= n;
}

void ZEPMetaNode::SetParent(ZEPMetaNode& prmParent) { prmParent.AddNode(this); }

ZEPMetaNode& ZEPMetaNode::AddNode(ZEPMetaNode* prmNode) {
  MV_TRACE_METHOD(ZEPMetaNode);
  ZEPMetaNodeList* childrenP = vGetElementVP();
  if (childrenP == nullptr) return *prmNode;
  // Held across the detaching, which may drop the last other reference.
  MVSmartPtr<ZEPMetaNode> node(prmNode);
  if (node->parentP != nullptr) node->parentP->EraseNode(prmNode);
  childrenP->push_back(node);
  node->parentP = this;
  IncCount(node->count);
  return *prmNode;
}

bool ZEPMetaNode::EraseNode(ZEPMetaNode* prmNode) {
  MV_TRACE_METHOD(ZEPMetaNode);
  ZEPMetaNodeList* childrenP = vGetElementVP();
  if (childrenP == nullptr || prmNode == nullptr) return false;
  auto it = std::find(childrenP->begin(), childrenP->end(), prmNode);
  if (it == childrenP->end()) return false;
  // The child may hold the last reference to this node, and the list the
  // last one to the child: both stay alive until the detaching is done.
  MVSmartPtr<ZEPMetaNode> self(this);
  MVSmartPtr<ZEPMetaNode> child(prmNode);
  DecCount(prmNode->count);
  prmNode->parentP = nullptr;
  childrenP->erase(it);
  return true;
}

bool ZEPMetaNode::Erase() {
  if (parentP == nullptr) return false;
  MVSmartPtr<ZEPMetaNode> self(this);
  return parentP->EraseNode(this);
}

void ZEPMetaNode::Clear() {
  MV_TRACE_METHOD(ZEPMetaNode);
  if (ZEPMetaNodeList* childrenP = vGetElementVP()) {
    while (!childrenP->empty()) {
      MVSmartPtr<ZEPMetaNode> child(childrenP->front());
      child->Clear();
      // A child always detaches itself; should it not, it goes all the same
      // rather than looping.
      if (!childrenP->empty() && childrenP->front() == child) EraseNode(child);
    }
  }
  if (parentP != nullptr) parentP->EraseNode(this);
}

// The selection rules: see the header. Selecting walks up as long as the
// answer of an ancestor can change; a refusal by an alternative undoes the
// selection of the node that completed, with its whole subtree.
void ZEPMetaNode::Tag(bool prmVal, bool prmEvalParent) {
  if (prmVal && tag) return;
  tag = prmVal;
  if (prmEvalParent && parentP != nullptr) {
    ZEPMetaNode* nodeP = this;
    while (nodeP->parentP != nullptr) {
      ZEPMetaNode* parent = nodeP->parentP.GetPtr();
      if (nodeP->tag && parent->vIsAlternative() && parent->tag) {
        nodeP->Tag(false, true);
        return;
      }
      parent->tag = nodeP->tag;
      const ZEPMetaNodeList* childrenP = parent->vGetElementVP();
      if (parent->vIsAlternative()) {
        if (!parent->tag && childrenP != nullptr) {
          for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP) {
            if (child->tag) {
              parent->tag = true;
              break;
            }
          }
        }
        if (parent->tag && !nodeP->tag) break;
      } else if (parent->tag && childrenP != nullptr) {
        for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP) {
          if (!child->tag) {
            parent->tag = false;
            break;
          }
        }
      }
      nodeP = parent;
    }
  }
  if (ZEPMetaNodeList* childrenP = vGetElementVP()) {
    for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP) child->Tag(prmVal, false);
  }
}

void ZEPMetaNode::GetVector(ZEPMetaNodeList& prmList, bool prmLeafOnly, bool prmTaggedOnly,
                            bool prmRootNode) const {
  if (prmTaggedOnly && !tag) return;
  if ((parentP != nullptr || prmRootNode) && !(prmLeafOnly && vIsParent()))
    prmList.push_back(MVSmartPtr<ZEPMetaNode>(const_cast<ZEPMetaNode*>(this)));
  if (!vIsOpen()) return;
  if (const ZEPMetaNodeList* childrenP = GetElementVP()) {
    for (const MVSmartPtr<ZEPMetaNode>& child : *childrenP)
      child->GetVector(prmList, prmLeafOnly, prmTaggedOnly, prmRootNode);
  }
}

void ZEPMetaNode::Dump(std::ostream& prmStream, unsigned prmIndent, bool prmPrintSign) const {
  const unsigned level = GetLevel();
  if (prmIndent != 0 && level > 1) prmStream << std::string(static_cast<std::size_t>(level - 1) * prmIndent, ' ');
  if (prmPrintSign) prmStream << (vIsParent() ? (vIsOpen() ? '-' : '+') : ' ') << ' ';
  vDump(prmStream);
}

// ===========================================================================
// ZEPMetaParent, ZEPMetaClass, ZEPMetaKey, ZEPMetaFKey, ZEPMetaAttribute

ZEPMetaParent::ZEPMetaParent(const std::string& Name, bool prmOpen, bool Alternative)
    : name(Name), elementV(10), open(prmOpen), alternative(Alternative) {}

ZEPMetaParent::~ZEPMetaParent() = default;

void ZEPMetaParent::vDump(std::ostream& prmStream) const { prmStream << name; }

void ZEPMetaParent::vSetOpenMode(bool prmMode, unsigned prmRecurs) {
  open = prmMode;
  ZEPMetaNode::vSetOpenMode(prmMode, prmRecurs);
}

ZEPMetaClass::ZEPMetaClass(const ZEPClass& prmClass) : ZEPMetaParent(prmClass.GetName()), classP(&prmClass) {}

ZEPMetaKey::ZEPMetaKey(const ZEPKey& prmKey) : keyP(&prmKey) {}

void ZEPMetaKey::vDump(std::ostream& prmStream) const {
  prmStream << "PK" << keyP->GetOrder() + 1 << ' ' << keyP->GetName();
}

void ZEPMetaFKey::Dump(std::ostream& prmStream) const {
  prmStream << fkeyP->GetName() << " (" << fkeyP->GetForeignClass().GetName() << ")";
}

void ZEPMetaAttribute::vDump(std::ostream& prmStream) const {
  if (attrP != nullptr) prmStream << attrP->GetName();
}

std::string ZEPMetaAttribute::GetFullName() const {
  std::vector<const ZEPKey*> keys;  // innermost first
  for (const ZEPMetaNode* nodeP = GetParentP(); nodeP != nullptr; nodeP = nodeP->GetParentP()) {
    if (const auto* fkP = dynamic_cast<const ZEPMetaFKey*>(nodeP))
      keys.push_back(&fkP->GetForeignKey());
    else if (const auto* keyP = dynamic_cast<const ZEPMetaKey*>(nodeP))
      keys.push_back(&keyP->GetKey());
  }
  std::string result;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    result += (*it)->GetName();
    result += '.';
  }
  if (attrP != nullptr) result += attrP->GetName();
  return result;
}

// ===========================================================================
// Foreign-key nodes

template <class ClassNode>
ZEPMetaFKeyT<ClassNode>::ZEPMetaFKeyT(const ZEPForeignKey& prmForeignKey, unsigned Recurs)
    : ZEPMetaFKey(prmForeignKey), ClassNode(prmForeignKey.GetForeignClass(), Recurs) {}

template class ZEPMetaFKeyT<ZEPMetaClassSource>;
template class ZEPMetaFKeyT<ZEPMetaClassTarget>;

// ===========================================================================
// Source-side class nodes

ZEPMetaClassSource::ZEPMetaClassSource(const ZEPClass& prmClass, unsigned Recurs) : ZEPMetaClass(prmClass) {
  vSetOpenMode(Recurs != 0, Recurs);
}

void ZEPMetaClassSource::vSetOpenMode(bool prmMode, unsigned prmRecurs) {
  if (prmRecurs != 0 && prmMode && elementV.empty()) Build(prmRecurs);
  ZEPMetaParent::vSetOpenMode(prmMode, prmRecurs);
}

void ZEPMetaClassSource::Build(unsigned prmRecurs) {
  MV_TRACE_METHOD(ZEPMetaClassSource);
  ZEPMetaNode* groupP = nullptr;
  for (const ZEPAttribute* attrP : classP->GetAttributes()) {
    if (!attrP->vIsReadable()) continue;
    if (groupP == nullptr) groupP = &AddNode(new ZEPMetaParentT<0>(Label(ZEPMsg::LabelAttributes), true, false));
    groupP->AddNode(new ZEPMetaAttribute(attrP));
  }
  groupP = nullptr;
  for (unsigned i = 0; i < classP->GetNbForeignKey(); ++i) {
    if (groupP == nullptr) groupP = &AddNode(new ZEPMetaParentT<2>(Label(ZEPMsg::LabelForeignKeys), true, false));
    ZEPMetaNode& fkNode =
        groupP->AddNode(new ZEPMetaFKeyT<ZEPMetaClassSource>(classP->GetForeignKey(i), prmRecurs - 1));
    fkNode.SetOpenMode(false, 1);
  }
}

// ===========================================================================
// Target-side class nodes

ZEPMetaClassTarget::ZEPMetaClassTarget(const ZEPClass& prmClass, unsigned Recurs)
    : ZEPMetaClass(prmClass), head(true) {
  vSetOpenMode(Recurs != 0, Recurs);
}

void ZEPMetaClassTarget::vSetOpenMode(bool prmMode, unsigned prmRecurs) {
  if (prmRecurs != 0 && prmMode && elementV.empty()) Build(prmRecurs);
  ZEPMetaParent::vSetOpenMode(prmMode, prmRecurs);
}

namespace {

bool KeyHolds(const ZEPKey& prmKey, const ZEPAttribute* prmAttribute) {
  for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i)
    if (prmKey.GetAttributeP(i) == prmAttribute) return true;
  return false;
}

}  // namespace

void ZEPMetaClassTarget::Build(unsigned prmRecurs) {
  MV_TRACE_METHOD(ZEPMetaClassTarget);
  const ZEPClass& cls = *classP;
  ZEPMetaNode* groupP = nullptr;
  for (unsigned k = 0; k < cls.GetNbKey(); ++k) {
    if (groupP == nullptr) {
      const std::string label = Label(ZEPMsg::LabelKeys);
      groupP = head ? &AddNode(new ZEPMetaParentT<1>(label, true, true))
                    : &AddNode(new ZEPMetaParentT<3>(label, true, true));
    }
    const ZEPKey& key = cls.GetKey(k);
    ZEPMetaNode& keyNode = groupP->AddNode(new ZEPMetaKey(key));
    // A foreign key of several fields stands once in the key, at its first
    // field.
    std::vector<bool> skip(key.GetNbAttribute(), false);
    for (unsigned j = 0; j < key.GetNbAttribute(); ++j) {
      if (skip[j]) continue;
      const ZEPAttribute* attrP = key.GetAttributeP(j);
      if (attrP == nullptr) continue;
      const ZEPForeignKey* fkP = attrP->IsForeign() ? cls.GetForeignKeyP(*attrP) : nullptr;
      if (fkP == nullptr) {
        keyNode.AddNode(new ZEPMetaAttribute(attrP));
        continue;
      }
      if (fkP->GetNbAttribute() > 1) {
        for (unsigned i = 0; i < key.GetNbAttribute(); ++i) {
          const ZEPAttribute* otherP = key.GetAttributeP(i);
          if (otherP != nullptr && otherP->IsForeign() && KeyHolds(*fkP, otherP)) skip[i] = true;
        }
      }
      auto* fkNodeP = new ZEPMetaFKeyT<ZEPMetaClassTarget>(*fkP, 0);
      MVSmartPtr<ZEPMetaNode> hold(fkNodeP);
      fkNodeP->SetHead(false);
      fkNodeP->SetOpenMode(true, prmRecurs - 1);
      keyNode.AddNode(fkNodeP);
    }
  }
  if (!head) return;

  groupP = nullptr;
  for (unsigned i = 0; i < cls.GetNbForeignKey(); ++i) {
    if (groupP == nullptr) groupP = &AddNode(new ZEPMetaParentT<2>(Label(ZEPMsg::LabelForeignKeys), true, false));
    auto* fkNodeP = new ZEPMetaFKeyT<ZEPMetaClassTarget>(cls.GetForeignKey(i), 0);
    MVSmartPtr<ZEPMetaNode> hold(fkNodeP);
    fkNodeP->SetHead(false);
    fkNodeP->SetOpenMode(true, prmRecurs);
    groupP->AddNode(fkNodeP).SetOpenMode(false, 1);
  }

  groupP = nullptr;
  for (const ZEPAttribute* attrP : cls.GetAttributes()) {
    if (!attrP->vIsWritable() || attrP->IsForeign()) continue;
    if (groupP == nullptr) groupP = &AddNode(new ZEPMetaParentT<0>(Label(ZEPMsg::LabelAttributes), true, false));
    groupP->AddNode(new ZEPMetaAttribute(attrP));
  }
}

// ===========================================================================
// ZEPMetaTree

ZEPMetaTree::~ZEPMetaTree() {
  if (nodeP != nullptr) nodeP->Clear();
}

ZEPMetaTree& ZEPMetaTree::operator=(ZEPMetaNode* prmNode) {
  if (prmNode == nodeP.GetPtr()) return *this;
  MVSmartPtr<ZEPMetaNode> old(nodeP);
  nodeP = prmNode;
  if (old != nullptr) old->Clear();
  return *this;
}
