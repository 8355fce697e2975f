// The private packet mode's control loop of the VP8 encoder: the receivers'
// reports combined over the per-user back-channel managers, the connection
// and key-frame repetition, target and FEC level, the frame limiter, the
// post-encode bookkeeping and the resolution requests.
#include <algorithm>
#include <cstring>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

namespace {
// The largest value a signed 32-bit integer holds. PrivateControlStep restarts the numbering once
// frameNumber reaches it.
constexpr uint32_t kFrameNumberLimit = 2147483647u;
}  // namespace

// Takes a snapshot of the registered users that have feedback. The pointers are borrowed: nothing
// in this class deletes a manager. An empty result is normal, so the combining methods below each
// define what no manager means.
std::vector<BcManager*> VP8EncoderImpl::Managers() const {
  std::vector<BcManager*> out;
  out.reserve(users_.size());
  for (const auto& u : users_) {
    if (u.second.has_feedback) out.push_back(u.second.manager);
  }
  return out;
}

int VP8EncoderImpl::VP8GetGoodBadInfSend() {
  std::vector<BcManager*> ms = Managers();
  if (ms.empty()) return 0;
  int last = 0;
  for (BcManager* m : ms) {
    last = m->GetGoodBadInfSend();
    // With several receivers, one without a report holds back the rest: answers 1 and 0 give 0,
    // and GatherPictureReports then leaves the reports where they are until a later frame.
    if (ms.size() > 1 && last == 0) return 0;
  }
  return last;
}

// Intersects the managers' report ranges: the latest start and the earliest end, with the end
// exclusive. Ranges 100..110 and 104..108 give 104..108. Ranges that do not overlap give start >=
// *end, which the callers take as empty.
uint32_t VP8EncoderImpl::VP8StartFrameNumberSend(uint32_t* end) {
  std::vector<BcManager*> ms = Managers();
  *end = 0;
  if (ms.empty()) return 0;
  uint32_t start = 0;
  bool first = true;
  for (BcManager* m : ms) {
    const uint32_t s = m->StartFrameNumberSend();
    // A negative position counts as an empty range; cast without the clamp it would become a huge
    // end.
    const uint32_t e = s + static_cast<uint32_t>(std::max(0, m->PositionInGoodBadInfoSend()));
    start = first ? s : std::max(start, s);
    *end = first ? e : std::min(*end, e);
    first = false;
  }
  return start;
}

// Gives the fate of frames start..end-1, with entry 0 standing for start. With one manager this is
// its own array; with several it points into merged_good_bad_, which the next call overwrites. The
// range has to come from VP8StartFrameNumberSend.
const int* VP8EncoderImpl::VP8GoodBadInfoSend(uint32_t start, uint32_t end) {
  std::vector<BcManager*> ms = Managers();
  if (ms.empty() || start >= end) return nullptr;
  if (ms.size() == 1) return ms[0]->GoodBadInfoSend();
  const uint32_t n = std::min<uint32_t>(end - start, BcManager::kGoodBadBufferSize);
  merged_good_bad_.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    int value = 0;
    bool all = true;
    for (BcManager* m : ms) {
      const uint32_t own_start = m->StartFrameNumberSend();
      // Each manager's array begins at its own first frame, so the position is shifted: with start
      // 104, i 2 and own_start 100 the entry is 6. A frame outside a manager's array counts as 0.
      const uint32_t index = start + i - own_start;
      const int v = (start + i >= own_start && index < static_cast<uint32_t>(BcManager::kGoodBadBufferSize))
                        ? m->GoodBadInfoSend()[index]
                        : 0;
      if (v == 0) {
        all = false;
        break;
      }
      value = v;
    }
    // A frame is non-zero here only if no receiver has 0 for it, so 1 and 0 merge to 0 and the
    // frame is later handled as bad for everybody.
    merged_good_bad_[i] = all ? value : 0;
  }
  return merged_good_bad_.data();
}

void VP8EncoderImpl::VP8ResetBadPictureCountSend() {
  for (BcManager* m : Managers()) m->ResetBadPictureCountSend();
}
void VP8EncoderImpl::VP8InreaseBadPictureCountSend() {
  for (BcManager* m : Managers()) m->InreaseBadPictureCountSend();
}

// Hands the acknowledged frames to each manager, ORs their changed flags and keeps the smallest
// delay: 80 and 120 give 80. Without managers *smallest is left as it was, so the caller's earlier
// round trip stays in force.
void VP8EncoderImpl::VP8UpdateRoundTripDelay(int count, const uint32_t* frames, bool* changed,
                                             int* smallest) {
  std::vector<BcManager*> ms = Managers();
  *changed = false;
  if (ms.empty()) return;
  int least = 100000;
  for (BcManager* m : ms) {
    bool c = false;
    // Starts at the same ceiling as the minimum, so a manager that writes no delay cannot lower
    // the result.
    int delay = 100000;
    m->UpdateRoundTripDelay(count, frames, &c, &delay);
    *changed = *changed || c;
    least = std::min(least, delay);
  }
  *smallest = least;
}

void VP8EncoderImpl::VP8ResetPositionInGoodBadInfoSend(uint32_t frame) {
  for (BcManager* m : Managers()) m->ResetPositionInGoodBadInfoSend(frame);
}
void VP8EncoderImpl::VP8ResetGetGoodBadInfSend() {
  for (BcManager* m : Managers()) m->ResetGetGoodBadInfSend();
}
// The receiver with the most bad pictures decides, so one struggling receiver is enough to trigger
// the intra request in PrivateControlStep.
int VP8EncoderImpl::VP8GetBadPictureCountSend() {
  int largest = 0;
  for (BcManager* m : Managers()) largest = std::max(largest, m->GetBadPictureCountSend());
  return largest;
}
void VP8EncoderImpl::VP8SetIntraRequestSend(int value) {
  for (BcManager* m : Managers()) m->SetIntraRequestSend(value);
}
// A 1 from one receiver outranks other values, because PrivateControlStep also restarts the
// connection for it: 2 and 1 give 1, while 2 and 3 give 3, the last positive one. A single
// manager's value is passed on unchanged.
int VP8EncoderImpl::VP8GetIntraRequestSend() {
  std::vector<BcManager*> ms = Managers();
  if (ms.empty()) return 0;
  if (ms.size() == 1) return ms[0]->GetIntraRequestSend();
  int last_positive = 0;
  for (BcManager* m : ms) {
    const int v = m->GetIntraRequestSend();
    if (v == 1) return 1;
    if (v > 0) last_positive = v;
  }
  return last_positive;
}
bool VP8EncoderImpl::VP8GetBandwidthSendFlag() {
  bool any = false;
  // The call stands to the left of the || so that it is made on each manager, even after an
  // earlier one has answered yes.
  for (BcManager* m : Managers()) any = m->GetBandwidthSendFlag() || any;
  return any;
}
int VP8EncoderImpl::VP8GetTargetSendRate() {
  int largest = 0;
  for (BcManager* m : Managers()) largest = std::max(largest, m->GetTargetSendRate());
  return largest;
}
void VP8EncoderImpl::VP8ResetBandwidthSendFlag() {
  for (BcManager* m : Managers()) m->ResetBandwidthSendFlag();
}
// Unlike VP8GetBandwidthSendFlag this needs agreement: one manager without the flag makes it
// false, and so does having no manager.
bool VP8EncoderImpl::VP8GetInitialBandwidthSendFlag() {
  std::vector<BcManager*> ms = Managers();
  if (ms.empty()) return false;
  for (BcManager* m : ms) {
    if (!m->GetInitialBandwidthSendFlag()) return false;
  }
  return true;
}
void VP8EncoderImpl::VP8ResetInitialBandwidthSendFlag() {
  for (BcManager* m : Managers()) m->ResetInitialBandwidthSendFlag();
}
void VP8EncoderImpl::VP8UpdateInfoAfterEncodeAFrame(uint32_t frame, int size, int quantizer) {
  for (BcManager* m : Managers()) m->UpdateInfoAfterEncodeAFrame(frame, size, quantizer, 4);
}
void VP8EncoderImpl::VP8set_frame_number_enc(uint32_t frame) {
  for (BcManager* m : Managers()) m->set_frame_number_enc(frame);
}
int VP8EncoderImpl::VP8GetEstMaxVideoBandwidth() {
  int largest = 0;
  for (BcManager* m : Managers()) largest = std::max(largest, m->GetEstMaxVideoBandwidth());
  return largest;
}
void VP8EncoderImpl::VP8OnOutgoingMessage() {
  for (BcManager* m : Managers()) m->OnOutgoingMessage();
}

// Merges the receivers' bandwidth results into one target bitrate. A single result is taken as it
// is. Several give the lowest non-zero FEC level, the lowest rate hint, the highest loss and the
// highest send rate, from which the FEC share is then taken. No result gives 0 with the defaults
// set here.
int VP8EncoderImpl::CombineBandwidthChecks(const std::vector<BandwidthCheck>& checks,
                                           int fec_mode, double fec_rate_factor, int* fec_level,
                                           int* rate_hint, int* loss) {
  *fec_level = 0;
  *rate_hint = 5;
  *loss = 0;
  if (checks.empty()) return 0;
  int answer;
  if (checks.size() == 1) {
    *fec_level = checks[0].fec_level;
    *rate_hint = checks[0].rate_hint;
    *loss = checks[0].loss;
    answer = checks[0].target_bitrate;
  } else {
    // Starting from 3 also caps the merged level at 3. Zero levels are passed over, so levels 0
    // and 2 give 2; level_sum tells that case from one where FEC is off everywhere.
    int level = 3;
    int level_sum = 0;
    answer = 0;
    for (const BandwidthCheck& c : checks) {
      if (c.fec_level != 0 && c.fec_level < level) level = c.fec_level;
      level_sum += c.fec_level;
      *rate_hint = std::min(*rate_hint, c.rate_hint);
      *loss = std::max(*loss, c.loss);
      answer = std::max(answer, c.target_send_rate);
    }
    if (level_sum == 0) {
      level = 0;
    } else if (level != 0) {
      // Level 1 keeps half the rate and level 3 three quarters. Send rates 600 and 900 at merged
      // level 2 give 900 * 2 / 3 = 600. Multiplying first keeps the integer division from yielding
      // 0.
      answer = answer * level / (level + 1);
    }
    *fec_level = level;
  }
  if (fec_mode == 1) {
    answer = static_cast<int>(static_cast<float>(answer) * static_cast<float>(fec_rate_factor));
  }
  return answer;
}

int VP8EncoderImpl::VP8check_bandwidth(int area, int* fec_level, int* rate_hint, int* loss,
                                       int key_frame) {
  std::vector<BandwidthCheck> checks;
  for (BcManager* m : Managers()) {
    BandwidthCheck c{0, 5, 0, 0, 0};
    m->check_bandwidth(area, &c.fec_level, &c.rate_hint, &c.loss, key_frame, 0);
    // Both targets are read after check_bandwidth has run on the same manager.
    // CombineBandwidthChecks uses the bitrate for a lone receiver and the send rate when there are
    // several.
    c.target_send_rate = m->GetTargetSendRate();
    c.target_bitrate = m->GetTargetBitrate();
    checks.push_back(c);
  }
  return CombineBandwidthChecks(checks, fec_mode_, fec_rate_factor_, fec_level, rate_hint, loss);
}

// Returns true when the frame should be left out to hold the frame rate. The gap to the newest
// encoded frame settles the clear cases; in between, the intervals recorded over about the last
// second are added up. At 12 frames a second the interval b is 83 ms.
bool VP8EncoderImpl::limit_frames(uint32_t now_ms) {
  const CodecContextExtension& ext = main_->ext();
  const bool private_mode = main_->private_mode();
  const uint32_t b = private_mode && ext.frameRate > 0
                         ? static_cast<uint32_t>(1000 / ext.frameRate)
                         : 66;
  const uint32_t newest = ext.frameTimes[0][0];
  if (newest != 0) {
    // Unsigned subtraction stays right when the millisecond clock wraps. With b at 83, a gap under
    // 41 ms is refused and one over 83 ms passes without a look at the history.
    const uint32_t since = now_ms - newest;
    if (since < b / 2) return true;
    if (since > b) return false;
  }
  const uint32_t horizon = now_ms + b / 8 - 1000;
  int i = 0;
  for (; i < kVp8FrameTimeHistory; ++i) {
    if (ext.frameTimes[i][1] == 0) return false;  // the history ends here
    if (ext.frameTimes[i][0] < horizon) break;
  }
  // If no entry lies within the window, or the history is too short to reach its far edge, the sum
  // says nothing about a full second and the frame passes.
  if (i == kVp8FrameTimeHistory || i == 0) return false;
  uint32_t sum = 0;
  for (int k = 0; k < i; ++k) sum += ext.frameTimes[k][1];
  // With b at 83 the limit is 1010. Eleven earlier frames give 83 + 913 = 996 and the frame
  // passes; twelve give 1079 and it is left out.
  return b + sum > b / 8 + 1000;
}

// Turns a step count into a size on the four-level ladder set up by InitEncode, where level 0 is
// the largest; positive steps therefore ask for a larger picture. It only asks the listener and
// changes no encoder state. A width that is not on the ladder gives -1.
int VP8EncoderImpl::notifyVideoFrameResize(int steps) {
  if (steps < -3 || steps > 3 || listener_ == nullptr) return -1;
  if (steps == 0) return 0;
  const CodecContextExtension& ext = main_->ext();
  int level = -1;
  if (static_cast<uint32_t>(codec_.width) == ext.ladderWidths[0]) {
    level = 0;
  } else if (static_cast<uint32_t>(codec_.width) < ext.ladderWidths[0]) {
    for (int l = 1; l < 4; ++l) {
      if (ext.ladderWidths[l] == static_cast<uint32_t>(codec_.width)) {
        level = l;
        break;
      }
    }
  }
  if (level < 0) return -1;
  // Clamped to the ladder's ends. On a ladder of 480, 340, 240 and 170, -1 step from 480 asks for
  // 340, and 3 steps from 240 ask for 480.
  const int next = std::min(3, std::max(0, level - steps));
  return listener_->onRequestVideoFrameResize(static_cast<int>(ext.ladderWidths[next]),
                                              static_cast<int>(ext.ladderHeights[next]));
}

// Moves the managers' finished reports into the extension: the good and total counts for the
// feedback window, the bad frames for the bridge, and the acknowledged numbers that
// PrivateControlStep searches for a connection. The reports are consumed, so each range is counted
// once.
void VP8EncoderImpl::GatherPictureReports(bool* rtt_changed) {
  CodecContextExtension& ext = main_->ext();
  *rtt_changed = false;
  if (VP8GetGoodBadInfSend() == 0) return;
  uint32_t end = 0;
  const uint32_t start = VP8StartFrameNumberSend(&end);
  const int* fate = VP8GoodBadInfoSend(start, end);
  uint32_t n = end > start ? end - start : 0;
  n = std::min<uint32_t>(n, BcManager::kGoodBadBufferSize);
  ext.reportCount += static_cast<int32_t>(n);
  int good = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (fate != nullptr && fate[i] == 1) {
      ++ext.goodCount;
      // A good picture clears the count, so it measures bad pictures in a row.
      VP8ResetBadPictureCountSend();
      // The array holds 32 numbers; beyond that the last slot is overwritten, which keeps the
      // newest acknowledgement.
      good_frames_[good < 32 ? good : 31] = start + i;
      if (good < 32) ++good;
    } else {
      VP8InreaseBadPictureCountSend();
      main_->ReportBadFrame(start + i);
    }
  }
  if (good > 0) VP8UpdateRoundTripDelay(good, good_frames_, rtt_changed, &ext.rttMs);
  // Only a non-empty range is consumed. With n at 0 there is no last frame, and start + n - 1
  // would name the one before the range.
  if (n > 0) {
    VP8ResetPositionInGoodBadInfoSend(start + n - 1);
    VP8ResetGetGoodBadInfSend();
    // Entries can remain from earlier calls: the list is emptied after an encode, and a frame
    // skipped by the control step never gets that far. The count is clamped before it is used as
    // an index.
    const int old = std::max(0, std::min<int>(ext.ackedCount, kVp8MaxAckedFrames));
    if (old + good <= kVp8MaxAckedFrames) {
      for (int g = 0; g < good; ++g) ext.ackedFrames[old + g] = good_frames_[g];
      ext.ackedCount = old + good;
    } else if (good >= kVp8MaxAckedFrames) {
      for (int g = 0; g < kVp8MaxAckedFrames; ++g) {
        ext.ackedFrames[g] = good_frames_[good - kVp8MaxAckedFrames + g];
      }
      ext.ackedCount = kVp8MaxAckedFrames;
    } else {
      const int keep = kVp8MaxAckedFrames - good;
      for (int g = 0; g < good; ++g) ext.ackedFrames[keep + g] = good_frames_[g];
      ext.ackedCount = kVp8MaxAckedFrames;
    }
  }
}

// Decides what happens to the next frame in private mode. True means leave it out; false means
// encode it, with *key_frame telling whether as a key frame. The step order matters: requests come
// before the limiter, and the connection state before the target that depends on it.
bool VP8EncoderImpl::PrivateControlStep(bool* key_frame, uint32_t now) {
  CodecContextExtension& ext = main_->ext();
  // 1. Paused feedback: count the pause down and skip.
  if (ext.reportCount < 0) {
    if (ext.windowStartMs == -1) {
      ext.windowStartMs = static_cast<int32_t>(now);
    } else if (now - static_cast<uint32_t>(ext.windowStartMs) >= 1001) {
      ext.reportCount = -1;
    }
    // The pause ends after as many frames as the count is below zero, or at the first frame more
    // than a second after it began. InitEncode sets -1, so the first frame after it is skipped
    // here.
    ext.reportCount += 1;
    if (ext.reportCount == 0) ext.windowStartMs = -1;
    return true;
  }
  // 2. The pictures' fate.
  nothing_encoded_yet_ = false;
  bool rtt_changed = false;
  GatherPictureReports(&rtt_changed);

  // 3. Too many bad pictures ask for an intra frame.
  if (VP8GetBadPictureCountSend() > ext.frameRate * 2000 / 1000) {
    VP8SetIntraRequestSend(1);
    VP8ResetBadPictureCountSend();
  }
  // 4. Intra requests.
  const int intra = VP8GetIntraRequestSend();
  if (intra > 0) {
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "VP8 Encoder : Intra request is received from remote");
    // A 1 also drops the connection and keeps asking until a key frame has come out. Another
    // positive value only makes this frame a key frame.
    if (intra == 1) ForceQuickEncKeyFrame(true);
    *key_frame = true;
    VP8SetIntraRequestSend(0);
  }
  // 5. Bandwidth.
  if (VP8GetBandwidthSendFlag() || rtt_changed) {
    int fec = 0, hint = 5, loss = 0;
    int answer = VP8check_bandwidth(ext.width * ext.height, &fec, &hint, &loss, *key_frame ? 1 : 0);
    ext.rateHint = hint;
    ext.fecLevel = ext.savedFecLevel = fec;
    ext.lossValue = loss;
    const int send_rate = VP8GetTargetSendRate();
    // Zero means no estimate, and the earlier send rate stays in use.
    if (send_rate > 0) {
      target_send_rate_ = send_rate;
      bc_->SetTargetSendRate(send_rate);
    }
    if (BcManager::GetDualStreamEnabled()) {
      // Leaves 15 percent of the rate for the low stream: 1000 becomes 850.
      answer = static_cast<int>(static_cast<float>(answer) * 0.85f);
    }
    // This copy survives the cap placed on targetKbps further down, and the target is restored
    // from it once the connection stands.
    config_.rc_target_bitrate = static_cast<unsigned>(std::max(0, answer));
    ext.targetKbps = answer;
    VP8ResetBandwidthSendFlag();
    if (VP8GetInitialBandwidthSendFlag()) VP8ResetInitialBandwidthSendFlag();
  }
  // 6. Feedback window.
  if (ext.windowStartMs == -1) {
    ext.windowStartMs = static_cast<int32_t>(now);
  } else if (ext.reportCount >= 10 && now - static_cast<uint32_t>(ext.windowStartMs) >= 1000) {
    // For example, 45 good of 50 reported gives 90. Until a first window has closed the percentage
    // is 0, which keeps the frame limiter below switched off.
    ext.goodPercent = ext.goodCount * 100 / ext.reportCount;
    ext.goodCount = 0;
    ext.reportCount = 0;
    ext.windowStartMs = static_cast<int32_t>(now);
  }
  // 7. Frame-rate limit.
  if (ext.goodPercent != 0) {
    if (ext.frameRate > codec_.maxFramerate) ext.frameRate = codec_.maxFramerate;
    // A requested key frame is not held up by the limiter.
    if (!*key_frame && limit_frames(now)) return true;
    ext.lastPassTimeMs = static_cast<int32_t>(now);
  }
  // 9. After a key frame its number and time are the connection's anchor.
  if (ext.frameKind == 0) {
    ext.lastKeyFrameNumber = ext.frameNumber;
    ext.lastKeyTimeMs = now;
    *key_frame = false;
  }
  // 8. The frame number's end: start again at 1 with a key frame rather
  // than stop encoding for good.
  if (ext.frameNumber >= kFrameNumberLimit) {
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "VP8Encoder : frame number wraps");
    ext.frameNumber = 0;
    ForceQuickEncKeyFrame(true);
  }
  // 10. Connection and key-frame repetition.
  if (quick_key_) {
    *key_frame = true;
  } else if (ext.connected == 1) {
    // connected: go on
  } else if (last_key_time_ms_ == 0 || now - last_key_time_ms_ >= key_repeat_window_ms_) {
    *key_frame = true;
  } else {
    // Not connected, and the last key frame is still fresh: wait for its acknowledgement. One for
    // an earlier repetition counts too. With key frames 10, 11 and 12 sent since the restart, an
    // acknowledgement of 10 connects.
    bool found = false;
    const int count = std::max(0, std::min<int>(ext.ackedCount, kVp8MaxAckedFrames));
    for (int i = 0; i < count && !found; ++i) {
      const uint32_t a = ext.ackedFrames[i];
      found = a == ext.lastKeyFrameNumber || a == ext.frameNumber ||
              (first_key_number_ != -1 && a < ext.frameNumber &&
               static_cast<int64_t>(a) >= first_key_number_);
    }
    // Nothing is encoded while waiting. Once the repeat window runs out, the branch above sends
    // another key frame.
    if (!found) return true;
    ext.connected = 1;
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "VP8Encoder : Connection Success");
  }
  // 11. FEC level and target.
  if (*key_frame) {
    // Key frames go out at level 1 and at no more than 128 kbps; the level is saved so that the
    // following delta frames can return to it.
    ext.savedFecLevel = ext.fecLevel;
    ext.fecLevel = 1;
    ext.targetKbps = std::min(ext.targetKbps, 128);
  } else if (ext.connected == 1) {
    ext.fecLevel = ext.savedFecLevel;
    ext.targetKbps = static_cast<int32_t>(config_.rc_target_bitrate);
  } else {
    ext.fecLevel = 1;
    ext.targetKbps = std::min(ext.targetKbps, 128);
  }
  // 12. Stream index and the dual stream's non-reference rule.
  ext.streamIndex = 0;
  CodecContextExtension& low = low_->ext();
  low.streamIndex = 1;
  const bool dual = BcManager::GetDualStreamEnabled();
  // In dual-stream mode a delta frame at an even distance from refNumberB is not used as a
  // reference, except right after a key frame: with refNumberB at 10, number 12 qualifies and 13
  // does not. Encode leaves the low stream out for such frames.
  if (dual && !*key_frame && ((ext.frameNumber - ext.refNumberB) % 2) == 0 && !previous_was_key_) {
    ext.nonReference = low.nonReference = 1;
  } else {
    ext.nonReference = low.nonReference = 0;
  }
  non_reference_frame_ = ext.nonReference != 0;
  // Set after the test above, so that the test sees the preceding frame. Skipped frames return
  // earlier and do not change it.
  previous_was_key_ = *key_frame;
  // Kept so that PrivateAfterEncode can put it back if the encoder drops this frame.
  ext.savedFrameKind = ext.frameKind;
  return false;
}

// Brings the control state up to date after the main stream's encode. It has to run before the low
// stream is encoded, because it fills in the low extension's numbers and settles whether that
// stream is encoded for this frame.
void VP8EncoderImpl::PrivateAfterEncode(bool /*key_frame*/, uint32_t now, bool* skipped) {
  CodecContextExtension& ext = main_->ext();
  CodecContextExtension& low = low_->ext();
  const bool produced = ext.dropped == 0;
  // 1. A key frame came out.
  if (produced && ext.frameKind == 0) {
    last_key_time_ms_ = now;
    // Only the first key frame since ForceQuickEncKeyFrame sets this. Repetitions leave it, so
    // late acknowledgements of the earlier ones still connect.
    if (first_key_number_ == -1) first_key_number_ = ext.frameNumber;
    // Cleared only once a key frame has really come out; if the encoder dropped it, the next frame
    // tries again.
    quick_key_ = false;
  }
  // 2.
  if (ext.connected == 1) key_repeat_window_ms_ = 2000;
  const bool dual = BcManager::GetDualStreamEnabled();
  // 3. A key frame is never non-reference.
  if (dual && produced && ext.frameKind == 0) {
    // The mark was set before the encode, when the encoder's choice of a key frame was not yet
    // known. Left in place it would keep this frame from the low stream.
    ext.nonReference = low.nonReference = 0;
    non_reference_frame_ = false;
  }
  // 4. The low stream carries the main stream's numbers.
  low.frameNumber = ext.frameNumber;
  low.refNumberA = ext.refNumberA;
  low.refNumberB = ext.refNumberB;
  low.frameQp = ext.frameQp;
  low.frameKind = ext.frameKind;
  low.frameRate = ext.frameRate;
  if (dual && non_reference_frame_) {
    // The low stream is not encoded for this frame, so no earlier size may enter the sum below.
    low.encodedSize = 0;
    low.streamIndex = 0;
  }
  // 6. The acknowledgements were consumed.
  ext.ackedCount = 0;
  if (!produced) {
    // A dropped frame has no kind of its own. With the earlier kind back, the next control step
    // judges the last real frame, and *skipped makes the empty output count as intended.
    ext.frameKind = ext.savedFrameKind;
    *skipped = true;
    return;
  }
  int size = ext.encodedSize;
  if (dual) size += low.encodedSize + 8;
  bc_->UpdateInfoAfterEncodeAFrame(ext.frameNumber, size, ext.frameQp, 4);
  VP8UpdateInfoAfterEncodeAFrame(ext.frameNumber, size, ext.frameQp);
}

}  // namespace KovraRTC
