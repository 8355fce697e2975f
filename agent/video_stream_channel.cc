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

// rows rows of row bytes each. Planes whose strides agree (the usual case:
// widths that are multiples of 16) go in one copy; the last row's padding is
// neither read nor written, as the source need not have it.
void copy_plane(uint8_t* dst, size_t dst_stride, const uint8_t* src, size_t src_stride,
                size_t row, size_t rows) {
  if (rows == 0 || row == 0) return;
  if (dst_stride == src_stride) {
    std::memcpy(dst, src, (rows - 1) * src_stride + row);
    return;
  }
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, row);
}

}  // namespace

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
                                    const uint8_t** parts, size_t* sizes) {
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
  if (chroma_rows > 0 && chroma_width > 0 &&
      (u_stride < chroma_width || v_stride < chroma_width || !u_src || !v_src))
    return false;
  const int64_t stride = (y_stride + 15) & ~int64_t{15};
  if (stride - width > kMaxHeaderField) return false;

  const size_t y_size = static_cast<size_t>(stride * height);
  const size_t c_size = static_cast<size_t>((stride / 2) * chroma_rows);
  // The wire layout exactly: every byte of each plane is picture.
  const bool as_on_wire = y_stride == width && width == stride &&
                          (chroma_rows == 0 || (u_stride == stride / 2 && v_stride == stride / 2));
  const size_t need = as_on_wire ? kImageHeaderSize
                                 : static_cast<size_t>((stride * height * 3) / 2) + kImageHeaderSize;
  // Grows to fit; shrinks only when twice too large, so a steady stream
  // allocates once.
  if (frame_buffer_.size() < need || frame_buffer_.size() >= 2 * need)
    std::vector<uint8_t>(need).swap(frame_buffer_);

  uint8_t* header = frame_buffer_.data();
  std::memset(header, 0, kImageHeaderSize);
  header[1] = mirrored ? 1 : 0;
  put_u16be(header + 2, static_cast<uint32_t>(width));
  put_u16be(header + 4, static_cast<uint32_t>(height));
  put_u16be(header + 10, static_cast<uint32_t>(stride - width));
  int degrees = rotation % 360;
  if (degrees < 0) degrees += 360;
  put_u16be(header + 14, static_cast<uint32_t>(degrees));
  put_u32be(header + 16, frame_time_ms());

  parts[0] = header;
  sizes[0] = kImageHeaderSize;
  sizes[1] = y_size;
  sizes[2] = c_size;
  sizes[3] = c_size;
  if (as_on_wire) {
    parts[1] = y_src;
    parts[2] = c_size > 0 ? u_src : header;
    parts[3] = c_size > 0 ? v_src : header;
    return true;
  }

  uint8_t* y_dst = header + kImageHeaderSize;
  uint8_t* u_dst = y_dst + y_size;
  uint8_t* v_dst = u_dst + c_size;
  const size_t dst_stride = static_cast<size_t>(stride);
  copy_plane(y_dst, dst_stride, y_src, static_cast<size_t>(y_stride), static_cast<size_t>(width),
             static_cast<size_t>(height));
  if (chroma_width > 0 && chroma_rows > 0) {
    const size_t c_row = static_cast<size_t>(chroma_width);
    const size_t rows = static_cast<size_t>(chroma_rows);
    copy_plane(u_dst, dst_stride / 2, u_src, static_cast<size_t>(u_stride), c_row, rows);
    copy_plane(v_dst, dst_stride / 2, v_src, static_cast<size_t>(v_stride), c_row, rows);
  }
  parts[1] = y_dst;
  parts[2] = u_dst;
  parts[3] = v_dst;
  return true;
}

int VideoStreamChannel::deliverFrame(const media::IVideoFrame& frame, int rotation,
                                     bool mirrored) {
  if (muted_.load()) return 0;

  const uint8_t* parts[kMessagesPerFrame] = {nullptr, nullptr, nullptr, nullptr};
  size_t sizes[kMessagesPerFrame] = {0, 0, 0, 0};
  if (!buildFrame(frame, rotation, mirrored, parts, sizes)) {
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
    const uint8_t* data = parts[part];
    if (!server) {
      result = -1;
    } else if (part == 0) {
      int count = kMessagesPerFrame;
      result = server->send_video_stream(connection_, data, sizes[part], &count);
      if (result == 0) dropped_.fetch_add(count / kMessagesPerFrame);
    } else {
      result = server->send_video_stream(connection_, data, sizes[part], nullptr);
    }
  }
  frames_.fetch_add(1);
  return result;
}

}  // namespace agent
}  // namespace kovra
