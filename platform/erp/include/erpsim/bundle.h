// erpsim/bundle.h: VRX bundles, the simulated ERP's form of a VRX library.
//
// A bundle is a folder "<Name>.vrx" holding:
//   typelib.xml        the library's type library (the XML form LoadTypeLib
//                      reads); written by "erpsim-admin typelib"
//   rcdata/<NAME>.xml  definition documents named by a string
//   rcdata/<id>.xml    definition documents named by a number, 100 to 199
//   backend.xml        optional: what the engine behind the classes needs
//
// Every reader takes the definition documents in one fixed order, the
// library's enumeration order: the named documents in byte order of their
// names, then the numbered ones in ascending order.  A file whose name is a
// number outside 100..199, or that does not end in ".xml", is not a
// definition document.
//
// Registering a bundle ("erpsim-admin register <bundle> <module>") gives
// each of its coclasses, under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}\InprocServer32  @ = the module that serves the class
//   CLSID\{clsid}                 "VrxBundle" = the bundle's absolute path
//   CLSID\{clsid}\ProgID          @ = "<Name>.<coclass>"
//   <Name>.<coclass>\CLSID        @ = {clsid}
#pragma once

#include <string>
#include <vector>

namespace erpsim {

inline constexpr const char* kBundleExtension = ".vrx";
inline constexpr const char* kTypeLibFile = "typelib.xml";
inline constexpr const char* kDefinitionFolder = "rcdata";
inline constexpr const char* kBackendFile = "backend.xml";
inline constexpr const char* kBundleValue = "VrxBundle";
inline constexpr int kFirstDefinitionId = 100;
inline constexpr int kLastDefinitionId = 199;

struct DefinitionDocument {
  std::string name;  // "CUSTOMER" or "100": the file name without ".xml"
  std::string path;
  std::string text;
};

// The library name of a bundle: its folder's name without ".vrx"
// ("/x/Sales.vrx" gives "Sales").
std::string BundleName(const std::string& bundle);

// Reads the bundle's definition documents in enumeration order.  False
// with the reason in *error when the bundle or a document cannot be read;
// a bundle without documents is not an error.
bool ReadDefinitionDocuments(const std::string& bundle, std::vector<DefinitionDocument>* documents,
                             std::string* error);

}  // namespace erpsim
