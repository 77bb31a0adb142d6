// OleDBObject: one row of a table, the generic in-memory object with saving.
//
// Saving a new object inserts its modified columns; saving a stored one
// updates its modified columns in the row it was loaded from (or last saved
// to), found by the values of key 0 as they were then, so that changing a
// key attribute moves the row instead of hitting another one. On Oracle a
// text whose literal reaches 2000 characters is written after the statement
// through an updatable recordset, at most 65535 characters of it; such a
// save's statements stand or fall together (a savepoint of the database, or
// a transaction of their own where none is held), so that a text the column
// refuses leaves no row inserted or half updated.
#ifndef ZEPOLEDB_OLEDBOBJECT_H
#define ZEPOLEDB_OLEDBOBJECT_H

#include <span>

#include "ZEPInternalObjectImpl.h"
#include "mvvector.h"

class OleDBClass;

class OleDBObject : public ZEPInternalObjectImpl {
 public:
  // Longest text written through the long-text recordset, in characters.
  static constexpr std::size_t MaxLongText = 65535;
  // A quoted text literal this long goes through that recordset on Oracle.
  static constexpr std::size_t LongLiteral = 2000;

  // Empty prmValues: a new row; otherwise a row read from the database.
  OleDBObject(OleDBClass& prmClass, const mvvector<ZEPData>& prmValues);
  // The same, taking the values over (prmValues keeps its size, its
  // elements moved from).
  OleDBObject(OleDBClass& prmClass, mvvector<ZEPData>&& prmValues);

 protected:
  ~OleDBObject() override;
  // As the generic object; a number that the attribute's floating-point
  // value cannot hold exactly (a text of more digits than a double keeps, an
  // integer beyond 2^53) is kept as the nearest double, with Warning 6011
  // naming the attribute, the value and what is kept; a text or a number
  // naming the instant 1970-01-01 00:00:00 UTC goes into a date attribute as
  // no date (written as NULL), with Warning 6009 naming the attribute and
  // the value.
  using ZEPInternalObjectImpl::vSetData;
  ZEPStatus vSetData(unsigned prmAttrPos, const ZEPData& prmValue) override;
  // Ok, a Warning (3064 nothing to save, a long text cut, a number a SQLite
  // column of numeric affinity keeps as a double: 6011) or an Error (an
  // update that changed no row, 6003, among them); the object stays
  // modified unless the statement succeeded.
  ZEPStatus vSave() override;

 private:
  // The values of a key: a key of one attribute, which most tables have,
  // in place (every row read or inserted remembers its key, and a heap block
  // each would cost more than the value), a longer one in `many`.
  struct KeyStore {
    ZEPData one;
    mvvector<ZEPData> many;
    bool single = false;
    std::span<const ZEPData> View() const {
      return single ? std::span<const ZEPData>(&one, 1) : std::span<const ZEPData>(many);
    }
  };

  OleDBClass& GetOleDBClass() const;
  // The values of key 0 (false when the class has no key).
  bool KeyValues(KeyStore& prmValues) const;

  KeyStore storedKey;  // key 0 as loaded or last saved
  bool storedKeyValid = false;
};

#endif  // ZEPOLEDB_OLEDBOBJECT_H
