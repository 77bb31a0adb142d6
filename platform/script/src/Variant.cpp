// The value holder: counted object references, shared texts and arrays,
// and the type names of values.
#include "vbs/Variant.h"

#include "vbs/Object.h"
#include "vbs/Ops.h"
#include "SpareBlocks.h"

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

void* Variant::StrRep::operator new(size_t size) {
  return size == sizeof(StrRep) ? SpareBlocks<sizeof(StrRep), 64>::Take() : ::operator new(size);
}

void Variant::StrRep::operator delete(void* block, size_t size) noexcept {
  if (size == sizeof(StrRep))
    SpareBlocks<sizeof(StrRep), 64>::Give(block);
  else
    ::operator delete(block);
}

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
