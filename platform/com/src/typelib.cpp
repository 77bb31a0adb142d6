// LoadTypeLib: type libraries read from their XML form with expat.
#include "comrt/typelib.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comrt/bstr.h"
#include "comrt/classtable.h"
#include "comrt/errorinfo.h"
#include "comrt/guid.h"
#include "comrt/object.h"
#include "comrt/variant.h"

namespace com {

namespace {

struct VarTypeNameEntry {
  VARTYPE vt;
  const char* name;
};

constexpr VarTypeNameEntry kVarTypeNames[] = {
    {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},       {VT_I2, "VT_I2"},
    {VT_I4, "VT_I4"},           {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
    {VT_CY, "VT_CY"},           {VT_DATE, "VT_DATE"},       {VT_BSTR, "VT_BSTR"},
    {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"},   {VT_BOOL, "VT_BOOL"},
    {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_DECIMAL, "VT_DECIMAL"},
    {VT_I1, "VT_I1"},           {VT_UI1, "VT_UI1"},         {VT_UI2, "VT_UI2"},
    {VT_UI4, "VT_UI4"},         {VT_I8, "VT_I8"},           {VT_UI8, "VT_UI8"},
    {VT_INT, "VT_INT"},         {VT_UINT, "VT_UINT"},       {VT_VOID, "VT_VOID"},
    {VT_HRESULT, "VT_HRESULT"}, {VT_LPSTR, "VT_LPSTR"},     {VT_LPWSTR, "VT_LPWSTR"},
};

}  // namespace

const char* VarTypeName(VARTYPE vt) {
  for (const VarTypeNameEntry& e : kVarTypeNames)
    if (e.vt == vt) return e.name;
  return nullptr;
}

bool VarTypeFromName(std::string_view name, VARTYPE* vt) {
  for (const VarTypeNameEntry& e : kVarTypeNames) {
    if (name == e.name) {
      if (vt) *vt = e.vt;
      return true;
    }
  }
  return false;
}

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// ---------------------------------------------------------------------------
// What a file describes.

struct ParamData {
  std::string name;
  VARTYPE vt = VT_VARIANT;
};

struct FuncData {
  std::string name;
  MEMBERID id = 0;
  INVOKEKIND kind = INVOKE_FUNC;
  VARTYPE result = VT_VOID;
  std::vector<ParamData> params;
};

struct TypeData {
  TYPEKIND kind = TKIND_COCLASS;
  std::string name;
  GUID guid = GUID_NULL;
  std::vector<HREFTYPE> interfaces;  // coclass: indexes of its interfaces' type infos
  std::vector<FuncData> funcs;       // interface
};

struct LibData {
  std::string name;
  GUID guid = GUID_NULL;
  std::vector<TypeData> types;
};

// ---------------------------------------------------------------------------
// Reading the XML form.

class Reader {
 public:
  explicit Reader(LibData* lib) : lib_(lib) {}

  // False with the reason in *error ("line L, column C: ...").
  bool Parse(const std::string& text, std::string* error) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
    if (!parser) {
      *error = "out of memory";
      return false;
    }
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::Start, &Reader::End);
    XML_SetCharacterDataHandler(parser_, &Reader::Text);
    const bool parsed = XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    if (!problem_.empty()) {
      *error = problem_;
      return false;
    }
    if (!parsed) {
      *error = Where() + XML_ErrorString(XML_GetErrorCode(parser_));
      return false;
    }
    if (!sawLibrary_) {
      *error = "no TypeLibrary element";
      return false;
    }
    return true;
  }

 private:
  enum class Level { kDocument, kLibrary, kCoClass, kInterface, kMethod, kParam };

  static void Start(void* data, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Reader*>(data)->OnStart(name, attrs);
  }
  static void End(void* data, const XML_Char*) { static_cast<Reader*>(data)->OnEnd(); }
  static void Text(void* data, const XML_Char* s, int len) { static_cast<Reader*>(data)->OnText(s, len); }

  std::string Where() const {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) + ": ";
  }

  void Fail(const std::string& what) {
    if (problem_.empty()) problem_ = Where() + what;
    XML_StopParser(parser_, XML_FALSE);
  }

  // The attributes of an element, each checked against the names allowed.
  struct Attrs {
    std::vector<std::pair<std::string, std::string>> list;
    const std::string* Find(std::string_view name) const {
      for (const auto& [k, v] : list)
        if (k == name) return &v;
      return nullptr;
    }
  };
  bool ReadAttrs(const char* element, const XML_Char** attrs, std::initializer_list<const char*> allowed,
                 Attrs* out) {
    for (size_t i = 0; attrs[i]; i += 2) {
      if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return std::strcmp(a, attrs[i]) == 0; })) {
        Fail(std::string("unknown attribute \"") + attrs[i] + "\" of " + element);
        return false;
      }
      out->list.emplace_back(attrs[i], attrs[i + 1]);
    }
    return true;
  }
  bool Required(const char* element, const Attrs& a, const char* name, std::string* value) {
    const std::string* v = a.Find(name);
    if (!v || v->empty()) {
      Fail(std::string(element) + " without " + name);
      return false;
    }
    *value = *v;
    return true;
  }
  bool Guid(const char* element, const std::string& text, GUID* guid) {
    // Only the braced form, as the registry writes a CLSID.
    if (FAILED(CLSIDFromString(text.c_str(), guid))) {
      Fail(std::string(element) + " guid \"" + text + "\" is not a braced GUID");
      return false;
    }
    return true;
  }
  bool VarType(const std::string& text, VARTYPE* vt) {
    if (!VarTypeFromName(text, vt)) {
      Fail("unknown type \"" + text + "\"");
      return false;
    }
    return true;
  }

  void OnStart(const XML_Char* name, const XML_Char** attrs) {
    if (!problem_.empty()) return;
    const std::string element(name);
    Attrs a;
    switch (level_) {
      case Level::kDocument: {
        if (element != "TypeLibrary") return Fail("the document element must be TypeLibrary, not " + element);
        if (!ReadAttrs("TypeLibrary", attrs, {"name", "guid"}, &a)) return;
        if (const std::string* n = a.Find("name")) lib_->name = *n;
        if (const std::string* g = a.Find("guid"); g && !Guid("TypeLibrary", *g, &lib_->guid)) return;
        sawLibrary_ = true;
        level_ = Level::kLibrary;
        return;
      }
      case Level::kLibrary: {
        if (element != "CoClass") return Fail("unexpected element " + element + " in TypeLibrary");
        TypeData t;
        t.kind = TKIND_COCLASS;
        std::string guid;
        if (!ReadAttrs("CoClass", attrs, {"name", "guid"}, &a) || !Required("CoClass", a, "name", &t.name) ||
            !Required("CoClass", a, "guid", &guid) || !Guid("CoClass", guid, &t.guid)) {
          return;
        }
        lib_->types.push_back(std::move(t));
        coclass_ = lib_->types.size() - 1;
        level_ = Level::kCoClass;
        return;
      }
      case Level::kCoClass: {
        if (element != "Interface") return Fail("unexpected element " + element + " in CoClass");
        TypeData t;
        t.kind = TKIND_DISPATCH;
        if (!ReadAttrs("Interface", attrs, {"name", "guid"}, &a) || !Required("Interface", a, "name", &t.name)) return;
        if (const std::string* g = a.Find("guid"); g && !Guid("Interface", *g, &t.guid)) return;
        lib_->types.push_back(std::move(t));
        lib_->types[coclass_].interfaces.push_back(static_cast<HREFTYPE>(lib_->types.size() - 1));
        level_ = Level::kInterface;
        return;
      }
      case Level::kInterface: {
        if (element != "Method") return Fail("unexpected element " + element + " in Interface");
        FuncData f;
        if (!ReadAttrs("Method", attrs, {"name", "returns", "kind", "id"}, &a) || !Required("Method", a, "name", &f.name))
          return;
        if (const std::string* r = a.Find("returns"); r && !VarType(*r, &f.result)) return;
        if (const std::string* k = a.Find("kind")) {
          if (*k == "method") f.kind = INVOKE_FUNC;
          else if (*k == "propget") f.kind = INVOKE_PROPERTYGET;
          else if (*k == "propput") f.kind = INVOKE_PROPERTYPUT;
          else if (*k == "propputref") f.kind = INVOKE_PROPERTYPUTREF;
          else return Fail("unknown method kind \"" + *k + "\"");
        }
        TypeData& itf = lib_->types.back();
        if (const std::string* id = a.Find("id")) {
          char* end = nullptr;
          errno = 0;
          const long v = std::strtol(id->c_str(), &end, 10);
          if (id->empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            return Fail("method id \"" + *id + "\" is not a number");
          f.id = static_cast<MEMBERID>(v);
        } else {
          f.id = 0;
          for (const FuncData& other : itf.funcs)
            if (SameNoCase(other.name, f.name)) f.id = other.id;
          if (f.id == 0) {
            int64_t next = 1;
            for (const FuncData& other : itf.funcs) next = std::max<int64_t>(next, int64_t{other.id} + 1);
            if (next > INT32_MAX)
              return Fail("no id left for method \"" + f.name + "\" after id " + std::to_string(INT32_MAX));
            f.id = static_cast<MEMBERID>(next);
          }
        }
        itf.funcs.push_back(std::move(f));
        level_ = Level::kMethod;
        return;
      }
      case Level::kMethod: {
        if (element != "Param") return Fail("unexpected element " + element + " in Method");
        FuncData& f = lib_->types.back().funcs.back();
        ParamData p;
        std::string vt;
        if (!ReadAttrs("Param", attrs, {"name", "vt"}, &a) || !Required("Param", a, "vt", &vt) || !VarType(vt, &p.vt))
          return;
        if (p.vt == VT_VOID || p.vt == VT_EMPTY) return Fail("a parameter cannot be of type " + vt);
        const std::string* n = a.Find("name");
        p.name = n && !n->empty() ? *n : "p" + std::to_string(f.params.size());
        f.params.push_back(std::move(p));
        level_ = Level::kParam;
        return;
      }
      case Level::kParam:
        return Fail("unexpected element " + element + " in Param");
    }
  }

  void OnEnd() {
    if (!problem_.empty()) return;
    switch (level_) {
      case Level::kParam: level_ = Level::kMethod; break;
      case Level::kMethod: level_ = Level::kInterface; break;
      case Level::kInterface: level_ = Level::kCoClass; break;
      case Level::kCoClass: level_ = Level::kLibrary; break;
      case Level::kLibrary: level_ = Level::kDocument; break;
      case Level::kDocument: break;
    }
  }

  void OnText(const XML_Char* s, int len) {
    if (!problem_.empty()) return;
    for (int i = 0; i < len; ++i) {
      if (!std::isspace(static_cast<unsigned char>(s[i]))) return Fail("unexpected text");
    }
  }

  LibData* lib_;
  XML_Parser parser_ = nullptr;
  Level level_ = Level::kDocument;
  size_t coclass_ = 0;
  bool sawLibrary_ = false;
  std::string problem_;
};

// ---------------------------------------------------------------------------
// The COM objects over a LibData.

class TypeLib;

class TypeInfo final : public Object<ITypeInfo> {
 public:
  TypeInfo(TypeLib* lib, std::shared_ptr<const LibData> data, UINT index);

  HRESULT GetTypeAttr(TYPEATTR** pp) override {
    if (!pp) return E_INVALIDARG;
    auto* a = new TYPEATTR{};
    a->guid = type_.guid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = type_.kind;
    a->cFuncs = static_cast<USHORT>(type_.funcs.size());
    a->cImplTypes = static_cast<USHORT>(type_.interfaces.size());
    a->cbSizeVft = type_.kind == TKIND_DISPATCH ? 7 * sizeof(void*) : 0;
    a->cbAlignment = alignof(void*);
    *pp = a;
    return S_OK;
  }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= type_.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const FuncData& m = type_.funcs[index];
    auto* f = new FUNCDESC{};
    f->memid = m.id;
    f->funckind = FUNC_DISPATCH;
    f->invkind = m.kind;
    f->callconv = CC_STDCALL;
    f->cParams = static_cast<SHORT>(m.params.size());
    f->elemdescFunc.tdesc.vt = m.result;
    if (!m.params.empty()) {
      f->lprgelemdescParam = new ELEMDESC[m.params.size()]{};
      for (size_t i = 0; i < m.params.size(); ++i) {
        f->lprgelemdescParam[i].tdesc.vt = m.params[i].vt;
        f->lprgelemdescParam[i].paramdesc.wParamFlags = PARAMFLAG_FIN;
      }
    }
    *pp = f;
    return S_OK;
  }

  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pc) override {
    if (!names || !pc) return E_INVALIDARG;
    *pc = 0;
    for (const FuncData& m : type_.funcs) {
      if (m.id != memid) continue;
      if (cMax > 0) names[(*pc)++] = SysAllocString(m.name.c_str());
      for (size_t i = 0; i < m.params.size() && *pc < cMax; ++i) names[(*pc)++] = SysAllocString(m.params[i].name.c_str());
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override {
    if (!ref) return E_INVALIDARG;
    if (index >= type_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *ref = type_.interfaces[index];
    return S_OK;
  }

  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= type_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = index == 0 ? IMPLTYPEFLAG_FDEFAULT : 0;
    return S_OK;
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    if (count == 0) return S_OK;
    const FuncData* found = nullptr;
    for (const FuncData& m : type_.funcs) {
      if (names[0] && SameNoCase(m.name, names[0])) {
        found = &m;
        break;
      }
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (size_t p = 0; p < found->params.size(); ++p)
        if (names[i] && SameNoCase(found->params[p].name, names[i])) ids[i] = static_cast<MEMBERID>(p);
      if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* ctx, BSTR* file) override {
    const std::string* found = memid == MEMBERID_NIL ? &type_.name : nullptr;
    for (const FuncData& m : type_.funcs)
      if (!found && m.id == memid) found = &m.name;
    if (!found) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = SysAllocString(found->c_str());
    if (doc) *doc = nullptr;
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) override;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (type_.kind != TKIND_COCLASS) return TYPE_E_TYPEMISMATCH;
    return CoCreateInstance(type_.guid, outer, CLSCTX_ALL, riid, ppv);
  }

  HRESULT GetContainingTypeLib(ITypeLib** pp, UINT* index) override;

  void ReleaseTypeAttr(TYPEATTR* a) override { delete a; }
  void ReleaseFuncDesc(FUNCDESC* f) override {
    if (!f) return;
    delete[] f->lprgelemdescParam;
    delete f;
  }

 private:
  ~TypeInfo() override;

  TypeLib* lib_;  // holds a reference
  std::shared_ptr<const LibData> data_;
  UINT index_;
  const TypeData& type_;
};

class TypeLib final : public Object<ITypeLib> {
 public:
  explicit TypeLib(std::shared_ptr<const LibData> data) : data_(std::move(data)) {}

  UINT GetTypeInfoCount() override { return static_cast<UINT>(data_->types.size()); }

  HRESULT GetTypeInfo(UINT index, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (index >= data_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pp = new TypeInfo(this, data_, index);
    return S_OK;
  }

  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= data_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = data_->types[index].kind;
    return S_OK;
  }

  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** pp) override {
    if (!pp) return E_INVALIDARG;
    *pp = nullptr;
    if (guid == GUID_NULL) return TYPE_E_ELEMENTNOTFOUND;
    for (size_t i = 0; i < data_->types.size(); ++i)
      if (data_->types[i].guid == guid) return GetTypeInfo(static_cast<UINT>(i), pp);
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, uint32_t* ctx, BSTR* file) override {
    const std::string* found = nullptr;
    if (index == -1) found = &data_->name;
    else if (index >= 0 && static_cast<size_t>(index) < data_->types.size()) found = &data_->types[index].name;
    if (!found) return TYPE_E_ELEMENTNOTFOUND;
    if (name) *name = SysAllocString(found->c_str());
    if (doc) *doc = nullptr;
    if (ctx) *ctx = 0;
    if (file) *file = nullptr;
    return S_OK;
  }

 private:
  std::shared_ptr<const LibData> data_;
};

TypeInfo::TypeInfo(TypeLib* lib, std::shared_ptr<const LibData> data, UINT index)
    : lib_(lib), data_(std::move(data)), index_(index), type_(data_->types[index]) {
  lib_->AddRef();
}

TypeInfo::~TypeInfo() { lib_->Release(); }

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) {
  if (!pp) return E_INVALIDARG;
  *pp = nullptr;
  if (std::find(type_.interfaces.begin(), type_.interfaces.end(), ref) == type_.interfaces.end())
    return TYPE_E_ELEMENTNOTFOUND;
  return lib_->GetTypeInfo(ref, pp);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** pp, UINT* index) {
  if (!pp) return E_INVALIDARG;
  lib_->AddRef();
  *pp = lib_;
  if (index) *index = index_;
  return S_OK;
}

}  // namespace

}  // namespace com

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  if (!szFile || !*szFile) return E_INVALIDARG;
  const std::string file(szFile);
  auto fail = [&](const std::string& why) {
    return com::SetError(TYPE_E_CANTLOADLIBRARY, "type library " + file + ": " + why);
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail("read error");
  auto data = std::make_shared<com::LibData>();
  std::string error;
  com::Reader reader(data.get());
  if (!reader.Parse(text.str(), &error)) return fail(error);
  *pptlib = new com::TypeLib(std::move(data));
  return S_OK;
}
