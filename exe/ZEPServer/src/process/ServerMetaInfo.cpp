// The meta information of a component instance (ServerMetaInfo.h).
#include "ServerMetaInfo.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "MessageManager.h"
#include "ServerConfig.h"
#include "ZEPAdapter.h"
#include "ZEPCOMUtil.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPExceptionHandler.h"
#include "ZEPMetaInfo.h"
#include "ZEPProperty.h"
#include "mvcore/MVDebug.h"

namespace {

// The library's "no connection" status.
constexpr int kNoConnection = 3018;

// Flattens the class's meta tree, opened to the default recursion level, and keeps only the nodes
// before the first ZEPMetaParentT<0> node. Each kept node becomes one write key, so prmKeys has
// exactly as many entries as the nodes counted here.
void FillWriteKeys(const ZEPClass& prmClass, std::vector<ZEPWriteKeyInfo>& prmKeys) {
  ZEPMetaTree tree(new ZEPMetaClassTarget(prmClass, 0));
  tree.Get().SetOpenMode(true, ZEPMetaNode::DefaultRecursLevel);
  ZEPMetaNodeList nodes;
  tree.Get().GetVector(nodes, false, false, false);
  std::size_t count = 0;
  while (count < nodes.size() && dynamic_cast<const ZEPMetaParentT<0>*>(nodes[count].GetPtr()) == nullptr) ++count;

  // Maps each kept node to its position. A parent is found only if it was listed earlier in the
  // vector.
  std::map<const ZEPMetaNode*, int> index;
  prmKeys.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const ZEPMetaNode* node = nodes[j].GetPtr();
    index[node] = static_cast<int>(j);
    ZEPWriteKeyInfo& info = prmKeys[j];
    std::ostringstream title;
    node->Dump(title, 0, false);
    info.Title = title.str();
    const ZEPMetaNode* parent = node->GetParentP();
    const auto found = index.find(parent);
    // ParentIndex is one-based, and 0 means no listed parent. For example, a node at position 3
    // whose parent sits at position 1 gets 2. A child of the tree's root, or of a node not yet
    // indexed, gets 0.
    info.ParentIndex = parent == tree.GetP() || found == index.end() ? 0 : found->second + 1;
    // The casts are tried in this order and the first match names the key. A node of none of these
    // kinds gets no Name or Type here.
    if (const auto* fkey = dynamic_cast<const ZEPMetaFKey*>(node)) {
      info.Name = fkey->GetForeignKey().GetName();
    } else if (const auto* key = dynamic_cast<const ZEPMetaKey*>(node)) {
      info.Name = key->GetKey().GetName();
    } else if (const auto* attribute = dynamic_cast<const ZEPMetaAttribute*>(node)) {
      info.Name = attribute->GetFullName();
      if (attribute->GetAttribute() != nullptr) info.Type = attribute->GetAttribute()->GetTypeName();
    }
  }
}

// Copies the class's own facts, then its attributes, foreign keys and write keys into prmInfo. Its
// flags are ORed into bit masks: a class that is readable but not writable gets Access cAttrRead
// alone.
void FillClass(const ZEPClass& prmClass, ZEPClassInfo& prmInfo) {
  prmInfo.Name = prmClass.GetName();
  prmInfo.Level = static_cast<int32_t>(prmClass.vGetLevel());
  prmInfo.Type = static_cast<int32_t>(prmClass.vGetType());
  prmInfo.Abstract = prmClass.vIsAbstract() ? 1 : 0;
  prmInfo.Access = (prmClass.vIsReadable() ? cAttrRead : 0) | (prmClass.vIsWritable() ? cAttrWrite : 0);
  prmInfo.Capability = (prmClass.vHasIteratorSupport() ? cIteratorSupport : 0) |
                       (prmClass.vHasOrderBySupport() ? cOrderBySupport : 0) |
                       (prmClass.vHasPerformantCustomIteratorSupport() ? cPerformantCustomIteratorSupport : 0) |
                       (prmClass.vHasNetChangeIteratorSupport() ? cNetChangeIteratorSupport : 0) |
                       (prmClass.vHasFilterSupport() ? cFilterSupport : 0) |
                       (prmClass.vHasFastCountSupport() ? cFastCountSupport : 0);
  for (const ZEPAttribute* attribute : prmClass.GetAttributes()) {
    ZEPAttributeInfo info;
    info.Name = attribute->GetName();
    info.Type = attribute->GetTypeName();
    // A foreign attribute is never reported writable, even when the attribute itself says it is.
    info.Access = (attribute->vIsReadable() ? cAttrRead : 0) |
                  (attribute->vIsWritable() && !attribute->IsForeign() ? cAttrWrite : 0);
    if (const ZEPClass* vector = attribute->vGetVectorClassP()) info.VectorClass = vector->GetName();
    prmInfo.AttributesInfo.push_back(info);
  }
  for (unsigned i = 0; i < prmClass.GetNbForeignKey(); ++i) {
    const ZEPForeignKey& key = prmClass.GetForeignKey(i);
    prmInfo.ForeignKeysInfo.push_back({key.GetName(), key.GetForeignClass().GetName()});
  }
  FillWriteKeys(prmClass, prmInfo.WriteKeysInfo);
}

// Lists the connection's services, and for each one asks for its asynchronous flag and its
// parameters. A parameter's value is taken as text, with an empty string as the default.
void FillServices(const ZEPConnection& prmConnection, std::vector<ZEPServiceInfo>& prmServices) {
  mvvector<std::string> names;
  prmConnection.vListService(names);
  // The adapter's pending error is taken and discarded here and again after the loop. This keeps
  // what the listing and the per-service queries left from outliving this call.
  ZEPAdapter::gGetError(true);  // a connection without services says so
  for (const std::string& name : names) {
    ZEPServiceInfo service;
    service.Name = name;
    bool async = false;
    ZEPCollection<ZEPParameter> parameters;
    prmConnection.vGetServiceInfo(name, async, parameters);
    service.Asynchronous = async ? 1 : 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const ZEPParameter& parameter = parameters[i];
      ZEPServiceParamInfo info;
      info.Name = parameter.Name();
      info.Value = parameter.Value().AsCharP("");
      info.Type = ZEPDataType2DataTypeEnum(parameter.GetType());
      info.Direction = static_cast<int32_t>(parameter.GetDirection());
      service.ParamsInfo.push_back(info);
    }
    prmServices.push_back(service);
  }
  ZEPAdapter::gGetError(true);
}

}  // namespace

// Keeps only the non-null classes whose type has the MainClass, SubClass or View bit set, sorted
// by name in ascending order. Classes with equal names may come out in any order, since std::sort
// is not stable.
std::vector<const ZEPClass*> MetaInfoClassList(const mvvector<ZEPClass*>& prmClasses) {
  std::vector<const ZEPClass*> listed;
  for (const ZEPClass* cls : prmClasses) {
    if (cls != nullptr && (cls->vGetType() & (ZEP::MainClass | ZEP::SubClass | ZEP::View)) != 0) {
      listed.push_back(cls);
    }
  }
  std::sort(listed.begin(), listed.end(),
            [](const ZEPClass* a, const ZEPClass* b) { return a->GetName() < b->GetName(); });
  return listed;
}

ZEPStatus InternalGetMetaInfo(const ServerCfg::Cfg* prmCfgP, int prmId, ZEPMetaInfo& prmInfo) {
  MVExecBlock block("ZEPServerMain::InternalGetMetaInfo");
  // A missing configuration is fatal, while an unknown instance id is only an error.
  if (prmCfgP == nullptr) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfiguration);
  // prmInfo is reset before the lookup, so every early return leaves it empty.
  prmInfo = ZEPMetaInfo();
  ServerCfg::CompInstSP instance;
  if (!prmCfgP->FindCompInst(prmId, instance)) {
    return ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::UnknownCompInst);
  }
  ZEPStatus stt;
  try {
    instance->Connect(*prmCfgP);
    ZEPConnection* connection = instance->GetConnectionP();
    if (connection == nullptr) {
      // Without a connection, the library's no-connection status and the adapter's own error are
      // returned together, at once.
      stt.Add(ZEPFatal(__FILE__, __LINE__, kNoConnection));
      stt.Add(ZEPAdapter::gGetError(true));
      return stt;
    }
    mvvector<ZEPClass*> classes;
    connection->vGetClassList(classes, ZEP::Accessible);
    const std::vector<const ZEPClass*> listed = MetaInfoClassList(classes);
    // Sized first so that each entry of ClassesInfo lines up with the sorted class list.
    prmInfo.ClassesInfo.resize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) FillClass(*listed[i], prmInfo.ClassesInfo[i]);
    FillServices(*connection, prmInfo.ServicesInfo);
  }
  // Any exception from connecting or querying is turned into stt. The instance is then
  // disconnected and the adapter error taken, whether the block succeeded or not.
  ZEP_CATCH_ALL(stt)
  instance->Disconnect();
  ZEPAdapter::gGetError(true);
  return stt;
}

// Resolves the instance's name to its id and does the work by id, so that lookup runs once more
// there.
ZEPStatus InternalGetMetaInfo(const ServerCfg::Cfg* prmCfgP, const std::string& prmName, ZEPMetaInfo& prmInfo) {
  if (prmCfgP == nullptr) return ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::NoConfiguration);
  const ServerCfg::CompInst* instance = prmCfgP->GetCompInst(prmName);
  if (instance == nullptr) return ServerStatus(ZEP::Error, __FILE__, __LINE__, ServerMsg::UnknownCompInst);
  return InternalGetMetaInfo(prmCfgP, instance->GetId(), prmInfo);
}
