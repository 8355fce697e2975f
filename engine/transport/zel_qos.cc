/*
 * Turns the counters in keep-alive answers into loss verdicts and a smoothed round trip. onPong
 * drives it: the echoed send time feeds updateRtt, then calcLastMileQuality runs for audio, video
 * and their sum, and the results go out as a signal. A counting window may span several pongs,
 * because baselines and rxCount stay put until a verdict is reached. The three windows are
 * independent: allData.rxCount is not derived here from the audio and video counts. Speaker
 * reports update tx2 alone, which getQuality does not consult.
 */
#include "engine/transport/zel_qos.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/link_context.h"
#include "engine/transport/link_signals.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::LOG_INFO;
using commons::log;

// ------------------------------------------------------------------ ZelQuality

void ZelQuality::reset() { *this = ZelQuality(); }

// Levels 3, 4, 5, 4 in a row give counts 1, 1, 2, 3: moving between the two bad levels does not
// break the run.
void ZelQuality::update(int newLevel, int newLoss) {
  if (newLevel == kQualityUnknown) {
    count = 0;
  } else if (newLevel == level || (isQualityBad(newLevel) && isQualityBad(level))) {
    ++count;
  } else {
    count = 1;
  }
  // Stored after the comparison above, which needs the previous level.
  level = newLevel;
  loss = newLoss;
  tick = static_cast<int64_t>(commons::steady_ms());
}

bool ZelQuality::isQualityBad(int level) {
  return level == kQualityBad || level == kQualityVeryBad;
}

const char* ZelQuality::desc(int level) {
  switch (level) {
    case kQualityExcellent: return "excellent";
    case kQualityGood: return "good";
    case kQualityPoor: return "poor";
    case kQualityBad: return "bad";
    case kQualityVeryBad: return "very bad";
    case kQualityDown: return "down";
    default: return "unknown";
  }
}

// ------------------------------------------------------------------ ZelQos

ZelQos::ZelQos(ZelClient& link) : link_(link) {}

// Listeners are not told: neither refreshRtt nor a signal runs here.
void ZelQos::reset() {
  rtt_ = 0;
  rttSamples_.clear();
  audioData.reset();
  videoData.reset();
  allData.reset();
  audioQuality.reset();
  videoQuality.reset();
  allQuality.reset();
}

int ZelQos::calcTxQuality(int loss) {
  if (loss <= 0) return kQualityExcellent;
  // Upper bounds are exclusive: 9 percent is good, 10 is already poor.
  if (loss < 10) return kQualityGood;
  if (loss < 30) return kQualityPoor;
  if (loss < 50) return kQualityBad;
  return kQualityVeryBad;
}

int ZelQos::calcRxTxNetworkQuality(int sent, int received, int& loss) {
  if (sent > kMinWindowPackets && sent >= received) {
    // The counts are differences of the server's running totals, so any
    // value can arrive (a total with its top bit set makes received
    // negative): subtract in 64 bits and keep the percentage within 100.
    const int64_t lost = static_cast<int64_t>(sent) - static_cast<int64_t>(received);
    // Integer division rounds down: 100 sent and 95 received gives 5, while 200 sent and 199
    // received gives 0 and so counts as excellent.
    loss = static_cast<int>(std::min<int64_t>(lost * 100 / sent, 100));
    return calcTxQuality(loss);
  }
  // Both returns below report zero loss, so the caller has to look at the level to tell a clean
  // window from one without a verdict.
  loss = 0;
  // One packet more than sent: a packet of the previous window counted late.
  if (sent > kMinWindowPackets && static_cast<int64_t>(sent) + 1 == received)
    return kQualityExcellent;
  return kQualityUnknown;
}

void ZelQos::updateRtt(uint16_t sample) {
  if (rttSamples_.empty()) log(LOG_INFO, "[ch%d] rtt: %d", link_.linkId(), sample);
  // Dropping the oldest before the push keeps the deque at kMaxRttSamples.
  if (rttSamples_.size() >= kMaxRttSamples) rttSamples_.pop_front();
  rttSamples_.push_back(sample);
  std::vector<uint16_t> sorted(rttSamples_.begin(), rttSamples_.end());
  std::sort(sorted.begin(), sorted.end());
  // At least 1 because of the push above, so the division holds. Samples 40, 42, 41, 300, 43
  // average 40 to 43 and give 166 / 4 = 41, leaving the spike out; with four samples or fewer, a
  // spike still counts.
  const size_t n = std::min<size_t>(4, sorted.size());
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += sorted[i];
  rtt_ = static_cast<uint16_t>(sum / n);
  // Called after rtt_ is set, so that a receiver reading rtt() sees the new value.
  if (LinkReceiver* manager = link_.context().linkReceiver()) manager->refreshRtt();
}

void ZelQos::onPong(const protocol::PPong1_v4& pong) {
  // The pong echoes our ping's send time, but its bytes come from the
  // network: take the difference without overflow and keep it within what
  // the quality record's 32-bit round trip holds (negative: not older than
  // now).
  const uint64_t now = commons::steady_ms();
  const int64_t sample =
      pong.ts <= now
          ? static_cast<int64_t>(std::min<uint64_t>(now - pong.ts, INT32_MAX))
          : -static_cast<int64_t>(std::min<uint64_t>(pong.ts - now, INT32_MAX));
  // A zero or negative sample leaves the filter as it was. The cap comes before the cast because
  // 70000 would otherwise wrap to 4464.
  if (sample > 0) updateRtt(static_cast<uint16_t>(std::min<int64_t>(sample, 0xFFFF)));

  if (LinkPeers* peers = link_.link().linkPeers()) {
    // Peers get the filtered value, even when this pong added no sample.
    peers->onZelRttUpdated(rtt_);
    for (const auto& entry : pong.peerDelays) peers->setPeerDelay(entry.first, entry.second);
  }

  log(LOG_DEBUG, "calc audio zel qos: -------");
  calcLastMileQuality(pong.audio, audioData, audioQuality);
  log(LOG_DEBUG, "calc video zel qos: -------");
  calcLastMileQuality(pong.video, videoData, videoQuality);
  protocol::LastMileStat both;
  // The sums wrap modulo 2^32 like the totals themselves, so differences against allData's
  // baselines stay valid. Traffic too thin for separate verdicts can still give a joint one: 50
  // audio and 60 video packets make a window of 110.
  both.clientSent = pong.audio.clientSent + pong.video.clientSent;
  both.serverReceived = pong.audio.serverReceived + pong.video.serverReceived;
  both.serverSent = pong.audio.serverSent + pong.video.serverSent;
  log(LOG_DEBUG, "calc a+v zel qos: -------");
  calcLastMileQuality(both, allData, allQuality);

  signal::ZelQosData data;
  // The signal carries this pong's raw sample, possibly negative, not the filtered rtt_. The loss
  // values are those of the latest verdicts, so a window still open repeats the earlier figures.
  data.rtt = static_cast<int32_t>(sample);
  data.allTxLoss = allQuality.tx.loss;
  data.allRxLoss = allQuality.rx.loss;
  data.audioTxLoss = audioQuality.tx.loss;
  data.audioRxLoss = audioQuality.rx.loss;
  data.videoTxLoss = videoQuality.tx.loss;
  data.videoRxLoss = videoQuality.rx.loss;
  link_.context().linkSignals().zelQosStat.emit(link_.linkId(), data);
}

void ZelQos::calcLastMileQuality(const protocol::LastMileStat& stat, LinkData& data,
                                 QualityCollection& collection) {
  const int linkId = link_.linkId();
  // The server's totals are running u32 counters; differences are taken
  // modulo 2^32 so that a wrap does not look like a huge loss.
  const int serverSent =
      static_cast<int32_t>(stat.serverSent - static_cast<uint32_t>(data.baseServerSent));
  const int clientReceived = data.rxCount;
  if (serverSent < clientReceived)
    log(LOG_DEBUG, "[ch%d] zel tx (%d) < client rx (%d)", linkId, serverSent, clientReceived);
  int rxLoss = 0;
  const int rxLevel = calcRxTxNetworkQuality(serverSent, clientReceived, rxLoss);

  const int clientSent =
      static_cast<int32_t>(stat.clientSent - static_cast<uint32_t>(data.baseClientSent));
  const int serverReceived =
      static_cast<int32_t>(stat.serverReceived - static_cast<uint32_t>(data.baseServerReceived));
  if (clientSent < serverReceived)
    log(LOG_DEBUG, "[ch%d] client tx (%d) < zel rx (%d)", linkId, clientSent, serverReceived);
  int txLoss = 0;
  const int txLevel = calcRxTxNetworkQuality(clientSent, serverReceived, txLoss);

  if (rxLevel >= kQualityPoor)
    log(LOG_DEBUG, "[ch%d] rx network quality: %s (%d/%d)", linkId, ZelQuality::desc(rxLevel),
        clientReceived, serverSent);
  if (txLevel >= kQualityPoor)
    log(LOG_DEBUG, "[ch%d] tx network quality: %s (%d/%d)", linkId, ZelQuality::desc(txLevel),
        serverReceived, clientSent);

  // Each direction closes its window on its own. With a baseline of 1000, a total of 1050 is too
  // few packets and changes nothing; a later total of 1100 with rxCount 97 gives 3 percent loss.
  // Baseline and rxCount must move together, or the next comparison would cover different spans.
  if (rxLevel != kQualityUnknown) {
    collection.rx.update(rxLevel, rxLoss);
    // The int keeps the counter's bit pattern, and the cast back to uint32_t restores it: a total
    // of 4294967290 is held as -6, and a next total of 94 then yields 100 packets.
    data.baseServerSent = static_cast<int>(stat.serverSent);
    data.rxCount = 0;
  }
  if (txLevel != kQualityUnknown) {
    collection.tx.update(txLevel, txLoss);
    // Both uplink baselines come from the same pong, so sent and received cover one span.
    data.baseServerReceived = static_cast<int>(stat.serverReceived);
    data.baseClientSent = static_cast<int>(stat.clientSent);
  }
  log(LOG_DEBUG, "[ch%d] to client: %s %d/%d, to zel: %s %d/%d", linkId,
      ZelQuality::desc(rxLevel), serverSent, clientReceived, ZelQuality::desc(txLevel),
      clientSent, serverReceived);
  log(LOG_DEBUG, "OnPong and lost tx: %d rx:%d", txLoss, rxLoss);
}

void ZelQos::onSpeakerStat(const protocol::PSpeakerReport& report) {
  const int linkId = link_.linkId();
  const auto& stat = report.stat;
  log(LOG_DEBUG, "[ch%d] speaker stat uid:%u delay:%u j95:%u j100:%u lost:%u,%u,%u b/w:%u",
      linkId, report.uid, stat.delay, stat.jitter.j95, stat.jitter.j100, stat.loss.lost_400,
      stat.loss.lost_800, stat.loss.lost, stat.bandwidth);
  // Of the loss figures in the report, lost_400 alone decides the level, on the same thresholds as
  // calcTxQuality. There is no minimum window: one report is enough for an update.
  const int lost = stat.loss.lost_400;
  int level = kQualityExcellent;
  if (lost == 0) {
    level = kQualityExcellent;
  } else if (lost < 10) {
    level = kQualityGood;
  } else if (lost < 30) {
    level = kQualityPoor;
  } else if (lost < 50) {
    level = kQualityBad;
  } else {
    level = kQualityVeryBad;
  }
  if (level >= kQualityPoor)
    log(LOG_DEBUG, "[ch%d] tx2 network quality: %s", linkId, ZelQuality::desc(level));
  audioQuality.tx2.update(level, lost);
  link_.context().linkSignals().speakerStat.emit(linkId, report);
}

// Passed on to listeners without touching the verdicts.
void ZelQos::onPresenterStat(const protocol::PPresenterReport& report) {
  link_.context().linkSignals().presenterStat.emit(link_.linkId(), report);
}

// A higher level is worse, so an unknown side (0) gives way to a known one. The pointer refers
// into allQuality, so a later pong or reset() changes what it shows.
ZelQuality* ZelQos::getQuality(bool* out) {
  ZelQuality& tx = allQuality.tx;
  ZelQuality& rx = allQuality.rx;
  bool txChosen;
  if (tx.level != rx.level) {
    txChosen = tx.level > rx.level;
  } else if (tx.level == kQualityExcellent) {
    // Between two excellent sides the shorter run counts as worse: tx 3 against rx 8 picks tx. At
    // other equal levels the longer run does, and the same counts pick rx. Equal counts return rx
    // in both cases.
    txChosen = tx.count < rx.count;
  } else {
    txChosen = tx.count > rx.count;
  }
  // With equal levels the flag says tx, whichever record is returned.
  if (out != nullptr) *out = tx.level == rx.level ? true : txChosen;
  return txChosen ? &tx : &rx;
}

}  // namespace rtc
}  // namespace kovra
