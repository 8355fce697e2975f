// The media packet bridge: how media packets cross between the media engine's
// threads and the engine thread, in both directions, and the small video
// controls that travel the same way. Part of che::ChatEngine.
#include "engine/rtc/media/media_packet_bridge.h"

#include <memory>
#include <mutex>
#include <utility>

#include "engine/commons/async_task.h"
#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/media/chat_engine.h"
#include "engine/transport/broadcast_packets.h"
#include "media/audio_engine/i_audio_engine.h"
#include "media/video_engine/i_video_engine.h"

namespace kovra {
namespace rtc {
namespace che {

namespace {

// Largest size that fits the 16-bit length both engines take. A payload of 65536 bytes would be
// cast to length 0, so the size is checked before each cast.
constexpr size_t kMaxMediaPayload = 0xFFFF;

// Steady rather than wall time, so a change of the system clock can't distort the send gaps.
// Signed, so that times can be subtracted and compared directly.
int64_t steadyNowMs() { return static_cast<int64_t>(commons::steady_ms()); }

// Raises the largest gap to this one when it is larger.
void raiseGap(std::atomic<int32_t>& largest, int64_t gap) {
  // The gap is clamped before narrowing, because a value above INT32_MAX would not survive the
  // cast.
  const int32_t value = gap > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gap);
  int32_t current = largest.load();
  // A failed exchange reloads current, so the comparison is made again with the newest value. With
  // value 40 and current 25, another thread storing 60 first ends the loop and 60 stays.
  while (value > current && !largest.compare_exchange_weak(current, value)) {
  }
}

// Hands a received audio record to the audio engine; its result goes into
// the record.
void deliverAudio(media::IAudioEngine& engine, audio_packet_t& packet) {
  // An oversized payload never reaches the engine; the record reports -2 in place of an engine
  // result.
  if (packet.payload.size() > kMaxMediaPayload) {
    packet.engineResult = -2;
    return;
  }
  packet.engineResult = engine.receiveNetPacket(
      packet.uid, reinterpret_cast<const uint8_t*>(packet.payload.data()),
      static_cast<uint16_t>(packet.payload.size()), packet.payloadType, packet.mediaTs,
      static_cast<uint16_t>(packet.seq));
}

// The description points into the packet's payload, so the packet must outlive the engine call. A
// payload too large to describe is dropped without a result.
void deliverVideo(media::IVideoEngine& engine, const video_packet_t& packet) {
  media::IVideoListener::PacketInfo info;
  if (!toVideoPacketInfo(packet, info)) return;
  engine.receiveNetPacket(packet.uid, info);
}

}  // namespace

// ---------------------------------------------------------------- conversions

void fromVideoPacketInfo(const media::IVideoListener::PacketInfo& info, video_packet_t& packet) {
  // A null buffer or zero length empties the payload, so bytes from an earlier use of the record
  // can't remain.
  if (info.buffer != nullptr && info.length > 0)
    packet.payload.assign(static_cast<const char*>(info.buffer), info.length);
  else
    packet.payload.clear();
  // The frame number wraps after 0xFFFFFF: 0x1000002 is stored as 2.
  packet.frameId = info.frameNumber & 0xFFFFFFu;
  packet.frameInfo1 = info.packetCount;
  packet.frameInfo2 = info.packetIndex;
  packet.codecMode = static_cast<uint8_t>(info.codec);
  packet.packetKind = static_cast<uint8_t>(info.frameType);
  packet.streamType = static_cast<uint8_t>(info.streamType);
  packet.videoFlags = static_cast<uint8_t>(info.flags);
  packet.codecInfo = static_cast<uint8_t>(info.interopMode);
}

bool toVideoPacketInfo(const video_packet_t& packet, media::IVideoListener::PacketInfo& info) {
  if (packet.payload.size() > kMaxMediaPayload) return false;
  info.buffer = packet.payload.data();
  info.length = static_cast<uint16_t>(packet.payload.size());
  info.frameNumber = packet.frameId;
  info.packetCount = packet.frameInfo1;
  info.packetIndex = packet.frameInfo2;
  info.codec = packet.codecMode;
  info.frameType = packet.packetKind;
  info.streamType = packet.streamType;
  info.flags = packet.videoFlags;
  info.interopMode = packet.codecInfo;
  return true;
}

std::string packVideoRtcp(uint32_t uid, const void* data, uint16_t length) {
  protocol::broadcast::PVideoRtcp message;
  message.peerUid = uid;
  // Null data with a non-zero length is framed here as an empty message; sendVideoRtcpPacket
  // refuses that combination before it calls.
  if (data != nullptr && length > 0) message.rtcp.assign(static_cast<const char*>(data), length);
  commons::packer p;
  const int size = message.pack(p);
  // A failed pack becomes an empty string, which sendVideoRtcpPacket reports as -2.
  if (size <= 0) return std::string();
  return std::string(p.data(), static_cast<size_t>(size));
}

// ---------------------------------------------------------------- send-time figures

void ChatEngine::noteAudioSend(int64_t now) {
  // The exchange reads the previous time and stores the new one in a single step, so concurrent
  // senders don't measure from the same predecessor. 0 means no earlier send: sends at 1000, 1020
  // and 1075 give gaps of 20 and 55, and 55 is kept.
  const int64_t last = lastAudioSend_.exchange(now);
  if (last != 0 && now > last) raiseGap(largestAudioSendGap_, now - last);
}

void ChatEngine::noteVideoSend(int64_t now) {
  const int64_t last = lastVideoSend_.exchange(now);
  if (last != 0 && now > last) raiseGap(largestVideoSendGap_, now - last);
}

// Zeroing the last times makes the next send a first one, so the pause before it isn't counted as
// a gap.
void ChatEngine::clearSendTimes() {
  lastAudioSend_.store(0);
  lastVideoSend_.store(0);
  largestAudioSendGap_.store(0);
  largestVideoSendGap_.store(0);
}

// The next packet of either stream is numbered 0 again.
void ChatEngine::resetVideoSequences() {
  highStreamSeq_.store(0);
  lowStreamSeq_.store(0);
}

// ---------------------------------------------------------------- outer filter

void ChatEngine::refreshOuterFilter() {
  // Must not run from inside a filter callback: that thread already holds the shared side of
  // outerFilterLock_, and the exclusive lock below would wait for it. Without a call manager both
  // filters become null.
  CallManager* manager = context_.callManager();
  std::unique_lock<std::shared_mutex> guard(outerFilterLock_);
  outerAudioFilter_ = manager != nullptr ? manager->outerAudioFilter() : nullptr;
  outerVideoFilter_ = manager != nullptr ? manager->outerVideoFilter() : nullptr;
}

void ChatEngine::clearOuterFilter() {
  // Waits for a filter run in progress on a media thread, so the call
  // manager may drop its filters once this returns.
  std::unique_lock<std::shared_mutex> guard(outerFilterLock_);
  // From here on the apply methods return 0, so packets pass unfiltered.
  outerAudioFilter_ = nullptr;
  outerVideoFilter_ = nullptr;
}

// The answer can be outdated as soon as the lock is released, which is why the apply methods test
// the pointers again under their own lock.
bool ChatEngine::hasOuterFilter() {
  std::shared_lock<std::shared_mutex> guard(outerFilterLock_);
  return outerAudioFilter_ != nullptr || outerVideoFilter_ != nullptr;
}

int ChatEngine::applyOuterAudioFilter(audio_packet_t& packet) {
  // The lock is held for the whole callback, which keeps the filter from being cleared while it
  // runs. It is shared, so several threads can be inside a filter at once.
  std::shared_lock<std::shared_mutex> guard(outerFilterLock_);
  return outerAudioFilter_ != nullptr ? outerAudioFilter_->onFilterAudioPacket(packet) : 0;
}

int ChatEngine::applyOuterVideoFilter(video_packet_t& packet) {
  std::shared_lock<std::shared_mutex> guard(outerFilterLock_);
  return outerVideoFilter_ != nullptr ? outerVideoFilter_->onFilterVideoPacket(packet) : 0;
}

// ---------------------------------------------------------------- outgoing

int ChatEngine::sendAudioPacket(const uint8_t* payload, uint16_t length, int payloadType,
                                int voiced, uint32_t mediaTs, uint16_t seq) {
  if (!context_.connected()) return -3;
  const int64_t now = steadyNowMs();
  // Noted before the payload check, so a call with an empty payload still counts as a send.
  // sendVideoPacket rejects empty input first and doesn't count it.
  noteAudioSend(now);
  if (payload == nullptr || length == 0) return 0;

  // The task runs after this method may have returned, so the record is shared with it and holds
  // its own copy of the caller's payload.
  auto packet = std::make_shared<audio_packet_t>();
  packet->uid = 0;
  packet->seq = seq;
  packet->payloadLength = length;
  packet->ts = static_cast<uint64_t>(now);
  packet->receiveTs = 0;
  packet->linkId = -1;
  packet->payload.assign(reinterpret_cast<const char*>(payload), length);
  packet->mediaTs = mediaTs;
  packet->voiced = static_cast<uint8_t>(voiced);
  packet->payloadType = static_cast<uint8_t>(payloadType);
  packet->engineResult = 0;
  // The filter runs before queuing and may change the record. A non-zero result drops the packet,
  // yet the caller still gets 0.
  if (applyOuterAudioFilter(*packet) != 0) return 0;

  queueAudioTask(
      [this, packet] {
        // Looked up when the task runs, since the manager may have gone since the packet was
        // queued.
        CallManager* manager = context_.callManager();
        if (manager == nullptr) return;
        // Replaces the time the filter saw, so ts no longer includes the wait in the queue.
        packet->ts = commons::steady_ms();
        manager->onSendAudioPacket(*packet);
      },
      static_cast<uint64_t>(now));
  return 0;
}

int ChatEngine::sendVideoPacket(const PacketInfo& info) {
  if (info.buffer == nullptr || info.length == 0) return 0;
  if (!context_.connected() || videoQueuePtr_.load() == nullptr) return -3;
  const int64_t now = steadyNowMs();
  noteVideoSend(now);

  auto packet = std::make_shared<video_packet_t>();
  fromVideoPacketInfo(info, *packet);
  packet->uid = 0;
  packet->ts = static_cast<uint64_t>(now);
  packet->receiveTs = 0;
  packet->linkId = -1;
  packet->payloadLength = 0;  // the call manager sets it
  packet->rxFlags = 0;
  packet->requestTs = 0;
  // High and low streams count separately: high, high, low gives 0, 1, 0. Any other stream type
  // gets 0. The number is taken before the filter runs, so a dropped packet leaves a gap.
  if (info.streamType == media::kVideoStreamHigh)
    packet->seq = highStreamSeq_.fetch_add(1);
  else if (info.streamType == media::kVideoStreamLow)
    packet->seq = lowStreamSeq_.fetch_add(1);
  else
    packet->seq = 0;
  if (applyOuterVideoFilter(*packet) != 0) return 0;

  queueVideoTask(
      [this, packet] {
        CallManager* manager = context_.callManager();
        if (manager == nullptr) return;
        packet->ts = commons::steady_ms();
        manager->onSendVideoPacket(*packet);
      },
      static_cast<uint64_t>(now));
  return 0;
}

int ChatEngine::sendVideoRtcpPacket(unsigned int uid, const void* data, uint16_t length,
                                    bool flag) {
  if (!context_.connected() || videoQueuePtr_.load() == nullptr) return -3;
  if (data == nullptr && length > 0) return -2;
  // Framed before queuing, so the caller's data is not needed after this method returns.
  std::string frame = packVideoRtcp(uid, data, length);
  if (frame.empty()) return -2;
  queueVideoTask([this, frame = std::move(frame), flag] {
    if (CallManager* manager = context_.callManager()) manager->onSendVideoRtcpPacket(frame, flag);
  });
  // The payload length, not the size of the frame; 0 is therefore a success for an empty message.
  return length;
}

// ---------------------------------------------------------------- incoming

int ChatEngine::onFilterAudioPacket(audio_packet_t& packet) {
  media::IAudioEngine* engine = audioEngine_;
  if (engine == nullptr) return 0;
  // Without a task queue the engine is called directly, and the caller finds its real result in
  // the record.
  if (!audioTask_) {
    deliverAudio(*engine, packet);
    return 0;
  }
  // The chain's record dies when this returns; the task keeps its own copy.
  auto copy = std::make_shared<audio_packet_t>(packet);
  audioTask_->push_back([this, engine, copy] {
    if (applyOuterAudioFilter(*copy) != 0) return;
    deliverAudio(*engine, *copy);
  });
  // The engine hasn't necessarily seen the copy yet, so the caller's record gets 0; the later
  // result goes only into the copy.
  packet.engineResult = 0;
  return 0;
}

int ChatEngine::onFilterVideoPacket(video_packet_t& packet) {
  media::IVideoEngine* engine = videoEngine_;
  if (engine == nullptr) return 0;
  // A sender in the default packet mode without web interop: follow it.
  if (packet.codecInfo == 0 && packet.codecMode == 3 &&
      currentVideoCodec_ != media::IVideoEngine::kVideoCodecEvp) {
    // The new codec is remembered only on success, so a failed switch is tried again with the next
    // matching packet.
    if (engine->setCodec(media::IVideoEngine::kVideoCodecEvp) == 0)
      currentVideoCodec_ = media::IVideoEngine::kVideoCodecEvp;
  }
  // Clears bit 1 and keeps the others, so 0x07 becomes 0x05. Done before the copy, so both
  // delivery paths see it.
  packet.videoFlags &= static_cast<uint8_t>(~0x02u);
  if (!videoTask_) {
    deliverVideo(*engine, packet);
    return 0;
  }
  auto copy = std::make_shared<video_packet_t>(packet);
  videoTask_->push_back([this, engine, copy] {
    if (applyOuterVideoFilter(*copy) != 0) return;
    deliverVideo(*engine, *copy);
  });
  return 0;
}

int ChatEngine::onRecvVideoRtcpPacket(uint32_t uid, const std::string& rtcp, bool flag) {
  media::IVideoEngine* engine = videoEngine_;
  if (engine == nullptr) return -7;
  // Only this direct path returns the engine's own result; the queued path returns 0 whatever the
  // engine answers later.
  if (!videoTask_)
    return engine->receiveRtcpPacket(uid, rtcp.data(), static_cast<unsigned int>(rtcp.size()),
                                     flag);
  auto bytes = std::make_shared<std::string>(rtcp);
  videoTask_->push_back([engine, uid, bytes, flag] {
    engine->receiveRtcpPacket(uid, bytes->data(), static_cast<unsigned int>(bytes->size()), flag);
  });
  return 0;
}

// ---------------------------------------------------------------- video controls

int ChatEngine::onRequestPeerKeyFrame(uint32_t uid) {
  if (videoEngine_ == nullptr) return -7;
  return videoEngine_->RequestSendKeyFrame(uid);
}

int ChatEngine::requestSwitchVideoStream(uint32_t uid, int streamType) {
  if (videoEngine_ == nullptr) return -7;
  commons::log(commons::LOG_DEBUG, "[che] request switch video stream");
  // Checked as an int before the cast, so no value outside 0 to kVideoStreamMedium reaches the
  // engine.
  if (streamType < 0 || streamType > media::kVideoStreamMedium) return -2;
  return videoEngine_->requestEncodeStreamByUser(uid,
                                                 static_cast<media::VideoStreamType>(streamType));
}

int ChatEngine::setVideoMinimumPlayout(uint32_t uid, int delayMs) {
  if (videoEngine_ == nullptr) return -7;
  return videoEngine_->setVideoMinimumPlayout(uid, delayMs);
}

int ChatEngine::setActualSendBitrate(int bitrate, int rexferBitrate) {
  if (videoEngine_ == nullptr) return -7;
  return videoEngine_->setActualSendBitrate(bitrate, rexferBitrate);
}

void ChatEngine::switchVideoStream(unsigned int uid, media::VideoStreamType stream) {
  const int type = static_cast<int>(stream);
  // There is no return value, so a bad type or a missing connection is ignored silently.
  if (type < 0 || type > media::kVideoStreamMedium || !context_.connected()) return;
  // Uses the audio queue, so unlike sendVideoPacket it doesn't need videoQueuePtr_ to be set.
  queueAudioTask([this, uid, type] { callContextSwitchVideoStream(uid, type); });
}

}  // namespace che
}  // namespace rtc
}  // namespace kovra
