#include "media/base/data/sort.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

#if __has_include(<boost/sort/spreadsort/integer_sort.hpp>)
#include <boost/sort/spreadsort/integer_sort.hpp>
#define KOVRA_HAVE_SPREADSORT 1
#else
#define KOVRA_HAVE_SPREADSORT 0
#endif

namespace KovraRTC {

namespace {

// Below this many elements the comparison sort is faster than spreadsort.
constexpr uint32_t kSpreadsortMinimum = 1000;

// Maps an integer key to an unsigned value of the same order (the sign bit
// flipped for signed types). Spreadsort subtracts the smallest shifted key
// from the largest; on signed keys spanning more than half the range that
// difference would overflow.
template <typename K>
typename std::make_unsigned<K>::type OrderedUnsigned(K key) {
  using U = typename std::make_unsigned<K>::type;
  U bits = static_cast<U>(key);
  if (std::is_signed<K>::value)
    bits = static_cast<U>(bits ^ (static_cast<U>(1) << (8 * sizeof(K) - 1)));
  return bits;
}

template <typename T>
struct ValueShift {
  typename std::make_unsigned<T>::type operator()(const T& x,
                                                  unsigned offset) const {
    return static_cast<typename std::make_unsigned<T>::type>(
        OrderedUnsigned(x) >> offset);
  }
};

template <typename T>
void IntegerSort(T* data, uint32_t count) {
#if KOVRA_HAVE_SPREADSORT
  if (count >= kSpreadsortMinimum) {
    boost::sort::spreadsort::integer_sort(data, data + count, ValueShift<T>(),
                                          std::less<T>());
    return;
  }
#endif
  std::sort(data, data + count);
}

template <typename T>
void ComparisonSort(T* data, uint32_t count) {
  std::sort(data, data + count);
}

template <typename K>
struct KeyIndex {
  K key;
  uint32_t index;
};

template <typename K>
struct KeyIndexLess {
  bool operator()(const KeyIndex<K>& a, const KeyIndex<K>& b) const {
    return a.key < b.key;
  }
};

template <typename K>
struct KeyIndexShift {
  typename std::make_unsigned<K>::type operator()(const KeyIndex<K>& x,
                                                  unsigned offset) const {
    return static_cast<typename std::make_unsigned<K>::type>(
        OrderedUnsigned(x.key) >> offset);
  }
};

template <typename K>
int32_t KeySortTyped(char* data, const K* keys, uint32_t count,
                     uint32_t element_size) {
  std::unique_ptr<KeyIndex<K>[]> pairs(new (std::nothrow) KeyIndex<K>[count]);
  if (count > 0 && !pairs) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    pairs[i].key = keys[i];
    pairs[i].index = i;
  }
  bool sorted_already = false;
#if KOVRA_HAVE_SPREADSORT
  // Spreadsort for integer keys of at most 32 bits.
  if constexpr (std::is_integral<K>::value && sizeof(K) <= 4) {
    if (count >= kSpreadsortMinimum) {
      boost::sort::spreadsort::integer_sort(pairs.get(), pairs.get() + count,
                                            KeyIndexShift<K>(),
                                            KeyIndexLess<K>());
      sorted_already = true;
    }
  }
#endif
  if (!sorted_already)
    std::sort(pairs.get(), pairs.get() + count, KeyIndexLess<K>());
  const size_t total = static_cast<size_t>(count) * element_size;
  std::unique_ptr<char[]> sorted(new (std::nothrow) char[total > 0 ? total : 1]);
  if (!sorted) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    memcpy(sorted.get() + static_cast<size_t>(i) * element_size,
           data + static_cast<size_t>(pairs[i].index) * element_size,
           element_size);
  }
  if (total > 0) memcpy(data, sorted.get(), total);
  return 0;
}

}  // namespace

int32_t Sort(void* data, uint32_t num_of_elements, Type data_type) {
  if (data == nullptr) return -1;
  switch (data_type) {
    case TYPE_Int8:
      IntegerSort(static_cast<int8_t*>(data), num_of_elements);
      break;
    case TYPE_UInt8:
      IntegerSort(static_cast<uint8_t*>(data), num_of_elements);
      break;
    case TYPE_Int16:
      IntegerSort(static_cast<int16_t*>(data), num_of_elements);
      break;
    case TYPE_UInt16:
      IntegerSort(static_cast<uint16_t*>(data), num_of_elements);
      break;
    case TYPE_Int32:
      IntegerSort(static_cast<int32_t*>(data), num_of_elements);
      break;
    case TYPE_UInt32:
      IntegerSort(static_cast<uint32_t*>(data), num_of_elements);
      break;
    case TYPE_Int64:
      ComparisonSort(static_cast<int64_t*>(data), num_of_elements);
      break;
    case TYPE_UInt64:
      ComparisonSort(static_cast<uint64_t*>(data), num_of_elements);
      break;
    case TYPE_Float32:
      ComparisonSort(static_cast<float*>(data), num_of_elements);
      break;
    case TYPE_Float64:
      ComparisonSort(static_cast<double*>(data), num_of_elements);
      break;
  }
  return 0;
}

int32_t KeySort(void* data, void* key, uint32_t num_of_elements,
                uint32_t size_of_element, Type key_type) {
  if (data == nullptr || key == nullptr) return -1;
  if (static_cast<uint64_t>(num_of_elements) * size_of_element > 0xFFFFFFFFu)
    return -1;
  char* records = static_cast<char*>(data);
  const uint32_t n = num_of_elements;
  const uint32_t size = size_of_element;
  switch (key_type) {
    case TYPE_Int8:
      return KeySortTyped(records, static_cast<int8_t*>(key), n, size);
    case TYPE_UInt8:
      return KeySortTyped(records, static_cast<uint8_t*>(key), n, size);
    case TYPE_Int16:
      return KeySortTyped(records, static_cast<int16_t*>(key), n, size);
    case TYPE_UInt16:
      return KeySortTyped(records, static_cast<uint16_t*>(key), n, size);
    case TYPE_Int32:
      return KeySortTyped(records, static_cast<int32_t*>(key), n, size);
    case TYPE_UInt32:
      return KeySortTyped(records, static_cast<uint32_t*>(key), n, size);
    case TYPE_Int64:
      return KeySortTyped(records, static_cast<int64_t*>(key), n, size);
    case TYPE_UInt64:
      return KeySortTyped(records, static_cast<uint64_t*>(key), n, size);
    case TYPE_Float32:
      return KeySortTyped(records, static_cast<float*>(key), n, size);
    case TYPE_Float64:
      return KeySortTyped(records, static_cast<double*>(key), n, size);
  }
  return 0;
}

}  // namespace KovraRTC
