/*
 * Tests an in-place sort that learns the element type from a tag, and a key sort that reorders
 * fixed-size records by a separate key array. Results are compared with std::sort or checked as
 * orderly rearrangements of the input. Sizes lie on both sides of 1000 elements, where the
 * algorithm for smaller integer types changes. Random inputs come from fixed seeds, so each run
 * sees the same data.
 */
#include "media/base/data/sort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

// The same count and seed always give the same sequence, which one test below relies on to
// regenerate its input.
template <typename T>
std::vector<T> RandomValues(size_t count, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> values(count);
  for (T& v : values) {
    // Floating-point values come from a range, because random bits could form NaN, which has no
    // place in an ordering. Integers do take raw bits, so negative values and the whole range of
    // the type occur.
    if (std::is_floating_point<T>::value) {
      v = static_cast<T>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
    } else {
      uint64_t bits = rng();
      memcpy(&v, &bits, sizeof(T));
    }
  }
  return values;
}

// T and the tag must describe the same type. Sort gets only the tag to tell it how to read the
// memory, so the compiler does not catch a wrong pair.
template <typename T>
void ExpectSortsAscending(Type type) {
  // 999 takes the comparison sort, 1000 and more the integer spreadsort for
  // the integer types up to 32 bits; both must give the ordered sequence.
  for (size_t count : {1u, 2u, 999u, 1000u, 5000u}) {
    std::vector<T> values = RandomValues<T>(count, 7 + count);
    // Duplicates exercise equal keys.
    if (count > 10) values[3] = values[7];
    // The copy is taken after the duplicate is planted, so both sequences hold the same values.
    std::vector<T> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(0, Sort(values.data(), static_cast<uint32_t>(count), type))
        << type << " " << count;
    EXPECT_EQ(expected, values) << type << " " << count;
  }
}

TEST(SortTest, EveryTypeSortsAscending) {
  ExpectSortsAscending<int8_t>(TYPE_Int8);
  ExpectSortsAscending<uint8_t>(TYPE_UInt8);
  ExpectSortsAscending<int16_t>(TYPE_Int16);
  ExpectSortsAscending<uint16_t>(TYPE_UInt16);
  ExpectSortsAscending<int32_t>(TYPE_Int32);
  ExpectSortsAscending<uint32_t>(TYPE_UInt32);
  ExpectSortsAscending<int64_t>(TYPE_Int64);
  ExpectSortsAscending<uint64_t>(TYPE_UInt64);
  ExpectSortsAscending<float>(TYPE_Float32);
  ExpectSortsAscending<double>(TYPE_Float64);
}

TEST(SortTest, ThreeBelowAndAtTheSpreadsortThresholdAgree) {
  std::vector<uint16_t> big = RandomValues<uint16_t>(1000, 99);
  // This copy has to be made before big is sorted; later it would hold the 999 smallest values and
  // not the first 999 drawn.
  std::vector<uint16_t> small(big.begin(), big.begin() + 999);
  ASSERT_EQ(0, Sort(big.data(), 1000, TYPE_UInt16));
  ASSERT_EQ(0, Sort(small.data(), 999, TYPE_UInt16));
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
  EXPECT_TRUE(std::is_sorted(small.begin(), small.end()));
  // The 999 sorted values are the 1000 sorted values less one of them.
  std::vector<uint16_t> merged = small;
  // Generating the input again yields the one value that small left out. With it added, both sizes
  // must agree element by element.
  merged.push_back(RandomValues<uint16_t>(1000, 99)[999]);
  std::sort(merged.begin(), merged.end());
  EXPECT_EQ(big, merged);
}

TEST(SortTest, NullDataFailsAndUnknownTypeDoesNothing) {
  EXPECT_EQ(-1, Sort(nullptr, 10, TYPE_Int32));
  int32_t values[] = {3, 1, 2};
  // An unknown tag returns 0 and leaves the data as it was, so a result of 0 does not prove that
  // anything was sorted.
  EXPECT_EQ(0, Sort(values, 3, static_cast<Type>(42)));
  EXPECT_EQ(3, values[0]);
  EXPECT_EQ(1, values[1]);
  EXPECT_EQ(0, Sort(values, 0, TYPE_Int32));
  EXPECT_EQ(3, values[0]);
}

// The id keeps the record's original index and the name repeats it as text, so a record that was
// only partly moved can be detected.
struct Record {
  int32_t id;
  char name[24];
};

template <typename K>
void ExpectKeySortOrdersRecords(Type type, size_t count) {
  std::vector<K> keys = RandomValues<K>(count, 11 + count);
  std::vector<Record> records(count);
  for (size_t i = 0; i < count; ++i) {
    records[i].id = static_cast<int32_t>(i);
    snprintf(records[i].name, sizeof(records[i].name), "r%zu", i);
  }
  const std::vector<K> original_keys = keys;
  ASSERT_EQ(0, KeySort(records.data(), keys.data(),
                       static_cast<uint32_t>(count), sizeof(Record), type));
  // The keys keep their old order, so after the call keys[i] no longer belongs to records[i]; the
  // id is what links a record to its key.
  EXPECT_EQ(original_keys, keys) << "the keys themselves stay unsorted";
  // Seeing each id once, with none out of range, shows that no record was lost or duplicated.
  std::vector<bool> seen(count, false);
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = records[i].id;
    ASSERT_GE(id, 0);
    ASSERT_LT(static_cast<size_t>(id), count);
    EXPECT_FALSE(seen[id]);
    seen[id] = true;
    char expected_name[24];
    snprintf(expected_name, sizeof(expected_name), "r%d", id);
    EXPECT_STREQ(expected_name, records[i].name);
    if (i > 0) {
      // Equal keys may come out in any order. 3000 records with int8_t keys share at most 256
      // values, so ties are certain there.
      EXPECT_LE(original_keys[records[i - 1].id], original_keys[id]);
    }
  }
}

TEST(SortTest, KeySortOrdersRecordsByKey) {
  for (size_t count : {1u, 17u, 999u, 1000u, 3000u}) {
    ExpectKeySortOrdersRecords<int8_t>(TYPE_Int8, count);
    ExpectKeySortOrdersRecords<uint16_t>(TYPE_UInt16, count);
    ExpectKeySortOrdersRecords<int32_t>(TYPE_Int32, count);
    ExpectKeySortOrdersRecords<uint32_t>(TYPE_UInt32, count);
    ExpectKeySortOrdersRecords<int64_t>(TYPE_Int64, count);
    ExpectKeySortOrdersRecords<double>(TYPE_Float64, count);
  }
}

TEST(SortTest, KeySortRefusesBadArguments) {
  int32_t keys[4] = {4, 3, 2, 1};
  int32_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, KeySort(nullptr, keys, 4, 4, TYPE_Int32));
  EXPECT_EQ(-1, KeySort(data, nullptr, 4, 4, TYPE_Int32));
  // count * element size beyond 32 bits.
  EXPECT_EQ(-1, KeySort(data, keys, 0x10000, 0x10000, TYPE_Int32));
  EXPECT_EQ(1, data[0]);
  // The keys fall from 4 to 1, so sorting by them reverses the data to 4, 3, 2, 1.
  EXPECT_EQ(0, KeySort(data, keys, 4, 4, TYPE_Int32));
  EXPECT_EQ(4, data[0]);
  EXPECT_EQ(1, data[3]);
}

}  // namespace
}  // namespace KovraRTC
