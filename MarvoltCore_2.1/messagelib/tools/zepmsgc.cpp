// zepmsgc: compiles a message catalogue text source into a binary catalogue.
//
//   zepmsgc <source> <output.LAN> [version]
//
// The source holds one message a line: the message number, one tab, the text.
// Blank lines and lines starting with '#' are skipped. A malformed line or a
// number given twice stops the build with a message naming the line, so that
// a catalogue never silently loses a text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "MessageFile.h"

namespace {

int Fail(const std::string& prmWhere, const std::string& prmWhat) {
  std::cerr << prmWhere << ": error: " << prmWhat << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: zepmsgc <source> <output.LAN> [version]\n";
    return 2;
  }
  const std::string source = argv[1];
  const std::string output = argv[2];
  long version = 1;
  if (argc == 4) {
    char* end = nullptr;
    errno = 0;
    version = std::strtol(argv[3], &end, 10);
    if (errno != 0 || end == argv[3] || *end != '\0') return Fail(argv[3], "the version is not a number");
  }

  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail(source, "cannot open the catalogue source");

  MessageFile file("", "", nullptr);
  file.SetFileName(output);
  file.SetMessageFileVersion(version);
  if (!file.Open(MessageFile::CreateMode)) return Fail(output, "cannot create the catalogue");

  std::set<long> seen;
  std::string line;
  int lineNo = 0;
  int rc = 0;
  while (rc == 0 && std::getline(in, line)) {
    ++lineNo;
    const std::string where = source + ":" + std::to_string(lineNo);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) {
      rc = Fail(where, "expected a message number, a tab and the text");
      break;
    }
    const std::string number = line.substr(0, tab);
    char* end = nullptr;
    errno = 0;
    const long id = std::strtol(number.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || id < INT32_MIN || id > INT32_MAX) {
      rc = Fail(where, "'" + number + "' is not a message number");
    } else if (!seen.insert(id).second) {
      rc = Fail(where, "message " + number + " is given twice");
    } else if (!file.WriteMessage(id, line.substr(tab + 1))) {
      rc = Fail(output, "cannot write the catalogue");
    }
  }
  file.Close();
  if (rc != 0) std::remove(output.c_str());  // no half-written catalogue
  return rc;
}
