// CityHash 64-bit, version 1.1, written here from the published algorithm
// description: a fast non-cryptographic hash whose values other programs
// (the report server among them) compute the same way. Version 1.1 changed
// the short and middle-length branches; its published values pin the ones
// here (tests/engine/commons/city_hash_test.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra {
namespace commons {

uint64_t CityHash64(const char* data, size_t length);
// HashLen16(CityHash64(data) - k2, seed).
uint64_t CityHash64WithSeed(const char* data, size_t length, uint64_t seed);
uint64_t CityHash64WithSeeds(const char* data, size_t length, uint64_t seed0, uint64_t seed1);

}  // namespace commons
}  // namespace kovra
