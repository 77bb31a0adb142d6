// What the engine knows of one bundle: its definitions, the tables of its
// store, and the interfaces of its type library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "comrt/guid.h"
#include "comrt/ptr.h"
#include "comrt/typeinfo.h"
#include "erpsim/definitions.h"
#include "erpsim/store.h"

namespace erpsim::engine {

struct CoClassInfo {
  std::string name;
  CLSID clsid;
  com::Ptr<ITypeInfo> itf;  // its (first) interface; null when it has none
};

struct BundleModel {
  std::string path;
  std::string library;
  Definitions definitions;
  std::vector<StoreTable> tables;
  com::Ptr<ITypeLib> typelib;
  std::vector<CoClassInfo> coclasses;

  const StoreTable* TableOf(const std::string& className) const;
  const CoClassInfo* CoClassNamed(const std::string& name) const;
  const CoClassInfo* CoClassOf(REFCLSID clsid) const;
};

// The model of the bundle at path, read once per process.  Null with the
// failing HRESULT and the error info set when the bundle cannot be read.
std::shared_ptr<const BundleModel> LoadModel(const std::string& path, HRESULT* hr);

}  // namespace erpsim::engine
