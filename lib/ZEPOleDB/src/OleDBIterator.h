// OleDBIterator: walks the rows of a select over one table or view and
// turns the current row into an object of the class when data is asked for.
//
// The first GetNext runs "select <columns> from T [where c] [order by o]";
// each later one moves one row. At the end GetNext answers Error 3051 and
// the next GetNext runs the select again from the first row. Reset goes back
// before the first row. A row's object is built once, on the first request.
#ifndef ZEPOLEDB_OLEDBITERATOR_H
#define ZEPOLEDB_OLEDBITERATOR_H

#include <string>
#include <vector>

#include "ZEPIterator.h"
#include "ZEPObject.h"
#include "ado/ado.h"
#include "mvvector.h"

class OleDBClass;

class OleDBIterator : public ZEPInternalIterator {
 public:
  // prmBatchSize is the number of rows fetched at a time; 0 means 1.
  // prmParams are bound to the '?' markers of prmCond.
  OleDBIterator(OleDBClass& prmClass, const std::string& prmCond, const std::string& prmOrderBy,
                unsigned prmBatchSize, std::vector<com::Variant> prmParams = {});
  ~OleDBIterator() override;

  // The seconds since 1970 of an OLE date read as local time; false outside
  // the dates an OLE date can hold.
  static bool VariantToMVDateTime(MVDateTime& prmDateDst, const double& prmDateSrc);

  // A new object of prmClass holding the current row of prmRecordset, whose
  // columns are the class's attributes in order; prmValues is the storage the
  // values are read into, and moved from into the object (it keeps its
  // size). A value that does not arrive exactly leaves its
  // warning in the error slot, a field that cannot be read an Error.
  static ZEPObject ReadRow(OleDBClass& prmClass, ado::Recordset& prmRecordset, mvvector<ZEPData>& prmValues);

 protected:
  ZEPStatus vGetNext() override;
  using ZEPInternalIterator::vGetData;
  ZEPData vGetData(unsigned prmOrder) const override;
  ZEPObject vGetObject() const override;
  ZEPStatus vReset() override;

 private:
  OleDBClass& GetOleDBClass() const;
  // The object of the current row, built on first request.
  const ZEPObject& GetObject() const;

  ado::RecordsetPtr rs;
  std::string condition;
  std::string orderBy;
  std::vector<com::Variant> params;
  mutable ZEPObject current;
  mutable mvvector<ZEPData> dataV;
  unsigned batchSize;
  bool initialized = false;
  mutable bool dataBinded = false;
};

#endif  // ZEPOLEDB_OLEDBITERATOR_H
