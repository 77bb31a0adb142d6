#include "comrt/oledate.h"
namespace com {
bool OleDateFromFields(const DateFields&, DATE*) { return false; }
bool OleDateToFields(DATE, DateFields*) { return false; }
bool OleDateFromSeconds(int64_t, TimeZone, DATE*) { return false; }
bool OleDateToSeconds(DATE, TimeZone, int64_t*) { return false; }
bool OleDateFromText(std::string_view, DATE*) { return false; }
std::string OleDateToText(DATE) { return {}; }
}
