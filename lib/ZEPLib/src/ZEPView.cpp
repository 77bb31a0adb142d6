// ZEPView: columns, their name maps and the dump.
#include "ZEPView.h"

#include <ostream>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

ZEPView::ZEPView(ZEPAdapter& prmAdapter, const std::string& prmViewName, const std::string& prmSourceName,
                 const char** prmFieldList, const char** prmFieldDef)
    : adapterSP(&prmAdapter), name(prmViewName), source(prmSourceName), attributeV(10) {
  if (prmFieldList == nullptr) return;
  for (unsigned i = 0; prmFieldList[i] != nullptr; ++i) {
    const char* target = prmFieldDef != nullptr && prmFieldDef[i] != nullptr ? prmFieldDef[i] : prmFieldList[i];
    AddAttribute(prmFieldList[i], target, true, false);
  }
}

ZEPView::~ZEPView() = default;

int ZEPView::GetAttributeOrder(const std::string& prmName) const {
  auto it = visibleV.find(prmName);
  if (it != visibleV.end()) return static_cast<int>(it->second);
  it = hiddenV.find(prmName);
  if (it != hiddenV.end()) return static_cast<int>(it->second);
  return -1;
}

int ZEPView::AddAttribute(const std::string& prmName, const std::string& prmTarget, bool prmVisible,
                          bool prmStrict) {
  MV_TRACE_METHOD(ZEPView);
  if (GetAttributeOrder(prmName) >= 0) {
    if (prmStrict) {
      ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::ViewColumnExists));
      return -1;
    }
    DeleteAttribute(prmName);
  }
  const unsigned position = GetNbAttribute();
  attributeV.push_back(Attribute(prmVisible, prmName, prmTarget));
  (prmVisible ? visibleV : hiddenV)[prmName] = position;
  return static_cast<int>(position);
}

ZEPStatus ZEPView::DeleteAttribute(const std::string& prmName) {
  MV_TRACE_METHOD(ZEPView);
  const int position = GetAttributeOrder(prmName);
  if (position < 0) return ZEPError(__FILE__, __LINE__, ZEPMsg::ViewColumnUnknown);
  attributeV.erase(attributeV.begin() + position);
  RebuildMaps();
  return ZEPStatus();
}

void ZEPView::RebuildMaps() {
  visibleV.clear();
  hiddenV.clear();
  for (unsigned i = 0; i < attributeV.size(); ++i)
    (attributeV[i].IsVisible() ? visibleV : hiddenV)[attributeV[i].GetName()] = i;
}

void ZEPView::Dump(std::ostream& prmStream, bool prmAttribute) const {
  MV_TRACE_METHOD(ZEPView);
  prmStream << "view " << name << " on source (" << source << ")" << " has " << GetNbAttribute()
            << " attributes(s)" << " (" << GetNbVisibleAttribute() << " visible)" << std::endl;
  if (!prmAttribute) return;
  for (const Attribute& column : attributeV)
    prmStream << (column.IsVisible() ? " " : "H") << ' ' << column.GetName() << std::endl;
}

void ZEPView::gDump(std::ostream& prmStream, const ZEPView* prmView, bool prmAttribute) {
  if (prmView == nullptr)
    prmStream << "Null view" << std::endl;
  else
    prmView->Dump(prmStream, prmAttribute);
}
