// Crossing between the engine's values and the COM-like runtime's VARIANT
// and IDispatch: host objects become engine objects and back.
#pragma once

#include "comrt/dispatch.h"
#include "comrt/variant.h"
#include "vbs/Variant.h"

namespace vbs {

// A VARIANT as an engine value: BYREF is read through, integer types the
// language lacks become Long (or Double when out of range), DECIMAL becomes
// Double, IDispatch becomes an engine object calling the host object, and
// arrays are copied.  Throws vbs::RuntimeError 13 for what has no value.
Variant fromVARIANT(const VARIANT& v);
// An engine value into out (cleared first): engine objects are offered to
// the host as IDispatch; arrays become SAFEARRAYs of VARIANT.
void toVARIANT(const Variant& v, VARIANT* out);
// An engine object for a host's IDispatch (takes its own reference).
ObjectPtr wrapDispatch(IDispatch* d);
// The IDispatch of an engine object, with a new reference: the host's own
// object when it came from the host, else an adapter.
IDispatch* dispatchOf(const ObjectPtr& o);

}  // namespace vbs
