// Small utilities: the text of the last system error, writing a list of
// texts, telling a plain number, and finding where a text stops being
// UTF-8. See also ZEPNoCase.h and BoolVector.h.
#ifndef ZEPUTL_ZEPUTL_H
#define ZEPUTL_ZEPUTL_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "mvvector.h"

// The system's text for the calling thread's last error (errno); the empty
// text when there is none.
std::string ZEPGetLastErrorString();

// Writes each text followed by a line end.
std::ostream& operator<<(std::ostream& prmOut, const mvvector<std::string>& prmTexts);

// An optional '-', then digits with at most one '.', and at least one digit:
// a number that SQL reads as itself without quotes. False for null.
bool ZEPIsPlainNumber(const char* prmText);

// The offset of the first byte of prmText that does not begin a well-formed
// UTF-8 character: a byte that never occurs in UTF-8 (C0, C1, F5 to FF), a
// continuation byte where a character should begin, a sequence cut short by
// a byte that does not continue it or by the end of the text, an overlong
// form, a surrogate (U+D800 to U+DFFF), or a code point past U+10FFFF.
// std::string_view::npos when the whole text is UTF-8 (the empty text
// included). A NUL and a byte-order mark are characters like any other.
std::size_t ZEPFindInvalidUtf8(std::string_view prmText);

#endif  // ZEPUTL_ZEPUTL_H
