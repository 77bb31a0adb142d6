// The parts of the engine that its source files share.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Model.h"
#include "comrt/dispobject.h"
#include "comrt/errorinfo.h"
#include "comrt/ptr.h"
#include "comrt/variant.h"

namespace erpsim::engine {

inline constexpr const char* kSource = "erpsim-engine";

[[noreturn]] inline void Throw(HRESULT hr, const std::string& description) {
  throw com::ComError(hr, description, kSource);
}

// dateTime values travel as the connector's Java dates.
com::Variant JavaDate(int64_t seconds);
// The seconds of a Java date; false for an object that is no date.
bool JavaSeconds(IDispatch* date, int64_t* seconds);

// An object whose members are the methods of a type library interface.
class TypedObject : public com::DispatchObject {
 protected:
  using Resolver = std::function<com::DispHandler(const std::string& member)>;
  TypedObject(ITypeInfo* itf, const std::string& fallbackName);
  // Adds every method of itf; resolve gives its handler, or an empty one
  // for a member the engine does not serve (the call fails with E_NOTIMPL).
  // The parameters take paramFlags (PARAMFLAG_FOPT: a caller may omit them).
  void AddTypedMembers(ITypeInfo* itf, const Resolver& resolve, USHORT paramFlags = PARAMFLAG_FIN);
};

// A business object: the values of its scalar fields in their stored form
// (VT_I8, VT_R8, VT_BSTR; VT_EMPTY or absent for none) and the objects its
// object and vector fields hold.
class BusinessObject final : public TypedObject {
 public:
  BusinessObject(std::shared_ptr<const BundleModel> model, const ClassDefinition& cls);

  const ClassDefinition& Class() const { return cls_; }
  const BundleModel& Model() const { return *model_; }
  // The object behind a dispatch pointer of this engine; null for others.
  static BusinessObject* From(IDispatch* p);

  int64_t oid = 0;  // its row; 0 while it is not stored
  std::map<std::string, com::Variant> values;
  std::map<std::string, std::vector<com::Ptr<BusinessObject>>> held;

  // What the object holds, deep, as it was when it was read or last
  // synchronized; Restore goes back to it.
  struct State {
    std::map<std::string, com::Variant> values;
    std::map<std::string, std::vector<std::pair<com::Ptr<BusinessObject>, State>>> held;
  };
  State Capture() const;
  void Restore(const State& state);
  bool Same(const State& state) const;

 private:
  com::DispHandler Resolve(const std::string& member);
  com::Variant Read(const FieldDefinition& f) const;
  void Write(const FieldDefinition& f, const com::Variant& v);
  const FieldDefinition* Field(const std::string& name) const;
  BusinessObject* Element(const FieldDefinition& f, const com::Variant& v) const;

  std::shared_ptr<const BundleModel> model_;
  const ClassDefinition& cls_;
};

// One manager's connection to its store, shared with what it made.
struct Session {
  std::shared_ptr<const BundleModel> model;
  std::unique_ptr<Store> store;
  int32_t company = 0;
};

// A prepared statement that finalizes itself; failures throw E_FAIL with
// SQLite's text.
class Statement {
 public:
  // The store's kept statement of sql (Store::Take), given back at the end.
  Statement(const Store& store, const std::string& sql);
  ~Statement() { store_.Return(sql_, st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* Get() const { return st_; }
  void Bind(int index, const com::Variant& v);
  // True while there is a row.
  bool Step();
  // The SQLite result code of the last failing step (0 when none).
  int LastCode() const { return code_; }

 private:
  const Store& store_;
  std::string sql_;
  sqlite3_stmt* st_ = nullptr;
  int code_ = 0;
};

inline std::string Quoted(const std::string& name) { return "\"" + name + "\""; }
// "SELECT _oid, <columns> FROM <table>"
std::string SelectColumns(const StoreTable& t);
// The object of the current row of a SelectColumns statement, with what it holds.
com::Ptr<BusinessObject> LoadObject(const Session& s, const ClassDefinition& cls, const StoreTable& table,
                                    sqlite3_stmt* row);

// An enumeration over objects (hintNextBufferSize, hasMoreElements,
// nextElement).
IDispatch* NewEnumeration(std::vector<com::Ptr<IDispatch>> items);

// The manager of a bundle's manager coclass.
IDispatch* NewManager(std::shared_ptr<const BundleModel> model, const CoClassInfo& coclass);

}  // namespace erpsim::engine
