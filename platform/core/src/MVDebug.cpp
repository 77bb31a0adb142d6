// The call-stack trace: one stack of MVExecBlock per thread, kept while the
// process-wide switch is on.
#include "mvcore/MVDebug.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace mvdebug_detail {
std::atomic<bool> gTraceActive{false};
}  // namespace mvdebug_detail

namespace {

using mvdebug_detail::gTraceActive;
std::atomic<bool> gInDevelopmentEnvironment{false};

// The thread's record lives as long as the thread.
thread_local std::unique_ptr<MVDebugThreadInfo> tDebugInfo;

std::mutex gFilesMutex;
std::string gErrorFilePath;

std::string JoinPath(const std::string& prmDirectory, const std::string& prmFile) {
  if (prmFile.empty() || prmFile.front() == '/' || prmDirectory.empty()) return prmFile;
  if (prmDirectory.back() == '/') return prmDirectory + prmFile;
  return prmDirectory + "/" + prmFile;
}

}  // namespace

MVDebugThreadInfo* MVDebugThreadInfo::Get(bool prmCreate) {
  if (!tDebugInfo && prmCreate) tDebugInfo = std::make_unique<MVDebugThreadInfo>();
  return tDebugInfo.get();
}

// Never freed: a label must outlive every block, and blocks open until the
// process ends.
const char* MVTraceLabel(const char* prmClass, const char* prmFunction) {
  std::string label = std::string(prmClass) + "::" + prmFunction;
  char* kept = new char[label.size() + 1];
  label.copy(kept, label.size());
  kept[label.size()] = '\0';
  return kept;
}

void MVExecBlock::Open() {
  info_ = MVDebugThreadInfo::Get(true);
  previous_ = info_->top;
  info_->top = this;
}

// Blocks close in reverse order of opening, so the closing block is the
// top; the check only guards against a block that outlived its scope.
void MVExecBlock::Close() {
  if (info_->top == this) info_->top = previous_;
}

void MVDebug::SetTraceActive(bool prmOn) { gTraceActive.store(prmOn, std::memory_order_relaxed); }

bool MVDebug::IsTraceActive() { return gTraceActive.load(std::memory_order_relaxed); }

std::string MVDebug::StackText() {
  MVDebugThreadInfo* info = MVDebugThreadInfo::Get(false);
  std::string text;
  if (info == nullptr) return text;
  for (const MVExecBlock* b = info->top; b != nullptr; b = b->Previous()) {
    text += b->Name() != nullptr ? b->Name() : "?";
    text += '\n';
  }
  return text;
}

void MVDebug::Init(const std::string& prmDirectory, const std::string& /*prmTraceFile*/,
                   const std::string& /*prmMonitoringFile*/, const std::string& prmErrorFile) {
  std::lock_guard<std::mutex> guard(gFilesMutex);
  gErrorFilePath = JoinPath(prmDirectory, prmErrorFile);
}

std::string MVDebug::ErrorFilePath() {
  std::lock_guard<std::mutex> guard(gFilesMutex);
  return gErrorFilePath;
}

bool MVIsInDevelopmentEnvironment() { return gInDevelopmentEnvironment.load(); }

void MVSetInDevelopmentEnvironment(bool prmOn) { gInDevelopmentEnvironment.store(prmOn); }
