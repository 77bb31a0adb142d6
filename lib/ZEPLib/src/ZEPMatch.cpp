// Attribute matching: the matches, their building and key identification,
// and the process-wide container.
#include "ZEPMatch.h"

#include <functional>
#include <iomanip>
#include <ostream>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMatchInternal.h"
#include "ZEPMetaInfo.h"
#include "mvcore/MVDebug.h"

namespace {

// False before the container is made and after it is gone: classes that
// go later must not reach it.
bool gContainerAlive = false;

const char* StatusName(ZEPMatch::Status prmStatus) {
  switch (prmStatus) {
    case ZEPMatch::Read: return "Read";
    case ZEPMatch::ReadOnly: return "ReadOnly";
    case ZEPMatch::Manual: return "Manual";
    case ZEPMatch::Matched: return "Matched";
  }
  return "";
}

const char* ModeName(ZEPMatch::Mode prmMode) {
  switch (prmMode) {
    case ZEPMatch::Sync: return "Sync";
    case ZEPMatch::SyncDelete: return "Sync & Delete";
    case ZEPMatch::Append: return "Append";
    case ZEPMatch::Wipe: return "Wipe";
  }
  return "";
}

std::string FullName(const ZEPAttributeExt& prmAttribute) { return prmAttribute.GetName(ZEPAttributeExt::KeyName, '.'); }

// The position of prmAttribute among the attributes of prmKey, -1 when absent.
int KeyPosition(const ZEPKey& prmKey, const ZEPAttribute& prmAttribute) {
  for (unsigned i = 0; i < prmKey.GetNbAttribute(); ++i)
    if (prmKey.GetAttributeP(i) == &prmAttribute) return static_cast<int>(i);
  return -1;
}

// The keys and foreign keys from the root of a target tree down to a leaf,
// outermost first: the path whose names ZEPMetaAttribute::GetFullName joins.
mvvector<const ZEPKey*> LeafPath(const ZEPMetaAttribute& prmLeaf) {
  std::vector<const ZEPKey*> inner;  // innermost first
  for (const ZEPMetaNode* nodeP = prmLeaf.GetParentP(); nodeP != nullptr; nodeP = nodeP->GetParentP()) {
    if (const auto* fkP = dynamic_cast<const ZEPMetaFKey*>(nodeP))
      inner.push_back(&fkP->GetForeignKey());
    else if (const auto* keyP = dynamic_cast<const ZEPMetaKey*>(nodeP))
      inner.push_back(&keyP->GetKey());
  }
  mvvector<const ZEPKey*> path;
  for (auto it = inner.rbegin(); it != inner.rend(); ++it) path.push_back(*it);
  return path;
}

// The info that feeds a leaf of a target tree: the one whose target full
// name is the leaf's, else, for a leaf that a key reaches through a foreign
// key in it (K.F.RK.A), the one that names the key's own attribute that
// holds it (K.X): couples name the columns of a key as K.X, also when X
// refers to another class.
const ZEPMatch::Info* LeafInfoP(ZEPMatch::InfoIndex& prmIndex, const ZEPMetaAttribute& prmLeaf) {
  if (const ZEPMatch::Info* infoP = prmIndex.find(prmLeaf.GetFullName())) return infoP;
  if (prmLeaf.GetAttribute() == nullptr) return nullptr;
  const mvvector<const ZEPKey*> path = LeafPath(prmLeaf);
  const ZEPAttribute* heldP = ZEPKeyHeldAttributeP(path, *prmLeaf.GetAttribute());
  if (heldP == nullptr) return nullptr;
  return prmIndex.find(path[0]->GetName() + "." + heldP->GetName());
}

}  // namespace

// ===========================================================================
// ZEPMatch

ZEPMatch::ZEPMatch(const ZEPClass& prmSource, const ZEPClass& prmTarget)
    : source(prmSource), target(prmTarget), infoV(10), infoIV(infoV), nbKeyInfo(0) {}

ZEPMatch::ZEPMatch(const ZEPMatch& prmOther)
    : _itsCounter(),
      source(prmOther.source),
      target(prmOther.target),
      infoV(prmOther.infoV),
      infoIV(infoV),
      nbKeyInfo(prmOther.nbKeyInfo) {
  if (prmOther.keyP) {
    keyP.reset(new KeyInfo[nbKeyInfo]);
    for (unsigned i = 0; i < nbKeyInfo; ++i) keyP[i] = prmOther.keyP[i];
  }
}

ZEPMatch::~ZEPMatch() = default;

unsigned long ZEPMatch::Release() const {
  const unsigned long n = --_itsCounter;
  if (n == 0) delete this;
  return n;
}

int ZEPMatch::GetKeyIndex() const { return keyP ? keyP[0].key : -1; }

int ZEPMatch::GetForeignKeyIndex(unsigned i) const {
  if (!keyP || i >= target.GetNbForeignKey() || i + 1 >= nbKeyInfo) return -1;
  return keyP[i + 1].key;
}

const ZEPMatch::KeyInfo* ZEPMatch::GetKeyInfoP(unsigned i) const {
  return keyP && i < nbKeyInfo ? &keyP[i] : nullptr;
}

ZEPStatus ZEPMatch::GetKey(const ZEPObject&, mvvector<ZEPData>&) const {
  return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
}

ZEPStatus ZEPMatch::GetForeignKey(const ZEPObject&, unsigned, mvvector<ZEPData>&) const {
  return ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented);
}

bool ZEPMatch::operator<(const ZEPMatch& prmOther) const {
  std::less<const ZEPClass*> less;
  if (less(&source, &prmOther.source)) return true;
  if (less(&prmOther.source, &source)) return false;
  return less(&target, &prmOther.target);
}

void ZEPMatch::Dump(std::ostream& prmStream) const {
  const std::ios_base::fmtflags flags = prmStream.flags();
  prmStream << std::left;
  for (const Info& info : infoV) {
    std::string text = StatusName(info.status);
    static const struct {
      int bit;
      const char* text;
    } bits[] = {{Insert, ", On insert"},
                {Update, ", On update"},
                {Template, ", On template"},
                {Replication, ", On replication"},
                {Lookup, ", On lookup"}};
    for (const auto& b : bits)
      if (info.active & b.bit) text += b.text;
    text += ", ";
    text += ModeName(info.mode);
    prmStream << std::setw(40) << text << ": " << std::setw(25) << FullName(info.source);
    if (info.target.IsValid()) prmStream << " --> " << std::setw(25) << FullName(info.target);
    prmStream << '\n';
  }
  if (keyP) {
    for (unsigned i = 0; i < nbKeyInfo; ++i) {
      prmStream << "\nMatching used to resolve ";
      if (i == 0) {
        prmStream << "unique key: ";
        if (keyP[0].key < 0)
          prmStream << "No match";
        else
          prmStream << target.GetKey(static_cast<unsigned>(keyP[0].key));
      } else {
        prmStream << "foreign key " << target.GetForeignKey(i - 1).GetName() << ": ";
        if (keyP[i].key < 0) prmStream << "No match";
      }
      prmStream << '\n';
      for (unsigned index : keyP[i].infoP)
        prmStream << "    " << FullName(infoV[index].source) << " --> " << FullName(infoV[index].target) << '\n';
    }
  }
  prmStream.flags(flags);
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPMatch& prmMatch) {
  prmMatch.Dump(prmStream);
  return prmStream;
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPMatch* prmMatch) {
  if (prmMatch != nullptr) prmMatch->Dump(prmStream);
  return prmStream;
}

const ZEPAttribute* ZEPKeyHeldAttributeP(const mvvector<const ZEPKey*>& prmPath, const ZEPAttribute& prmAttribute) {
  // From the innermost key outwards: each foreign key turns the attribute
  // of the key it holds into its own attribute at the same place.
  const ZEPAttribute* attrP = &prmAttribute;
  const ZEPKey* innerP = nullptr;  // the key that attrP was last found in
  bool crossed = false;
  for (unsigned i = prmPath.size(); i-- > 0;) {
    const ZEPKey* keyP = prmPath[i];
    if (const auto* fkP = dynamic_cast<const ZEPForeignKey*>(keyP)) {
      if (innerP == nullptr || &innerP->GetClass() != &fkP->GetForeignClass() ||
          innerP->GetOrder() != fkP->GetForeignIndex())
        return nullptr;
      attrP = fkP->GetAttributeP(static_cast<unsigned>(KeyPosition(*innerP, *attrP)));
      if (attrP == nullptr) return nullptr;
      innerP = nullptr;
      crossed = true;
    } else {
      if (innerP != nullptr || KeyPosition(*keyP, *attrP) < 0) return nullptr;
      innerP = keyP;
    }
  }
  return crossed && innerP != nullptr ? attrP : nullptr;
}

// ===========================================================================
// ZEPMatchBuilder

ZEPMatchBuilder::ZEPMatchBuilder(const ZEPClass& source, const ZEPClass& target, bool prmAutoMatch)
    : matchP(new ZEPMatch(source, target)), autoMatch(prmAutoMatch) {
  MV_TRACE_METHOD(ZEPMatchBuilder);
  ZEPStatus stt;
  const ZEPMatchContainerUEList& exits = ZEPMatchContainer::gInstance.UE();
  exits.FireOnBeforeCreateMatch(stt, *this);
  if (ZEPUserExitAllowsDefault(stt) && autoMatch) stt.Add(AutoMatch());
  exits.FireOnAfterCreateMatch(stt, *this);
  ZEPUserExitRemoveMarker(stt);
  ZEPAdapter::gAddError(stt);
}

ZEPMatchBuilder::~ZEPMatchBuilder() {
  if (!matchP->keyP) IdentifyKeys();
}

ZEPStatus ZEPMatchBuilder::Match(const std::string& sourceName, const std::string& targetName,
                                 ZEPMatch::Status prmStatus, ZEPMatch::Active prmActive, ZEPMatch::Mode prmMode) {
  MV_TRACE_METHOD(ZEPMatchBuilder);
  const ZEPClass& sourceClass = GetSource();
  const ZEPClass& targetClass = GetTarget();
  // Every refusal names both sides.
  auto refuse = [&](ZEPStatus prmStatus) {
    prmStatus.SetContext("Function", ZEPData("ZEPMatchBuilder::Match"));
    prmStatus.SetContext("Source Attribute", ZEPData(sourceName.c_str()));
    prmStatus.SetContext("Source Class", ZEPData(sourceClass.GetName().c_str()));
    prmStatus.SetContext("Target Attribute", ZEPData(targetName.c_str()));
    prmStatus.SetContext("Target Class", ZEPData(targetClass.GetName().c_str()));
    return prmStatus;
  };

  const ZEPAttributeExt sourceAttr = sourceClass.GetAttributeExt(sourceName);
  if (!sourceAttr.IsValid())
    return refuse(ZEPError(__FILE__, __LINE__, ZEPMsg::MatchAttributeUnknown, sourceName.c_str(),
                           sourceClass.GetName().c_str()));
  if (targetName.empty() || prmStatus == ZEPMatch::Read) {
    Info().push_back(ZEPMatch::Info(sourceAttr, ZEPAttributeExt(), prmStatus, prmActive, prmMode));
    Index().insert(Info().back());
    return ZEPStatus();
  }

  const ZEPAttributeExt targetAttr = targetClass.GetAttributeExt(targetName);
  if (!targetAttr.IsValid())
    return refuse(ZEPError(__FILE__, __LINE__, ZEPMsg::MatchAttributeUnknown, targetName.c_str(),
                           targetClass.GetName().c_str()));
  // Compared by the resolved name, so that the same target attribute
  // spelled in another case is found too.
  if (Index().find(FullName(targetAttr)) != nullptr) return refuse(ZEPError(__FILE__, __LINE__, ZEPMsg::TargetMatched));

  const ZEP::DataType sourceType = ZEP::DataType(sourceAttr.GetAttribute().GetType());
  const ZEP::DataType targetType = ZEP::DataType(targetAttr.GetAttribute().GetType());
  // A vector or an object is copied only into an attribute of its own kind,
  // and such an attribute takes nothing else: no value is both, and a copy
  // that could never succeed is refused as the match is made, not at every
  // object.
  const auto composite = [](ZEP::DataType prmType) { return prmType == ZEP::Vector || prmType == ZEP::Object; };
  const bool typesFit = sourceType != ZEP::Other && targetType != ZEP::Other &&
                        ((!composite(sourceType) && !composite(targetType)) || sourceType == targetType);
  if (!typesFit) return refuse(ZEPError(__FILE__, __LINE__, ZEPMsg::TypeMismatch));

  const ZEPMatch::Active active = targetAttr.IsKey() ? ZEPMatch::Lookup : prmActive;
  Info().push_back(ZEPMatch::Info(sourceAttr, targetAttr, prmStatus, active, prmMode));
  Index().insert(Info().back());
  return ZEPStatus();
}

ZEPStatus ZEPMatchBuilder::AutoMatch() {
  MV_TRACE_METHOD(ZEPMatchBuilder);
  ZEPStatus result;
  for (const ZEPAttribute* attrP : GetTarget().GetAttributes()) {
    if (!attrP->vIsWritable() || attrP->IsForeign()) continue;
    result.Add(Match(attrP->GetName(), attrP->GetName(), ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
  }
  return result;
}

// Tags, in a target-side tree of the target class, every key leaf whose
// full name is the target of an info: the key group, an alternative, ends
// with at most one complete key (the first in key order), and each
// foreign-key node ends tagged when the infos complete one of the keys of
// the referenced class.
void ZEPMatchBuilder::IdentifyKeys() {
  MV_TRACE_METHOD(ZEPMatchBuilder);
  ZEPMatch& match = *matchP;
  const ZEPClass& target = match.GetTarget();
  const unsigned nbKeyInfo = 1 + target.GetNbForeignKey();
  std::unique_ptr<ZEPMatch::KeyInfo[]> keys(new ZEPMatch::KeyInfo[nbKeyInfo]);

  ZEPMetaTree tree(new ZEPMetaClassTarget(target, ZEPMetaNode::DefaultRecursLevel));
  ZEPMetaNodeList nodes;
  tree.Get().GetVector(nodes, false, false, false);
  ZEPMetaNodeList keyCandidates;
  ZEPMetaNodeList foreignCandidates;
  for (const MVSmartPtr<ZEPMetaNode>& node : nodes) {
    const ZEPMetaAttribute* leafP = dynamic_cast<const ZEPMetaAttribute*>(node.GetPtr());
    if (leafP == nullptr) {
      if (node->GetLevel() != 2) continue;
      if (dynamic_cast<const ZEPMetaKey*>(node.GetPtr()) != nullptr)
        keyCandidates.push_back(node);
      else if (dynamic_cast<const ZEPMetaFKey*>(node.GetPtr()) != nullptr)
        foreignCandidates.push_back(node);
      continue;
    }
    if (dynamic_cast<const ZEPMetaParentT<0>*>(node->GetParentP()) != nullptr) break;
    if (!node->IsTagged() && LeafInfoP(match.infoIV, *leafP) != nullptr) node->Tag(true);
  }

  // The infos of the tagged leaves below a candidate, in leaf order.
  auto collect = [&](const ZEPMetaNode& prmCandidate, ZEPMatch::KeyInfo& prmInfo) {
    ZEPMetaNodeList leaves;
    prmCandidate.GetVector(leaves, true, true, false);
    for (const MVSmartPtr<ZEPMetaNode>& leaf : leaves) {
      if (const ZEPMatch::Info* infoP = LeafInfoP(match.infoIV, static_cast<const ZEPMetaAttribute&>(*leaf)))
        prmInfo.infoP.push_back(static_cast<unsigned>(infoP - match.infoV.data()));
    }
  };
  for (const MVSmartPtr<ZEPMetaNode>& node : keyCandidates) {
    if (!node->IsTagged()) continue;
    keys[0].key = static_cast<int>(static_cast<const ZEPMetaKey&>(*node).GetKey().GetOrder());
    collect(*node, keys[0]);
    break;
  }
  for (const MVSmartPtr<ZEPMetaNode>& node : foreignCandidates) {
    if (!node->IsTagged()) continue;
    const auto& fkNode = dynamic_cast<const ZEPMetaFKeyT<ZEPMetaClassTarget>&>(*node);
    ZEPMatch::KeyInfo& info = keys[1 + fkNode.GetForeignKey().GetOrder()];
    // The key of the referenced class that the infos completed.
    info.key = 0;
    ZEPMetaNodeList below;
    fkNode.GetVector(below, false, true, false);
    for (const MVSmartPtr<ZEPMetaNode>& n : below) {
      if (const auto* keyNodeP = dynamic_cast<const ZEPMetaKey*>(n.GetPtr())) {
        info.key = static_cast<int>(keyNodeP->GetKey().GetOrder());
        break;
      }
    }
    collect(fkNode, info);
  }
  match.keyP = std::move(keys);
  match.nbKeyInfo = nbKeyInfo;
}

// ===========================================================================
// ZEPMatchContainer

ZEPMatchContainer ZEPMatchContainer::gInstance;

ZEPMatchContainer::ZEPMatchContainer() {
  gContainerAlive = true;
  ZEPClass::gAddEndListener([](const ZEPClass& prmClass) { gUnmatchClass(prmClass); });
}

ZEPMatchContainer::~ZEPMatchContainer() { gContainerAlive = false; }

bool ZEPMatchContainer::Less::Before(const Pair& prmA, const Pair& prmB) {
  std::less<const ZEPClass*> less;
  if (less(prmA.first, prmB.first)) return true;
  if (less(prmB.first, prmA.first)) return false;
  return less(prmA.second, prmB.second);
}

const ZEPMatch* ZEPMatchContainer::gFindMatch(const ZEPClass& source, const ZEPClass& target) {
  MV_TRACE_STATIC(ZEPMatchContainer);
  auto it = gInstance.matchV.find(Less::Pair(&source, &target));
  return it == gInstance.matchV.end() ? nullptr : it->GetPtr();
}

const ZEPMatch* ZEPMatchContainer::gMatchClass(const ZEPClass& source, const ZEPClass& target, bool autoMatch) {
  MV_TRACE_STATIC(ZEPMatchContainer);
  if (const ZEPMatch* found = gFindMatch(source, target)) return found;
  MVSmartPtr<ZEPMatch> match;
  {
    ZEPMatchBuilder builder(source, target, autoMatch);
    match = builder.matchP;
  }
  // An exit that asked for the same pair while it was built stored its
  // match first: that one stays.
  return gInstance.matchV.insert(match).first->GetPtr();
}

void ZEPMatchContainer::gUnmatchClass(const ZEPClass& source, const ZEPClass& target) {
  MV_TRACE_STATIC(ZEPMatchContainer);
  auto it = gInstance.matchV.find(Less::Pair(&source, &target));
  if (it != gInstance.matchV.end()) gInstance.matchV.erase(it);
}

void ZEPMatchContainer::gUnmatchClass(const ZEPClass& prmClass) {
  if (!gContainerAlive) return;
  auto& matches = gInstance.matchV;
  for (auto it = matches.begin(); it != matches.end();) {
    if (&(*it)->GetSource() == &prmClass || &(*it)->GetTarget() == &prmClass)
      it = matches.erase(it);
    else
      ++it;
  }
}

// The name forms: "connection::class" on both sides; nothing is built or
// removed unless both classes are found.
const ZEPMatch* ZEPMatchContainer::gMatchClass(const std::string& source, const std::string& target,
                                               bool autoMatch) {
  const ZEPClass* sourceP = ZEPAdapter::gGetClassP(source);
  const ZEPClass* targetP = sourceP != nullptr ? ZEPAdapter::gGetClassP(target) : nullptr;
  if (targetP == nullptr) return nullptr;
  return gMatchClass(*sourceP, *targetP, autoMatch);
}

const ZEPMatch* ZEPMatchContainer::gFindMatch(const std::string& source, const std::string& target) {
  const ZEPClass* sourceP = ZEPAdapter::gGetClassP(source);
  const ZEPClass* targetP = sourceP != nullptr ? ZEPAdapter::gGetClassP(target) : nullptr;
  return targetP == nullptr ? nullptr : gFindMatch(*sourceP, *targetP);
}

void ZEPMatchContainer::gUnmatchClass(const std::string& source, const std::string& target) {
  const ZEPClass* sourceP = ZEPAdapter::gGetClassP(source);
  const ZEPClass* targetP = sourceP != nullptr ? ZEPAdapter::gGetClassP(target) : nullptr;
  if (targetP != nullptr) gUnmatchClass(*sourceP, *targetP);
}
