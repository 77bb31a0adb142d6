// The server's version report and version banner.
//
// The report lists, one block per file, the server program, its interface
// proxy library, the library ZEPLib and every registered adapter plug-in:
// a line of 31 hyphens, then "Name = value" lines for FixedFileName, the
// build date (the program only), FixedProductVersion, FixedFileVersion,
// ProductName, BuildUserName and BuildHostName. Files that cannot be read
// are left out; their failures go to ErrStream. The "Version" switch, every
// newly opened console and GetVersionInfo of the main object print it.
#ifndef ZEPSERVER_SERVERVERSION_H
#define ZEPSERVER_SERVERVERSION_H

#include <string>

// Version, build and internal version of the server, as the banner prints them.
inline constexpr const char* kServerVersion = "2.0";
inline constexpr const char* kServerBuild = "267-1";
inline constexpr const char* kServerInternalVersion = "2.0.2";

// The version report text.
std::string ZEPServerGetVersionInfo();

// Writes the banner (name, version, build, internal version, build date) to
// OutStream and flushes it.
void OutputVersionInfo();

// The program's build date and time ("Dec 14 2026 17:02:11").
std::string ServerBuildDate();

#endif  // ZEPSERVER_SERVERVERSION_H
