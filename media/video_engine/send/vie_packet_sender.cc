#include "media/video_engine/send/vie_packet_sender.h"

#include <utility>

#include "media/base/system/trace/trace.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_engine/vie_video_statistics.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;

VideoPacketSender::VideoPacketSender(VideoStatistics* stats, std::function<void(int)> setCvo)
    : stats_(stats), setCvo_(std::move(setCvo)) {}

int VideoPacketSender::SendVideoPacket(const uint8_t* data, uint16_t length, int frameType,
                                       uint32_t frameNumber, int packetCount, int packetIndex,
                                       int stream, int rotation) {
  IVideoListener* listener = listener_.load();
  if (listener == nullptr) {
    KovraRTC::jtagLockedWriteRegister(KovraRTC::kJtagNoListener, 1);
    return 0;
  }
  if (!settings_.sendingEnabled.load()) {
    KovraRTC::jtagLockedWriteRegister(KovraRTC::kJtagDisableLocalVidTx, 1);
    return 1;
  }
  KovraRTC::jtagLockedIncreaseCounter(stream == 0 ? KovraRTC::kJtagToSendVPacksMaster
                                                  : KovraRTC::kJtagToSendVPacksSmall);
  if (data == nullptr || length < 2) {
    Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
               "%s: video packet of %u bytes dropped", __FUNCTION__,
               static_cast<unsigned>(length));
    return -1;
  }
  if (stats_ != nullptr) stats_->OnPacketSent(stream, length, frameNumber);

  const bool privateMode = KovraRTC::g_tv_fec.load();
  const int turns = settings_.prerotation.load() ? 0 : (rotation & 3);
  const uint8_t* bytes = data;
  if (privateMode) {
    // The packer's buffer stays as it was; the copy travels.
    bytes = StampRotationBits(data, length, turns, &scratch_);
  } else if (setCvo_) {
    setCvo_(turns);
  }

  IVideoListener::PacketInfo info;
  info.buffer = bytes;
  info.length = length;
  info.frameNumber = frameNumber;
  info.packetCount = static_cast<uint8_t>(packetCount);
  info.packetIndex = static_cast<uint8_t>(packetIndex);
  info.codec = settings_.codecIndex.load() + 1 + (privateMode ? 2 : 0);
  info.frameType = PacketFrameType(frameType);
  info.streamType = stream;
  const bool single = settings_.singleStream.load();
  info.flags = settings_.codecModeByte.load() * 4 + (single ? 1 : 0);
  info.interopMode = settings_.h264WebInterop.load() ? 10 : 1;

  if (!settings_.bitrateInControl.load() && KovraRTC::gApplicationMode.load() == 1) return 0;

  if (stream == 0 || !single) {
    const int result = listener->sendVideoPacket(info);
    if (result != 0) return result;
  } else {
    // Only the high stream leaves while one stream is sent.
    return 0;
  }
  KovraRTC::jtagLockedIncreaseCounter(stream == 0 ? KovraRTC::kJtagSentVPacksMaster
                                                  : KovraRTC::kJtagSentVPacksSmall);
  return 0;
}

}  // namespace media
}  // namespace kovra
