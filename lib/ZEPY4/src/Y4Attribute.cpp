// Y4Attribute: accessor resolution and readable form of a field.
#include "Y4Attribute.h"

#include <cstdio>
#include <ostream>

#include "Y4Class.h"
#include "Y4ComUtil.h"

// The order here must match AccessorId, because GetDispatchInfo uses one index both to pick the
// template and to pick the slot in dIds_.
const char* const Y4Attribute::kTemplates[NB_ID] = {"get%s",      "set%s",      "size%s",       "get%sAt",
                                                     "add%s",      "set%sAt",    "insert%sAt",   "removeAll%s",
                                                     "remove%sAt", "remove%s"};

Y4Attribute::Y4Attribute(Y4Class& prmClass, unsigned prmIndex, const std::string& prmName)
    : ZEPAttribute(prmClass, prmName, ZEP::Undefined), index_(prmIndex) {
  // -1 marks an unresolved accessor; ids outside the range that GetDispatchInfo resolves keep it
  // for good.
  dIds_.fill(-1);
}

Y4Attribute::~Y4Attribute() = default;

bool Y4Attribute::vIsWritable() const { return GetClass().vIsWritable(); }

void Y4Attribute::SetStringType(Y4Type::StringType prmType) {
  type_.SetStringType(prmType);
  // Only a string variant carries its length into the library's attribute; for other variant types
  // the library length is left as it was.
  if (type_.GetVariantType() == VT_BSTR) ZEPAttribute::SetLength(type_.GetLength());
}

void Y4Attribute::SetLength(std::uint16_t prmLength) {
  type_.SetLength(prmLength);
  if (type_.GetVariantType() == VT_BSTR) ZEPAttribute::SetLength(prmLength);
}

void Y4Attribute::RefersTo(Y4Type::Y4Cardinality prmCardinality, Y4Class* prmClass) {
  type_.RefersTo(prmCardinality, prmClass);
}

Y4Class* Y4Attribute::GetForeignClassP() const { return static_cast<Y4Class*>(type_.GetClassP()); }

void Y4Attribute::GetDispatchInfo(IDispatch* prmObject) {
  const bool writable = GetClass().vIsWritable();
  int first = FIRST_NORMAL;
  // A vector of a writable class resolves sizeId through removeId, eight accessors; a scalar of a
  // read-only class resolves getId alone.
  int last = writable ? LAST_NORMAL : LAST_NORMAL_READABLE;
  if (GetType() == ZEP::Vector) {
    first = FIRST_VECTOR;
    last = writable ? LAST_VECTOR : LAST_VECTOR_READABLE;
  }
  for (int i = first; i <= last; ++i) {
    std::string member = kTemplates[i];
    // Only the first "%s" is replaced, so for the field "Line" the template "get%sAt" gives
    // "getLineAt".
    member.replace(member.find("%s"), 2, GetName());
    dIds_[static_cast<std::size_t>(i)] = GetIDsOfNames(prmObject, member, false);
  }
}

void Y4Attribute::vDump(std::ostream& prmStream) const {
  std::string native = nativeName_;
  // A shorter native name is padded to 13 columns and a longer one is printed whole, so columns
  // line up only for names up to 13 characters.
  if (native.size() < 13) native.resize(13, ' ');
  prmStream << native << ' ';
  Dump(prmStream);
}
