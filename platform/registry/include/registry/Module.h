// Module: loads shared modules, finds their exports and tells a module its own file.
#pragma once

#include <string>

namespace module_loader {

// Loads the shared module at `path` with every symbol bound now and kept local
// to it. A module once loaded stays loaded for the life of the process. Returns
// null on failure, with the loader's reason in *error.
void* LoadModule(const std::string& path, std::string* error);

// The address of the export `name` of `module`; null with the reason in *error
// when it has none.
void* FindExport(void* module, const char* name, std::string* error);

// The resolved file name (no symbolic links, absolute) of the module, shared
// library or program whose code or data holds `address`; empty with the
// reason in *error when none does.
std::string ModulePath(const void* address, std::string* error);

}  // namespace module_loader
