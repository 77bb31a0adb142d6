// Small utilities: the text of the last system error, writing a list of
// texts, and telling a plain number. See also ZEPNoCase.h and BoolVector.h.
#ifndef ZEPUTL_ZEPUTL_H
#define ZEPUTL_ZEPUTL_H

#include <iosfwd>
#include <string>

#include "mvvector.h"

// The system's text for the calling thread's last error (errno); the empty
// text when there is none.
std::string ZEPGetLastErrorString();

// Writes each text followed by a line end.
std::ostream& operator<<(std::ostream& prmOut, const mvvector<std::string>& prmTexts);

// An optional '-', then digits with at most one '.', and at least one digit:
// a number that SQL reads as itself without quotes. False for null.
bool ZEPIsPlainNumber(const char* prmText);

#endif  // ZEPUTL_ZEPUTL_H
