/*
 * Detects periodic brightness swings in the luma and evens them out in place. For each frame
 * PreDetection logs the mean and timestamp and estimates the frame rate, then DetectFlicker counts
 * how often the mean swings around its average. When flicker is found, ProcessFrame compares the
 * frame's quantiles with those of recently corrected frames and remaps its pixels. The histories
 * are kept newest first, so frames must come in order. Frames left alone enter the mean history
 * but not the quantile history.
 */
#include "media/video_processing/deflickering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/base/signal_processing/signal_processing.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {
constexpr int kMeanValueScaling = 4;  // Q4 means.
// In luma levels; DetectFlicker shifts it to Q4, giving 160.
constexpr int kZeroCrossingDeadzone = 10;
constexpr uint32_t kMaxSubsampledPixels = (1 << 21) - 1;
// This and the next constant are in Q4 hertz: a tolerance of about 2.4 Hz and a lower limit of 2
// Hz.
constexpr int kFrequencyDeviation = 39;
constexpr int kMinFrequencyToDetect = 32;
constexpr int kNumFlickerBeforeDetect = 2;
// 16 x 90 kHz: ticks to frames per second in Q4.
constexpr uint32_t kRateScale = 1440000;
// Timestamp difference as a signed count, so that equal or going-back RTP
// times are seen as such.
int64_t TicksBetween(uint32_t newer, uint32_t older) {
  // The unsigned subtraction also survives timestamp wrap: newer 100 and older 4294967196 give
  // 200.
  return static_cast<int32_t>(newer - older);
}
}  // namespace

// Cumulative shares in Q11, ascending: 102 is about 5%, 1024 is 50% and 1987 about 97%. All stay
// under 2048, which keeps each rank below the sample count.
const uint16_t VPMDeflickering::prob_uw16_[kNumProbs] = {102,  205,  410,  614,  819,  1024,
                                                          1229, 1434, 1638, 1843, 1946, 1987};
// Weight of the maximum against the minimum in Q15, rising from one half to one in steps of a
// sixteenth.
const uint16_t VPMDeflickering::weight_uw16_[kNumQuants - kMaxOnlyLength] = {
    16384, 18432, 20480, 22528, 24576, 26624, 28672, 30720, 32768};

VPMDeflickering::VPMDeflickering() : id_(0) { Reset(); }

int32_t VPMDeflickering::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

void VPMDeflickering::Reset() {
  mean_buffer_length_ = 0;
  detection_state_ = 0;
  frame_rate_ = 0;
  // A zero timestamp marks an empty slot in the checks below, so both buffers are cleared
  // together.
  std::memset(mean_buffer_, 0, sizeof(mean_buffer_));
  std::memset(timestamp_buffer_, 0, sizeof(timestamp_buffer_));
  // Each row starts at (prob * 255 + 1024) >> 11, the quantiles of a flat
  // histogram.
  quant_hist_uw8_[0][0] = 0;
  // The ends are fixed at 0 and 255, and the twelve measured quantiles sit between them at indexes
  // 1 to 12.
  quant_hist_uw8_[0][kNumQuants - 1] = 255;
  for (int i = 0; i < kNumProbs; ++i)
    quant_hist_uw8_[0][i + 1] = static_cast<uint8_t>((prob_uw16_[i] * 255 + 1024) >> 11);
  for (int i = 1; i < kFrameHistorySize; ++i)
    std::memcpy(quant_hist_uw8_[i], quant_hist_uw8_[0], kNumQuants);
}

int32_t VPMDeflickering::ProcessFrame(I420VideoFrame* frame,
                                      VideoProcessingModule::FrameStats* stats) {
  if (frame == nullptr || frame->IsZeroSize()) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Null frame pointer");
    return -1;
  }
  const int width = frame->width();
  const int height = frame->height();
  if (height < 2 || width < 1) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame size");
    return -1;
  }
  if (stats == nullptr || !VideoProcessingModule::ValidFrameStats(*stats)) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Invalid frame stats");
    return -1;
  }
  // Any result but 0 here, or but 1 from DetectFlicker, leaves the picture and stats unchanged.
  if (PreDetection(frame->timestamp(), *stats) != 0) return 0;
  if (DetectFlicker() != 1) return 0;

  // Quantiles of every 8th row. Ranks are read from a histogram of the
  // subsample, which gives the entries of the sorted subsample without
  // sorting it.
  const uint32_t rows = static_cast<uint32_t>((height - 1) / 8 + 1);
  const uint64_t samples = static_cast<uint64_t>(width) * rows;
  if (samples > kMaxSubsampledPixels) {
    Trace::Add(kTraceError, kTraceVideoProcessing, id_, "Subsampled number of pixels too large");
    return -1;
  }
  const uint32_t n = static_cast<uint32_t>(samples);
  uint8_t* y_plane = frame->buffer(kYPlane);
  const int stride = frame->stride(kYPlane);
  uint32_t histogram[256] = {0};
  // The last row read stays inside the plane: a height of 480 gives 60 rows, ending at row 472.
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = y_plane + static_cast<size_t>(r) * 8 * stride;
    for (int x = 0; x < width; ++x) histogram[row[x]]++;
  }

  uint8_t quant[kNumQuants];
  quant[0] = 0;
  quant[kNumQuants - 1] = 255;
  int level = 0;
  uint32_t below = 0;  // samples under `level`
  for (int i = 0; i < kNumProbs; ++i) {
    // With 1000 samples the median's rank is 500, and the walk stops at the first level whose
    // running count exceeds it. Ranks ascend, so level and below carry over from one quantile to
    // the next.
    const uint32_t rank = static_cast<uint32_t>((static_cast<uint64_t>(n) * prob_uw16_[i]) >> 11);
    while (below + histogram[level] <= rank) below += histogram[level++];
    quant[i + 1] = static_cast<uint8_t>(level);
  }

  std::memmove(quant_hist_uw8_[1], quant_hist_uw8_[0],
               (kFrameHistorySize - 1) * kNumQuants * sizeof(uint8_t));
  std::memcpy(quant_hist_uw8_[0], quant, kNumQuants);

  // About half a second of frames.
  const uint32_t hist_rows =
      std::min<uint32_t>(kFrameHistorySize, (frame_rate_ + (1 << (kMeanValueScaling + 1))) >>
                                                (kMeanValueScaling + 1));
  uint8_t max_quant[kNumQuants];
  uint8_t min_quant[kNumQuants];
  for (int i = 0; i < kNumQuants; ++i) {
    max_quant[i] = 0;
    min_quant[i] = 255;
    // Row 0 now holds this frame, so it takes part in the extremes. At 25 frames a second, 400 in
    // Q4, 13 rows are read; 30 would ask for 16 and is held at 15.
    for (uint32_t r = 0; r < std::max<uint32_t>(hist_rows, 1); ++r) {
      max_quant[i] = std::max(max_quant[i], quant_hist_uw8_[r][i]);
      min_quant[i] = std::min(min_quant[i], quant_hist_uw8_[r][i]);
    }
  }

  // Target levels in Q7: low quantiles between the extremes, high ones at
  // the maximum.
  uint32_t target[kNumQuants];
  for (int i = 0; i < kNumQuants - kMaxOnlyLength; ++i) {
    // Q15 weights times 8-bit levels, shifted by 8, give Q7. For a weight of 24576, a maximum of
    // 120 and a minimum of 80 the target is 14080, which is level 110.
    target[i] = (static_cast<uint32_t>(max_quant[i]) * weight_uw16_[i] +
                 static_cast<uint32_t>(min_quant[i]) * (32768u - weight_uw16_[i])) >> 8;
  }
  for (int i = kNumQuants - kMaxOnlyLength; i < kNumQuants; ++i)
    target[i] = static_cast<uint32_t>(max_quant[i]) << 7;

  uint8_t map[256];
  for (int j = 0; j < 256; ++j) map[j] = static_cast<uint8_t>(j);
  // Draws a straight line between neighbouring quantiles. Targets don't decrease, since both
  // extremes and the weights rise with the index, so the unsigned difference can't wrap.
  for (int i = 1; i < kNumQuants; ++i) {
    const int span = quant[i] - quant[i - 1];
    const uint32_t slope =
        span > 0 ? KovraRtcSpl_DivU32U16(target[i] - target[i - 1], static_cast<uint16_t>(span))
                 : 0;
    // With quantiles 100 and 110 and targets 12800 and 14720 the slope is 192; level 104 reaches
    // 13568 and maps to 106.
    uint16_t acc = static_cast<uint16_t>(target[i - 1]);
    // Both ends are included, so a level shared by two segments keeps the value of the later one.
    for (int j = quant[i - 1]; j <= quant[i]; ++j) {
      const uint32_t level = (static_cast<uint32_t>(acc) + 64) >> 7;
      map[j] = static_cast<uint8_t>(std::min<uint32_t>(level, 255));
      acc = static_cast<uint16_t>(acc + slope);
    }
  }

  for (int y = 0; y < height; ++y) {
    uint8_t* row = y_plane + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) row[x] = map[row[x]];
  }
  // The statistics described the picture before the remap.
  VideoProcessingModule::ClearFrameStats(stats);
  return 0;
}

int32_t VPMDeflickering::PreDetection(uint32_t timestamp,
                                      const VideoProcessingModule::FrameStats& stats) {
  // The shift is done in 64 bits and keeps a fraction: a sum of 1005 over 10 pixels gives 1608,
  // which is 100.5.
  const int32_t mean_val =
      static_cast<int32_t>((static_cast<uint64_t>(stats.sum) << kMeanValueScaling) /
                           stats.pixel_count);
  std::memmove(mean_buffer_ + 1, mean_buffer_, (kMeanBufferLength - 1) * sizeof(int32_t));
  mean_buffer_[0] = mean_val;
  std::memmove(timestamp_buffer_ + 1, timestamp_buffer_,
               (kMeanBufferLength - 1) * sizeof(uint32_t));
  timestamp_buffer_[0] = timestamp;

  // Equal or going-back timestamps say nothing about the rate.
  uint32_t frame_rate = 0;
  // A full buffer gives the rate over 31 intervals; until then the last interval has to do. At 30
  // frames a second that is 3000 ticks, and 1440000 / 3000 = 480, or 30 in Q4.
  if (timestamp_buffer_[kMeanBufferLength - 1] != 0) {
    const int64_t span = TicksBetween(timestamp_buffer_[0], timestamp_buffer_[kMeanBufferLength - 1]);
    if (span <= 0) {
      mean_buffer_length_ = 0;
      return 2;
    }
    frame_rate = static_cast<uint32_t>((int64_t{kRateScale} * (kMeanBufferLength - 1)) / span);
  } else if (timestamp_buffer_[1] != 0) {
    const int64_t span = TicksBetween(timestamp_buffer_[0], timestamp_buffer_[1]);
    if (span <= 0) {
      mean_buffer_length_ = 0;
      return 2;
    }
    frame_rate = static_cast<uint32_t>(kRateScale / span);
  }
  // The length covers about one second, so 480 gives 30 entries. With no rate yet it is 1, which
  // DetectFlicker answers with no decision.
  mean_buffer_length_ = frame_rate == 0 ? 1 : frame_rate >> kMeanValueScaling;
  // Fewer than one frame a second gives no buffer to walk; 32 or more frames
  // a second do not fit the buffer.
  if (mean_buffer_length_ == 0 || mean_buffer_length_ >= kMeanBufferLength) {
    mean_buffer_length_ = 0;
    return 2;
  }

  frame_rate_ = frame_rate;
  // Measures the rate again over just that second, once its oldest slot is filled.
  if (mean_buffer_length_ != 1 && timestamp_buffer_[mean_buffer_length_ - 1] != 0) {
    const int64_t span =
        TicksBetween(timestamp_buffer_[0], timestamp_buffer_[mean_buffer_length_ - 1]);
    if (span <= 0) return 2;
    frame_rate_ = static_cast<uint32_t>((int64_t{kRateScale} * (mean_buffer_length_ - 1)) / span);
  } else if (timestamp_buffer_[1] != 0) {
    const int64_t span = TicksBetween(timestamp_buffer_[0], timestamp_buffer_[1]);
    if (span <= 0) return 2;
    frame_rate_ = static_cast<uint32_t>(kRateScale / span);
  }
  return 0;
}

int32_t VPMDeflickering::DetectFlicker() {
  if (mean_buffer_length_ < 2) return 2;
  const int length = static_cast<int>(mean_buffer_length_);
  // Until the buffer holds that many frames its empty entries would count
  // as black frames and fake a crossing.
  if (timestamp_buffer_[length - 1] == 0) return 2;
  int64_t mean_sum = 0;
  for (int i = 0; i < length; ++i) mean_sum += mean_buffer_[i];
  const int32_t mean = static_cast<int32_t>((mean_sum + length / 2) / length);
  const int32_t deadzone = kZeroCrossingDeadzone << kMeanValueScaling;
  auto state_of = [&](int32_t v) { return v >= mean + deadzone ? 1 : (v <= mean - deadzone ? -1 : 0); };

  int prev_state = state_of(mean_buffer_[0]);
  int crossings = 0;
  for (int i = 1; i < length; ++i) {
    const int state = state_of(mean_buffer_[i]);
    // A start inside the dead zone takes the opposite of the next state, so the first swing out
    // counts too: states 0, 1, -1, 0, 1 give three crossings.
    if (prev_state == 0) prev_state = -state;
    if (state != 0 && state == -prev_state) {
      ++crossings;
      prev_state = state;
    }
  }
  const int64_t span = TicksBetween(timestamp_buffer_[0], timestamp_buffer_[length - 1]);
  if (span <= 0) return 2;
  // Q4 hertz: two crossings per period.
  const int64_t freq = static_cast<int64_t>(crossings) * (kRateScale / 2) / span;
  if (freq <= kMinFrequencyToDetect) return 2;
  const int64_t rate = frame_rate_;
  // Each pair of steps in the loop below adds one frame rate to x, so a rate of zero would never
  // get it past the upper limit.
  if (rate <= 0) return 2;

  // Fold the aliased frequency up towards 100 and 120 Hz.
  int64_t x = freq;
  bool subtract = true;
  const int64_t f100 = 100 << kMeanValueScaling;
  const int64_t f120 = 120 << kMeanValueScaling;
  for (;;) {
    // The two steps alternate to visit each multiple of the frame rate minus and plus freq. For 10
    // Hz at 30 frames a second x goes through 20, 40, 50, 70 and 80 to 100 Hz, where it matches.
    x = subtract ? x + rate - 2 * freq : x + 2 * freq;
    subtract = !subtract;
    if (std::llabs(x - f100) <= kFrequencyDeviation || std::llabs(x - f120) <= kFrequencyDeviation) {
      detection_state_ = kNumFlickerBeforeDetect;
      return 1;
    }
    if (x > f120 + kFrequencyDeviation) return 0;
  }
}

}  // namespace KovraRTC
