// Y4Object: reading and writing the fields of a business object, saving and
// deleting it through its manager.
#include "Y4Object.h"

#include <cstdint>

#include "Y4Adapter.h"
#include "Y4Class.h"
#include "Y4ComUtil.h"
#include "Y4Manager.h"
#include "Y4Trace.h"
#include "ZEPAdapter.h"
#include "ZEPError.h"
#include "ZEPMonitoring.h"
#include "ZEPVector.h"

namespace {

ZEPStatus Mapped(const char* prmFile, unsigned prmLine, const com::ComError& prmError) {
  return ZEPSetComContext(prmError, ZEPY4MapComStatus(prmFile, prmLine, prmError));
}

}  // namespace

Y4Object::Y4Object(Y4Class& prmClass, IDispatch* prmObject, bool prmAdded)
    : ZEPInternalObject(prmClass), object_(prmObject), added_(prmAdded) {
  prmClass.GetDispatchInfo(prmObject);
}

Y4Object::~Y4Object() = default;

IDispatch* Y4Object::GetDispatch() const {
  if (object_) object_->AddRef();
  return object_.Get();
}

Y4Class* Y4Object::Class() const { return static_cast<Y4Class*>(GetClassP()); }

const Y4Attribute* Y4Object::Attribute(unsigned prmAttrPos) const {
  const Y4Class* cls = Class();
  return cls ? cls->GetAttribute(prmAttrPos) : nullptr;
}

bool Y4Object::vIsWritable() const { return Class() && Class()->vIsWritable(); }

void Y4Object::Holds(const ZEPObject& prmHeld) const {
  if (auto* held = dynamic_cast<Y4Object*>(prmHeld.GetInternalObjectP())) held->written_ = GetWrittenP();
}

void Y4Object::Changed() const {
  if (Class()) Class()->GetManager().NoteChanged(GetWrittenP());
}

// A field whose getter answers an object but that refers to no class has no
// class to make the object of: refused rather than wrapped in nothing.
ZEPData Y4Object::GetData(IDispatch* prmObject, const Y4Attribute& prmAttribute) {
  com::Variant value = com::Invoke(prmObject, prmAttribute.GetDispId(Y4Attribute::getId), DISPATCH_METHOD);
  if (value.vt == VT_DISPATCH && prmAttribute.GetType() != ZEP::DateTime) {
    if (!value.pdispVal) return ZEPData(0L, ZEP::Null);
    Y4Class* target = prmAttribute.GetForeignClassP();
    if (!target) com::ThrowComError(E_INVALIDARG);
    const ZEPObject object = target->NewObject(value.pdispVal, false);
    return ZEPData(&object);
  }
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return ZEPData(0L, ZEP::Null);
  ZEPData result;
  if (prmAttribute.vIsStripped()) {
    ZEPVariantAsData(result, value, prmAttribute.GetType());
  } else {
    if (value.vt != VT_BSTR) value.ChangeType(VT_BSTR);
    result = ZEPData(value.ToString());
  }
  // The instant 1970-01-01 00:00:00 UTC is the "no date" value here: a
  // date the backend holds there reads as none, and the reader is told.
  if (result.GetType() == ZEP::DateTime && result.AsDateTime().IsNull()) {
    const std::string shown = value.vt == VT_BSTR ? value.ToString() : std::string("1970-01-01 00:00:00 UTC");
    const ZEPClass& cls = prmAttribute.GetClass();
    ZEPAdapter::gAddError(ZEPWarningStr(__FILE__, __LINE__, Y4Msg::DateIsNoDate,
                                        "The date of attribute \"%s\" of class \"%s\" is the instant 1970-01-01 "
                                        "00:00:00 UTC ('%s'), which is the no-date value: it is read as no date",
                                        prmAttribute.GetName().c_str(), cls.GetName().c_str(), shown.c_str()));
  }
  return result;
}

unsigned Y4Object::vGetCount(unsigned prmAttrPos) const {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_READ_OBJECT_FIELDMonitor);
  if (!object_) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject));
    return 0;
  }
  const Y4Attribute* attribute = Attribute(prmAttrPos);
  if (!attribute || attribute->GetType() != ZEP::Vector) {
    ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown));
    return 0;
  }
  try {
    return static_cast<unsigned>(DispatchLong(object_.Get(), attribute->GetDispId(Y4Attribute::sizeId)));
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(Mapped(__FILE__, __LINE__, e));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  return 0;
}

ZEPData Y4Object::vGetData(unsigned prmAttrPos, unsigned prmBegin, unsigned prmNbElm) const {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_READ_OBJECT_FIELDMonitor);
  const Y4Attribute* attribute = Attribute(prmAttrPos);
  if (!object_ || !attribute) return ZEPData();
  try {
    if (attribute->GetType() != ZEP::Vector) {
      const ZEPData value = GetData(object_.Get(), *attribute);
      if (value.GetType() == ZEP::Object) Holds(value.AsObject());
      return value;
    }
    const int32_t size = DispatchLong(object_.Get(), attribute->GetDispId(Y4Attribute::sizeId));
    const unsigned n = size > 0 ? static_cast<unsigned>(size) : 0;
    if (prmBegin > n) {
      ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::VectorStart));
      return ZEPData();
    }
    const unsigned count = prmNbElm > n - prmBegin ? n - prmBegin : prmNbElm;
    Y4Class* element = attribute->GetForeignClassP();
    auto* vector = new ZEPVector();
    const ZEPData result(vector, ZEP::TakeOwnership);
    for (unsigned p = prmBegin; p < prmBegin + count; ++p) {
      com::Ptr<IDispatch> item = DispatchObject(object_.Get(), attribute->GetDispId(Y4Attribute::getAtId),
                                                {static_cast<int32_t>(p)});
      if (!element) com::ThrowComError(E_INVALIDARG);
      vector->push_back(element->NewObject(item.Get(), false));
      Holds(vector->back());
    }
    return result;
  } catch (const com::ComError& e) {
    ZEPAdapter::gAddError(Mapped(__FILE__, __LINE__, e));
  } catch (const ZEPStatus& s) {
    ZEPAdapter::gAddError(s);
  }
  return ZEPData();
}

ZEPStatus Y4Object::vSetData(unsigned prmAttrPos, const ZEPData& prmValue) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_WRITE_OBJECT_FIELDMonitor);
  if (!object_) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  const Y4Attribute* attribute = Attribute(prmAttrPos);
  if (!attribute) return ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown);
  const ZEP::DataType native = attribute->GetNativeType();
  const bool integral = native == ZEP::Integer || native == ZEP::Duration || native == ZEP::ValueList;
  // A null is written as the ERP's empty value where a field has one (the
  // empty text, no date, no object). A boolean field has none: the field is
  // left as it is, and the object says so. Nor has a number: a null there
  // would be a number the source never held (-1, or the 0 an unset number
  // reads as), so the object fails, naming the field.
  if (prmValue.GetType() == ZEP::Null && attribute->GetVariantType() == VT_BOOL)
    return ZEPWarningStr(__FILE__, __LINE__, Y4Msg::NullNotWritten,
                         "Attribute \"%s\" of class \"%s\" is a boolean of the ERP, which has no null: the null was "
                         "not written and the field keeps its value (-1 would read as True)",
                         attribute->GetName().c_str(), Class()->GetName().c_str());
  if (prmValue.IsNull() && (integral || native == ZEP::Float))
    return ZEPErrorStr(__FILE__, __LINE__, Y4Msg::NullNotWritten,
                       "Attribute \"%s\" of class \"%s\" is a number of the ERP, which has no null: the object is "
                       "not written",
                       attribute->GetName().c_str(), Class()->GetName().c_str());
  // A text that is no number or date, or a number beyond the range of the
  // field (the connector's integers have 32 bits), is refused rather than
  // sent as the conversion's fallback.
  ZEPData converted;
  const ZEPData* sent = &prmValue;
  if (!prmValue.IsNull() && (integral || native == ZEP::Float || native == ZEP::DateTime)) {
    if (!converted.AssignConvertedValueOf(prmValue, native) ||
        (integral && (converted.AsInteger(0) < INT32_MIN || converted.AsInteger(0) > INT32_MAX)))
      return attribute->NotConvertible(__FILE__, __LINE__, prmValue);
    sent = &converted;
  }
  try {
    com::Variant value;
    ZEPDataAsVariant(value, *sent, native);
    DispatchCall(object_.Get(), attribute->GetDispId(Y4Attribute::setId), VT_EMPTY, {value});
  } catch (const com::ComError& e) {
    return Mapped(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
  Changed();
  return ZEPStatus();
}

ZEPObject Y4Object::vGetVectorData(unsigned, unsigned, const mvvector<ZEPData>&) const {
  ZEPAdapter::gAddError(ZEPError(__FILE__, __LINE__, Y4Msg::NotImplemented));
  return ZEPObject();
}

// The element must be a business object of this adapter: an empty handle
// or another adapter's object is refused before anything is called.
ZEPStatus Y4Object::vAddVectorData(unsigned prmAttrPos, const ZEPObject& prmObj, int) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_WRITE_OBJECT_FIELDMonitor);
  if (!object_) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  const Y4Attribute* attribute = Attribute(prmAttrPos);
  if (!attribute || attribute->GetType() != ZEP::Vector) return ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown);
  if (!prmObj.IsValid()) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  const auto* element = dynamic_cast<const Y4Object*>(prmObj.GetInternalObjectP());
  if (!element || !element->object_) return ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown);
  try {
    DispatchCall(object_.Get(), attribute->GetDispId(Y4Attribute::addId), VT_EMPTY,
                 {com::Variant(element->object_.Get())});
  } catch (const com::ComError& e) {
    return Mapped(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
  Changed();
  return ZEPStatus();
}

ZEPStatus Y4Object::vDelVectorData(unsigned, unsigned, const mvvector<ZEPData>&) {
  return ZEPError(__FILE__, __LINE__, Y4Msg::NotImplemented);
}

ZEPStatus Y4Object::vDelVectorData(unsigned prmAttrPos, int prmObjPos) {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_WRITE_OBJECT_FIELDMonitor);
  if (!object_) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  const Y4Attribute* attribute = Attribute(prmAttrPos);
  if (!attribute || attribute->GetType() != ZEP::Vector) return ZEPError(__FILE__, __LINE__, Y4Msg::AttributeUnknown);
  try {
    DispatchCall(object_.Get(), attribute->GetDispId(Y4Attribute::removeAtId), VT_EMPTY,
                 {static_cast<int32_t>(prmObjPos)});
  } catch (const com::ComError& e) {
    return Mapped(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
  Changed();
  return ZEPStatus();
}

// A new object goes to its manager once; it stays new when that fails. An
// existing one sends nothing: its changes are in the business object
// already, and the save keeps them for the commit (NoteSaved).
ZEPStatus Y4Object::vSave() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_SAVE_OBJECTMonitor);
  if (!object_ || !Class()) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  if (added_) {
    try {
      Class()->GetManager().add(object_.Get());
    } catch (const com::ComError& e) {
      return Mapped(__FILE__, __LINE__, e);
    } catch (const ZEPStatus& s) {
      return s;
    }
    added_ = false;
  }
  if (!written_) Class()->GetManager().NoteSaved(object_.Get());
  return ZEPStatus();
}

ZEPStatus Y4Object::vDelete() {
  Y4_TRACE();
  ZEPMonitoringSection section(gY4_DELETE_OBJECTMonitor);
  if (!object_ || !Class()) return ZEPError(__FILE__, __LINE__, Y4Msg::InvalidObject);
  try {
    Class()->GetManager().remove(object_.Get());
  } catch (const com::ComError& e) {
    return Mapped(__FILE__, __LINE__, e);
  } catch (const ZEPStatus& s) {
    return s;
  }
  // Its changes go with its delete.
  if (!written_) Class()->GetManager().NoteSaved(object_.Get());
  return ZEPStatus();
}
