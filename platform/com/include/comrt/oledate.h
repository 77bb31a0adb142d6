// comrt/oledate.h: OLE dates (DATE) to and from calendar fields, seconds
// and text.
//
// A DATE counts days since 1899-12-30 00:00; the fraction is the time of
// day.  Before that day the sign applies to the whole part only: -1.25 is
// 1899-12-29 06:00 (one day back, then a quarter day forward).  Valid dates
// lie from -657434 (0100-01-01) to 2958465.99999 (9999-12-31 23:59:59).
// Converting to fields rounds to the nearest second.  A DATE carries no time
// zone; the caller says whether seconds since 1970 are read as local time or
// as UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "comrt/types.h"

namespace com {

inline constexpr DATE kMinOleDate = -657434.0;
inline constexpr DATE kMaxOleDate = 2958465.99999;  // last second of 9999-12-31

struct DateFields {
  int year = 1899;   // 100..9999
  int month = 12;    // 1..12
  int day = 30;      // 1..31
  int hour = 0;      // 0..23
  int minute = 0;    // 0..59
  int second = 0;    // 0..59
  int dayOfWeek = 0; // 0 = Sunday (answer only)
  int dayOfYear = 0; // 1..366 (answer only)
};

enum class TimeZone { Local, Utc };

// Fields to DATE; false when a field is out of its range or the date lies
// outside the valid range.  Month and day must name a real day.
bool OleDateFromFields(const DateFields& f, DATE* out);
// DATE to fields, rounded to the second; false outside the valid range.
bool OleDateToFields(DATE d, DateFields* out);

// Seconds since 1970-01-01 00:00 UTC to a DATE showing that instant on the
// clock of tz, and back.  false when out of range (or the local time does
// not exist).
bool OleDateFromSeconds(int64_t seconds, TimeZone tz, DATE* out);
bool OleDateToSeconds(DATE d, TimeZone tz, int64_t* out);

// The DATE a VARIANT text converts to.  Accepts en-US forms ("12/31/1999",
// "12/31/1999 11:59:59 PM", "Dec 31, 1999", "31 December 1999") and ISO
// forms ("1999-12-31", "1999-12-31T23:59:59", "1999-12-31 23:59"), and a
// time alone ("23:59", "11:59 PM": a time on 1899-12-30).  false otherwise.
bool OleDateFromText(std::string_view text, DATE* out);
// Text form as a VARIANT shows it: "12/31/1999 11:59:59 PM"; the time is
// left out when it is midnight and the date when it is 1899-12-30 (so 0
// reads "12:00:00 AM").  Empty on out-of-range values.
std::string OleDateToText(DATE d);

}  // namespace com

// The platform's calendar record and its two conversion functions, for code
// written against them.  wMilliseconds is ignored on input and 0 on output.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
// Both answer nonzero on success and 0 for a value out of range.
INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime);
INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime);
