// Wire form of the receive statistics record: byte layout checked against
// python3's struct module, round trip, and truncated input.
#include "engine/commons/simple_receive_stat_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using commons::packer;
using commons::unpacker;

// No two bytes of the record are equal, so a swapped field, a wrong width or a reversed byte order
// changes the packed text and can't go unseen.
simple_receive_stat_data sample() {
  simple_receive_stat_data r;
  r.meta.seq_begin = 0x01020304u;
  r.meta.packets = 0x0506;
  r.meta.duration = 0x0708;
  r.meta.receive_ts = 0x1112131415161718ull;
  r.bandwidth = 0x2122;
  r.jitter.base = 0x3132;
  r.jitter.j100 = 0x3334;
  r.jitter.j95 = 0x3536;
  r.jitter.j90 = 0x3738;
  r.jitter.j80 = 0x393a;
  r.loss.values = {0x4142, 0x4344};
  r.loss.lost_400 = 0x51;
  r.loss.lost_800 = 0x52;
  r.loss.lost = 0x53;
  r.delay = 0x6162;
  r.packet_rate = 0x7172;
  return r;
}

std::string hex(const char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // Plain char may be signed. Without the cast a byte of 0x80 or more could turn negative, and
    // the shift would index in front of the digit table.
    const unsigned char c = static_cast<unsigned char>(data[i]);
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Writes the code to a script, runs it and returns its standard output without the trailing line
// ends. The process id in the file name keeps test processes running side by side apart. An empty
// result stands for failure, so a caller must check for it before comparing.
std::string python_hex(const std::string& code) {
  const std::string path = ::testing::TempDir() + "/kovra_receive_stat_layout_" + std::to_string(getpid()) + ".py";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return "";
  std::fputs(code.c_str(), f);
  std::fclose(f);
  FILE* pipe = popen((std::string(KOVRA_PYTHON) + " " + path).c_str(), "r");
  if (!pipe) return "";
  std::string out;
  std::array<char, 512> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  pclose(pipe);
  std::remove(path.c_str());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(simple_receive_stat_data, layout_matches_python_struct) {
  packer p(64, 0);
  p << sample();
  ASSERT_FALSE(p.failed());
  const std::string expected = python_hex(
      "import struct, sys\n"
      "b = struct.pack('<IHHQ', 0x01020304, 0x0506, 0x0708, 0x1112131415161718)\n"
      "b += struct.pack('<H', 0x2122)\n"
      "b += struct.pack('<5H', 0x3132, 0x3334, 0x3536, 0x3738, 0x393a)\n"
      "b += struct.pack('<3H', 2, 0x4142, 0x4344) + struct.pack('<3B', 0x51, 0x52, 0x53)\n"
      "b += struct.pack('<HH', 0x6162, 0x7172)\n"
      "sys.stdout.write(b.hex())\n");
  ASSERT_FALSE(expected.empty());
  // The '<' in the script's formats means little endian without padding, and the 2 in front of
  // 0x4142 is the 16-bit count of the loss values.
  EXPECT_EQ(hex(p.data(), p.position()), expected);
  // 16 + 2 + 10 + (2 + 2 * 2 + 3) + 2 + 2
  EXPECT_EQ(p.position(), 41);
}

TEST(simple_receive_stat_data, reads_back_what_was_written) {
  packer p(64, 0);
  p << sample();
  unpacker u(p.data(), p.position());
  simple_receive_stat_data back;
  back.loss.values = {9, 9, 9};  // replaced, not appended to
  u >> back;
  ASSERT_FALSE(u.failed());
  // Zero bytes left shows that the reader consumes exactly what the writer produced, which records
  // packed back to back depend on.
  EXPECT_EQ(u.remaining(), 0u);
  EXPECT_EQ(back, sample());
}

TEST(simple_receive_stat_data, truncated_input_fails_without_reading_past_end) {
  packer p(64, 0);
  p << sample();
  // Every shorter prefix must fail; the full frame must not.
  for (size_t n = 0; n < p.position(); ++n) {
    // Only the length is cut. The bytes behind n are still in the buffer, so a reader that ignored
    // the length would decode the whole record and fail this check.
    unpacker u(p.data(), n);
    simple_receive_stat_data back;
    u >> back;
    EXPECT_TRUE(u.failed()) << "prefix of " << n << " bytes";
  }
}

TEST(simple_receive_stat_data, lists_of_records_round_trip) {
  std::vector<simple_receive_stat_data> list(3, sample());
  // Without its two values this record takes 37 bytes instead of 41, so the third is found only if
  // the second's own count is followed.
  list[1].loss.values.clear();
  list[2].meta.seq_begin = 7;
  packer p(256, 0);
  p << list;
  unpacker u(p.data(), p.position());
  std::vector<simple_receive_stat_data> back;
  u >> back;
  ASSERT_FALSE(u.failed());
  EXPECT_EQ(back, list);
}

TEST(simple_receive_stat_data, counted_list_larger_than_the_bytes_is_refused_at_once) {
  // A count of 100 records followed by 40 bytes cannot be a valid list.
  packer p(64, 0);
  p << uint16_t{100};
  for (int i = 0; i < 20; ++i) p << uint16_t{0};
  unpacker u(p.data(), p.position());
  std::vector<simple_receive_stat_data> back;
  u >> back;
  EXPECT_TRUE(u.failed());
  // The 40 zero bytes would hold one whole record of 37 bytes with no loss values. The list must
  // stay empty all the same.
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
