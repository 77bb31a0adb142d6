// erpsim-engine: the engine behind every coclass of a VRX bundle.  A class
// finds its bundle through the registry value VrxBundle of its CLSID; the
// manager coclass "<Name>Manager" opens the store of a bus component and
// answers the queries, the class coclasses are the business objects.
// Every object's members are those of its interface in the bundle's type
// library, so GetTypeInfo describes them and a member the type library
// lacks is unknown (DISP_E_UNKNOWNNAME).
#include <sqlite3.h>

#include <strings.h>

#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "Model.h"
#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/dispinvoke.h"
#include "comrt/dispobject.h"
#include "comrt/errorinfo.h"
#include "erpsim/bundle.h"
#include "erpsim/config.h"
#include "erpsim/connector.h"
#include "registry/RegistryKey.h"

namespace erpsim::engine {

namespace {

constexpr const char* kSource = "erpsim-engine";

[[noreturn]] void Throw(HRESULT hr, const std::string& description) { throw com::ComError(hr, description, kSource); }

// ---------------------------------------------------------------------------
// Dates: dateTime values travel as the connector's Java dates.

com::Ptr<IDispatch> DateConverter() {
  static std::mutex mutex;
  static IDispatch* converter = nullptr;  // kept for the life of the process
  std::lock_guard lock(mutex);
  if (!converter) {
    HRESULT hr = CoCreateInstance(kDateConverterClsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  reinterpret_cast<void**>(&converter));
    if (FAILED(hr)) Throw(hr, "the connector's date converter is not available (is erpsim-connector registered?)");
  }
  return converter;
}

com::Variant JavaDate(int64_t seconds) {
  return com::Invoke(DateConverter(), "CToJava", DISPATCH_METHOD, {static_cast<int32_t>(seconds)});
}

// ---------------------------------------------------------------------------
// Objects whose members come from a type library interface.

class TypedObject : public com::DispatchObject {
 protected:
  using Resolver = std::function<com::DispHandler(const std::string& member)>;

  TypedObject(ITypeInfo* itf, const std::string& fallbackName) : DispatchObject(InterfaceName(itf, fallbackName)) {}

  // Adds every method of itf; resolve gives its handler, or an empty one for
  // a member the engine does not serve (the call then fails with E_NOTIMPL).
  void AddTypedMembers(ITypeInfo* itf, const Resolver& resolve) {
    if (!itf) return;
    TYPEATTR* attr = nullptr;
    if (FAILED(itf->GetTypeAttr(&attr))) return;
    const UINT count = attr->cFuncs;
    itf->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < count; ++i) {
      FUNCDESC* f = nullptr;
      if (FAILED(itf->GetFuncDesc(i, &f))) continue;
      BSTR names[64] = {};
      UINT got = 0;
      itf->GetNames(f->memid, names, 64, &got);
      com::DispMember m;
      m.name = got > 0 && names[0] ? names[0] : "";
      m.id = f->memid;
      m.kind = f->invkind;
      m.resultType = f->elemdescFunc.tdesc.vt == VT_VOID ? static_cast<VARTYPE>(VT_EMPTY) : f->elemdescFunc.tdesc.vt;
      for (SHORT p = 0; p < f->cParams; ++p)
        m.params.push_back({static_cast<UINT>(p) + 1 < got && names[p + 1] ? names[p + 1] : "p" + std::to_string(p),
                            f->lprgelemdescParam[p].tdesc.vt, PARAMFLAG_FIN});
      for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
      itf->ReleaseFuncDesc(f);
      m.handler = resolve(m.name);
      if (!m.handler) {
        const std::string member = m.name;
        m.handler = [member](com::DispCall&) -> HRESULT { Throw(E_NOTIMPL, member + " is not served by the engine"); };
      }
      AddMember(std::move(m));
    }
  }

 private:
  static std::string InterfaceName(ITypeInfo* itf, const std::string& fallback) {
    com::Bstr name;
    if (itf) itf->GetDocumentation(MEMBERID_NIL, name.GetAddress(), nullptr, nullptr, nullptr);
    return name.empty() ? fallback : name.str();
  }
};

// ---------------------------------------------------------------------------
// Business objects.

class BusinessObject;

// One manager's connection to its store, shared with the objects it made.
struct Session {
  std::shared_ptr<const BundleModel> model;
  std::unique_ptr<Store> store;
  int32_t company = 0;
};

class BusinessObject final : public TypedObject {
 public:
  BusinessObject(std::shared_ptr<const BundleModel> model, const ClassDefinition& cls)
      : TypedObject(Itf(*model, cls), "I" + cls.name), model_(std::move(model)), cls_(cls) {
    AddTypedMembers(Itf(*model_, cls_), [this](const std::string& member) { return Resolve(member); });
  }

  const ClassDefinition& Class() const { return cls_; }
  int64_t oid = 0;
  std::map<std::string, com::Variant> values;  // stored form: VT_I8, VT_R8, VT_BSTR; absent or VT_EMPTY for NULL
  std::map<std::string, std::vector<com::Ptr<IDispatch>>> held;  // object and vector fields

 private:
  static ITypeInfo* Itf(const BundleModel& model, const ClassDefinition& cls) {
    const CoClassInfo* c = model.CoClassNamed(cls.name);
    return c ? c->itf.Get() : nullptr;
  }

  const FieldDefinition* Field(const std::string& name) const {
    for (const FieldDefinition& f : cls_.fields)
      if (f.name == name) return &f;
    return nullptr;
  }

  // The value of a scalar field as the caller reads it.
  com::Variant Read(const FieldDefinition& f) const {
    auto it = values.find(f.name);
    const com::Variant stored = it == values.end() ? com::Variant() : it->second;
    const VARTYPE vt = ArgumentType(f.datatype);
    const std::string type = f.datatype;
    if (vt == VT_BSTR) return stored.vt == VT_BSTR ? stored : com::Variant("");
    if (vt == VT_DISPATCH) {  // dateTime
      if (stored.vt == VT_EMPTY) return com::Variant(static_cast<IDispatch*>(nullptr));
      return JavaDate(stored.ToInt64());
    }
    const int64_t n = stored.vt == VT_EMPTY ? 0 : stored.vt == VT_R8 ? static_cast<int64_t>(stored.dblVal) : stored.ToInt64();
    if (type == "boolean") return com::Variant(n != 0);
    if (type == "i1" || type == "ui1" || type == "i2") return com::Variant(static_cast<int16_t>(n));
    if (vt == VT_I4) return com::Variant(static_cast<int32_t>(n));
    const double d = stored.vt == VT_EMPTY ? 0.0 : stored.ToDouble();
    if (type == "r4") return com::Variant(static_cast<float>(d));
    return com::Variant(d);
  }

  com::DispHandler Resolve(const std::string& member) {
    if (member == "isSynchronizable") {
      return [this](com::DispCall& c) {
        c.result = cls_.writable;
        return S_OK;
      };
    }
    if (member == "type") {
      return [this](com::DispCall& c) {
        c.result = cls_.nativeName;
        return S_OK;
      };
    }
    auto held = [this](const std::string& field) -> const std::vector<com::Ptr<IDispatch>>& {
      static const std::vector<com::Ptr<IDispatch>> none;
      auto it = this->held.find(field);
      return it == this->held.end() ? none : it->second;
    };
    auto endsWith = [&](const char* tail) {
      const size_t n = std::strlen(tail);
      return member.size() > n && member.compare(member.size() - n, n, tail) == 0;
    };
    if (member.rfind("size", 0) == 0) {
      const FieldDefinition* f = Field(member.substr(4));
      if (f && f->vector) {
        return [name = f->name, held](com::DispCall& c) {
          c.result = static_cast<int32_t>(held(name).size());
          return S_OK;
        };
      }
    }
    if (member.rfind("get", 0) == 0 && endsWith("At")) {
      const FieldDefinition* f = Field(member.substr(3, member.size() - 5));
      if (f && f->vector) {
        return [name = f->name, held](com::DispCall& c) {
          const auto& v = held(name);
          const int32_t i = c.args[0].lVal;
          if (i < 0 || static_cast<size_t>(i) >= v.size())
            Throw(DISP_E_BADINDEX, "index " + std::to_string(i) + " is outside " + name + " (" + std::to_string(v.size()) + " elements)");
          c.result = com::Variant(v[static_cast<size_t>(i)].Get());
          return S_OK;
        };
      }
    }
    if (member.rfind("get", 0) == 0) {
      const FieldDefinition* f = Field(member.substr(3));
      if (f && f->object) {
        return [name = f->name, held](com::DispCall& c) {
          const auto& v = held(name);
          c.result = v.empty() ? com::Variant(static_cast<IDispatch*>(nullptr)) : com::Variant(v[0].Get());
          return S_OK;
        };
      }
      if (f && !f->vector) {
        return [this, f](com::DispCall& c) {
          c.result = Read(*f);
          return S_OK;
        };
      }
    }
    return nullptr;
  }

  std::shared_ptr<const BundleModel> model_;
  const ClassDefinition& cls_;
};

// Reads the stored value of column `index` of the current row.
com::Variant Column(sqlite3_stmt* st, int index) {
  switch (sqlite3_column_type(st, index)) {
    case SQLITE_INTEGER: return com::Variant(static_cast<long long>(sqlite3_column_int64(st, index)));
    case SQLITE_FLOAT: return com::Variant(sqlite3_column_double(st, index));
    case SQLITE_NULL: return com::Variant();
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
      return com::Variant(std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, index))));
    }
  }
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(const Store& store, const std::string& sql) : store_(store) {
    if (sqlite3_prepare_v2(store.Db(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
      Throw(E_FAIL, store.File() + ": " + sqlite3_errmsg(store.Db()));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* Get() const { return st_; }

  // Binds a caller's value; texts and numbers as they are.
  void Bind(int index, const com::Variant& v) {
    int rc;
    switch (v.vt) {
      case VT_EMPTY: case VT_NULL: rc = sqlite3_bind_null(st_, index); break;
      case VT_BSTR: rc = sqlite3_bind_text(st_, index, v.bstrVal ? v.bstrVal : "", static_cast<int>(SysStringLen(v.bstrVal)), SQLITE_TRANSIENT); break;
      case VT_R4: case VT_R8: rc = sqlite3_bind_double(st_, index, v.ToDouble()); break;
      default: rc = sqlite3_bind_int64(st_, index, v.ToInt64()); break;
    }
    if (rc != SQLITE_OK) Throw(E_FAIL, store_.File() + ": " + sqlite3_errmsg(store_.Db()));
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Throw(E_FAIL, store_.File() + ": " + sqlite3_errmsg(store_.Db()));
  }

 private:
  const Store& store_;
  sqlite3_stmt* st_ = nullptr;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Loads the objects the field `field` of the owner holds from the child
// table of class cls.
void LoadHeld(const Session& s, BusinessObject& owner, const FieldDefinition& field);

com::Ptr<BusinessObject> LoadObject(const Session& s, const ClassDefinition& cls, const StoreTable& table,
                                    sqlite3_stmt* row) {
  com::Ptr<BusinessObject> object(new BusinessObject(s.model, cls), false);
  object->oid = sqlite3_column_int64(row, 0);
  for (size_t i = 0; i < table.columns.size(); ++i)
    object->values[table.columns[i].field] = Column(row, static_cast<int>(i) + 1);
  for (const FieldDefinition& f : cls.fields)
    if (f.object || f.vector) LoadHeld(s, *object, f);
  return object;
}

std::string SelectColumns(const StoreTable& t) {
  std::string sql = "SELECT \"_oid\"";
  for (const StoreColumn& c : t.columns) sql += ", " + Quoted(c.name);
  return sql + " FROM " + Quoted(t.name);
}

void LoadHeld(const Session& s, BusinessObject& owner, const FieldDefinition& field) {
  const ClassDefinition* cls = s.model->definitions.FindClass(field.name);
  const StoreTable* table = cls ? s.model->TableOf(cls->name) : nullptr;
  if (!cls || !table) return;
  Statement st(*s.store, SelectColumns(*table) + " WHERE \"_parent\" = ?1 AND \"_field\" = ?2 ORDER BY \"_pos\"");
  st.Bind(1, com::Variant(static_cast<long long>(owner.oid)));
  st.Bind(2, com::Variant(field.name));
  auto& list = owner.held[field.name];
  while (st.Step()) list.push_back(com::Ptr<IDispatch>(LoadObject(s, *cls, *table, st.Get()).Get()));
}

// ---------------------------------------------------------------------------
// Enumerations of query answers.

class Enumeration final : public com::DispatchObject {
 public:
  explicit Enumeration(std::vector<com::Ptr<IDispatch>> items)
      : DispatchObject("com.velnix.util.Enumeration"), items_(std::move(items)) {
    AddMethod("hintNextBufferSize", 1, VT_EMPTY, {{"size", VT_I4}}, [](com::DispCall&) { return S_OK; });
    AddMethod("hasMoreElements", 2, VT_BOOL, {}, [this](com::DispCall& c) {
      c.result = next_ < items_.size();
      return S_OK;
    });
    AddMethod("nextElement", 3, VT_DISPATCH, {}, [this](com::DispCall& c) {
      if (next_ >= items_.size()) Throw(E_FAIL, "java.util.NoSuchElementException: the enumeration is at its end");
      c.result = com::Variant(items_[next_++].Get());
      return S_OK;
    });
  }

 private:
  std::vector<com::Ptr<IDispatch>> items_;
  size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// The manager.

// How an operand takes part in a query's condition.
struct Condition {
  std::string column;  // "_company" or a field column
  const char* op;      // "=", ">=", "<="
};

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() > n && strncasecmp(s.c_str(), prefix, n) == 0;
}
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() > n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// The column an operand is compared with: by native name, else by field
// name, else by the field its from/to name stands for.
std::optional<Condition> ConditionOf(const OperandDefinition& o, const StoreTable& table) {
  if (strcasecmp(o.name.c_str(), "Company") == 0) return Condition{"_company", "="};
  const char* op = "=";
  std::string base = o.name;
  if (StartsWithNoCase(o.name, "from")) op = ">=", base = o.name.substr(4);
  else if (EndsWithNoCase(o.name, "from")) op = ">=", base = o.name.substr(0, o.name.size() - 4);
  else if (StartsWithNoCase(o.name, "to")) op = "<=", base = o.name.substr(2);
  else if (EndsWithNoCase(o.name, "to")) op = "<=", base = o.name.substr(0, o.name.size() - 2);
  const size_t dot = o.nativeName.find('.');
  if (dot != std::string::npos && o.nativeName.substr(0, dot) == table.name) {
    for (const StoreColumn& c : table.columns)
      if (c.name == o.nativeName.substr(dot + 1)) return Condition{c.name, op};
  }
  for (const StoreColumn& c : table.columns)
    if (c.field == o.name) return Condition{c.name, "="};
  for (const StoreColumn& c : table.columns)
    if (c.field == base) return Condition{c.name, op};
  return std::nullopt;
}

// A caller's argument in the stored form of a column: a Java date as its
// seconds, everything else as it is.
com::Variant StoredArgument(const com::Variant& arg) {
  if (arg.vt != VT_DISPATCH) return arg;
  if (!arg.pdispVal) return com::Variant();
  com::Variant seconds = com::Invoke(DateConverter(), "JavaToC", DISPATCH_METHOD, {arg});
  return com::Variant(static_cast<long long>(seconds.lVal));
}

class Manager final : public TypedObject {
 public:
  Manager(std::shared_ptr<const BundleModel> model, const CoClassInfo& coclass)
      : TypedObject(coclass.itf, "I" + coclass.name), session_(std::make_shared<Session>()) {
    session_->model = std::move(model);
    AddTypedMembers(coclass.itf, [this](const std::string& member) { return Resolve(member); });
  }

 private:
  com::DispHandler Resolve(const std::string& member) {
    if (member == "initialize") {
      return [this](com::DispCall& c) {
        Initialize(c.args[0].ToString());
        return S_OK;
      };
    }
    if (member == "getTimeOut") {
      return [this](com::DispCall& c) {
        c.result = timeOut_;
        return S_OK;
      };
    }
    if (member == "setTimeOut") {
      return [this](com::DispCall& c) {
        timeOut_ = c.args[0].lVal;
        return S_OK;
      };
    }
    if (member == "close") {
      return [this](com::DispCall&) {
        session_->store.reset();
        return S_OK;
      };
    }
    if (member == "getException") {
      return [](com::DispCall& c) {
        c.result = com::Variant(static_cast<IDispatch*>(nullptr));
        return S_OK;
      };
    }
    const QueryDefinition* q = session_->model->definitions.FindQuery(member);
    if (q && !q->dll && !q->returnClass.empty()) {
      return [this, q](com::DispCall& c) {
        Query(*q, c);
        return S_OK;
      };
    }
    return nullptr;
  }

  // Opens the store of the bus component dn, failing as the connector's
  // directory does.
  void Initialize(const std::string& dn) {
    Config config;
    std::string error;
    if (!config.LoadFromEnvironment(&error)) Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: " + error);
    const BusComponent* component = config.Find(dn);
    if (!component)
      Throw(E_FAIL, "com.velnix.services.directory.NameNotFoundException: Could not find the object with identifier \"" + dn + "\"");
    if (!component->running)
      Throw(E_FAIL, "com.velnix.bus.BusException: Unable to establish a connection with receiver \"" + dn + "\"");
    if (!component->company)
      Throw(E_FAIL, "com.velnix.bus.AttributeException: The attribute \"companynumber\" is optional and was not specified for \"" + dn + "\"");
    if (component->store.empty())
      Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: bus component \"" + dn + "\" has no store");
    std::unique_ptr<Store> store = Store::Open(component->store, false, &error);
    if (!store) Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: " + error);
    session_->store = std::move(store);
    session_->company = *component->company;
  }

  void Query(const QueryDefinition& q, com::DispCall& c) {
    if (!session_->store) Throw(E_FAIL, q.name + ": the manager is not initialized");
    const ClassDefinition* cls = session_->model->definitions.FindClass(q.returnClass);
    const StoreTable* table = cls ? session_->model->TableOf(cls->name) : nullptr;
    if (!table || table->child) Throw(E_NOTIMPL, q.name + ": the class " + q.returnClass + " is not stored");
    std::string sql = SelectColumns(*table);
    std::vector<com::Variant> binds;
    size_t arg = 0;
    for (const OperandDefinition& o : q.operands) {
      if (o.scope == "Out") continue;
      const com::Variant value = StoredArgument(c.args[arg++]);
      std::optional<Condition> cond = ConditionOf(o, *table);
      if (!cond) continue;
      // In a list an equality on the empty text or on 0 (what a caller
      // passes for an operand it does not restrict) asks for everything.
      if (q.returnsMany && std::strcmp(cond->op, "=") == 0 && cond->column != "_company" &&
          (value.vt == VT_EMPTY || (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0) ||
           (value.vt == VT_I4 && value.lVal == 0))) {
        continue;
      }
      sql += binds.empty() ? " WHERE " : " AND ";
      sql += Quoted(cond->column) + " " + cond->op + " ?" + std::to_string(binds.size() + 1);
      binds.push_back(value);
    }
    sql += " ORDER BY \"_oid\"";
    Statement st(*session_->store, sql);
    for (size_t i = 0; i < binds.size(); ++i) st.Bind(static_cast<int>(i) + 1, binds[i]);
    std::vector<com::Ptr<IDispatch>> found;
    while (st.Step()) {
      found.push_back(com::Ptr<IDispatch>(LoadObject(*session_, *cls, *table, st.Get()).Get()));
      if (!q.returnsMany) break;
    }
    if (q.returnsMany) {
      c.result = com::Variant(static_cast<IDispatch*>(new Enumeration(std::move(found))), false);
    } else {
      c.result = found.empty() ? com::Variant(static_cast<IDispatch*>(nullptr)) : com::Variant(found[0].Get());
    }
  }

  std::shared_ptr<Session> session_;
  int32_t timeOut_ = 0;
};

HRESULT HandOut(IUnknown* object, REFIID riid, void** ppv) {
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

}  // namespace erpsim::engine

using namespace erpsim;
using namespace erpsim::engine;

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  registry::RegistryKey key;
  std::optional<std::string> bundle;
  if (registry::RegistryKey::Open(registry::Root::kClassesRoot, "CLSID\\" + com::GuidToString(clsid),
                                  registry::Access::kRead, &key).Ok()) {
    bundle = key.GetString(kBundleValue);
  }
  if (!bundle) {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE, "class " + com::GuidToString(clsid) + " names no bundle (" +
                                                        kBundleValue + ")", "erpsim-engine");
  }
  HRESULT hr;
  std::shared_ptr<const BundleModel> model = LoadModel(*bundle, &hr);
  if (!model) return hr;
  const CoClassInfo* coclass = model->CoClassOf(clsid);
  if (!coclass) {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE,
                         "bundle " + *bundle + " has no coclass " + com::GuidToString(clsid), "erpsim-engine");
  }
  const std::string name = coclass->name;
  com::FactoryFunction create;
  if (name == model->library + "Manager") {
    create = [model, coclass](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      try {
        return HandOut(static_cast<IDispatch*>(new Manager(model, *coclass)), iid, out);
      } catch (const com::ComError& e) {
        return com::SetError(e.Error(), e.Description(), "erpsim-engine");
      }
    };
  } else if (const ClassDefinition* cls = model->definitions.FindClass(name)) {
    create = [model, cls](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
      if (outer) return CLASS_E_NOAGGREGATION;
      return HandOut(static_cast<IDispatch*>(new BusinessObject(model, *cls)), iid, out);
    };
  } else {
    return com::SetError(CLASS_E_CLASSNOTAVAILABLE, "coclass " + name + " of " + *bundle + " is no class of its definitions",
                         "erpsim-engine");
  }
  return HandOut(com::MakeClassFactory(std::move(create)), riid, ppv);
}
