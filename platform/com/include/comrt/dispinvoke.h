// comrt/dispinvoke.h: calling IDispatch objects from C++ by name or
// DISPID, with failures thrown as com::ComError.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "comrt/dispatch.h"
#include "comrt/errorinfo.h"
#include "comrt/variant.h"

namespace com {

// The DISPID of a member name (case-insensitive); DISP_E_UNKNOWNNAME when
// the object has no such member.
HRESULT GetDispId(IDispatch* disp, const char* name, DISPID* id);

// Calls a member with positional arguments given in natural order (they are
// passed reversed, as DISPPARAMS wants).  For DISPATCH_PROPERTYPUT and
// PUTREF the last argument is the value and goes as the named
// DISPID_PROPERTYPUT argument.  Pass a Variant holding VT_BYREF|... to
// give an argument by reference.  Throws ComError: for DISP_E_EXCEPTION it
// carries the callee's HRESULT, description and source from EXCEPINFO;
// E_POINTER for a null object.
Variant Invoke(IDispatch* disp, DISPID id, uint16_t flags, std::initializer_list<Variant> args = {});
Variant Invoke(IDispatch* disp, const char* name, uint16_t flags, std::initializer_list<Variant> args = {});

// Same, from arguments already laid out as DISPPARAMS wants them.
Variant InvokeRaw(IDispatch* disp, DISPID id, uint16_t flags, DISPPARAMS* params);

// The ComError that an Invoke failure stands for (from EXCEPINFO when hr is
// DISP_E_EXCEPTION); frees the EXCEPINFO's strings.
ComError ErrorFromInvoke(HRESULT hr, EXCEPINFO* ei);

}  // namespace com
