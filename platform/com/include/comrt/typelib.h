// comrt/typelib.h: type libraries read from files.
//
// A type library file is XML of this form (UTF-8):
//
//   <TypeLibrary name="Sales" guid="{...}">              guid optional
//     <CoClass name="SalesManager" guid="{...}">          guid required
//       <Interface name="ISalesManager" guid="{...}">     guid optional
//         <Method name="initialize" returns="VT_VOID">    returns: VT_VOID if absent
//           <Param name="dn" vt="VT_BSTR"/>               name optional ("p<n>")
//         </Method>
//         <Method name="Count" kind="propget" returns="VT_I4" id="7"/>
//       </Interface>
//     </CoClass>
//   </TypeLibrary>
//
// Types are written as the names of their VARENUM constants.  A method's
// kind is "method" (the default), "propget", "propput" or "propputref"; its
// member id is given by "id" or else that of an earlier member of the same
// name in the interface, or else the next free number from 1.
//
// LoadTypeLib answers an ITypeLib whose type infos are, in document order,
// each coclass (TKIND_COCLASS: GetRefTypeOfImplType/GetRefTypeInfo lead to
// its interfaces, the first one flagged default) followed by its interfaces
// (TKIND_DISPATCH, with a FUNCDESC per method).  Names compare without
// regard to case.  The objects are immutable and may be used from any thread.
#pragma once

#include <string_view>

#include "comrt/hresult.h"
#include "comrt/typeinfo.h"
#include "comrt/types.h"

// Reads the type library file szFile.  TYPE_E_CANTLOADLIBRARY when the
// file cannot be read or is not a valid type library; the thread's error
// info then says why, naming the file, line and column.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);

namespace com {

// The VARENUM name of a base type as type library files write it
// ("VT_BSTR"); null for a type that has no name there (BYREF, ARRAY and
// VECTOR forms included).
const char* VarTypeName(VARTYPE vt);
// The reverse; false for an unknown name.
bool VarTypeFromName(std::string_view name, VARTYPE* vt);

}  // namespace com
