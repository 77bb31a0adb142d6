// The version report: the version information of the library's file and of
// the plug-in file of every installed adapter, one property collection per
// file.
//
// Each collection holds, in this order and as ReadWrite String properties:
// FixedFileName (the file name as given), FixedProductVersion and
// FixedFileVersion ("a.b.c.d"), then the string entries CompanyName,
// FileDescription, FileVersion, InternalName, LegalCopyright,
// OriginalFilename, ProductName, ProductVersion, Comments, LegalTrademarks,
// PrivateBuild, SpecialBuild, BuildUserName and BuildHostName ("" when the
// file has no such entry).
#ifndef ZEPLIB_ZEPVERSION_H
#define ZEPLIB_ZEPVERSION_H

#include <string>

#include "ZEPProperty.h"
#include "ZEPStatus.h"
#include "mvvector.h"

typedef mvvector<ZEPCollection<ZEPProperty>> ZEPVersionList;

// Appends the collection of prmFile. A file without readable version
// information, or without a translation, gives an Error (value -1) and
// appends nothing.
ZEPStatus ZEPGetComponentVersion(ZEPVersionList& prmList, const std::string& prmFile);

// Appends the collection of the library's own file and, with
// prmWithAdapters, of every installed adapter's plug-in (loading it when
// needed). Every failure is gathered in the result; the others go on.
ZEPStatus ZEPGetVersion(ZEPVersionList& prmList, bool prmWithAdapters);

#endif  // ZEPLIB_ZEPVERSION_H
