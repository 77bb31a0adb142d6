#include "BoolVector.h"

#include <bit>
#include <cstring>

BoolVector::BoolVector(const BoolVector& prmOtherR) : data(0), allocSize(0) { *this = prmOtherR; }

BoolVector& BoolVector::operator=(const BoolVector& prmOtherR) {
  if (this == &prmOtherR) return *this;
  Init(prmOtherR.allocSize);
  std::memcpy(Words(), prmOtherR.Words(), WordCount(allocSize) * sizeof(std::uint32_t));
  return *this;
}

void BoolVector::Free() {
  if (!IsInline()) delete[] dataP;
  data = 0;
}

void BoolVector::Init(unsigned n) {
  if (n == allocSize) {
    Reset();
    return;
  }
  Free();
  allocSize = 0;
  if (n <= OptSize) {
    data = 0;
  } else {
    dataP = new std::uint32_t[WordCount(n)]();
  }
  allocSize = n;
}

void BoolVector::Reset() { std::memset(Words(), 0, WordCount(allocSize) * sizeof(std::uint32_t)); }


BoolVector::operator bool() const {
  const std::uint32_t* w = Words();
  for (unsigned k = 0; k < WordCount(allocSize); ++k) {
    if (w[k] != 0) return true;
  }
  return false;
}

// Bits beyond the size are always 0 (Set ignores them, Init clears them),
// so the set bits can be counted word by word.
unsigned BoolVector::CountOf(bool v) const {
  unsigned set = 0;
  const std::uint32_t* w = Words();
  for (unsigned k = 0; k < WordCount(allocSize); ++k) set += static_cast<unsigned>(std::popcount(w[k]));
  return v ? set : allocSize - set;
}

bool BoolVector::operator==(const BoolVector& prmOtherR) const {
  if (allocSize != prmOtherR.allocSize) return false;
  return std::memcmp(Words(), prmOtherR.Words(), WordCount(allocSize) * sizeof(std::uint32_t)) == 0;
}
