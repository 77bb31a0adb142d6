// Named moments at which a process test holds a process (see the header).
#include "ServerTestPoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Point {
  std::string name;
  std::string fifo;
  bool held = false;
};

struct Points {
  std::mutex lock;
  std::vector<Point> list;
};

// Read once from the environment; empty (the usual case) when the variable
// is not set.
Points* ReadPoints() {
  const char* value = std::getenv(kServerTestHoldVariable);
  if (value == nullptr || *value == '\0') return nullptr;
  auto* points = new Points;  // for the process's life
  std::string text = value;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos && equals > 0) {
      points->list.push_back(Point{entry.substr(0, equals), entry.substr(equals + 1)});
    }
    start = end + 1;
  }
  return points;
}

}  // namespace

void ServerTestPoint(const char* prmName) {
  static Points* const points = ReadPoints();
  if (points == nullptr) return;
  std::string fifo;
  {
    std::lock_guard<std::mutex> guard(points->lock);
    for (Point& point : points->list) {
      if (point.name != prmName || point.held) continue;
      point.held = true;
      fifo = point.fifo;
      break;
    }
  }
  if (fifo.empty()) return;
  int fd = -1;
  while ((fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) return;
  char byte = 0;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

void ServerTestPointAt(const char* prmName, long prmNumber) {
  static const bool named = std::getenv(kServerTestHoldVariable) != nullptr;
  if (!named) return;
  ServerTestPoint((std::string(prmName) + "-" + std::to_string(prmNumber)).c_str());
}
