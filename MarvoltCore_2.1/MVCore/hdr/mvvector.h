// mvvector, mvpointervector: vectors whose first block is small and whose
// growth doubles afterwards.
//
// An mvvector is a std::vector with one difference: the block that its first
// single-element insertion allocates holds `chunk_size()` elements (10 unless
// given, never more than 256 KiB), and every later single-element insertion
// into a full block doubles it. Everything else (range insertion, erase,
// resize, reserve, at, iterators) is std::vector's. Many small vectors thus
// stay small, and insertion stays amortised constant.
//
// mvpointervector holds plain pointers and never owns what they point to.
#ifndef MVCORE_MVVECTOR_H
#define MVCORE_MVVECTOR_H

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
class mvvector : public std::vector<T> {
 public:
  using base_type = std::vector<T>;
  using typename base_type::const_iterator;
  using typename base_type::iterator;
  using typename base_type::size_type;
  using typename base_type::value_type;

  // The first block is never larger than this many bytes.
  static constexpr std::size_t kMaxChunkBytes = 262144;

  // An empty vector without a block. A chunk of 0 means 10; a chunk above
  // 262144 / sizeof(T) is cut down to that.
  explicit mvvector(unsigned int prmChunkSize = 10)
      : chunkSize(ClampChunk(prmChunkSize)) {}

  // The copy holds exactly the source's elements and takes over its chunk.
  mvvector(const mvvector& prmVectorR)
      : base_type(), chunkSize(prmVectorR.chunkSize) {
    base_type::reserve(prmVectorR.size());
    base_type::insert(base_type::end(), prmVectorR.begin(), prmVectorR.end());
  }
  mvvector(mvvector&& prmVectorR) noexcept
      : base_type(std::move(static_cast<base_type&>(prmVectorR))),
        chunkSize(prmVectorR.chunkSize) {}

  mvvector(std::initializer_list<T> prmInit)
      : base_type(prmInit), chunkSize(ClampChunk(10)) {}

  // Assigns the elements as std::vector does, then takes over the chunk.
  mvvector& operator=(const mvvector& prmVectorR) {
    if (this != &prmVectorR) {
      base_type::operator=(prmVectorR);
      chunkSize = prmVectorR.chunkSize;
    }
    return *this;
  }
  mvvector& operator=(mvvector&& prmVectorR) noexcept {
    if (this != &prmVectorR) {
      base_type::operator=(std::move(static_cast<base_type&>(prmVectorR)));
      chunkSize = prmVectorR.chunkSize;
    }
    return *this;
  }

  // Replaces the chunk unchanged (no cap); 0 is taken as 10, since a chunk
  // of 0 would leave an empty vector no room at its first insertion.
  void set_chunk_size(unsigned int prmChunkSize) {
    chunkSize = prmChunkSize == 0 ? 10u : prmChunkSize;
  }
  unsigned int chunk_size() const { return chunkSize; }

  // The chunk a new vector of T gets for the requested chunk.
  static unsigned int ClampChunk(unsigned int prmChunkSize) {
    unsigned int chunk = prmChunkSize == 0 ? 10u : prmChunkSize;
    constexpr std::size_t maxChunk = kMaxChunkBytes / sizeof(T);
    if (chunk > maxChunk) chunk = static_cast<unsigned int>(maxChunk);
    return chunk;
  }

  // Single-element insertion goes through GrowForOne, so that a full block
  // grows by the chunk rule rather than by std::vector's own.
  void push_back(const T& prmValue) {
    if (base_type::size() == base_type::capacity()) {
      T copy(prmValue);  // prmValue may live inside this vector
      GrowForOne();
      base_type::push_back(std::move(copy));
    } else {
      base_type::push_back(prmValue);
    }
  }
  void push_back(T&& prmValue) {
    if (base_type::size() == base_type::capacity()) {
      T moved(std::move(prmValue));
      GrowForOne();
      base_type::push_back(std::move(moved));
    } else {
      base_type::push_back(std::move(prmValue));
    }
  }
  template <class... Args>
  T& emplace_back(Args&&... prmArgs) {
    if (base_type::size() == base_type::capacity()) {
      T made(std::forward<Args>(prmArgs)...);
      GrowForOne();
      return base_type::emplace_back(std::move(made));
    }
    return base_type::emplace_back(std::forward<Args>(prmArgs)...);
  }

  template <class... Args>
  iterator emplace(const_iterator prmPos, Args&&... prmArgs) {
    size_type index = static_cast<size_type>(prmPos - base_type::cbegin());
    if (base_type::size() == base_type::capacity()) {
      T made(std::forward<Args>(prmArgs)...);
      GrowForOne();
      return base_type::emplace(base_type::begin() + index, std::move(made));
    }
    return base_type::emplace(base_type::begin() + index, std::forward<Args>(prmArgs)...);
  }

  using base_type::insert;
  iterator insert(const_iterator prmPos, const T& prmValue) {
    size_type index = static_cast<size_type>(prmPos - base_type::cbegin());
    if (base_type::size() == base_type::capacity()) {
      T copy(prmValue);
      GrowForOne();
      return base_type::insert(base_type::begin() + index, std::move(copy));
    }
    return base_type::insert(base_type::begin() + index, prmValue);
  }
  iterator insert(const_iterator prmPos, T&& prmValue) {
    size_type index = static_cast<size_type>(prmPos - base_type::cbegin());
    if (base_type::size() == base_type::capacity()) {
      T moved(std::move(prmValue));
      GrowForOne();
      return base_type::insert(base_type::begin() + index, std::move(moved));
    }
    return base_type::insert(base_type::begin() + index, std::move(prmValue));
  }

 protected:
  // The block for one more element: the chunk when there is none yet,
  // otherwise twice the current element count.
  void GrowForOne() {
    size_type origsize = base_type::size();
    base_type::reserve(origsize == 0 ? size_type(chunkSize) : 2 * origsize);
  }

  unsigned int chunkSize;
};

// A vector of plain pointers. It never deletes what its elements point to.
template <class T>
class mvpointervector : public mvvector<T> {
  static_assert(std::is_pointer_v<T>, "mvpointervector holds pointers");

 public:
  explicit mvpointervector(unsigned int prmChunkSize = 10)
      : mvvector<T>(prmChunkSize) {}
  mvpointervector(const mvpointervector&) = default;
  mvpointervector(mvpointervector&&) noexcept = default;
  mvpointervector& operator=(const mvpointervector&) = default;
  mvpointervector& operator=(mvpointervector&&) noexcept = default;
};

#endif  // MVCORE_MVVECTOR_H
