// The connector's Java objects as COM sees them: dispatch objects whose
// members carry the Java methods' names.
#pragma once

#include <cstdint>
#include <string>

#include "comrt/dispatch.h"

namespace erpsim::connector {

// The object a "java:<class>" name binds to; null with *hr set
// (MK_E_NOOBJECT, error info naming the class) for a class the connector
// does not have.
IDispatch* NewJavaClassObject(const std::string& className, HRESULT* hr);

// A new date converter (JavaToC, CToJava) and a new item object.
IDispatch* NewDateConverter();
IDispatch* NewItem();

}  // namespace erpsim::connector
