// The unpacker reads frames from the network: every read stays inside its
// length, whatever the bytes claim. The frames here are copied into heap
// blocks of exactly their length so that the sanitizer build catches any read
// past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "tests/engine/commons/codec_test_messages.h"

namespace kovra {
namespace commons {
namespace {

using codec_test::all_kinds;
using codec_test::frame_of;

// An exactly sized heap copy of the first n bytes.
std::unique_ptr<char[]> exact_copy(const std::string& bytes, size_t n) {
  std::unique_ptr<char[]> block(new char[n == 0 ? 1 : n]);
  if (n > 0) std::memcpy(block.get(), bytes.data(), n);
  return block;
}

TEST(unpacker_bounds, scalar_read_past_the_end_fails_and_sticks) {
  struct read_case {
    const char* name;
    size_t available;
    std::function<uint64_t(unpacker&)> read;
  };
  const std::vector<read_case> cases = {
      {"u8 of 0", 0, [](unpacker& u) { return u.pop_uint8(); }},
      {"u16 of 1", 1, [](unpacker& u) { return u.pop_uint16(); }},
      {"u32 of 3", 3, [](unpacker& u) { return u.pop_uint32(); }},
      {"u64 of 7", 7, [](unpacker& u) { return u.pop_uint64(); }},
      {"i32 of 2", 2, [](unpacker& u) { return static_cast<uint64_t>(u.pop_int32()); }},
      {"double of 7", 7, [](unpacker& u) { return static_cast<uint64_t>(u.pop_double()); }},
      {"pointer of 4", 4,
       [](unpacker& u) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(u.pop_pointer())); }},
      {"raw 5 of 4", 4, [](unpacker& u) { return u.pop_bytes(5) == nullptr ? 0u : 1u; }},
  };
  const std::string ones(16, '\x01');
  for (const auto& c : cases) {
    auto block = exact_copy(ones, c.available);
    unpacker u(block.get(), c.available);
    EXPECT_EQ(c.read(u), 0u) << c.name;
    EXPECT_TRUE(u.failed()) << c.name;
    EXPECT_EQ(u.position(), 0) << c.name;
    // Once failed, even a read that would fit yields zero and consumes nothing.
    if (c.available > 0) {
      EXPECT_EQ(u.pop_uint8(), 0) << c.name;
      EXPECT_EQ(u.position(), 0) << c.name;
    }
  }
}

TEST(unpacker_bounds, string_longer_than_the_frame_fails_empty) {
  // Claims 50 bytes, has 3.
  const std::string bytes("\x32\x00" "abc", 5);
  auto block = exact_copy(bytes, bytes.size());
  unpacker u(block.get(), bytes.size());
  std::string s = "previous";
  u >> s;
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(s, "");
  EXPECT_LE(u.position(), u.length());
  EXPECT_EQ(u.pop_string(), "");
}

TEST(unpacker_bounds, raw_read_into_caller_buffer_leaves_it_untouched) {
  const std::string bytes("abc", 3);
  auto block = exact_copy(bytes, 3);
  unpacker u(block.get(), 3);
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(u.pop_bytes(out, 4));
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(std::string(out, 4), "xxxx");
  EXPECT_FALSE(u.skip(1));
}

// A count that the bytes left cannot hold fails before anything is allocated.
TEST(unpacker_bounds, hostile_container_counts_fail_at_once) {
  const std::string hostile("\xFF\xFF" "0123456789", 12);  // 65535 elements, 10 bytes
  struct count_case {
    const char* name;
    std::function<size_t(unpacker&)> read;  // returns the container's capacity / size
  };
  const std::vector<count_case> cases = {
      {"vector u8", [](unpacker& u) { std::vector<uint8_t> v; u >> v; return v.capacity(); }},
      {"vector u32", [](unpacker& u) { std::vector<uint32_t> v; u >> v; return v.capacity(); }},
      {"vector string", [](unpacker& u) { std::vector<std::string> v; u >> v; return v.capacity(); }},
      {"vector v1", [](unpacker& u) { std::vector<address_info_v1> v; u >> v; return v.capacity(); }},
      {"vector v2", [](unpacker& u) { std::vector<address_info_v2> v; u >> v; return v.capacity(); }},
      {"set u16", [](unpacker& u) { std::set<uint16_t> s; u >> s; return s.size(); }},
      {"map u32 u16", [](unpacker& u) { std::map<uint32_t, uint16_t> m; u >> m; return m.size(); }},
      {"map string string",
       [](unpacker& u) { std::map<std::string, std::string> m; u >> m; return m.size(); }},
  };
  for (const auto& c : cases) {
    auto block = exact_copy(hostile, hostile.size());
    unpacker u(block.get(), hostile.size());
    EXPECT_EQ(c.read(u), 0u) << c.name;
    EXPECT_TRUE(u.failed()) << c.name;
    EXPECT_EQ(u.position(), 2) << c.name;  // nothing consumed after the count
  }
}

TEST(unpacker_bounds, failed_container_read_leaves_target_as_it_was) {
  // Two u16 elements announced, one and a half present.
  const std::string bytes("\x02\x00\x01\x00\x02", 5);
  auto block = exact_copy(bytes, bytes.size());
  unpacker u(block.get(), bytes.size());
  std::vector<uint16_t> v{9};
  u >> v;
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(v, (std::vector<uint16_t>{9}));

  // Map: one complete entry, then the second runs out.
  const std::string m_bytes("\x02\x00\x01\x00\x00\x00\x05\x00\x02\x00", 10);
  auto m_block = exact_copy(m_bytes, m_bytes.size());
  unpacker mu(m_block.get(), m_bytes.size());
  std::map<uint32_t, uint16_t> m{{7, 7}};
  mu >> m;
  EXPECT_TRUE(mu.failed());
  EXPECT_EQ(m, (std::map<uint32_t, uint16_t>{{7, 7}}));
}

TEST(unpacker_bounds, length_beyond_a_frame_is_refused) {
  std::vector<char> big(70000, 1);
  unpacker u(big.data(), big.size());
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(u.length(), 0);
  EXPECT_EQ(u.pop_uint8(), 0);

  const char two[2] = {1, 2};
  unpacker past(two, 2, 3);
  EXPECT_TRUE(past.failed());
  EXPECT_EQ(past.remaining(), 0u);
}

// Every truncation of a valid multi-field frame fails cleanly.
TEST(unpacker_bounds, every_truncation_of_a_frame_fails) {
  const std::string frame = frame_of(all_kinds::sample());
  ASSERT_GT(frame.size(), 100u);
  for (size_t n = 0; n < frame.size(); ++n) {
    auto block = exact_copy(frame, n);
    unpacker u(block.get(), n, n >= 2 ? 2 : 0);
    all_kinds m;
    m.unmarshall(u);
    ASSERT_TRUE(u.failed()) << "truncated at " << n;
    ASSERT_LE(u.position(), n) << "truncated at " << n;
  }
  auto block = exact_copy(frame, frame.size());
  unpacker whole(block.get(), frame.size(), 2);
  all_kinds m;
  m.unmarshall(whole);
  EXPECT_FALSE(whole.failed());
  EXPECT_TRUE(m.same_fields(all_kinds::sample()));
}

// Random damage: mutated and truncated copies of a valid frame, plus pure
// noise. Nothing may read outside the block; a decode either fails or stays
// within the length.
TEST(unpacker_bounds, random_damage_never_reads_past_the_end) {
  const std::string frame = frame_of(all_kinds::sample());
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  size_t decoded = 0, failed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    if (round % 3 == 0) {
      bytes.resize(std::uniform_int_distribution<size_t>(0, 300)(rng));
      for (auto& b : bytes) b = static_cast<char>(byte(rng));
    } else {
      bytes = frame;
      const int flips = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int i = 0; i < flips; ++i)
        bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng)] =
            static_cast<char>(byte(rng));
      if (round % 2 == 0)
        bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
    }
    auto block = exact_copy(bytes, bytes.size());
    unpacker u(block.get(), bytes.size(), bytes.size() >= 2 ? 2 : 0);
    all_kinds m;
    m.unmarshall(u);
    ASSERT_LE(u.position(), u.length());
    if (u.failed()) {
      ++failed;
    } else {
      ++decoded;
    }
  }
  // Both outcomes occur: mutations that only change values still decode.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
