#include "media/audio_processing/additions/exception_detection_core.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "media/base/common_audio/rdft.h"

namespace {

constexpr int kSubFrame = 80;
constexpr int kBlock = 64;
constexpr int kPart = 128;
constexpr int kEdBins = 65;
constexpr int kFarRingLen = 448;
constexpr int kFarLead = 64;
constexpr int kSpecRingLen = 250;
constexpr int kNearRingLen = 144;
constexpr int kHistLen = 25;
constexpr int kNearHistLen = 50;
constexpr int kHitBins = 32;  // bins 32..63
constexpr int kHitFirst = 32;
constexpr int kReleaseBlocks = 1250;
constexpr int kEchoWindow = 1250;
constexpr float kPhprThreshold = 5.6234136f;  // 15 dB
constexpr float kPnprThreshold = 1.4125376f;  // 3 dB

}  // namespace

// Outside the anonymous namespace: EdCore, declared in the header, holds it.
// A ring of int16 samples.
struct EdSampleRing {
  int16_t data[kNearRingLen];
  int read, count;
  void Reset() {
    read = count = 0;
    std::memset(data, 0, sizeof(data));
  }
  void Write(const int16_t* x, int n) {
    for (int i = 0; i < n; ++i) {
      if (count == kNearRingLen) {  // cannot happen with 80 in, 64 out; keep the newest
        read = (read + 1) % kNearRingLen;
        --count;
      }
      data[(read + count) % kNearRingLen] = x[i];
      ++count;
    }
  }
  void Read(int16_t* x, int n) {
    for (int i = 0; i < n; ++i) {
      x[i] = data[read];
      read = (read + 1) % kNearRingLen;
    }
    count -= n;
  }
};

struct EdCore {
  int rate;
  int mult;
  EdSampleRing low_ring, high_ring;
  float analysis[kPart];
  float far_spec[kSpecRingLen][2 * kEdBins];
  int spec_read, spec_count;  // readable entries after spec_read
  int spec_write;
  int system_delay;
  int known_delay;
  int magic_id, routing_mode;
  float far_level, near_level, far_power, near_power;
  int echo_blocks, far_active, both_active, large_echo_prob;
  int howling_control;
  std::atomic<int> howling_state;
  std::atomic<int> suppressed;
  std::atomic<float> howling_freq;
  std::atomic<int> report;
  int on_count, off_count, level;
  int peak_bin;
  float gain;
  std::atomic<int> instant;
  int full_hist[kHistLen];
  int full_pos;
  int near_hist[kNearHistLen];
  int near_pos;
  std::atomic<int> far_hist[kNearHistLen];
  std::atomic<int> far_pos;
  int near_field;
  float hits[kHitBins];
  uint8_t persist[kHitBins][kHistLen];
  int persist_col;
  // Work buffers: processing allocates nothing.
  float fft[kPart];
  float mag[kEdBins];
  size_t ip[kPart];
  float wt[kPart];
};

struct EdInst {
  int error;
  int16_t initialized;
  int rate;
  int split_rate;
  int device_rate;
  int rate_factor;
  int16_t stream_delay;
  int16_t filtered_delay;
  int known_delay;
  int change_count;
  int16_t last_diff;
  float far_ring[kFarRingLen];
  int far_read, far_count;
  float part[kPart];
  EdCore* core;
};

namespace {

void Transform(EdCore* c, const float* in, float* out) {
  std::memcpy(c->fft, in, sizeof(float) * kPart);
  KovraRtc_rdft(kPart, 1, c->fft, c->ip, c->wt);
  out[0] = c->fft[0];
  out[kEdBins - 1] = c->fft[1];
  out[kEdBins] = 0.0f;
  out[2 * kEdBins - 1] = 0.0f;
  for (int k = 1; k < kEdBins - 1; ++k) {
    out[k] = c->fft[2 * k];
    out[kEdBins + k] = -c->fft[2 * k + 1];
  }
}

void ClearHowling(EdCore* c) {
  c->howling_state.store(0);
  c->suppressed.store(0);
  c->on_count = c->off_count = c->level = 0;
  c->report.store(0);
  c->instant.store(0);
  std::fill(c->full_hist, c->full_hist + kHistLen, 0);
  c->full_pos = 0;
  std::fill(c->near_hist, c->near_hist + kNearHistLen, 0);
  c->near_pos = 0;
  for (auto& f : c->far_hist) f.store(0);
  c->far_pos.store(0);
  c->near_field = 0;
  std::fill(c->hits, c->hits + kHitBins, 0.0f);
  std::memset(c->persist, 0, sizeof(c->persist));
  c->persist_col = 0;
}

void InitCore(EdCore* c, int rate) {
  c->rate = rate;
  c->mult = rate == 8000 ? 1 : 2;
  c->low_ring.Reset();
  c->high_ring.Reset();
  std::fill(c->analysis, c->analysis + kPart, 0.0f);
  std::memset(c->far_spec, 0, sizeof(c->far_spec));
  c->spec_read = c->spec_count = c->spec_write = 0;
  c->system_delay = 0;
  c->known_delay = 0;
  c->far_level = c->near_level = c->far_power = c->near_power = 0.0f;
  c->echo_blocks = c->far_active = c->both_active = 0;
  c->large_echo_prob = 1;
  ClearHowling(c);
  c->peak_bin = -1;
  c->gain = 1.0f;
}

// Moves the read position by n entries (forward when positive), limited by
// what the ring holds; returns the entries moved.
int MoveFarReadPtr(EdCore* c, int n) {
  if (n > 0) {
    n = std::min(n, c->spec_count);
  } else if (n < 0) {
    // Back only over entries still held in the ring.
    const int held = kSpecRingLen - c->spec_count;
    n = -std::min(-n, held);
  }
  c->spec_read = ((c->spec_read + n) % kSpecRingLen + kSpecRingLen) % kSpecRingLen;
  c->spec_count -= n;
  c->system_delay -= 64 * n;
  return n;
}

void BufferFarendPartition(EdCore* c, const float* part) {
  if (c->spec_count == kSpecRingLen) {
    c->spec_read = (c->spec_read + 1) % kSpecRingLen;
    --c->spec_count;
    c->system_delay = std::max(0, c->system_delay - 64);
  }
  Transform(c, part, c->far_spec[c->spec_write]);
  c->spec_write = (c->spec_write + 1) % kSpecRingLen;
  ++c->spec_count;
}

void RefinePeak(const float* mag, int k, float* value, float* position) {
  const float d = mag[k - 1] + mag[k + 1] - 2.0f * mag[k];
  if (static_cast<int>(d) != 0) {
    const float h = (mag[k + 1] - mag[k - 1]) / 2.0f;
    *value = mag[k] - 0.5f * h * h / d;
    *position = k - h / d;
  } else {
    *value = mag[k];
    *position = static_cast<float>(k);
  }
}

int PHPR(const float* mag, int k, float threshold) {
  float peak, pos;
  RefinePeak(mag, k, &peak, &pos);
  const float factors[3] = {0.5f, 2.0f, 3.0f};
  for (float f : factors) {
    const int b = std::min(62, std::max(2, static_cast<int>(f * pos + 0.5f)));
    float n = std::max(mag[b - 1], std::max(mag[b], mag[b + 1]));
    if (n < 0.0f) n = 0.0f;
    if (threshold > peak / (n + 0.01f)) return 0;
  }
  return 1;
}

int PNPR(const float* mag, int k, float threshold) {
  float peak, pos;
  RefinePeak(mag, k, &peak, &pos);
  const int offsets[8] = {-4, -3, -2, -1, 1, 2, 3, 4};
  for (int o : offsets) {
    const float p = pos + o;
    int i = static_cast<int>(p), j = static_cast<int>(p + 1.0f);
    i = std::min(63, i);
    j = std::min(63, j);
    if (i <= 0) i = 1;
    if (j <= 0) j = 1;
    float v = mag[i];
    if (j != i) v += (mag[j] - mag[i]) * (p - i) / (j - i);
    if (threshold > peak / (v + 0.01f)) return 0;
  }
  return 1;
}

void HowlingAnalysis(EdCore* c, const float* x, float voice) {
  float* mag = c->mag;
  mag[0] = 0.0f;
  for (int k = 1; k < 64; ++k) mag[k] = std::sqrt(x[k] * x[k] + x[kEdBins + k] * x[kEdBins + k]);
  float v1 = 0.0f, v2 = 0.0f;
  int b1 = 0, b2 = 0;
  for (int k = 1; k <= 62; ++k) {
    if (mag[k] > v1) {
      v2 = v1;
      b2 = b1;
      v1 = mag[k];
      b1 = k;
    } else if (mag[k] > v2) {
      v2 = mag[k];
      b2 = k;
    }
  }
  if (v1 > 130000.0f) {
    if (b1 >= kHitFirst) c->hits[b1 - kHitFirst] += 1.0f;
    if (b2 >= kHitFirst) c->hits[b2 - kHitFirst] += 1.0f;
  }
  for (float& h : c->hits) h *= 0.99f;

  bool persistent = false;
  for (int b = 0; b < kHitBins; ++b) {
    c->persist[b][c->persist_col] = c->hits[b] >= 10.0f ? 1 : 0;
    int set = 0;
    for (int i = 0; i < kHistLen; ++i) set += c->persist[b][i];
    if (set >= 22) persistent = true;
  }
  c->persist_col = (c->persist_col + 1) % kHistLen;

  c->howling_freq.store(b1 * 16000.0f / 128.0f);

  const bool candidate = b1 >= 4 && v1 >= 160000.0f && PHPR(mag, b1, kPhprThreshold) &&
                         PNPR(mag, b1, kPnprThreshold) && !(voice > 0.9f);
  if (candidate) {
    if (b1 != c->peak_bin) std::fill(c->full_hist, c->full_hist + kHistLen, 0);
    c->peak_bin = b1;
  }
  c->full_hist[c->full_pos] = candidate ? 1 : 0;
  c->full_pos = (c->full_pos + 1) % kHistLen;
  int full_set = 0;
  for (int f : c->full_hist) full_set += f;
  const bool full_band = full_set > 5;

  const int instant = (candidate || persistent) ? 1 : 0;
  c->instant.store(instant);
  c->near_hist[c->near_pos] = instant;
  c->near_pos = (c->near_pos + 1) % kNearHistLen;
  int near_set = 0, far_set = 0;
  for (int i = 0; i < kNearHistLen; ++i) {
    near_set += c->near_hist[i];
    far_set += c->far_hist[i].load(std::memory_order_relaxed);
  }
  if (near_set > 3 && far_set > 3) c->near_field = 1;

  if (instant) {
    c->gain *= (persistent && full_band) ? 0.5f : 0.92f;
  } else {
    c->gain *= 1.002f;
    if (voice > 0.95f) c->gain = 1.0f;
  }
  c->gain = std::min(1.0f, std::max(0.01f, c->gain));

  const bool howling = persistent || full_band;
  if (c->howling_state.load() == 0) {
    if (howling) {
      c->howling_state.store(1);
      c->report.store(1);
      c->on_count = c->off_count = 0;
      c->level = 1;
    }
  } else if (howling) {
    c->off_count = 0;
    const int before = c->on_count++;
    if (before >= 99) {
      c->on_count = 0;
      if (c->level <= 6) c->level += 2;
      c->report.store(1);
    }
  } else if (++c->off_count >= kReleaseBlocks) {
    if (c->level >= 2) {
      c->level -= 2;
      c->off_count = 0;
    } else {
      c->howling_state.store(0);
      c->on_count = c->off_count = c->level = 0;
    }
  }
}

void AnalyseBlock(EdCore* c, const int16_t* block, float voice) {
  float far[2 * kEdBins];
  if (c->spec_count > 0) {
    std::memcpy(far, c->far_spec[c->spec_read], sizeof(far));
    c->spec_read = (c->spec_read + 1) % kSpecRingLen;
    --c->spec_count;
  } else {
    std::fill(far, far + 2 * kEdBins, 0.0f);
  }
  for (int i = 0; i < kBlock; ++i) c->analysis[kBlock + i] = block[i];
  float near[2 * kEdBins];
  Transform(c, c->analysis, near);
  std::memmove(c->analysis, c->analysis + kBlock, sizeof(float) * kBlock);

  if (c->howling_control) HowlingAnalysis(c, near, voice);

  const int lo = 4 / c->mult, len = 24 / c->mult;
  float sf = 0.0f, sn = 0.0f;
  for (int k = lo; k < lo + len; ++k) {
    sf += far[k] * far[k] + far[kEdBins + k] * far[kEdBins + k];
    sn += near[k] * near[k] + near[kEdBins + k] * near[kEdBins + k];
  }
  c->far_power = 0.9f * c->far_power + 0.1f * sf;
  c->near_power = 0.9f * c->near_power + 0.1f * sn;
  c->far_level = 10.0f * std::log10(std::sqrt(c->far_power / len) + 1e-10f);
  c->near_level = 10.0f * std::log10(std::sqrt(c->near_power / len) + 1e-10f);

  if (c->routing_mode == 3) {
    if (c->echo_blocks <= kEchoWindow - 1) {
      if (c->far_level > 35.0f) {
        ++c->far_active;
        if (c->near_level > 35.0f) ++c->both_active;
      }
      ++c->echo_blocks;
    } else {
      c->large_echo_prob = c->far_active >= 251 ? c->both_active * 100 / c->far_active : 1;
      c->echo_blocks = c->far_active = c->both_active = 0;
    }
  }
}

void ProcessFrameCore(EdInst* s, int16_t* low, int16_t* high, int known, float voice) {
  EdCore* c = s->core;
  const bool upper = s->rate == 32000 && high != nullptr;
  c->low_ring.Write(low, kSubFrame);
  if (upper) c->high_ring.Write(high, kSubFrame);
  if (c->system_delay < 80) {
    const int moved = MoveFarReadPtr(c, -(c->mult + 1));
    (void)moved;  // MoveFarReadPtr already raised the system delay
  }
  const int move = (c->known_delay - known - 32) / 64;
  const int moved = MoveFarReadPtr(c, move);
  // The system delay tracks the buffered far end; only the core's own known
  // delay follows the alignment.
  c->system_delay += 64 * moved;
  c->known_delay -= 64 * moved;
  int16_t block[kBlock];
  while (c->low_ring.count >= kBlock) {
    c->low_ring.Read(block, kBlock);
    if (upper && c->high_ring.count >= kBlock) {
      int16_t discard[kBlock];
      c->high_ring.Read(discard, kBlock);
    }
    AnalyseBlock(c, block, voice);
  }
  c->system_delay = std::max(0, c->system_delay - kSubFrame);

  if (c->howling_control && c->howling_state.load() == 1) {
    double before = 0.0, after = 0.0;
    for (int i = 0; i < kSubFrame; ++i) {
      before += static_cast<double>(low[i]) * low[i];
      low[i] = static_cast<int16_t>(low[i] * c->gain);
      after += static_cast<double>(low[i]) * low[i];
    }
    if (upper) std::fill(high, high + kSubFrame, static_cast<int16_t>(0));
    if (voice > 0.9f && after / (before + 0.01) < 0.707) c->suppressed.fetch_add(1);
  }
}

int Fail(EdInst* s, int code) {
  s->error = code;
  return -1;
}

}  // namespace

int KovraRtcEd_Create(EdInst** handle) {
  if (handle == nullptr) return -1;
  *handle = nullptr;
  EdInst* s = new (std::nothrow) EdInst();
  if (s == nullptr) return -1;
  s->core = new (std::nothrow) EdCore();
  if (s->core == nullptr) {
    delete s;
    return -1;
  }
  InitCore(s->core, 16000);
  s->core->howling_control = 0;
  s->core->magic_id = 0;
  s->core->routing_mode = 1;
  s->core->howling_freq.store(0.0f);
  s->initialized = 0;
  *handle = s;
  return 0;
}

int KovraRtcEd_Free(EdInst* s) {
  if (s == nullptr) return -1;
  delete s->core;
  delete s;
  return 0;
}

int KovraRtcEd_Init(EdInst* s, int rate, int device_rate) {
  if (s == nullptr) return -1;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
    return Fail(s, kEdBadParameterError);
  }
  if (device_rate < 1 || device_rate > 96000) return Fail(s, kEdBadParameterError);
  s->rate = rate == 48000 ? 32000 : rate;
  s->split_rate = s->rate == 32000 ? 16000 : s->rate;
  s->device_rate = device_rate;
  s->rate_factor = s->split_rate / 8000;
  std::fill(s->far_ring, s->far_ring + kFarRingLen, 0.0f);
  s->far_read = 0;
  s->far_count = kFarLead;
  s->stream_delay = 0;
  s->filtered_delay = 0;
  s->known_delay = 0;
  s->change_count = 0;
  s->last_diff = 0;
  InitCore(s->core, s->split_rate);
  s->initialized = 42;
  return 0;
}

int KovraRtcEd_set_config(EdInst* s, EdConfig config) {
  if (s == nullptr) return -1;
  if (s->initialized != 42) return Fail(s, kEdUninitializedError);
  if (config.delay_logging >= 2 || config.delay_logging < 0) return Fail(s, kEdBadParameterError);
  return 0;
}

int KovraRtcEd_BufferFarend(EdInst* s, const int16_t* farend, int16_t n) {
  if (s == nullptr) return -1;
  if (farend == nullptr) return Fail(s, kEdNullPointerError);
  if (s->initialized != 42) return Fail(s, kEdUninitializedError);
  if (n != 80 && n != 160) return Fail(s, kEdBadParameterError);
  EdCore* c = s->core;
  c->system_delay += n;
  for (int i = 0; i < n; ++i) {
    if (s->far_count == kFarRingLen) {  // never reached: at most 287 are held
      s->far_read = (s->far_read + 1) % kFarRingLen;
      --s->far_count;
    }
    s->far_ring[(s->far_read + s->far_count) % kFarRingLen] = farend[i];
    ++s->far_count;
  }
  while (s->far_count >= kPart) {
    for (int i = 0; i < kPart; ++i) s->part[i] = s->far_ring[(s->far_read + i) % kFarRingLen];
    BufferFarendPartition(c, s->part);
    s->far_read = (s->far_read + kPart - 64) % kFarRingLen;
    s->far_count -= kPart - 64;
  }
  return 0;
}

int KovraRtcEd_Process(EdInst* s, int16_t* low, int16_t* high, int16_t n, int16_t delay_ms,
                       int /*flag*/, float voice) {
  if (s == nullptr) return -1;
  if (low == nullptr) return Fail(s, kEdNullPointerError);
  if (s->initialized != 42) return Fail(s, kEdUninitializedError);
  if (n != 80 && n != 160) return Fail(s, kEdBadParameterError);
  if (s->rate == 32000 && high == nullptr) return Fail(s, kEdNullPointerError);
  int result = 0;
  if (delay_ms < 0) {
    delay_ms = 0;
    result = Fail(s, kEdBadStreamParameterWarning);
  } else if (delay_ms > 500) {
    delay_ms = 500;
    result = Fail(s, kEdBadStreamParameterWarning);
  }
  s->stream_delay = delay_ms;
  EdCore* c = s->core;
  const int rf = s->rate_factor;
  int current = delay_ms * 8 * rf - c->system_delay + 80 * rf;
  if (current < 64) current += 64 * MoveFarReadPtr(c, 1);
  s->filtered_delay =
      static_cast<int16_t>(std::max(0, static_cast<int>(0.8f * s->filtered_delay + 0.2f * current)));

  const int diff = s->filtered_delay - s->known_delay;
  if (diff >= 225) {
    s->change_count = s->last_diff > 95 ? s->change_count + 1 : 0;
  } else if (s->known_delay > 0 && diff <= 95) {
    s->change_count = s->last_diff < 225 ? s->change_count + 1 : 0;
  } else {
    s->change_count = 0;
  }
  s->last_diff = static_cast<int16_t>(diff);
  if (s->change_count == 51) s->known_delay = std::max(0, s->filtered_delay - 160);
  if (c->system_delay < 8 * rf) {
    s->filtered_delay = 0;
    s->known_delay = 0;
    s->change_count = 0;
    s->last_diff = 0;
  }
  const int subframes = s->split_rate == 8000 ? 1 : 2;
  for (int k = 0; k < subframes && kSubFrame * (k + 1) <= n; ++k) {
    ProcessFrameCore(s, low + kSubFrame * k, high ? high + kSubFrame * k : nullptr, s->known_delay,
                     voice);
  }
  return result;
}

int KovraRtcEd_GetDelayMetrics(EdInst* s, int* median, int* deviation, int* quality) {
  if (s == nullptr) return -1;
  if (median == nullptr || deviation == nullptr || quality == nullptr) {
    return Fail(s, kEdNullPointerError);
  }
  if (s->initialized != 42) return Fail(s, kEdUninitializedError);
  return Fail(s, kEdUnsupportedError);
}

int KovraRtcEd_get_error_code(const EdInst* s) { return s ? s->error : -1; }
EdCore* KovraRtcEd_ed_core(EdInst* s) { return s ? s->core : nullptr; }

int KovraRtcEd_set_special_config(EdInst* s, int magic_id, int routing_mode) {
  if (s == nullptr) return -1;
  s->core->magic_id = magic_id;
  s->core->routing_mode = routing_mode;
  return 0;
}

int KovraRtcEd_large_echo_probability(const EdInst* s) {
  return s ? s->core->large_echo_prob : -1;
}

int KovraRtcEd_set_howling_control(EdInst* s, int on) {
  if (s == nullptr) return -1;
  EdCore* c = s->core;
  if (on) {
    ClearHowling(c);
    c->gain = 1.0f;
  } else {
    c->howling_state.store(0);
    c->suppressed.store(0);
  }
  c->howling_control = on ? 1 : 0;
  return 0;
}

int KovraRtcEd_howling_state(EdInst* s) {
  if (s == nullptr) return -1;
  // The capture thread counts while this runs: read and clear in one step.
  const int count = s->core->suppressed.exchange(0);
  return s->core->howling_state.load() * 1024 + count;
}

int KovraRtcEd_howling_frequency(EdInst* s, float* frequency_hz) {
  if (s == nullptr || frequency_hz == nullptr) return 0;
  *frequency_hz = s->core->howling_freq.load();
  return s->core->report.exchange(0);
}

int KovraRtcEd_instant_howling_state(const EdInst* s) {
  return s ? s->core->instant.load() : -1;
}

int KovraRtcEd_set_farend_howling(EdInst* s, int state) {
  if (s == nullptr) return 0;
  EdCore* c = s->core;
  const int pos = c->far_pos.load();
  c->far_hist[pos].store(state ? 1 : 0);
  c->far_pos.store((pos + 1) % kNearHistLen);
  return 0;
}

float KovraRtcEd_gain(const EdInst* s) { return s ? s->core->gain : 1.0f; }
int KovraRtcEd_near_field(const EdInst* s) { return s ? s->core->near_field : 0; }
int KovraRtcEd_fullband_count(const EdInst* s) {
  if (s == nullptr) return 0;
  int n = 0;
  for (int f : s->core->full_hist) n += f;
  return n;
}
int KovraRtcEd_known_delay(const EdInst* s) { return s ? s->known_delay : 0; }
int KovraRtcEd_filtered_delay(const EdInst* s) { return s ? s->filtered_delay : 0; }
