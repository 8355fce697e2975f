/*
 * Collects the packets of each frame, k data and m parity chunks, rebuilds the frame by
 * Reed-Solomon and delivers it to the receiver. Decode stores packets in pending_, sorted by frame
 * number; a frame with k packets is released to ready_ in order, or past a gap after a wait.
 * DecodeStep, run by the decode thread or called directly, takes frames from ready_, decodes them
 * and calls the receiver. Alongside, the class reports good and bad frames and network statistics
 * over the back channel. lock_ guards the frame state and bw_lock_ the bandwidth measurement; the
 * receiver is called with neither held.
 */
#include "media/video_transport/private_fec/fec_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "media/video_transport/private_fec/reed_solomon.h"

namespace KovraRTC {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}  // namespace

// Each sample is divided and rounded before summing, so the result can differ a little from the
// exact mean: 10, 20 and 31 give 3 + 7 + 10 = 20.
int64_t FecDecoder::Window::Mean() const {
  if (fill == 0) return 0;
  int64_t sum = 0;
  for (int i = 0; i < fill; ++i) sum += (static_cast<int64_t>(v[i]) + fill / 2) / fill;
  return sum;
}

FecDecoder::FecDecoder(uint32_t user_id, bool, Clock* clock, bool start_thread)
    : user_id_(user_id),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      bcm_(BcManager::Instance()),
      map_(new ReceptionMap),
      event_(EventWrapper::Create()),
      rows_block_(new uint8_t[255 * kWorkRowSize]()),
      output_(new uint8_t[kOutputSize]) {
  init_rs_dec();
  for (int i = 0; i < 255; ++i) rows_[i] = rows_block_.get() + i * kWorkRowSize;
  // The state has to be set before the thread starts, because DecodeStep reads it at once.
  FEC_ResetStatus();
  // Without a thread, the owner calls DecodeStep itself to get frames out of ready_.
  if (!start_thread) return;
  thread_ = ThreadWrapper::CreateThread(Run, this, kHighestPriority, "videoDecodeThread");
  if (thread_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not create video decode thread");
    return;
  }
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not START video decode thread");
    delete thread_;
    thread_ = nullptr;
  }
}

FecDecoder::~FecDecoder() {
  StopDecodeThread();
  const Counts c = counts();
  if (c.released_in_order + c.released_past_gap == 0) return;
  // The mean loss is the sum of per-mille values over the reports: 25 and 35 from two reports give
  // 60 / 10 / 2 = 3.0 %.
  Trace::Add(kTraceInfo, kTraceVideo, -1,
             "FEC decoder of uid %u: frames released %llu in order, %llu past a gap "
             "(%llu given up), %llu rebuilt from parity, %llu late packets, %llu intra requests; "
             "%llu network reports, mean loss %.1f %%",
             user_id_, static_cast<unsigned long long>(c.released_in_order),
             static_cast<unsigned long long>(c.released_past_gap),
             static_cast<unsigned long long>(c.frames_given_up),
             static_cast<unsigned long long>(c.rebuilt_from_parity),
             static_cast<unsigned long long>(c.late_packets),
             static_cast<unsigned long long>(c.intra_requests),
             static_cast<unsigned long long>(c.reports),
             c.reports ? static_cast<double>(c.reported_loss_permille) / 10.0 / c.reports : 0.0);
}

FecDecoder::Counts FecDecoder::counts() {
  Lock lock(lock_);
  return counts_;
}

void FecDecoder::RegisterDecodeCallBack(IRebuiltFrameReceiver* receiver) {
  Lock lock(lock_);
  receiver_ = receiver;
}

void FecDecoder::SetBcManager(BcManager* manager) {
  Lock lock(lock_);
  bcm_ = manager;
}

// Returns true when no thread is left. If stopping fails, thread_ is kept, so the call can be
// repeated.
bool FecDecoder::StopDecodeThread() {
  ThreadWrapper* thread;
  {
    // The lock covers only the flag and the pointer. DecodeStep takes lock_ too, so waiting in
    // Stop with it held could deadlock.
    Lock lock(lock_);
    alive_ = false;
    thread = thread_;
  }
  if (thread == nullptr) return true;
  thread->SetNotAlive();
  // Wakes a thread waiting in ProcessDecode, so that it sees alive_ cleared without sitting out
  // the wait.
  event_->Set();
  if (!thread->Stop()) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not STOP video decode thread");
    return false;
  }
  delete thread;
  Lock lock(lock_);
  thread_ = nullptr;
  return true;
}

bool FecDecoder::Run(void* obj) { return static_cast<FecDecoder*>(obj)->ProcessDecode(); }

bool FecDecoder::ProcessDecode() {
  // A timeout goes on to DecodeStep just as a signal does: expired gaps and held frames must move
  // even when no packet arrives.
  if (event_->Wait(10) == kEventError) return true;
  return DecodeStep();
}

// Fills info and checks the header. k, m and index later select work rows and output offsets, so a
// packet with an invalid combination must not get past this point.
bool FecDecoder::GetPacketInfo(const uint8_t* packet, int length, RecvPacketInfo* info) {
  int marker = 0, pt = 0;
  if (length > kWorkRowSize ||
      FEC_RTP_get_info(packet, length, &info->frame_number, &info->k, &info->m, &info->index,
                       &info->timestamp, &info->sequence, &info->ssrc, &marker, &pt) != 0 ||
      !FEC_header_is_valid(info->k, info->m, info->index)) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
    return false;
  }
  info->marker = marker;
  info->payload_type = pt;
  info->rotation = static_cast<uint8_t>(packet[1] & 3);
  return true;
}

// Returns 1 when a frame was released, 0 when the packet was stored or ignored, -1 when it was
// refused or fell outside the result window, and -4 when an old frame number forced a reset.
int FecDecoder::Decode(const uint8_t* packet, int length, bool key_frame) {
  // Short and oversized packets are refused before any field is read.
  if (packet == nullptr || length < kPrivateHeaderSize + 1 || length > kWorkRowSize) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
    return -1;
  }
  // Runs before lock_ is taken, since it may send a report, and measures arrivals whether or not
  // the packet proves useful below.
  BandwidthEstimation(packet, length);
  Lock lock(lock_);
  std::unique_ptr<RecvRingBuf> released;
  const int result = InsertPacket(packet, length, key_frame, &released);
  // last_release_time_ is negative until a first release, so a stream that has yet to start is not
  // reset here. The reset also drops the packet just stored.
  if (result == 0 && last_release_time_ >= 0 && Now() - last_release_time_ > 5000) {
    std::printf("FEC status not updated for 5000 ms, reset\n");
    FEC_ResetStatus();
    return 0;
  }
  // InsertPacket has made the offending frame a window of its own with result 0, so this sends a
  // one-frame bad report and moves the window past it.
  if (result == -3) {
    send_good_bad_picture(false);
    AdvanceWindow();
    return -1;
  }
  if (result == 1) OnFrameReleased(std::move(released), true);
  return result;
}

// Needs lock_ held. The order of the checks matters: a restarted stream is recognised first, then
// late packets, then frames outside the result window, and only then is the packet stored.
int FecDecoder::InsertPacket(const uint8_t* packet, int length, bool key_frame,
                             std::unique_ptr<RecvRingBuf>* released) {
  RecvPacketInfo info;
  if (!GetPacketInfo(packet, length, &info)) return -1;
  const int pt_bits = packet[1] & 0x7C;
  payload_type_ = packet[1] & 0x7F;
  // Masking with 0x7C ignores the marker and the two rotation bits. Values 36 to 39 and 100 to 103
  // become 100; 40 to 43 and 104 to 107 become 107.
  if (pt_bits == 36 || pt_bits == 100) payload_type_ = 100;
  if (pt_bits == 40 || pt_bits == 104) payload_type_ = 107;

  const uint32_t frn = info.frame_number;
  // A sender whose capture starts again (another window, the camera back)
  // builds its encoder anew and numbers frames from 0 again, while its
  // timestamps, from the capture clock, go on. A frame number at or below
  // the last one with a newer timestamp is that new stream, not a late
  // packet: start over with it instead of dropping it until the old
  // numbers are passed.
  if (last_released_ >= 0 && frn <= static_cast<uint64_t>(last_released_) &&
      static_cast<int32_t>(info.timestamp - last_released_ts_) > 0) {
    Trace::Add(kTraceInfo, kTraceVideo, -1, "Fec decoder restart, last output frn %u ts %u curr %u ts %u",
               static_cast<uint32_t>(last_released_), last_released_ts_, frn, info.timestamp);
    // This sets last_released_ to -1, so the late-packet branch below is skipped and this packet
    // becomes the first of the new stream.
    FEC_ResetStatus();
  }
  if (last_released_ >= 0 && frn <= static_cast<uint64_t>(last_released_)) {
    // Packets beyond the first k of the frame just released are normal, for instance its remaining
    // parity. They enter the loss map but do not count as late.
    if (frn == static_cast<uint64_t>(last_released_) && !map_->rebase) {
      update_stat_info(map_.get(), info.sequence, info.index, info.k, info.m);
      return 0;
    }
    // A low number far behind is taken as a new start even without a newer timestamp. With 70
    // released last, frame 5 resets (70 >= 66); with 60 it is merely late. The packet itself is
    // dropped.
    if (frn <= 99 && static_cast<uint64_t>(last_released_) >= frn + 61ull) {
      Trace::Add(kTraceWarning, kTraceVideo, -1, "Fec decoder reset, last output frn %u curr %u",
                 static_cast<uint32_t>(last_released_), frn);
      FEC_ResetStatus();
      return -4;
    }
    // Late packets of earlier frames arrived all the same: the loss report
    // must not count them lost.
    ++counts_.late_packets;
    if (!map_->rebase) update_stat_info(map_.get(), info.sequence, info.index, info.k, info.m);
    return 0;
  }
  // results_ is indexed by the distance from window_start_, so a frame outside the window has no
  // slot. A start of 0 means no window is set yet, and any number is accepted.
  if (frn < window_start_ || (window_start_ != 0 && frn - window_start_ >= kResultWindow)) {
    window_start_ = frn;
    last_handed_ = frn;
    results_[0] = 0;
    return -3;
  }

  // Keeps pending_ in ascending frame order, which the release scan depends on.
  auto it = pending_.begin();
  while (it != pending_.end() && (*it)->frame_number < frn) ++it;
  RecvRingBuf* frame = nullptr;
  if (it != pending_.end() && (*it)->frame_number == frn) {
    frame = it->get();
    // A packet that disagrees with its frame's shape would put parity past
    // the work rows or mix chunk lengths.
    if (info.k != frame->k || info.m != frame->m || length != frame->packet_length) {
      Trace::Add(kTraceError, kTraceVideo, -1, "%s: invalid evp packet", "GetPacketInfo");
      return -1;
    }
    // Duplicates are dropped here so that packets.size() counts distinct indices, the basis of the
    // test against k below.
    for (const RecvPacket& p : frame->packets) {
      if (p.index == info.index) return 0;
    }
  } else {
    std::unique_ptr<RecvRingBuf> f(new RecvRingBuf);
    f->frame_number = frn;
    f->timestamp = info.timestamp;
    f->k = info.k;
    f->m = info.m;
    f->packet_length = length;
    f->key_frame = key_frame;
    f->stream_flag = not_high_stream_ ? 1 : 0;
    f->rotation = info.rotation;
    frame = f.get();
    pending_.insert(it, std::move(f));
  }
  RecvPacket p;
  p.data.assign(packet, packet + length);
  p.length = length;
  p.index = info.index;
  p.sequence = info.sequence;
  frame->packets.push_back(std::move(p));
  // One parity packet is enough to send the frame through the Reed-Solomon path of DecodeAFrame.
  // Otherwise k packets are exactly the k data chunks.
  if (info.index >= frame->k) frame->only_data = false;
  // Any k distinct packets suffice: with k = 10 and m = 4, ten of the fourteen will do.
  if (static_cast<int>(frame->packets.size()) >= frame->k) {
    frame->decodable = true;
    if (frame->decodable_since_ms < 0) frame->decodable_since_ms = Now();
    if (static_cast<int64_t>(frn) != last_released_ + 1 && !gap_waiting_) {
      gap_waiting_ = true;
      gap_time_ = Now();
    }
  }
  update_stat_info(map_.get(), info.sequence, info.index, info.k, info.m);
  // The dropped entry may be the very frame just filled, so the frame pointer must not be used
  // after this line.
  if (pending_.size() > static_cast<size_t>(kMaxPending)) pending_.pop_front();
  return IsAnyFrameReady2Decode(released);
}

// Releases at most one frame per call and returns 1 for it, else 0. It runs on each stored packet
// and on each decode step, so a gap also runs out while nothing arrives. With 7 released, 8
// incomplete and 9 decodable, 9 waits for kGapWaitMs, then goes out with one frame given up.
int FecDecoder::IsAnyFrameReady2Decode(std::unique_ptr<RecvRingBuf>* released) {
  const int64_t now = Now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    RecvRingBuf* f = it->get();
    const int64_t frn = f->frame_number;
    if (f->decodable && frn == last_released_ + 1) {
      *released = std::move(*it);
      pending_.erase(it);
      last_released_ = frn;
      // An in-order release ends the gap, so the next one gets its full wait again.
      gap_waiting_ = false;
      ++counts_.released_in_order;
      return 1;
    }
    // These are incomplete frames that a release past the gap has overtaken.
    if (frn <= last_released_) {
      it = pending_.erase(it);
      continue;
    }
    if (f->decodable) {
      if (!gap_waiting_) {
        gap_waiting_ = true;
        gap_time_ = now;
      } else if (now - gap_time_ > (last_released_ < 0 ? kFirstFrameWaitMs : kGapWaitMs) ||
                 pending_.size() >= static_cast<size_t>(kMaxPending)) {
        // The gap is given up (a full list waits no longer: the next frame
        // in would push out the oldest, a whole frame behind the gap); the
        // flag stays raised so later gaps go at once.
        ++counts_.released_past_gap;
        // Before the first release there is no predecessor to count missing frames from.
        if (last_released_ >= 0)
          counts_.frames_given_up += static_cast<uint64_t>(frn - last_released_ - 1);
        *released = std::move(*it);
        pending_.erase(it);
        last_released_ = frn;
        return 1;
      }
    }
    ++it;
  }
  return 0;
}

// Needs lock_ held. Decode passes signal as true to wake the decode thread; DecodeStep passes
// false because it goes on to look at ready_ itself.
void FecDecoder::OnFrameReleased(std::unique_ptr<RecvRingBuf> frame, bool signal) {
  last_release_time_ = Now();
  // Keeps the map end at the last two releases; ReportNetworkStatistics uses them to limit its
  // scan.
  map_end_snap_[0] = map_end_snap_[1];
  map_end_snap_[1] = map_->end;
  MarkFecSavedFrames(*frame);
  const uint32_t frn = frame->frame_number;
  // Frame 0 or a key frame closes the result window: the frame is marked good, everything up to it
  // is reported, and a new window starts after it.
  if (frn == 0 || frame->key_frame) {
    last_handed_ = frn;
    if (window_start_ == 0 || (frn >= window_start_ && frn - window_start_ >= kResultWindow))
      window_start_ = frn;
    if (frn >= window_start_ && frn - window_start_ < kResultWindow) results_[frn - window_start_] = 1;
    send_good_bad_picture(true);
    AdvanceWindow();
  }
  // The reference against which InsertPacket recognises a restarted stream.
  last_released_ts_ = frame->timestamp;
  ready_.push_back(std::move(frame));
  // Without a decode thread nothing drains the list: keep it bounded.
  while (ready_.size() > kMaxReady) ready_.pop_front();
  if (signal) event_->Set();
}

// Marks the missing packets of a released frame as 2, lost but repaired, so they are not counted
// as loss after FEC. Received packets keep their 1. Without parity a frame needs all its packets,
// so there is nothing to mark.
void FecDecoder::MarkFecSavedFrames(const RecvRingBuf& frame) {
  if (frame.m <= 0 || map_->rebase || frame.packets.empty()) return;
  const RecvPacket& p = frame.packets.front();
  // A frame's packets have consecutive sequence numbers, so subtracting the index gives the first
  // one. Sequence 2 with index 5 gives -3, which wraps to 65533; further turns bring it near the
  // map base.
  int64_t first = static_cast<int64_t>(p.sequence) - p.index;
  if (first < 0) first += 65536;
  while (map_->base - first > 32768) first += 65536;
  for (int i = 0; i < frame.k + frame.m; ++i) {
    const int64_t pos = first + i - map_->base;
    if (pos >= 0 && pos < kMapSize && map_->marks[pos] != 1) map_->marks[pos] = 2;
  }
}

// Needs lock_ held. Reports results_ for window_start_ up to last_handed_; an empty window sends
// nothing. The caller runs AdvanceWindow afterwards, because both bounds are read here.
void FecDecoder::send_good_bad_picture(bool key_frame_mark) {
  if (last_handed_ < window_start_) return;
  const uint32_t n = last_handed_ - window_start_ + 1;
  if (n > static_cast<uint32_t>(kResultWindow)) {
    std::printf("ERROR too many frames %d start number %u end number %u IDR? %d\n",
                static_cast<int>(n), window_start_, last_handed_, key_frame_mark ? 1 : 0);
    return;
  }
  // Older results are only meaningful when this window directly follows the last reported one;
  // otherwise the history starts again from zeros.
  if (window_start_ != prev_report_end_ + 1) history_.assign(BcManager::kGoodBadInfoInterleave, 0);
  prev_report_end_ = last_handed_;
  const bool silent = payload_type_ == 107 && not_high_stream_;
  // The count travels in one byte: windows over 255 frames leave as
  // consecutive reports, each carrying the history of the one before.
  uint32_t done = 0;
  while (done < n) {
    const uint32_t count = std::min<uint32_t>(n - done, kMaxFramesPerGoodBadReport);
    std::vector<uint8_t> results(results_ + done, results_ + done + count);
    // The history sent along is limited by the interleave depth, by what is stored, and by keeping
    // count plus history within kResultWindow.
    const size_t extra = std::min<size_t>(
        std::min<size_t>(static_cast<size_t>(kResultWindow - 1) - (count - 1),
                         BcManager::kGoodBadInfoInterleave),
        history_.size());
    std::vector<uint8_t> history(history_.begin(), history_.begin() + static_cast<long>(extra));
    const std::vector<uint8_t> payload = WriteGoodBadReport(window_start_ + done, results, history);
    const uint32_t keep = std::min<uint32_t>(count, BcManager::kGoodBadInfoInterleave);
    // Pushing in ascending order leaves the newest result in front, and each push drops the
    // oldest, so the length stays fixed. This happens even when the report is silent.
    for (uint32_t i = count - keep; i < count; ++i) {
      history_.push_front(results[i]);
      history_.pop_back();
    }
    if (!silent && bcm_ != nullptr && !payload.empty()) {
      BackChannelMessage m;
      m.type = kGoodBadPicture;
      m.payload_length = static_cast<uint16_t>(payload.size());
      m.payload = payload.data();
      const int times = key_frame_mark ? 3 : 1;
      for (int t = 0; t < times; ++t) bcm_->SendBcMessage(m);
    }
    done += count;
  }
}

// Slot 0 now stands for the frame after last_handed_. Cleared slots mean that a frame counts as
// bad until something marks it good.
void FecDecoder::AdvanceWindow() {
  window_start_ = last_handed_ + 1;
  std::memset(results_, 0, sizeof(results_));
}

// The result is credited to last_delivered_, the frame most recently passed to the receiver, so it
// should be given before the next delivery. The range check skips a frame whose window has already
// been reported.
void FecDecoder::OnDecodingResult(bool key_frame, int error) {
  Lock lock(lock_);
  if (last_delivered_ >= window_start_ && last_delivered_ - window_start_ < kResultWindow)
    results_[last_delivered_ - window_start_] = error == 0 ? 1 : 0;
  send_good_bad_picture(key_frame);
  AdvanceWindow();
}

void FecDecoder::try_good_bad_picture(int key_frame_mark) {
  Lock lock(lock_);
  send_good_bad_picture(key_frame_mark != 0);
  AdvanceWindow();
}

// The manager is copied under the lock and used after it is released, so sending does not block
// packet handling. The request is counted even when there is no manager.
void FecDecoder::send_intra_request() {
  BcManager* bcm;
  {
    Lock lock(lock_);
    bcm = bcm_;
    ++counts_.intra_requests;
  }
  if (bcm == nullptr) return;
  BackChannelMessage m;
  m.type = kIntraRequest;
  bcm->SendBcMessage(m);
}

// Drops all pending and ready frames and makes frame 0 the next in order. Counters, payload type,
// delay and the smoothed loss survive. InsertPacket calls this with lock_ already held, which
// works because the mutex is recursive.
void FecDecoder::FEC_ResetStatus() {
  Lock lock(lock_);
  last_released_ = -1;
  last_release_time_ = -1;
  gap_waiting_ = false;
  window_start_ = 0;
  last_handed_ = 0;
  last_taken_ts_ = 0;
  last_released_ts_ = 0;
  hold_start_ = -1;
  map_->rebase = true;
  std::memset(results_, 0, sizeof(results_));
  history_.assign(BcManager::kGoodBadInfoInterleave, 0);
  prev_report_end_ = 0;
  pending_.clear();
  ready_.clear();
}

// bw_start_ = 0 makes the next packet open a new measurement. A factor other than 1 also silences
// both kinds of report while the payload type is 107.
void FecDecoder::ResetBwEst(int stream_factor, bool keep_status) {
  {
    std::lock_guard<std::mutex> bw(bw_lock_);
    bw_start_ = 0;
  }
  Lock lock(lock_);
  stream_factor_ = stream_factor;
  if (!keep_status) FEC_ResetStatus();
  not_high_stream_ = stream_factor != 1;
}

// Stored in 90 kHz timestamp units, so 100 ms becomes 9000. Negative values are refused and the
// old delay stays.
int FecDecoder::SetVideoDelay(int ms) {
  if (ms < 0) return -1;
  Lock lock(lock_);
  video_delay_ = static_cast<uint32_t>(ms) * 90;
  return 0;
}

int FecDecoder::GetVideoDelayInMs() {
  Lock lock(lock_);
  return static_cast<int>(video_delay_ / 90);
}

double FecDecoder::LossRateAfterFec() {
  Lock lock(lock_);
  return loss_after_fec_;
}

// Takes and delivers at most one frame; false means the decoder is stopping. rows_ and output_ are
// used without the lock, so two threads must not run this at the same time.
bool FecDecoder::DecodeStep() {
  std::unique_ptr<RecvRingBuf> taken;
  IRebuiltFrameReceiver* receiver;
  int payload_type;
  {
    Lock lock(lock_);
    if (!alive_) return false;
    receiver = receiver_;
    payload_type = payload_type_;
    // With no receiver the frames stay in ready_, whose length OnFrameReleased limits.
    if (receiver == nullptr) return true;
    std::unique_ptr<RecvRingBuf> released;
    if (IsAnyFrameReady2Decode(&released) == 1) OnFrameReleased(std::move(released), false);
    if (!ready_.empty()) {
      const int64_t now = Now();
      const uint32_t newest = ready_.back()->timestamp;
      // A frame is held until the newest one is video_delay_ ahead of the last taken. At a delay
      // of 9000 and a last timestamp of 90000, a newest of 96000 holds and 99000 releases. A long
      // queue or 151 ms of holding ends the wait. The unsigned difference also works across a
      // timestamp wrap.
      if (newest - last_taken_ts_ >= video_delay_ || ready_.size() > 180 ||
          (hold_start_ >= 0 && now - hold_start_ >= 151)) {
        taken = std::move(ready_.front());
        ready_.pop_front();
        last_handed_ = taken->frame_number;
        // Moves the window when the frame would have no slot in results_.
        if (window_start_ == 0 ||
            (last_handed_ >= window_start_ && last_handed_ - window_start_ >= kResultWindow))
          window_start_ = last_handed_;
        hold_start_ = -1;
        last_taken_ts_ = taken->timestamp;
      } else if (hold_start_ < 0) {
        hold_start_ = now;
      }
    }
  }
  // From here on the frame belongs to this call alone, so decoding and the callback run without
  // lock_ and packets can be inserted meanwhile.
  if (!taken) return true;
  const int length = DecodeAFrame(taken.get(), rows_, output_.get());
  if (length >= 1 && !taken->only_data && RebuiltFromParity(*taken)) {
    Lock lock(lock_);
    ++counts_.rebuilt_from_parity;
  }
  // A frame that fails to decode is dropped here, and last_delivered_ stays at the previous frame.
  if (length >= 1) {
    PrivateFrameHeader header;
    header.payload_type = static_cast<uint8_t>(payload_type == 107 ? 107 : 100);
    header.timestamp = taken->timestamp;
    header.rotation = taken->rotation;
    header.codec = header.payload_type == 100 ? kPrivateCodecVp8 : kPrivateCodecH264;
    header.frame_number = taken->frame_number;
    header.complete_time_ms = taken->decodable_since_ms;
    {
      Lock lock(lock_);
      // Set before the callback, so that a receiver calling OnDecodingResult from inside it refers
      // to this frame.
      last_delivered_ = taken->frame_number;
    }
    receiver->OnReceivedPayloadData(user_id_, output_.get(), length, header, taken->stream_flag);
  }
  return true;
}

// only_data turns false as soon as any parity arrives, so the data packets are counted to see
// whether parity was really needed.
bool FecDecoder::RebuiltFromParity(const RecvRingBuf& frame) {
  int data = 0;
  for (const RecvPacket& p : frame.packets) data += p.index < frame.k ? 1 : 0;
  return data < frame.k;
}

// Writes the k data chunks in index order and returns their total size, or -1. All packets have
// the same length, so chunk i starts at i * chunk.
int FecDecoder::DecodeAFrame(const RecvRingBuf* frame, uint8_t** work_rows, uint8_t* out) {
  if (frame == nullptr || out == nullptr || frame->packets.empty()) return -1;
  const int size = frame->packets.front().length;
  if (size <= kPrivateHeaderSize || size > kWorkRowSize) return -1;
  const int chunk = size - kPrivateHeaderSize;
  const int k = frame->k, m = frame->m;
  if (static_cast<int64_t>(k) * chunk > kOutputSize) return -1;
  // Without parity each chunk is copied straight to its place. InsertPacket's release rule ensures
  // that all k are there.
  if (frame->only_data) {
    int copied = 0;
    for (const RecvPacket& p : frame->packets) {
      if (p.length != size || p.index >= k) return -1;
      std::memcpy(out + p.index * chunk, p.data.data() + kPrivateHeaderSize,
                  static_cast<size_t>(chunk));
      copied += chunk;
    }
    return copied;
  }
  if (static_cast<int>(frame->packets.size()) < k) return -1;
  bool present[256] = {false};
  // Rows between data and parity must be zero, as the shortened code treats them as known zeros,
  // and the rows still hold the previous frame.
  for (int r = 0; r < 255; ++r) std::memset(work_rows[r], 0, static_cast<size_t>(chunk));
  for (const RecvPacket& p : frame->packets) {
    if (p.length != size || p.index >= k + m) return -1;
    // Data fills the first rows and parity the last m of the 255. With k = 10 and m = 4, index 10
    // goes to row 251 and index 13 to row 254.
    const int row = p.index < k ? p.index : 255 - m + (p.index - k);
    std::memcpy(work_rows[row], p.data.data() + kPrivateHeaderSize, static_cast<size_t>(chunk));
    // Indexed by packet index, not by row.
    present[p.index] = true;
  }
  if (RebuildErasedRows(work_rows, k, m, chunk, present) != 0) return -1;
  for (int i = 0; i < k; ++i) std::memcpy(out + i * chunk, work_rows[i], static_cast<size_t>(chunk));
  return k * chunk;
}

// Measures rate and delay over short intervals, each opened by one packet and closed after about a
// second or 90 sequence numbers. The opening packet's bytes are not counted, since it only marks
// the start time.
void FecDecoder::BandwidthEstimation(const uint8_t* packet, int length) {
  RecvPacketInfo info;
  int marker = 0, pt = 0;
  if (FEC_RTP_get_info(packet, length, &info.frame_number, &info.k, &info.m, &info.index,
                       &info.timestamp, &info.sequence, &info.ssrc, &marker, &pt) != 0)
    return;
  uint32_t report_kbps = 0;
  int32_t spread = 0, trend = 0;
  uint16_t high_seq = 0;
  bool report = false;
  {
    std::lock_guard<std::mutex> bw(bw_lock_);
    // Arrival time is put in 90 kHz units so that it can be compared directly with RTP timestamps.
    const uint32_t arrival = static_cast<uint32_t>(Now() * 90);
    const uint32_t ts = info.timestamp;
    const uint16_t seq = info.sequence;
    // Another SSRC has unrelated timestamps and sequence numbers, so all references start afresh.
    if (!bw_have_ssrc_ || info.ssrc != bw_ssrc_) {
      first_arrivals_.Reset();
      first_timestamps_.Reset();
      last_arrivals_.Reset();
      last_timestamps_.Reset();
      ssrc_first_arrival_ = arrival;
      ssrc_first_ts_ = ts;
      bw_ssrc_ = info.ssrc;
      bw_have_ssrc_ = true;
      bw_start_ = 0;
    }
    if (bw_start_ == 0) {
      // Zero means that no interval is open, so a real arrival of 0 is stored as 1.
      bw_start_ = arrival == 0 ? 1 : arrival;
      bw_last_arrival_ = arrival;
      bw_first_ts_ = bw_high_ts_ = ts;
      bw_first_seq_ = bw_high_seq_ = seq;
      bw_packets_ = 0;
      bw_bytes_ = 0;
    } else {
      // A value that is numerically lower yet ahead in modular order has wrapped: sequence 65530
      // followed by 3 is 9 ahead, while 100 followed by 98 is only reordering. The interval is
      // then abandoned, so the spans below need no wrap handling.
      const bool ts_wrapped = ts < bw_high_ts_ && static_cast<int32_t>(ts - bw_high_ts_) >= 0;
      const bool seq_wrapped =
          seq < bw_high_seq_ && static_cast<int16_t>(static_cast<uint16_t>(seq - bw_high_seq_)) >= 0;
      if (ts_wrapped || seq_wrapped) {
        bw_start_ = 0;
        return;
      }
      if (ts > bw_high_ts_) bw_high_ts_ = ts;
      if (seq > bw_high_seq_) bw_high_seq_ = seq;
      ++bw_packets_;
      bw_bytes_ += static_cast<uint64_t>(length);
      bw_last_arrival_ = arrival;
    }
    first_arrivals_.AddFirst(arrival);
    first_timestamps_.AddFirst(ts);
    last_arrivals_.AddRing(arrival);
    last_timestamps_.AddRing(ts);

    const uint32_t arrival_span = arrival - bw_start_;
    const uint32_t ts_span = bw_high_ts_ - bw_first_ts_;
    const uint16_t seq_span = static_cast<uint16_t>(bw_high_seq_ - bw_first_seq_);
    // ts_span must be positive because the spread divides by it.
    if (arrival_span > 0 && ts_span > 0 && (arrival_span > 89999 || seq_span > 89)) {
      const uint64_t ms = std::max<uint32_t>(1, arrival_span / 90);
      // 125000 bytes in 1000 ms give 125000 * 8000 / 1000 / 1000 = 1000 kbps.
      const uint64_t kbps = bw_bytes_ * 8000 / ms / 1000;
      report_kbps = kbps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(kbps);
      // Percentage by which the sending span exceeds the arrival span. 90000 ticks sent that took
      // 99000 to arrive give -10.
      spread = static_cast<int32_t>(100 * (static_cast<int64_t>(ts_span) - arrival_span) /
                                    static_cast<int64_t>(ts_span));
      // Compares how far timestamps and arrivals moved between the first and last samples, in ms.
      // If arrivals moved 9900 ticks and timestamps 9000, the result is -10: the delay is growing.
      trend = static_cast<int32_t>(((first_arrivals_.Mean() - last_arrivals_.Mean()) +
                                    (last_timestamps_.Mean() - first_timestamps_.Mean())) /
                                   90);
      high_seq = bw_high_seq_;
      report = true;
      // Both references move by the same amount, which keeps their offset while the elapsed time
      // stays well inside 32 bits.
      if (arrival - ssrc_first_arrival_ >= 1620000000u) {
        ssrc_first_arrival_ += 1296000000u;
        ssrc_first_ts_ += 1296000000u;
      }
      bw_start_ = 0;
    }
  }
  // Called after bw_lock_ is released, because it takes lock_ and sends a message.
  if (report) ReportNetworkStatistics(report_kbps, spread, trend, high_seq);
}

// Turns the loss map into loss rates and burst lengths, updates the smoothed loss after FEC and
// sends the report. Marks are 0 for missing, 1 for received and 2 for missing but repaired.
void FecDecoder::ReportNetworkStatistics(uint32_t bandwidth_kbps, int32_t rate_spread,
                                         int32_t delay_trend, uint16_t high_sequence) {
  std::vector<int> bursts;
  int lost = 0, not_rebuilt = 0, received = 0, factor = 1;
  bool silent = false;
  BcManager* bcm = nullptr;
  {
    Lock lock(lock_);
    int64_t high = high_sequence;
    while (high + 32768 < map_->base) high += 65536;
    // If the latest release already reaches the highest sequence number, the scan stops at the
    // release before it.
    const int64_t scan_end = map_end_snap_[1] < high ? map_end_snap_[1] : map_end_snap_[0];
    // A burst that begins before the end of the scan may be followed up to the latest release, so
    // it is not cut short.
    const int64_t follow_end = std::min<int64_t>(map_end_snap_[1] - map_->base, kMapSize);
    int64_t end = std::min<int64_t>(scan_end - map_->base, kMapSize);
    // The last few sequence numbers below the highest may still be on their
    // way (reordered): they are judged by a later report, not counted lost.
    end = std::min<int64_t>(end, high + 1 - kReorderAllowance - map_->base);
    int64_t pos = 0;
    while (pos < end) {
      if (map_->marks[pos] == 1) {
        ++pos;
        continue;
      }
      int length = 0;
      // Marks 2 count as lost on the network but not as lost after FEC. The run 1 0 2 2 1 gives
      // one burst of 3, with lost = 3 and not_rebuilt = 1.
      while (pos < follow_end && map_->marks[pos] != 1) {
        if (map_->marks[pos] == 0) ++not_rebuilt;
        ++length;
        ++pos;
      }
      // Nothing was consumed because pos is already at follow_end; stepping on keeps the outer
      // loop from hanging.
      if (length == 0) {
        ++pos;
        continue;
      }
      if (bursts.size() < 1024)
        bursts.push_back(length);
      else
        bursts.back() = length;
      lost += length;
    }
    received = map_->received_count;
    factor = stream_factor_;
    silent = payload_type_ == 107 && not_high_stream_;
    bcm = bcm_;
    // Each report covers only its own stretch, so the map is told to start from a new base.
    map_->rebase = true;
  }
  std::vector<int> histogram(1024, 0);
  int max_burst = 0;
  for (int b : bursts) {
    // Longer bursts share the last histogram slot.
    const int capped = std::min(b, 1023);
    ++histogram[capped];
    max_burst = std::max(max_burst, capped);
  }
  int common = 0, common_count = 0;
  for (int len = 1; len < 1024; ++len) {
    // On a tie the longer burst wins: two bursts of 1 and two of 3 give a common length of 3.
    if (histogram[len] > 0 && histogram[len] >= common_count) {
      common = len;
      common_count = histogram[len];
    }
  }
  const int total = lost + received;
  const double loss = total > 0 ? static_cast<double>(lost) / total : 0.0;
  const double after = total > 0 ? static_cast<double>(not_rebuilt) / total : 0.0;
  {
    Lock lock(lock_);
    if (!silent && bcm != nullptr) {
      ++counts_.reports;
      counts_.reported_loss_permille += static_cast<uint64_t>(loss * 1000 + 0.5);
    }
    // The estimate rises faster than it falls. From 0.08, a new value of 0.16 gives (0.48 + 0.40)
    // / 8 = 0.11, while 0 gives 0.07. It is updated even when no report is sent.
    if (after >= loss_after_fec_)
      loss_after_fec_ = (3 * after + 5 * loss_after_fec_) / 8;
    else
      loss_after_fec_ = (after + 7 * loss_after_fec_) / 8;
  }
  if (silent || bcm == nullptr) return;
  NetworkReport r;
  // The measured rate is scaled by the stream factor in 64 bits and capped, so the product cannot
  // wrap.
  const uint64_t bw = static_cast<uint64_t>(bandwidth_kbps) * static_cast<uint64_t>(factor);
  r.bandwidth_kbps = bw > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bw);
  r.loss = loss;
  r.max_burst = max_burst;
  r.common_burst = common;
  r.common_burst_count = common_count;
  r.rate_spread = rate_spread;
  r.delay_trend = delay_trend;
  uint8_t payload[kNetworkReportSize];
  WriteNetworkReport(r, payload);
  BackChannelMessage m;
  m.type = kNetworkStatisticsWireType;
  m.payload_length = kNetworkReportSize;
  m.payload = payload;
  bcm->SendBcMessage(m);
}

int FecDecoder::PendingCount() {
  Lock lock(lock_);
  return static_cast<int>(pending_.size());
}
size_t FecDecoder::ReadyCount() {
  Lock lock(lock_);
  return ready_.size();
}
int64_t FecDecoder::LastReleased() {
  Lock lock(lock_);
  return last_released_;
}
// Takes a sequence number already extended past 65535 in the same way as the map base. 255 means
// outside the map and cannot be confused with marks 0 to 2.
uint8_t FecDecoder::MapEntryForSequence(uint32_t unwrapped_sequence) {
  Lock lock(lock_);
  const int64_t pos = static_cast<int64_t>(unwrapped_sequence) - map_->base;
  if (pos < 0 || pos >= kMapSize) return 255;
  return map_->marks[pos];
}
int FecDecoder::ReceivedCount() {
  Lock lock(lock_);
  return map_->received_count;
}

}  // namespace KovraRTC
