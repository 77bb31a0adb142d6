// PrintfConversions: checks a message catalogue against its callers. Each
// catalogue test lists the message numbers with the printf conversions their
// callers pass; every text must exist and hold exactly those conversions (a
// mismatch is undefined behaviour in the formatting).
//
//   const testsupport::CatalogueEntry kCatalogue[] = {{Msg::NotFound, {"%s"}}};
//   testsupport::ExpectCatalogueConversions(kCatalogue, [&](int n) { return file.FetchMessage(n); });
#ifndef TESTSUPPORT_PRINTFCONVERSIONS_H
#define TESTSUPPORT_PRINTFCONVERSIONS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The conversions of a printf format, in order ("%s", "%d", ...); "%%" is
// no conversion.
inline std::vector<std::string> PrintfConversions(const std::string& prmFormat) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < prmFormat.size(); ++i) {
    if (prmFormat[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < prmFormat.size() && prmFormat[j] == '%') {
      i = j;
      continue;
    }
    while (j < prmFormat.size() && std::string("-+ #0123456789.*hlLqjzt").find(prmFormat[j]) != std::string::npos) ++j;
    result.push_back(prmFormat.substr(i, j - i + 1));
    i = j;
  }
  return result;
}

// A message number with the conversions its callers pass.
struct CatalogueEntry {
  int number;
  std::vector<std::string> conversions;
};

// Every entry's text (prmFetch: number -> text) exists and holds exactly the
// entry's conversions.
template <std::size_t N, class Fetch>
void ExpectCatalogueConversions(const CatalogueEntry (&prmEntries)[N], Fetch prmFetch) {
  for (const CatalogueEntry& e : prmEntries) {
    SCOPED_TRACE(e.number);
    const std::string text = prmFetch(e.number);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(PrintfConversions(text), e.conversions) << text;
  }
}

}  // namespace testsupport

#endif  // TESTSUPPORT_PRINTFCONVERSIONS_H
