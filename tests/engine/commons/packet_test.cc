/*
 * Exercises a little-endian frame codec from both ends: a packer appends values to a growing
 * buffer, and an unpacker reads them back in the same order. A default packer keeps its first two
 * bytes for a 16-bit length word, which pack() fills in for a whole packet; packer(n, 0) and an
 * unpacker without a start position work on bare bytes instead. Expected bytes come from
 * hand-written tables and from a Python script, so a mistake shared by writer and reader still
 * shows.
 */
#include "engine/commons/packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/commons/codec_test_messages.h"

namespace kovra {
namespace commons {
namespace {

using codec_test::all_kinds;
using codec_test::empty_command;
using codec_test::frame_of;

// position() is the end of the written data, not a count of payload bytes. With a default packer
// the result therefore starts with the two length bytes; with packer(n, 0) it is the payload
// alone.
std::vector<uint8_t> bytes_of(const packer& p) {
  return std::vector<uint8_t>(p.data(), p.data() + p.position());
}

// Lowercase digits, two per byte, match what Python's bytes.hex() prints. The loop variable is
// unsigned because a plain char may be negative: 0xFE must give indexes 15 and 14, "fe", and not
// an index below zero.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(packer, fresh_frame_packer_reserves_the_length_word) {
  packer p;
  EXPECT_EQ(p.size(), 1024u);
  // The length word is reserved but not yet written, so position is already 2 while length() still
  // reads 0.
  EXPECT_EQ(p.position(), 2);
  EXPECT_EQ(p.length(), 0);
  EXPECT_FALSE(p.failed());
  for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p.data()[i], 0) << i;
}

TEST(packer, empty_command_packs_to_six_bytes) {
  packer p;
  // pack() returns the total frame size. The length word counts itself, so two length bytes and
  // four header bytes give 6.
  EXPECT_EQ(empty_command().pack(p), 6);
  EXPECT_EQ(p.length(), 6);
  EXPECT_EQ(p.position(), 6);
  EXPECT_EQ(bytes_of(p), (std::vector<uint8_t>{0x06, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

// Each kind's layout written out by hand from the encoding rules.
struct encoding_case {
  const char* name;
  std::function<void(packer&)> write;
  // The field's bytes alone, without a length word, because the test starts its packer at position
  // 0.
  std::vector<uint8_t> expected;
};

// Fixes the wire format. Numbers go out low byte first, so 0x1234 becomes 34 12. Strings and
// containers start with a 16-bit count, bytes for a string and elements for a container, while raw
// bytes carry no count at all. Sets and maps go out in key order whatever order they were filled
// in, so {7, 2} is written as 2, 7.
TEST(packer, encodes_every_field_kind) {
  const std::vector<encoding_case> cases = {
      {"u8", [](packer& p) { p.push(uint8_t{0xAB}); }, {0xAB}},
      {"i8", [](packer& p) { p.push(int8_t{-2}); }, {0xFE}},
      {"u16", [](packer& p) { p.push(uint16_t{0x1234}); }, {0x34, 0x12}},
      {"i16", [](packer& p) { p.push(int16_t{-2}); }, {0xFE, 0xFF}},
      {"u32", [](packer& p) { p.push(uint32_t{0x12345678}); }, {0x78, 0x56, 0x34, 0x12}},
      {"i32", [](packer& p) { p.push(int32_t{-2}); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"u64",
       [](packer& p) { p.push(uint64_t{0x0102030405060708ull}); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"i64",
       [](packer& p) { p.push(int64_t{-2}); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"double 1.0", [](packer& p) { p.push(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"pointer",
       [](packer& p) { p.push(reinterpret_cast<const void*>(uintptr_t{0x0A0B0C0D})); },
       {0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0}},
      {"raw bytes", [](packer& p) { p.push("xyz", 3); }, {'x', 'y', 'z'}},
      {"raw zero bytes", [](packer& p) { p.push("xyz", 0); }, {}},
      {"string abc", [](packer& p) { p.push(std::string("abc")); }, {3, 0, 'a', 'b', 'c'}},
      {"empty string", [](packer& p) { p << std::string(); }, {0, 0}},
      {"vector u8", [](packer& p) { p << std::vector<uint8_t>{1, 2}; }, {2, 0, 1, 2}},
      {"vector u16", [](packer& p) { p << std::vector<uint16_t>{1, 0x0203}; }, {2, 0, 1, 0, 3, 2}},
      {"vector u32", [](packer& p) { p << std::vector<uint32_t>{5}; }, {1, 0, 5, 0, 0, 0}},
      {"vector string",
       [](packer& p) { p << std::vector<std::string>{"a", ""}; },
       {2, 0, 1, 0, 'a', 0, 0}},
      {"empty vector", [](packer& p) { p << std::vector<uint16_t>(); }, {0, 0}},
      {"set u16 ascending", [](packer& p) { p << std::set<uint16_t>{5, 1}; }, {2, 0, 1, 0, 5, 0}},
      {"map u32 to u16 ascending keys",
       [](packer& p) { p << std::map<uint32_t, uint16_t>{{7, 80}, {2, 443}}; },
       {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0xBB, 0x01, 0x07, 0x00, 0x00, 0x00, 0x50, 0x00}},
      {"map i32 to string",
       [](packer& p) { p << std::map<int32_t, std::string>{{1, "b"}, {-1, "a"}}; },
       {2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 'a', 1, 0, 0, 0, 1, 0, 'b'}},
      {"map u32 to string",
       [](packer& p) { p << std::map<uint32_t, std::string>{{9, "z"}}; },
       {1, 0, 9, 0, 0, 0, 1, 0, 'z'}},
      {"map string to string",
       [](packer& p) { p << std::map<std::string, std::string>{{"b", ""}, {"a", "x"}}; },
       {2, 0, 1, 0, 'a', 1, 0, 'x', 1, 0, 'b', 0, 0}},
      {"address_info_v1",
       [](packer& p) {
         // The address keeps its reading order, 10 0 0 5, but the port is little-endian like other
         // numbers: 8000 is 0x1F40 and goes out as 40 1F.
         p << std::vector<address_info_v1>{address_info_v1(ip::to_address("10.0.0.5", 8000))};
       },
       {1, 0, 10, 0, 0, 5, 0x40, 0x1F}},
      {"address_info_v2",
       [](packer& p) { p << std::vector<address_info_v2>{address_info_v2("1.2.3.4", {80})}; },
       {1, 0, 7, 0, '1', '.', '2', '.', '3', '.', '4', 1, 0, 80, 0}},
  };
  for (const auto& c : cases) {
    // A new packer for each row keeps a failure in one case from spreading to the next, since
    // failure is sticky.
    packer p(64, 0);
    c.write(p);
    EXPECT_FALSE(p.failed()) << c.name;
    EXPECT_EQ(bytes_of(p), c.expected) << c.name;
  }
}

// Writes the same values once as signed and once as unsigned and expects equal bytes. For instance
// -123456 is 0xFFFE1DC0 in 32 bits, so both packers emit C0 1D FE FF.
TEST(packer, signed_push_is_twos_complement_of_unsigned) {
  packer a(16, 0), b(16, 0);
  a.push(int32_t{-123456}).push(int16_t{-1}).push(int64_t{-9});
  b.push(static_cast<uint32_t>(-123456)).push(uint16_t{0xFFFF}).push(static_cast<uint64_t>(-9));
  EXPECT_EQ(bytes_of(a), bytes_of(b));
}

// One write may need more than one growth step: 2 reserved bytes plus 5000 is 5002, which passes
// 1024 and 4096 and stops at 16384.
TEST(packer, raw_write_of_5000_bytes_grows_to_16384) {
  packer p;
  const std::string payload(5000, 'q');
  p.push(payload.data(), payload.size());
  EXPECT_EQ(p.size(), 16384u);
  EXPECT_EQ(p.position(), 5002);
  EXPECT_FALSE(p.failed());
  EXPECT_EQ(std::string(p.data() + 2, 5000), payload);
  // New room past the position is zero.
  for (size_t i = 5002; i < p.size(); ++i) ASSERT_EQ(p.data()[i], 0) << i;
}

// Each pair is the raw byte count and the buffer size expected afterwards. The two reserved bytes
// count too, so 1022 exactly fills 1024, while 1023 needs 1025 and moves to 4096. The last pair
// reaches position 65535, the largest a 16-bit length can state, inside a 65536-byte buffer.
TEST(packer, grows_by_four_step_by_step) {
  const std::vector<std::pair<size_t, size_t>> cases = {
      {1022, 1024}, {1023, 4096}, {4094, 4096}, {4095, 16384}, {16383, 65536}, {65533, 65536}};
  for (const auto& c : cases) {
    packer p;
    const std::vector<char> raw(c.first, 'x');
    p.push(raw.data(), raw.size());
    EXPECT_FALSE(p.failed()) << c.first;
    EXPECT_EQ(p.size(), c.second) << c.first;
  }
}

TEST(packer, frame_of_exactly_65535_bytes_packs) {
  struct big : packet {
    big() : packet(1, 2) {}
    void marshall(packer& p) const override {
      packet::marshall(p);
      p << body;
    }
    // Eight bytes are overhead: two for the length word, four for the header and two for the
    // string's own count. The remaining 65527 bring the frame to exactly 65535.
    std::string body = std::string(65535 - 8, 'b');
  };
  packer p;
  EXPECT_EQ(big().pack(p), 65535);
  EXPECT_EQ(p.length(), 65535);
  // The cast matters where char is signed, since a stored 0xFF would otherwise compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(p.data()[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(p.data()[1]), 0xFF);
}

// Anything that cannot be represented in a 16-bit frame is reported, never
// truncated into a wrong length word.
TEST(packer, refuses_what_a_frame_cannot_hold) {
  // The cases overflow in different ways. The first string fits its own 16-bit count but makes the
  // frame 8 + 65528 = 65536 bytes, one too many. The 65536-byte string and the 65536-element
  // vector already exceed the count field. The last case fills the frame exactly, 2 + 4 + 65529,
  // and then adds a single byte.
  const std::vector<std::pair<const char*, std::function<void(packer&)>>> cases = {
      {"one byte past the limit", [](packer& p) { p << std::string(65535 - 8 + 1, 'b'); }},
      {"string over 65535 bytes", [](packer& p) { p << std::string(65536, 's'); }},
      {"raw bytes past the limit",
       [](packer& p) {
         const std::vector<char> raw(70000, 'r');
         p.push(raw.data(), raw.size());
       }},
      {"vector over 65535 elements", [](packer& p) { p << std::vector<uint8_t>(65536, 1); }},
      {"scalar after a full frame",
       [](packer& p) {
         const std::vector<char> raw(65535 - 6, 'r');
         p.push(raw.data(), raw.size());
         p.push(uint8_t{1});
       }},
  };
  for (const auto& c : cases) {
    // Wraps a case's function in a packet, so that the failure happens inside marshall() and has
    // to come back out through pack().
    struct writer : packet {
      explicit writer(std::function<void(packer&)> f) : packet(1, 2), fill(std::move(f)) {}
      void marshall(packer& p) const override {
        packet::marshall(p);
        fill(p);
      }
      std::function<void(packer&)> fill;
    };
    packer p;
    // A failed pack() returns -1 and leaves length() at 0, so neither value can be mistaken for
    // the size of a usable frame.
    EXPECT_EQ(writer(c.second).pack(p), -1) << c.first;
    EXPECT_TRUE(p.failed()) << c.first;
    EXPECT_EQ(p.length(), 0) << c.first;
    EXPECT_LE(p.position(), 65535) << c.first;
    // Sticky: later writes do nothing.
    const uint16_t pos = p.position();
    // Four more bytes must leave the position alone. Otherwise a small write after a refused large
    // one could slip in and leave a frame with a hole in it.
    p.push(uint32_t{1});
    EXPECT_EQ(p.position(), pos) << c.first;
  }
}

TEST(packet, round_trips_every_kind_and_container) {
  const all_kinds sent = all_kinds::sample();
  const std::string frame = frame_of(sent);
  ASSERT_FALSE(frame.empty());
  // Rebuilds the length from its low and high byte. Going through uint8_t first stops a byte of
  // 0x80 or more from being sign-extended and spoiling the OR.
  EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(frame[0]) | (static_cast<uint8_t>(frame[1]) << 8)),
            frame.size());

  // Starts at 2 because unmarshall() expects the header next, not the length word.
  unpacker u(frame.data(), frame.size(), 2);
  all_kinds got;
  got.unmarshall(u);
  EXPECT_FALSE(u.failed());
  // Ending exactly at the frame's size shows that reader and writer agree on the layout; a field
  // left unread would stop short.
  EXPECT_EQ(u.position(), frame.size());
  EXPECT_EQ(got.service_type, all_kinds::kServiceType);
  EXPECT_EQ(got.uri, all_kinds::kUri);
  EXPECT_TRUE(got.same_fields(sent));
  // Spot checks so a failure says which field.
  EXPECT_EQ(got.i64, sent.i64);
  EXPECT_EQ(got.pointer, sent.pointer);
  EXPECT_EQ(got.addresses_v2, sent.addresses_v2);
  EXPECT_EQ(got.names_by_signed_id, sent.names_by_signed_id);
}

// The frame checked against python3's struct module, which knows nothing of
// this codec.
TEST(packet, frame_matches_python_struct_layout) {
  // In struct formats '<' means little-endian without padding, which is how the packer lays out
  // fields. The script builds the body first and then prefixes len(b) + 2, since the length word
  // counts itself. The values repeat those of all_kinds::sample() in marshalling order, so a
  // change to the sample or to its field order needs the same change here.
  const std::string script =
      "import struct\n"
      "b = struct.pack('<HH', 7, 42)\n"
      "b += struct.pack('<BbHhIiQqdQ', 200, -5, 60000, -300, 4000000000, -70000,"
      " 2**64-1, -2**62, -1.5, 0x1122334455667788)\n"
      "s = lambda t: struct.pack('<H', len(t)) + t\n"
      "b += s(b'hello')\n"
      "b += struct.pack('<H3B', 3, 0, 1, 255)\n"
      "b += struct.pack('<HHH', 2, 1, 65535)\n"
      "b += struct.pack('<HII', 2, 7, 0x80000000)\n"
      "b += struct.pack('<H', 2) + s(b'') + s(b'ab')\n"
      "b += struct.pack('<H', 1) + bytes([10, 0, 0, 5]) + struct.pack('<H', 8000)\n"
      "b += struct.pack('<H', 2) + s(b'1.2.3.4') + struct.pack('<HHH', 2, 80, 443)"
      " + s(b'') + struct.pack('<H', 0)\n"
      "b += struct.pack('<HHH', 2, 80, 443)\n"
      "b += struct.pack('<H', 2) + struct.pack('<I', 1) + s(b'a') + struct.pack('<I', 2) + s(b'b')\n"
      "b += struct.pack('<H', 2) + struct.pack('<i', -1) + s(b'neg') + struct.pack('<i', 5) + s(b'pos')\n"
      "b += struct.pack('<H', 1) + s(b'k') + s(b'v')\n"
      "b += struct.pack('<HIHIH', 2, 2, 443, 7, 80)\n"
      "f = struct.pack('<H', len(b) + 2) + b\n"
      "print(f.hex())\n";
  // The process id keeps test processes that run at the same time from overwriting each other's
  // script.
  const std::string path = ::testing::TempDir() + "/kovra_codec_layout_" + std::to_string(getpid()) + ".py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  // Closing flushes the script to disk; Python must not start before that.
  std::fclose(f);
  FILE* pipe = popen((std::string(KOVRA_PYTHON) + " " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  // The hex line may be longer than this chunk. fgets then returns it in pieces, and the loop
  // joins them.
  std::array<char, 4096> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  // pclose waits for Python and gives its exit status, so a script that fails is reported here
  // rather than as a confusing mismatch of bytes below.
  ASSERT_EQ(pclose(pipe), 0);
  std::remove(path.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  EXPECT_EQ(hex(frame_of(all_kinds::sample())), out);
}

TEST(unpacker, reads_every_scalar_kind_back) {
  // Eight bytes are far fewer than the 47 written here, so the chained pushes also run across
  // buffer growth.
  packer p(8, 0);
  p.push(uint8_t{1}).push(int8_t{-1}).push(uint16_t{2}).push(int16_t{-2});
  p.push(uint32_t{3}).push(int32_t{-3}).push(uint64_t{4}).push(int64_t{-4});
  p.push(true).push(2.25).push("raw", 3).push(std::string("str"));
  // Made after the last push, because growth can move the buffer and leave an earlier data()
  // pointer behind.
  unpacker u(p.data(), p.position());
  EXPECT_EQ(u.pop_uint8(), 1);
  EXPECT_EQ(u.pop_int8(), -1);
  EXPECT_EQ(u.pop_uint16(), 2);
  EXPECT_EQ(u.pop_int16(), -2);
  EXPECT_EQ(u.pop_uint32(), 3u);
  EXPECT_EQ(u.pop_int32(), -3);
  EXPECT_EQ(u.pop_uint64(), 4u);
  EXPECT_EQ(u.pop_int64(), -4);
  EXPECT_TRUE(u.pop_bool());
  EXPECT_EQ(u.pop_double(), 2.25);
  char raw[3];
  // Raw bytes have no count in the stream, so the reader has to know the 3 itself.
  EXPECT_TRUE(u.pop_bytes(raw, 3));
  EXPECT_EQ(std::string(raw, 3), "raw");
  EXPECT_EQ(u.pop_string(), "str");
  EXPECT_EQ(u.remaining(), 0u);
  EXPECT_FALSE(u.failed());
}

TEST(unpacker, string_read_replaces_content) {
  packer p(8, 0);
  p << std::string("new") << std::string();
  unpacker u(p.data(), p.position());
  std::string s = "old content";
  u >> s;
  EXPECT_EQ(s, "new");
  // An empty string on the wire still overwrites, so "new" from the read before does not survive.
  u >> s;
  EXPECT_EQ(s, "");
  EXPECT_FALSE(u.failed());
}

// Unlike strings, vectors keep what they hold and gain the decoded elements at the end: {9}
// followed by a read of {1, 2} is {9, 1, 2}. A caller that reuses a vector has to clear it first.
TEST(unpacker, vector_read_appends) {
  packer p(8, 0);
  p << std::vector<uint16_t>{1, 2} << std::vector<uint8_t>{7, 8} << std::vector<std::string>{"b"};
  unpacker u(p.data(), p.position());
  std::vector<uint16_t> shorts{9};
  std::vector<uint8_t> bytes{6};
  std::vector<std::string> texts{"a"};
  u >> shorts >> bytes >> texts;
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(shorts, (std::vector<uint16_t>{9, 1, 2}));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{6, 7, 8}));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

// Decoded entries are inserted, not assigned. Key 7 keeps "old", yet the bytes of "new" are still
// consumed, otherwise key 8 and the set after it would be read from the wrong place.
TEST(unpacker, map_and_set_reads_keep_existing_entries) {
  packer p(8, 0);
  p << std::map<uint32_t, std::string>{{7, "new"}, {8, "x"}} << std::set<uint16_t>{1, 3};
  unpacker u(p.data(), p.position());
  std::map<uint32_t, std::string> m{{7, "old"}};
  std::set<uint16_t> s{3, 5};
  u >> m >> s;
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{7, "old"}, {8, "x"}}));
  EXPECT_EQ(s, (std::set<uint16_t>{1, 3, 5}));
}

TEST(unpacker, duplicate_key_in_one_frame_keeps_the_first) {
  // count 2: key 1 -> 10, key 1 -> 20
  const uint8_t frame[] = {2, 0, 1, 0, 0, 0, 10, 0, 1, 0, 0, 0, 20, 0};
  unpacker u(frame, sizeof(frame));
  std::map<uint32_t, uint16_t> m;
  u >> m;
  // A repeated key is not an error; the second value, 20, is read and dropped.
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(m, (std::map<uint32_t, uint16_t>{{1, 10}}));
}

// A record of some wire protocol, known to the codec only by its operators.
struct sample_record {
  uint16_t id = 0;
  std::string name;
  bool operator==(const sample_record& o) const { return id == o.id && name == o.name; }
  // Orders by id alone, so a set treats two records with the same id as one even if their names
  // differ.
  bool operator<(const sample_record& o) const { return id < o.id; }
};
// The codec's container templates find this pair by argument-dependent lookup, so both operators
// must stay in the record's own namespace.
packer& operator<<(packer& p, const sample_record& r) { return p << r.id << r.name; }
// Must read the fields in the order the writer pushed them, as nothing in the stream names them.
unpacker& operator>>(unpacker& u, sample_record& r) { return u >> r.id >> r.name; }

TEST(unpacker, containers_of_records_use_the_record_operators) {
  const std::vector<sample_record> v{{1, "one"}, {2, "two"}};
  const std::set<sample_record> s{{5, "five"}};
  const std::map<uint32_t, sample_record> m{{3, {3, "three"}}};
  // A vector inside a map checks that the container operators also apply to each other.
  const std::map<std::string, std::vector<sample_record>> nested{{"k", v}};
  packer p(8, 0);
  p << v << s << m << nested;
  EXPECT_FALSE(p.failed());
  unpacker u(p.data(), p.position());
  std::vector<sample_record> v2;
  std::set<sample_record> s2;
  std::map<uint32_t, sample_record> m2;
  std::map<std::string, std::vector<sample_record>> nested2;
  u >> v2 >> s2 >> m2 >> nested2;
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(u.remaining(), 0u);
  EXPECT_EQ(v2, v);
  EXPECT_EQ(s2.size(), 1u);
  EXPECT_EQ(s2.begin()->name, "five");
  EXPECT_EQ(m2, m);
  EXPECT_EQ(nested2, nested);
}

TEST(unpacker, owning_unpacker_frees_its_bytes_and_moves) {
  char* bytes = new char[4]{1, 0, 2, 0};
  // The last argument hands the array over to the unpacker, so the test must not delete it itself.
  unpacker a(bytes, 4, 0, true);
  EXPECT_TRUE(a.owns());
  EXPECT_EQ(a.pop_uint16(), 1);
  // The move takes the read position along with the bytes: b carries on at 2 and reads the second
  // value. The source has to give up ownership, or the array would be freed twice.
  unpacker b(std::move(a));
  EXPECT_FALSE(a.owns());
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_TRUE(b.owns());
  EXPECT_EQ(b.position(), 2);
  EXPECT_EQ(b.pop_uint16(), 2);
  // b frees the array when it goes out of scope (checked by the sanitizer build).
}

TEST(unpacker, start_position_and_set_position) {
  const uint8_t frame[] = {8, 0, 1, 0, 2, 0, 9, 9};
  unpacker u(frame, sizeof(frame), 2);
  EXPECT_EQ(u.pop_uint16(), 1);
  u.set_position(6);
  EXPECT_EQ(u.remaining(), 2u);
  // Position 8 is the end of the frame and is allowed, with nothing left to read. Position 9 lies
  // past it, so the call fails and the position stays at 8.
  u.set_position(8);
  EXPECT_FALSE(u.failed());
  u.set_position(9);
  EXPECT_TRUE(u.failed());
  EXPECT_EQ(u.position(), 8);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
