// Media events and statistics: how the media engine's reports (errors,
// warnings, device changes, first frames, sizes, audio and video statistics,
// speaker volumes, queue figures) reach the call. They arrive on media
// threads; everything that touches the call's state crosses to the engine
// thread over the audio queue. Part of che::ChatEngine.
#include "engine/rtc/media/media_events.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/commons/async_task.h"
#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/media/chat_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {
namespace che {

using commons::log;
using commons::LOG_INFO;

namespace {

using LocalVideoStat = media::IVideoListener::LocalVideoStat;
using RemoteVideoStat = media::IVideoListener::RemoteVideoStat;

// The records are read by position; the static_asserts of the listener
// header guarantee they are plain runs of 32-bit fields.
std::array<int32_t, LocalVideoStat::kFieldCount> fieldsOf(const LocalVideoStat& stat) {
  std::array<int32_t, LocalVideoStat::kFieldCount> f;
  // The array has exactly as many 32-bit slots as the record, so the copy fills it completely.
  // Copying avoids reading the struct through a pointer of another type.
  std::memcpy(f.data(), &stat, sizeof(stat));
  return f;
}

std::array<int32_t, RemoteVideoStat::kFieldCount> fieldsOf(const RemoteVideoStat& stat) {
  std::array<int32_t, RemoteVideoStat::kFieldCount> f;
  std::memcpy(f.data(), &stat, sizeof(stat));
  return f;
}

// Keeps the low 16 bits without clamping: 70000 becomes 4464 and -1 becomes 65535.
uint16_t u16(int32_t v) { return static_cast<uint16_t>(v); }
uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// Wall clock time, which can jump when the system clock is set. It serves as a report timestamp;
// elapsed times in this code use steady_ms() instead.
uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Codes of errors the media engine raises that the application gets as
// warnings.
bool isWarningCode(int code) {
  // A code listed here is raised as a warning even though it came in through OnChatEngineError.
  // Any other code stays an error.
  switch (code) {
    case 701:
    case 1014:
    case 1016:
    case 1019:
    case 1020:
    case 1021:
      return true;
    default:
      return false;
  }
}

// One video report on its way to the engine thread.
struct MyVideoStats {
  // Holds both forms of the report: stats goes out on the videoStat signal, while local and remote
  // feed the call's trace statistics.
  protocol::PVideoStats stats;
  LocalVideoStats local;
  RemoteVideoStats remote;
};

}  // namespace

// ---------------------------------------------------------------- conversions

int32_t videoRate(int64_t count, int32_t intervalMs) {
  // Guards the division against a zero or negative interval, for which there is no rate.
  if (intervalMs < 1) return 0;
  // The extra 1000 counts one more event than was seen: 29 frames in 2000 ms give 30000 / 2000 =
  // 15, where plain division would give 14. The 64-bit count keeps the product from overflowing.
  return static_cast<int32_t>((count * 1000 + 1000) / intervalMs);
}

int32_t videoKbps(int64_t bytes, int32_t intervalMs) {
  if (intervalMs < 1) return 0;
  // Bits per millisecond equal kbit/s: 250000 bytes in 2000 ms are 2000000 / 2000 = 1000.
  return static_cast<int32_t>(bytes * 8 / intervalMs);
}

void toLocalVideoStat(const LocalVideoStat& local, protocol::PLocalVideoStat& out) {
  const auto f = fieldsOf(local);
  // The record carries its own measuring interval in ms. Counts that leave as rates are divided by
  // it; the rest are copied as they are, narrowed where the output field is narrower.
  const int32_t interval = f[27];
  out.f1 = u16(f[0]);
  out.f2 = u16(f[1]);
  out.f3 = u32(f[2]);
  out.sentBitrate = videoKbps(f[3], interval);
  out.sentFrameRate = videoRate(f[4], interval);
  out.f6 = u32(f[5]);
  out.f7 = videoRate(f[6], interval);
  out.f8 = u16(f[7]);
  out.f9 = u16(f[8]);
  out.f10 = u32(f[9]);
  out.f11 = videoKbps(f[10], interval);
  out.f12 = videoRate(f[11], interval);
  out.f13 = u32(f[12]);
  out.f14 = videoRate(f[13], interval);
  out.f15 = u32(f[14]);
  out.f16 = u32(f[15]);
  out.f17 = u32(f[16]);
  out.f18 = u32(f[28]);
  out.f19 = u32(f[29]);
  out.f20 = u32(f[30]);
  out.interval = u16(interval);
  // Slots 20 to 26 go over in order, just before the interval in slot 27.
  for (int i = 0; i < 7; ++i) out.f22to28[i] = u16(f[20 + i]);
  out.f29 = u16(f[17]);
  out.f30 = u16(f[31]);
  out.f31 = u16(f[32]);
}

void toRemoteVideoStat(const RemoteVideoStat& remote, protocol::PRemoteVideoStat& out) {
  const auto f = fieldsOf(remote);
  const int32_t interval = f[14];
  out.uid = u32(f[0]);
  out.delay = u32(f[1]);
  out.receivedBitrate = videoKbps(f[3], interval);
  out.receivedFrameRate = videoRate(f[2], interval);
  out.f5 = videoRate(f[4], interval);
  out.width = u16(f[5]);
  out.height = u16(f[6]);
  out.f8 = u32(f[7]);
  // The same slot as receivedBitrate, here as the plain byte count and above as a rate.
  out.receivedBytes = u32(f[3]);
  // Only bit 0 is decided here. Bit 1, the video source flag, needs the peer manager and is added
  // on the engine thread in onVideoStat.
  out.flags = f[10] == 1 ? 1u : 0u;
  out.f11 = u32(f[8]);
  out.f12 = u32(f[9]);
  out.f13 = u32(f[16]);
  // A placeholder: onVideoStat replaces it with the peer's actual stream type, or -1 when that is
  // not known.
  out.rxStreamType = 0;
  out.interval = u32(interval);
  // Mostly raw counts, with two converted to rates. The order is the wire order of f16to26, so
  // entries may not be moved.
  const int32_t rest[11] = {f[4],  f[8],  f[11], f[12], f[2], f[13], videoRate(f[23], interval),
                            videoRate(f[11], interval), f[15], f[20], f[21]};
  for (int i = 0; i < 11; ++i) out.f16to26[i] = u16(rest[i]);
}

LocalVideoStats toLocalVideoStats(const LocalVideoStat& local) {
  const auto f = fieldsOf(local);
  LocalVideoStats out;
  // The trace takes raw counts, not the rates that toLocalVideoStat derives from the same slots.
  // The interval goes along as duration, so a rate can still be worked out later.
  for (int i = 0; i < 7; ++i) out.figures[i] = u16(f[20 + i]);
  out.figures[7] = u16(f[17]);
  out.figures[8] = u16(f[10]);
  out.figures[9] = u16(f[11]);
  out.figures[10] = u16(f[13]);
  out.figures[11] = u16(f[3]);
  out.figures[12] = u16(f[4]);
  out.figures[13] = u16(f[6]);
  out.duration = f[27];
  return out;
}

RemoteVideoStats toRemoteVideoStats(const RemoteVideoStat& remote) {
  const auto f = fieldsOf(remote);
  RemoteVideoStats out;
  out.figures = {u16(f[4]), u16(f[8]), u16(f[11]), u16(f[12]), u16(f[2]), u16(f[13])};
  out.lastFlag = static_cast<uint8_t>(f[22] & 0xFF);
  // Left at 0 on purpose: one report may hold several users over the same period, and
  // collectRemoteVideoStats adds that period once for all of them.
  out.duration = 0;
  return out;
}

void collectRemoteVideoStats(const RemoteVideoStat* remotes, int count,
                             std::vector<protocol::PRemoteVideoStat>& out,
                             RemoteVideoStats& trace) {
  if (remotes == nullptr || count < 1) return;
  int32_t lastInterval = 0;
  for (int i = 0; i < count; ++i) {
    const RemoteVideoStat& remote = remotes[i];
    // uid 0 stands for the local user, so such a record is not a remote one.
    if (remote.uid == 0) continue;
    protocol::PRemoteVideoStat stat;
    toRemoteVideoStat(remote, stat);
    out.push_back(stat);
    trace.update(toRemoteVideoStats(remote));
    lastInterval = remote.periodMs;
  }
  // Adds the last kept record's period once per report: three users measured over 2000 ms lengthen
  // the trace by 2000, not 6000. When no record was kept, nothing is added.
  trace.duration += lastInterval;
}

std::string networkJitterText(int32_t audioJitter, int32_t videoJitter, uint32_t uid,
                              bool videoReceived) {
  // Large enough for the extremes: 58 fixed characters, two 11-character integers, a 10-digit uid
  // and "false" come to 95.
  char text[160];
  std::snprintf(text, sizeof(text),
                "{\"audioJitter\":%d, \"videoJitter\":%d, \"uid\":%u, \"videoReceived\":%s}",
                audioJitter, videoJitter, uid, videoReceived ? "true" : "false");
  return text;
}

// ---------------------------------------------------------------- media engine observer

void ChatEngine::OnChatEngineEvent(int event) {
  context_.context().notification.onChatEngineEvent(event);
}

void ChatEngine::OnChatEngineError(int error) {
  reportChatEngineError(error, !isWarningCode(error));
}

void ChatEngine::OnChatEngineWarning(int warning) { reportChatEngineError(warning, false); }

void ChatEngine::OnChatEngineStatus(int) {}

void ChatEngine::reportChatEngineError(int code, bool error) {
  // Without an audio queue there is no engine thread to cross to, so the code is raised at once on
  // the calling thread. This lets errors from before the queue exists reach the application.
  if (audioQueuePtr_.load() == nullptr) {
    if (error)
      raiseError(code, nullptr);
    else
      raiseWarning(code, nullptr);
    return;
  }
  queueAudioTask([this, code, error] {
    if (error)
      raiseError(code, nullptr);
    else
      raiseWarning(code, nullptr);
  });
}

void ChatEngine::OnAudioDeviceStateChange(const char* deviceId, int deviceType, int state) {
  // An event without a device id is dropped entirely, both the report and the notification.
  if (deviceId == nullptr || *deviceId == '\0') return;
  // The reporter sends on the engine thread's sockets: its report crosses
  // over there; the notification queues to the application by itself.
  queueAudioTask([this, deviceType, state] {
    // The reporter is looked up when the task runs, since it may be gone by then. The task
    // captures only the numbers; deviceId belongs to the caller and may not outlive this call.
    if (CallReporter* reporter = callReporter()) reporter->sendDeviceStatChange(deviceType, state);
  });
  context_.context().notification.onAudioDeviceStateChange(deviceId, deviceType, state);
}

void ChatEngine::OnVideoDeviceStateChange(const char* deviceId, int deviceType, int state) {
  if (deviceId == nullptr || *deviceId == '\0') return;
  context_.context().notification.onVideoDeviceStateChange(deviceId, deviceType, state);
}

// ---------------------------------------------------------------- video listener events

void ChatEngine::onLocalFirstFrameDrawed(int width, int height) {
  queueAudioTask([this, width, height] {
    // Taken on the engine thread, where the task runs, so the elapsed time includes the wait in
    // the queue.
    const int64_t elapsed = static_cast<int64_t>(commons::steady_ms()) - localVideoStart_;
    context_.signals().firstVideoFrame.emit(true, 0u, width, height,
                                            static_cast<int32_t>(elapsed));
  });
}

void ChatEngine::onRemoteFirstFrameDrawed(int, unsigned int uid, int width, int height) {
  if (!context_.connected()) return;
  queueAudioTask([this, uid, width, height] {
    PeerManager* peers = context_.peerManager();
    // The connection was checked on the media thread, but the user may have left before this task
    // ran. A frame of an unknown user is not reported.
    if (peers == nullptr || peers->findPeer(uid) == nullptr) return;
    const int64_t elapsed =
        static_cast<int64_t>(commons::steady_ms() - context_.joinRequestTs());
    context_.signals().firstVideoFrame.emit(false, uid, width, height,
                                            static_cast<int32_t>(elapsed));
  });
}

void ChatEngine::onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) {
  if (!context_.connected()) return;
  queueAudioTask([this, uid, width, height] {
    PeerManager* peers = context_.peerManager();
    if (peers == nullptr || peers->findPeer(uid) == nullptr) return;
    const int32_t elapsed =
        static_cast<int32_t>(commons::steady_ms() - context_.joinRequestTs());
    // The call's own listeners hear of the frame first, then rendering starts, and the application
    // is told last. By the time it gets the notification, the renderer has already been asked to
    // start.
    context_.signals().remoteFirstVideoFrameDecoded.emit(uid, width, height, elapsed);
    startVideoRenderer(uid);
    context_.context().notification.onFirstFrameDecoded(uid, width, height, elapsed);
  });
}

void ChatEngine::onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) {
  log(LOG_INFO, "[che] onVideoSizeChanged: uid %u %dx%d rotate %d", uid, width, height,
      rotation);
  queueAudioTask([this, uid, width, height, rotation] {
    context_.context().notification.onVideoSizeChanged(uid, width, height, rotation);
  });
}

void ChatEngine::onRemoteVideoInterrupted(unsigned int uid, unsigned int) {
  log(LOG_INFO, "[che] remote video interrupted, uid %u", uid);
}

void ChatEngine::onVideoViewSizeChanged(int uid, int width, int height) {
  log(LOG_INFO, "[che] user %u view size change to: %d x %d", static_cast<unsigned>(uid), width,
      height);
}

void ChatEngine::onBandWidthLevelChanged(int) {}

int ChatEngine::onEncodeVideoSEI(char** data, int* length) {
  // These refusals leave the outputs untouched. Past this point they are reset, so a call that
  // finds no data returns -1 with null and 0.
  if (data == nullptr || length == nullptr || channelProfile() != 1) return -1;
  *data = nullptr;
  *length = 0;
  std::vector<uint8_t> block;
  {
    // The lock keeps seiSource_ from being replaced while it runs. The source must therefore not
    // call anything that takes seiSourceLock_ again. A block from a source that answers false is
    // thrown away, even if partly filled.
    std::lock_guard<std::mutex> guard(seiSourceLock_);
    if (!seiSource_ || !seiSource_(block)) block.clear();
  }
  // The caller gets a pointer, not a copy, so the bytes must live on after the return. They stay
  // valid until the next call swaps in another block.
  seiBuffer_.swap(block);
  if (seiBuffer_.empty()) return -1;
  *data = reinterpret_cast<char*>(seiBuffer_.data());
  *length = static_cast<int>(seiBuffer_.size());
  return 0;
}

void ChatEngine::onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) {
  if (!context_.connected()) return;
  // The conversion happens on the media thread because the records belong to the caller and are
  // not kept. The shared pointer lets the queued task hold the result without copying the vectors.
  auto report = std::make_shared<MyVideoStats>();
  toLocalVideoStat(local, report->stats.local);
  report->local = toLocalVideoStats(local);
  collectRemoteVideoStats(remotes, count, report->stats.remotes, report->remote);
  queueAudioTask([this, report] {
    PeerManager* peers = context_.peerManager();
    if (peers == nullptr) return;
    auto& remotes = report->stats.remotes;
    for (auto it = remotes.begin(); it != remotes.end();) {
      if (peers->findPeer(it->uid) == nullptr) {
        // erase returns the next element, so the iterator must not be advanced as well; otherwise
        // the user after a removed one would be passed over.
        it = remotes.erase(it);
        continue;
      }
      bool source = false;
      // Bit 1 is set only when the lookup succeeds and reports true; bit 0 from the conversion is
      // preserved.
      if (peers->getPeerLastRxVideoSource(it->uid, source) && source) it->flags |= 2u;
      int type = -1;
      it->rxStreamType = peers->getPeerActualVideoStreamType(it->uid, type) ? type : -1;
      ++it;
    }
    context_.signals().videoStat.emit(report->stats);
    CallManager* manager = context_.callManager();
    if (manager != nullptr) {
      if (CallStat* stat = manager->getCallStat())
        stat->updateVideoTraceStats(report->local, report->remote);
    }
  });
}

// ---------------------------------------------------------------- jitter statistics

int ChatEngine::GetJitterStatistics(int uid, JitterStatistics* statistics) {
  if (!context_.connected()) return -3;
  // A record with no delay2 has nothing to report and counts as handled, hence 0 and not an error.
  if (statistics == nullptr || statistics->delay2 == 0) return 0;
  const JitterStatistics copy = *statistics;
  // Taken before queueing, so that a busy engine thread does not shift the report's receive time.
  const uint64_t now = wallMs();
  const uint32_t peer = static_cast<uint32_t>(uid);
  queueAudioTask([this, copy, now, peer] {
    PeerManager* peers = context_.peerManager();
    uint16_t peerDelay = 0;
    // The report needs the peer's own delay and is left out when that is unknown. The trace
    // statistics below are updated in either case.
    if (peers != nullptr && peers->getPeerDelay(peer, peerDelay)) {
      protocol::PAudioReport_v4 report;
      report.cid = context_.cid();
      report.uid = context_.uid();
      report.peerUid = peer;
      report.meta.seq_begin = copy.firstSeq;
      report.meta.packets =
          copy.firstSeq == 0xFFFFFFFFu ? 0 : static_cast<uint16_t>(copy.lastSeq - copy.firstSeq);
      report.meta.duration = copy.duration;
      // The start of the measured span: the time of the call minus its duration.
      report.meta.receive_ts = now - copy.duration;
      // Adds up the delay along the path, with half the round trip as the one-way share: 80 ms
      // here, 40 ms at the peer and a round trip of 60 ms give 80 + 40 + 30 = 150.
      report.delay = static_cast<uint16_t>(copy.delay + peerDelay + callRtt() / 2);
      report.jitterDelay = static_cast<uint16_t>(copy.delay2);
      report.jitterLost = copy.loss;
      report.jitterExtra = static_cast<uint16_t>(copy.extra);
      signal::AudioReportData2 extra;
      extra.figureA = copy.reportA;
      extra.figureB = copy.reportB;
      context_.signals().audioStat.emit(report, extra);
    }
    CallManager* manager = context_.callManager();
    if (manager != nullptr) {
      if (CallStat* stat = manager->getCallStat()) {
        RemoteAudioStats audio;
        audio.figures = {copy.remote1, copy.remote2, copy.remote3,
                         copy.remote4, copy.remote5, copy.remote6};
        audio.duration = copy.duration;
        stat->updateAudioTraceStats(audio);
      }
    }
  });
  return 0;
}

int ChatEngine::GetRecapStatistics(uint8_t* data, int length) {
  // Only the arguments are checked; data is not written, so 0 does not mean that it was filled.
  if (data == nullptr || length < 1) return -2;
  return 0;
}

int ChatEngine::GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) { return 0; }

int ChatEngine::GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) {
  const bool none = speakers == nullptr || count < 1;
  // A total volume without any speaker is still passed on, as a null list with count 0. Only a
  // report with neither is refused.
  if (none && totalVolume == 0) return -2;
  std::vector<AudioVolumeInfo> volumes;
  if (!none) {
    volumes.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      volumes[i].uid = speakers[i].uid;
      // A negative volume becomes 0; converted directly to unsigned, -1 would turn into
      // 4294967295.
      volumes[i].volume = static_cast<uint32_t>(std::max(0, speakers[i].volume));
    }
  }
  context_.context().notification.onAudioVolumeIndication(
      volumes.empty() ? nullptr : volumes.data(), static_cast<unsigned int>(volumes.size()),
      totalVolume);
  return 0;
}

// ---------------------------------------------------------------- call signal slots

void ChatEngine::onAudioVideoSync(uint32_t uid, int32_t audioJitter, int32_t videoJitter) {
  if (chatEngine_ == nullptr) return;
  bool videoReceived = false;
  if (PeerManager* peers = context_.peerManager()) {
    const uint64_t last = peers->lastVideoRxTs();
    // 0 means that no video has arrived yet. The timestamp is kept for the whole call and not per
    // user, so videoReceived can be true because of somebody other than uid.
    videoReceived = last != 0 && commons::steady_ms() - last < kVideoReceivedMs;
  }
  setObjectParameter("che.audio.network_jitter",
                     networkJitterText(audioJitter, videoJitter, uid, videoReceived).c_str());
}

namespace {
// Adds one queue's figures to the collected ones.
void collect(const commons::perf_counter_data& figures, commons::perf_counter_data& data) {
  // Lengths and samples add up, while delays keep the worst queue: means of 4 and 10 give 10, not
  // 7. data must come in initialised, as its old values take part.
  data.queue_length += figures.queue_length;
  data.samples += figures.samples;
  data.mean_delay = std::max(data.mean_delay, figures.mean_delay);
  data.max_delay = std::max(data.max_delay, figures.max_delay);
}
}  // namespace

void ChatEngine::onCollectInboundPerfCounters(commons::perf_counter_data& data) {
  for (TaskQueue* queue : {audioQueue_.get(), videoQueue_.get()}) {
    if (queue == nullptr) continue;
    commons::perf_counter_data figures;
    queue->get_counters(figures);
    // Reset right after the read, so the next collection covers only what happens from here on.
    queue->profiler().reset_window();
    collect(figures, data);
  }
  std::vector<int32_t>* counters = reporterCounters();
  // The slot is written only if the reporter's list reaches that far. The gap is cleared below
  // regardless, so each period starts from 0.
  if (counters != nullptr && counters->size() > 24)
    (*counters)[24] = largestAudioSendGap_.load();
  largestAudioSendGap_.store(0);
  // With video disabled neither the counter nor the stored gap is touched.
  if (context_.parameters().video.enabled.get()) {
    if (counters != nullptr && counters->size() > 25)
      (*counters)[25] = largestVideoSendGap_.load();
    largestVideoSendGap_.store(0);
  }
}

void ChatEngine::onCollectOutboundPerfCounters(commons::perf_counter_data& data) {
  // The sending side's counterpart: the tasks may be missing, and each window restarts once its
  // figures are read.
  for (commons::async_task* task : {audioTask_.get(), videoTask_.get()}) {
    if (task == nullptr) continue;
    commons::perf_counter_data figures;
    task->get_counters(figures);
    task->reset_perf_window();
    collect(figures, data);
  }
}

}  // namespace che
}  // namespace rtc
}  // namespace kovra
