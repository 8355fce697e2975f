/*
 * Places each arriving sequence number in a 64-bit space, screens out duplicates, and either hands
 * the message on or parks it in cached_ until the gap before it closes. A jump past highestSeen_
 * within kMaxGap, seen in data or in a sync, lists the skipped numbers in naks_, from which
 * getResendSeqList draws those due for a request. When checkStreamBroken gives up on a number,
 * notifyBroken sets lastDelivered_ to 0, meaning no running stream, and sendCached resumes from
 * the lowest cached message.
 */
#include "engine/rtc/peers/stream_message_screener.h"

#include <algorithm>
#include <set>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

namespace {
// Where the first number of a stream lands in the 64-bit space: far from 0
// (which means "none") in both directions.
constexpr uint64_t kOrigin = uint64_t{1} << 40;
}  // namespace

StreamMessage StreamMessage::fromWire(protocol::StreamMessagePacket& packet, uint64_t receiveTs,
                                      int linkId) {
  StreamMessage m;
  m.uid = packet.uid;
  m.streamId = packet.streamId;
  m.seq = packet.seq;
  m.ts = packet.sentTs;
  m.receiveTs = receiveTs != 0 ? receiveTs : commons::steady_ms();
  m.linkId = linkId;
  m.payload = std::move(packet.payload);
  return m;
}

// ---------------------------------------------------------------- ts_packet_map

bool StreamMessageScreener::ts_packet_map::add(uint64_t seq, uint64_t detectionTs,
                                               uint64_t dueTs) {
  // A number already listed keeps its first detection time and request count, so a second report
  // cannot postpone the break.
  if (packets_.count(seq) != 0) return false;
  entry e;
  e.nak.detectionTs = detectionTs;
  e.position = tsPackets_.emplace(dueTs, seq);
  packets_.emplace(seq, e);
  commons::log(commons::LOG_DEBUG, "add packet %u ts %llu packets %u ts_packets %u this %p",
               static_cast<uint32_t>(seq), static_cast<unsigned long long>(dueTs),
               static_cast<unsigned>(packets_.size()), static_cast<unsigned>(tsPackets_.size()),
               static_cast<void*>(this));
  return true;
}

bool StreamMessageScreener::ts_packet_map::remove(uint64_t seq) {
  auto it = packets_.find(seq);
  if (it == packets_.end()) return false;
  // The stored iterator picks out exactly this entry even when several numbers share a due time;
  // it has to be used before its holder in packets_ is erased.
  tsPackets_.erase(it->second.position);
  packets_.erase(it);
  commons::log(commons::LOG_DEBUG, "remove %u packets %u ts_packets %u",
               static_cast<uint32_t>(seq), static_cast<unsigned>(packets_.size()),
               static_cast<unsigned>(tsPackets_.size()));
  return true;
}

// Moves only the due time and counts the request; detectionTs stays, so repeated requests do not
// extend the kBrokenAfterMs wait.
void StreamMessageScreener::ts_packet_map::reschedule(uint64_t seq, uint64_t dueTs) {
  auto it = packets_.find(seq);
  if (it == packets_.end()) return;
  tsPackets_.erase(it->second.position);
  it->second.position = tsPackets_.emplace(dueTs, seq);
  ++it->second.nak.requestCount;
}

void StreamMessageScreener::ts_packet_map::clear() {
  packets_.clear();
  tsPackets_.clear();
}

// ---------------------------------------------------------------- screener

StreamMessageScreener::StreamMessageScreener(IStreamMessageListener& listener, uint32_t uid,
                                             uint16_t streamId)
    : listener_(listener), uid_(uid), streamId_(streamId) {}

uint64_t StreamMessageScreener::extend(uint32_t seq) const {
  const uint64_t ref = std::max(lastDelivered_, highestSeen_);
  if (ref == 0) return kOrigin + seq;
  // The signed 32-bit distance finds the value nearest to ref on either side: with ref's low half
  // at 0xFFFFFFFE, seq 1 gives d = 3 and continues past the wrap, while seq 0xFFFFFFFC gives -2.
  const int32_t d = static_cast<int32_t>(seq - static_cast<uint32_t>(ref));
  return static_cast<uint64_t>(static_cast<int64_t>(ref) + d);
}

int StreamMessageScreener::onFilterPacket(StreamMessage& packet) {
  return doAddPacket(packet, false);
}

int StreamMessageScreener::onFilterRexferredPacket(StreamMessage& packet) {
  if (packet.receiveTs == 0) packet.receiveTs = commons::steady_ms();
  return doAddPacket(packet, true);
}

void StreamMessageScreener::delivered(uint64_t seq, uint64_t receiveTs) {
  lastDelivered_ = seq;
  lastDeliveredTs_ = receiveTs;
  // Numbers up to the last delivered one are known to exist; without this a
  // later gap or sync would list already delivered messages as missing.
  highestSeen_ = std::max(highestSeen_, seq);
}

// Lists from through to, both included, as due at ts itself, so a number can be requested as soon
// as it is found missing.
void StreamMessageScreener::addMissing(uint64_t from, uint64_t to, uint64_t ts) {
  for (uint64_t s = from; s <= to; ++s) {
    if (naks_.size() >= kMaxMissing) {
      commons::log(commons::LOG_WARN,
                   "[sm] uid %u stream %u: %u missing messages already, %u to %u not requested",
                   uid_, streamId_, static_cast<unsigned>(naks_.size()),
                   static_cast<uint32_t>(s), static_cast<uint32_t>(to));
      return;
    }
    naks_.add(s, ts, ts);
  }
}

int StreamMessageScreener::doAddPacket(StreamMessage& packet, bool retransmitted) {
  const uint64_t seq = extend(packet.seq);
  if (received_.count(seq) != 0) return 1;
  const uint64_t last = lastDelivered_;
  // With last at 100, only 101 to 1100 pass; with no running stream, any number does.
  if (last != 0 && (seq <= last || seq > last + kMaxAhead)) return 1;
  naks_.remove(seq);
  lastActivityTs_ = packet.receiveTs;
  if (received_.size() >= kMaxScreened) received_.erase(received_.begin());
  received_[seq] = packet.receiveTs;
  // With no running stream this message sets the starting point, and numbers before it are not
  // requested. Returning 0 leaves its delivery to the caller, so the listener is not called here.
  if (last == 0) {
    commons::log(commons::LOG_DEBUG, "send data packet %u last %u", packet.seq, 0u);
    lastDelivered_ = highestSeen_ = seq;
    lastDeliveredTs_ = packet.receiveTs;
    return 0;
  }
  if (seq == last + 1) {
    commons::log(commons::LOG_DEBUG, "more data packet %u last %u", packet.seq,
                 static_cast<uint32_t>(last));
    delivered(seq, packet.receiveTs);
    listener_.onStreamMessage(uid_, streamId_, packet.payload);
    sendCached();
    return 1;
  }
  commons::log(commons::LOG_DEBUG, "abort data packet %u last %u", packet.seq,
               static_cast<uint32_t>(last));
  // A retransmitted message fills an old gap and leaves highestSeen_ alone. For a first
  // transmission, with highestSeen_ at 10, an arriving 14 lists 11 to 13 and moves the mark to 14.
  if (!retransmitted) {
    if (highestSeen_ == 0) highestSeen_ = seq;
    if (highestSeen_ < seq) {
      if (seq - (highestSeen_ + 1) <= kMaxGap) {
        addMissing(highestSeen_ + 1, seq - 1, packet.receiveTs);
        highestSeen_ = seq;
      } else {
        commons::log(commons::LOG_ERROR, "bug!!! detect packet error. previous %u now %u %llu",
                     static_cast<uint32_t>(highestSeen_), packet.seq,
                     static_cast<unsigned long long>(packet.receiveTs));
      }
    }
  }
  // An empty payload that arrives out of order is taken as the end of the stream and is not
  // cached.
  if (!packet.payload.empty()) {
    cached_[seq] = std::move(packet);
  } else {
    endStream();
  }
  return 1;
}

void StreamMessageScreener::touch(uint32_t lastSeq) { touch(lastSeq, commons::steady_ms()); }

// A sync at or above the last delivered number counts as activity and so holds off the silence
// check. Unlike in a data gap, the announced number itself is missing too: with highestSeen_ at 10
// and lastSeq 12, both 11 and 12 are listed.
void StreamMessageScreener::touch(uint32_t lastSeq, uint64_t now) {
  const uint64_t seq = extend(lastSeq);
  if (seq < lastDelivered_) return;
  lastActivityTs_ = now;
  if (seq == lastDelivered_) return;
  if (highestSeen_ != 0) {
    if (seq <= highestSeen_) return;
    if (seq - (highestSeen_ + 1) > kMaxGap) {
      commons::log(commons::LOG_ERROR, "bug!!! detect packet error. previous %u now %u %llu",
                   static_cast<uint32_t>(highestSeen_), lastSeq,
                   static_cast<unsigned long long>(now));
      return;
    }
    addMissing(highestSeen_ + 1, seq, now);
  }
  highestSeen_ = seq;
}

// Delivers the cached run that follows lastDelivered_ and stops at the first gap. After a break
// lastDelivered_ is 0, so the lowest cached message goes out whatever its number: with 7, 8 and 10
// cached, 7 and 8 are delivered.
void StreamMessageScreener::sendCached() {
  while (!cached_.empty()) {
    auto it = cached_.begin();
    commons::log(commons::LOG_DEBUG, "cached data packet %u last %u",
                 static_cast<uint32_t>(it->first), static_cast<uint32_t>(lastDelivered_));
    if (lastDelivered_ != 0 && it->first <= lastDelivered_) {
      // Left behind by a restart after a break: can never come in order.
      cached_.erase(it);
      continue;
    }
    if (lastDelivered_ != 0 && it->first != lastDelivered_ + 1) return;
    delivered(it->first, it->second.receiveTs);
    listener_.onStreamMessage(uid_, streamId_, it->second.payload);
    cached_.erase(it);
  }
}

int StreamMessageScreener::getResendSeqList(uint64_t now, uint16_t interval,
                                            std::vector<uint32_t>& out) {
  // Collected first and rescheduled afterwards, because reschedule erases and reinserts entries of
  // the very index this loop walks.
  std::vector<uint64_t> listed;
  for (const auto& due : naks_.timeIndex()) {
    if (due.first > now) {
      commons::log(commons::LOG_DEBUG, "nakking packets %u ts %llu no need to rexfer now %llu",
                   static_cast<uint32_t>(due.second), static_cast<unsigned long long>(due.first),
                   static_cast<unsigned long long>(now));
      break;
    }
    listed.push_back(due.second);
    if (listed.size() >= kMaxResendPerRequest) break;
  }
  std::string text;
  for (uint64_t seq : listed) {
    naks_.reschedule(seq, now + interval);
    out.push_back(static_cast<uint32_t>(seq));
    if (!text.empty()) text += ',';
    text += std::to_string(static_cast<uint32_t>(seq));
  }
  if (!listed.empty())
    commons::log(commons::LOG_DEBUG, "rexfer '%s' packets, packets %u ts_packets %u",
                 text.c_str(), static_cast<unsigned>(naks_.size()),
                 static_cast<unsigned>(naks_.timeIndex().size()));
  return static_cast<int>(listed.size());
}

// Gives up missing numbers lowest first, stopping at the first one still inside its wait. The
// reset in notifyBroken zeroes lastDeliveredTs_, so one silent stretch is reported once, not on
// every call.
bool StreamMessageScreener::checkStreamBroken(uint64_t now) {
  if (lastDeliveredTs_ == 0) return false;
  std::set<uint64_t> expired;
  while (!naks_.empty()) {
    const auto& first = *naks_.packets().begin();
    if (now < first.second.nak.detectionTs + kBrokenAfterMs) break;
    const uint64_t seq = first.first;
    naks_.remove(seq);
    expired.insert(seq);
  }
  if (!expired.empty()) {
    // Reports each run of consecutive expired numbers by itself, with the count of cached messages
    // directly following it. With 5, 6 and 9 expired and 7, 8 and 10 cached, the listener is told
    // (2, 2), gets 7 and 8, then is told (1, 1) and gets 10.
    while (!expired.empty()) {
      uint64_t runLast = *expired.begin();
      expired.erase(expired.begin());
      int run = 1;
      while (!expired.empty() && *expired.begin() == runLast + 1) {
        runLast = *expired.begin();
        expired.erase(expired.begin());
        ++run;
      }
      int more = 0;
      uint64_t prev = runLast;
      for (const auto& c : cached_) {
        if (c.first > prev + 1) break;
        prev = c.first;
        ++more;
      }
      notifyBroken(run, more);
      sendCached();
    }
    return true;
  }
  if (lastActivityTs_ != 0 && now > lastActivityTs_ + kBrokenAfterMs) {
    notifyBroken(0, 0);
    return true;
  }
  return false;
}

// highestSeen_ survives the reset, so extend still has a reference and later numbers stay
// comparable with the keys left in cached_ and received_.
void StreamMessageScreener::notifyBroken(int missed, int cached) {
  listener_.onStreamMessageError(uid_, streamId_, kStreamBrokenCode, missed, cached);
  lastDelivered_ = 0;
  lastDeliveredTs_ = 0;
  lastActivityTs_ = 0;
}

// Hands over what is cached in ascending order, gaps included, and leaves lastDelivered_ at 0, so
// the next new message starts a fresh run.
void StreamMessageScreener::endStream() {
  notifyBroken(static_cast<int>(naks_.size()), static_cast<int>(cached_.size()));
  // The sender has ended the stream: what is still missing will not come.
  naks_.clear();
  for (auto& c : cached_) {
    commons::log(commons::LOG_DEBUG, "end stream to send cached data packet %u last %u",
                 static_cast<uint32_t>(c.first), static_cast<uint32_t>(lastDelivered_));
    listener_.onStreamMessage(uid_, streamId_, c.second.payload);
  }
  cached_.clear();
}

// Forgets numbers received at or before now, which acts as the cutoff itself. The map is ordered
// by number, not time, so a late retransmission can stop the short pass ahead of older entries;
// full visits them all.
void StreamMessageScreener::sweep(uint64_t now, bool full) {
  int erased = 0;
  for (auto it = received_.begin(); it != received_.end();) {
    if (it->second <= now) {
      it = received_.erase(it);
      ++erased;
    } else if (!full) {
      break;
    } else {
      ++it;
    }
  }
  commons::log(commons::LOG_DEBUG, "house keeping: %d erased, %d left", erased,
               static_cast<int>(received_.size()));
}

std::vector<uint32_t> StreamMessageScreener::missing() const {
  std::vector<uint32_t> out;
  for (const auto& p : naks_.packets()) out.push_back(static_cast<uint32_t>(p.first));
  return out;
}

}  // namespace rtc
}  // namespace kovra
