// BoolVector: a fixed-size vector of bits, kept inside the object up to 32
// bits and in an array of 32-bit words beyond.
//
// Positions at or beyond the size read as false and ignore writes. Copies
// are deep: each vector owns its own words.
#ifndef ZEPUTL_BOOLVECTOR_H
#define ZEPUTL_BOOLVECTOR_H

#include <cstdint>

class BoolVector {
 public:
  static constexpr unsigned OptSize = 32;   // largest size kept inline
  static constexpr unsigned DataSize = 32;  // bits per word

  BoolVector() : data(0), allocSize(0) {}
  BoolVector(const BoolVector& prmOtherR);
  BoolVector& operator=(const BoolVector& prmOtherR);
  // Every object an adapter builds has a few: the inline case stays inline.
  ~BoolVector() {
    if (!IsInline()) Free();
  }

  // n bits, all 0. With the current size only the bits are cleared.
  void Init(unsigned n);
  // All bits to 0.
  void Reset();

  unsigned Size() const { return allocSize; }
  // Read and written per attribute of every object an adapter builds or
  // saves: inline.
  bool operator[](unsigned i) const {
    if (i >= allocSize) return false;
    return (Words()[i / DataSize] >> (i % DataSize)) & 1u;
  }
  void Set(unsigned i, bool v) {
    if (i >= allocSize) return;
    const std::uint32_t mask = std::uint32_t(1) << (i % DataSize);
    if (v) {
      Words()[i / DataSize] |= mask;
    } else {
      Words()[i / DataSize] &= ~mask;
    }
  }
  // At least one bit is set.
  explicit operator bool() const;
  // Number of positions (below the size) whose bit equals v.
  unsigned CountOf(bool v) const;
  // Same size and the same bits.
  bool operator==(const BoolVector& prmOtherR) const;
  bool operator!=(const BoolVector& prmOtherR) const { return !(*this == prmOtherR); }

  // True while the bits live inside the object.
  bool IsInline() const { return allocSize <= OptSize; }

 private:
  static unsigned WordCount(unsigned n) { return n <= OptSize ? 1u : (n - 1) / DataSize + 1; }
  std::uint32_t* Words() { return IsInline() ? &data : dataP; }
  const std::uint32_t* Words() const { return IsInline() ? &data : dataP; }
  void Free();

  union {
    std::uint32_t data;    // the bits, while the size is at most 32
    std::uint32_t* dataP;  // the words, for larger sizes
  };
  unsigned allocSize;  // number of bits
};

#endif  // ZEPUTL_BOOLVECTOR_H
