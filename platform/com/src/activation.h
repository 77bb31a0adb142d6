// Starting a server program and activating a class in it: shared by local
// and remote activation.
#pragma once

#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/hresult.h"

namespace com::detail {

// Splits a registered command line into arguments: blanks separate them,
// double quotes group (and are dropped), so a path with blanks can be quoted.
std::vector<std::string> SplitCommandLine(const std::string& line);

enum class ProgramChannel {
  kFd3,    // the program is the server: channel at fd 3, ZEPCOM_CHANNEL=fd:3, stdin /dev/null
  kStdio,  // the program relays the server (a remote shell): channel on its stdin and stdout
};

// Starts args (never through a shell), waits for the server's greeting and
// asks it for the class object of clsid.  Failures to start or greet answer
// failure with error info that says what went wrong; the program is then
// ended and reaped before the call returns.
HRESULT StartServerProgram(std::vector<std::string> args, ProgramChannel how, HRESULT failure, REFCLSID clsid,
                           REFIID riid, void** ppv);

}  // namespace com::detail
