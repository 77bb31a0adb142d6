// The built-in functions of dates and times.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "BuiltinSupport.h"

namespace vbs::builtin {

namespace {

// ---------------------------------------------------------------- dates

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// Indexed by weekday - 1, where 1 is Sunday.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

Variant fnNow(Engine&, Args, int) { return Variant::date(nowAsDate()); }
// The whole part of the date value is the day and the fraction is the time. Date drops the
// fraction, and Time keeps only the fraction, on day 0.
Variant fnDate(Engine&, Args, int) { return Variant::date(std::trunc(nowAsDate())); }
Variant fnTime(Engine&, Args, int) {
  double n = nowAsDate();
  return Variant::date(n - std::trunc(n));
}
Variant fnTimer(Engine&, Args, int) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm lt{};
  localtime_r(&t, &lt);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Returns seconds since local midnight plus milliseconds. As a Single near the end of the day it
  // resolves only to about 1/128 of a second.
  return Variant::single(static_cast<float>(lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) + static_cast<float>(ms) / 1000.0f);
}

// Date argument or Null.
bool dateArg(Engine& e, const Variant& arg, double& out) {
  Variant v = val(e, arg);
  // On Null the function returns false and leaves out unset. Any other value goes through toDate,
  // which may raise.
  if (v.isNull()) return false;
  out = toDate(v);
  return true;
}

// Field is a pointer to a DateParts member, so each of Year, Month, Day, Hour, Minute and Second
// is one instance of this template. A Null argument gives Null.
template <int DateParts::*Field>
Variant datePartFn(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  return Variant::integer(static_cast<int16_t>(splitDate(d).*Field));
}

int weekdayOf(double d, int firstDay) {
  int wd = splitDate(d).weekday;  // 1 = Sunday
  if (firstDay == 0) firstDay = 1;
  // Rotates the week so that firstDay counts as 1. A day with weekday 4 and firstDay 2 gives (4 -
  // 2 + 7) % 7 + 1 = 3. A firstDay of 0 is treated as 1, which is Sunday.
  return (wd - firstDay + 7) % 7 + 1;
}

// The first day of the week is checked before the date, even a Null one.
Variant fnWeekday(Engine& e, Args a, int argc) {
  int first = 1;
  if (given(a, argc, 1)) {
    Variant fv = val(e, a[1]);
    if (fv.isNull()) throwError(94);
    first = toLong(fv);
    // The value 0 is accepted here and later mapped to Sunday by weekdayOf.
    if (first < 0 || first > 7) throwError(5);
  }
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  return Variant::integer(static_cast<int16_t>(weekdayOf(d, first)));
}

double addMonths(double d, int64_t months) {
  DateParts p = splitDate(d);
  // Months are counted from year 0, so the total splits back into a year and a month by division
  // and remainder.
  int64_t total = p.year * 12 + (p.month - 1) + months;
  int64_t y = total / 12, m = total % 12 + 1;
  static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = dim[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  // The day is clamped to the target month's length. Day 31 of month 1 plus one month becomes day
  // 28 of month 2, or 29 when the year is divisible by 4 but not by 100, or divisible by 400.
  int day = p.day > last ? last : p.day;
  if (y < 100 || y > 9999) throwError(5);
  // The time of day is carried over unchanged from the original date.
  return combineDateTime(dateFromParts(y, m, day), timeFromParts(p.hour, p.minute, p.second));
}

Variant fnDateAdd(Engine& e, Args a, int) {
  std::string iv = lowerAscii(str(e, a[0]));
  Variant nv = val(e, a[1]);
  if (nv.isNull()) throwError(94);
  double d;
  if (!dateArg(e, a[2], d)) return Variant::null();
  // The count is truncated toward zero, so adding 1.9 days adds 1. The interval name is lowered,
  // and a Null count raises 94 before the date is looked at.
  double n = std::trunc(toDouble(nv));
  double secs = 0;
  if (iv == "yyyy") return Variant::date(addMonths(d, static_cast<int64_t>(n) * 12));
  if (iv == "q") return Variant::date(addMonths(d, static_cast<int64_t>(n) * 3));
  if (iv == "m") return Variant::date(addMonths(d, static_cast<int64_t>(n)));
  // The intervals "y" and "w" step by days, the same as "d". Only "ww" steps by 7 days.
  if (iv == "d" || iv == "y" || iv == "w") secs = n * 86400;
  else if (iv == "ww") secs = n * 7 * 86400;
  else if (iv == "h") secs = n * 3600;
  else if (iv == "n") secs = n * 60;
  else if (iv == "s") secs = n;
  else throwError(5);
  // Work on a linear time scale, then back to an OLE date.
  DateParts p = splitDate(d);
  double linear = std::trunc(d) * 86400.0 + (d < 0 ? -1 : 1) * 0 + (p.hour * 3600 + p.minute * 60 + p.second);
  // The whole days are joined with the time of day counted forwards. Whole part -1 with time 06:00
  // gives -86400 + 21600 = -64800 seconds.
  if (d < 0) linear = std::trunc(d) * 86400.0 + (p.hour * 3600 + p.minute * 60 + p.second);
  linear += secs;
  // floor keeps rest non-negative for negative totals: -64800 gives days -1 and rest 21600, which
  // is a fraction of 0.25 that combineDateTime joins back on.
  double days = std::floor(linear / 86400.0);
  double rest = linear - days * 86400.0;
  double r = combineDateTime(days, rest / 86400.0);
  // A result outside the fixed range raises 5.
  if (r < -657434.0 || r >= 2958466.0) throwError(5);
  return Variant::date(r);
}

// Seconds on a linear scale (negative OLE dates count time forwards).
double linearSeconds(double d) {
  // DateDiff uses these seconds so that every interval is measured on one forward-running scale.
  DateParts p = splitDate(d);
  return std::trunc(d) * 86400.0 + (p.hour * 3600 + p.minute * 60 + p.second) -
         (d < 0 && (p.hour || p.minute || p.second) ? 0 : 0);
}

Variant fnDateDiff(Engine& e, Args a, int argc) {
  std::string iv = lowerAscii(str(e, a[0]));
  double d1, d2;
  if (!dateArg(e, a[1], d1) || !dateArg(e, a[2], d2)) return Variant::null();
  int first = given(a, argc, 3) ? toLong(val(e, a[3])) : 1;
  DateParts p1 = splitDate(d1), p2 = splitDate(d2);
  double s1 = linearSeconds(d1), s2 = linearSeconds(d2);
  double day1 = std::floor(s1 / 86400.0), day2 = std::floor(s2 / 86400.0);
  double r;
  // Each interval counts boundaries crossed, not time elapsed: "yyyy" between the last day of one
  // year and the first day of the next gives 1.
  if (iv == "yyyy") r = p2.year - p1.year;
  else if (iv == "q") r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3);
  else if (iv == "m") r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month);
  else if (iv == "d" || iv == "y") r = day2 - day1;
  else if (iv == "w") r = std::trunc((day2 - day1) / 7);
  else if (iv == "ww") {
    // Calendar weeks: the number of week starts crossed.
    if (first == 0) first = 1;
    // Subtracting the offset within the week gives the day that week starts on, and dividing by 7
    // gives a week number. Day 10 with weekday 3 and day 12 with weekday 5 both give 2, so no week
    // start lies between them.
    double w1 = std::floor((day1 + 7 - ((weekdayOf(d1, first) - 1))) / 7);
    double w2 = std::floor((day2 + 7 - ((weekdayOf(d2, first) - 1))) / 7);
    r = w2 - w1;
  } else if (iv == "h") r = std::floor(s2 / 3600) - std::floor(s1 / 3600);
  else if (iv == "n") r = std::floor(s2 / 60) - std::floor(s1 / 60);
  else if (iv == "s") r = s2 - s1;
  else throwError(5);
  // The result is a Long while it fits in 32 bits; larger differences, such as seconds across
  // centuries, come back as a Double.
  if (r >= -2147483648.0 && r <= 2147483647.0) return Variant::lng(static_cast<int32_t>(r));
  return Variant::dbl(r);
}

Variant fnDatePart(Engine& e, Args a, int argc) {
  std::string iv = lowerAscii(str(e, a[0]));
  double d;
  if (!dateArg(e, a[1], d)) return Variant::null();
  int first = given(a, argc, 2) ? toLong(val(e, a[2])) : 1;
  DateParts p = splitDate(d);
  int r;
  if (iv == "yyyy") r = p.year;
  else if (iv == "q") r = (p.month - 1) / 3 + 1;
  else if (iv == "m") r = p.month;
  else if (iv == "y") r = static_cast<int>(std::trunc(d) - dateFromParts(p.year, 1, 1)) + 1;
  else if (iv == "d") r = p.day;
  else if (iv == "w") r = weekdayOf(d, first);
  else if (iv == "ww") {
    double jan1 = dateFromParts(p.year, 1, 1);
    int off = weekdayOf(jan1, first) - 1;
    // Adding the first of January's offset within its week aligns week breaks with the first day.
    // If that day is a Thursday and weeks start on Sunday, off is 4; three days later (3 + 4) / 7
    // = 1, so that Sunday is in week 2.
    r = static_cast<int>((std::trunc(d) - jan1 + off) / 7) + 1;
  } else if (iv == "h") r = p.hour;
  else if (iv == "n") r = p.minute;
  else if (iv == "s") r = p.second;
  else throwError(5);
  return Variant::integer(static_cast<int16_t>(r));
}

Variant fnDateSerial(Engine& e, Args a, int) {
  Variant y = val(e, a[0]), m = val(e, a[1]), d = val(e, a[2]);
  if (y.isNull() || m.isNull() || d.isNull()) throwError(94);
  // Any Null raises 94. The year goes through toInteger, while month and day go through toLong.
  return Variant::date(dateFromParts(toInteger(y), toLong(m), toLong(d)));
}

Variant fnTimeSerial(Engine& e, Args a, int) {
  Variant h = val(e, a[0]), m = val(e, a[1]), s = val(e, a[2]);
  if (h.isNull() || m.isNull() || s.isNull()) throwError(94);
  // Seconds are summed in 64 bits, so large hour counts cannot overflow the sum.
  int64_t total = static_cast<int64_t>(toLong(h)) * 3600 + static_cast<int64_t>(toLong(m)) * 60 + toLong(s);
  // Floor division for negative totals: -1 second gives days -1 and rest 86399, which is 23:59:59
  // of the previous day.
  int64_t days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  int64_t rest = total - days * 86400;
  return Variant::date(combineDateTime(static_cast<double>(days), static_cast<double>(rest) / 86400.0));
}

Variant fnDateValue(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  // trunc goes toward zero, so only the time is removed, whatever the sign.
  return Variant::date(std::trunc(d));
}

Variant fnTimeValue(Engine& e, Args a, int) {
  double d;
  if (!dateArg(e, a[0], d)) return Variant::null();
  // fabs makes the time of a negative date a positive fraction: -1.25 gives 0.25.
  return Variant::date(std::fabs(d - std::trunc(d)));
}

Variant fnFormatDateTime(Engine& e, Args a, int argc) {
  double d;
  // Unlike the other date functions, FormatDateTime does not pass Null through but raises 13.
  if (!dateArg(e, a[0], d)) throwError(13);  // Null is no date here
  int fmt = given(a, argc, 1) ? toLong(val(e, a[1])) : 0;
  DateParts p = splitDate(d);
  char buf[96];
  switch (fmt) {
    case 0: return Variant::str(formatDate(d));
    case 1:
      // Format 1 writes the weekday name, a comma, the month name, a two-digit day, a comma and
      // the year.
      std::snprintf(buf, sizeof buf, "%s, %s %02d, %d", kDays[p.weekday - 1], kMonths[p.month - 1], p.day, p.year);
      return Variant::str(buf);
    case 2:
      // Format 2 writes month/day/year without zero padding.
      std::snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
      return Variant::str(buf);
    // Format 3 passes only the time fraction to formatDate, with no day part.
    case 3: return Variant::str(formatDate(d - std::trunc(d) == 0 ? 0.0 : std::fabs(d - std::trunc(d))));
    case 4:
      // Format 4 writes a 24-hour hh:mm, zero-padded; any other format number raises 5.
      std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour, p.minute);
      return Variant::str(buf);
    default: throwError(5);
  }
}

Variant fnMonthName(Engine& e, Args a, int argc) {
  // The abbreviation flag is read first: a Null there is 94 whatever the month.
  bool abbrev = given(a, argc, 1) && toBool(val(e, a[1]));
  int32_t m = toLong(val(e, a[0]));
  if (m < 1 || m > 12) throwError(5);
  std::string n = kMonths[m - 1];
  // The short form is the first three bytes of the English name.
  return Variant::str(abbrev ? n.substr(0, 3) : n);
}

Variant fnWeekdayName(Engine& e, Args a, int argc) {
  int32_t w = toLong(val(e, a[0]));
  if (w < 1 || w > 7) throwError(5);
  bool abbrev = given(a, argc, 1) && toBool(val(e, a[1]));
  int first = given(a, argc, 2) ? toLong(val(e, a[2])) : 1;
  if (first == 0) first = 1;
  // The first day rotates the names: w = 1 with first = 2 gives kDays[1], which is Monday.
  std::string n = kDays[(w - 1 + first - 1) % 7];
  return Variant::str(abbrev ? n.substr(0, 3) : n);
}

}  // namespace

const Builtin kDateBuiltins[] = {
    {"now", 0, 0, fnNow},
    {"date", 0, 0, fnDate},
    {"time", 0, 0, fnTime},
    {"timer", 0, 0, fnTimer},
    {"year", 1, 1, datePartFn<&DateParts::year>},
    {"month", 1, 1, datePartFn<&DateParts::month>},
    {"day", 1, 1, datePartFn<&DateParts::day>},
    {"hour", 1, 1, datePartFn<&DateParts::hour>},
    {"minute", 1, 1, datePartFn<&DateParts::minute>},
    {"second", 1, 1, datePartFn<&DateParts::second>},
    {"weekday", 1, 2, fnWeekday},
    {"dateadd", 3, 3, fnDateAdd},
    {"datediff", 3, 5, fnDateDiff},
    {"datepart", 2, 4, fnDatePart},
    {"dateserial", 3, 3, fnDateSerial},
    {"timeserial", 3, 3, fnTimeSerial},
    {"datevalue", 1, 1, fnDateValue},
    {"timevalue", 1, 1, fnTimeValue},
    {"formatdatetime", 1, 2, fnFormatDateTime},
    {"monthname", 1, 2, fnMonthName},
    {"weekdayname", 1, 3, fnWeekdayName},
};
// The count is derived from the array, so a new entry needs no other change.
const size_t kDateBuiltinCount = sizeof(kDateBuiltins) / sizeof(kDateBuiltins[0]);

}  // namespace vbs::builtin
