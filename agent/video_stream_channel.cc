#include "agent/video_stream_channel.h"

#include <sys/time.h>

#include <cstring>
#include <memory>

#include "agent/video_channel_host.h"
#include "agent/websocket_server.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/clock.h"
#include "engine/commons/log.h"

namespace kovra {
namespace agent {
namespace {

void put_u16be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put_u32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Wall-clock milliseconds, truncated to 32 bits: the page only compares
// nearby frames.
uint32_t frame_time_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                               static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

constexpr int64_t kMaxHeaderField = 0xFFFF;

}  // namespace

// Writes rows rows of row bytes from src into the message, dst_stride apart,
// and zeroes the padding behind each row, so every byte of the message is
// set whatever buffer the connection reuses. Planes whose strides agree (the
// usual case: widths that are multiples of 16) go in one copy; the last
// row's padding is not read, as the source need not have it.
void VideoStreamChannel::plane_writer::write(uint8_t* dst) const {
  const size_t pad = dst_stride - row;
  if (rows == 0 || row == 0) {
    std::memset(dst, 0, size);
  } else if (dst_stride == src_stride) {
    std::memcpy(dst, src, (rows - 1) * src_stride + row);
    if (pad > 0) std::memset(dst + (rows - 1) * dst_stride + row, 0, pad);
  } else {
    for (size_t r = 0; r < rows; ++r) {
      std::memcpy(dst + r * dst_stride, src + r * src_stride, row);
      if (pad > 0) std::memset(dst + r * dst_stride + row, 0, pad);
    }
  }
  if (copied_ != nullptr) *copied_ += rows * row;
}

void VideoStreamChannel::header_writer::write(uint8_t* dst) const {
  std::memcpy(dst, bytes, kImageHeaderSize);
}

VideoStreamChannel::VideoStreamChannel(video_channel_host& agent, const channel_context& record)
    : agent_(agent), connection_(record.connection), record_(record) {}

void VideoChannelCallbackSlot::bind(IVideoChannelCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
}

void VideoChannelCallbackSlot::unbind(IVideoChannelCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (callback_ == callback) callback_ = nullptr;
}

void VideoChannelCallbackSlot::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  IVideoChannelCallback* callback = callback_;
  callback_ = nullptr;
  if (callback) callback->onChannelClosed();
}

VideoStreamChannel::~VideoStreamChannel() { callback_->close(); }

void VideoStreamChannel::setVideoChannelCallback(IVideoChannelCallback* callback) {
  callback_->bind(callback);
  if (callback && record_.view_width != 0 && record_.view_height != 0)
    callback->onViewChanged(record_.view_width, record_.view_height);
}

void VideoStreamChannel::setViewProperties(const media::ExternalVideoRenerContext& context) {
  view_properties_.renderMode = context.renderMode;
  view_properties_.zOrder = context.zOrder;
  view_properties_.left = context.left;
  view_properties_.top = context.top;
  view_properties_.right = context.right;
  view_properties_.bottom = context.bottom;
}

void VideoStreamChannel::setChannelMuteState(bool mute) {
  if (muted_.load() && !mute) announce_pending_.store(true);
  muted_.store(mute);
}

bool VideoStreamChannel::isSameChannel(const channel_context& record) const {
  if (record.uid != record_.uid) return false;
  std::shared_ptr<void> theirs = record.connection.lock();
  std::shared_ptr<void> ours = connection_.lock();
  if (!theirs && !ours) return true;
  return theirs && ours && theirs.get() == ours.get();
}

void VideoStreamChannel::getAndClearChannelStats(int32_t* rate, int32_t* dropped) {
  const int32_t dropped_frames = dropped_.exchange(0);
  if (dropped) *dropped = dropped_frames;
  const int64_t now = static_cast<int64_t>(commons::steady_ms());
  int32_t frame_rate = 0;
  if (window_start_ == 0) {
    frames_.store(0);
  } else {
    const int32_t frames = frames_.exchange(0);
    if (now != window_start_)
      frame_rate = static_cast<int32_t>(static_cast<int64_t>(frames) * 1000 / (now - window_start_));
  }
  window_start_ = now;
  if (rate) *rate = frame_rate;
}

bool VideoStreamChannel::buildFrame(const media::IVideoFrame& frame, int rotation, bool mirrored,
                                    plane_writer* planes) {
  const int64_t width = frame.width();
  const int64_t height = frame.height();
  const int64_t y_stride = frame.stride(media::IVideoFrame::kYPlane);
  const int64_t u_stride = frame.stride(media::IVideoFrame::kUPlane);
  const int64_t v_stride = frame.stride(media::IVideoFrame::kVPlane);
  const uint8_t* y_src = frame.buffer(media::IVideoFrame::kYPlane);
  const uint8_t* u_src = frame.buffer(media::IVideoFrame::kUPlane);
  const uint8_t* v_src = frame.buffer(media::IVideoFrame::kVPlane);
  const int64_t chroma_width = width / 2;
  const int64_t chroma_rows = height / 2;

  // The header carries sizes and the row padding in 16 bits, and the rows
  // are copied with the frame's own strides: refuse what would not fit or
  // would read outside the planes.
  if (width <= 0 || height <= 0 || width > kMaxHeaderField || height > kMaxHeaderField)
    return false;
  if (y_stride < width || !y_src) return false;
  const bool chroma = chroma_rows > 0 && chroma_width > 0;
  if (chroma && (u_stride < chroma_width || v_stride < chroma_width || !u_src || !v_src))
    return false;
  const int64_t stride = (y_stride + 15) & ~int64_t{15};
  if (stride - width > kMaxHeaderField) return false;

  uint8_t* header = header_.bytes;
  std::memset(header, 0, kImageHeaderSize);
  header[1] = mirrored ? 1 : 0;
  put_u16be(header + 2, static_cast<uint32_t>(width));
  put_u16be(header + 4, static_cast<uint32_t>(height));
  put_u16be(header + 10, static_cast<uint32_t>(stride - width));
  int degrees = rotation % 360;
  if (degrees < 0) degrees += 360;
  put_u16be(header + 14, static_cast<uint32_t>(degrees));
  put_u32be(header + 16, frame_time_ms());

  const size_t dst_stride = static_cast<size_t>(stride);
  planes[0] = plane_writer(y_src, static_cast<size_t>(y_stride), dst_stride,
                           static_cast<size_t>(width), static_cast<size_t>(height), copied_bytes_);
  const size_t c_row = chroma ? static_cast<size_t>(chroma_width) : 0;
  const size_t rows = static_cast<size_t>(chroma_rows);
  planes[1] = plane_writer(u_src, static_cast<size_t>(u_stride), dst_stride / 2, c_row, rows,
                           copied_bytes_);
  planes[2] = plane_writer(v_src, static_cast<size_t>(v_stride), dst_stride / 2, c_row, rows,
                           copied_bytes_);
  return true;
}

int VideoStreamChannel::deliverFrame(const media::IVideoFrame& frame, int rotation,
                                     bool mirrored) {
  if (muted_.load()) return 0;

  plane_writer planes[3];
  if (!buildFrame(frame, rotation, mirrored, planes)) {
    // Once per channel: a broken stream would otherwise log every frame.
    if (refusal_logged_) return -1;
    refusal_logged_ = true;
    commons::log(commons::LOG_WARN, "[wa] video frame %dx%d (stride %d) for user %u refused",
                 frame.width(), frame.height(), frame.stride(media::IVideoFrame::kYPlane),
                 record_.uid);
    return -1;
  }

  if (announce_pending_.load()) {
    agent_.onAddVideoStream(record_.uid, true);
    announce_pending_.store(false);
  }

  std::shared_ptr<websocket_server> server;
  if (agent_.is_in_channel()) server = agent_.server_manager().get_server(record_.server_index);

  int result = -1;
  for (int part = 0; part < kMessagesPerFrame; ++part) {
    const video_message_writer& writer =
        part == 0 ? static_cast<const video_message_writer&>(header_) : planes[part - 1];
    const size_t size = part == 0 ? kImageHeaderSize : planes[part - 1].size;
    if (!server) {
      result = -1;
    } else if (part == 0) {
      int count = kMessagesPerFrame;
      result = server->send_video_stream(connection_, size, writer, &count);
      if (result == 0) dropped_.fetch_add(count / kMessagesPerFrame);
    } else {
      result = server->send_video_stream(connection_, size, writer, nullptr);
    }
  }
  frames_.fetch_add(1);
  return result;
}

}  // namespace agent
}  // namespace kovra
