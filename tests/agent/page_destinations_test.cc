// Which parameters name network destinations, and what of their values the
// log may show.
#include "agent/page_destinations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace agent {
namespace {

TEST(PageDestinationsTest, DestinationKeysAreRecognised) {
  const struct {
    const char* key;
    bool destination;
  } cases[] = {
      {"rtc.zelk_list", true},       {"rtc.zelk_port", true},     {"rtc.zel_list", true},
      {"rtc.zel_port", true},        {"rtc.ice_list", true},      {"rtc.ice_list2", true},
      {"rtc.proxy_server", true},    {"rtc.udp_port_range", true}, {"rtc.report_url", true},
      {"rtc.quality_server", true},  {"rtc.log_filter", false},   {"rtc.video.capture", false},
      {"rtc.channel_mode", false},   {"che.audio.mute_me", false}, {"zelk_list", false},
      {"rtc.api.video.start_play_stream", true}, {"rtc.api.video.stop_play_stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_destination_key(c.key), c.destination) << c.key;
}

TEST(PageDestinationsTest, CredentialsAndQueriesAreLeftOut) {
  EXPECT_EQ(redact_destination("socks5://user:secret@127.0.0.1:1080"),
            "socks5://***@127.0.0.1:1080");
  EXPECT_EQ(redact_destination("user:secret@10.0.0.1:1080"), "***@10.0.0.1:1080");
  EXPECT_EQ(redact_destination("https://r.example/report?token=abc&x=1"),
            "https://r.example/report?***");
  EXPECT_EQ(redact_destination("[\"10.0.0.1\",\"a:b@10.0.0.2\"]"),
            "[\"10.0.0.1\",\"***@10.0.0.2\"]");
}

TEST(PageDestinationsTest, ChangesAreDescribedOnePerKey) {
  const std::vector<std::string> lines = describe_destination_changes(
      R"({"rtc.zelk_list":["192.168.1.10","u:p@192.168.1.11"],"rtc.zelk_port":9,)"
      R"("rtc.log_filter":15,"rtc.proxy_server":"line\nbreak"})");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "rtc.zelk_list = [\"192.168.1.10\",\"***@192.168.1.11\"]");
  EXPECT_EQ(lines[1], "rtc.zelk_port = 9");
  // cJSON prints the line break escaped; nothing in a line can break it.
  EXPECT_EQ(lines[2].find('\n'), std::string::npos) << lines[2];
  EXPECT_TRUE(describe_destination_changes("not json").empty());
  EXPECT_TRUE(describe_destination_changes("[1,2]").empty());
  // A stream URL is logged without its credentials and query.
  EXPECT_EQ(describe_destination_changes(
                R"({"rtc.api.video.start_play_stream":"http://u:pw@127.0.0.1:8080/live.flv?key=s"})"),
            std::vector<std::string>{
                "rtc.api.video.start_play_stream = \"http://***@127.0.0.1:8080/live.flv?***\""});
}

}  // namespace
}  // namespace agent
}  // namespace kovra
