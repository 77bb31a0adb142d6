// MVDateTime: a point in time as 64-bit seconds since 1970-01-01 00:00:00 UTC.
//
// 0 (`minimum`) is the "no date" value: it prints as the empty text and the
// empty text parses to it. Text is read and written in local time (the TZ of
// the process) with strftime/strptime formats; the default format is
// "%Y/%m/%d %H:%M:%S".
#ifndef MVCORE_MVDATETIME_H
#define MVCORE_MVDATETIME_H

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

class MVDateTime {
 public:
  static const MVDateTime minimum;  // 0, the "no date" value
  // The last second that is still year 9999 in every zone (9999-12-31
  // 23:59:59 at UTC+14), so that it prints and parses back everywhere.
  static const MVDateTime maximum;
  static const char* const defaultStringFormat;

  constexpr MVDateTime() : seconds_(0) {}
  constexpr explicit MVDateTime(std::int64_t prmSecondsSince1970) : seconds_(prmSecondsSince1970) {}
  // Parses prmText in local time; the empty text gives minimum. Throws
  // MVException when the text does not match the format completely.
  MVDateTime(const std::string& prmText, const char* prmFormat);
  explicit MVDateTime(const std::string& prmText);

  static MVDateTime Now();

  constexpr std::int64_t GetSeconds() const { return seconds_; }
  constexpr bool IsNull() const { return seconds_ == 0; }

  // The local time in prmFormat; the empty text for minimum.
  std::string AsString(const char* prmFormat = defaultStringFormat) const;

  friend constexpr bool operator==(MVDateTime a, MVDateTime b) { return a.seconds_ == b.seconds_; }
  friend constexpr auto operator<=>(MVDateTime a, MVDateTime b) { return a.seconds_ <=> b.seconds_; }

 private:
  std::int64_t seconds_;
};

inline constexpr MVDateTime MVDateTime::minimum{0};
inline constexpr MVDateTime MVDateTime::maximum{253402250399};  // 9999-12-31 09:59:59 UTC
inline constexpr const char* const MVDateTime::defaultStringFormat = "%Y/%m/%d %H:%M:%S";

// Writes AsString() in the default format.
std::ostream& operator<<(std::ostream& prmOut, const MVDateTime& prmDate);

#endif  // MVCORE_MVDATETIME_H
