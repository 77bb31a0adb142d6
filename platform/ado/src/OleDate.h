// OleDate: calendar texts to OLE dates (days since 1899-12-30, the time as the fraction).
#pragma once

#include <optional>
#include <string_view>

namespace ado::detail {

// An OLE date from calendar fields (proleptic Gregorian).  Days before 1899-12-30 count
// negative with the time still added as a positive fraction, as OLE dates do.
double OleDateFromFields(int year, int month, int day, int hour, int minute, double second);

// Parses the date texts a database stores: "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.fff]]"
// (also with 'T' or '/'), or a bare "HH:MM[:SS[.fff]]" (a time on day 0).  nullopt for
// anything else, for an impossible date and outside the OLE range (years 100 to 9999).
std::optional<double> OleDateFromText(std::string_view text);

}  // namespace ado::detail
