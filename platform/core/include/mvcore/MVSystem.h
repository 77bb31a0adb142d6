// Process and module facts: own paths, a millisecond tick, error texts.
#ifndef MVCORE_MVSYSTEM_H
#define MVCORE_MVSYSTEM_H

#include <cstdint>
#include <string>

// Full path of the running program; "" when it cannot be read.
std::string MVGetProcessPath();

// Full path (symbolic links resolved) of the program, library or plug-in
// that contains prmAddressInModule (the address of any function or object
// of that module); "" when it cannot be found.
std::string MVGetModulePath(const void* prmAddressInModule);

// Milliseconds since an arbitrary fixed point (steady, 64-bit: it does not
// wrap after 49 days).
std::uint64_t MVGetTickCount();

// The calling thread's last system error code (errno).
int MVGetLastError();
// The system's text for an error code; "" for 0.
std::string MVErrnoText(int prmErrorNumber);

#endif  // MVCORE_MVSYSTEM_H
