// MVException: message plus the raising thread's trace.
#include "mvcore/MVException.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "mvcore/MVDateTime.h"
#include "mvcore/MVDebug.h"

MVException::MVException(std::string prmMessage)
    : message_(std::move(prmMessage)), stackText_(MVDebug::StackText()) {}

void MVException::LogInErrorFile() const {
  static std::mutex logMutex;
  std::string entry = MVDateTime::Now().AsString() + " " + message_ + "\n";
  if (!stackText_.empty()) entry += stackText_;
  std::lock_guard<std::mutex> guard(logMutex);
  std::string path = MVDebug::ErrorFilePath();
  if (!path.empty()) {
    std::ofstream out(path, std::ios::app);
    if (out) {
      out << entry;
      if (out.flush()) return;
    }
  }
  std::fputs(entry.c_str(), stderr);
}
