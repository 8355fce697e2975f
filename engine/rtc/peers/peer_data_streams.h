// One peer's received data streams: a screener per stream id, created by the
// stream's first message and removed by its end mark. Stream ids come from
// the network, so only ids a sender can allocate (stream number 1 to 5, any
// flags) get a screener; anything else is dropped with a log line, which
// bounds the table at 20 entries. Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/rtc/peers/stream_message_screener.h"

namespace kovra {
namespace rtc {

namespace protocol {
struct PStreamMessageSync;
}  // namespace protocol

class PeerDataStreams {
 public:
  PeerDataStreams(IStreamMessageListener& listener, uint32_t uid);
  PeerDataStreams(const PeerDataStreams&) = delete;
  PeerDataStreams& operator=(const PeerDataStreams&) = delete;

  // Whether a received stream id can name a stream a sender allocated.
  static bool isValidStreamId(uint16_t streamId);

  // The peer's stream-message path: 0 the caller delivers the message, 1 not.
  // A first transmission with an empty payload ends the stream.
  int onStreamMessage(StreamMessage& message);
  int onRexferredStreamMessage(StreamMessage& message);
  // The sender's periodic sync for one of its streams.
  void syncStreamMessage(const protocol::PStreamMessageSync& sync);
  void syncStreamMessage(const protocol::PStreamMessageSync& sync, uint64_t now);
  // Every 50 ms: broken-stream check, else NAKs for what is due.
  // peerDelay in ms.
  void checkStreamMessage(uint64_t now, int peerDelay);
  void sweep(uint64_t now, bool full);

  StreamMessageScreener* find(uint16_t streamId);
  size_t size() const { return streams_.size(); }

 private:
  StreamMessageScreener* findOrCreate(uint16_t streamId);

  IStreamMessageListener& listener_;
  uint32_t uid_;
  std::map<uint16_t, std::unique_ptr<StreamMessageScreener>> streams_;
};

}  // namespace rtc
}  // namespace kovra
