/*
 * Routes a peer's stream messages to the screener for their stream id and, on a periodic check,
 * sends NAKs for the sequence numbers the screeners report as due. Both message paths may make a
 * screener through findOrCreate, while a sync only touches one that already exists.
 */
#include "engine/rtc/peers/peer_data_streams.h"

#include <algorithm>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

PeerDataStreams::PeerDataStreams(IStreamMessageListener& listener, uint32_t uid)
    : listener_(listener), uid_(uid) {}

bool PeerDataStreams::isValidStreamId(uint16_t streamId) {
  // The low 14 bits are the stream number and the top two are flags, so 0x4003 is stream 3 and
  // passes, while 0x4000 is stream 0 and fails.
  const uint16_t number = streamId & 0x3FFF;
  return number >= 1 && number <= 5;
}

StreamMessageScreener* PeerDataStreams::find(uint16_t streamId) {
  auto it = streams_.find(streamId);
  return it == streams_.end() ? nullptr : it->second.get();
}

StreamMessageScreener* PeerDataStreams::findOrCreate(uint16_t streamId) {
  if (StreamMessageScreener* s = find(streamId)) return s;
  if (!isValidStreamId(streamId)) {
    commons::log(commons::LOG_WARN, "[sm] uid %u: message on invalid stream id %u dropped", uid_,
                 streamId);
    return nullptr;
  }
  auto screener = std::make_unique<StreamMessageScreener>(listener_, uid_, streamId);
  StreamMessageScreener* raw = screener.get();
  streams_.emplace(streamId, std::move(screener));
  return raw;
}

int PeerDataStreams::onStreamMessage(StreamMessage& message) {
  // The end mark frees the screener with its history, so a later message on the same id starts
  // with a fresh one. The mark itself is not delivered.
  if (message.payload.empty()) {
    streams_.erase(message.streamId);
    return 1;
  }
  StreamMessageScreener* s = findOrCreate(message.streamId);
  return s == nullptr ? 1 : s->onFilterPacket(message);
}

int PeerDataStreams::onRexferredStreamMessage(StreamMessage& message) {
  StreamMessageScreener* s = findOrCreate(message.streamId);
  return s == nullptr ? 1 : s->onFilterRexferredPacket(message);
}

void PeerDataStreams::syncStreamMessage(const protocol::PStreamMessageSync& sync) {
  syncStreamMessage(sync, commons::steady_ms());
}

void PeerDataStreams::syncStreamMessage(const protocol::PStreamMessageSync& sync, uint64_t now) {
  if (StreamMessageScreener* s = find(sync.streamId)) s->touch(sync.lastSeq, now);
}

void PeerDataStreams::checkStreamMessage(uint64_t now, int peerDelay) {
  // Three peer delays, held between 100 and 65535 so that the uint16_t cast below loses nothing:
  // 20 ms gives 100, 200 ms gives 600, 30000 ms gives 65535.
  const int interval = std::min(std::max(3 * peerDelay, 100), 65535);
  std::vector<uint32_t> seqs;
  for (auto& entry : streams_) {
    StreamMessageScreener& s = *entry.second;
    if (s.checkStreamBroken(now)) continue;
    seqs.clear();
    if (s.getResendSeqList(now, static_cast<uint16_t>(interval), seqs) > 0)
      listener_.sendStreamMessageNak(uid_, s.streamId(), seqs, static_cast<uint32_t>(now));
  }
}

void PeerDataStreams::sweep(uint64_t now, bool full) {
  for (auto& entry : streams_) entry.second->sweep(now, full);
}

}  // namespace rtc
}  // namespace kovra
