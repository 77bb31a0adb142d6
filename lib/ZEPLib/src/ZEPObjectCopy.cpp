// ZEPObject::CopyFrom: copying the matched values of one object into an
// object of another (or the same) class.
#include <string>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "ZEPIterator.h"
#include "ZEPMatch.h"
#include "ZEPMonitoring.h"
#include "ZEPObject.h"
#include "mvcore/MVDebug.h"

namespace {

ZEPMonitoringInfo& CopyMonitor() {
  static ZEPMonitoringInfo* const info = new ZEPMonitoringInfo("ZEPLIB\\Copy From");
  return *info;
}

bool Has(ZEPMatch::Active prmActive, ZEPMatch::Active prmBit) { return (prmActive & prmBit) != 0; }

// Whether an entry applies to this pair of objects.
struct Situation {
  bool sameClass;    // both objects of one class object
  bool replication;  // same non-empty schema type, same class name
  bool templ;        // same connection, same class name
  bool isNew;        // the target is new
  bool deep;

  bool Copies(const ZEPMatch::Info& prmInfo) const {
    if (prmInfo.status != ZEPMatch::Matched || !prmInfo.target.IsValid()) return false;
    // A target reached through a foreign key is an attribute of the
    // referenced class: its order means nothing in the target object.
    if (!prmInfo.target.GetKeyPath().empty() && prmInfo.target.IsForeignKey()) return false;
    const ZEPMatch::Active active = prmInfo.active;
    if (sameClass && !Has(active, ZEPMatch::Template)) return false;
    if (replication && !Has(active, ZEPMatch::Replication)) return false;
    if (templ && !Has(active, ZEPMatch::Template)) return false;
    if (!Has(active, isNew ? ZEPMatch::Insert : ZEPMatch::Update)) return false;
    if (!deep && prmInfo.target.GetAttribute().GetType() == ZEP::Vector) return false;
    return true;
  }
};

}  // namespace

ZEPStatus ZEPObject::CopyFrom(const ZEPIterator& prmSource, bool prmDeep, const ZEPMatch* prmMatching) {
  return CopyFrom(prmSource.GetObject(), prmDeep, prmMatching);
}

ZEPStatus ZEPObject::CopyFrom(const ZEPObject& prmSource, bool prmDeep, const ZEPMatch* prmMatching) {
  MV_TRACE_METHOD(ZEPObject);
  ZEPMonitoringSection section(CopyMonitor());
  // A detached object has no class to match: it counts as unusable.
  if (!prmSource.Usable() || prmSource.GetClassP() == nullptr)
    return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidSourceObject);
  if (!Usable() || GetClassP() == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::InvalidObject);
  const ZEPClass& sourceClass = *prmSource.GetClassP();
  const ZEPClass& targetClass = *GetClassP();

  const ZEPMatch* matchP = prmMatching;
  if (matchP == nullptr) {
    matchP = ZEPMatchContainer::gMatchClass(sourceClass, targetClass, true);
    if (matchP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::NoMatch);
  } else if (!sourceClass.vIsDescendentOf(&matchP->GetSource(), true) ||
             !targetClass.vIsDescendentOf(&matchP->GetTarget(), true)) {
    return ZEPError(__FILE__, __LINE__, ZEPMsg::MatchMismatch);
  }
  const ZEPMatch& match = *matchP;

  const ZEPConnection& sourceConnection = sourceClass.GetConnection();
  const ZEPConnection& targetConnection = targetClass.GetConnection();
  const bool sameName = sourceClass.GetName() == targetClass.GetName();
  Situation situation;
  situation.sameClass = &sourceClass == &targetClass;
  situation.replication = sameName && !sourceConnection.GetSchemaType().empty() &&
                          sourceConnection.GetSchemaType() == targetConnection.GetSchemaType();
  situation.templ = sameName && &sourceConnection == &targetConnection;
  situation.isNew = IsNew();
  situation.deep = prmDeep;

  ZEPStatus stt;
  match.UE().FireOnBeforeCopyFrom(stt, match, prmSource, *this);
  if (ZEPUserExitAllowsDefault(stt)) {
    for (const ZEPMatch::Info& info : match.GetInfo()) {
      if (!situation.Copies(info)) continue;
      const unsigned sourceOrder = info.source.GetAttribute().GetOrder();
      ZEPData value;
      // Most sources are attributes of the source class itself, reached
      // through no key: no path to make.
      mvvector<const ZEPForeignKey*> path;
      if (!info.source.GetKeyPath().empty()) path = info.source.GetForeignPath();
      if (path.empty()) {
        value = prmSource.GetData(sourceOrder, 0, AllElements);
      } else {
        // A broken path (a null foreign key, or a referenced object that
        // does not exist) gives Null: the target shows that there is no
        // value, and the transfer goes on with the next object.
        const ZEPObject holder = prmSource.GetForeignObject(path);
        value = holder.GetInternalObjectP() != nullptr ? holder.GetData(sourceOrder, 0, AllElements)
                                                       : ZEPData(0L, ZEP::Null);
      }
      ZEPStatus written = SetData(info.target.GetAttribute().GetOrder(), value);
      // A value the target refused: say where it came from too.
      if (written.GetVal() == ZEPMsg::ValueNotConvertible)
        written.SetContext("Source Attribute", ZEPData(info.source.GetAttribute().GetName()));
      if (!written.IsOk()) stt.Add(written);
      if (stt.IsFatal()) break;
    }
  }
  match.UE().FireOnAfterCopyFrom(stt, match, prmSource, *this);
  ZEPUserExitRemoveMarker(stt);
  return stt;
}
