// The value holder: counted object references, shared texts and arrays,
// and the type names of values.
#include "vbs/Variant.h"

#include "vbs/Object.h"
#include "vbs/Ops.h"

namespace vbs {

// ---------------------------------------------------------------- ObjectPtr

ObjectPtr::ObjectPtr(Object* p) noexcept : p_(p) {
  if (p_) p_->AddRef();
}
ObjectPtr::ObjectPtr(const ObjectPtr& o) noexcept : p_(o.p_) {
  if (p_) p_->AddRef();
}
void ObjectPtr::dropReference() noexcept { reset(); }
ObjectPtr& ObjectPtr::operator=(const ObjectPtr& o) noexcept {
  if (o.p_) o.p_->AddRef();
  Object* old = p_;
  p_ = o.p_;
  if (old) old->Release();
  return *this;
}
ObjectPtr& ObjectPtr::operator=(ObjectPtr&& o) noexcept {
  if (this != &o) {
    Object* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    if (old) old->Release();
  }
  return *this;
}
void ObjectPtr::reset() noexcept {
  Object* old = p_;
  p_ = nullptr;
  if (old) old->Release();
}

// ---------------------------------------------------------------- Object

bool Object::ResolveSite(MemberSite& site, const std::string& name, uint64_t table) {
  const int32_t id = GetDispId(name);
  site.table = id == kDispIdUnknown ? 0 : table;
  site.id = id;
  return id != kDispIdUnknown;
}

int32_t Object::InvokeAt(MemberSite& site, const std::string& name, InvokeKind kind, Variant* args, int argc,
                         Variant& result, std::unique_ptr<ExcepInfo>& excep) {
  const uint64_t table = MemberTableId();
  if ((table == 0 || table != site.table) && !ResolveSite(site, name, table)) return kUnknownName;
  ExcepInfo ex;
  const int32_t hr = Invoke(site.id, kind, args, argc, result, ex);
  if (hr < 0) excep = std::make_unique<ExcepInfo>(std::move(ex));
  return hr;
}

// ---------------------------------------------------------------- Variant

Variant Variant::str(std::string s) {
  Variant v;
  v.vt_ = vtString;
  v.u_.str = new StrRep{1, std::move(s)};
  return v;
}

Variant Variant::str(const char* p, size_t n) {
  Variant v;
  v.vt_ = vtString;
  v.u_.str = new StrRep{1, std::string(p, n)};
  return v;
}

namespace {

bool continuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters that start in bytes [from, to) of s.
size_t startsIn(const std::string& s, size_t from, size_t to) noexcept {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += !continuationByte(s[i]);
  return n;
}

}  // namespace

bool Variant::appendUnique(const char* p, size_t n) {
  if (vt_ != vtString || u_.str->refs != 1) return false;
  StrRep& r = *u_.str;
  if (r.chars >= 0) {
    size_t added = 0;
    for (size_t i = 0; i < n; ++i) added += !continuationByte(p[i]);
    r.chars += static_cast<int64_t>(added);
  }
  r.s.append(p, n);
  return true;
}

size_t Variant::textLength() const noexcept {
  if (vt_ != vtString) return 0;
  const StrRep& r = *u_.str;
  if (r.chars < 0) r.chars = static_cast<int64_t>(r.markChar + startsIn(r.s, r.markByte, r.s.size()));
  return static_cast<size_t>(r.chars);
}

size_t Variant::textOffset(size_t ci) const noexcept {
  if (vt_ != vtString) return 0;
  const StrRep& r = *u_.str;
  const std::string& s = r.s;
  if (r.chars == static_cast<int64_t>(s.size())) return ci < s.size() ? ci : s.size();  // ASCII
  size_t c = r.markChar, b = r.markByte;
  if (ci < c && ci < c - ci) c = b = 0;
  if (c == 0 && b == 0)
    while (b < s.size() && continuationByte(s[b])) ++b;  // bytes before the first character belong to none
  while (c > ci) {
    --b;
    while (b > 0 && continuationByte(s[b])) --b;
    --c;
  }
  while (c < ci && b < s.size()) {
    ++b;
    while (b < s.size() && continuationByte(s[b])) ++b;
    ++c;
  }
  if (b >= s.size()) {
    b = s.size();
    r.chars = static_cast<int64_t>(c);
  }
  r.markChar = c;
  r.markByte = b;
  return b;
}

size_t Variant::textIndex(size_t bi) const noexcept {
  if (vt_ != vtString) return 0;
  const StrRep& r = *u_.str;
  const std::string& s = r.s;
  if (bi > s.size()) bi = s.size();
  if (r.chars == static_cast<int64_t>(s.size())) return bi;  // ASCII
  const size_t c = bi >= r.markByte ? r.markChar + startsIn(s, r.markByte, bi) : startsIn(s, 0, bi);
  if (bi == s.size() || !continuationByte(s[bi])) {
    r.markChar = c;
    r.markByte = bi;
  }
  return c;
}

Variant Variant::array(std::shared_ptr<Array> a) {
  Variant v;
  v.vt_ = vtArray | vtVariant;
  v.u_.arr = new std::shared_ptr<Array>(std::move(a));
  return v;
}

void Variant::retainHeavy() noexcept {
  if (vt_ == vtString) ++u_.str->refs;
  else if (vt_ == vtObject) {
    if (u_.obj) u_.obj->AddRef();
  } else {
    u_.arr = new std::shared_ptr<Array>(*u_.arr);
  }
}

void Variant::releaseHeavy() noexcept {
  if (vt_ == vtString) {
    if (--u_.str->refs == 0) delete u_.str;
  } else if (vt_ == vtObject) {
    if (u_.obj) u_.obj->Release();
  } else {
    delete u_.arr;
  }
}

const std::string& Variant::emptyString() noexcept {
  static const std::string empty;
  return empty;
}

Array& Variant::mutableArr() {
  std::shared_ptr<Array>& a = *u_.arr;
  if (a.use_count() > 1) a = std::make_shared<Array>(*a);
  return *a;
}

// ---------------------------------------------------------------- type names

int varType(const Variant& v) {
  if (v.isArray()) return vtArray | vtVariant;
  return v.type();
}

std::string typeName(const Variant& v) {
  switch (v.type()) {
    case vtEmpty: return "Empty";
    case vtNull: return "Null";
    case vtInteger: return "Integer";
    case vtLong: return "Long";
    case vtSingle: return "Single";
    case vtDouble: return "Double";
    case vtCurrency: return "Currency";
    case vtDate: return "Date";
    case vtString: return "String";
    case vtObject: return v.obj() ? v.obj()->TypeName() : "Nothing";
    case vtError: return "Error";
    case vtBoolean: return "Boolean";
    case vtByte: return "Byte";
    default: break;
  }
  if (v.isArray()) return "Variant()";
  return "Unknown";
}

}  // namespace vbs
