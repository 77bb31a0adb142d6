// ZEPVersion: file versions read and compared.
#include "Y4Version.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "Y4ComUtil.h"
#include "Y4Platform.h"

ZEPVersion::ZEPVersion(const std::string& prmFileName) {
  std::array<std::uint16_t, 4> parts{};
  int error = 0;
  // The platform may fail without an error code; 0 then becomes ENODATA, so the thrown error is
  // never empty.
  if (!Y4Platform::Get().ReadFileVersion(prmFileName, parts, error))
    throw Y4SystemError(__FILE__, __LINE__, error ? error : ENODATA);
  majorVersion = parts[0];
  minorVersion = parts[1];
  majorBuildNumber = parts[2];
  minorBuildNumber = parts[3];
}

int ZEPVersion::compare(const ZEPVersion& prmA, const ZEPVersion& prmB) {
  const int32_t a[] = {prmA.majorVersion, prmA.minorVersion, prmA.majorBuildNumber, prmA.minorBuildNumber};
  const int32_t b[] = {prmB.majorVersion, prmB.minorVersion, prmB.majorBuildNumber, prmB.minorBuildNumber};
  // The fields are compared, not subtracted, so INT32_MIN against 1 gives -1 without overflow.
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

ZEPVersion::operator std::string() const {
  // Each int32 takes at most 11 characters; with three dots and the terminator, 47 bytes suffice.
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", majorVersion, minorVersion, majorBuildNumber, minorBuildNumber);
  return text;
}
