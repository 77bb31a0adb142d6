// The manager of a bundle: it opens the store of a bus component, answers
// list and show queries, and keeps the unit of work: the objects it
// fetched or was given are written at synchronize, all of them or none.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "Engine.h"
#include "ErrorDocument.h"
#include "comrt/bstr.h"
#include "erpsim/config.h"

namespace erpsim::engine {

namespace {

// ---------------------------------------------------------------------------
// Query conditions.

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

// The column an operand is compared with: Company with the company column;
// a name beginning or ending with from/to with the field it stands for, as
// >= and <=; by native name, else by field name.
std::optional<Condition> ConditionOf(const OperandDefinition& o, const StoreTable& table) {
  if (strcasecmp(o.name.c_str(), "Company") == 0) return Condition{"_company", "="};
  const char* op = "=";
  std::string base = o.name;
  if (StartsWithNoCase(o.name, "from")) op = ">=", base = o.name.substr(4);
  else if (EndsWithNoCase(o.name, "from")) op = ">=", base = o.name.substr(0, o.name.size() - 4);
  else if (StartsWithNoCase(o.name, "to")) op = "<=", base = o.name.substr(2);
  else if (EndsWithNoCase(o.name, "to")) op = "<=", base = o.name.substr(0, o.name.size() - 2);
  for (const StoreColumn& c : table.columns)
    if (c.field == o.name) return Condition{c.name, "="};
  const size_t dot = o.nativeName.find('.');
  if (dot != std::string::npos && o.nativeName.compare(0, dot, table.name) == 0) {
    for (const StoreColumn& c : table.columns)
      if (c.name == o.nativeName.substr(dot + 1)) return Condition{c.name, op};
  }
  for (const StoreColumn& c : table.columns)
    if (c.field == base) return Condition{c.name, op};
  return std::nullopt;
}

// What cuts the waits of every manager's store for its lock: a stop of the
// program (cancelCalls, withdrawCancel).
WaitCut gStop;

// A caller's argument in the stored form: a Java date as its seconds; an
// omitted argument, or a null date, empty.
com::Variant StoredArgument(const com::Variant& arg) {
  if (arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND) return com::Variant();
  if (arg.vt != VT_DISPATCH) return arg;
  int64_t seconds;
  if (!arg.pdispVal) return com::Variant();
  if (!JavaSeconds(arg.pdispVal, &seconds)) Throw(DISP_E_TYPEMISMATCH, "a query takes a date where it takes an object");
  return com::Variant(static_cast<long long>(seconds));
}

// ---------------------------------------------------------------------------
// Writing objects.

// Code points of UTF-8 text.
size_t Characters(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// A failure of synchronize that names the object and, where there is one,
// the field.
struct WriteFailure {
  BusinessObject* object;
  std::string code, description, field;
  HRESULT hr = E_FAIL;
};

class Manager final : public TypedObject {
 public:
  Manager(std::shared_ptr<const BundleModel> model, const CoClassInfo& coclass)
      : TypedObject(coclass.itf, "I" + coclass.name), className_(coclass.name) {
    session_.model = std::move(model);
    // A caller may omit an argument: an operand it gives no value asks for
    // nothing (see Select).
    AddTypedMembers(coclass.itf, [this](const std::string& member) { return Guarded(member, Resolve(member)); },
                    PARAMFLAG_FIN | PARAMFLAG_FOPT);
  }

 private:
  struct Cursor {
    std::vector<com::Ptr<BusinessObject>> objects;
    size_t next = 0;
  };

  struct Entry {
    com::Ptr<BusinessObject> object;
    BusinessObject::State state;  // as last read or synchronized
    bool stored = false;          // it has a row
  };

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
        if (session_.store) session_.store->SetBusyTimeout(BusyTimeout());
        return S_OK;
      };
    }
    // A stop of the program that uses the manager: the waits of its stores
    // for a lock end (every store of this engine: the call that waits is
    // another manager's as likely). Called from another thread than the
    // manager's own, while that may wait; they touch no store.
    if (member == "cancelCalls") {
      return [](com::DispCall& c) {
        gStop.Cancel(c.args[0].vt == VT_BOOL && c.args[0].boolVal != VARIANT_FALSE);
        return S_OK;
      };
    }
    if (member == "withdrawCancel") {
      return [](com::DispCall&) {
        gStop.Withdraw();
        return S_OK;
      };
    }
    if (member == "close") {
      return [this](com::DispCall&) {
        tracked_.clear();
        removed_.clear();
        cursors_.clear();
        pending_.clear();
        session_.store.reset();
        return S_OK;
      };
    }
    if (member == "getException") {
      return [this](com::DispCall& c) {
        c.result = com::Variant(exception_.Get());
        return S_OK;
      };
    }
    if (member == "add") {
      return [this](com::DispCall& c) {
        Add(Root(c.args[0]));
        return S_OK;
      };
    }
    if (member == "remove") {
      return [this](com::DispCall& c) {
        Remove(Root(c.args[0]));
        return S_OK;
      };
    }
    if (member == "synchronize") {
      return [this](com::DispCall&) {
        Synchronize();
        return S_OK;
      };
    }
    if (member == "release") {
      return [this](com::DispCall& c) {
        BusinessObject* o = c.args[0].vt == VT_DISPATCH ? BusinessObject::From(c.args[0].pdispVal) : nullptr;
        if (!o) Throw(DISP_E_TYPEMISMATCH, "release takes an object of this engine");
        Release(o);
        return S_OK;
      };
    }
    if (member == "releaseAll") {
      return [this](com::DispCall&) {
        ReleaseAll();
        return S_OK;
      };
    }
    if (member == "getIterator") {
      return [this](com::DispCall& c) {
        OpenStore("getIterator");
        std::vector<com::Ptr<IDispatch>> items;
        for (auto& [q, args] : pending_) {
          com::DispCall call;
          call.args = args;
          Query(*q, call);
          if (call.result.vt == VT_DISPATCH && call.result.pdispVal) items.emplace_back(call.result.pdispVal);
        }
        pending_.clear();
        c.result = com::Variant(NewEnumeration(std::move(items)), false);
        return S_OK;
      };
    }
    const Definitions& defs = session_.model->definitions;
    if (member.rfind("add", 0) == 0) {
      const QueryDefinition* q = defs.FindQuery(member.substr(3));
      if (q && !q->dll && !q->returnsMany && !q->returnClass.empty()) {
        return [this, q](com::DispCall& c) {
          OpenStore(q->name);
          pending_.emplace_back(q, c.args);
          return S_OK;
        };
      }
    }
    const QueryDefinition* q = defs.FindQuery(member);
    if (!q || q->returnClass.empty()) return nullptr;
    if (auto sql = defs.serviceSql.find(q->name); sql != defs.serviceSql.end()) {
      return [this, q, text = sql->second](com::DispCall& c) {
        Service(*q, text, c);
        return S_OK;
      };
    }
    if (!q->dll) {
      return [this, q](com::DispCall& c) {
        Query(*q, c);
        return S_OK;
      };
    }
    const bool list = std::any_of(q->operands.begin(), q->operands.end(),
                                  [](const OperandDefinition& o) { return strcasecmp(o.name.c_str(), "CallID") == 0; });
    return [this, q, list](com::DispCall& c) {
      if (list) DllList(*q, c);
      else DllShow(*q, c);
      return S_OK;
    };
  }

  // Every member first meets the faults the store holds for it and is
  // recorded in the call log when the bus component keeps one; but those
  // of a stop, which must not wait for the store.
  com::DispHandler Guarded(const std::string& member, com::DispHandler handler) {
    if (!handler || member == "cancelCalls" || member == "withdrawCancel") return handler;
    return [this, member, handler](com::DispCall& c) {
      if (session_.store) {
        if (log_) Log(member, c.args);
        // A fault of synchronize strikes inside its transaction (Synchronize).
        if (member != "synchronize") {
          if (std::optional<WriteFailure> fault = Fault(member)) Throw(fault->hr, fault->description);
        }
      }
      return handler(c);
    };
  }

  void Log(const std::string& member, const std::vector<com::Variant>& args) {
    std::string text;
    for (const com::Variant& a : args) {
      if (!text.empty()) text += ", ";
      if (a.vt == VT_DISPATCH) text += a.pdispVal ? "<object>" : "<null>";
      else if (a.vt == VT_ERROR && a.scode == DISP_E_PARAMNOTFOUND) text += "<omitted>";
      else if (a.vt == VT_BSTR) text += "\"" + a.ToString() + "\"";
      else text += a.ToString();
    }
    Statement st(*session_.store, "INSERT INTO \"_calls\" (\"member\", \"class\", \"args\") VALUES (?1, ?2, ?3)");
    st.Bind(1, com::Variant(member));
    st.Bind(2, com::Variant(className_));
    st.Bind(3, com::Variant(text));
    st.Step();
  }

  // The fault the store holds for the next call of member, used up.
  std::optional<WriteFailure> Fault(const std::string& member) {
    int64_t id = 0;
    HRESULT hr = E_FAIL;
    std::string description;
    {
      Statement st(*session_.store,
                   "SELECT rowid, \"hresult\", \"description\" FROM \"_faults\" WHERE \"member\" = ?1 AND "
                   "(\"class\" = ?2 OR \"class\" = '' OR \"class\" IS NULL) AND \"count\" > 0 ORDER BY rowid LIMIT 1");
      st.Bind(1, com::Variant(member));
      st.Bind(2, com::Variant(className_));
      if (!st.Step()) return std::nullopt;
      id = sqlite3_column_int64(st.Get(), 0);
      hr = static_cast<HRESULT>(sqlite3_column_int64(st.Get(), 1));
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.Get(), 2));
      description = text ? text : "";
    }
    Statement use(*session_.store, "UPDATE \"_faults\" SET \"count\" = \"count\" - 1 WHERE rowid = ?1");
    use.Bind(1, com::Variant(static_cast<long long>(id)));
    use.Step();
    return WriteFailure{nullptr, "INJECTED_FAULT", description, "", hr};
  }

  // Opens the store of the bus component dn, failing as the connector's
  // directory does.
  void Initialize(const std::string& dn) {
    Config config;
    std::string error;
    if (!config.LoadFromEnvironment(&error))
      Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: " + error);
    const BusComponent* component = config.Find(dn);
    if (!component) {
      Throw(E_FAIL, "com.velnix.services.directory.NameNotFoundException: Could not find the object with identifier \"" +
                        dn + "\"");
    }
    if (!component->running)
      Throw(E_FAIL, "com.velnix.bus.BusException: Unable to establish a connection with receiver \"" + dn + "\"");
    if (!component->company) {
      Throw(E_FAIL, "com.velnix.bus.AttributeException: The attribute \"companynumber\" is optional and was not "
                    "specified for \"" + dn + "\"");
    }
    if (component->store.empty())
      Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: bus component \"" + dn + "\" has no store");
    std::unique_ptr<Store> store = Store::Open(component->store, false, &error, &gStop);
    if (!store) Throw(E_FAIL, "com.velnix.services.directory.DirectoryException: " + error);
    tracked_.clear();
    removed_.clear();
    cursors_.clear();
    pending_.clear();
    store->SetBusyTimeout(BusyTimeout());
    session_.store = std::move(store);
    session_.company = *component->company;
    log_ = component->log;
  }

  // How long a call waits for its store's lock: the manager's time-out, in
  // seconds, 5 s while it has none.
  std::chrono::milliseconds BusyTimeout() const {
    return timeOut_ > 0 ? std::chrono::milliseconds(int64_t{timeOut_} * 1000) : std::chrono::milliseconds(5000);
  }

  Store& OpenStore(const std::string& what) const {
    if (!session_.store) Throw(E_FAIL, what + ": the manager is not initialized");
    return *session_.store;
  }

  // The SELECT of a query's stored class with the conditions of its
  // operands (those named in skip take no part).
  std::string Select(const QueryDefinition& q, const std::vector<com::Variant>& args, const StoreTable& table,
                     std::vector<com::Variant>* binds, std::initializer_list<const char*> skip = {}) const {
    std::string sql = SelectColumns(table);
    size_t arg = 0;
    for (const OperandDefinition& o : q.operands) {
      if (o.scope == "Out") continue;
      // A type library that declares fewer parameters leaves the rest out.
      if (arg >= args.size()) break;
      const com::Variant& given = args[arg++];
      if (std::any_of(skip.begin(), skip.end(), [&](const char* n) { return strcasecmp(n, o.name.c_str()) == 0; }))
        continue;
      const com::Variant value = StoredArgument(given);
      std::optional<Condition> cond = ConditionOf(o, table);
      if (!cond) continue;
      // A bound of a range that the caller leaves empty restricts nothing:
      // without it, objects whose field is empty (no date) would be left
      // out, whatever the other bound.
      if (std::strcmp(cond->op, "=") != 0 && (value.vt == VT_EMPTY || value.vt == VT_NULL)) continue;
      // In a list an equality with the empty text or 0, what a caller passes
      // for an operand it does not restrict, asks for everything.
      if (q.returnsMany && std::strcmp(cond->op, "=") == 0 && cond->column != "_company" &&
          (value.vt == VT_EMPTY || (value.vt == VT_BSTR && SysStringLen(value.bstrVal) == 0) ||
           ((value.vt == VT_I4 || value.vt == VT_I2) && value.ToInt64() == 0))) {
        continue;
      }
      sql += binds->empty() ? " WHERE " : " AND ";
      sql += Quoted(cond->column) + " " + cond->op + " ?" + std::to_string(binds->size() + 1);
      binds->push_back(value);
    }
    return sql + " ORDER BY \"_oid\"";
  }

  // The objects a SELECT finds, tracked; at most one when single.
  std::vector<com::Ptr<BusinessObject>> Fetch(const ClassDefinition& cls, const StoreTable& table, const std::string& sql,
                                              const std::vector<com::Variant>& binds, bool single) {
    Statement st(*session_.store, sql);
    for (size_t i = 0; i < binds.size(); ++i) st.Bind(static_cast<int>(i) + 1, binds[i]);
    std::vector<com::Ptr<BusinessObject>> found;
    while (st.Step()) {
      com::Ptr<BusinessObject> object = LoadObject(session_, cls, table, st.Get());
      Track(object);
      found.push_back(object);
      if (single) break;
    }
    return found;
  }

  const ClassDefinition& ClassNamed(const QueryDefinition& q, const std::string& name) const {
    const ClassDefinition* cls = session_.model->definitions.FindClass(name);
    if (!cls) Throw(E_NOTIMPL, q.name + ": the class " + name + " is not defined");
    return *cls;
  }
  const StoreTable& TableOf(const QueryDefinition& q, const ClassDefinition& cls) const {
    const StoreTable* table = session_.model->TableOf(cls.name);
    if (!table || table->child) Throw(E_NOTIMPL, q.name + ": the class " + cls.name + " is not stored");
    return *table;
  }
  // The only (or first) field of a class that holds objects.
  const FieldDefinition& HeldField(const QueryDefinition& q, const ClassDefinition& cls, bool vector) const {
    for (const FieldDefinition& f : cls.fields)
      if (vector ? f.vector : f.object) return f;
    Throw(E_NOTIMPL, q.name + ": the class " + cls.name + " has not the shape of its query's answer");
  }

  // A list or a show of a stored class.
  void Query(const QueryDefinition& q, com::DispCall& c) {
    OpenStore(q.name);
    const ClassDefinition& cls = ClassNamed(q, q.returnClass);
    const StoreTable& table = TableOf(q, cls);
    std::vector<com::Variant> binds;
    const std::string sql = Select(q, c.args, table, &binds);
    std::vector<com::Ptr<BusinessObject>> found = Fetch(cls, table, sql, binds, !q.returnsMany);
    if (q.returnsMany) {
      std::vector<com::Ptr<IDispatch>> items;
      for (auto& o : found) items.emplace_back(static_cast<IDispatch*>(o.Get()));
      c.result = com::Variant(NewEnumeration(std::move(items)), false);
    } else {
      c.result = com::Variant(static_cast<IDispatch*>(found.empty() ? nullptr : found[0].Get()));
    }
  }

  // The argument of the operand named name (scope not Out).
  static const com::Variant* Argument(const QueryDefinition& q, const std::vector<com::Variant>& args, const char* name) {
    size_t arg = 0;
    for (const OperandDefinition& o : q.operands) {
      if (o.scope == "Out") continue;
      if (arg >= args.size()) break;
      if (strcasecmp(o.name.c_str(), name) == 0) return &args[arg];
      ++arg;
    }
    return nullptr;
  }

  // A DLL list: the batches of a running call, kept by CallID.  CallID 0
  // starts a call; "N" asks for the next batch, "T" ends the call.  The
  // answer's SetComplete is "Y" with the last batch, which ends the call too.
  void DllList(const QueryDefinition& q, com::DispCall& c) {
    OpenStore(q.name);
    const com::Variant* callIdArg = Argument(q, c.args, "CallID");
    const com::Variant* completeArg = Argument(q, c.args, "SetComplete");
    const com::Variant* sizeArg = Argument(q, c.args, "SetSize");
    if (!callIdArg || !completeArg || !sizeArg) Throw(E_NOTIMPL, q.name + " has not the operands of a DLL list");
    const ClassDefinition& result = ClassNamed(q, q.returnClass);
    const FieldDefinition& holderField = HeldField(q, result, false);
    const ClassDefinition& holder = ClassNamed(q, holderField.name);
    const FieldDefinition& vectorField = HeldField(q, holder, true);
    const ClassDefinition& element = ClassNamed(q, vectorField.name);
    const StoreTable& table = TableOf(q, element);

    int32_t callId = callIdArg->ToInt32();
    const std::string complete = completeArg->ToString();
    int32_t size = sizeArg->ToInt32();
    if (size <= 0) size = 50;
    std::vector<com::Ptr<BusinessObject>> batch;
    std::string answer = "Y";
    if (complete == "T") {
      cursors_.erase(callId);
    } else if (complete != "N") {
      Throw(E_INVALIDARG, q.name + ": SetComplete is \"" + complete + "\", not N or T");
    } else {
      if (callId == 0) {
        std::vector<com::Variant> binds;
        const std::string sql = Select(q, c.args, table, &binds, {"CallID", "SetComplete", "SetSize"});
        callId = nextCallId_++;
        cursors_[callId] = Cursor{Fetch(element, table, sql, binds, false), 0};
      }
      auto cursor = cursors_.find(callId);
      if (cursor == cursors_.end()) Throw(E_INVALIDARG, q.name + ": no call is running under the CallID " + std::to_string(callId));
      Cursor& cur = cursor->second;
      while (batch.size() < static_cast<size_t>(size) && cur.next < cur.objects.size()) batch.push_back(cur.objects[cur.next++]);
      if (cur.next < cur.objects.size()) answer = "N";
      else cursors_.erase(cursor);
    }
    com::Ptr<BusinessObject> h(new BusinessObject(session_.model, holder), false);
    h->held[vectorField.name] = std::move(batch);
    com::Ptr<BusinessObject> r(new BusinessObject(session_.model, result), false);
    r->values["CallID"] = com::Variant(static_cast<long long>(callId));
    r->values["SetComplete"] = com::Variant(answer);
    r->held[holderField.name].push_back(h);
    c.result = com::Variant(static_cast<IDispatch*>(r.Get()));
  }

  // A DLL show: the object wrapped two object levels deep, or null.
  void DllShow(const QueryDefinition& q, com::DispCall& c) {
    OpenStore(q.name);
    const ClassDefinition& result = ClassNamed(q, q.returnClass);
    const FieldDefinition& outerField = HeldField(q, result, false);
    const ClassDefinition& wrapper = ClassNamed(q, outerField.name);
    const FieldDefinition& innerField = HeldField(q, wrapper, false);
    const ClassDefinition& element = ClassNamed(q, innerField.name);
    const StoreTable& table = TableOf(q, element);
    std::vector<com::Variant> binds;
    QueryDefinition single = q;
    single.returnsMany = false;
    const std::string sql = Select(single, c.args, table, &binds);
    std::vector<com::Ptr<BusinessObject>> found = Fetch(element, table, sql, binds, true);
    if (found.empty()) {
      c.result = com::Variant(static_cast<IDispatch*>(nullptr));
      return;
    }
    com::Ptr<BusinessObject> w(new BusinessObject(session_.model, wrapper), false);
    w->held[innerField.name].push_back(found[0]);
    com::Ptr<BusinessObject> r(new BusinessObject(session_.model, result), false);
    r->held[outerField.name].push_back(w);
    c.result = com::Variant(static_cast<IDispatch*>(r.Get()));
  }

  // A service: the SQL backend.xml gives it, its answer an object of the
  // result class (null when the SQL finds no row).
  void Service(const QueryDefinition& q, const std::string& sql, com::DispCall& c) {
    OpenStore(q.name);
    const ClassDefinition& result = ClassNamed(q, q.returnClass);
    Statement st(*session_.store, sql);
    size_t arg = 0;
    for (const OperandDefinition& o : q.operands) {
      if (o.scope == "Out") continue;
      if (arg >= c.args.size()) break;
      const int index = sqlite3_bind_parameter_index(st.Get(), (":" + o.name).c_str());
      if (index > 0) st.Bind(index, StoredArgument(c.args[arg]));
      ++arg;
    }
    if (const int index = sqlite3_bind_parameter_index(st.Get(), ":Company"); index > 0)
      st.Bind(index, com::Variant(int32_t{session_.company}));
    if (!st.Step()) {
      c.result = com::Variant(static_cast<IDispatch*>(nullptr));
      return;
    }
    com::Ptr<BusinessObject> r(new BusinessObject(session_.model, result), false);
    for (int i = 0; i < sqlite3_column_count(st.Get()); ++i) {
      const char* name = sqlite3_column_name(st.Get(), i);
      com::Variant v;
      switch (sqlite3_column_type(st.Get(), i)) {
        case SQLITE_INTEGER: v = com::Variant(static_cast<long long>(sqlite3_column_int64(st.Get(), i))); break;
        case SQLITE_FLOAT: v = com::Variant(sqlite3_column_double(st.Get(), i)); break;
        case SQLITE_NULL: break;
        default: v = com::Variant(reinterpret_cast<const char*>(sqlite3_column_text(st.Get(), i))); break;
      }
      r->values[name ? name : ""] = v;
    }
    c.result = com::Variant(static_cast<IDispatch*>(r.Get()));
  }

  // ---- the unit of work ----

  BusinessObject* Root(const com::Variant& v) const {
    BusinessObject* o = v.vt == VT_DISPATCH ? BusinessObject::From(v.pdispVal) : nullptr;
    const StoreTable* table = o ? session_.model->TableOf(o->Class().name) : nullptr;
    if (!o || &o->Model() != session_.model.get() || !table || table->child)
      Throw(DISP_E_TYPEMISMATCH, "the manager takes the objects of its library's stored classes");
    return o;
  }

  Entry* Find(std::vector<Entry>& list, BusinessObject* o) {
    for (Entry& e : list)
      if (e.object.Get() == o) return &e;
    return nullptr;
  }

  void Track(const com::Ptr<BusinessObject>& o) { tracked_.push_back({o, o->Capture(), true}); }

  void Add(BusinessObject* o) {
    OpenStore("add");
    if (Find(tracked_, o)) return;
    for (auto it = removed_.begin(); it != removed_.end(); ++it) {
      if (it->object.Get() == o) {
        tracked_.push_back(std::move(*it));
        removed_.erase(it);
        return;
      }
    }
    // A new object has no row: nothing to compare it with.
    tracked_.push_back({com::Ptr<BusinessObject>(o), BusinessObject::State(), o->oid != 0});
  }

  void Remove(BusinessObject* o) {
    OpenStore("remove");
    for (auto it = tracked_.begin(); it != tracked_.end(); ++it) {
      if (it->object.Get() != o) continue;
      if (it->stored) removed_.push_back(std::move(*it));
      tracked_.erase(it);
      return;
    }
    // An object never added nor read here: nothing to do.
  }

  // Lets go of the changes made to one object since it was read or last
  // synchronized, as ReleaseAll does for all: a stored object goes back to
  // its state, a removed one is kept, a new one is dropped. An object the
  // manager does not hold (never read nor added here, or held by another
  // object) is left alone.
  void Release(BusinessObject* o) {
    for (auto it = tracked_.begin(); it != tracked_.end(); ++it) {
      if (it->object.Get() != o) continue;
      if (it->stored) o->Restore(it->state);
      else tracked_.erase(it);
      return;
    }
    for (auto it = removed_.begin(); it != removed_.end(); ++it) {
      if (it->object.Get() != o) continue;
      o->Restore(it->state);
      tracked_.push_back(std::move(*it));
      removed_.erase(it);
      return;
    }
  }

  void ReleaseAll() {
    for (Entry& e : removed_) tracked_.push_back(std::move(e));
    removed_.clear();
    std::vector<Entry> kept;
    for (Entry& e : tracked_) {
      if (!e.stored) continue;  // never synchronized: dropped
      e.object->Restore(e.state);
      kept.push_back(std::move(e));
    }
    tracked_ = std::move(kept);
    exception_ = nullptr;
  }

  void CheckLengths(BusinessObject& o) const {
    const StoreTable* table = session_.model->TableOf(o.Class().name);
    for (const FieldDefinition& f : o.Class().fields) {
      if (f.object || f.vector) {
        for (auto& child : o.held[f.name]) CheckLengths(*child);
        continue;
      }
      auto v = o.values.find(f.name);
      if (f.length <= 0 || v == o.values.end() || v->second.vt != VT_BSTR) continue;
      const size_t n = Characters(com::Bstr(v->second.bstrVal, true).view());
      if (n > static_cast<size_t>(f.length)) {
        throw WriteFailure{&o, "VALUE_TOO_LONG",
                           f.name + " holds " + std::to_string(n) + " characters, more than its " +
                               std::to_string(f.length),
                           (table ? table->name : o.Class().nativeName) + "." + f.column};
      }
    }
  }

  void Bind(Statement& st, int first, const BusinessObject& o, const StoreTable& table) {
    for (size_t i = 0; i < table.columns.size(); ++i) {
      auto v = o.values.find(table.columns[i].field);
      st.Bind(first + static_cast<int>(i), v == o.values.end() ? com::Variant() : v->second);
    }
  }

  void DeleteHeld(const ClassDefinition& cls, int64_t oid) {
    for (const FieldDefinition& f : cls.fields) {
      if (!f.object && !f.vector) continue;
      const ClassDefinition* heldClass = session_.model->definitions.FindClass(f.name);
      const StoreTable* t = heldClass ? session_.model->TableOf(heldClass->name) : nullptr;
      if (!t) continue;
      std::vector<int64_t> children;
      {
        Statement st(*session_.store, "SELECT \"_oid\" FROM " + Quoted(t->name) + " WHERE \"_parent\" = ?1 AND \"_field\" = ?2");
        st.Bind(1, com::Variant(static_cast<long long>(oid)));
        st.Bind(2, com::Variant(f.name));
        while (st.Step()) children.push_back(sqlite3_column_int64(st.Get(), 0));
      }
      for (int64_t child : children) DeleteHeld(*heldClass, child);
      Statement del(*session_.store, "DELETE FROM " + Quoted(t->name) + " WHERE \"_parent\" = ?1 AND \"_field\" = ?2");
      del.Bind(1, com::Variant(static_cast<long long>(oid)));
      del.Bind(2, com::Variant(f.name));
      del.Step();
    }
  }

  void InsertHeld(BusinessObject& o) {
    for (const FieldDefinition& f : o.Class().fields) {
      if (!f.object && !f.vector) continue;
      auto& list = o.held[f.name];
      for (size_t pos = 0; pos < list.size(); ++pos) {
        BusinessObject& child = *list[pos];
        const StoreTable* t = session_.model->TableOf(child.Class().name);
        if (!t) continue;
        std::string sql = "INSERT INTO " + Quoted(t->name) + " (\"_parent\", \"_field\", \"_pos\"";
        std::string params = "?1, ?2, ?3";
        for (size_t i = 0; i < t->columns.size(); ++i) {
          sql += ", " + Quoted(t->columns[i].name);
          params += ", ?" + std::to_string(i + 4);
        }
        Statement st(*session_.store, sql + ") VALUES (" + params + ")");
        st.Bind(1, com::Variant(static_cast<long long>(o.oid)));
        st.Bind(2, com::Variant(f.name));
        st.Bind(3, com::Variant(static_cast<long long>(pos)));
        Bind(st, 4, child, *t);
        st.Step();
        child.oid = sqlite3_last_insert_rowid(session_.store->Db());
        InsertHeld(child);
      }
    }
  }

  // Writes one root object; a broken unique key names the key's columns.
  void Write(Entry& e) {
    BusinessObject& o = *e.object;
    const StoreTable& t = *session_.model->TableOf(o.Class().name);
    CheckLengths(o);
    try {
      if (!e.stored) {
        std::string sql = "INSERT INTO " + Quoted(t.name) + " (\"_company\"";
        std::string params = "?1";
        for (size_t i = 0; i < t.columns.size(); ++i) {
          sql += ", " + Quoted(t.columns[i].name);
          params += ", ?" + std::to_string(i + 2);
        }
        Statement st(*session_.store, sql + ") VALUES (" + params + ")");
        st.Bind(1, com::Variant(int32_t{session_.company}));
        Bind(st, 2, o, t);
        RunWrite(st, o, t);
        o.oid = sqlite3_last_insert_rowid(session_.store->Db());
      } else {
        std::string sql = "UPDATE " + Quoted(t.name) + " SET ";
        for (size_t i = 0; i < t.columns.size(); ++i)
          sql += (i ? ", " : "") + Quoted(t.columns[i].name) + " = ?" + std::to_string(i + 1);
        if (t.columns.empty()) sql += "\"_oid\" = \"_oid\"";
        Statement st(*session_.store, sql + " WHERE \"_oid\" = ?" + std::to_string(t.columns.size() + 1));
        Bind(st, 1, o, t);
        st.Bind(static_cast<int>(t.columns.size()) + 1, com::Variant(static_cast<long long>(o.oid)));
        RunWrite(st, o, t);
        DeleteHeld(o.Class(), o.oid);
      }
      InsertHeld(o);
    } catch (const com::ComError& error) {
      throw WriteFailure{&o, "STORE_ERROR", error.Description(), ""};
    }
  }

  void RunWrite(Statement& st, BusinessObject& o, const StoreTable& t) {
    try {
      st.Step();
    } catch (const com::ComError& error) {
      if ((st.LastCode() & 0xFF) != SQLITE_CONSTRAINT) throw;
      std::string field;
      for (const std::string& k : t.key) field += (field.empty() ? "" : ",") + t.name + "." + k;
      throw WriteFailure{&o, "DUPLICATE_KEY", "an object with this key exists: " + error.Description(), field};
    }
  }

  void Synchronize() {
    Store& store = OpenStore("synchronize");
    // Used up before the transaction, so that its rollback keeps it used.
    const std::optional<WriteFailure> fault = Fault("synchronize");
    std::string error;
    if (!store.Exec("BEGIN IMMEDIATE", &error)) Throw(E_FAIL, "com.velnix.bus.SynchronizeException: " + error);
    std::vector<std::pair<BusinessObject*, int64_t>> oids;  // to give back when the writing fails
    for (const Entry& e : tracked_) oids.emplace_back(e.object.Get(), e.object->oid);
    try {
      for (Entry& e : removed_) {
        try {
          DeleteHeld(e.object->Class(), e.object->oid);
          Statement del(store, "DELETE FROM " + Quoted(session_.model->TableOf(e.object->Class().name)->name) +
                                   " WHERE \"_oid\" = ?1");
          del.Bind(1, com::Variant(static_cast<long long>(e.object->oid)));
          del.Step();
        } catch (const com::ComError& failure) {
          throw WriteFailure{e.object.Get(), "STORE_ERROR", failure.Description(), ""};
        }
      }
      for (Entry& e : tracked_)
        if (!e.stored || !e.object->Same(e.state)) Write(e);
      if (fault) throw *fault;
      if (!store.Exec("COMMIT", &error)) throw WriteFailure{nullptr, "STORE_ERROR", error, ""};
    } catch (const WriteFailure& failure) {
      std::string ignored;
      store.Exec("ROLLBACK", &ignored);
      for (const auto& [object, oid] : oids) object->oid = oid;
      Fail(failure);
    }
    for (Entry& e : tracked_) {
      e.stored = true;
      e.state = e.object->Capture();
    }
    removed_.clear();
    exception_ = nullptr;
  }

  // Leaves the error document of a failed synchronize and throws.
  [[noreturn]] void Fail(const WriteFailure& failure) {
    auto root = std::make_shared<DomNode>();
    root->name = "Errors";
    DomNode* holder = root.get();
    if (failure.object) {
      DomNode* change = root->Add("Change");
      change->change = true;
      const Entry* tracked = nullptr;
      for (const Entry& e : tracked_)
        if (e.object.Get() == failure.object) tracked = &e;
      const Entry* removed = nullptr;
      for (const Entry& e : removed_)
        if (e.object.Get() == failure.object) removed = &e;
      const Entry* entry = tracked ? tracked : removed;
      if (entry && entry->stored) {
        com::Ptr<BusinessObject> before = FromState(session_.model, failure.object->Class(), entry->state);
        change->original = com::Ptr<IDispatch>(static_cast<IDispatch*>(before.Get()));
        DescribeObject(*before, change->Add("old"));
      }
      if (!removed) {
        change->current = com::Ptr<IDispatch>(static_cast<IDispatch*>(failure.object));
        DescribeObject(*failure.object, change->Add("new"));
      }
      holder = change;
    }
    DomNode* error = holder->Add("Error");
    error->Add("MessageCode", &failure.code);
    error->Add("MessageDescription", &failure.description);
    if (!failure.field.empty()) error->Add("FieldName", &failure.field);
    const std::string message = "com.velnix.bus.SynchronizeException: " + failure.description;
    exception_.Attach(NewException(root, {error}, message));
    if (failure.code == "INJECTED_FAULT") Throw(failure.hr, failure.description);
    Throw(E_FAIL, message + (failure.field.empty() ? "" : " (" + failure.field + ")"));
  }

  const std::string className_;  // the manager coclass, as faults and the call log name it
  Session session_;
  int32_t timeOut_ = 0;
  std::vector<Entry> tracked_;  // read or added, to write when changed
  std::vector<Entry> removed_;  // stored objects to delete
  com::Ptr<IDispatch> exception_;
  std::map<int32_t, Cursor> cursors_;  // the running DLL list calls
  int32_t nextCallId_ = 1;
  std::vector<std::pair<const QueryDefinition*, std::vector<com::Variant>>> pending_;  // add<query> calls
  bool log_ = false;
};

}  // namespace

IDispatch* NewManager(std::shared_ptr<const BundleModel> model, const CoClassInfo& coclass) {
  return new Manager(std::move(model), coclass);
}

}  // namespace erpsim::engine
