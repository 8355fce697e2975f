/*
 * Tests an MD5 class in three ways: against the RFC 1321 test suite, through its init, update and
 * finalize states, and against Python's hashlib for lengths where padding changes shape. Input can
 * be given whole to the constructor or in pieces through update(), and the digest must be the
 * same.
 */
#include "media/base/data/md5.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

TEST(MD5Test, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    // This constructor hashes and finalizes in one step, so the digests can be read at once.
    MD5 md5(c.text, strlen(c.text));
    EXPECT_EQ(c.digest, md5.hex_digest()) << c.text;
    EXPECT_EQ(16u, md5.raw_digest().size());
  }
}

TEST(MD5Test, DigestsAreEmptyBeforeFinalizeAndUpdatesIgnoredAfter) {
  MD5 md5;
  md5.update("ab", 2);
  // Until finalize() has run the digest is an empty string, so a caller that forgets it gets no
  // partial value.
  EXPECT_EQ("", md5.hex_digest());
  EXPECT_EQ("", md5.raw_digest());
  // "ab" followed by "c" must hash like "abc"; where the input is split has no influence.
  md5.update("c", 1);
  md5.finalize();
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5.hex_digest());
  md5.update("more", 4);
  md5.finalize();
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5.hex_digest());
  // init() starts over. Finalizing without input then gives the digest of the empty text, not the
  // earlier one.
  md5.init();
  md5.finalize();
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", md5.hex_digest());
}

TEST(MD5Test, MatchesPythonHashlibOverBlockBoundaries) {
  // Lengths around the 64-byte block and the 56-byte padding limit, fed in
  // uneven slices.
  const size_t lengths[] = {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000};
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::vector<double> bytes;
  std::vector<std::string> ours;
  for (size_t length : lengths) {
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(rng() & 0xFF);
    // Plain char may be signed; without the cast the byte 0xFF would be sent as -1, which Python's
    // bytes() rejects.
    for (char c : data) bytes.push_back(static_cast<unsigned char>(c));
    MD5 md5;
    size_t pos = 0, slice = 1;
    while (pos < data.size()) {
      const size_t n = std::min(slice, data.size() - pos);
      md5.update(data.data() + pos, n);
      pos += n;
      // Slices grow 1, 4, 13, 40, 121, and the last is cut to what is left: 55 bytes go in as 1,
      // 4, 13 and 37.
      slice = slice * 3 + 1;
    }
    md5.finalize();
    ours.push_back(md5.hex_digest());
  }
  // All inputs arrive joined together, so the script cuts them apart again by length. Its list
  // must match the C++ array in values and order.
  std::string script =
      "import hashlib, sys\n"
      "data = bytes(int(float(x)) for x in open(sys.argv[1]).read().split())\n"
      "pos = 0\n"
      "for n in [55, 56, 57, 63, 64, 65, 119, 120, 128, 1000]:\n"
      "    print(int(hashlib.md5(data[pos:pos + n]).hexdigest(), 16) % 1000003)\n"
      "    pos += n\n";
  bool ok = false;
  std::vector<double> reference = test::RunPython(script, bytes, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ours.size(), reference.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    // Compare a residue of the 128-bit digest (exact in a double).
    unsigned __int128 value = 0;
    // Turns the lowercase hex digits back into a number; 32 digits of 4 bits fill the 128 bits
    // exactly, so nothing overflows.
    for (char c : ours[i])
      value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    EXPECT_EQ(static_cast<double>(static_cast<uint64_t>(value % 1000003)),
              reference[i])
        << lengths[i];
  }
}

}  // namespace
}  // namespace KovraRTC
