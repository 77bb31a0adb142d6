// Reading definition documents and writing the type library of a bundle.
#include "erpsim/definitions.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "comrt/guid.h"
#include "comrt/typelib.h"
#include "comrt/variant.h"

namespace erpsim {

namespace {

// ---------------------------------------------------------------------------
// A small element tree.

struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<Element>> children;
  std::string text;  // character data directly inside
  const std::string* document = nullptr;  // the path of the document it stands in
  unsigned long line = 0;                 // the line of its start tag

  std::string Attr(const char* name) const {
    for (const auto& [k, v] : attrs)
      if (k == name) return v;
    return "";
  }
  bool HasAttr(const char* name) const {
    return std::any_of(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; });
  }
  std::string Text() const {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  }
  std::vector<const Element*> Children(const char* tag) const {
    std::vector<const Element*> out;
    for (const auto& c : children)
      if (c->tag == tag) out.push_back(c.get());
    return out;
  }
};

struct TreeBuilder {
  // Definitions stand a few levels deep; the readers of the tree (and its
  // destruction) recurse, so a deeper document is refused while it is read.
  static constexpr size_t kMaxDepth = 256;

  XML_Parser parser = nullptr;
  bool tooDeep = false;
  const std::string* document = nullptr;
  std::unique_ptr<Element> root;
  std::vector<Element*> open;

  static void Start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* b = static_cast<TreeBuilder*>(data);
    if (b->open.size() >= kMaxDepth) {
      b->tooDeep = true;
      XML_StopParser(b->parser, XML_FALSE);
      return;
    }
    auto e = std::make_unique<Element>();
    e->tag = name;
    e->document = b->document;
    e->line = XML_GetCurrentLineNumber(b->parser);
    for (size_t i = 0; attrs[i]; i += 2) e->attrs.emplace_back(attrs[i], attrs[i + 1]);
    Element* raw = e.get();
    if (b->open.empty()) b->root = std::move(e);
    else b->open.back()->children.push_back(std::move(e));
    b->open.push_back(raw);
  }
  static void End(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->open.pop_back(); }
  static void Text(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<TreeBuilder*>(data);
    if (!b->open.empty()) b->open.back()->text.append(s, static_cast<size_t>(len));
  }
};

bool ParseDocument(const DefinitionDocument& doc, std::unique_ptr<Element>* root, std::string* error) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
  TreeBuilder builder;
  builder.parser = parser.get();
  builder.document = &doc.path;
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &TreeBuilder::Start, &TreeBuilder::End);
  XML_SetCharacterDataHandler(parser.get(), &TreeBuilder::Text);
  if (XML_Parse(parser.get(), doc.text.data(), static_cast<int>(doc.text.size()), XML_TRUE) != XML_STATUS_OK) {
    *error = doc.path + ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
             std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ": " +
             (builder.tooDeep ? "elements nested more than " + std::to_string(TreeBuilder::kMaxDepth) + " deep"
                              : std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))));
    return false;
  }
  *root = std::move(builder.root);
  return true;
}

// "<document>: line <n>" of an element, for messages about what it defines.
std::string Location(const Element& e) {
  return (e.document ? *e.document : std::string("?")) + ": line " + std::to_string(e.line);
}

bool SameNoCase(const std::string& a, const char* b) {
  const std::string_view v(b);
  return a.size() == v.size() && std::equal(a.begin(), a.end(), v.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// ---------------------------------------------------------------------------
// Collecting definitions.

struct Collected {
  std::map<std::string, const Element*> elementDefs, queryDefs, managerDefs;
};

void Collect(const Element& e, Collected* c) {
  if (e.tag == "ElementDef") c->elementDefs[e.HasAttr("Id") ? e.Attr("Id") : e.Attr("Type")] = &e;
  else if (e.tag == "QueryDef") c->queryDefs[e.Attr("Type")] = &e;
  else if (e.tag == "ManagerDef") c->managerDefs[e.Attr("Type")] = &e;
  for (const auto& child : e.children) Collect(*child, c);
}

bool IsClass(const Element& def) { return def.Attr("Model") == "Elements"; }

bool IsMany(const std::string& occurs) { return occurs == "ZeroOrMore" || occurs == "OneOrMore"; }

void ReadGroup(const Element& group, const Collected& c, ClassDefinition* cls) {
  const bool many = IsMany(group.Attr("Occurs"));
  for (const auto& child : group.children) {
    if (child->tag == "Group") {
      ReadGroup(*child, c, cls);
      continue;
    }
    if (child->tag != "Element") continue;
    auto def = c.elementDefs.find(child->Text());
    if (def == c.elementDefs.end()) continue;
    FieldDefinition f;
    f.name = child->Text();
    f.definedAt = Location(*def->second);
    f.column = def->second->Attr("RelatedColumn");
    if (f.column.empty()) f.column = def->second->Attr("Type");
    f.length = std::atoi(def->second->Attr("Length").c_str());
    if (IsClass(*def->second)) {
      f.vector = many;
      f.object = !many;
    } else {
      f.datatype = def->second->HasAttr("Datatype") ? def->second->Attr("Datatype") : "string";
    }
    cls->fields.push_back(std::move(f));
  }
}

VARTYPE OperandType(const Element& def) {
  if (IsClass(def)) return VT_DISPATCH;
  return ArgumentType(def.HasAttr("Datatype") ? def.Attr("Datatype") : "string");
}

// ---------------------------------------------------------------------------
// Writing the type library.

std::string Escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// A GUID derived from text: two FNV-1a hashes, marked as a name-based GUID
// of our own (version 8, RFC 4122 variant).
GUID NameGuid(const std::string& text) {
  auto fnv = [&](uint64_t h) {
    for (unsigned char ch : text) {
      h ^= ch;
      h *= 0x100000001B3ull;
    }
    return h;
  };
  const uint64_t a = fnv(0xCBF29CE484222325ull);
  const uint64_t b = fnv(a ^ 0x9E3779B97F4A7C15ull);
  GUID g;
  g.Data1 = static_cast<uint32_t>(a >> 32);
  g.Data2 = static_cast<uint16_t>(a >> 16);
  g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x8000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Writes a type library. Names in a library are compared without regard to
// case: two coclasses, or two members of one coclass, whose names differ in
// case only would answer to one name (a member's calls would reach the
// other), so the first such pair is kept as the error and the library is
// not to be used.
class LibraryWriter {
 public:
  explicit LibraryWriter(std::string name) : name_(std::move(name)) {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<!-- Written by erpsim-admin typelib from the definition documents. -->\n";
    out_ += "<TypeLibrary name=\"" + Escape(name_) + "\" guid=\"" + com::GuidToString(NameGuid(name_ + "\nlibrary")) +
            "\">\n";
  }
  void BeginCoClass(const std::string& coclass) {
    Unique(coclasses_, coclass, name_ + ": the coclasses");
    coclass_ = coclass;
    out_ += "  <CoClass name=\"" + Escape(coclass) + "\" guid=\"" +
            com::GuidToString(NameGuid(name_ + "\ncoclass\n" + coclass)) + "\">\n";
    out_ += "    <Interface name=\"I" + Escape(coclass) + "\" guid=\"" +
            com::GuidToString(NameGuid(name_ + "\ninterface\n" + coclass)) + "\">\n";
    members_.clear();
  }
  void Method(const std::string& name, VARTYPE result, std::vector<std::pair<std::string, VARTYPE>> params = {}) {
    Unique(members_, name, coclass_ + ": the members");
    out_ += "      <Method name=\"" + Escape(name) + "\" returns=\"" + com::VarTypeName(result) + "\"";
    if (params.empty()) {
      out_ += "/>\n";
      return;
    }
    out_ += ">\n";
    for (const auto& [pname, vt] : params)
      out_ += "        <Param name=\"" + Escape(pname) + "\" vt=\"" + com::VarTypeName(vt) + "\"/>\n";
    out_ += "      </Method>\n";
  }
  void EndCoClass() { out_ += "    </Interface>\n  </CoClass>\n"; }
  // The library, or false with the first clash of names.
  bool Finish(std::string* xml, std::string* error) {
    if (!error_.empty()) {
      *error = error_;
      return false;
    }
    *xml = out_ + "</TypeLibrary>\n";
    return true;
  }

 private:
  // Notes name in names (lower case -> as written); a name there already
  // makes the first clash the error.
  void Unique(std::map<std::string, std::string>& names, const std::string& name, const std::string& what) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto [at, fresh] = names.emplace(lower, name);
    if (!fresh && error_.empty()) {
      error_ = what + " \"" + at->second + "\" and \"" + name +
               "\" would answer to one name (names are compared without regard to case): rename one of their "
               "definitions";
    }
  }

  std::string name_;
  std::string out_;
  std::string coclass_;
  std::map<std::string, std::string> coclasses_, members_;
  std::string error_;
};

}  // namespace

VARTYPE ArgumentType(const std::string& datatype) {
  for (const char* t : {"string", "dateTime.tz", "date", "time", "time.tz", "bin.base64"})
    if (SameNoCase(datatype, t)) return VT_BSTR;
  if (SameNoCase(datatype, "dateTime")) return VT_DISPATCH;
  for (const char* t : {"boolean", "i1", "ui1", "i2", "ui2", "enumeration", "int", "i4", "ui4", "i8", "ui8"})
    if (SameNoCase(datatype, t)) return VT_I4;
  if (SameNoCase(datatype, "r4") || SameNoCase(datatype, "r8")) return VT_R8;
  return VT_VARIANT;
}

bool ReadDefinitions(const std::vector<DefinitionDocument>& documents, Definitions* out, std::string* error) {
  *out = Definitions();
  std::vector<std::unique_ptr<Element>> trees;
  Collected c;
  for (const DefinitionDocument& doc : documents) {
    std::unique_ptr<Element> root;
    if (!ParseDocument(doc, &root, error)) return false;
    Collect(*root, &c);
    trees.push_back(std::move(root));
  }
  for (const auto& [key, def] : c.elementDefs) {
    if (!IsClass(*def)) continue;
    // A class is known by its name: a nameless one could be neither
    // listed nor registered.
    if (key.empty()) {
      *error = Location(*def) + ": a class definition (Model=\"Elements\") has neither Id nor Type";
      return false;
    }
    ClassDefinition cls;
    cls.name = key;
    cls.nativeName = def->Attr("Type");
    cls.definedAt = Location(*def);
    cls.writable = def->Attr("ReadOnly") != "True";
    const auto groups = def->Children("Group");
    if (groups.size() == 1) ReadGroup(*groups[0], c, &cls);
    out->classes.push_back(std::move(cls));
  }
  std::set<std::string> seen;
  for (const auto& [key, manager] : c.managerDefs) {
    for (const Element* query : manager->Children("Query")) {
      const std::string name = query->Text();
      auto def = c.queryDefs.find(name);
      if (def == c.queryDefs.end() || !seen.insert(name).second) continue;
      // A query is called by its name: a nameless one would be a manager
      // member that no caller can name, and a library its reader refuses.
      if (name.empty()) {
        *error = Location(*def->second) + ": a query definition (QueryDef) named by a manager has no Type";
        return false;
      }
      QueryDefinition q;
      q.name = name;
      for (const Element* params : def->second->Children("Parameters")) {
        for (const Element* operand : params->Children("Element")) {
          auto operandDef = c.elementDefs.find(operand->Text());
          if (operandDef == c.elementDefs.end()) continue;
          const Element& od = *operandDef->second;
          const std::string scope = operand->Attr("Scope");
          OperandDefinition o;
          o.name = operand->Text();
          o.scope = scope == "InOut" || scope == "Out" ? scope : "In";
          o.vt = OperandType(od);
          o.datatype = od.HasAttr("Datatype") ? od.Attr("Datatype") : "string";
          if (!od.Attr("RelatedTable").empty()) o.nativeName = od.Attr("RelatedTable") + "." + od.Attr("RelatedColumn");
          q.operands.push_back(std::move(o));
        }
      }
      q.dll = def->second->Attr("Language") == "ZoltaDLL";
      const auto returns = def->second->Children("Return");
      if (returns.size() == 1 && returns[0]->Children("Element").size() == 1) {
        const Element* result = returns[0]->Children("Element")[0];
        auto resultDef = c.elementDefs.find(result->Text());
        if (resultDef != c.elementDefs.end() && IsClass(*resultDef->second)) {
          q.returnClass = result->Text();
          q.returnsMany = IsMany(result->Attr("Occurs"));
        }
      }
      out->queries.push_back(std::move(q));
    }
  }
  return true;
}

const ClassDefinition* Definitions::FindClass(const std::string& name) const {
  for (const ClassDefinition& c : classes)
    if (c.name == name) return &c;
  return nullptr;
}

const QueryDefinition* Definitions::FindQuery(const std::string& name) const {
  for (const QueryDefinition& q : queries)
    if (q.name == name) return &q;
  return nullptr;
}

bool ReadBackend(const DefinitionDocument& backend, Definitions* out, std::string* error) {
  std::unique_ptr<Element> root;
  if (!ParseDocument(backend, &root, error)) return false;
  if (root->tag != "Backend") {
    *error = backend.path + ": the document element must be Backend, not " + root->tag;
    return false;
  }
  for (const Element* service : root->Children("Service")) {
    if (service->Attr("Query").empty() || service->Text().empty()) {
      *error = backend.path + ": a Service needs a Query and its SQL";
      return false;
    }
    out->serviceSql[service->Attr("Query")] = service->Text();
  }
  for (const Element* seed : root->Children("Seed")) out->seedSql.push_back(seed->Text());
  for (const Element* store : root->Children("Store")) {
    const std::string cls = store->Attr("Class");
    if (cls.empty()) {
      *error = backend.path + ": a Store names no Class";
      return false;
    }
    out->storedClasses.push_back(cls);
  }
  for (const Element* call : root->Children("MultipleCall")) {
    const std::string query = call->Attr("Query");
    if (query.empty()) {
      *error = backend.path + ": a MultipleCall names no Query";
      return false;
    }
    out->multipleCallQueries.push_back(query);
  }
  return true;
}

bool ReadBundle(const std::string& bundle, Definitions* out, std::string* error) {
  std::vector<DefinitionDocument> documents;
  if (!ReadDefinitionDocuments(bundle, &documents, error)) return false;
  if (documents.empty()) {
    *error = bundle + ": no definition documents in " + kDefinitionFolder + "/";
    return false;
  }
  if (!ReadDefinitions(documents, out, error)) return false;
  const std::filesystem::path backendFile = std::filesystem::path(bundle) / kBackendFile;
  std::error_code ec;
  if (!std::filesystem::exists(backendFile, ec)) return true;
  std::ifstream in(backendFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    *error = backendFile.string() + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return ReadBackend({kBackendFile, backendFile.string(), text.str()}, out, error);
}

bool TypeLibraryXml(const std::string& libraryName, const Definitions& definitions, std::string* xml,
                    std::string* error) {
  LibraryWriter w(libraryName);
  w.BeginCoClass(libraryName + "Manager");
  w.Method("initialize", VT_VOID, {{"busComponent", VT_BSTR}});
  w.Method("getTimeOut", VT_I4);
  w.Method("setTimeOut", VT_VOID, {{"timeOut", VT_I4}});
  w.Method("add", VT_VOID, {{"object", VT_DISPATCH}});
  w.Method("remove", VT_VOID, {{"object", VT_DISPATCH}});
  w.Method("synchronize", VT_VOID);
  w.Method("release", VT_VOID, {{"object", VT_DISPATCH}});
  w.Method("releaseAll", VT_VOID);
  w.Method("close", VT_VOID);
  w.Method("getException", VT_DISPATCH);
  w.Method("cancelCalls", VT_VOID, {{"untilWithdrawn", VT_BOOL}});
  w.Method("withdrawCancel", VT_VOID);
  for (const QueryDefinition& q : definitions.queries) {
    std::vector<std::pair<std::string, VARTYPE>> params;
    for (const OperandDefinition& o : q.operands)
      if (o.scope != "Out") params.emplace_back(o.name, o.vt);
    const bool multiple = std::find(definitions.multipleCallQueries.begin(), definitions.multipleCallQueries.end(),
                                    q.name) != definitions.multipleCallQueries.end();
    if (multiple) w.Method("add" + q.name, VT_VOID, params);
    w.Method(q.name, VT_DISPATCH, std::move(params));
  }
  if (!definitions.multipleCallQueries.empty()) w.Method("getIterator", VT_DISPATCH);
  w.EndCoClass();

  for (const ClassDefinition& cls : definitions.classes) {
    w.BeginCoClass(cls.name);
    w.Method("isSynchronizable", VT_BOOL);
    w.Method("type", VT_BSTR);
    for (const FieldDefinition& f : cls.fields) {
      if (!f.vector) {
        w.Method("get" + f.name, VT_VARIANT);
        if (cls.writable) w.Method("set" + f.name, VT_I4, {{"value", VT_VARIANT}});
        continue;
      }
      w.Method("size" + f.name, VT_I4);
      w.Method("get" + f.name + "At", VT_DISPATCH, {{"index", VT_I4}});
      if (!cls.writable) continue;
      w.Method("add" + f.name, VT_I4, {{"element", VT_DISPATCH}});
      w.Method("set" + f.name + "At", VT_I4, {{"index", VT_I4}, {"element", VT_DISPATCH}});
      w.Method("insert" + f.name + "At", VT_I4, {{"index", VT_I4}, {"element", VT_DISPATCH}});
      w.Method("removeAll" + f.name, VT_I4);
      w.Method("remove" + f.name + "At", VT_I4, {{"index", VT_I4}});
      w.Method("remove" + f.name, VT_I4, {{"element", VT_DISPATCH}});
    }
    w.EndCoClass();
  }
  return w.Finish(xml, error);
}

}  // namespace erpsim
