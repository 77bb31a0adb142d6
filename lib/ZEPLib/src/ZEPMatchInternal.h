// What the key identification of a match and the key lookup of a class
// share, private to the library: the own attribute of a key that a key path
// through foreign keys stands for.
#ifndef ZEPLIB_SRC_ZEPMATCHINTERNAL_H
#define ZEPLIB_SRC_ZEPMATCHINTERNAL_H

#include "ZEPClass.h"
#include "mvvector.h"

// A foreign key inside a key holds the values of one key of the referenced
// class in its own attributes, position by position. So the attribute A
// reached through the path K.F.RK (a key K of a class, a foreign key F of
// that class, the key RK of the referenced class that F holds) stands for
// the attribute of F at A's place in RK, an attribute of K. Paths nest
// (K.F1.RK1.F2.RK2.A). Answers that attribute of K, or null when the path
// does not start with a key, crosses no foreign key, reaches a foreign key
// through another key of the referenced class than the one it holds, or
// names an attribute that is not in its key.
const ZEPAttribute* ZEPKeyHeldAttributeP(const mvvector<const ZEPKey*>& prmPath, const ZEPAttribute& prmAttribute);

#endif
