/*
 * Collects per-user receive counters and one send-side record under statsLock_, and cuts them into
 * periods. Packet, decoder and render callbacks add to the running entries; TakeReport then
 * finishes the derived fields, copies the entries out and resets them under a single lock, so each
 * event lands in exactly one period. A remote entry is created only by a received packet, and the
 * other remote callbacks ignore a uid without one. The liveness functions at the end share no
 * state with the counters and work on participant records under each record's own lock.
 */
#include "media/video_engine/vie_video_statistics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_engine/participant_manager.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;
using RemoteVideoStat = IVideoListener::RemoteVideoStat;
using LocalVideoStat = IVideoListener::LocalVideoStat;

// TakeReport reads these slots back by plain index, so the slot numbers and its v[0] to v[14] must
// change together. Slot 15 is not written and stays 0 from the initializer.
EncoderStatValues EncoderStatValuesFrom(const KovraRTC::EncoderStats& record) {
  EncoderStatValues out;
  // Without this flag TakeReport skips all the values.
  out.ok = true;
  int32_t* v = out.values;
  v[kEncoderSlotRtt] = static_cast<int32_t>(record.maxRttMs);
  v[kEncoderSlotLoss] = static_cast<int32_t>(record.maxLoss);
  v[kEncoderSlotQp] = static_cast<int32_t>(record.avgQp);
  v[kEncoderSlotTargetKbps] = static_cast<int32_t>(record.avgTargetKbps);
  v[kEncoderSlotTotalEncodeMs] = static_cast<int32_t>(record.totalEncodeMs);
  v[kEncoderSlotMinEncodeMs] = static_cast<int32_t>(record.minEncodeMs);
  v[kEncoderSlotMaxEncodeMs] = static_cast<int32_t>(record.maxEncodeMs);
  v[kEncoderSlotFramesIn] = static_cast<int32_t>(record.framesIn);
  v[kEncoderSlotFramesOut] = static_cast<int32_t>(record.framesOut);
  v[kEncoderSlotFailedEncodes] = static_cast<int32_t>(record.encodeErrors);
  v[kEncoderSlotFramesSkipped] = static_cast<int32_t>(record.framesSkipped);
  v[kEncoderSlotMinFecLevel] = static_cast<int32_t>(record.minFecLevel);
  v[kEncoderSlotMaxBandwidthKbps] = static_cast<int32_t>(record.avgMaxBandwidthKbps);
  v[kEncoderSlotMaxGapMs] = static_cast<int32_t>(record.maxGapMs);
  v[kEncoderSlotErrorCode] = 0;
  return out;
}

VideoStatistics::VideoStatistics(KovraRTC::Clock* clock) : clock_(clock) {}

// Finds or creates the uid's entry, then adds the packet to the running period. After RemoveUser,
// a late packet creates the entry again, while late decoder or render callbacks do not.
void VideoStatistics::OnPacketReceived(uint32_t uid, uint32_t length, int streamType,
                                       uint32_t frameNumber, int lossAfterFec) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it == remoteStats_.end()) {
    RemoteVideoStat fresh;
    // Starting the render clock at the present time measures the first render gap from the user's
    // arrival, not from 0.
    ResetRemote(&fresh, static_cast<uint32_t>(clock_->TimeInMilliseconds()));
    it = remoteStats_.emplace(uid, fresh).first;
  }
  RemoteVideoStat& s = it->second;
  // Written on each packet because the reset at the end of a period sets the uid to 0.
  s.uid = uid;
  // A period's byte count is a 32-bit report field: held at its top
  // instead of wrapping (the length of each packet comes from the network).
  s.receivedBytes = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(s.receivedBytes) + length, INT32_MAX));
  s.receivedPackets += 1;
  // Keeps the worst value of the period, not a sum: 2, 5, 3 leaves 5.
  s.lossAfterFec = std::max(s.lossAfterFec, lossAfterFec);
  s.streamType = streamType != 0 ? 1 : 0;
  // The reset sets the minimum to the largest value and the maximum to 0, so the first packet sets
  // both. A minimum above the maximum means that no packet came in the period.
  s.minFrameNumber = std::min(s.minFrameNumber, frameNumber);
  s.maxFrameNumber = std::max(s.maxFrameNumber, frameNumber);
}

void VideoStatistics::OnFrameDecoded(uint32_t uid, int width, int height) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it == remoteStats_.end()) return;
  it->second.decodedFrames += 1;
  it->second.width = width;
  it->second.height = height;
}

void VideoStatistics::onDecoderIn(uint32_t uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it != remoteStats_.end()) it->second.framesToDecoder += 1;
}

// Adds b into decodeTimeAverage for successful decodes only, while a is added for failed ones too.
void VideoStatistics::onDecoderStat(uint32_t uid, bool ok, uint32_t a, int b, bool flag) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it == remoteStats_.end()) return;
  RemoteVideoStat& s = it->second;
  if (ok) {
    // Holds a running sum until TakeReport divides it by decodedFrames, so GetRemote in mid-period
    // returns the sum.
    s.decodeTimeAverage += b;
    s.decoderFlag = flag ? 1 : 0;
  } else {
    s.decodeFailures += 1;
  }
  s.decoderValueSum += static_cast<int32_t>(a);
}

void VideoStatistics::onParserStat(uint32_t uid, bool ok) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it != remoteStats_.end() && ok) it->second.parsedFrames += 1;
}

// Measures the gap since the previous rendered frame and books it as a freeze when it is above
// kFreezeIntervalMs. With the last frame at 1000 and this one at 1700, the gap of 700 adds one
// freeze and 700 ms; a gap of exactly 600 adds none.
void VideoStatistics::onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it == remoteStats_.end()) return;
  RemoteVideoStat& s = it->second;
  const uint32_t now = static_cast<uint32_t>(clock_->TimeInMilliseconds());
  // lastRenderMs 0 wraps to the largest value: no interval yet.
  const uint32_t interval = (s.lastRenderMs - 1u < now) ? now - s.lastRenderMs : 0u;
  // Must follow the interval computation, which needs the previous time.
  s.lastRenderMs = now;
  s.maxRenderIntervalMs =
      static_cast<int32_t>(std::max(static_cast<uint32_t>(s.maxRenderIntervalMs), interval));
  if (interval > kFreezeIntervalMs) {
    s.freezeCount += 1;
    s.freezeMs += static_cast<int32_t>(interval);
  }
  s.width = width;
  s.height = height;
  s.renderedFrames += 1;
  s.delayMs = std::max(s.delayMs, delay);
}

void VideoStatistics::onRemoteVideoRenderRecvStat(uint32_t uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it != remoteStats_.end()) it->second.renderReceived += 1;
}

void VideoStatistics::RemoveUser(uint32_t uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  remoteStats_.erase(uid);
}

bool VideoStatistics::HasUser(uint32_t uid) {
  std::lock_guard<std::mutex> lock(statsLock_);
  return remoteStats_.count(uid) != 0;
}

// Stream 0 goes to the main counters, any other value to the low ones. Packets of one frame are
// expected in a row: a frame number counts as new when it differs from the last one seen on that
// stream.
void VideoStatistics::OnPacketSent(int stream, uint32_t length, uint32_t frameNumber) {
  std::lock_guard<std::mutex> lock(statsLock_);
  if (stream == 0) {
    localStat_.sentBytes += static_cast<int32_t>(length);
    localStat_.sentPackets += 1;
    if (frameNumber != highLastFrameSeen_) {
      highLastFrameSeen_ = frameNumber;
      localStat_.lastFrameNumber = static_cast<int32_t>(frameNumber);
    }
  } else {
    localStat_.lowSentBytes += static_cast<int32_t>(length);
    localStat_.lowSentPackets += 1;
    if (frameNumber != lowLastFrameSeen_) {
      lowLastFrameSeen_ = frameNumber;
      localStat_.lowLastFrameNumber = static_cast<int32_t>(frameNumber);
      // Only the low stream counts frames here; TakeReport takes sentFrames from the encoder
      // values.
      localStat_.lowSentFrames += 1;
    }
  }
}

void VideoStatistics::SetEncodeSize(int width, int height) {
  std::lock_guard<std::mutex> lock(statsLock_);
  localStat_.encodeWidth = width;
  localStat_.encodeHeight = height;
  // The low stream is half the size in each dimension, rounded down: 640x360 gives 320x180.
  localStat_.lowWidth = width / 2;
  localStat_.lowHeight = height / 2;
}

// Clears a remote entry for a new period. The caller passes the period's start as lastRenderMs, so
// a gap that crosses the boundary is measured only from there.
void VideoStatistics::ResetRemote(RemoteVideoStat* s, uint32_t lastRenderMs) {
  const uint32_t keepUid = 0;
  *s = RemoteVideoStat();
  s->uid = keepUid;
  s->minFrameNumber = 0xFFFFFFFFu;
  s->maxFrameNumber = 0;
  s->lastRenderMs = lastRenderMs;
}

// Clears the counters but carries over what describes a state and not a period: the sizes, the
// last frame numbers and the uplink freeze values. SetEncodeSize therefore need not be repeated
// each period.
void VideoStatistics::ResetLocal(LocalVideoStat* s) {
  LocalVideoStat kept;
  kept.encodeWidth = s->encodeWidth;
  kept.encodeHeight = s->encodeHeight;
  kept.lastFrameNumber = s->lastFrameNumber;
  kept.lowWidth = s->lowWidth;
  kept.lowHeight = s->lowHeight;
  kept.lowLastFrameNumber = s->lowLastFrameNumber;
  kept.uplinkFreezeCount = s->uplinkFreezeCount;
  kept.uplinkFreezeMs = s->uplinkFreezeMs;
  *s = kept;
}

// Returns 0 until the first TakeReport has started a period.
int64_t VideoStatistics::lastCheckMs() {
  std::lock_guard<std::mutex> lock(statsLock_);
  return lastCheckMs_;
}

// Fills the local record, finishes and copies each remote entry, then resets both for the next
// period. When it returns false, the report is left untouched.
bool VideoStatistics::TakeReport(int64_t nowMs, const EncoderStatValues& encoder,
                                 int captureWidth, int captureHeight, int uplinkFreezeMs,
                                 int uplinkFreezeCount, VideoPeriodReport* report) {
  std::lock_guard<std::mutex> lock(statsLock_);
  if (lastCheckMs_ <= 0) {
    // The first call starts the first period: what came before it is no
    // period's.
    lastCheckMs_ = nowMs;
    ResetLocal(&localStat_);
    for (auto& entry : remoteStats_)
      ResetRemote(&entry.second, static_cast<uint32_t>(lastCheckMs_));
    return false;
  }
  const int32_t periodMs = static_cast<int32_t>(nowMs - lastCheckMs_);
  lastCheckMs_ = nowMs;

  localStat_.periodMs = periodMs;
  localStat_.captureWidth = captureWidth < 0 ? 0 : captureWidth;
  localStat_.captureHeight = captureHeight < 0 ? 0 : captureHeight;
  report->encoderError = 0;
  if (encoder.ok) {
    const int32_t* v = encoder.values;
    // When encoder.ok is false these fields keep what ResetLocal left in them.
    localStat_.rtt = v[0];
    localStat_.lossRate = v[1];
    localStat_.qp = v[2];
    // One QP value serves both streams.
    localStat_.lowQp = v[2];
    localStat_.targetBitrate = v[3];
    localStat_.encoderValue4 = v[4];
    localStat_.encoderValue5 = v[5];
    localStat_.encoderValue6 = v[6];
    localStat_.encoderValue7 = v[7];
    localStat_.encoderValue8 = v[8];
    localStat_.sentFrames = v[8];
    localStat_.encoderValue9 = v[9];
    localStat_.encoderValue10 = v[10];
    localStat_.encoderValue11 = v[11];
    localStat_.encoderValue12 = v[12];
    localStat_.encoderValue13 = v[13];
    // Codes 1 to 3 keep their identity, others fold into the base: 2 gives 1602, 7 gives 1600.
    if (v[14] != 0)
      report->encoderError = (v[14] >= 1 && v[14] <= 3) ? 1600 + v[14] : 1600;
  }
  localStat_.uplinkFreezeMs = uplinkFreezeMs;
  localStat_.uplinkFreezeCount = uplinkFreezeCount;

  // Cleared first so that a caller can pass the same report object again.
  report->remotes.clear();
  report->remotes.reserve(remoteStats_.size());
  for (auto& entry : remoteStats_) {
    RemoteVideoStat& s = entry.second;
    // A user without a packet in this period still has uid 0 from the reset; the map key restores
    // it.
    if (s.uid == 0) s.uid = entry.first;
    s.periodMs = periodMs;
    // Turns the sum into a mean, 240 ms over 30 frames giving 8, and avoids dividing by zero when
    // nothing was decoded.
    s.decodeTimeAverage = s.decodedFrames > 0 ? s.decodeTimeAverage / s.decodedFrames : 0;
    if (s.renderedFrames <= 1) {
      // Nothing (or a single picture) shown: the whole period froze.
      s.freezeCount = 1;
      s.freezeMs = periodMs;
    }
    // The copy has to come before the reset, which wipes the entry in place.
    report->remotes.push_back(s);
    ResetRemote(&s, static_cast<uint32_t>(lastCheckMs_));
  }
  report->local = localStat_;
  ResetLocal(&localStat_);

  // Bytes * 8 / 1000 / 2 seconds equals bytes / 250: 250000 bytes are 1000 kbps. With a target of
  // 500 that is still in control, as the limit itself is allowed.
  report->actualKbps = report->local.sentBytes / 250;
  report->bitrateInControl =
      !(report->local.targetBitrate + kOutOfControlMarginKbps < report->actualKbps);
  return true;
}

bool VideoStatistics::GetRemote(uint32_t uid, RemoteVideoStat* stat) {
  std::lock_guard<std::mutex> lock(statsLock_);
  auto it = remoteStats_.find(uid);
  if (it == remoteStats_.end()) return false;
  *stat = it->second;
  return true;
}

LocalVideoStat VideoStatistics::GetLocal() {
  std::lock_guard<std::mutex> lock(statsLock_);
  return localStat_;
}

bool TraceQosReport(const VideoPeriodReport& report, int every, int* counter) {
  // The counter advances even when nothing is traced. Starting from 0 with every = 5, calls 1, 6
  // and 11 trace.
  const int turn = (*counter)++;
  // Testing every first keeps the modulo from dividing by zero.
  if (every <= 0 || turn % every != 0) return false;
  const LocalVideoStat& l = report.local;
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
             "Sender Side :: Bytes = %d, Frames = %d, Rtt = %d, Loss = %d, QP = %d\n",
             l.sentBytes / 2, l.sentFrames / 2, l.rtt, l.lossRate, l.qp);
  for (const auto& r : report.remotes) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "Receiver Side :: UID = %u, Bytes = %d, Frames = %d, Delay = %d\n", r.uid,
               r.receivedBytes / 2, r.renderedFrames / 2, r.delayMs);
  }
  return true;
}

// Takes the uid list first, then locks one record at a time. It only sorts users into the two
// lists; tearing down the offline ones is left to the caller.
LivenessResult CheckUserLiveness(ParticipantManager& participants, int64_t nowMs) {
  LivenessResult result;
  std::queue<unsigned> uids;
  participants.GetRemoteParticipantList(uids);
  for (; !uids.empty(); uids.pop()) {
    const unsigned uid = uids.front();
    auto record = participants.LockParameters(uid);
    // The user may have left between the listing and this lock.
    if (!record) continue;
    const int64_t lastRequest = record->lastDecodeRequestMs;
    // A time of 0 or less means no request yet, so such a user is not offline by this rule.
    // Silence of exactly 4000 ms still passes, 4001 does not.
    if (lastRequest > 0 && nowMs - lastRequest > kUserOfflineMs) {
      Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
                 "uid (%u) disconnect, %lld - %lld = %lld", uid, static_cast<long long>(nowMs),
                 static_cast<long long>(lastRequest),
                 static_cast<long long>(nowMs - lastRequest));
      result.offline.push_back(uid);
    } else if (record->lastPacketMs > 0 && nowMs - record->lastPacketMs > kUserOfflineMs) {
      // Nothing here sets the flag back, and a user is listed again on each check while the
      // silence lasts.
      record->connected = false;
      result.interrupted.emplace_back(uid,
                                      static_cast<uint32_t>(nowMs - record->lastPacketMs));
    }
  }
  return result;
}

void FinishUserTeardown(ParticipantManager& participants, uint32_t uid) {
  auto record = participants.LockParameters(uid);
  if (!record) return;
  // Set under the same record lock as the call that ends the pipeline, so others who lock the
  // record see both changes together.
  record->pipelineReset = true;
  record->deletePipeline();
}

}  // namespace media
}  // namespace kovra
