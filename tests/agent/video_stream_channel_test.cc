// Video stream channels against a real plain server and the library's own
// client as the page: the four messages of each frame, byte for byte, the
// trimming of a page that doesn't read, statistics, muting and the
// not-in-channel and no-server paths.
#include <sys/time.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <websocketpp/config/asio_no_tls_client.hpp>

#include "agent/video_stream_channel.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/clock.h"
#include "tests/agent/websocket_test_client.h"
#include "tests/fakes/i420_test_frame.h"
#include "tests/fakes/recording_channel_event_handler.h"
#include "tests/fakes/recording_video_channel_host.h"

namespace kovra {
namespace agent {
namespace {

using fakes::channel_event;
using fakes::i420_test_frame;
using client = agent_test::websocket_test_client<websocketpp::config::asio_client>;
using IVideoFrame = media::IVideoFrame;

uint32_t be16(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8) |
         static_cast<uint8_t>(s[at + 1]);
}
uint32_t be32(const std::string& s, size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }

uint32_t now_ms32() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                               static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

// Checks the four messages starting at first against the frame; stride is
// what the page is told to expect.
void expect_frame_on_wire(const std::vector<agent_test::received_message>& got, size_t first,
                          const IVideoFrame& frame, uint32_t rotation, bool mirrored,
                          size_t stride) {
  ASSERT_GE(got.size(), first + 4);
  const size_t w = static_cast<size_t>(frame.width());
  const size_t h = static_cast<size_t>(frame.height());
  const std::string& header = got[first].payload;
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(got[first + i].binary);
  ASSERT_EQ(20u, header.size());
  EXPECT_EQ(0, header[0]);
  EXPECT_EQ(mirrored ? 1 : 0, header[1]);
  EXPECT_EQ(w, be16(header, 2));
  EXPECT_EQ(h, be16(header, 4));
  EXPECT_EQ(0u, be16(header, 6));
  EXPECT_EQ(0u, be16(header, 8));
  EXPECT_EQ(stride - w, be16(header, 10));
  EXPECT_EQ(0u, be16(header, 12));
  EXPECT_EQ(rotation, be16(header, 14));
  // Built moments ago (modulo 2^32 ms); a minute covers any slow machine.
  EXPECT_LT(static_cast<uint32_t>(now_ms32() - be32(header, 16)), 60000u);

  const std::string& y = got[first + 1].payload;
  const std::string& u = got[first + 2].payload;
  const std::string& v = got[first + 3].payload;
  ASSERT_EQ(stride * h, y.size());
  ASSERT_EQ((stride / 2) * (h / 2), u.size());
  ASSERT_EQ(u.size(), v.size());
  const std::string* dst[3] = {&y, &u, &v};
  for (int p = 0; p < 3; ++p) {
    const auto plane = static_cast<IVideoFrame::PlaneType>(p);
    const size_t rows = p == 0 ? h : h / 2;
    const size_t cols = p == 0 ? w : w / 2;
    const size_t dst_stride = p == 0 ? stride : stride / 2;
    const size_t src_stride = static_cast<size_t>(frame.stride(plane));
    for (size_t r = 0; r < rows; ++r) {
      ASSERT_EQ(0, std::memcmp(dst[p]->data() + r * dst_stride,
                               frame.buffer(plane) + r * src_stride, cols))
          << "plane " << p << " row " << r;
    }
  }
}

class VideoStreamChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_.set_message_rule([](channel_context*, const std::string&, std::string&) { return 0; });
    manager_.set_event_handler(&handler_);
    ASSERT_EQ(0, manager_.start_unsecure(0, false));
    port_ = manager_.get_server(0)->listening_port();
  }

  // Opens the page's video connection and returns its record as the agent
  // would have set it up for uid.
  channel_context open_video_connection(client& page, uint32_t uid, int32_t view_width = 0,
                                        int32_t view_height = 0) {
    const size_t before = handler_.count(channel_event::established);
    EXPECT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(port_) + "/"));
    EXPECT_TRUE(handler_.wait_for_count(channel_event::established, before + 1));
    channel_event opened = handler_.nth(channel_event::established, before);
    channel_context record;
    record.state = CHANNEL_STATE_VIDEO;
    record.server_index = opened.server_index;
    record.uid = uid;
    record.view_width = view_width;
    record.view_height = view_height;
    record.connection = opened.connection;
    manager_.get_server(record.server_index)->set_clear_before_send(record.connection, true);
    return record;
  }

  fakes::recording_channel_event_handler handler_;
  websocket_server_manager manager_;
  fakes::recording_video_channel_host host_{manager_};
  uint16_t port_ = 0;
};

struct wire_case {
  int width, height, y_stride, chroma_stride;
  int rotation;
  bool mirrored;
  uint32_t expected_rotation;
  size_t expected_stride;
};

TEST_F(VideoStreamChannelTest, FramesArriveAsHeaderAndPlanesByteForByte) {
  const wire_case cases[] = {
      {640, 480, 640, 320, 0, false, 0, 640},
      {642, 480, 642, 321, 90, true, 90, 656},
      {641, 479, 641, 321, -90, false, 270, 656},
      {641, 479, 704, 384, 180, true, 180, 704},  // source rows with padding
      {320, 240, 330, 170, 270, false, 270, 336},
      {17, 1, 17, 9, 0, false, 0, 32},  // one row: no chroma rows at all
  };
  client page;
  channel_context record = open_video_connection(page, 7);
  VideoStreamChannel channel(host_, record);
  std::vector<std::unique_ptr<i420_test_frame>> frames;
  uint32_t seed = 1;
  for (const auto& c : cases) {
    frames.push_back(std::make_unique<i420_test_frame>(c.width, c.height, c.y_stride,
                                                       c.chroma_stride, seed++));
    EXPECT_EQ(0, channel.deliverFrame(*frames.back(), c.rotation, c.mirrored));
    // One frame at a time, so that none is trimmed.
    ASSERT_TRUE(page.wait_for_messages(4 * frames.size()));
  }
  ASSERT_EQ(4 * frames.size(), page.messages().size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].width) + "x" + std::to_string(cases[i].height));
    expect_frame_on_wire(page.messages(), 4 * i, *frames[i], cases[i].expected_rotation,
                         cases[i].mirrored, cases[i].expected_stride);
  }
}

TEST_F(VideoStreamChannelTest, MessageSizesOfTheCommonSizes) {
  client page;
  channel_context record = open_video_connection(page, 0);
  VideoStreamChannel channel(host_, record);
  i420_test_frame vga(640, 480);
  ASSERT_EQ(0, channel.deliverFrame(vga, 0, false));
  ASSERT_TRUE(page.wait_for_messages(4));
  const size_t expected[] = {20, 307200, 76800, 76800};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], page.messages()[i].payload.size());
  EXPECT_EQ(0u, be16(page.messages()[0].payload, 10));
}

TEST_F(VideoStreamChannelTest, PageThatDoesNotReadGetsWholeFramesNewestLastAndDropsAreCounted) {
  client page;
  channel_context record = open_video_connection(page, 3);
  VideoStreamChannel channel(host_, record);
  int32_t rate = 0, dropped = 0;
  channel.getAndClearChannelStats(&rate, &dropped);  // opens the window

  // 720p planes fill the socket buffers after a few frames; the page's loop
  // doesn't run while the frames go out.
  const int kFrames = 60;
  i420_test_frame frame(1280, 720);
  for (int f = 0; f < kFrames; ++f) {
    // Frame number in the first picture bytes of Y, to tell frames apart.
    uint8_t* y = frame.mutable_buffer(IVideoFrame::kYPlane);
    y[0] = static_cast<uint8_t>(f);
    y[1] = static_cast<uint8_t>(f >> 8);
    ASSERT_EQ(0, channel.deliverFrame(frame, 0, false));
  }
  channel.getAndClearChannelStats(&rate, &dropped);
  EXPECT_GT(dropped, 0);
  const size_t expected_messages = 4u * static_cast<size_t>(kFrames - dropped);
  ASSERT_TRUE(page.wait_for_messages(expected_messages, 10000));
  // Nothing more is on its way.
  page.wait([] { return false; }, 200);
  const auto& got = page.messages();
  ASSERT_EQ(expected_messages, got.size());

  int previous = -1;
  for (size_t i = 0; i < got.size(); i += 4) {
    ASSERT_EQ(20u, got[i].payload.size()) << "message " << i << " should be a header";
    for (size_t part = 1; part < 4; ++part)
      ASSERT_NE(20u, got[i + part].payload.size()) << "message " << i + part;
    ASSERT_EQ(1280u * 720u, got[i + 1].payload.size());
    const int f = static_cast<uint8_t>(got[i + 1].payload[0]) |
                  (static_cast<uint8_t>(got[i + 1].payload[1]) << 8);
    EXPECT_GT(f, previous);
    previous = f;
  }
  EXPECT_EQ(kFrames - 1, previous);
}

// Large planes go out in buffers that are reused once the writer is done
// with them: frames sent back to back, each of other content and some of
// other sizes, arrive (those not trimmed) exactly as they were.
TEST_F(VideoStreamChannelTest, ReusedSendBuffersNeverMixFrames) {
  client page;
  channel_context record = open_video_connection(page, 6);
  VideoStreamChannel channel(host_, record);
  const int kFrames = 40;
  std::vector<std::unique_ptr<i420_test_frame>> frames;
  for (int f = 0; f < kFrames; ++f) {
    const bool small = f % 5 == 4;
    frames.push_back(std::make_unique<i420_test_frame>(small ? 320 : 640, small ? 240 : 480, 0,
                                                       0, static_cast<uint32_t>(f)));
    uint8_t* y = frames.back()->mutable_buffer(IVideoFrame::kYPlane);
    y[0] = static_cast<uint8_t>(f);
  }
  int32_t rate = 0, dropped = 0;
  channel.getAndClearChannelStats(&rate, &dropped);
  // Round 0 waits for each frame (nothing trimmed); round 1 lets the page
  // read only a few milliseconds between frames, so writes, trimming and
  // reuse overlap.
  for (int round = 0; round < 2; ++round) {
    page.clear_messages();
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_EQ(0, channel.deliverFrame(*frames[static_cast<size_t>(f)], 0, false));
      if (round == 0)
        ASSERT_TRUE(page.wait_for_messages(4u * static_cast<size_t>(f + 1)));
      else
        page.wait([] { return false; }, 1);
    }
    channel.getAndClearChannelStats(&rate, &dropped);
    if (round == 0) {
      EXPECT_EQ(0, dropped);
    }
    const size_t expected_messages = 4u * static_cast<size_t>(kFrames - dropped);
    ASSERT_TRUE(page.wait_for_messages(expected_messages, 10000));
    const auto got = page.messages();
    ASSERT_EQ(expected_messages, got.size());
    int previous = -1;
    for (size_t i = 0; i < got.size(); i += 4) {
      const int f = static_cast<uint8_t>(got[i + 1].payload.at(0));
      ASSERT_LT(f, kFrames);
      EXPECT_GT(f, previous);
      previous = f;
      SCOPED_TRACE("round " + std::to_string(round) + " frame " + std::to_string(f));
      const i420_test_frame& sent = *frames[static_cast<size_t>(f)];
      expect_frame_on_wire(got, i, sent, 0, false, static_cast<size_t>(sent.width()));
    }
  }
}

// Every byte of the planes as the page has always been sent them: each row
// of the picture at the page's stride, the padding behind a row zero where
// the strides differ (and behind the last row), the frame's own padding
// where they agree. Written out here independently of the channel.
std::string expected_plane(const IVideoFrame& frame, IVideoFrame::PlaneType plane,
                           size_t stride) {
  const size_t w = static_cast<size_t>(frame.width());
  const size_t h = static_cast<size_t>(frame.height());
  const size_t rows = plane == IVideoFrame::kYPlane ? h : h / 2;
  const size_t cols = plane == IVideoFrame::kYPlane ? w : w / 2;
  const size_t dst_stride = plane == IVideoFrame::kYPlane ? stride : stride / 2;
  const size_t src_stride = static_cast<size_t>(frame.stride(plane));
  std::string out(dst_stride * rows, '\0');
  for (size_t r = 0; r < rows; ++r) {
    const size_t take = dst_stride == src_stride && r + 1 < rows ? src_stride : cols;
    std::memcpy(&out[r * dst_stride], frame.buffer(plane) + r * src_stride, take);
  }
  return out;
}

// The decoded frame goes to the page with one copy: the channel writes each
// plane's rows straight into the buffer the connection sends (the server's
// copying send is not used), and the bytes on the wire are those of the
// layout above, padding included, also when the connection reuses buffers
// of earlier frames of another layout.
TEST_F(VideoStreamChannelTest, PlanesAreCopiedOnceIntoTheSentMessagesByteForByte) {
  struct copy_case {
    int width, height, y_stride, chroma_stride;
    size_t stride;
  };
  const copy_case cases[] = {
      {1280, 720, 1344, 672, 1344},  // the VP8 decoder's rows (with its border)
      {1280, 720, 1280, 640, 1280},  // rows without padding
      {642, 480, 642, 321, 656},     // strides that differ
      {1280, 720, 1344, 672, 1344},  // a reused buffer once more
      {640, 480, 704, 352, 704},
  };
  client page;
  channel_context record = open_video_connection(page, 9);
  VideoStreamChannel channel(host_, record);
  websocket_server* server = manager_.get_server(record.server_index).get();
  const uint64_t copied_by_server = server->copied_video_bytes();
  uint64_t picture_bytes = 0;
  uint32_t seed = 11;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const copy_case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
                 std::to_string(c.y_stride));
    i420_test_frame frame(c.width, c.height, c.y_stride, c.chroma_stride, seed++);
    const uint64_t before = channel.copiedBytes();
    ASSERT_EQ(0, channel.deliverFrame(frame, 0, false));
    const uint64_t visible = static_cast<uint64_t>(c.width) * c.height +
                             2ull * static_cast<uint64_t>(c.width / 2) * (c.height / 2);
    picture_bytes += visible;
    EXPECT_EQ(visible, channel.copiedBytes() - before);
    ASSERT_TRUE(page.wait_for_messages(4 * (i + 1)));
    const auto got = page.messages();
    const IVideoFrame::PlaneType planes[3] = {IVideoFrame::kYPlane, IVideoFrame::kUPlane,
                                              IVideoFrame::kVPlane};
    for (int p = 0; p < 3; ++p) {
      EXPECT_TRUE(got[4 * i + 1 + p].payload == expected_plane(frame, planes[p], c.stride))
          << "plane " << p;
    }
  }
  EXPECT_EQ(picture_bytes, channel.copiedBytes());
  EXPECT_EQ(copied_by_server, server->copied_video_bytes());
}

TEST_F(VideoStreamChannelTest, StatisticsWindowStartsOnFirstReadAndRatesTheFramesSince) {
  client page;
  channel_context record = open_video_connection(page, 5);
  VideoStreamChannel channel(host_, record);
  i420_test_frame frame(64, 48);
  for (int i = 0; i < 10; ++i) channel.deliverFrame(frame, 0, false);

  int32_t rate = -1, dropped = -1;
  channel.getAndClearChannelStats(&rate, &dropped);
  EXPECT_EQ(0, rate);  // the first read only starts the window
  // Sent back to back, most of them were trimmed: what was dropped is
  // exactly what never arrives.
  ASSERT_TRUE(page.wait_for_messages(4u * static_cast<size_t>(10 - dropped)));
  page.wait([] { return false; }, 100);
  EXPECT_EQ(4u * static_cast<size_t>(10 - dropped), page.messages().size());

  // Frames count whether or not they can be sent.
  for (int i = 0; i < 200; ++i) channel.deliverFrame(frame, 0, false);
  host_.set_in_channel(false);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
  commons::advance_steady_clock_for_testing(10000);
  channel.getAndClearChannelStats(&rate, &dropped);
  // 300 frames over 10 s of driven time plus the test's own (well under 5 s).
  EXPECT_LE(rate, 30);
  EXPECT_GE(rate, 20);

  // A read in the same millisecond reports 0 rather than dividing by zero;
  // muted frames aren't counted.
  channel.setChannelMuteState(true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, channel.deliverFrame(frame, 0, false));
  commons::advance_steady_clock_for_testing(1000);
  channel.getAndClearChannelStats(&rate, &dropped);
  EXPECT_EQ(0, rate);
}

TEST_F(VideoStreamChannelTest, OutsideAChannelOrWithoutTheServerNothingIsSent) {
  client page;
  channel_context record = open_video_connection(page, 9);
  VideoStreamChannel channel(host_, record);
  i420_test_frame frame(32, 32);
  host_.set_in_channel(false);
  EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
  host_.set_in_channel(true);
  EXPECT_EQ(0, channel.deliverFrame(frame, 0, false));
  ASSERT_TRUE(page.wait_for_messages(4));
  page.wait([] { return false; }, 100);
  EXPECT_EQ(4u, page.messages().size());

  manager_.stop_all();
  EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
}

TEST_F(VideoStreamChannelTest, ClosedConnectionMakesEveryLaterFrameFail) {
  client page;
  channel_context record = open_video_connection(page, 9);
  VideoStreamChannel channel(host_, record);
  i420_test_frame frame(32, 32);
  page.close();
  ASSERT_TRUE(page.wait_closed());
  ASSERT_TRUE(handler_.wait_for_count(channel_event::closed, 1));
  EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
  EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
}

TEST_F(VideoStreamChannelTest, UnmutedStreamIsAnnouncedBeforeItsFirstFrame) {
  client page;
  channel_context record = open_video_connection(page, 42);
  // The announcement goes out on the same connection here, so that its place
  // before the frame's messages can be seen.
  host_.set_announce_connection(record.connection, record.server_index);
  VideoStreamChannel channel(host_, record);
  i420_test_frame frame(32, 16);

  channel.setChannelMuteState(true);
  EXPECT_EQ(0, channel.deliverFrame(frame, 0, false));
  channel.setChannelMuteState(true);  // muting again arms nothing
  channel.setChannelMuteState(false);
  EXPECT_EQ(0, channel.deliverFrame(frame, 0, false));
  EXPECT_EQ(0, channel.deliverFrame(frame, 0, false));
  ASSERT_TRUE(page.wait_for_messages(9));
  page.wait([] { return false; }, 100);

  const auto& got = page.messages();
  ASSERT_EQ(9u, got.size());
  EXPECT_FALSE(got[0].binary);
  EXPECT_EQ("{\"command\":\"onAddVideoStream\",\"uid\":42}", got[0].payload);
  for (size_t i = 1; i < 9; ++i) EXPECT_TRUE(got[i].binary);
  EXPECT_EQ(20u, got[1].payload.size());
  const auto announcements = host_.announcements();
  ASSERT_EQ(1u, announcements.size());
  EXPECT_EQ(42u, announcements[0].first);
  EXPECT_TRUE(announcements[0].second);
}

TEST_F(VideoStreamChannelTest, FramesThatCannotBeReadSafelyAreRefused) {
  client page;
  channel_context record = open_video_connection(page, 1);
  VideoStreamChannel channel(host_, record);
  static const uint8_t plane[64 * 64] = {};
  struct bad_case {
    const char* what;
    int width, height, y_stride, chroma_stride;
    bool null_chroma;
  } cases[] = {
      {"Y stride below width", 64, 32, 48, 32, false},
      {"chroma stride below width/2", 64, 32, 64, 16, false},
      {"no chroma planes", 64, 32, 64, 32, true},
      {"zero width", 0, 32, 64, 32, false},
      {"negative height", 64, -2, 64, 32, false},
      {"negative stride", 64, 32, -64, 32, false},
      {"width beyond the header field", 70000, 1, 70000, 35000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::raw_test_frame frame;
    frame.frame_width = c.width;
    frame.frame_height = c.height;
    frame.strides[0] = c.y_stride;
    frame.strides[1] = frame.strides[2] = c.chroma_stride;
    frame.buffers[0] = plane;
    frame.buffers[1] = frame.buffers[2] = c.null_chroma ? nullptr : plane;
    EXPECT_EQ(-1, channel.deliverFrame(frame, 0, false));
  }
  page.wait([] { return false; }, 100);
  EXPECT_TRUE(page.messages().empty());
}

TEST(VideoStreamChannelRecordTest, IsSameChannelComparesUidAndLiveConnection) {
  websocket_server_manager manager;
  fakes::recording_video_channel_host host(manager);
  auto live = std::make_shared<int>(1);
  auto other_live = std::make_shared<int>(2);
  auto gone = std::make_shared<int>(3);
  auto also_gone = std::make_shared<int>(4);
  connection_handle live_handle = live, other_handle = other_live;
  connection_handle gone_handle = gone, also_gone_handle = also_gone;
  gone.reset();
  also_gone.reset();

  struct same_case {
    const char* what;
    connection_handle channel_connection;
    uint32_t record_uid;
    connection_handle record_connection;
    bool same;
  } cases[] = {
      {"same uid, same live connection", live_handle, 5, live_handle, true},
      {"other uid", live_handle, 6, live_handle, false},
      {"other live connection", live_handle, 5, other_handle, false},
      {"both gone", gone_handle, 5, also_gone_handle, true},
      {"channel's gone, record's live", gone_handle, 5, live_handle, false},
      {"channel's live, record's gone", live_handle, 5, gone_handle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    channel_context mine;
    mine.uid = 5;
    mine.connection = c.channel_connection;
    VideoStreamChannel channel(host, mine);
    channel_context asked;
    asked.uid = c.record_uid;
    asked.connection = c.record_connection;
    EXPECT_EQ(c.same, channel.isSameChannel(asked));
  }
}

}  // namespace
}  // namespace agent
}  // namespace kovra
