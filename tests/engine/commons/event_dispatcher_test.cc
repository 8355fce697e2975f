#include "engine/commons/event_dispatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/commons/clock.h"

#include "tests/engine/commons/codec_test_messages.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

using codec_test::frame_of;
using fakes::scoped_log_recorder;

// uri 4 with one string field.
struct named_command : packet {
  named_command() : packet(0, 4) {}
  named_command(uint16_t service_type, std::string n) : packet(service_type, 4), name(std::move(n)) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << name;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> name;
  }
  std::string name;
};

struct received {
  uint16_t service_type;
  uint16_t uri;
  std::string name;
  const ip::sockaddr_t* source;
  bool udp;
};

class receiver {
 public:
  receiver() {
    table.emplace(3, bind_handler<codec_test::empty_command>(this, &receiver::on_empty));
    table.emplace(4, bind_handler<named_command>(this, &receiver::on_named));
  }
  void on_empty(codec_test::empty_command& m, const ip::sockaddr_t* from, bool udp) {
    calls.push_back({m.service_type, m.uri, "", from, udp});
  }
  void on_named(named_command& m, const ip::sockaddr_t* from, bool udp) {
    calls.push_back({m.service_type, m.uri, m.name, from, udp});
  }
  event_dispatcher table;
  std::vector<received> calls;
};

TEST(event_dispatcher, five_byte_frame_is_incomplete) {
  scoped_log_recorder log;
  receiver r;
  r.table.on_event(std::string("\x05\x00\x00\x00\x03", 5));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log->count("incomplete packet: length=5", LOG_ERROR), 1u);
}

TEST(event_dispatcher, six_byte_frame_with_empty_body_is_dispatched) {
  scoped_log_recorder log;
  receiver r;
  r.table.on_event(frame_of(codec_test::empty_command()));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].uri, 3);
  EXPECT_EQ(r.calls[0].source, nullptr);
  EXPECT_TRUE(r.calls[0].udp);  // engine commands count as datagrams
  EXPECT_EQ(log->size(), 0u);
}

TEST(event_dispatcher, buffer_shorter_than_declared_length_is_dropped) {
  scoped_log_recorder log;
  receiver r;
  std::string frame(12, '\0');
  frame[0] = 20;
  frame[4] = 3;
  r.table.on_event(frame);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log->count("packet length is too small: expected=20 actual=12", LOG_ERROR), 1u);
}

TEST(event_dispatcher, unknown_uri_is_a_warning_and_nothing_else) {
  scoped_log_recorder log(LOG_WARN);
  receiver r;
  std::string frame("\x06\x00\x00\x00\xE7\x03", 6);  // uri 999
  r.table.on_event(frame);
  EXPECT_TRUE(r.calls.empty());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log->lines()[0].text, "unrecognized uri 999");
  EXPECT_EQ(log->lines()[0].level, LOG_WARN);
}

TEST(event_dispatcher, service_type_plays_no_part_in_the_lookup) {
  scoped_log_recorder log;
  receiver r;
  r.table.on_event(frame_of(named_command(0, "a")));
  r.table.on_event(frame_of(named_command(9, "b")));
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].service_type, 0);
  EXPECT_EQ(r.calls[0].name, "a");
  EXPECT_EQ(r.calls[1].service_type, 9);
  EXPECT_EQ(r.calls[1].name, "b");
}

TEST(event_dispatcher, parse_event_leaves_the_position_at_the_service_type) {
  const std::string frame = frame_of(named_command(5, "xy"));
  unpacker u(frame.data(), frame.size());
  uint16_t service_type = 0, uri = 0;
  frame_error_log errors;
  ASSERT_TRUE(event_dispatcher::parse_event(u, service_type, uri, errors));
  EXPECT_EQ(service_type, 5);
  EXPECT_EQ(uri, 4);
  EXPECT_EQ(u.position(), 2);
  named_command m;
  m.unmarshall(u);
  EXPECT_FALSE(u.failed());
  EXPECT_EQ(m.service_type, 5);
  EXPECT_EQ(m.name, "xy");
}

TEST(event_dispatcher, bytes_beyond_the_declared_length_stay_readable) {
  scoped_log_recorder log;
  std::string frame = frame_of(codec_test::empty_command()) + "tail";
  unpacker u(frame.data(), frame.size());
  uint16_t service_type = 0, uri = 0;
  frame_error_log errors;
  ASSERT_TRUE(event_dispatcher::parse_event(u, service_type, uri, errors));
  u.set_position(6);
  char tail[4];
  EXPECT_TRUE(u.pop_bytes(tail, 4));
  EXPECT_EQ(std::string(tail, 4), "tail");
}

TEST(event_dispatcher, second_registration_is_ignored) {
  scoped_log_recorder log;
  receiver r;
  int second = 0;
  EXPECT_FALSE(r.table.emplace(
      4, bind_handler<named_command>(
             [&second](named_command&, const ip::sockaddr_t*, bool) { ++second; })));
  r.table.on_event(frame_of(named_command(0, "first")));
  EXPECT_EQ(second, 0);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "first");
}

TEST(event_dispatcher, malformed_body_never_reaches_the_handler) {
  scoped_log_recorder log;
  receiver r;
  // Header fine (length 11, uri 4), string claims 50 bytes but 3 follow.
  const std::string bad("\x0B\x00\x00\x00\x04\x00\x32\x00" "abc", 11);
  r.table.on_event(bad);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log->count("malformed packet dropped: service type 0 uri 4 length 11", LOG_WARN), 1u);
  // No state is kept: the next good frame is handled.
  r.table.on_event(frame_of(named_command(0, "ok")));
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "ok");
}

TEST(event_dispatcher, truncated_frames_reach_no_handler) {
  ScopedFrozenSteadyClock frozen;
  scoped_log_recorder log;
  receiver r;
  const std::string frame = frame_of(named_command(1, "some name"));
  for (size_t n = 6; n < frame.size(); ++n) {
    // Rewrite the length word so the header check passes and the body is short.
    std::string cut = frame.substr(0, n);
    cut[0] = static_cast<char>(n);
    cut[1] = 0;
    r.table.on_event(cut);
  }
  EXPECT_TRUE(r.calls.empty());
  // The first is written, the rest counted for the summary.
  EXPECT_EQ(log->count("malformed packet dropped: service type 1 uri 4 length 6", LOG_WARN), 1u);
  EXPECT_EQ(log->count_containing("malformed packet dropped", LOG_WARN), 1u);
  EXPECT_EQ(r.table.errors().malformed.total(), frame.size() - 6);
  r.table.errors().malformed.flush();
  EXPECT_EQ(log->count_containing("malformed packet dropped: " + std::to_string(frame.size() - 7) +
                                  " more times"),
            1u);
}

// The summary lines of one kind.
std::vector<std::string> summaries_of(const fakes::recording_log_bridge& log,
                                      const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.text.rfind(kind, 0) == 0 && l.text.find(" more times in ") != std::string::npos)
      out.push_back(l.text);
  }
  return out;
}

// Whoever sends the frames decides how many fail: a flood of each kind of
// unreadable frame gives its first line and then at most one summary a
// second of the driven clock, which together count every frame.
TEST(event_dispatcher, a_flood_of_unreadable_frames_gives_one_line_and_a_summary_a_second) {
  struct flood_case {
    std::string frame;
    std::string first;
    std::string summary;  // the start of the kind's summary line
  };
  std::string too_long = frame_of(codec_test::empty_command());
  too_long.resize(65536, 'x');
  std::string short_body("\x0B\x00\x00\x00\x04\x00\x32\x00" "abc", 11);
  std::string too_short(12, '\0');
  too_short[0] = 20;
  const flood_case cases[] = {
      {std::string("\x05\x00\x00\x00\x03", 5), "incomplete packet: length=5",
       "incomplete packet: "},
      {too_short, "packet length is too small: expected=20 actual=12",
       "packet length is too small: "},
      {std::string("\x06\x00\x00\x00\xE7\x03", 6), "unrecognized uri 999", "unrecognized uri: "},
      {short_body, "malformed packet dropped: service type 0 uri 4 length 11",
       "malformed packet dropped: "},
      {too_long, "command frame too long: length=65536", "command frame too long: "},
  };
  constexpr int kPerSecond = 500;
  constexpr int kSeconds = 10;
  for (const flood_case& c : cases) {
    SCOPED_TRACE(c.first);
    ScopedFrozenSteadyClock frozen;
    scoped_log_recorder log;
    {
      receiver r;
      for (int i = 0; i < kPerSecond * kSeconds; ++i) {
        r.table.on_event(c.frame);
        if (i % kPerSecond == kPerSecond - 1) advance_steady_clock_for_testing(1000);
      }
      EXPECT_TRUE(r.calls.empty());
      EXPECT_EQ(log->count(c.first), 1u);
      EXPECT_EQ(summaries_of(*log.operator->(), c.summary).size(),
                static_cast<size_t>(kSeconds - 1));
      EXPECT_EQ(log->size(), static_cast<size_t>(kSeconds));
    }
    // The receiver's end tells the last second; every frame is accounted for.
    unsigned long long counted = 0;
    for (const std::string& l : summaries_of(*log.operator->(), c.summary)) {
      unsigned long long n = 0;
      ASSERT_EQ(std::sscanf(l.c_str() + c.summary.size(), "%llu more times", &n), 1) << l;
      counted += n;
    }
    EXPECT_EQ(counted, static_cast<unsigned long long>(kPerSecond * kSeconds - 1));
    EXPECT_LE(log->size(), static_cast<size_t>(kSeconds + 1));
  }
}

TEST(event_dispatcher, over_long_command_string_is_refused) {
  scoped_log_recorder log;
  receiver r;
  std::string frame = frame_of(codec_test::empty_command());
  frame.resize(65536, 'x');  // length word still 6
  r.table.on_event(frame);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(log->count("command frame too long: length=65536", LOG_ERROR), 1u);
}

TEST(event_dispatcher, dispatch_passes_source_and_transport_through) {
  scoped_log_recorder log;
  receiver r;
  const ip::sockaddr_t from = ip::to_address("127.0.0.1", 4000);
  const std::string frame = frame_of(named_command(2, "tcp"));
  unpacker u(frame.data(), frame.size(), 2);
  r.table.dispatch(&from, u, 2, 4, false);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].source, &from);
  EXPECT_FALSE(r.calls[0].udp);
  EXPECT_EQ(r.calls[0].name, "tcp");
}

struct two_argument_receiver {
  void on_named(named_command& m, const ip::sockaddr_t*) { names.push_back(m.name); }
  std::vector<std::string> names;
};

TEST(event_dispatcher, handler_without_transport_flag) {
  two_argument_receiver r;
  event_dispatcher table;
  EXPECT_TRUE(table.emplace(4, bind_handler<named_command>(&r, &two_argument_receiver::on_named)));
  table.on_event(frame_of(named_command(0, "x")));
  EXPECT_EQ(r.names, (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace commons
}  // namespace kovra
