#include "engine/commons/zbase64.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kovra {
namespace commons {
namespace {

std::string encode(const std::string& bytes) {
  return ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string decode(const std::string& text, int& count, bool* ok = nullptr) {
  return ZBase64::Decode(text.data(), static_cast<int>(text.size()), count, ok);
}

TEST(ZBase64Test, EncodeShortInputs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
  for (const Case& c : cases) EXPECT_EQ(c.out, encode(c.in)) << c.in;
  EXPECT_EQ("", ZBase64::Encode(nullptr, 5));
  EXPECT_EQ("", ZBase64::Encode(reinterpret_cast<const unsigned char*>("abc"), -1));
}

TEST(ZBase64Test, LineBreakAfterEveryNineteenGroups) {
  std::string out57 = encode(std::string(57, 'x'));
  ASSERT_EQ(78u, out57.size());
  EXPECT_EQ("\r\n", out57.substr(76));
  // A padded last group never takes a line break, even when it fills a line.
  std::string out56 = encode(std::string(56, 'x'));
  EXPECT_EQ(76u, out56.size());
  EXPECT_EQ(std::string::npos, out56.find('\r'));
  std::string out114 = encode(std::string(114, 'x'));
  ASSERT_EQ(156u, out114.size());
  EXPECT_EQ("\r\n", out114.substr(76, 2));
  EXPECT_EQ("\r\n", out114.substr(154, 2));
}

TEST(ZBase64Test, DecodeAddsToCount) {
  int count = 0;
  bool ok = false;
  EXPECT_EQ("abc", decode("YWJj", count, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(3, count);
  EXPECT_EQ("ab", decode("YWI=", count));
  EXPECT_EQ(5, count);
  EXPECT_EQ("a", decode("YQ==", count));
  EXPECT_EQ(6, count);
}

TEST(ZBase64Test, DecodeSkipsLineBreaks) {
  const std::string plain(130, 'q');
  std::string with_breaks = encode(plain);
  ASSERT_NE(std::string::npos, with_breaks.find("\r\n"));
  std::string without;
  for (char c : with_breaks)
    if (c != '\r' && c != '\n') without += c;
  int count = 0;
  EXPECT_EQ(plain, decode(with_breaks, count));
  EXPECT_EQ(plain, decode(without, count));
  EXPECT_EQ(260, count);
  // Line breaks inside a group, before the first and after the last.
  count = 0;
  EXPECT_EQ("abcab", decode("\nYW\r\nJj\rYWI=\r\n", count));
  EXPECT_EQ(5, count);
}

TEST(ZBase64Test, DecodeStopsAtTheGivenLength) {
  int count = 0;
  EXPECT_EQ("abc", ZBase64::Decode("YWJjYWJj", 4, count));
  EXPECT_EQ(3, count);
  bool ok = false;
  EXPECT_EQ("", ZBase64::Decode(nullptr, 0, count, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ("", ZBase64::Decode("\r\n", 2, count, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(3, count);
}

TEST(ZBase64Test, MalformedInputIsRejected) {
  const char* cases[] = {
      "YWJ",           // group cut short
      "YWJjY",         // second group cut short
      "YWJjYQ=",       // padded group cut short
      "=WJj",          // '=' first
      "Y=Jj",          // '=' second
      "YW=j",          // data after '=' in a group
      "YQ==YWJj",      // a group after the padding
      "YQ==\r\nx",     // a character after the padding
      "YWI=====",      // more padding after the padding
      "YWJ*",          // outside the alphabet
      "YW Jj",         // spaces are not line breaks
      "YW\tJj",        //
      "YWJj-_-_",      // the URL alphabet is not this one
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    int count = 42;
    bool ok = true;
    EXPECT_EQ("", ZBase64::Decode(text, static_cast<int>(std::strlen(text)), count, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(42, count);
  }
  int count = 7;
  bool ok = true;
  EXPECT_EQ("", ZBase64::Decode(std::string("YW\0j", 4).data(), 4, count, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("", ZBase64::Decode(nullptr, 4, count, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ("", ZBase64::Decode("YWJj", -4, count, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(7, count);
}

// Python's base64 module is the outside reference. Our layout puts CRLF
// after every 57 input bytes (a full line of 19 groups) and nothing after a
// shorter last line, so the expected text is built from 57-byte chunks;
// python's own encodebytes output (LF after every line, the last included)
// must decode back to the input.
TEST(ZBase64Test, InteropWithPython) {
  char dir_pattern[] = "/tmp/kovra_b64_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_pattern));
  const std::string dir = dir_pattern;
  const std::string input = dir + "/in.txt";
  const std::string output = dir + "/out.txt";
  const std::string script = dir + "/check.py";

  std::vector<std::string> samples;
  {
    std::ofstream in(input);
    for (int len = 0; len <= 200; ++len) {
      std::string bytes;
      for (int i = 0; i < len; ++i) bytes += static_cast<char>((i * 131 + len * 7 + 3) & 0xFF);
      samples.push_back(bytes);
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
      }
      in << (hex.empty() ? "-" : hex) << "\n";
    }
  }
  {
    std::ofstream py(script);
    py << "import base64, sys\n"
          "out = open(sys.argv[2], 'w')\n"
          "for line in open(sys.argv[1]):\n"
          "    line = line.strip()\n"
          "    data = b'' if line == '-' else bytes.fromhex(line)\n"
          "    chunks = [data[i:i + 57] for i in range(0, len(data), 57)]\n"
          "    expected = ''.join(base64.b64encode(c).decode() + ('\\r\\n' if len(c) == 57 else '')\n"
          "                       for c in chunks)\n"
          "    assert base64.b64decode(expected) == data\n"
          "    out.write(expected.encode().hex() + ' ' + base64.encodebytes(data).hex() + '\\n')\n";
  }
  const std::string cmd = std::string(KOVRA_PYTHON) + " " + script + " " + input + " " + output;
  ASSERT_EQ(0, std::system(cmd.c_str()));

  auto unhex = [](const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::ifstream result(output);
  std::string line;
  size_t n = 0;
  while (std::getline(result, line)) {
    ASSERT_LT(n, samples.size());
    const std::string& data = samples[n];
    SCOPED_TRACE("length " + std::to_string(data.size()));
    size_t space = line.find(' ');
    ASSERT_NE(std::string::npos, space);
    const std::string expected = unhex(line.substr(0, space));
    const std::string python_lines = unhex(line.substr(space + 1));
    EXPECT_EQ(expected, encode(data));
    int count = 0;
    bool ok = false;
    EXPECT_EQ(data, decode(python_lines, count, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(static_cast<int>(data.size()), count);
    EXPECT_EQ(data, decode(encode(data), count));
    ++n;
  }
  EXPECT_EQ(samples.size(), n);
  ASSERT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace
}  // namespace commons
}  // namespace kovra
