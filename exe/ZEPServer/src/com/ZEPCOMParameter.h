// The COM collections of properties (IZEPProperties) and parameters
// (IZEPParameters) that scripts receive, and their elements.
//
//   Application.SystemParameters("VERSION")      ' the element; used as a value, its Value
//   For Each p In prmParameters : p.Value = Trim(p.Value) : Next
//
// A collection answers Count (1), Item(index | name) (default; 1-based, any
// integer variant, or a name without regard to case), _NewEnum, Parent (2).
// Item of a variant of another type is E_INVALIDARG; a number out of range
// or an unknown name is 0xA0400C09 (library message 3081) with source
// "StaticCollection object". Elements are made on first use and kept.
//
// An element (CZEPCOMProperty / CZEPCOMParameter) answers Value (default,
// get and put), Name (1), Type (2, DataTypeEnum), Attributes (3), Values
// (4, the choice list as an array), Parent (5), and for a parameter
// Direction (6). Elements work on the counted collection itself: a value
// a script puts is what the collection's owner reads afterwards (a
// service's parameters, for instance).
#ifndef ZEPSERVER_ZEPCOMPARAMETER_H
#define ZEPSERVER_ZEPCOMPARAMETER_H

#include "MVSmartPtr.h"
#include "ZEPProperty.h"
#include "comrt/ptr.h"

struct IDispatch;

// Makes the two kinds of collection. prmParent (the Application object, a
// connection wrapper) is what Parent answers; it may be null.
class CDefaultPropertyDelegate {
 public:
  // S_OK with the collection in prmResult; E_POINTER for a null collection.
  static HRESULT CreatePropertyCollection(IDispatch* prmParent,
                                          const MVSmartPtr<ZEPCollection<ZEPProperty>>& prmProperties,
                                          com::Ptr<IDispatch>& prmResult);
  static HRESULT CreateParameterCollection(IDispatch* prmParent,
                                           const MVSmartPtr<ZEPCollection<ZEPParameter>>& prmParameters,
                                           com::Ptr<IDispatch>& prmResult);
};

#endif  // ZEPSERVER_ZEPCOMPARAMETER_H
