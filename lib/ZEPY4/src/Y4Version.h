// ZEPVersion: the four-part version of a file ("major.minor.build.build"),
// read from its version block and compared field by field. (The plug-in's
// own struct; the library's version report is another matter.)
#ifndef ZEPY4_Y4VERSION_H
#define ZEPY4_Y4VERSION_H

#include <cstdint>
#include <string>

#include "ZEPData.h"

struct ZEPVersion {
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  int32_t majorBuildNumber = 0;
  int32_t minorBuildNumber = 0;

  ZEPVersion(int32_t prmMajor, int32_t prmMinor, int32_t prmMajorBuild, int32_t prmMinorBuild)
      : majorVersion(prmMajor), minorVersion(prmMinor), majorBuildNumber(prmMajorBuild),
        minorBuildNumber(prmMinorBuild) {}
  // The file version of prmFileName's version block (through Y4Platform).
  // Throws Fatal 3091 of the system error when the file has none (ENOENT for
  // a missing file, ENODATA for a file without a version block).
  explicit ZEPVersion(const std::string& prmFileName);

  // -1, 0 or 1 as prmA is lower than, equal to or higher than prmB, by the
  // first field that differs in the order above.
  static int compare(const ZEPVersion& prmA, const ZEPVersion& prmB);
  bool operator<(const ZEPVersion& prmOther) const { return compare(*this, prmOther) < 0; }

  // "a.b.c.d"
  explicit operator std::string() const;
  // String of the text form.
  explicit operator ZEPData() const { return ZEPData(static_cast<std::string>(*this)); }
};

#endif  // ZEPY4_Y4VERSION_H
