/*
 * Turns the peer's back-channel reports into a send rate, a FEC level and key-frame requests for
 * the local video sender. Datagrams enter through OnIncomingMessage, and OnMessage files their
 * contents in s_: network reports as bandwidth, loss and delay figures, good/bad reports as a
 * window of per-frame results. UpdateInfoAfterEncodeAFrame records when frames were encoded, so
 * that a good result for one can be turned into a round-trip sample. UpdateBweForBroadcast drains
 * the window and runs check_bandwidth, which computes the new rates. s_ is guarded by lock_, which
 * is recursive because locked methods call one another.
 */
#include "media/video_transport/back_channel/bc_manager.h"

#include <algorithm>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/back_channel_payloads.h"
#include "media/video_transport/big_endian.h"

namespace KovraRTC {

// Shared by all instances. Send reads it without taking lock_ itself, hence the atomic.
std::atomic<IBcSender*> BcManager::sender_{nullptr};
std::atomic<bool> BcManager::dual_stream_{false};

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool TovuApp() { return kovra::profile::GetAudioEngineBooleanValue("tovu_app", false); }
bool LiveMode() { return gApplicationMode.load() == 1; }

}  // namespace

BcManager* BcManager::Instance() {
  // Made once, whichever thread asks first.
  static BcManager* instance = new BcManager(0xFFFFFFFFu);
  return instance;
}

// The dispatcher must exist before RegisterHandlers uses it. ResetLocked then puts in start values
// such as -1 for times that are not known yet.
BcManager::BcManager(uint32_t user_id, Clock* clock) : clock_(clock), user_id_(user_id) {
  dispatcher_.reset(MessageDispatcher::Create(this));
  RegisterHandlers();
  ResetLocked();
}

// Copies the measured state under the other object's lock, but not its user id, receivers or
// decoder handler. The copy gets a dispatcher of its own, because a dispatcher is tied to the
// object it was created with.
BcManager::BcManager(const BcManager& other) : clock_(other.clock_), user_id_(0) {
  {
    std::lock_guard<std::recursive_mutex> lock(const_cast<BcManager&>(other).lock_);
    s_ = other.s_;
  }
  frame_kind_ = other.frame_kind_.load();
  dispatcher_.reset(MessageDispatcher::Create(this));
  RegisterHandlers();
}

// The dispatcher was created with this object, so it goes first, while lock_ and receivers_ still
// exist for a call it might make.
BcManager::~BcManager() { dispatcher_.reset(); }

// Registers this object for the types OnMessage has a case for; kRawData is left to others.
void BcManager::RegisterHandlers() {
  for (MessageTypes t : {kIntraRequest, kGoodBadPicture, kNetworkStatistics, kRequestedStream,
                         kMessageType10, kMessageType13})
    dispatcher_->RegHandler(t, this);
}

// The address and port are ignored: the sender finds its way by user_id. With no sender set the
// message is dropped and 0 returned. The pointer is used after the load, so a sender must outlive
// calls in progress.
int BcManager::Send(const char*, int, uint32_t user_id, const uint8_t* data, int length) {
  IBcSender* sender = sender_.load();
  if (sender == nullptr) return 0;
  return sender->Send(user_id, data, length);
}

// One callback per type: a second call replaces the first. A type outside the table is ignored and
// still returns 0.
int BcManager::StartReceive(IUdpMessagingCallback* callback, UdpReceiverType type) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (type >= 0 && type < 2) receivers_[type] = callback;
  return 0;
}

int BcManager::StopReceive(UdpReceiverType type) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (type >= 0 && type < 2) receivers_[type] = nullptr;
  return 0;
}

// Returns true when the datagram was a back-channel one and a receiver took it, whatever the
// receiver returned. The callback runs with lock_ held, so a handler that comes back into this
// object on the same thread relies on the lock being recursive.
bool BcManager::OnIncomingMessage(const uint8_t* data, int length) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (UdpMessaging::GetReceiverType(data, length) != kUdpReceiverBackChannel) return false;
  if (receivers_[kUdpReceiverBackChannel] == nullptr) return false;
  receivers_[kUdpReceiverBackChannel]->OnUdpMessage(data, length);
  return true;
}

int BcManager::OnMessage(const BackChannelMessage& message, uint32_t datagram_length) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.last_message_time = Now();
  // Reads are bounded by what arrived, whatever the length field says.
  const int available = datagram_length >= static_cast<uint32_t>(kBackChannelHeaderSize)
                            ? static_cast<int>(datagram_length) - kBackChannelHeaderSize
                            : 0;
  // Bit 7 is masked off, so a network report sent as 0x84 arrives at case 4.
  switch (message.type & 0x7F) {
    case kIntraRequest:
      // 2 marks a request made by the peer; OnOutgoingMessage sets 1 when reports stay away.
      s_.intra_state = 2;
      break;
    case kNetworkStatistics:
      HandleNetworkReport(message.payload, available);
      break;
    case kGoodBadPicture:
      HandleGoodBad(message.payload, available);
      break;
    case kRequestedStream:
      if (available < 1) {
        Trace::Add(kTraceWarning, kTraceVideo, 0, "%s : empty requested-stream message dropped",
                   "OnMessage");
        break;
      }
      s_.peer_stream_type = message.payload[0];
      s_.type9_flag = true;
      break;
    case kMessageType10:
      s_.type10_flag = true;
      break;
    case kMessageType13:
      s_.type13_flag = true;
      break;
    default:
      break;
  }
  return 0;
}

// Takes over a peer report as the input of the next check_bandwidth. A short payload changes
// nothing but the message time already noted in OnMessage.
void BcManager::HandleNetworkReport(const uint8_t* payload, int available) {
  NetworkReportFields f;
  if (!ReadNetworkReport(payload, available, &f)) {
    Trace::Add(kTraceWarning, kTraceVideo, 0,
               "%s : network report of %d bytes dropped (18 needed)", "OnMessage", available);
    return;
  }
  // Audio headroom is added here and taken off again when check_bandwidth derives the target: 500
  // reported with 40000 bps of headroom is stored as 540.
  s_.peer_bandwidth = f.bandwidth_kbps + s_.headroom_bps / 1000;
  s_.loss_q15 = f.loss_q15;
  const double loss = f.loss_q15 / 32768.0;
  s_.last_loss = loss;
  // Loss is followed quickly upwards (weight 3/8) and slowly downwards (1/8). From 0.08, a report
  // of 0.16 gives 0.11, while a report of 0 gives 0.07.
  if (loss >= s_.smoothed_loss)
    s_.smoothed_loss = (3 * loss + 5 * s_.smoothed_loss) / 8;
  else
    s_.smoothed_loss = (loss + 7 * s_.smoothed_loss) / 8;
  s_.max_burst = f.max_burst;
  s_.common_burst = f.common_burst;
  s_.common_burst_count = f.common_burst_count;
  s_.spread_word = f.spread_word;
  s_.delay_word = f.delay_word;
  // Takes off the offset WriteNetworkReport added. The delay also changes sign: a sent trend of 30
  // is stored as -30. min_delay follows the lowest value, and check_bandwidth judges congestion by
  // the distance from it.
  s_.rate_spread = static_cast<int32_t>(f.spread_word - 0x80000000u);
  s_.delay = static_cast<int32_t>(0x80000000u - f.delay_word);
  if (s_.delay < s_.min_delay) s_.min_delay = s_.delay;
  s_.report_flag = true;
}

// Places a report covering frames w..w+n-1 in the window, where entries[i] is the result for frame
// gb.start + i and gb.position is the number of filled entries. Size checks come first, then
// reports left over from before a restart are dropped, and then w is compared with the window.
void BcManager::HandleGoodBad(const uint8_t* payload, int available) {
  if (available < kGoodBadHeaderSize) {
    Trace::Add(kTraceWarning, kTraceVideo, 0, "%s : good/bad report of %d bytes dropped",
               "OnMessage", available);
    return;
  }
  const int n = payload[0];
  // The result bits must all be there: 10 frames need 5 + 2 bytes. The history after them may be
  // cut short, which BcmFecDecode allows for.
  if (available < kGoodBadHeaderSize + (n + 7) / 8) {
    Trace::Add(kTraceWarning, kTraceVideo, 0,
               "%s : good/bad report of %d frames in %d bytes dropped", "OnMessage", n, available);
    return;
  }
  GoodBad& gb = s_.gb;
  const uint32_t w = GetU32(payload + 1);
  if (s_.new_stream) {
    // The receiver's answer to the earlier stream may still arrive after
    // the restart; taken as this stream's start, its numbers would make
    // the new frames look old and their reports be dropped until the new
    // numbers pass them (the sender repeating unacknowledged key frames
    // meanwhile).
    const uint32_t last = n > 0 ? w + static_cast<uint32_t>(n) - 1 : w;
    // With w = 100 and n = 3, last is 102; if the newest frame encoded since the restart is 101,
    // the report cannot be about this stream.
    if (!s_.encoded_since_reset || last > s_.newest_encoded) {
      Trace::Add(kTraceInfo, kTraceVideo, 0,
                 "%s : good/bad report on frames %u..%u, not sent since the restart, dropped",
                 "OnMessage", w, last);
      return;
    }
    s_.new_stream = false;
  }
  gb.received = true;
  const int64_t now = Now();
  // With start 100 and 5 entries, a report at 105 is appended. One at 108 first marks 105 to 107
  // as bad. One at 103 overlaps and leaves the window as it is, though the report times below are
  // still updated.
  if (gb.position > 0) {
    const uint32_t d = w - gb.start;
    if (d == static_cast<uint32_t>(gb.position)) {
      AppendGoodBad(payload, available, n, w);
    } else if (w > gb.start && d > static_cast<uint32_t>(gb.position)) {
      if (d > static_cast<uint32_t>(kGoodBadBufferSize)) {
        Trace::Add(kTraceError, kTraceVideo, 0,
                   "%s :start_frame_number_local is too big compared with "
                   "start_frame_number_send_ (%u/%u)",
                   "OnMessage", w, gb.start);
      } else {
        for (uint32_t i = static_cast<uint32_t>(gb.position); i < d; ++i) gb.entries[i] = 0;
        gb.position = static_cast<int>(d);
        gb.update_time = now;
        AppendGoodBad(payload, available, n, w);
      }
    }
  } else if (w < gb.last_consumed) {
    Trace::Add(kTraceWarning, kTraceVideo, 0,
               "%s :Received good bad info for previous frames (%u/%u)", "OnMessage",
               gb.last_consumed, w);
    // A low frame number far behind the consumed ones is taken as a restarted numbering:
    // last_consumed 200 and w 10 reset the state, while 50 and 10 just give the warning. The
    // report itself is not stored in either case.
    if (w <= 99 && gb.last_consumed >= w + 46) {
      // Saved for the trace, because ResetLocked clears it.
      const uint32_t last = gb.last_consumed;
      ResetLocked();
      Trace::Add(kTraceInfo, kTraceVideo, 0,
                 "%s :Received good bad info for previous frames (%u/%u), to reset BcManager",
                 "OnMessage", last, w);
    }
  } else {
    gb.start = w;
    AppendGoodBad(payload, available, n, w);
  }
  // Arms the timeout in OnOutgoingMessage. report_time may be moved by that timeout, while
  // last_report_time keeps the real arrival.
  s_.gb.seen = true;
  s_.gb.report_time = now;
  s_.gb.last_report_time = now;
}

// Needs gb.start + gb.position == w, so that result i lands on frame w + i; BcmFecDecode keeps
// that sum unchanged when it moves the window. If the n results don't fit, they are left out and
// update_time stays, but history already applied remains.
void BcManager::AppendGoodBad(const uint8_t* payload, int available, int n, uint32_t w) {
  BcmFecDecode(payload, available, n, w);
  GoodBad& gb = s_.gb;
  gb.last_count = n;
  if (gb.position + n <= kGoodBadBufferSize) {
    for (int i = 0; i < n; ++i) gb.entries[gb.position + i] = GoodBadBit(payload, i);
    gb.position += n;
    gb.update_time = Now();
  }
}

// Uses the history bits after the results to mark earlier frames good, which repairs gaps left by
// lost reports. It sets entries to 1 and never turns a good one bad.
void BcManager::BcmFecDecode(const uint8_t* payload, int available, int n, uint32_t w) {
  // Frame 0 has no earlier frames. The size test asks for at least one bit past the results: with
  // n = 3 six bytes do, as the sixth still holds 5 spare bits.
  if (w == 0 || n == 0 || available < n / 8 + 6) return;
  GoodBad& gb = s_.gb;
  // Only the bits that arrived; at most 32 after the window's own.
  const int present = (available - kGoodBadHeaderSize) * 8 - n;
  int c = std::min(32, present);
  if (c <= 0) return;
  while (c > 0 && GoodBadBit(payload, n + c - 1) == 0) --c;
  // Trailing zero bits have been trimmed off, padding included, since they mark no frame good. c
  // now ends at the oldest frame known to be good, so the window isn't stretched further back than
  // needed.
  if (c == 0) return;
  if (static_cast<uint32_t>(c) > w) {
    Trace::Add(kTraceError, kTraceVideo, 0,
               "%s : start_frame_number_local < redundant_num (%u/%u)", "BcmFecDecode", w,
               static_cast<uint32_t>(c));
    return;
  }
  // Bit j is frame w - 1 - j; drop frames already consumed.
  int kept = c;
  // With w = 100, last_consumed = 97 and kept = 4, this stops at 2, leaving frames 98 and 99. A
  // last_consumed of 0 counts as nothing consumed yet.
  while (kept > 0 && w - static_cast<uint32_t>(kept) <= gb.last_consumed && gb.last_consumed != 0)
    --kept;
  if (kept == 0) return;
  const uint32_t oldest = w - static_cast<uint32_t>(kept);
  // The history reaches back before the window, so entries move up to make room in front. With
  // start 100, 2 entries and oldest 97, the shift is 3: start becomes 97 and position 5, and start
  // + position is still 102.
  if (oldest < gb.start) {
    const uint32_t shift = gb.start - oldest;
    // Checked before the move, so that the shifted entries stay inside the array.
    if (shift > 1023 || gb.position + static_cast<int>(shift) > 1023) {
      Trace::Add(kTraceError, kTraceVideo, 0, "%s : offset too big (%u/%u)", "BcmFecDecode",
                 static_cast<uint32_t>(gb.position), shift);
      return;
    }
    std::memmove(gb.entries + shift, gb.entries, sizeof(int) * static_cast<size_t>(gb.position));
    // The opened slots count as bad until a history bit below says otherwise.
    for (uint32_t i = 0; i < shift; ++i) gb.entries[i] = 0;
    gb.start = oldest;
    gb.position += static_cast<int>(shift);
  }
  if (w - 1 > gb.start && w - gb.start > 1023) {
    Trace::Add(kTraceError, kTraceVideo, 0, "%s : curr_frn + redundant_num too big (%u/%u)",
               "BcmFecDecode", w, gb.start);
    return;
  }
  for (int j = 0; j < kept; ++j) {
    if (!GoodBadBit(payload, n + j)) continue;
    // With w = 102 and start 97, bit 0 is frame 101 at index 4.
    const uint32_t index = (w - 1 - static_cast<uint32_t>(j)) - gb.start;
    if (index < static_cast<uint32_t>(kGoodBadBufferSize)) gb.entries[index] = 1;
  }
}

int BcManager::PositionInGoodBadInfoSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.gb.position;
}
uint32_t BcManager::StartFrameNumberSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.gb.start;
}
int BcManager::GetGoodBadInfSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Reading the flag also leaves a copy, which GetBandwidthSendFlag requires before it asks for a
  // check by itself. ResetGetGoodBadInfSend does not clear that copy.
  s_.gb.received_copy = s_.gb.received;
  return s_.gb.received ? 1 : 0;
}
int BcManager::GetTargetBitrate() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.video_target;
}
int BcManager::GetBandwidth() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.peer_bandwidth;
}
int BcManager::GetBadPictureCountSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.bad_picture_count;
}
int BcManager::GetIntraRequestSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.intra_state;
}
int BcManager::GetInitialBandwidthSendFlag() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.initial_bandwidth_flag;
}
void BcManager::SetIntraRequestSend(int state) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.intra_state = state;
}
void BcManager::ResetBadPictureCountSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.bad_picture_count = 0;
}
void BcManager::InreaseBadPictureCountSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ++s_.bad_picture_count;
}
void BcManager::ResetGetGoodBadInfSend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.gb.received = false;
}
void BcManager::ResetBandwidthSendFlag() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.report_flag = false;
}
void BcManager::ResetInitialBandwidthSendFlag() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.initial_bandwidth_flag = 0;
}

// Marks the window as consumed up to and including frame f. With start 100, 5 entries and f = 102,
// entries 3 and 4 move to the front, start becomes 103 and position 2. A frame before the window
// changes nothing.
void BcManager::ResetPositionInGoodBadInfoSend(uint32_t f) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  GoodBad& gb = s_.gb;
  if ((gb.start == 0 && gb.position == 0) || f < gb.start) return;
  const uint32_t end = gb.start + static_cast<uint32_t>(gb.position) - 1;
  if (gb.position > 0 && f < end) {
    const uint32_t skip = f - gb.start + 1;
    const uint32_t remain = end - f;
    std::memmove(gb.entries, gb.entries + skip, sizeof(int) * remain);
    gb.last_consumed = f;
    gb.start = f + 1;
    gb.position = static_cast<int>(remain);
  } else {
    // f is at or past the last entry. last_consumed stops at that entry rather than at f, so
    // frames not yet reported are not taken for consumed.
    gb.last_consumed = end;
    gb.position = 0;
  }
}

void BcManager::UpdateRoundTripDelay(int count, const uint32_t* good_frames, bool* spike,
                                     int* mean_rtt) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  UpdateRoundTripDelayLocked(count, good_frames, spike, mean_rtt);
}

// Takes one round-trip sample from the last frame in good_frames: the time from its encoding to
// the last stored report. The last kRttWindow samples form a ring from which the mean, the
// smoothed mean and the baseline are kept. The caller holds lock_. spike and mean_rtt may be null
// and are filled even when there is no sample.
void BcManager::UpdateRoundTripDelayLocked(int count, const uint32_t* good_frames, bool* spike,
                                           int* mean_rtt) {
  if (spike) *spike = false;
  if (mean_rtt) *mean_rtt = s_.rtt_mean;
  if (count <= 0 || good_frames == nullptr) return;
  // Encode times sit in 256 slots, so frame 300 is looked up in slot 44. A report more than 255
  // frames late would find a newer frame's time there.
  const uint32_t f = good_frames[count - 1] & 0xFF;
  if (!s_.encode_time_set[f]) return;
  const int sample = static_cast<int>(std::max<int64_t>(0, s_.gb.update_time - s_.encode_time[f]));
  s_.rtt_latest = sample;
  s_.rtt_key_frame = (s_.frame_type[f] == 3);
  // With a full ring the sum is corrected by the difference to the sample being replaced.
  if (s_.rtt_count == kRttWindow) {
    const int replaced = s_.rtt_ring[s_.rtt_pos];
    s_.rtt_sum += sample - replaced;
    if (sample > replaced) ++s_.rtt_rises;
    if (sample < replaced) ++s_.rtt_falls;
  }
  s_.rtt_ring[s_.rtt_pos] = sample;
  s_.rtt_pos = (s_.rtt_pos + 1) % kRttWindow;
  if (s_.rtt_count < kRttWindow) ++s_.rtt_count;
  if (s_.rtt_count == kRttWindow) {
    // rtt_sum is not touched while the ring fills, so 0 here means the first full window: sum it
    // once and seed the smoothed mean and baseline from it.
    if (s_.rtt_sum == 0) {
      for (int v : s_.rtt_ring) s_.rtt_sum += v;
      s_.rtt_smoothed = s_.rtt_sum / kRttWindow;
      s_.rtt_baseline = Clamp(s_.rtt_sum / kRttWindow, 50, 800);
    }
    s_.rtt_prev_mean = s_.rtt_mean;
    s_.rtt_mean = s_.rtt_sum / kRttWindow;
    // The baseline follows the mean downwards here, within 50..800. check_bandwidth can raise it
    // again when bandwidth is low.
    s_.rtt_baseline = Clamp(std::min(s_.rtt_baseline, s_.rtt_mean), 50, 800);
    s_.rtt_smoothed = (s_.rtt_mean + s_.rtt_smoothed) / 2;
  }
  if (mean_rtt) *mean_rtt = s_.rtt_mean;
  // The mean already includes this sample. With a mean of 150 a sample of 601 is a spike, one of
  // 600 is not.
  if (spike)
    *spike = s_.rtt_count == kRttWindow && sample >= 601 && sample > 4 * s_.rtt_mean;
}

// Until the ring is full rtt_mean has no value, so the samples so far are averaged instead; 0 when
// there are none. The caller holds lock_.
double BcManager::RttSamplesMean() const {
  if (s_.rtt_mean > 0) return s_.rtt_mean;
  if (s_.rtt_count == 0) return 0;
  int sum = 0;
  for (int i = 0; i < s_.rtt_count; ++i) sum += s_.rtt_ring[i];
  return static_cast<double>(sum) / s_.rtt_count;
}

// Recomputes the bandwidth estimate, then the send target and the video share left after FEC. The
// estimate is first moved by delay and round trip, then held between a floor and a ceiling. The
// output pointers may be null; the results are also kept in s_.
void BcManager::check_bandwidth(int pixels, int* fec_level, int* rate_hint, int* loss_percent,
                                int /*key_frame_ignored*/, int stream) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int64_t now = Now();
  const bool tovu = TovuApp();
  const int headroom = s_.headroom_bps / 1000;
  int bw = s_.bandwidth;
  // The first check after a reset takes the starting estimate as it is, with no adjustment from
  // old measurements.
  if (s_.initial_check) {
    s_.initial_check = false;
    GetInitBandWidthLocked();
    bw = s_.bandwidth;
  } else {
    if (s_.frame_count > 0) {
      s_.mean_frame_size = static_cast<int>(s_.byte_sum / s_.frame_count);
      s_.frame_count = 0;
      s_.byte_sum = 0;
    }
    // Both come from the wire: their difference may not fit an int.
    const int64_t d = static_cast<int64_t>(s_.delay) - s_.min_delay;
    const int mean = s_.rtt_mean, base = s_.rtt_baseline;
    // Round trip near its baseline: grow, faster the closer the delay is to its minimum. 640 with
    // d = 10 becomes 640 + 10 + 15 = 665. From d = 50 on the estimate is held.
    if (s_.rtt_latest < base + 110) {
      if (d <= 19)
        bw += bw / 64 + 15;
      else if (d <= 29)
        bw += bw / 128 + 9;
      else if (d <= 49)
        bw += bw / 128 + 6;
    } else if ((mean >= 401 && mean > base + 280) || (mean > 3 * base + 240 && mean >= 251)) {
      // Round trip far above the baseline: cut by up to 1/16, or fall straight to the peer's
      // figure if above it.
      if (d > 200)
        bw = bw > s_.peer_bandwidth ? s_.peer_bandwidth : bw - bw / 16;
      else if (d > 150)
        bw -= bw / 32;
      else if (d > 100)
        bw -= bw / 64;
      // Set even when d was too small for a cut. GetBandwidthSendFlag waits 20 seconds from this
      // time before it asks for an increase.
      s_.last_decrease_time = now;
    } else if (((mean >= 201 && mean > base + 180) || (mean >= 151 && mean > 2 * base + 160)) &&
               mean > s_.rtt_smoothed) {
      // A milder rise in round trip, counted only while the mean is above its smoothed value, gets
      // cuts half as large at higher delays.
      if (d > 250)
        bw = bw > s_.peer_bandwidth ? s_.peer_bandwidth : bw - bw / 32;
      else if (d > 200)
        bw -= bw / 64;
      else if (d > 100)
        bw -= bw / 128;
      s_.last_decrease_time = now;
    }
    // The peer's figure is the lower bound for the cuts above. Under heavy loss it also bounds the
    // estimate from above: with 200 from the peer, 500 comes down to 400.
    bw = std::max(bw, s_.peer_bandwidth);
    if (s_.smoothed_loss > 0.2 && s_.peer_bandwidth >= 151 && bw > 2 * s_.peer_bandwidth) {
      bw = 2 * s_.peer_bandwidth;
      s_.last_decrease_time = now;
    }
    const int floor = tovu ? 35 : 49;
    if (bw < floor) bw = floor;
  }

  // Cap is the highest rate for this picture size when no maximum was set; below threshold the
  // references are renewed. 640x480 is 307200 pixels and still falls in the lower branches.
  int cap, threshold;
  if (pixels >= 307201) {
    cap = 1000;
    threshold = 400;
  } else if (tovu) {
    cap = 600;
    threshold = 36;
  } else {
    cap = pixels < 76800 ? 400 : 600;
    threshold = pixels < 230400 ? 50 : 200;
  }
  // At a low estimate the present delay and round trip become the new references. A latest round
  // trip of 300 gives a baseline of 320, so the next check can take the growing branch instead of
  // staying stuck.
  if (bw < threshold) {
    s_.min_delay = s_.delay;
    s_.rtt_baseline = Clamp(s_.rtt_latest + 20, 50, 800);
  }
  const bool dual = dual_stream_.load();
  // The inverse of the target formula below: a cap of 600 with 40 of headroom gives 640 / 0.9 =
  // 711.
  const int ceiling = static_cast<int>(
      static_cast<float>((s_.max_send_bandwidth ? s_.max_send_bandwidth : cap) +
                         (stream == 1 && dual ? 50 : 0) + headroom) /
      0.9f);
  if (bw > ceiling) bw = ceiling;

  if (LiveMode()) {
    // Live mode has a minimum by picture size: 100 plus 40 of headroom gives 140 / 0.9 = 155. It
    // comes after the ceiling and so wins over it.
    const int add = pixels <= 225279 ? 100 : pixels <= 407039 ? 200 : pixels <= 921599 ? 300 : 400;
    const int live_min = static_cast<int>(static_cast<float>(headroom + add) / 0.9f);
    bool condition = false;
    if (bw < live_min) {
      bw = live_min;
      condition = true;
    }
    if (s_.last_loss >= 0.2) condition = true;
    // A freeze lasts while the estimate sits at the live minimum or loss is 0.2 or more.
    // ResetLocked puts freeze_start 35 seconds ahead, so none begins before that.
    if (condition) {
      if (!s_.freeze && now >= s_.freeze_start) {
        s_.freeze = true;
        s_.freeze_start = now;
      }
    } else {
      if (s_.freeze) {
        s_.freeze_time += now - s_.freeze_start;
        ++s_.freeze_count;
      }
      s_.freeze = false;
    }
  }

  // 10 percent of the estimate is held back, then the audio headroom, then 50 for stream 1 when
  // dual streams are on: 500 with 40 of headroom gives 410, or 360.
  int target = static_cast<int>(bw * 0.9) - headroom;
  if (stream == 1 && dual) target = target <= 50 ? 0 : target - 50;
  // The first check after a reset resumes at the rates used before it. This applies once; after
  // that the results are stored as the kept pair for the next reset.
  if (s_.use_kept && s_.kept_bandwidth > 0 && s_.kept_target > 0) {
    bw = s_.kept_bandwidth;
    target = s_.kept_target;
    s_.use_kept = false;
  }
  s_.kept_bandwidth = bw;
  s_.kept_target = target;
  s_.bandwidth = bw;
  s_.target_send_rate = target;
  s_.target_send_rate_bps = target * 1000;

  const double l = s_.smoothed_loss;
  // Level n leaves n/(n+1) of the target to video, so 3 costs a quarter, 2 a third and 1 half:
  // among the non-zero levels the lower one protects more. Loss picks the level, unless
  // fec_cfg_level sets one.
  int level, hint = 0;
  if (l <= 0.001) {
    level = 0;
    hint = 5;
  } else if (l <= 0.03) {
    level = 0;
    hint = 1;
  } else if (l <= 0.15) {
    level = 3;
  } else if (l <= 0.25) {
    level = 2;
  } else {
    level = 1;
  }
  if (s_.fec_cfg_level != 0) level = s_.fec_cfg_level;
  int64_t share = s_.target_send_rate_bps;
  // In mode 1 the level is chosen per call by set_fec_ratio_level, so nothing is taken off here.
  if (s_.fec_mode == 1) {
    level = 0;
  } else if (level != 0) {
    // Widened to 64 bits for the product. A target of 300 at level 2 leaves 200000 bps. A target
    // of 90 would leave 60000, below the limit, so FEC is dropped and video gets it all.
    share = static_cast<int64_t>(s_.target_send_rate_bps) * level / (level + 1);
    if (share <= 64999) {
      level = 0;
      share = s_.target_send_rate_bps;
    }
  }
  s_.video_target = static_cast<int>(share / 1000);
  s_.fec_level = level;
  s_.rate_hint = hint;
  if (fec_level) *fec_level = level;
  if (rate_hint) *rate_hint = hint;
  if (loss_percent) *loss_percent = static_cast<int>(l * 100);
  s_.last_check_time = now;
}

void BcManager::GetInitBandWidth() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  GetInitBandWidthLocked();
}

// Sets the starting estimate. A kept pair from earlier checks wins; otherwise it comes from the
// peer's figure, raised to a floor and limited to 600. The caller holds lock_.
void BcManager::GetInitBandWidthLocked() {
  if (s_.kept_target > 0 && s_.kept_bandwidth > 0) {
    s_.bandwidth = s_.kept_bandwidth;
    s_.target_send_rate = s_.kept_target;
    s_.fec_level = 0;
    return;
  }
  int floor = 300;
  if (TovuApp()) {
    floor = 80;
    if (s_.rtt_count > 0 && s_.last_loss < 0.08 && RttSamplesMean() < 580 && s_.rtt_latest < 600)
      floor = 300;
  }
  if (gLocalNetworkType.load() == 3) floor = 80;
  if (s_.peer_bandwidth <= 600) {
    if (s_.peer_bandwidth < floor) s_.peer_bandwidth = floor;
    // Starts 100 below the peer's figure unless that falls under 200: 450 gives 350, while 250
    // with a floor of 80 stays 250.
    s_.bandwidth = s_.peer_bandwidth - 100 >= 200 ? s_.peer_bandwidth - 100 : s_.peer_bandwidth;
  } else {
    s_.peer_bandwidth = 600;
    s_.bandwidth = 500;
  }
  s_.fec_level = 0;
}

// The later tests win: a kept target replaces the network default, but with no round-trip sample
// yet, or with high loss or delay, the answer is 80 all the same.
int BcManager::GetDefaultSendBitRate() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  int rate = 150;
  if (gLocalNetworkType.load() == 3 || gRemoteNetworkType.load() == 3) rate = 80;
  if (s_.kept_target > 0) rate = s_.kept_target;
  if (s_.rtt_count == 0 || (s_.peer_bandwidth > 0 && s_.last_loss >= 0.08) ||
      RttSamplesMean() >= 580 || s_.rtt_latest >= 600)
    rate = 80;
  s_.default_send_rate = rate;
  return rate;
}

void BcManager::OnOutgoingMessage() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int64_t now = Now();
  // After 5 seconds without a good/bad report a key frame is asked for. Moving report_time makes
  // this repeat at most every 5 seconds, and before the first report it does not start.
  if (s_.gb.seen && now - s_.gb.report_time > 5000) {
    s_.intra_state = 1;
    s_.gb.report_time = now;
  }
}

// Call this for encoded frames before their reports can arrive: the slot gives
// UpdateRoundTripDelayLocked its start time. The last two fields let HandleGoodBad accept reports
// again after Reset.
void BcManager::UpdateInfoAfterEncodeAFrame(uint32_t frame_number, int, int bytes,
                                            int frame_type) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t slot = frame_number & 0xFF;
  s_.encode_time[slot] = Now();
  s_.encode_time_set[slot] = true;
  s_.frame_type[slot] = static_cast<uint8_t>(frame_type);
  ++s_.frames_encoded;
  ++s_.frame_count;
  s_.byte_sum += bytes;
  s_.encoded_since_reset = true;
  s_.newest_encoded = frame_number;
}

void BcManager::set_frame_number_enc(uint32_t frame_number) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.frame_number_enc = frame_number;
}
uint32_t BcManager::frame_number_enc() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.frame_number_enc;
}

// In FEC mode 0, or with flag off, the level is stored as given. Otherwise level is ignored:
// frames of kind 0 or 2 get level 1 at most once per interval_ms, the rest 0.
void BcManager::set_fec_ratio_level(int level, bool flag, int interval_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (s_.fec_mode == 0 || !flag) {
    s_.fec_level = level;
    return;
  }
  const int64_t now = Now();
  const int kind = frame_kind_.load();
  if ((kind == 0 || kind == 2) && (s_.last_fec_time < 0 || now - s_.last_fec_time >= interval_ms)) {
    s_.fec_level = 1;
    s_.last_fec_time = now;
  } else {
    s_.fec_level = 0;
  }
}

int BcManager::fec_ratio_level() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.fec_level;
}

int BcManager::SetFecMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A change of mode clears the time, so the first suitable frame gets FEC without waiting for the
  // interval.
  if (mode != s_.fec_mode) s_.last_fec_time = -1;
  s_.fec_mode = mode;
  return 0;
}

// Tells whether a bandwidth check is due. Besides returning the flag set by a network report,
// rapid tuning can raise it here when the link has been calm and the rate is well under the
// maximum. Calls also update the calm-period bookkeeping, so this is more than a getter.
bool BcManager::GetBandwidthSendFlag() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const bool live = LiveMode();
  if (s_.rapid_tune && s_.last_check_time >= 0 &&
      (live ? s_.rtt_count >= 6 : s_.rtt_mean > 0)) {
    const int64_t now = Now();
    const int r = static_cast<int>(RttSamplesMean());
    if (s_.rtt_lowest == 0 || r < s_.rtt_lowest) s_.rtt_lowest = r;
    // Samples from frames of type 3 don't count as a sign of trouble.
    if (!s_.rtt_key_frame) {
      // With a lowest mean of 60, a latest sample of 105 is calm and one of 111 is not.
      const bool calm = s_.rtt_lowest > 0 && s_.rtt_latest <= s_.rtt_lowest + 50;
      if (r > 49 || s_.rtt_latest > 99) {
        if (!calm) s_.last_decrease_time = now;
      } else if (!calm && s_.rtt_smoothed >= 50) {
        s_.last_decrease_time = now;
      }
      if (s_.rtt_latest >= 161) s_.last_decrease_time = now;
    }
    if (s_.last_loss >= 0.08) s_.last_decrease_time = now;
    // With a maximum of 800 the target must be 699 or less, and 20 seconds must have passed
    // without trouble. Clearing received_copy makes the next such request wait for a new read
    // through GetGoodBadInfSend.
    if (now - s_.last_check_time >= 140 && s_.gb.received_copy && s_.max_send_bandwidth >= 501 &&
        s_.target_send_rate > 0 && s_.target_send_rate <= s_.max_send_bandwidth - 101 &&
        now - s_.last_decrease_time >= 20000 && s_.smoothed_loss < 0.1) {
      s_.report_flag = true;
      s_.gb.received_copy = false;
    }
  }
  return s_.report_flag;
}

// Drains the good/bad window, takes a round-trip sample from it and runs a bandwidth check if one
// is due. mean_rtt and loss_percent may be null.
void BcManager::UpdateBweForBroadcast(int pixels, int* mean_rtt, int* loss_percent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bool spike = false;
  GoodBad& gb = s_.gb;
  if (gb.received && gb.position > 0) {
    uint32_t good[32];
    int n = 0;
    for (int i = 0; i < gb.position; ++i) {
      if (gb.entries[i]) {
        // The counter holds the run of bad frames since the last good one: results 1, 0, 0 leave
        // it at 2, and it carries on into the next window.
        s_.bad_picture_count = 0;
        if (n < 32)
          good[n++] = gb.start + static_cast<uint32_t>(i);
        else
          good[31] = gb.start + static_cast<uint32_t>(i);
      } else {
        ++s_.bad_picture_count;
      }
    }
    int mean = 0;
    // n may be 0; the method then returns before reading good.
    UpdateRoundTripDelayLocked(n, good, &spike, &mean);
    // Passing the window's last frame consumes it whole.
    ResetPositionInGoodBadInfoSend(gb.start + static_cast<uint32_t>(gb.position) - 1);
    gb.received = false;
  }
  // A spike forces a check without waiting for a report. Clearing the flag keeps one report from
  // causing several checks.
  if (GetBandwidthSendFlag() || spike) {
    check_bandwidth(pixels, nullptr, nullptr, nullptr, 0, 1);
    s_.report_flag = false;
  }
  if (mean_rtt) *mean_rtt = s_.rtt_mean;
  if (loss_percent) *loss_percent = static_cast<int>(s_.smoothed_loss * 100);
}

void BcManager::GetRttAndLoss(int* mean_rtt, int* loss_percent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (mean_rtt) *mean_rtt = s_.rtt_mean;
  if (loss_percent) *loss_percent = static_cast<int>(s_.smoothed_loss * 100);
}

int BcManager::GetTargetSendRate() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A maximum of 0 means no limit. After a reset without a kept target the rate is -1 until the
  // first check.
  if (s_.max_send_bandwidth > 0) return std::min(s_.target_send_rate, s_.max_send_bandwidth);
  return s_.target_send_rate;
}
int BcManager::GetEstMaxVideoBandwidth() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.est_bandwidth;
}
int64_t BcManager::GetLastGoodBadInfoMsgTime() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.gb.last_report_time;
}
int BcManager::GetRequestedStreamType() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return s_.requested_stream;
}
int BcManager::GetUplinkFreezeCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Reading clears the count, so the result covers the time since the last read.
  const int count = s_.freeze_count;
  s_.freeze_count = 0;
  return count;
}
int64_t BcManager::GetUplinkFreezeTime() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  int64_t total = s_.freeze_time;
  // A freeze still running is counted up to now and restarted from here, so its remainder goes
  // into the next reading. It is also added to freeze_count, since the closing branch in
  // check_bandwidth has not run yet.
  if (s_.freeze) {
    const int64_t now = Now();
    total += now - s_.freeze_start;
    ++s_.freeze_count;
    s_.freeze_start = now;
  }
  s_.freeze_time = 0;
  return total;
}

void BcManager::SetMaxBandwidthSend(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.max_send_bandwidth = kbps;
}
// Takes effect at once and is also kept for the next reset, with the matching estimate: 450 gives
// 500. Zero or less drops the kept pair from use.
void BcManager::SetTargetSendRate(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.target_send_rate = kbps;
  s_.kept_target = kbps;
  s_.kept_bandwidth = static_cast<int>(static_cast<float>(kbps) / 0.9f);
  if (kbps <= 0) s_.use_kept = false;
}
void BcManager::SetEstMaxVideoBandwidth(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.est_bandwidth = kbps;
}
void BcManager::SetFecCfgLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.fec_cfg_level = level;
}
void BcManager::SetAudioBitRateHeadroom(int bps) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.headroom_bps = bps;
}
void BcManager::SetRequestedStreamType(int type) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.requested_stream = type;
}
int BcManager::ActualSendBitrate(int rate0, int rate1) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A negative rate leaves the stored one as it is.
  if (rate0 >= 0) s_.actual_rates[0] = rate0;
  if (rate1 >= 0) s_.actual_rates[1] = rate1;
  return 0;
}
void BcManager::EnableRapidBitrateTune(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.rapid_tune = enable;
}

void BcManager::SetDecoderStatusHandler(DecoderStatusCallback* handler) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  decoder_status_ = handler;
}
DecoderStatusCallback* BcManager::GetDecoderStatusCallback() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return decoder_status_;
}

void BcManager::OnDecodingResult(bool key_frame, int error) {
  // Forwarded outside this lock: the decoder takes its own lock first and
  // this one inside it, never the reverse.
  DecoderStatusCallback* handler = GetDecoderStatusCallback();
  // The pointer was copied under the lock, so a handler being replaced may still get this call and
  // must stay alive for it.
  if (handler) handler->OnDecodingResult(key_frame, error);
}

void BcManager::set_user_id(uint32_t user_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  user_id_ = user_id;
}
uint32_t BcManager::user_id() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return user_id_;
}

// Goes to the user given here, whereas SendBcMessage uses the stored user_id_.
int BcManager::SendBcIntraMessage(uint32_t user_id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  BackChannelMessage m;
  m.type = kIntraRequest;
  return dispatcher_->SendBcMessage(user_id, m);
}

int BcManager::SendBcMessage(const BackChannelMessage& message) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return dispatcher_->SendBcMessage(user_id_, message);
}

// The same arithmetic as the ceiling in check_bandwidth. maxBw2MaxSendBr reverses it, with
// truncation on both ways: 600 with 40 of headroom gives 711, which comes back as 599.
int BcManager::maxSendBr2MaxBw(int max_send, int fallback, int stream, bool dual,
                               int headroom_kbps) {
  return static_cast<int>(
      static_cast<float>((max_send ? max_send : fallback) + (stream == 1 && dual ? 50 : 0) +
                         headroom_kbps) /
      0.9f);
}

int BcManager::maxBw2MaxSendBr(int bandwidth, int stream, bool dual, int headroom_kbps) {
  int v = static_cast<int>(bandwidth * 0.9) - headroom_kbps;
  if (stream == 1 && dual) v = v <= 50 ? 0 : v - 50;
  return v;
}

void BcManager::SetInitNetworkStatistics(int bandwidth_kbps, double) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Makes the next GetBandwidthSendFlag ask for a check, so the given bandwidth is used without
  // waiting for a peer report. The loss argument is ignored and both loss figures start at 0.
  s_.report_flag = true;
  s_.peer_bandwidth = bandwidth_kbps;
  s_.video_target = bandwidth_kbps * 900;
  s_.last_loss = 0;
  s_.smoothed_loss = 0;
}

void BcManager::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ResetLocked();
  // Set after ResetLocked, which would clear it. Until a report on a newly encoded frame arrives,
  // HandleGoodBad drops the older ones.
  s_.new_stream = true;
}

// Builds a new State and assigns it in one go. Fields not copied, headroom_bps and the good/bad
// window among them, go back to their defaults. The caller holds lock_, except in the constructor.
void BcManager::ResetLocked() {
  const int64_t now = Now();
  State fresh;
  // Kept across a reset.
  fresh.max_send_bandwidth = s_.max_send_bandwidth;
  fresh.fec_cfg_level = s_.fec_cfg_level;
  fresh.fec_mode = s_.fec_mode;
  fresh.kept_target = s_.kept_target;
  fresh.kept_bandwidth = s_.kept_bandwidth;
  fresh.rapid_tune = s_.rapid_tune;
  // With a kept target the stream resumes at its old rate, and the 20 second wait after a decrease
  // goes on. Otherwise the rates start as unknown.
  if (s_.kept_target > 0) {
    fresh.use_kept = true;
    fresh.target_send_rate = s_.kept_target;
    fresh.bandwidth = s_.kept_bandwidth;
    fresh.last_decrease_time = s_.last_decrease_time;
  } else {
    fresh.use_kept = s_.use_kept;
    fresh.last_decrease_time = 0;
    fresh.target_send_rate = -1;
    fresh.bandwidth = 0;
  }
  fresh.last_message_time = -1;
  fresh.last_check_time = -1;
  fresh.default_send_rate = -1;
  fresh.last_fec_time = -1;
  fresh.mean_frame_size = 24;
  fresh.initial_bandwidth_flag = 1;
  fresh.initial_check = true;
  fresh.freeze_start = now + 35000;
  // Live mode turns rapid tuning on, even if it was disabled before the reset.
  if (LiveMode()) fresh.rapid_tune = true;
  s_ = fresh;
  frame_kind_ = 0;
}

// Copied under one hold of the lock, so the values belong together.
BcManager::Snapshot BcManager::GetSnapshot() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Snapshot v;
  v.bandwidth = s_.bandwidth;
  v.peer_bandwidth = s_.peer_bandwidth;
  v.target_send_rate = s_.target_send_rate;
  v.video_target = s_.video_target;
  v.fec_level = s_.fec_level;
  v.intra_state = s_.intra_state;
  v.last_loss = s_.last_loss;
  v.smoothed_loss = s_.smoothed_loss;
  v.max_burst = s_.max_burst;
  v.common_burst = s_.common_burst;
  v.common_burst_count = s_.common_burst_count;
  v.rate_spread = s_.rate_spread;
  v.delay = s_.delay;
  v.min_delay = s_.min_delay;
  v.rtt_mean = s_.rtt_mean;
  v.rtt_smoothed = s_.rtt_smoothed;
  v.rtt_baseline = s_.rtt_baseline;
  v.rtt_latest = s_.rtt_latest;
  v.rtt_count = s_.rtt_count;
  v.report_flag = s_.report_flag;
  v.rate_hint = s_.rate_hint;
  v.last_decrease_ms = s_.last_decrease_time;
  v.freeze = s_.freeze;
  v.requested_stream_by_peer = s_.peer_stream_type;
  v.type9 = s_.type9_flag;
  v.type10 = s_.type10_flag;
  v.type13 = s_.type13_flag;
  return v;
}

// Sets the derived figures but not the sample ring or its sum, so a later real sample computes
// from those instead.
void BcManager::SetRttStateForTest(int latest, int mean, int baseline, int smoothed, int count) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.rtt_latest = latest;
  s_.rtt_mean = mean;
  s_.rtt_baseline = baseline;
  s_.rtt_smoothed = smoothed;
  s_.rtt_count = count;
}

void BcManager::SetBandwidthForTest(int bandwidth, int peer_bandwidth, int delay, int min_delay) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.bandwidth = bandwidth;
  s_.peer_bandwidth = peer_bandwidth;
  s_.delay = delay;
  s_.min_delay = min_delay;
  // Lets the next check_bandwidth adjust these values instead of replacing them with the starting
  // estimate.
  s_.initial_check = false;
}

void BcManager::SetLossForTest(double last_loss, double smoothed_loss) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  s_.last_loss = last_loss;
  s_.smoothed_loss = smoothed_loss;
}

}  // namespace KovraRTC
