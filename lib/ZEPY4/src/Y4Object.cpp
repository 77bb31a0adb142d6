// Y4Object: reading the fields of a business object.
#include "Y4Object.h"

#include "Y4Adapter.h"
#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"

Y4Object::Y4Object(Y4Class& prmClass, IDispatch* prmObject, bool prmAdded)
    : ZEPInternalObject(prmClass), object_(prmObject), added_(prmAdded) {
  prmClass.GetDispatchInfo(prmObject);
}

Y4Object::~Y4Object() = default;

IDispatch* Y4Object::GetDispatch() const {
  if (object_) object_->AddRef();
  return object_.Get();
}

ZEPData Y4Object::GetData(IDispatch* prmObject, const Y4Attribute& prmAttribute) {
  com::Variant value = com::Invoke(prmObject, prmAttribute.GetDispId(Y4Attribute::getId), DISPATCH_METHOD);
  if (value.vt == VT_EMPTY || value.vt == VT_NULL || (value.vt == VT_DISPATCH && !value.pdispVal))
    return ZEPData(0L, ZEP::Null);
  if (value.vt == VT_DISPATCH && prmAttribute.GetType() != ZEP::DateTime) {
    Y4Class* target = prmAttribute.GetForeignClassP();
    if (!target) com::ThrowComError(E_INVALIDARG);
    const ZEPObject object = target->NewObject(value.pdispVal, false);
    return ZEPData(&object);
  }
  ZEPData result;
  ZEPVariantAsData(result, value, prmAttribute.vIsStripped() ? static_cast<ZEP::DataType>(prmAttribute.GetType()) : ZEP::String);
  return result;
}

ZEPData Y4Object::vGetData(unsigned prmAttrPos, unsigned, unsigned) const {
  const Y4Class* cls = static_cast<const Y4Class*>(GetClassP());
  const Y4Attribute* attribute = cls ? cls->GetAttribute(prmAttrPos) : nullptr;
  if (!attribute) return ZEPData();
  if (attribute->GetType() == ZEP::Vector) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, ZEPMsg::NotImplemented));
    return ZEPData();
  }
  try {
    return GetData(object_.Get(), *attribute);
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(ZEPSetComContext(e, ZEPY4MapComStatus(__FILE__, __LINE__, e)));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  return ZEPData();
}
