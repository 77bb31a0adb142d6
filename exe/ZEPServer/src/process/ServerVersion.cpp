// The version report and the banner.
#include "ServerVersion.h"

#include <filesystem>
#include <sstream>

#include "MessageManager.h"
#include "ZEPOutStream.h"
#include "ZEPVersion.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVSystem.h"

namespace {

// The interface proxy library sits beside the program.
std::string ProxyLibraryPath() {
  // Resolves the library file name against the folder of the running program, not the current
  // working folder.
  return (std::filesystem::path(MVGetProcessPath()).parent_path() / "libZEPServerps-2.0-mt.so").string();
}

}  // namespace

// Both macros are fixed when this file is compiled, so the date is that of this translation unit's
// build.
std::string ServerBuildDate() { return std::string(__DATE__) + " " + __TIME__; }

std::string ZEPServerGetVersionInfo() {
  MVExecBlock block("ZEPServerGetVersionInfo");
  ZEPVersionList list;
  ZEPStatus stt;
  // Each failed read is added to stt while the list keeps whatever was read, so the report goes on
  // after a failure.
  stt.Add(ZEPGetComponentVersion(list, MVGetProcessPath()));
  // Checked before the proxy library is read: a non-empty list here means list[0] is the program's
  // own entry.
  const bool haveProgram = !list.empty();
  stt.Add(ZEPGetComponentVersion(list, ProxyLibraryPath()));
  stt.Add(ZEPGetVersion(list, true));
  if (!stt.IsOk()) {
    // One write: the stream hands on each write as a line of its own.
    std::ostringstream text;
    text << stt << '\n';
    ErrStream << text.str();
  }

  const std::string buildDateName = ServerMessage(ServerMsg::BuildDateName);
  if (haveProgram) list[0].Set(buildDateName, ZEPData(ServerBuildDate()));

  const std::string names[] = {"FixedFileName", buildDateName, "FixedProductVersion", "FixedFileVersion",
                               "ProductName",   "BuildUserName", "BuildHostName"};
  std::ostringstream out;
  for (size_t i = 0; i < list.size(); ++i) {
    // Blank line between blocks only, none before the first or after the last.
    if (i > 0) out << '\n';
    out << "-------------------------------" << '\n';
    for (const std::string& name : names) {
      const ZEPProperty* property = list[i].GetP(name);
      if (property == nullptr) continue;
      out << name << " = ";
      // Dump writes the value in ZEPData's own format straight into the report.
      property->Value().Dump(out);
      out << '\n';
    }
  }
  return out.str();
}

void OutputVersionInfo() {
  const std::string date = __DATE__;
  const std::string time = __TIME__;
  // One write, so that no other thread's text comes between its lines.
  std::ostringstream text;
  text << ServerMessage(ServerMsg::ServerName) << " " << ServerMessage(ServerMsg::ServerTitle) << " "
       << kServerVersion << " (" << ServerMessage(ServerMsg::BuildLabel) << " " << kServerBuild << ")\n"
       << ServerMessage(ServerMsg::InternalVersionLabel) << " " << kServerInternalVersion << "\n"
       << ServerMessage(ServerMsg::BuildDateLabel) << ": " << date << ", " << time << "\n\n";
  OutStream << text.str() << std::flush;
}
