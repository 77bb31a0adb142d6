// Business objects: reading and writing their fields through the members of
// the type library, and loading them from the store.
#include <cstring>

#include "Engine.h"
#include "comrt/bstr.h"

namespace erpsim::engine {

namespace {

// VT_BOOL counts as an integer here, so Write accepts booleans for integer fields.
bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// "YYYY-MM-DD" of a real day.
bool IsDate(std::string_view s) {
  // Checks the shape first, then the month and the day. The table allows February 29, and the leap
  // rule below decides it: 2000-02-29 passes, while 1900-02-29 fails because 1900 is divisible by
  // 100 but not by 400.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  const int year = std::stoi(std::string(s.substr(0, 4)));
  const int month = std::stoi(std::string(s.substr(5, 2)));
  const int day = std::stoi(std::string(s.substr(8, 2)));
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Compares only the forms that Write and Column store: empty, 64-bit integer, double and text.
// Values of any other type are never equal, and neither are values of different types, so 1 stored
// as an integer differs from 1.0 stored as a double.
bool SameValue(const com::Variant& a, const com::Variant& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY: return true;
    case VT_I8: return a.llVal == b.llVal;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_BSTR: return com::Bstr(a.bstrVal, true).view() == com::Bstr(b.bstrVal, true).view();
    default: return false;
  }
}

// A field that has no entry reads as empty, so an unset field and one loaded as NULL compare
// equal.
com::Variant Normal(const std::map<std::string, com::Variant>& values, const std::string& field) {
  auto it = values.find(field);
  return it == values.end() ? com::Variant() : it->second;
}

}  // namespace

// The base gets the coclass interface, or null when the bundle has no coclass of this name.
// AddTypedMembers receives Resolve as the way to turn a member name into a handler.
BusinessObject::BusinessObject(std::shared_ptr<const BundleModel> model, const ClassDefinition& cls)
    : TypedObject(model->CoClassNamed(cls.name) ? model->CoClassNamed(cls.name)->itf.Get() : nullptr, "I" + cls.name),
      model_(std::move(model)),
      cls_(cls) {
  const CoClassInfo* coclass = model_->CoClassNamed(cls_.name);
  AddTypedMembers(coclass ? coclass->itf.Get() : nullptr, [this](const std::string& member) { return Resolve(member); });
}

// dynamic_cast lets only this engine's objects through. A foreign IDispatch, or null, gives null.
BusinessObject* BusinessObject::From(IDispatch* p) { return p ? dynamic_cast<BusinessObject*>(p) : nullptr; }

// Deep snapshot: the values are copied, and each held object is recorded by pointer together with
// its own snapshot, recursively. Restore puts back list membership, list order and each held
// object's state.
BusinessObject::State BusinessObject::Capture() const {
  State s;
  s.values = values;
  for (const auto& [field, list] : held)
    for (const auto& o : list) s.held[field].emplace_back(o, o->Capture());
  return s;
}

void BusinessObject::Restore(const State& state) {
  values = state.values;
  held.clear();
  for (const auto& [field, list] : state.held) {
    auto& mine = held[field];
    for (const auto& [o, s] : list) {
      o->Restore(s);
      mine.push_back(o);
    }
  }
}

// Scalar fields are compared by their declared names through Normal, so entries in values that are
// not fields are ignored. Held lists must match in length, in identity and, recursively, in state.
bool BusinessObject::Same(const State& state) const {
  for (const FieldDefinition& f : cls_.fields) {
    if (f.object || f.vector) continue;
    if (!SameValue(Normal(values, f.name), Normal(state.values, f.name))) return false;
  }
  for (const FieldDefinition& f : cls_.fields) {
    if (!f.object && !f.vector) continue;
    auto mine = held.find(f.name);
    auto theirs = state.held.find(f.name);
    const size_t n = mine == held.end() ? 0 : mine->second.size();
    if (n != (theirs == state.held.end() ? 0 : theirs->second.size())) return false;
    for (size_t i = 0; i < n; ++i) {
      // Identity is checked first, so replacing an element with a different object that has equal
      // values still counts as a change.
      if (mine->second[i].Get() != theirs->second[i].first.Get()) return false;
      if (!mine->second[i]->Same(theirs->second[i].second)) return false;
    }
  }
  return true;
}

const FieldDefinition* BusinessObject::Field(const std::string& name) const {
  for (const FieldDefinition& f : cls_.fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Converts the stored form into the caller's type, with defaults for missing or mismatched values:
// a non-text value reads as "", and an empty date reads as a null object. Integer fields truncate
// stored reals toward zero (3.9 reads as 3). Booleans come back as VARIANT booleans, i1, ui1 and
// i2 as 16-bit values, and everything else as 32-bit values.
com::Variant BusinessObject::Read(const FieldDefinition& f) const {
  const com::Variant stored = Normal(values, f.name);
  const VARTYPE vt = ArgumentType(f.datatype);
  const std::string& type = f.datatype;
  if (vt == VT_BSTR) return stored.vt == VT_BSTR ? stored : com::Variant("");
  if (vt == VT_DISPATCH) {  // dateTime
    if (stored.vt == VT_EMPTY) return com::Variant(static_cast<IDispatch*>(nullptr));
    return JavaDate(stored.vt == VT_R8 ? static_cast<int64_t>(stored.dblVal) : stored.llVal);
  }
  if (vt == VT_I4) {
    int64_t n = 0;
    if (stored.vt == VT_I8) n = stored.llVal;
    else if (stored.vt == VT_R8) n = static_cast<int64_t>(stored.dblVal);
    if (type == "boolean") return com::Variant(n != 0);
    if (type == "i1" || type == "ui1" || type == "i2") return com::Variant(static_cast<int16_t>(n));
    return com::Variant(static_cast<int32_t>(n));
  }
  double d = 0.0;
  if (stored.vt == VT_R8) d = stored.dblVal;
  else if (stored.vt == VT_I8) d = static_cast<double>(stored.llVal);
  // r4 fields are narrowed to float on the way out, although the stored double keeps its full
  // precision.
  if (type == "r4") return com::Variant(static_cast<float>(d));
  return com::Variant(d);
}

// Takes a value of the types a caller writes: texts (and "YYYY-MM-DD" or ""
// for a date), integers for booleans, integers and enumerations, numbers
// for r4 and r8, a Java date (or null) for dateTime.  Anything else is
// DISP_E_TYPEMISMATCH and changes nothing.
void BusinessObject::Write(const FieldDefinition& f, const com::Variant& given) {
  com::Variant v;
  // VariantCopyInd follows by-reference variants, so a caller passing VT_BYREF|VT_I4 is treated as
  // passing VT_I4.
  HRESULT hr = VariantCopyInd(&v, &given);
  if (FAILED(hr)) Throw(hr, "set" + f.name + ": unreadable value");
  const VARTYPE vt = ArgumentType(f.datatype);
  auto mismatch = [&](const char* wanted) {
    // The message names the given variant type by its number, for example "not a value of type 8".
    Throw(DISP_E_TYPEMISMATCH, "set" + f.name + " takes " + wanted + ", not a value of type " + std::to_string(v.vt));
  };
  com::Variant stored;
  if (vt == VT_BSTR) {
    if (v.vt != VT_BSTR) mismatch("text");
    // An empty text clears a date field and stores nothing, which Read then returns as "". A
    // non-empty text must be a real day.
    if (f.datatype == "date") {
      const com::Bstr text(v.bstrVal, true);
      if (!text.empty() && !IsDate(text.view())) Throw(DISP_E_TYPEMISMATCH, "set" + f.name + ": \"" + text.str() + "\" is no date YYYY-MM-DD");
      if (!text.empty()) stored = v;
    } else {
      stored = v;
    }
  } else if (vt == VT_DISPATCH) {
    if (v.vt != VT_DISPATCH) mismatch("a date");
    int64_t seconds;
    // A null object clears the field. A non-null one must be something JavaSeconds can read, and
    // its seconds are what gets stored.
    if (v.pdispVal && !JavaSeconds(v.pdispVal, &seconds)) mismatch("a date");
    if (v.pdispVal) stored = com::Variant(static_cast<long long>(seconds));
  } else if (vt == VT_I4) {
    if (!IsInteger(v.vt)) mismatch("an integer");
    // VARIANT_TRUE (-1) becomes 1. A boolean field stores any nonzero value as 1, so writing 5
    // stores 1, while an integer field stores 5 as a 64-bit value with no range check.
    long long n = v.vt == VT_BOOL ? (v.boolVal != VARIANT_FALSE) : v.ToInt64();
    if (f.datatype == "boolean") n = n != 0;
    stored = com::Variant(n);
  } else if (vt == VT_R8) {
    if (v.vt != VT_R8 && v.vt != VT_R4 && !IsInteger(v.vt)) mismatch("a number");
    stored = com::Variant(v.ToDouble());
  } else {
    mismatch("a value this engine can store");
  }
  // Reached only after the value has passed its checks; an empty stored value clears the field.
  values[f.name] = std::move(stored);
}

// The element a vector or object field is given: an object of the field's
// class from this engine.
BusinessObject* BusinessObject::Element(const FieldDefinition& f, const com::Variant& v) const {
  BusinessObject* o = v.vt == VT_DISPATCH ? From(v.pdispVal) : nullptr;
  // The held class is the class named like the field, as in StoreSchema, so an object of any other
  // class is refused.
  if (!o || o->Class().name != f.name)
    Throw(DISP_E_TYPEMISMATCH, f.name + " holds objects of the class " + f.name);
  return o;
}

// Maps a member name to a handler, or returns null for a name it does not know. Order matters:
// removeAll is tried before remove, so with a vector field X, "removeAllX" clears X. Forms ending
// in At are tried before the plain ones.
com::DispHandler BusinessObject::Resolve(const std::string& member) {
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
  // Accessors: <verb><Field>[At].
  auto field = [&](const char* verb, bool at, auto wants) -> const FieldDefinition* {
    const size_t n = std::strlen(verb);
    if (member.compare(0, n, verb) != 0) return nullptr;
    std::string name = member.substr(n);
    if (at) {
      if (name.size() < 3 || name.compare(name.size() - 2, 2, "At") != 0) return nullptr;
      name.resize(name.size() - 2);
    }
    const FieldDefinition* f = Field(name);
    return f && wants(*f) ? f : nullptr;
  };
  auto vector = [](const FieldDefinition& f) { return f.vector; };
  auto object = [](const FieldDefinition& f) { return f.object; };
  auto scalar = [](const FieldDefinition& f) { return !f.vector && !f.object; };
  // Elements are read and replaced at 0 to size-1, and inserted at 0 to size: with 3 elements, get
  // accepts 0 to 2 and insert accepts 0 to 3. The empty-list test is needed because size()-1 wraps
  // to the largest value when the list is empty.
  auto index = [this](const FieldDefinition& f, const com::Variant& v, bool end) {
    const auto& list = held[f.name];
    const int32_t i = v.lVal;
    if (i < 0 || static_cast<size_t>(i) > list.size() - (end ? 0 : 1) || (!end && list.empty()))
      Throw(DISP_E_BADINDEX, "index " + std::to_string(i) + " is outside " + f.name + " (" + std::to_string(list.size()) + " elements)");
    return static_cast<size_t>(i);
  };

  if (const FieldDefinition* f = field("size", false, vector)) {
    return [this, f](com::DispCall& c) {
      c.result = static_cast<int32_t>(held[f->name].size());
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("get", true, vector)) {
    return [this, f, index](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(held[f->name][index(*f, c.args[0], false)].Get()));
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("add", false, vector)) {
    return [this, f](com::DispCall& c) {
      held[f->name].push_back(com::Ptr<BusinessObject>(Element(*f, c.args[0])));
      c.result = int32_t{0};
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("set", true, vector)) {
    return [this, f, index](com::DispCall& c) {
      BusinessObject* o = Element(*f, c.args[1]);
      held[f->name][index(*f, c.args[0], false)] = com::Ptr<BusinessObject>(o);
      c.result = int32_t{0};
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("insert", true, vector)) {
    return [this, f, index](com::DispCall& c) {
      BusinessObject* o = Element(*f, c.args[1]);
      auto& list = held[f->name];
      // An element is inserted before the given position, so an index equal to the size appends.
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(index(*f, c.args[0], true)), com::Ptr<BusinessObject>(o));
      c.result = int32_t{0};
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("removeAll", false, vector)) {
    return [this, f](com::DispCall& c) {
      held[f->name].clear();
      c.result = int32_t{0};
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("remove", true, vector)) {
    return [this, f, index](com::DispCall& c) {
      auto& list = held[f->name];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(index(*f, c.args[0], false)));
      c.result = int32_t{0};
      return S_OK;
    };
  }
  // Removes the first element that is this very object. It answers 0 when one was found and -1
  // when none was.
  if (const FieldDefinition* f = field("remove", false, vector)) {
    return [this, f](com::DispCall& c) {
      BusinessObject* o = Element(*f, c.args[0]);
      auto& list = held[f->name];
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.Get() == o; });
      if (it != list.end()) list.erase(it);
      c.result = int32_t{it != list.end() ? 0 : -1};
      return S_OK;
    };
  }
  // An object field is kept as a list of zero or one elements, and an empty list reads as a null
  // object.
  if (const FieldDefinition* f = field("get", false, object)) {
    return [this, f](com::DispCall& c) {
      const auto& list = held[f->name];
      c.result = com::Variant(static_cast<IDispatch*>(list.empty() ? nullptr : list[0].Get()));
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("set", false, object)) {
    return [this, f](com::DispCall& c) {
      com::Variant v;
      VariantCopyInd(&v, &c.args[0]);
      auto& list = held[f->name];
      // Setting a null object clears the field, and any other value must be an element of the
      // field's class, which replaces the one held.
      if (v.vt == VT_DISPATCH && !v.pdispVal) {
        list.clear();
      } else {
        BusinessObject* o = Element(*f, v);
        list.assign(1, com::Ptr<BusinessObject>(o));
      }
      c.result = int32_t{0};
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("get", false, scalar)) {
    return [this, f](com::DispCall& c) {
      c.result = Read(*f);
      return S_OK;
    };
  }
  if (const FieldDefinition* f = field("set", false, scalar)) {
    return [this, f](com::DispCall& c) {
      Write(*f, c.args[0]);
      c.result = int32_t{0};
      return S_OK;
    };
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The store.

Statement::Statement(const Store& store, const std::string& sql) : store_(store), sql_(sql) {
  std::string error;
  // A prepare failure is thrown as E_FAIL with the store's message.
  st_ = store.Take(sql, &error);
  if (st_ == nullptr) Throw(E_FAIL, error);
}

// VT_EMPTY and VT_NULL bind as NULL, and reals bind as doubles. Every other type goes through
// ToInt64. Text is bound with the length from SysStringLen, and SQLITE_TRANSIENT makes SQLite copy
// it, so the variant may be freed after binding.
void Statement::Bind(int index, const com::Variant& v) {
  int rc;
  switch (v.vt) {
    case VT_EMPTY: case VT_NULL:
      rc = sqlite3_bind_null(st_, index);
      break;
    case VT_BSTR:
      rc = sqlite3_bind_text(st_, index, v.bstrVal ? v.bstrVal : "", static_cast<int>(SysStringLen(v.bstrVal)),
                             SQLITE_TRANSIENT);
      break;
    case VT_R4: case VT_R8:
      rc = sqlite3_bind_double(st_, index, v.ToDouble());
      break;
    default:
      rc = sqlite3_bind_int64(st_, index, v.ToInt64());
      break;
  }
  if (rc != SQLITE_OK) Throw(E_FAIL, store_.Failure());
}

// Any code other than a row or done is kept in code_ and thrown with Failure's text. That text
// carries the note on a cancelled wait when the busy handler gave up because of the cut.
bool Statement::Step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  code_ = rc;
  Throw(E_FAIL, store_.Failure());
}

// _oid comes first and the columns follow in table order, which LoadObject relies on: result
// column i+1 is table.columns[i].
std::string SelectColumns(const StoreTable& t) {
  std::string sql = "SELECT \"_oid\"";
  for (const StoreColumn& c : t.columns) sql += ", " + Quoted(c.name);
  return sql + " FROM " + Quoted(t.name);
}

namespace {

com::Variant Column(sqlite3_stmt* st, int index) {
  // TEXT and BLOB values are both read as text. sqlite3_column_text is called before
  // sqlite3_column_bytes so that the byte count matches the converted value.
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

}  // namespace

// Builds the object from the current row, then loads the child rows of each object or vector
// field, depth first. While the outer statement is still stepping, a nested class takes another
// statement of the same text, which is why Return keeps several statements per text.
com::Ptr<BusinessObject> LoadObject(const Session& s, const ClassDefinition& cls, const StoreTable& table,
                                    sqlite3_stmt* row) {
  com::Ptr<BusinessObject> object(new BusinessObject(s.model, cls), false);
  object->oid = sqlite3_column_int64(row, 0);
  for (size_t i = 0; i < table.columns.size(); ++i)
    object->values[table.columns[i].field] = Column(row, static_cast<int>(i) + 1);
  for (const FieldDefinition& f : cls.fields) {
    if (!f.object && !f.vector) continue;
    const ClassDefinition* heldClass = s.model->definitions.FindClass(f.name);
    const StoreTable* heldTable = heldClass ? s.model->TableOf(heldClass->name) : nullptr;
    // A field whose class or table is unknown gets no held list.
    if (!heldTable) continue;
    // Ordering by _pos gives the list its stored order.
    Statement st(*s.store, SelectColumns(*heldTable) + " WHERE \"_parent\" = ?1 AND \"_field\" = ?2 ORDER BY \"_pos\"");
    st.Bind(1, com::Variant(static_cast<long long>(object->oid)));
    st.Bind(2, com::Variant(f.name));
    auto& list = object->held[f.name];
    while (st.Step()) list.push_back(LoadObject(s, *heldClass, *heldTable, st.Get()));
  }
  return object;
}

}  // namespace erpsim::engine
