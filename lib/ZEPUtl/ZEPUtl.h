// Small utilities: the text of the last system error, and writing a list of
// texts. See also ZEPNoCase.h and BoolVector.h.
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

#endif  // ZEPUTL_ZEPUTL_H
