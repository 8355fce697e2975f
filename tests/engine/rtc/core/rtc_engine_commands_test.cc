// Internal commands on the wire: golden frames worked out by hand from the
// field lists (service type 0, little-endian), one decoder round trip per
// command through the uri table, and truncated frames refused.
#include "engine/rtc/core/rtc_engine_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_dispatcher.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs commands and compares the bytes with expected frames, then feeds frames through a uri
// table to see what a handler receives. A frame starts with three 16-bit words, the total length,
// the service type and the uri, and the fields follow in order, each string behind a 16-bit
// length. Most expected bytes are literals, while two larger commands get theirs from a Python
// process. The packing helper here serves these tests and fails the test on a length that is not
// positive, returning an empty vector so no bytes are read in that case.
Bytes frameOf(const commons::packet& command) {
  commons::packer p;
  const int length = command.pack(p);
  EXPECT_GT(length, 0);
  if (length <= 0) return {};
  return Bytes(p.data(), p.data() + length);
}

// Comparing hex text instead of vectors makes a mismatch readable as a frame. The buffer needs
// three characters per byte, two digits and the terminator.
std::string hex(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02x", b);
    out += two;
  }
  return out;
}

// Runs an independent encoder (python's struct) and returns its hex output.
std::string pythonHex(const std::string& expression) {
  // The expression passes through the shell inside double quotes, so it has to use single quotes
  // for its own strings. The extra parentheses make hex() apply to the whole sum and not just to
  // its last term.
  const std::string command = std::string(KOVRA_PYTHON) + " -c \"import struct; print((" +
                              expression + ").hex())\"";
  std::string out;
  // If the process cannot be started the result stays empty, which is why both callers assert that
  // it is not empty before they compare.
  if (FILE* f = popen(command.c_str(), "r")) {
    // Longer output arrives in several reads and is joined. A 130-byte frame prints as 260 digits
    // and fits in one.
    char buffer[4096];
    while (fgets(buffer, sizeof(buffer), f) != nullptr) out += buffer;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct GoldenCase {
  // Also becomes the test's name through the generator at the end of the suite, so it must be
  // unique and made of letters, digits and underscores.
  const char* name;
  // A function and not finished bytes, so that packing runs inside the test, where a failed
  // expectation is reported against the right case.
  std::function<Bytes()> frame;
  Bytes expected;
};

class CommandFrames : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CommandFrames, MatchTheFieldLists) {
  const GoldenCase& c = GetParam();
  EXPECT_EQ(hex(c.frame()), hex(c.expected));
}

// Shared by the golden, round-trip and truncation tests. Every byte of the request time differs,
// so a wrong byte order cannot go unnoticed.
CmdJoinChannel oneLetterJoin() {
  CmdJoinChannel cmd;
  cmd.requestTs = 0x0102030405060708ull;
  cmd.channelKey = "k";
  cmd.channelName = "c";
  cmd.info = "i";
  cmd.uid = 7;
  return cmd;
}

// The leading word counts the whole frame, itself included. For join_channel that is 6 header + 8
// time + 3 * 3 for the strings + 4 uid = 27, or 0x1b. A new field therefore changes the first
// bytes as well as the tail.
INSTANTIATE_TEST_SUITE_P(
    Golden, CommandFrames,
    ::testing::Values(
        GoldenCase{"join_channel",
                   [] { return frameOf(oneLetterJoin()); },
                   {0x1b, 0x00, 0x00, 0x00, 0x03, 0x00,                   // 27, type 0, uri 3
                    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,       // request time
                    0x01, 0x00, 'k', 0x01, 0x00, 'c', 0x01, 0x00, 'i',    // key, channel, info
                    0x07, 0x00, 0x00, 0x00}},                             // uid
        GoldenCase{"echo_test_start",
                   [] {
                     CmdEchoTest cmd;
                     // The flag takes a single byte, which makes the frame 6 + 1 = 7 long.
                     cmd.start = 1;
                     return frameOf(cmd);
                   },
                   {0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x01}},
        GoldenCase{"stop_service", [] { return frameOf(CmdStopService()); },
                   {0x06, 0x00, 0x00, 0x00, 0x02, 0x00}},
        GoldenCase{"leave_channel", [] { return frameOf(CmdLeaveChannel()); },
                   {0x06, 0x00, 0x00, 0x00, 0x04, 0x00}},
        GoldenCase{"get_profile", [] { return frameOf(CmdGetProfile()); },
                   {0x06, 0x00, 0x00, 0x00, 0x0c, 0x00}},
        GoldenCase{"start_service",
                   [] {
                     // The third string is left empty on purpose. It is still written, as a zero
                     // length, so the frame is 6 + 3 + 4 + 2 = 15 bytes.
                     CmdStartService cmd;
                     cmd.configDir = "a";
                     cmd.dataDir = "bb";
                     return frameOf(cmd);
                   },
                   {0x0f, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 'a', 0x02, 0x00, 'b', 'b',
                    0x00, 0x00}},
        GoldenCase{"set_parameters",
                   [] {
                     CmdSetParameters cmd;
                     cmd.parameters = "{}";
                     return frameOf(cmd);
                   },
                   {0x0a, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, '{', '}'}},
        GoldenCase{"get_parameters",
                   [] {
                     CmdGetParameters cmd;
                     cmd.parameters = "[]";
                     return frameOf(cmd);
                   },
                   {0x0a, 0x00, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, '[', ']'}},
        GoldenCase{"call_rate",
                   [] {
                     CmdCallRate cmd;
                     cmd.callId = "id";
                     // A negative rating shows that the field is a 32-bit two's complement number:
                     // -1 goes out as four 0xff bytes.
                     cmd.rating = -1;
                     cmd.description = "x";
                     return frameOf(cmd);
                   },
                   {0x11, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x02, 0x00, 'i', 'd', 0xff, 0xff, 0xff,
                    0xff, 0x01, 0x00, 'x'}},
        GoldenCase{"set_profile_merge",
                   [] {
                     CmdSetProfile cmd;
                     cmd.profile = "{}";
                     // One byte behind the profile text, giving 6 + 4 + 1 = 11.
                     cmd.merge = 1;
                     return frameOf(cmd);
                   },
                   {0x0b, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x02, 0x00, '{', '}', 0x01}},
        GoldenCase{"set_video_canvas",
                   [] {
                     CmdSetVideoCanvas cmd;
                     cmd.uid = 5;
                     // The view travels as a full 64-bit value between two 32-bit fields, so the
                     // frame is 6 + 4 + 8 + 4 = 22 bytes.
                     cmd.view = 0x1122334455667788ull;
                     cmd.renderMode = 2;
                     return frameOf(cmd);
                   },
                   {0x16, 0x00, 0x00, 0x00, 0x0e, 0x00, 0x05, 0x00, 0x00, 0x00, 0x88, 0x77,
                    0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x02, 0x00, 0x00, 0x00}},
        GoldenCase{"stream_message",
                   [] {
                     CmdStreamMessage cmd;
                     // The stream id has just 16 bits on the wire, unlike the 32-bit sequence
                     // number after it. 0xc001 has its top bit set and goes out as 01 c0.
                     cmd.streamId = 0xc001;
                     cmd.seq = 3;
                     cmd.message = "hi";
                     return frameOf(cmd);
                   },
                   {0x10, 0x00, 0x00, 0x00, 0x0f, 0x00, 0x01, 0xc0, 0x03, 0x00, 0x00, 0x00,
                    0x02, 0x00, 'h', 'i'}},
        GoldenCase{"report_message",
                   [] {
                     CmdReportMessage cmd;
                     cmd.data = "ab";
                     cmd.type = 7;
                     return frameOf(cmd);
                   },
                   {0x0e, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 'a', 'b', 0x07, 0x00, 0x00,
                    0x00}},
        GoldenCase{"web_agent_video_stats",
                   [] {
                     CmdWebAgentVideoStats cmd;
                     // Five different values, so two fields packed in the wrong order would show.
                     // The frame is 6 + 5 * 4 = 26 bytes.
                     cmd.uid = 1;
                     cmd.latency = 2;
                     cmd.deliveredFps = 3;
                     cmd.fps = 4;
                     cmd.droppedFrames = 5;
                     return frameOf(cmd);
                   },
                   {0x1a, 0x00, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                    0x05, 0x00, 0x00, 0x00}},
        GoldenCase{"report_pimlo_counters",
                   [] {
                     CmdReportPimloCounters cmd;
                     cmd.peerUid = 9;
                     // The list is a 16-bit count followed by pairs of 32-bit key and value. 3000
                     // is 0x0bb8 and goes out as b8 0b 00 00. The total is 6 + 4 + 2 + 2 * 8 = 28.
                     cmd.counters = {{3000, 5}, {3001, -1}};
                     return frameOf(cmd);
                   },
                   {0x1c, 0x00, 0x00, 0x00, 0x15, 0x00, 0x09, 0x00, 0x00, 0x00,
                    0x02, 0x00, 0xb8, 0x0b, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                    0xb9, 0x0b, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

CmdSeiLayout twoRegionLayout() {
  CmdSeiLayout cmd;
  cmd.canvasWidth = 640;
  cmd.canvasHeight = 360;
  cmd.backgroundColor = "#000";
  // The explicit length keeps the leading zero byte. Built from the literal alone the string would
  // end at that byte and be empty, and the test would no longer show that the data may hold zeros.
  cmd.appData = std::string("\0z", 2);
  cmd.regions.push_back({1, 0.0, 0.0, 1.0, 0.5, 1, 1.0, 1});
  cmd.regions.push_back({2, 0.5, 0.25, 0.5, 0.5, 2, 0.5, 2});
  return cmd;
}

// A region is 4 + 4 * 8 + 4 + 8 + 4 = 52 bytes, without padding between the fields.
TEST(CommandFramesPython, SeiLayoutCarriesCountAnd52BytesPerRegion) {
  const Bytes frame = frameOf(twoRegionLayout());
  // 6 header + 8 canvas + (2+4) colour + (2+2) data + 2 count + 2 * 52.
  ASSERT_EQ(frame.size(), 130u);
  // The count follows 6 + 8 + 6 + 4 = 24 bytes of earlier fields.
  EXPECT_EQ(frame[24], 2);  // the region count
  EXPECT_EQ(frame[25], 0);
  // The backslash is escaped twice: four in the source become two in the command, the shell
  // reduces those to one, and Python then reads a zero byte. The '<' in each format selects
  // little-endian order and turns padding off.
  const std::string expected = pythonHex(
      "struct.pack('<HHHiiH4sH2sH', 130, 0, 20, 640, 360, 4, b'#000', 2, b'\\\\x00z', 2)"
      " + struct.pack('<IddddidI', 1, 0.0, 0.0, 1.0, 0.5, 1, 1.0, 1)"
      " + struct.pack('<IddddidI', 2, 0.5, 0.25, 0.5, 0.5, 2, 0.5, 2)");
  ASSERT_FALSE(expected.empty()) << "python3 did not answer";
  EXPECT_EQ(hex(frame), expected);
}

TEST(CommandFramesPython, NetworkInfoCarriesTheSnapshotFieldsInOrder) {
  commons::network::network_info_t info;
  info.local_ip4 = "10.0.0.2";
  info.gateway_ip4 = "10.0.0.1";
  // An empty address must still occupy its place as a zero length, or every later field would
  // shift.
  info.local_ip6 = "";
  info.gateway_ip6 = "fe80::1";
  info.local_ip6_list = {"2001:db8::2"};
  info.dns_list = {"127.0.0.53", "::1"};
  info.network_type = 2;
  info.network_subtype = 0;
  info.level = -1;
  info.rssi = -60;
  info.asu = 3;
  info.ssid = "lab";
  info.bssid = "aa:bb";
  // The snapshot is moved into the command, so the expected values below are written out again
  // instead of being taken from it.
  const Bytes frame = frameOf(CmdNetworkInfo(std::move(info)));
  // The inner function writes a 16-bit length and then the text. The outer one measures the
  // finished body and puts the header in front, so the total length need not be worked out by
  // hand.
  const std::string expected = pythonHex(
      "(lambda s: (lambda body: struct.pack('<HHH', 6 + len(body), 0, 13) + body)("
      "s('10.0.0.2') + s('10.0.0.1') + s('') + s('fe80::1')"
      " + struct.pack('<H', 1) + s('2001:db8::2')"
      " + struct.pack('<H', 2) + s('127.0.0.53') + s('::1')"
      " + struct.pack('<iiiii', 2, 0, -1, -60, 3) + s('lab') + s('aa:bb')))"
      "(lambda t: struct.pack('<H', len(t)) + t.encode())");
  ASSERT_FALSE(expected.empty()) << "python3 did not answer";
  EXPECT_EQ(hex(frame), expected);
}

// Decodes a frame through a uri table the way the engine thread does.
template <class Cmd>
std::unique_ptr<Cmd> decode(const Bytes& frame) {
  // Stays null unless the handler runs, and that is how callers tell a refused frame from a
  // decoded one.
  std::unique_ptr<Cmd> decoded;
  commons::event_dispatcher table;
  table.emplace(Cmd::URI, commons::bind_handler<Cmd>(
                              [&decoded](Cmd& cmd, const commons::ip::sockaddr_t*, bool) {
                                // Copies the command, so the result outlives the dispatch that
                                // produced it.
                                decoded = std::make_unique<Cmd>(cmd);
                              }));
  // Built from a pair of iterators, the string keeps the zero bytes that a frame is full of.
  table.on_event(std::string(frame.begin(), frame.end()));
  return decoded;
}

TEST(CommandDecoding, JoinChannelRoundTrips) {
  auto cmd = decode<CmdJoinChannel>(frameOf(oneLetterJoin()));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->service_type, 0);
  EXPECT_EQ(cmd->requestTs, 0x0102030405060708ull);
  EXPECT_EQ(cmd->channelKey, "k");
  EXPECT_EQ(cmd->channelName, "c");
  EXPECT_EQ(cmd->info, "i");
  EXPECT_EQ(cmd->uid, 7u);
}

TEST(CommandDecoding, SeiLayoutRoundTrips) {
  auto cmd = decode<CmdSeiLayout>(frameOf(twoRegionLayout()));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->canvasWidth, 640);
  EXPECT_EQ(cmd->backgroundColor, "#000");
  EXPECT_EQ(cmd->appData, std::string("\0z", 2));
  ASSERT_EQ(cmd->regions.size(), 2u);
  // Checking the second region also proves that the decoder moved past the first by the right
  // number of bytes.
  EXPECT_EQ(cmd->regions[1].uid, 2u);
  EXPECT_DOUBLE_EQ(cmd->regions[1].y, 0.25);
  EXPECT_EQ(cmd->regions[1].renderMode, 2);
}

TEST(CommandDecoding, NetworkInfoHandsItsFieldsBack) {
  commons::network::network_info_t info;
  info.local_ip4 = "192.0.2.1";
  info.dns_list = {"127.0.0.1"};
  info.network_type = 1;
  info.bssid = "b";
  auto cmd = decode<CmdNetworkInfo>(frameOf(CmdNetworkInfo(std::move(info))));
  ASSERT_TRUE(cmd);
  // Reads the fields back through the command's own accessor, so packing, decoding and the
  // conversion to a snapshot are all covered.
  commons::network::network_info_t back = cmd->takeNetworkInfo();
  EXPECT_EQ(back.local_ip4, "192.0.2.1");
  EXPECT_EQ(back.dns_list, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(back.network_type, 1);
  EXPECT_EQ(back.bssid, "b");
}

TEST(CommandDecoding, TruncatedFramesReachNoHandler) {
  Bytes frame = frameOf(oneLetterJoin());
  // Cut the uid short and make the length word agree, so only the body is
  // too short for the fields.
  frame.resize(frame.size() - 2);
  // The frame shrinks from 27 to 25 bytes. That still fits the low byte of the length word, and
  // the high byte is already zero.
  frame[0] = static_cast<uint8_t>(frame.size());
  EXPECT_FALSE(decode<CmdJoinChannel>(frame));

  // With no counters the frame is 6 header + 4 peer uid + 2 count = 12 bytes, so the count sits at
  // offsets 10 and 11. 0x03e8 is 1000, which would need 8000 more bytes. The length word is left
  // alone and still matches the frame, so the refusal has to come from reading the list.
  Bytes counters = frameOf(CmdReportPimloCounters());
  // A count of 1000 items with no bytes behind it.
  counters[10] = 0xe8;
  counters[11] = 0x03;
  EXPECT_FALSE(decode<CmdReportPimloCounters>(counters));
}

// The length word has 16 bits and ends at 65535, so a text of 70000 characters cannot be described
// by it. The packer is used directly because the shared helper treats a length that is not
// positive as a test failure, and here -1 is the expected answer.
TEST(CommandFraming, ACommandLargerThanAFrameIsNotFramed) {
  CmdSetParameters cmd;
  cmd.parameters.assign(70000, 'x');
  commons::packer p;
  EXPECT_EQ(cmd.pack(p), -1);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
