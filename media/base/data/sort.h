// Ascending sort of plain numeric arrays given by type code, and sorting of
// records by a parallel key array.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum Type {
  TYPE_Int8 = 0,
  TYPE_UInt8 = 1,
  TYPE_Int16 = 2,
  TYPE_UInt16 = 3,
  TYPE_Int32 = 4,
  TYPE_UInt32 = 5,
  TYPE_Int64 = 6,
  TYPE_UInt64 = 7,
  TYPE_Float32 = 8,
  TYPE_Float64 = 9,
};

// Sorts num_of_elements values of the given type in place. 0, or -1 for null
// data; an unknown type sorts nothing and returns 0.
int32_t Sort(void* data, uint32_t num_of_elements, Type data_type);

// Sorts num_of_elements records of size_of_element bytes in data by the
// parallel array of keys (key_type). The keys array itself is left as it is.
// 0, or -1 for null data or keys, a total size beyond 32 bits or a failed
// allocation.
int32_t KeySort(void* data, void* key, uint32_t num_of_elements,
                uint32_t size_of_element, Type key_type);

}  // namespace KovraRTC
