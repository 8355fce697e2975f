// Channel names, refused video profiles and the quality report address
// (checked against python's own URL parser).
#include "engine/rtc/front/rtc_engine_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kovra {
namespace rtc {
namespace {

struct NameCase {
  std::string name;
  bool valid;
};

TEST(ChannelName, AllowedBytesAndLengths) {
  const NameCase cases[] = {
      {"a", true},
      {std::string(64, 'z'), true},
      {std::string(65, 'z'), false},
      {"", false},
      {"null", false},
      {"Null", true},
      {"nulls", true},
      {"a/b", false},
      {"a\"b", false},
      {"a'b", false},
      {"a*b", false},
      {"a\\b", false},
      {"room 1", true},
      {"!#$%&()+,-.:;<=>?@[]^_`{|}~", true},
      {"tab\t", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidChannelName(c.name.c_str()), c.valid) << c.name;
  EXPECT_FALSE(isValidChannelName(nullptr));
  // Every printable ASCII byte outside the set is refused.
  const std::string allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
      "!#$%&()+,-.:;<=>?@[]^_`{|}~";
  for (int c = 1; c < 256; ++c) {
    const char name[2] = {static_cast<char>(c), 0};
    EXPECT_EQ(isValidChannelName(name), allowed.find(static_cast<char>(c)) != std::string::npos)
        << c;
  }
}

TEST(VideoProfileIds, ExactlySixAreRefused) {
  int refused = 0;
  for (int id = 0; id <= 200; ++id) refused += isRefusedVideoProfile(id) ? 1 : 0;
  EXPECT_EQ(refused, 6);
  for (int id : {2, 10, 12, 22, 32, 42}) EXPECT_TRUE(isRefusedVideoProfile(id));
  EXPECT_FALSE(isRefusedVideoProfile(100));
}

// python3 parses the address and prints host, path and each query pair.
std::string parsedByPython(const std::string& url) {
  const std::string command =
      std::string(KOVRA_PYTHON) +
      " -c \"import sys, urllib.parse as p; u = p.urlsplit(sys.argv[1]); "
      "print(u.scheme, u.hostname, u.path); "
      "[print(k + '=' + repr(v)) for k, v in p.parse_qsl(u.query, keep_blank_values=True)]\" '" +
      url + "'";
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buffer[1024];
    while (fgets(buffer, sizeof(buffer), f) != nullptr) out += buffer;
    pclose(f);
  }
  return out;
}

TEST(QualityReportUrl, ChannelAndVendorAreEscaped) {
  std::string url;
  ASSERT_EQ(formatQualityReportUrl("id&x=1", "a&b=c #?%", 7, 9, 1, url), 0);
  EXPECT_EQ(parsedByPython(url),
            "http 127.0.0.1 /zeldk/public/report\n"
            "speaker='9'\n"
            "listener='7'\n"
            "venderID='id&x=1'\n"
            "channelName='a&b=c #?%'\n"
            "needHtml='1'\n");
}

TEST(QualityReportUrl, WithoutSpeakerAndInJsonForm) {
  std::string url;
  ASSERT_EQ(formatQualityReportUrl("app", "room", 4294967295u, 0, 0, url), 0);
  EXPECT_EQ(url,
            "http://127.0.0.1/zeldk/public/report?listener=4294967295&venderID=app"
            "&channelName=room");
}

TEST(QualityReportUrl, TooLongIsRefusedNotCut) {
  std::string url = "unchanged";
  // The longest channel name, every byte escaped to three characters, fits.
  const std::string channel(64, '#');
  ASSERT_EQ(formatQualityReportUrl(std::string(64, 'a'), channel.c_str(), 1, 2, 1, url), 0);
  std::string escaped;
  for (int i = 0; i < 64; ++i) escaped += "%23";
  EXPECT_NE(url.find("&channelName=" + escaped + "&needHtml=1"), std::string::npos);
  // An application id that cannot fit is refused, the address never cut.
  url = "unchanged";
  EXPECT_EQ(formatQualityReportUrl(std::string(1000, '%'), channel.c_str(), 1, 2, 1, url), -1);
  EXPECT_EQ(url, "unchanged");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
