// MVStringStream: a text stream in memory; os_tstream: a stream written and
// read back in memory.
#ifndef MVCORE_MVSTRINGSTREAM_H
#define MVCORE_MVSTRINGSTREAM_H

#include <sstream>
#include <string>

class MVStringStream : public std::ostringstream {
 public:
  // The text written so far.
  std::string GetStr() const { return str(); }
};

using os_tstream = std::stringstream;

#endif  // MVCORE_MVSTRINGSTREAM_H
