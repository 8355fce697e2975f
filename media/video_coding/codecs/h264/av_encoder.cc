/*
 * Encodes I420 frames as H.264 into a main stream and, when dual streaming is on, a small low-rate
 * stream scaled from the same frame. Encode calls EncodeForStream for each stream; for the main
 * one in private mode, PrivateLoop first reads the receivers' reports and decides on rate, key
 * frames and whether the frame is sent at all. The coded units pass through the parser, which adds
 * the SEI, and go to the callback. InitEncode must succeed and a callback be registered before
 * Encode does anything. Most setters only store values that the next frame applies.
 */
#include "media/video_coding/codecs/h264/av_encoder.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {

namespace {

constexpr int kLowFps = 5;
constexpr int kLargeFramePixels = 921600;  // 1280 x 720

// The two modes exclude each other, but both can be false, which leaves a third way of running.
// The globals are read afresh on each call, so InitEncode takes one copy of each and uses it
// throughout.
bool PrivateMode() { return g_tv_fec.load(); }
bool LiveRtp() { return !g_tv_fec.load() && gApplicationMode.load() == 1; }

// Works for v of zero or more: RoundUp(162, 16) is (162 + 15) / 16 * 16 = 176.
int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

// Two straight lines that meet at 15 fps, so the floor has no jump: 10 fps gives 6, 15 gives 9
// from either side, and 30 gives 15 * 0.4 + 9 = 15.
float MinFramerate(float fps) { return fps <= 15 ? fps * 0.6f : (fps - 15) * 0.4f + 9; }

// The customer flag of one application: longer key-frame windows and
// lower rates on weak networks.
bool TovuApp() { return kovra::profile::GetAudioEngineBooleanValue("tovu_app", false); }
bool WeakNetwork() { return gLocalNetworkType.load() == 3 || gRemoteNetworkType.load() == 3; }
int TovuKeyWindowMs() { return WeakNetwork() ? 1000 : 500; }

}  // namespace

AVEncoder::AVEncoder(Clock* clock) : clock_(clock), bc_(BcManager::Instance()) {
  std::memset(&codec_, 0, sizeof(codec_));
  std::memset(acks_, 0, sizeof(acks_));
  for (Stream& s : streams_) std::memset(&s.cfg, 0, sizeof(s.cfg));
}

AVEncoder::~AVEncoder() { Release(); }

// Each step shrinks the width by about the square root of one half, so the area roughly halves.
// Widths are rounded to a multiple of 4 and heights down to an even number. The height comes from
// the first entry's ratio rather than the previous step, so rounding errors do not add up.
// 1280x720 gives 904x508, 640x360, 452x254 and so on, as far as kAvcLadderSize allows. The return
// value counts the filled entries; the rest are left untouched.
int AVEncoder::BuildLadder(int width, int height, int* widths, int* heights) {
  widths[0] = width;
  heights[0] = height;
  int n = 1;
  while (n < kAvcLadderSize) {
    const int w = (static_cast<int>(static_cast<float>(widths[n - 1]) * 0.70711f) + 2) / 4 * 4;
    const int h = static_cast<int>(static_cast<int64_t>(w) * height / width) & ~1;
    if (w < 50 || h < 50) break;
    widths[n] = w;
    heights[n] = h;
    ++n;
  }
  return n;
}

// Pictures with a long side under 640 shrink to 45 percent; larger ones get a long side of 288.
// 320x240 becomes 144x108 and 640x360 becomes 288x162. A square picture takes the last branch.
// Both sizes must be above zero, as each may be a divisor.
void AVEncoder::LowStreamSize(int width, int height, int* lw, int* lh) {
  if (std::max(width, height) < 640) {
    *lw = RoundUp(static_cast<int>(static_cast<float>(width) / 2 * 0.9f), 4);
    *lh = RoundUp(static_cast<int>(static_cast<int64_t>(height) * *lw / width), 2);
  } else if (width > height) {
    *lw = 288;
    *lh = RoundUp(height * 288 / width, 2);
  } else {
    *lh = 288;
    *lw = RoundUp(width * 288 / height, 4);
  }
}

// Scales from a base of 200 for 640x360 at 15 fps, growing more slowly than the area or the frame
// rate does. At 15 fps 1280x720 gets 565 (200 * 4^0.75) with a maximum of 1695. EncodeForStream
// compares the measured averages with this range to choose ladder steps.
void AVEncoder::UpdateBitrateRange(config_t* cfg, int entries) {
  const double fps_term = std::pow(std::max(1.0f, cfg->max_framerate) / 15.0, 0.6);
  for (int i = 0; i < entries; ++i) {
    const double area = static_cast<double>(cfg->ladder_width[i]) * cfg->ladder_height[i];
    cfg->ladder_bitrate[i] = static_cast<int>(200 * fps_term * std::pow(area / (640.0 * 360.0), 0.75));
    cfg->ladder_max_bitrate[i] = 3 * cfg->ladder_bitrate[i];
  }
}

void AVEncoder::SizeBuffers(Stream* s) {
  // An Annex B unit of a picture never exceeds its raw size plus headers
  // (PCM macroblocks are the worst case); the image adds room for the SEI.
  const size_t raw = static_cast<size_t>(s->width) * s->height * 3 / 2;
  s->output.resize(2 * raw + 4096);
  s->image.resize(s->output.size() + kMaxMmString264 + 512);
}

// Copies the size from cfg first, because SizeBuffers works from s.width and s.height. The callers
// must have filled in cfg and released any earlier handle.
int AVEncoder::OpenStream(int index, bool resize) {
  Stream& s = streams_[index];
  s.width = s.cfg.width;
  s.height = s.cfg.height;
  SizeBuffers(&s);
  const int rc = resize ? AVCEncoder_Init_Resize(&s.handle, &s.cfg, s.width, s.height)
                        : AVCEncoder_Init(&s.handle, &s.cfg);
  if (rc < 0) return -1;
  AVCEncoder_SetClock(s.handle, clock_);
  // A fresh handle knows none of the cached values. Setting the cache to -1 makes the next
  // SetWrapper call go through even when the value is the same as before.
  s.set_bitrate = s.set_framerate = s.set_connected = -1;
  return 0;
}

// With a cache given, the value reaches the encoder only when it changes, which lets
// EncodeForStream call this on every frame. The cache describes one handle and has to be reset
// when the handle is replaced. A null last always sends.
void AVEncoder::SetWrapper(Stream* s, int id, int value, int* last) {
  if (last != nullptr) {
    if (*last == value) return;
    *last = value;
  }
  AVCEncoder_SetParameters(s->handle, id, value, nullptr);
}

int32_t AVEncoder::InitEncode(const VideoCodec* settings, int32_t /*cores*/, uint32_t /*payload*/) {
  if (CheckSetting(settings) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, 0, "%s Bad parameters", "InitEncode");
    return -4;
  }
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0,
             "setting 0x%x, streams %d, w %d, h %d, fr %d, maxQP %d, br %d",
             static_cast<unsigned>(settings->codecType), settings->numberOfSimulcastStreams,
             settings->width, settings->height, settings->maxFramerate, settings->qpMax,
             settings->maxBitrate);
  // Width, height and frame rate are divisors further down, so zeros have to stop here.
  if (settings->width == 0 || settings->height == 0 || settings->maxFramerate == 0) return -4;
  // Release also empties receivers_, so back channels have to be registered after this call, not
  // before it.
  const int32_t released = Release();
  if (released < 0) return released;
  codec_ = *settings;
  // The main stream counts as weight 1; the low stream's weight is added to it below.
  weight_sum_ = 1;
  for (Stream& s : streams_) std::memset(&s.cfg, 0, sizeof(s.cfg));
  const bool priv = PrivateMode();
  const bool live = LiveRtp();
  const float fps = settings->maxFramerate;
  encoder_fps_ = fps;

  config_t& m = streams_[0].cfg;
  m.application_mode = kAvcAppMain;
  m.frame_rate_control_mode = kAvcFrcFull;
  m.bitrate = static_cast<int>(settings->maxBitrate);
  m.width = settings->width;
  m.height = settings->height;
  m.max_framerate = fps;
  m.max_qp = static_cast<int>(settings->qpMax);
  m.min_qp = 10;
  m.denoise = 1;
  // Live RTP keeps the caller's quantiser limit and a fixed frame rate, with the minimum equal to
  // the maximum. Otherwise the encoder may lower the rate as far as MinFramerate and the limit is
  // 45.
  if (live) {
    m.application_mode = kAvcAppLive;
    m.frame_rate_control_mode = kAvcFrcOff;
    m.min_framerate = fps;
  } else {
    m.reduced_rate = 1;
    m.max_consecutive_skips = 1;
    m.max_qp = 45;
    m.min_framerate = MinFramerate(fps);
  }
  // Has to follow the mode choice above, since it overrides the frame-rate control, quantiser
  // limit and minimum rate set there. The application mode stays as chosen.
  if (content_mode_ != 0) {
    m.frame_rate_control_mode = kAvcFrcFull;
    m.denoise = 0;
    m.reduced_rate = 1;
    m.max_consecutive_skips = 1;
    m.max_qp = 45;
    m.min_framerate = fps > 15 ? (fps - 15) * 0.4f + 9 : fps * 0.6f;
  }

  config_t& l = streams_[1].cfg;
  int lw = 0, lh = 0;
  LowStreamSize(m.width, m.height, &lw, &lh);
  l.width = lw;
  l.height = lh;
  l.max_framerate = kLowFps;
  l.min_framerate = kLowFps;
  // Taken after the content override, so the low stream inherits the final limit.
  l.max_qp = m.max_qp;
  l.min_qp = 10;
  l.application_mode = priv ? kAvcAppLowPrivate : kAvcAppLive;
  l.frame_rate_control_mode = kAvcFrcOff;
  l.denoise = 1;

  // The low stream's share of the total rate, from its relative width and frame rate. For 640x360
  // at 15 fps the raw weight is 0.45^1.5 * (1/3)^0.75, about 0.132, and 0.132 / 1.132 gives a
  // share of about 0.117. With a maxBitrate of 600 the low stream gets 70 and the main one 530.
  // The rate is held between 30 and 100.
  low_weight_ = static_cast<float>(std::pow(static_cast<double>(lw) / m.width, 1.5) *
                                   std::pow(kLowFps / static_cast<double>(fps), 0.75));
  low_weight_ = std::max(0.1f, low_weight_);
  weight_sum_ += low_weight_;
  low_weight_ /= weight_sum_;
  low_bitrate_ = std::max(30, std::min(100, static_cast<int>(low_weight_ * m.bitrate)));
  // The caller's own low-stream settings win in live mode. They come after the clamp, so a given
  // bitrate may lie outside 30 to 100, and low_weight_ still reflects the default size.
  if (live) {
    if (settings->lowStreamWidth > 0 && settings->lowStreamHeight > 0) {
      l.width = settings->lowStreamWidth & ~1;
      l.height = settings->lowStreamHeight & ~1;
    }
    if (settings->lowStreamMaxBitrate > 0) low_bitrate_ = static_cast<int>(settings->lowStreamMaxBitrate);
    if (settings->lowStreamFramerate > 0) {
      l.max_framerate = l.min_framerate = settings->lowStreamFramerate;
    }
  }
  l.bitrate = low_bitrate_;
  low_bitrate_current_ = low_bitrate_ / 2;
  // The main stream gets what the low stream leaves, but at least 1, because the low stream's
  // floor of 30 can exceed a very small total.
  main_bitrate_ = std::max(1, m.bitrate - low_bitrate_);
  m.bitrate = main_bitrate_;

  ladder_entries_ = BuildLadder(m.width, m.height, m.ladder_width, m.ladder_height);
  UpdateBitrateRange(&m, ladder_entries_);
  // Only the main stream moves along its ladder. For the low stream just the first entry gets a
  // bitrate range.
  BuildLadder(l.width, l.height, l.ladder_width, l.ladder_height);
  UpdateBitrateRange(&l, 1);
  // Their sum is the current ladder entry: level_b_ is the base that picks the bitrate range, and
  // level_a_ counts the steps, 0 to 2, taken from it.
  level_a_ = level_b_ = 0;

  for (int i = 0; i < kStreams; ++i) {
    Stream& s = streams_[i];
    s.parser.reset(new Parser_264());
    // Only the low stream needs planes of its own, as the main one is encoded straight from the
    // frame. The rounding must match the plane offsets worked out in EncodeForStream: 288x162
    // takes 288 * 176 for luma and 144 * 96 for each chroma plane, 78336 bytes in all.
    if (i == 1) {
      s.strides[0] = RoundUp(l.width, 16);
      s.strides[1] = s.strides[2] = RoundUp((l.width + 1) / 2, 16);
      const int h16 = RoundUp(l.height, 16), ch16 = RoundUp((l.height + 1) / 2, 16);
      s.planes.assign(static_cast<size_t>(s.strides[0]) * h16 + 2 * static_cast<size_t>(s.strides[1]) * ch16, 0);
    }
    if (OpenStream(i, false) < 0) {
      Trace::Add(kTraceError, kTraceVideoCoding, 0, "%s x264 open failed for stream %d", "InitEncode", i);
      // Stream 0 may already be open when stream 1 fails, so both are taken down.
      Release();
      return -1;
    }
  }
  Stream& ms = streams_[0];
  AVCEncoder_SetParameters(ms.handle, kAvcSetFecStrength, 6, nullptr);
  AVCEncoder_SetParameters(ms.handle, kAvcSetRefFlag1, 1, nullptr);
  SetWrapper(&ms, kAvcSetBitrate, main_bitrate_, &ms.set_bitrate);
  AVCEncoder_SetParameters(ms.handle, kAvcSetVbvInit, 0, nullptr);
  Stream& ls = streams_[1];
  SetWrapper(&ls, kAvcSetBitrate, (priv || !live) ? low_bitrate_ / 2 : low_bitrate_, &ls.set_bitrate);
  AVCEncoder_SetParameters(ls.handle, kAvcSetKeyInterval, live ? 5 : 6, nullptr);
  AVCEncoder_SetParameters(ls.handle, kAvcSetSpsId, 1 + 20, nullptr);
  const bool movie = kovra::profile::GetAudioEngineIntValue("videoContent", 0) == 1;
  for (Stream& s : streams_) {
    if (movie) {
      Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "Set movie encoding mode.");
      AVCEncoder_SetParameters(s.handle, kAvcSetMovieMode, 40, nullptr);
    }
    AVCEncoder_SetParameters(s.handle, kAvcSetSpeed, 3, nullptr);
  }

  // The back-channel state of an earlier session must not leak in: an old acknowledgement or
  // key-frame number could match a frame of the new stream.
  bc_fps_ = 8;
  connected_ = false;
  ack_count_ = 0;
  newest_ack_ = -1;
  loss_after_ack_ = false;
  bad_pictures_ = 0;
  connected_rate_ = 0;
  last_key_ms_ = -1;
  first_key_number_ = -1;
  low_last_ms_ = -1;
  last_intra_check_ms_ = -1;
  good_results_ = bad_results_ = 0;
  bad_ratio_ = 0;
  last_ratio_ms_ = -1;
  stats_ = Stats();
  inited_ = true;
  // Runs last because it needs the new codec_ size for the retry window and the cleared
  // connected_. The first frame is then requested as a key frame.
  ForceQuickEncKeyFrame(true);
  return 0;
}

// Replaces only the main stream's encoder and carries its running state over. The ladder, the
// levels, the receivers and the low stream stay as they are, so level_a_ + level_b_ still points
// at the right entry afterwards.
int32_t AVEncoder::InitEncode_Resize(const VideoCodec* settings) {
  if (settings == nullptr || settings->width == 0 || settings->height == 0) return -4;
  Stream& s = streams_[0];
  // These have to be read before the release below, which takes the handle away.
  const int short_avg = AVCEncoder_GetParameters(s.handle, kAvcGetShortBitrateAvg);
  const int long_avg = AVCEncoder_GetParameters(s.handle, kAvcGetLongBitrateAvg);
  const int number = AVCEncoder_GetParameters(s.handle, kAvcGetFrameNumber);
  const int stat1 = AVCEncoder_GetParameters(s.handle, kAvcGetStat1);
  const int stat2 = AVCEncoder_GetParameters(s.handle, kAvcGetStat2);
  AVCEncoder_Release(s.handle);
  s.handle = nullptr;
  if (LiveRtp()) s.cfg.application_mode = kAvcAppLive;
  s.cfg.width = settings->width;
  s.cfg.height = settings->height;
  if (OpenStream(0, true) < 0) return -1;
  AVCEncoder_SetParameters(s.handle, kAvcSetShortBitrateAvg, short_avg, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetLongBitrateAvg, long_avg, nullptr);
  // Frame numbers go on from the old encoder's.
  AVCEncoder_SetParameters(s.handle, kAvcSetFrameNumber, number + 1, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetStat2, stat2, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetStat1, stat1, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetFecStrength, 6, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetRefFlag1, 1, nullptr);
  // Goes through although main_bitrate_ may not have changed, because OpenStream has just reset
  // the cache.
  SetWrapper(&s, kAvcSetBitrate, main_bitrate_, &s.set_bitrate);
  AVCEncoder_SetParameters(s.handle, kAvcSetVbvInit, 0, nullptr);
  AVCEncoder_SetParameters(s.handle, kAvcSetSpeed, 3, nullptr);
  return 0;
}

// Encode returns -7 until a callback is set. The pointer is kept as it is, so the object must
// outlive its use here.
int32_t AVEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return 0;
}

int32_t AVEncoder::Release() {
  for (Stream& s : streams_) {
    AVCEncoder_Release(s.handle);
    s.handle = nullptr;
    // Swapping with an empty buffer gives the memory back, which clear() would not promise.
    UnitBuffer().swap(s.image);
    UnitBuffer().swap(s.output);
    std::vector<uint8_t>().swap(s.planes);
  }
  inited_ = false;
  receivers_.clear();
  return 0;
}

int32_t AVEncoder::SetFrameRateToEncoder(uint32_t framerate) {
  if (!inited_ || streams_[0].handle == nullptr) return -7;
  // Only stored here. The next main frame passes it to the encoder, and Encode uses it to space
  // the low stream's frames.
  encoder_fps_ = static_cast<float>(framerate);
  return 0;
}

int32_t AVEncoder::SetMaxVideoBitrate(uint32_t max_kbps, uint32_t live_target_kbps) {
  if (!inited_) return -7;
  // The maximum goes to every registered receiver. The live target changes the main rate only
  // outside private mode, where no receiver reports steer it, and 0 keeps the current rate.
  for (auto& r : receivers_) r.second.manager->SetMaxBandwidthSend(static_cast<int>(max_kbps));
  if (!PrivateMode() && live_target_kbps != 0) main_bitrate_ = static_cast<int>(live_target_kbps);
  return 0;
}

int32_t AVEncoder::SetSendFecLevel(uint32_t level) {
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "SetSendFecLevel: %d", static_cast<int>(level));
  if (!inited_) return -7;
  bc_->SetFecCfgLevel(static_cast<int>(level));
  for (auto& r : receivers_) r.second.manager->SetFecCfgLevel(static_cast<int>(level));
  if (level != 0) {
    // Leaves one part in level + 1 for the redundancy: level 3 with a target of 800 gives the main
    // stream 3 * 800 / 4 = 600. Level 0 leaves the rate alone.
    main_bitrate_ = static_cast<int>(level) * target_send_rate_ / (static_cast<int>(level) + 1);
  }
  return 0;
}

int32_t AVEncoder::SetFecMode(int mode, int interval) {
  Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "SetFecMode: %d, interval %d", mode, interval);
  if (!inited_) return -7;
  bc_->SetFecMode(mode);
  for (auto& r : receivers_) r.second.manager->SetFecMode(mode);
  fec_mode_ = mode;
  fec_interval_ = interval;
  // The share of the rate left for video, larger for longer intervals: 300 gives 0.87, while
  // exactly 200 still gives 0.78. CheckBandwidth applies it only in mode 1.
  fec_factor_ = interval > 1000 ? 0.95 : interval > 500 ? 0.90 : interval > 200 ? 0.87 : 0.78;
  return 0;
}

int32_t AVEncoder::SetCodecApplicationMode(int mode) {
  // Remembered so that the next InitEncode builds its settings from it. An encoder that is already
  // open gets the mode at once, but its cfg is not changed.
  content_mode_ = (mode == 2048 || mode == 2049) ? mode : 0;
  if (streams_[0].handle != nullptr) {
    AVCEncoder_SetParameters(streams_[0].handle, kAvcSetContent, mode, nullptr);
  }
  return 0;
}

int32_t AVEncoder::SetCodecSEIInformation(const uint8_t* data, uint32_t length) {
  // Allows a call before InitEncode. What is set on this parser lasts until InitEncode puts a new
  // one in its place.
  if (streams_[0].parser == nullptr) streams_[0].parser.reset(new Parser_264());
  if (!streams_[0].parser->SetMmString(data, static_cast<int>(length))) return -1;
  return 0;
}

int32_t AVEncoder::Set264spspps(const uint8_t* data, int length) {
  if (streams_[0].parser == nullptr) streams_[0].parser.reset(new Parser_264());
  if (!streams_[0].parser->Derive264Parameter(data, length)) return -1;
  std::printf("Set SPS parameters!\n");
  if (streams_[0].handle != nullptr) AVCEncoder_SetParameters(streams_[0].handle, 1536, 0, nullptr);
  return 0;
}

void AVEncoder::RegisterBcManager(uint32_t uid, BcManager* manager) {
  VideoEncoder::RegisterBcManager(uid, manager);
  if (manager == nullptr) return;
  // insert keeps an existing entry, so registering a uid again does not replace its manager; it
  // has to be deregistered first. The managers are not owned, and each must stay alive until its
  // entry is removed.
  receivers_.insert({uid, Receiver{true, manager}});
}

void AVEncoder::DeRegisterBcManager() { receivers_.clear(); }

void AVEncoder::DeRegisterBcManager(uint32_t uid) { receivers_.erase(uid); }

// Starts the exchange over: key frames are repeated every key_window_ms_ until one is
// acknowledged. The large-picture window is set last and so overrides the application's. When not
// connected, a call with quick false changes only the window and leaves a pending key frame
// pending.
void AVEncoder::ForceQuickEncKeyFrame(bool quick) {
  key_window_ms_ = 320;
  if (TovuApp()) key_window_ms_ = TovuKeyWindowMs();
  if (static_cast<int>(codec_.width) * codec_.height >= kLargeFramePixels) key_window_ms_ = 450;
  if (connected_) {
    quick_key_ = quick;
    first_key_number_ = -1;
    connected_ = false;
  } else if (quick) {
    quick_key_ = true;
  }
}

// Request 1 asks the source for the next smaller size and request 2 for the next larger one,
// within two steps of level_b_. At 1280x720 with both levels 0, request 1 sets level_a_ to 1 and
// asks for 904x508.
int AVEncoder::notifyVideoFrameResize(int request) {
  if (listener_ == nullptr || level_a_ > 2) return 0;
  const int current = level_a_ + level_b_;
  // While the source has not yet delivered the size asked for last time, codec_.width differs from
  // the entry and further requests are ignored.
  if (static_cast<int>(codec_.width) != streams_[0].cfg.ladder_width[current]) return 0;
  if (request == 1) {
    if (level_a_ == 2 || current + 1 >= ladder_entries_) return 0;
    ++level_a_;
  } else if (request == 2) {
    if (level_a_ == 0) return 0;
    --level_a_;
  } else {
    return 0;
  }
  const int entry = level_a_ + level_b_;
  return listener_->onRequestVideoFrameResize(streams_[0].cfg.ladder_width[entry],
                                              streams_[0].cfg.ladder_height[entry]);
}

int32_t AVEncoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo* /*info*/,
                          const std::vector<VideoFrameType>* frame_types) {
  ++stats_.received;
  if (!inited_ || callback_ == nullptr) return -7;
  if (frame.IsZeroSize()) return -4;
  if (PrivateMode()) {
    const bool tovu = TovuApp();
    if (connected_rate_ == 0 && tovu) key_window_ms_ = TovuKeyWindowMs();
    const int bc_rate = bc_->GetTargetSendRate();
    // Without an estimate from the back channel a fixed starting rate is used. The 0 for smaller
    // pictures of the customer application makes EncodeForStream fall back to the receivers'
    // default once connected.
    if (bc_rate <= 0) {
      const int rate = frame.width() * frame.height() < kLargeFramePixels ? (tovu ? 0 : 200) : 400;
      connected_rate_ = rate;
      target_send_rate_ = rate;
    } else if (connected_rate_ == 0) {
      connected_rate_ = bc_rate;
      target_send_rate_ = bc_rate;
    }
  }
  const VideoFrameType type =
      frame_types != nullptr && !frame_types->empty() ? (*frame_types)[0] : kDeltaFrame;
  const int32_t main_rc = EncodeForStream(frame, type, 0);
  // The low stream runs at its own rate: every encoder-rate / 5th frame.
  bool keep_low = false;
  if (BcManager::GetDualStreamEnabled()) {
    const int64_t now = clock_->TimeInMilliseconds();
    static_assert(kLowFps > 0, "low stream rate");
    // Half a frame interval of slack keeps timer jitter from skipping a slot. At 30 fps the
    // threshold is 200 - 16.7 = 183.3 ms, so the sixth frame passes even if it comes a little
    // early, and the fifth, at about 167 ms, does not.
    keep_low = low_last_ms_ < 0 || now - low_last_ms_ >= 1000 / kLowFps - 1000 / (2 * std::max(1.0f, encoder_fps_));
    if (keep_low) low_last_ms_ = now;
  }
  if (!keep_low) return main_rc;
  const int32_t low_rc = EncodeForStream(frame, type, 1);
  // The low stream is tried even when the main one failed, and the main stream's error is the one
  // reported first.
  return main_rc != 0 ? main_rc : low_rc;
}

std::vector<BcManager*> AVEncoder::ActiveManagers() {
  std::vector<BcManager*> out;
  for (auto& r : receivers_) {
    if (r.second.active) out.push_back(r.second.manager);
  }
  return out;
}

// Returns the rate for video after redundancy, or 0 when no receiver is active, which PrivateLoop
// takes as a reason to keep the old rates.
int AVEncoder::CheckBandwidth(int pixels, int* fec_level, int* strength, int* loss) {
  *fec_level = 0;
  *strength = 5;
  *loss = 0;
  if (!PrivateMode()) {
    bc_->check_bandwidth(pixels, fec_level, strength, loss, 0, 0);
    return bc_->GetTargetBitrate();
  }
  const std::vector<BcManager*> ms = ActiveManagers();
  if (ms.empty()) return 0;
  int answer = 0;
  if (ms.size() == 1) {
    ms[0]->check_bandwidth(pixels, fec_level, strength, loss, 0, 0);
    answer = ms[0]->GetTargetBitrate();
  } else {
    // Several receivers share one stream, so the answer uses the highest send rate, the smallest
    // non-zero level, the lowest strength and the worst loss. Levels 0 and 2 with rates 500 and
    // 900 give level 2 and 900 * 2 / 3 = 600. If all levels are 0, nothing is taken off.
    int level = 3, level_sum = 0;
    for (BcManager* m : ms) {
      int f = 0, s = 5, l = 0;
      m->check_bandwidth(pixels, &f, &s, &l, 0, 0);
      if (f != 0 && f < level) level = f;
      level_sum += f;
      *strength = std::min(*strength, s);
      *loss = std::max(*loss, l);
      answer = std::max(answer, m->GetTargetSendRate());
    }
    if (level_sum == 0) {
      level = 0;
    } else {
      answer = answer * level / (level + 1);
    }
    *fec_level = level;
  }
  if (fec_mode_ == 1) answer = static_cast<int>(answer * fec_factor_);
  return answer;
}

// Turns the receivers' reports into rates and key-frame decisions before the main frame is
// encoded. Returns true when the frame must not be sent, and may raise *key but never lowers it.
// The steps depend on their order: activity decides whose reports count, and the acknowledgements
// found in b decide in f whether the connection stands.
bool AVEncoder::PrivateLoop(bool* key, int64_t now, int pixels) {
  const bool dual = BcManager::GetDualStreamEnabled();
  // a. Receivers that stopped reporting are left out instead of holding the
  // loop.
  for (auto& r : receivers_) {
    const int64_t last = r.second.manager->GetLastGoodBadInfoMsgTime();
    const int64_t limit = r.second.manager->GetRequestedStreamType() == 1 ? 4000 : 8000;
    // Applies only with dual streaming. A receiver that has never reported, with a time of 0,
    // stays active.
    r.second.active = !(dual && last > 0 && now - last > limit);
  }
  std::vector<BcManager*> ms = ActiveManagers();
  if (ms.empty()) {
    if (connected_) {
      ForceQuickEncKeyFrame(true);
      *key = true;
    }
    bc_->SetTargetSendRate(0);
  }

  // b. Good/bad reports, combined over every active receiver.
  bool all_reported = !ms.empty();
  // A frame counts as good only when every active receiver decoded it, so nothing is judged until
  // all of them have reported.
  for (BcManager* m : ms) all_reported = all_reported && m->GetGoodBadInfSend() != 0;
  if (all_reported) {
    uint32_t start = 0, end = 0;
    bool first = true;
    for (BcManager* m : ms) {
      const uint32_t s = m->StartFrameNumberSend();
      const uint32_t e = s + static_cast<uint32_t>(std::max(0, m->PositionInGoodBadInfoSend()));
      // Only the overlap of the reports is judged. With one receiver covering 100 to 109 and
      // another 104 to 111, start is 104 and end 110, so frames 104 to 109 are counted. Without an
      // overlap the loop does not run.
      start = first ? s : std::max(start, s);
      end = first ? e : std::min(end, e);
      first = false;
    }
    const int before = ack_count_;
    for (uint32_t f = start; f < end; ++f) {
      bool good = true;
      bool bad = false;
      for (BcManager* m : ms) {
        const uint32_t index = f - m->StartFrameNumberSend();
        // An index past the report buffer reads as 0 and so counts as not decoded.
        const int v = index < static_cast<uint32_t>(BcManager::kGoodBadBufferSize)
                          ? m->GoodBadInfoSend()[index]
                          : 0;
        // 1: the receiver decoded the frame; 0: it did not.
        if (v != 1) {
          good = false;
          bad = true;
        }
      }
      if (good) {
        ++good_results_;
        bad_pictures_ = 0;
        // When the list is full, its last slot is overwritten, so the newest acknowledged frame is
        // always in it.
        if (ack_count_ < kMaxAcks) {
          acks_[ack_count_++] = static_cast<int>(f);
        } else {
          acks_[kMaxAcks - 1] = static_cast<int>(f);
        }
        newest_ack_ = std::max(newest_ack_, static_cast<int>(f));
      } else if (bad) {
        ++bad_results_;
        ++bad_pictures_;
        // A loss matters to the references only if it is newer than the last frame known to have
        // arrived. EncodeForStream passes this on once and clears it.
        if (static_cast<int>(f) > newest_ack_) loss_after_ack_ = true;
      }
    }
    for (BcManager* m : ms) {
      m->ResetPositionInGoodBadInfoSend(end);
      m->ResetGetGoodBadInfSend();
    }
    if (ack_count_ > before) {
      int smallest = 100000;
      for (BcManager* m : ms) {
        bool c = false;
        int d = 100000;
        // Only the acknowledgements added by this call are handed over; older ones may still be in
        // the list from frames that were not sent.
        m->UpdateRoundTripDelay(ack_count_ - before, reinterpret_cast<const uint32_t*>(acks_ + before), &c, &d);
        smallest = std::min(smallest, d);
        if (c) bandwidth_check_due_ = true;
      }
    }
  }

  // c. Too many bad pictures: every receiver asks for an intra picture.
  if (bad_pictures_ > 2 * bc_fps_) {
    for (BcManager* m : ms) m->SetIntraRequestSend(1);
    bad_pictures_ = 0;
  }
  int intra = 0;
  if (ms.empty()) {
    // last_intra_check_ms_ moves on every call, so with no active receiver this fires only after a
    // pause of more than five seconds between frames.
    if (last_intra_check_ms_ >= 0 && now - last_intra_check_ms_ > 5000) intra = 1;
  } else if (ms.size() == 1) {
    intra = ms[0]->GetIntraRequestSend();
  } else {
    // A request of 1 from any receiver wins over other values, because only 1 restarts the
    // connection; the others just make this frame a key frame.
    for (BcManager* m : ms) {
      const int v = m->GetIntraRequestSend();
      if (v == 1) {
        intra = 1;
        break;
      }
      if (v > 0) intra = v;
    }
  }
  last_intra_check_ms_ = now;
  if (intra > 0) {
    *key = true;
    Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "H264 Encoder : Intra request is received from remote");
    if (intra == 1) ForceQuickEncKeyFrame(true);
    // Cleared once taken, or each later frame would become a key frame too.
    for (BcManager* m : ms) m->SetIntraRequestSend(0);
  }

  // d. Bandwidth from the receivers' reports.
  bool bw_flag = bandwidth_check_due_;
  for (BcManager* m : ms) bw_flag = m->GetBandwidthSendFlag() || bw_flag;
  if (bw_flag) {
    int fec = 0, strength = 5, loss = 0;
    const int rate = CheckBandwidth(pixels, &fec, &strength, &loss);
    if (rate > 0) {
      fec_ratio_level_ = fec;
      ref_strength_ = strength;
      loss_max_ = std::max(loss_max_, loss);
      int target = 0;
      for (BcManager* m : ms) target = std::max(target, m->GetTargetSendRate());
      target_send_rate_ = target;
      bc_->SetTargetSendRate(target);
      int main_rate = rate;
      if (BcManager::GetDualStreamEnabled()) {
        // The low stream takes its share first, capped at its configured rate, and the main stream
        // gets the rest. With a share of 0.117 and a cap of 70, a rate of 300 splits into 35 and
        // 265.
        low_bitrate_current_ = std::min(low_bitrate_, static_cast<int>(rate * low_weight_));
        main_rate = std::max(1, rate - low_bitrate_current_);
      }
      main_bitrate_ = main_rate;
      connected_rate_ = main_rate;
    }
    for (BcManager* m : ms) m->ResetBandwidthSendFlag();
    bandwidth_check_due_ = false;
  }

  // e. The back channel's frame rate follows the share of bad pictures.
  UpdateBackChannelFrameRate(now, ms);

  // f. Key frames: repeated each retry window until a receiver acknowledges
  // one; frames in between are not sent.
  if (quick_key_) *key = true;
  if (!connected_ && !*key) {
    // With a window of 320 ms and a key frame sent at 0, frames up to 319 ms are held back; the
    // first one after that becomes a new key frame. An acknowledgement of any frame since the
    // first key frame of the series also counts, since it may arrive after a repeat has gone out.
    if (last_key_ms_ >= 0 && now - last_key_ms_ < key_window_ms_) {
      bool acked = false;
      for (int i = 0; i < ack_count_ && !acked; ++i) {
        const int n = acks_[i];
        acked = n == frame_number_ || n == last_key_number_ ||
                (first_key_number_ >= 0 && n >= first_key_number_ && n <= frame_number_);
      }
      if (!acked) return true;
      connected_ = true;
      Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "H264Encoder : Connection Success");
    } else {
      *key = true;
    }
  }
  return false;
}

// Sets the rate that section c uses as its threshold for bad pictures. It needs at least a second
// and ten results; until then the counts go on growing. A spell without bad pictures keeps the
// last rate.
void AVEncoder::UpdateBackChannelFrameRate(int64_t now, const std::vector<BcManager*>& managers) {
  if (last_ratio_ms_ < 0) last_ratio_ms_ = now;
  const int total = good_results_ + bad_results_;
  if (now - last_ratio_ms_ < 1000 || total < 10) return;
  last_ratio_ms_ = now;
  bad_ratio_ = bad_results_ * 100 / total;
  good_results_ = bad_results_ = 0;
  if (bad_ratio_ == 0) return;
  int rtt = 0;
  for (BcManager* m : managers) {
    int r = 0, loss = 0;
    m->GetRttAndLoss(&r, &loss);
    rtt = std::max(rtt, r);
  }
  const int64_t rtt_term = rtt > 50 ? std::min<int64_t>((rtt - 50) / 50, 10) : 0;
  const int64_t macroblocks = std::max<int64_t>(1, static_cast<int64_t>(codec_.width) * codec_.height / 256);
  // Runs from 12 at 1 percent bad pictures down to 8 at 100 percent, and acts as a floor for the
  // rate-based value. For 640x360 at a main rate of 530, with 20 percent bad and a round trip of
  // 150 ms, by_loss is 800 / 72 = 11 and by_rate is 530000 / (900 * 20) = 29. The larger one is
  // then capped at maxFramerate.
  const int64_t by_loss = 800 / (bad_ratio_ * 34 / 100 + 66);
  const int64_t by_rate = static_cast<int64_t>(main_bitrate_) * 1000 / (macroblocks * (18 + rtt_term));
  int64_t fps = std::max(by_loss, by_rate);
  if (codec_.maxFramerate > 0) fps = std::min<int64_t>(fps, codec_.maxFramerate);
  bc_fps_ = static_cast<double>(fps);
}

int32_t AVEncoder::EncodeForStream(const I420VideoFrame& frame, VideoFrameType type, int index) {
  if (index >= kStreams || index < 0) return -4;
  Stream& s = streams_[index];
  if (s.handle == nullptr) return -7;
  const int64_t now = clock_->TimeInMilliseconds();
  const bool priv = PrivateMode();
  config_t& m = streams_[0].cfg;

  const uint8_t* planes[3];
  int strides[3];
  if (index == 0) {
    const int entry = level_a_ + level_b_;
    // After a resize request the source goes on delivering the old size for a while. Those frames
    // are dropped, without an error, until the width matches the new ladder entry.
    if (frame.width() != m.ladder_width[entry]) {
      ++stats_.dropped;
      return 0;
    }
    if (frame.width() != s.width || frame.height() != s.height) {
      if (frame.height() != m.ladder_height[entry]) return -1;
      // codec_ must follow the real size, because notifyVideoFrameResize and the key-frame window
      // both read it.
      codec_.width = static_cast<uint16_t>(frame.width());
      codec_.height = static_cast<uint16_t>(frame.height());
      if (InitEncode_Resize(&codec_) < 0) return -1;
    }
    // Ladder steps from the wrapper's bitrate and quantiser averages.
    const int S = AVCEncoder_GetParameters(s.handle, kAvcGetShortBitrateAvg);
    const int L = AVCEncoder_GetParameters(s.handle, kAvcGetLongBitrateAvg);
    const int Q = AVCEncoder_GetParameters(s.handle, kAvcGetQpAvg);
    const int frames = AVCEncoder_GetParameters(s.handle, kAvcGetFramesEncoded);
    if (frames > 0) {
      // Averages above the range ask for a larger picture, averages below it for a smaller one. At
      // 15 fps with 1280x720 as the base, the range is 565 to 1695. The request is picked up after
      // the encode.
      if ((S > m.ladder_max_bitrate[level_b_] && L > m.ladder_max_bitrate[level_b_]) ||
          (Q <= 21 && level_a_ == 0)) {
        AVCEncoder_SetParameters(s.handle, kAvcSetResizeRequest, 2, nullptr);
        // Moves the base one entry while the sum, and so the picture size, stays the same. Only
        // the bitrate range for later comparisons changes, along with the room left for level_a_
        // to step.
        if (level_b_ > 0 && level_a_ != 2) {
          --level_b_;
          ++level_a_;
        }
      } else if (S < m.ladder_bitrate[level_b_] && L < m.ladder_bitrate[level_b_] && Q >= 23) {
        AVCEncoder_SetParameters(s.handle, kAvcSetResizeRequest, 1, nullptr);
        if (level_a_ > 0 && level_a_ + level_b_ + 1 < ladder_entries_) {
          ++level_b_;
          --level_a_;
        }
      }
    }
    planes[0] = frame.buffer(kYPlane);
    planes[1] = frame.buffer(kUPlane);
    planes[2] = frame.buffer(kVPlane);
    strides[0] = frame.stride(kYPlane);
    strides[1] = frame.stride(kUPlane);
    strides[2] = frame.stride(kVPlane);
  } else {
    uint8_t* y = s.planes.data();
    // s.planes holds the three planes one after another, with the heights rounded just as
    // InitEncode did when it sized the buffer.
    uint8_t* u = y + static_cast<size_t>(s.strides[0]) * RoundUp(s.height, 16);
    uint8_t* v = u + static_cast<size_t>(s.strides[1]) * RoundUp((s.height + 1) / 2, 16);
    if (libyuv::I420Scale(frame.buffer(kYPlane), frame.stride(kYPlane), frame.buffer(kUPlane),
                          frame.stride(kUPlane), frame.buffer(kVPlane), frame.stride(kVPlane),
                          frame.width(), frame.height(), y, s.strides[0], u, s.strides[1], v,
                          s.strides[2], s.width, s.height, libyuv::kFilterBox) != 0) {
      return -1;
    }
    planes[0] = y;
    planes[1] = u;
    planes[2] = v;
    std::copy(s.strides, s.strides + 3, strides);
  }

  bool key = type == kKeyFrame;
  if (index == 0 && priv) {
    // The number the coming frame will carry, needed before PrivateLoop runs because the
    // acknowledgement test there compares against it.
    frame_number_ = AVCEncoder_GetParameters(s.handle, kAvcGetFramesEncoded) == 0
                        ? 0
                        : AVCEncoder_GetParameters(s.handle, kAvcGetFrameNumber) + 1;
    // Returning here skips the reset of ack_count_ below, so acknowledgements gathered while
    // frames are held back are kept for the next frame.
    if (PrivateLoop(&key, now, frame.width() * frame.height())) {
      ++stats_.dropped;
      return 0;
    }
    const bool tovu = TovuApp();
    const int cap = tovu ? (WeakNetwork() ? 40 : 80) : 128;
    int rate = main_bitrate_;
    if (connected_ && !key) {
      if (connected_rate_ == 0 && tovu) {
        // The receivers' default: the smallest of the active ones, at most
        // 150; 80 without receivers.
        int fallback = 80;
        const std::vector<BcManager*> ms = ActiveManagers();
        if (!ms.empty()) {
          fallback = 150;
          for (BcManager* m : ms) fallback = std::min(fallback, m->GetDefaultSendBitRate());
        }
        connected_rate_ = fallback;
        target_send_rate_ = fallback;
        bc_->SetTargetSendRate(fallback);
      }
      rate = connected_rate_ > 0 ? connected_rate_ : main_bitrate_;
    } else {
      // Key frames and frames sent before the connection stands are held to the cap: a main rate
      // of 530 becomes 128, or 80 or 40 for the customer application.
      rate = std::min(main_bitrate_, cap);
    }
    SetWrapper(&s, kAvcSetBitrate, rate, &s.set_bitrate);
    stats_.rate_sum += static_cast<uint64_t>(rate);
    ++stats_.rate_count;
    // The default strength of 5 gives 6, the value InitEncode and InitEncode_Resize start with.
    AVCEncoder_SetParameters(s.handle, kAvcSetFecStrength, ref_strength_ + 1, nullptr);
    if (ack_count_ > 0) AVCEncoder_SetParameters(s.handle, kAvcSetAckList, ack_count_, acks_);
    // Not needed for a key frame, which does not build on earlier pictures. The flag is dropped
    // either way.
    if (loss_after_ack_ && !key) AVCEncoder_SetParameters(s.handle, kAvcSetLossAfterAck, 0, nullptr);
    loss_after_ack_ = false;
  } else if (index == 0) {
    // Standard RTP has no back channel to repeat key frames: a forced one
    // (a new remote user, a rebuilt pipeline) is the next frame, or the
    // newcomer waits for a key frame that never comes.
    if (quick_key_) key = true;
    // A receiver that lost a frame asks through the back channel: the
    // stream has no periodic key frames to recover from otherwise.
    if (bc_->GetIntraRequestSend() > 0) {
      key = true;
      Trace::Add(kTraceInfo, kTraceVideoCoding, 0, "H264 Encoder : Intra request is received from remote");
      bc_->SetIntraRequestSend(0);
    }
    SetWrapper(&s, kAvcSetBitrate, main_bitrate_, &s.set_bitrate);
  } else {
    SetWrapper(&s, kAvcSetBitrate, priv ? low_bitrate_current_ : low_bitrate_, &s.set_bitrate);
  }
  if (index == 0) {
    SetWrapper(&s, kAvcSetMaxFramerate, static_cast<int>(encoder_fps_), &s.set_framerate);
    SetWrapper(&s, kAvcSetConnected, connected_ ? 1 : 0, &s.set_connected);
  }
  // Must come before the encode call, as it applies to the frame about to be coded.
  if (key) AVCEncoder_SetParameters(s.handle, kAvcSetForceIntra, 1, nullptr);

  const int64_t start_us = clock_->TimeInMicroseconds();
  const int bytes = AVCEncoder_EncodeOneFrame(s.handle, s.output.data(), s.output.size(), planes, strides);
  if (bytes < 0) return -1;
  const uint32_t elapsed_ms = static_cast<uint32_t>((clock_->TimeInMicroseconds() - start_us) / 1000);
  // The encoder has had the list by now, so it starts empty for the next frame, even if no picture
  // came out.
  if (index == 0 && priv) ack_count_ = 0;
  if (bytes == 0) {
    ++stats_.dropped;
    return 0;
  }
  const int number = AVCEncoder_GetParameters(s.handle, kAvcGetFrameNumber);
  const int wrapper_type = AVCEncoder_GetParameters(s.handle, kAvcGetFrameType);
  // key is only a request. What the encoder really produced decides the frame type, the SEI and
  // the key-frame bookkeeping.
  const bool intra = wrapper_type == 1 || wrapper_type == 2;

  s.parser->ParseHead(s.output.data(), bytes);
  if (index == 0 && intra) {
    uint8_t* sei = nullptr;
    int sei_length = 0;
    if (callback_->EncodeSEI(&sei, &sei_length) > 0 && sei != nullptr && sei_length > 0) {
      s.parser->SetMmString(sei, sei_length);
    }
  }
  int length = s.parser->AddSeiInfo(s.image.data(), static_cast<int>(s.image.size()), s.output.data(),
                                    bytes, number);
  if (length < 0) return -1;

  RTPFragmentationHeader fragmentation;
  // Adding the SEI moves the units, so the result is parsed again; the offsets below must refer to
  // s.image, not s.output.
  s.parser->ParseHead(s.image.data(), length);
  const std::vector<int>& offsets = s.parser->nal_offsets();
  const std::vector<int>& sizes = s.parser->nal_sizes();
  const size_t units = std::min(offsets.size(), sizes.size());
  fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units));
  for (size_t i = 0; i < units; ++i) {
    fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(offsets[i]);
    fragmentation.fragmentationLength[i] = static_cast<uint32_t>(sizes[i]);
    fragmentation.fragmentationTimeDiff[i] = 0;
    fragmentation.fragmentationPlType[i] = 0;
  }

  if (index == 0) {
    ++stats_.encoded;
    stats_.total_ms += elapsed_ms;
    stats_.min_ms = stats_.encoded == 1 ? elapsed_ms : std::min(stats_.min_ms, elapsed_ms);
    stats_.max_ms = std::max(stats_.max_ms, elapsed_ms);
    stats_.bytes += static_cast<uint64_t>(length);
    const int request = AVCEncoder_GetParameters(s.handle, kAvcGetResizeRequest);
    // This can change level_a_, after which frames of the present width are dropped until the new
    // size arrives.
    if (request > 0) notifyVideoFrameResize(request);
    AfterMainFrame(intra, number, length, now);
  }

  EncodedImage image(s.image.data(), static_cast<uint32_t>(length), static_cast<uint32_t>(s.image.size()));
  image.frameType = intra ? kKeyFrame : kDeltaFrame;
  image.timeStamp = frame.timestamp();
  image.captureTimeMs = frame.render_time_ms();
  image.encodedWidth = static_cast<uint32_t>(s.width);
  image.encodedHeight = static_cast<uint32_t>(s.height);
  image.rotation = frame.get_rotation();
  image.completeFrame = true;
  callback_->Encoded(image, nullptr, &fragmentation, static_cast<uint32_t>(number), index);
  return 0;
}

// Updates the key-frame and connection state from what was really coded; PrivateLoop relies on it
// for the next frame. It runs before the callback gets the picture.
void AVEncoder::AfterMainFrame(bool intra, int number, int bytes, int64_t now) {
  Stream& s = streams_[0];
  if (intra) {
    last_key_ms_ = now;
    last_key_number_ = number;
    // Only the first key frame of a series is noted, so that late acknowledgements of it still
    // match after repeats.
    if (first_key_number_ < 0) first_key_number_ = number;
    quick_key_ = false;
  }
  if (connected_) {
    // The connection holds only while the encoder reports ack mode 1. Otherwise the next frame
    // goes back to repeating key frames, unless an acknowledgement restores it.
    if (AVCEncoder_GetParameters(s.handle, kAvcGetAckMode) == 1) {
      key_window_ms_ = 2000;
    } else {
      connected_ = false;
    }
  }
  if (!PrivateMode()) return;
  bc_->UpdateInfoAfterEncodeAFrame(static_cast<uint32_t>(number), 0, bytes, 4);
  for (auto& r : receivers_) {
    r.second.manager->UpdateInfoAfterEncodeAFrame(static_cast<uint32_t>(number), 0, bytes, 4);
    int rtt = 0, loss = 0;
    r.second.manager->GetRttAndLoss(&rtt, &loss);
    rtt_max_ = std::max(rtt_max_, rtt);
    loss_max_ = std::max(loss_max_, loss);
  }
  if (listener_ != nullptr) listener_->onLocalVideoQualityStat(bc_->GetTargetSendRate());
  bc_->set_frame_number_enc(static_cast<uint32_t>(number));
  // Key frames and unconnected frames use level 1 rather than the level worked out from the
  // reports.
  const int level = connected_ && !intra ? fec_ratio_level_ : 1;
  if (fec_mode_ == 0) {
    stats_.min_fec = stats_.encoded == 1 ? static_cast<uint32_t>(level)
                                         : std::min(stats_.min_fec, static_cast<uint32_t>(level));
  }
  bc_->set_fec_ratio_level(level, connected_, fec_interval_);
  stats_.bw_sum += static_cast<uint64_t>(std::max(0, bc_->GetEstMaxVideoBandwidth()));
}

int32_t AVEncoder::GetEncoderStatistics(EncoderStats* out) {
  if (!inited_ || out == nullptr) return -1;
  std::memset(out, 0, sizeof(*out));
  out->maxRttMs = static_cast<uint32_t>(rtt_max_);
  out->maxLoss = static_cast<uint32_t>(loss_max_);
  out->totalEncodeMs = stats_.total_ms;
  out->minEncodeMs = stats_.min_ms;
  out->maxEncodeMs = stats_.max_ms;
  out->framesIn = stats_.received;
  out->framesOut = stats_.encoded;
  out->framesSkipped = stats_.dropped;
  out->minFecLevel = stats_.min_fec;
  // The averages stay 0 when no frame was encoded, which also avoids a division by zero.
  if (stats_.encoded > 0) {
    out->avgQp = static_cast<uint32_t>(stats_.bytes / stats_.encoded);
    out->avgTargetKbps =
        stats_.rate_count > 0 ? static_cast<uint32_t>(stats_.rate_sum / stats_.rate_count) : 0;
    out->avgMaxBandwidthKbps = static_cast<uint32_t>(stats_.bw_sum / stats_.encoded);
  }
  // Reading starts a new period: each call covers only the frames since the one before, and the
  // peaks for round trip and loss start again from 0.
  stats_ = Stats();
  rtt_max_ = loss_max_ = 0;
  return 0;
}

}  // namespace KovraRTC
