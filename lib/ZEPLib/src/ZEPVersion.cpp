// The version report over the version blocks embedded in the library and
// its plug-ins.
#include "ZEPVersion.h"

#include <cstdio>
#include <mutex>

#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"
#include "mvcore/MVVersionInfo.h"

namespace {

// The string entries, in the order of the report.
const char* const kStringEntries[] = {
    "CompanyName", "FileDescription", "FileVersion", "InternalName",   "LegalCopyright",
    "OriginalFilename", "ProductName", "ProductVersion", "Comments", "LegalTrademarks",
    "PrivateBuild",    "SpecialBuild", "BuildUserName",  "BuildHostName"};

std::string VersionText(const std::array<std::uint16_t, 4>& prmParts) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", prmParts[0], prmParts[1], prmParts[2], prmParts[3]);
  return buffer;
}

void AddString(ZEPCollection<ZEPProperty>& prmCollection, const char* prmName, const std::string& prmValue) {
  prmCollection.Add(ZEPProperty(prmName, ZEPData(prmValue), ZEP::ReadWrite));
}

}  // namespace

ZEPStatus ZEPGetComponentVersion(ZEPVersionList& prmList, const std::string& prmFile) {
  MVExecBlock block("ZEPGetComponentVersion");
  MVVersionInfo info;
  if (!info.Load(prmFile)) {
    return ZEPErrorStr(__FILE__, __LINE__, "%s: %s", MVErrnoText(info.GetError()).c_str(), prmFile.c_str());
  }
  ZEPCollection<ZEPProperty> collection;
  AddString(collection, "FixedFileName", prmFile);
  AddString(collection, "FixedProductVersion", VersionText(info.GetFixedProductVersion()));
  AddString(collection, "FixedFileVersion", VersionText(info.GetFixedFileVersion()));

  // The user's language in the ANSI code page when the file has it, else
  // whatever translation comes first.
  const auto translations = info.GetTranslations();
  if (translations.empty()) return ZEPErrorStr(__FILE__, __LINE__, "Invalid Ressource File: %s", prmFile.c_str());
  auto chosen = translations.front();
  for (const auto& pair : translations) {
    if (pair.first == MV_USER_DEFAULT_LANGUAGE && pair.second == MV_ANSI_CODE_PAGE) {
      chosen = pair;
      break;
    }
  }
  char key[16];
  std::snprintf(key, sizeof key, "%04X%04X", chosen.first, chosen.second);
  for (const char* name : kStringEntries) {
    std::string value;
    if (!info.GetValue(std::string(key) + "\\" + name, value)) value.clear();
    AddString(collection, name, value);
  }
  prmList.push_back(collection);
  return ZEPStatus();
}

ZEPStatus ZEPGetVersion(ZEPVersionList& prmList, bool prmWithAdapters) {
  MVExecBlock block("ZEPGetVersion");
  ZEPStatus stt;
  stt.Add(ZEPGetComponentVersion(prmList, MVGetModulePath(reinterpret_cast<const void*>(&ZEPGetVersion))));
  if (!prmWithAdapters) return stt;
  mvvector<std::string> names;
  ZEPAdapter::gGetRegisteredAdapterList(names);  // unreadable: no adapters to report
  for (const std::string& name : names) {
    // A plug-in that cannot be loaded leaves its failure in the error slot
    // too. The report already carries it, so it is taken out of the slot
    // again (leaving what others put there), or the caller's next check of
    // the slot would report the same failure a second time.
    ZEPAdapter* adapter = nullptr;
    ZEPStatus loadStt;
    {
      std::lock_guard<os_critical_section> guard(ZEPAdapter::gErrorCSection);
      const ZEPStatus before = ZEPAdapter::gGetError(true);
      adapter = ZEPAdapter::gGetInstance(name);
      loadStt = ZEPAdapter::gGetError(true);
      ZEPAdapter::gErrorInternal = before;
      ZEPAdapter::gErrorPending.store(true, std::memory_order_release);
    }
    if (adapter == nullptr) {
      stt.Add(ZEPErrorStr(__FILE__, __LINE__, "Unable to load adapter %s", name.c_str()));
      stt.Add(loadStt);
    } else {
      stt.Add(loadStt);
      stt.Add(ZEPGetComponentVersion(prmList, adapter->GetDLLPath()));
    }
  }
  return stt;
}
