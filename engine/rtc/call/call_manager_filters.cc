// The call manager's filter chains, the application packet observer's
// filter and the outer filter of the media adapter.
#include <limits>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/i_net_observer.h"
#include "engine/rtc/api/i_packet_observer.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/peers/video_packet_cache.h"

namespace kovra {
namespace rtc {

namespace {

// Priorities: every member of a chain has its own.
constexpr int kPriorityFirst = 1;   // network observer (send), peer manager (receive)
constexpr int kPriorityCache = 2;   // sent-packet caches
constexpr int kPriorityMedia = 3;   // media adapter
constexpr int kPriorityNetOb = 4;   // network observer (receive)

enum class Kind { kAudio, kVideo };

// Hands one payload to the observer. 0 keeps the (possibly rewritten)
// packet, 1 drops it.
int observe(IPacketObserver& observer, rtc_packet_t& packet, Kind kind) {
  const bool outgoing = packet.uid == 0;
  PacketBuffer buffer;
  buffer.buffer = reinterpret_cast<const unsigned char*>(packet.payload.data());
  buffer.size = static_cast<unsigned int>(packet.payload.size());
  const unsigned char* const original = buffer.buffer;
  const unsigned int originalSize = buffer.size;

  bool keep;
  if (kind == Kind::kAudio) {
    keep = outgoing ? observer.onOutgoingAudioPacket(buffer)
                    : observer.onIncomingAudioPacket(buffer);
  } else {
    keep = outgoing ? observer.onOutgoingVideoPacket(buffer)
                    : observer.onIncomingVideoPacket(buffer);
  }
  if (!keep) return 1;
  if (buffer.buffer == original && buffer.size == originalSize) return 0;

  // The observer's bytes are the application's: a null buffer with a size,
  // or more than a packet record can carry, cannot be taken.
  if ((buffer.buffer == nullptr && buffer.size != 0) ||
      buffer.size > std::numeric_limits<uint16_t>::max()) {
    commons::log(commons::LOG_WARN, "[cm] packet observer returned an unusable buffer (%u bytes)",
                 buffer.size);
    return 1;
  }
  if (buffer.size == 0)
    packet.payload.clear();
  else
    packet.payload.assign(reinterpret_cast<const char*>(buffer.buffer), buffer.size);
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  return 0;
}

}  // namespace

// ------------------------------------------------------------ packet observer

int CallManagerImpl::PacketObserverFilter::onFilterAudioPacket(audio_packet_t& packet) {
  // Silence packets carry no speech for the application to see.
  if (packet.voiced == 0) return 0;
  const int result = observe(observer_, packet, Kind::kAudio);
  // Outgoing packets count from when the call manager took them; for
  // incoming ones there is no earlier mark than now.
  onAudioStats(result, packet, packet.uid == 0 ? packet.ts : commons::steady_ms());
  return result;
}

int CallManagerImpl::PacketObserverFilter::onFilterVideoPacket(video_packet_t& packet) {
  const int result = observe(observer_, packet, Kind::kVideo);
  onVideoStats(result, packet, packet.uid == 0 ? packet.ts : commons::steady_ms());
  return result;
}

AudioPacketFilter* CallManagerImpl::outerAudioFilter() {
  if (packetObserverFilter_) return packetObserverFilter_.get();
  return packetEncryption_.get();
}

VideoPacketFilter* CallManagerImpl::outerVideoFilter() {
  if (packetObserverFilter_) return packetObserverFilter_.get();
  return packetEncryption_.get();
}

// ------------------------------------------------------------ chains

void CallManagerImpl::setupFilters() {
  AudioPacketFilter* netObAudio = netObserver_;
  VideoPacketFilter* netObVideo = netObserver_;
  PeerManager* peers = peerManager();
  MediaEngine* media = mediaEngine();

  audioSendChain_.add(netObAudio, kPriorityFirst);
  audioSendChain_.add(audioCache_.get(), kPriorityCache);

  audioRecvChain_.add(peers, kPriorityFirst);
  audioRecvChain_.add(media, kPriorityMedia);
  audioRecvChain_.add(netObAudio, kPriorityNetOb);

  videoSendChain_.add(netObVideo, kPriorityFirst);
  videoSendChain_.add(videoCache_.get(), kPriorityCache);

  videoRecvChain_.add(peers, kPriorityFirst);
  videoRecvChain_.add(media != nullptr ? media->videoPacketFilter() : nullptr, kPriorityMedia);
  videoRecvChain_.add(netObVideo, kPriorityNetOb);

  broadcastRecvChain_.add(peers, kPriorityFirst);
}

void CallManagerImpl::setupTxStreamFilter() {
  streamSendChain_.reset(new DataStreamFilterChain());
  streamCache_.reset(new DataStreamPacketCache());
  streamSendChain_->add(streamCache_.get(), kPriorityCache);
}

void CallManagerImpl::setupRxStreamFilter() {
  streamRecvChain_.reset(new DataStreamFilterChain());
  streamRecvChain_->add(peerManager(), kPriorityFirst);
}

}  // namespace rtc
}  // namespace kovra
