// ZEPVector: dump. (Minimal form; see ZEPVector.h.)
#include "ZEPVector.h"

#include <ostream>

#include "mvcore/MVDebug.h"

void ZEPVector::Dump(std::ostream& prmStream, bool prmDeep, int prmLevel) const {
  MVExecBlock block("ZEPVector::Dump");
  for (size_type i = 0; i < size(); ++i) {
    if (i != 0) prmStream << '\n';
    (*this)[i].Dump(prmStream, prmDeep, prmLevel);
  }
}

std::ostream& operator<<(std::ostream& prmStream, const ZEPVector& prmVector) {
  prmVector.Dump(prmStream, false, 0);
  return prmStream;
}
