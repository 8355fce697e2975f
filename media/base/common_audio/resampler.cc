#include "media/base/common_audio/resampler.h"

#include <cstring>
#include <vector>

#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

union Resampler::StateBlock {
  int32_t by2[8];
  KovraRtcSpl_State16khzTo48khz s16_48;
  KovraRtcSpl_State48khzTo16khz s48_16;
  KovraRtcSpl_State8khzTo22khz s8_22;
  KovraRtcSpl_State16khzTo22khz s16_22;
  KovraRtcSpl_State22khzTo16khz s22_16;
  KovraRtcSpl_State22khzTo8khz s22_8;
};

namespace {

int Gcd(int a, int b) {
  while (b != 0) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The stages of the composite ratios work in 10 ms frames of these sizes.
constexpr int k16To48In = 160;
constexpr int k48To16In = 480;
constexpr int k8To22In = 80;
constexpr int k16To22In = 160;
constexpr int k22To16In = 220;
constexpr int k22To8In = 220;

void Up16To48(const int16_t* in, int length, int16_t* out,
              KovraRtcSpl_State16khzTo48khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_16_48_SCRATCH);
  for (int i = 0; i < length; i += k16To48In)
    KovraRtcSpl_Resample16khzTo48khz(in + i, out + 3 * i, state, tmp.data());
}

void Down48To16(const int16_t* in, int length, int16_t* out,
                KovraRtcSpl_State48khzTo16khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_48_16_SCRATCH);
  for (int i = 0; i < length; i += k48To16In)
    KovraRtcSpl_Resample48khzTo16khz(in + i, out + i / 3, state, tmp.data());
}

void Up8To22(const int16_t* in, int length, int16_t* out,
             KovraRtcSpl_State8khzTo22khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_8_22_SCRATCH);
  for (int i = 0; i < length; i += k8To22In)
    KovraRtcSpl_Resample8khzTo22khz(in + i, out + (i * 11) / 4, state,
                                    tmp.data());
}

void Up16To22(const int16_t* in, int length, int16_t* out,
              KovraRtcSpl_State16khzTo22khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_16_22_SCRATCH);
  for (int i = 0; i < length; i += k16To22In)
    KovraRtcSpl_Resample16khzTo22khz(in + i, out + (i * 11) / 8, state,
                                     tmp.data());
}

void Down22To16(const int16_t* in, int length, int16_t* out,
                KovraRtcSpl_State22khzTo16khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_22_16_SCRATCH);
  for (int i = 0; i < length; i += k22To16In)
    KovraRtcSpl_Resample22khzTo16khz(in + i, out + (i * 8) / 11, state,
                                     tmp.data());
}

void Down22To8(const int16_t* in, int length, int16_t* out,
               KovraRtcSpl_State22khzTo8khz* state) {
  std::vector<int32_t> tmp(KOVRA_SPL_RESAMPLE_22_8_SCRATCH);
  for (int i = 0; i < length; i += k22To8In)
    KovraRtcSpl_Resample22khzTo8khz(in + i, out + (i * 4) / 11, state,
                                    tmp.data());
}

}  // namespace

Resampler::Resampler()
    : my_type_(kResamplerSynchronous),
      my_mode_(kResamplerMode1To1),
      my_in_frequency_khz_(0),
      my_out_frequency_khz_(0) {}

Resampler::Resampler(int in_freq, int out_freq, ResamplerType type)
    : Resampler() {
  Reset(in_freq, out_freq, type);
}

Resampler::~Resampler() = default;

void Resampler::FreeState() {
  state1_.reset();
  state2_.reset();
  state3_.reset();
  slave_left_.reset();
  slave_right_.reset();
}

int Resampler::ResetIfNeeded(int in_freq, int out_freq, ResamplerType type) {
  // Whole kHz only: 44100 and 44000 count as the same rate.
  const int in_khz = in_freq / 1000;
  const int out_khz = out_freq / 1000;
  if (in_khz == my_in_frequency_khz_ && out_khz == my_out_frequency_khz_ &&
      type == my_type_) {
    return 0;
  }
  return Reset(in_freq, out_freq, type);
}

int Resampler::Reset(int in_freq, int out_freq, ResamplerType type) {
  FreeState();
  my_in_frequency_khz_ = in_freq / 1000;
  my_out_frequency_khz_ = out_freq / 1000;
  my_type_ = type;

  const int type_nibble = type & 0x0f;
  const int channel_nibble = type & 0xf0;
  if (in_freq <= 0 || out_freq <= 0 || type_nibble > 1 ||
      (channel_nibble != 0x10 && channel_nibble != 0x20)) {
    my_type_ = kResamplerInvalid;
    return -1;
  }

  const int gcd = Gcd(in_freq, out_freq);
  const int in = in_freq / gcd;
  const int out = out_freq / gcd;

  struct Ratio {
    int in;
    int out;
    ResamplerMode mode;
  };
  static const Ratio kRatios[] = {
      {1, 1, kResamplerMode1To1},   {1, 2, kResamplerMode1To2},
      {1, 3, kResamplerMode1To3},   {1, 4, kResamplerMode1To4},
      {1, 6, kResamplerMode1To6},   {1, 12, kResamplerMode1To12},
      {2, 3, kResamplerMode2To3},   {2, 11, kResamplerMode2To11},
      {4, 11, kResamplerMode4To11}, {8, 11, kResamplerMode8To11},
      {11, 16, kResamplerMode11To16}, {11, 32, kResamplerMode11To32},
      {2, 1, kResamplerMode2To1},   {3, 1, kResamplerMode3To1},
      {4, 1, kResamplerMode4To1},   {6, 1, kResamplerMode6To1},
      {12, 1, kResamplerMode12To1}, {3, 2, kResamplerMode3To2},
      {11, 2, kResamplerMode11To2}, {11, 4, kResamplerMode11To4},
      {11, 8, kResamplerMode11To8},
  };
  bool found = false;
  for (const Ratio& r : kRatios) {
    if (r.in == in && r.out == out) {
      my_mode_ = r.mode;
      found = true;
      break;
    }
  }
  if (!found) {
    my_type_ = kResamplerInvalid;
    return -1;
  }

  if (channel_nibble == 0x20) {
    // Stereo: two mono converters of the same kind do the work.
    const ResamplerType mono_type = static_cast<ResamplerType>(0x10 | type_nibble);
    slave_left_.reset(new Resampler(in, out, mono_type));
    slave_right_.reset(new Resampler(in, out, mono_type));
  }

  // One zeroed state per stage; the library's reset functions clear the
  // composite records.
  auto fresh = []() {
    std::unique_ptr<StateBlock> block(new StateBlock);
    memset(block.get(), 0, sizeof(StateBlock));
    return block;
  };
  switch (my_mode_) {
    case kResamplerMode1To1:
      break;
    case kResamplerMode1To2:
    case kResamplerMode2To1:
      state1_ = fresh();
      break;
    case kResamplerMode1To3:
      state1_ = fresh();
      KovraRtcSpl_ResetResample16khzTo48khz(&state1_->s16_48);
      break;
    case kResamplerMode1To4:
    case kResamplerMode4To1:
      state1_ = fresh();
      state2_ = fresh();
      break;
    case kResamplerMode1To6:
      state1_ = fresh();
      state2_ = fresh();
      KovraRtcSpl_ResetResample16khzTo48khz(&state2_->s16_48);
      break;
    case kResamplerMode1To12:
      state1_ = fresh();
      state2_ = fresh();
      state3_ = fresh();
      KovraRtcSpl_ResetResample16khzTo48khz(&state3_->s16_48);
      break;
    case kResamplerMode2To3:
      state1_ = fresh();
      KovraRtcSpl_ResetResample16khzTo48khz(&state1_->s16_48);
      state2_ = fresh();
      break;
    case kResamplerMode2To11:
      state1_ = fresh();
      state2_ = fresh();
      KovraRtcSpl_ResetResample8khzTo22khz(&state2_->s8_22);
      break;
    case kResamplerMode4To11:
      state1_ = fresh();
      KovraRtcSpl_ResetResample8khzTo22khz(&state1_->s8_22);
      break;
    case kResamplerMode8To11:
      state1_ = fresh();
      KovraRtcSpl_ResetResample16khzTo22khz(&state1_->s16_22);
      break;
    case kResamplerMode11To16:
      state1_ = fresh();
      state2_ = fresh();
      KovraRtcSpl_ResetResample22khzTo16khz(&state2_->s22_16);
      break;
    case kResamplerMode11To32:
      state1_ = fresh();
      state2_ = fresh();
      KovraRtcSpl_ResetResample22khzTo16khz(&state2_->s22_16);
      state3_ = fresh();
      break;
    case kResamplerMode3To1:
      state1_ = fresh();
      KovraRtcSpl_ResetResample48khzTo16khz(&state1_->s48_16);
      break;
    case kResamplerMode6To1:
      state1_ = fresh();
      KovraRtcSpl_ResetResample48khzTo16khz(&state1_->s48_16);
      state2_ = fresh();
      break;
    case kResamplerMode12To1:
      state1_ = fresh();
      KovraRtcSpl_ResetResample48khzTo16khz(&state1_->s48_16);
      state2_ = fresh();
      state3_ = fresh();
      break;
    case kResamplerMode3To2:
      state1_ = fresh();
      state2_ = fresh();
      KovraRtcSpl_ResetResample48khzTo16khz(&state2_->s48_16);
      break;
    case kResamplerMode11To2:
      state1_ = fresh();
      KovraRtcSpl_ResetResample22khzTo8khz(&state1_->s22_8);
      state2_ = fresh();
      break;
    case kResamplerMode11To4:
      state1_ = fresh();
      KovraRtcSpl_ResetResample22khzTo8khz(&state1_->s22_8);
      break;
    case kResamplerMode11To8:
      state1_ = fresh();
      KovraRtcSpl_ResetResample22khzTo16khz(&state1_->s22_16);
      break;
  }
  return 0;
}

int Resampler::Push(const int16_t* samples_in, int length_in,
                    int16_t* samples_out, int max_length, int& out_length) {
  if (my_type_ == kResamplerInvalid || (my_type_ & 0x0f) != 0) return -1;
  if (length_in < 0 || max_length < 0) return -1;
  if (length_in > 0 && (samples_in == nullptr || samples_out == nullptr))
    return -1;

  if ((my_type_ & 0xf0) == 0x20) {
    // Interleaved stereo: each channel goes through its own converter.
    if (length_in % 2 != 0) return -1;
    const int half_in = length_in / 2;
    const int half_max = max_length / 2;
    std::vector<int16_t> left_in(half_in), right_in(half_in);
    std::vector<int16_t> left_out(half_max > 0 ? half_max : 1);
    std::vector<int16_t> right_out(half_max > 0 ? half_max : 1);
    for (int i = 0; i < half_in; ++i) {
      left_in[i] = samples_in[2 * i];
      right_in[i] = samples_in[2 * i + 1];
    }
    int left_length = 0, right_length = 0;
    if (slave_left_->Push(left_in.data(), half_in, left_out.data(), half_max,
                          left_length) != 0 ||
        slave_right_->Push(right_in.data(), half_in, right_out.data(),
                           half_max, right_length) != 0 ||
        left_length != right_length) {
      return -1;
    }
    for (int i = 0; i < left_length; ++i) {
      samples_out[2 * i] = left_out[i];
      samples_out[2 * i + 1] = right_out[i];
    }
    out_length = 2 * left_length;
    return 0;
  }
  return PushMono(samples_in, length_in, samples_out, max_length, out_length);
}

int Resampler::PushMono(const int16_t* in, int n, int16_t* out,
                        int max_length, int& out_length) {
  // Block rule and output length of the ratio.
  int block = 1;
  long long output = 0;
  switch (my_mode_) {
    case kResamplerMode1To1: output = n; break;
    case kResamplerMode1To2: output = 2LL * n; break;
    case kResamplerMode1To3: block = 160; output = 3LL * n; break;
    case kResamplerMode1To4: output = 4LL * n; break;
    case kResamplerMode1To6: block = 80; output = 6LL * n; break;
    case kResamplerMode1To12: block = 40; output = 12LL * n; break;
    case kResamplerMode2To3: block = 160; output = 3LL * n / 2; break;
    case kResamplerMode2To11: block = 80; output = 11LL * n / 2; break;
    case kResamplerMode4To11: block = 80; output = 11LL * n / 4; break;
    case kResamplerMode8To11: block = 160; output = 11LL * n / 8; break;
    case kResamplerMode11To16: block = 110; output = 16LL * n / 11; break;
    case kResamplerMode11To32: block = 110; output = 32LL * n / 11; break;
    case kResamplerMode2To1: output = n / 2; break;
    case kResamplerMode3To1: block = 480; output = n / 3; break;
    case kResamplerMode4To1: output = n / 4; break;
    case kResamplerMode6To1: block = 480; output = n / 6; break;
    case kResamplerMode12To1: block = 480; output = n / 12; break;
    case kResamplerMode3To2: block = 240; output = 2LL * n / 3; break;
    case kResamplerMode11To2: block = 220; output = 2LL * n / 11; break;
    case kResamplerMode11To4: block = 220; output = 4LL * n / 11; break;
    case kResamplerMode11To8: block = 220; output = 8LL * n / 11; break;
  }
  if (n % block != 0 || output > max_length) return -1;

  switch (my_mode_) {
    case kResamplerMode1To1:
      if (n > 0) memcpy(out, in, n * sizeof(int16_t));
      break;
    case kResamplerMode1To2:
      KovraRtcSpl_UpsampleBy2(in, n, out, state1_->by2);
      break;
    case kResamplerMode1To3:
      Up16To48(in, n, out, &state1_->s16_48);
      break;
    case kResamplerMode1To4: {
      std::vector<int16_t> tmp(2 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      KovraRtcSpl_UpsampleBy2(tmp.data(), 2 * n, out, state2_->by2);
      break;
    }
    case kResamplerMode1To6: {
      std::vector<int16_t> tmp(2 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      Up16To48(tmp.data(), 2 * n, out, &state2_->s16_48);
      break;
    }
    case kResamplerMode1To12: {
      std::vector<int16_t> tmp(2 * n + 1), tmp2(4 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      KovraRtcSpl_UpsampleBy2(tmp.data(), 2 * n, tmp2.data(), state2_->by2);
      Up16To48(tmp2.data(), 4 * n, out, &state3_->s16_48);
      break;
    }
    case kResamplerMode2To3: {
      std::vector<int16_t> tmp(3 * n + 1);
      Up16To48(in, n, tmp.data(), &state1_->s16_48);
      KovraRtcSpl_DownsampleBy2(tmp.data(), 3 * n, out, state2_->by2);
      break;
    }
    case kResamplerMode2To11: {
      std::vector<int16_t> tmp(2 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      Up8To22(tmp.data(), 2 * n, out, &state2_->s8_22);
      break;
    }
    case kResamplerMode4To11:
      Up8To22(in, n, out, &state1_->s8_22);
      break;
    case kResamplerMode8To11:
      Up16To22(in, n, out, &state1_->s16_22);
      break;
    case kResamplerMode11To16: {
      std::vector<int16_t> tmp(2 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      Down22To16(tmp.data(), 2 * n, out, &state2_->s22_16);
      break;
    }
    case kResamplerMode11To32: {
      std::vector<int16_t> tmp(2 * n + 1), tmp2(16 * n / 11 + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      Down22To16(tmp.data(), 2 * n, tmp2.data(), &state2_->s22_16);
      KovraRtcSpl_UpsampleBy2(tmp2.data(), 16 * n / 11, out, state3_->by2);
      break;
    }
    case kResamplerMode2To1:
      KovraRtcSpl_DownsampleBy2(in, n, out, state1_->by2);
      break;
    case kResamplerMode3To1:
      Down48To16(in, n, out, &state1_->s48_16);
      break;
    case kResamplerMode4To1: {
      std::vector<int16_t> tmp(n / 2 + 1);
      KovraRtcSpl_DownsampleBy2(in, n, tmp.data(), state1_->by2);
      KovraRtcSpl_DownsampleBy2(tmp.data(), n / 2, out, state2_->by2);
      break;
    }
    case kResamplerMode6To1: {
      std::vector<int16_t> tmp(n / 3 + 1);
      Down48To16(in, n, tmp.data(), &state1_->s48_16);
      KovraRtcSpl_DownsampleBy2(tmp.data(), n / 3, out, state2_->by2);
      break;
    }
    case kResamplerMode12To1: {
      std::vector<int16_t> tmp(n / 3 + 1), tmp2(n / 6 + 1);
      Down48To16(in, n, tmp.data(), &state1_->s48_16);
      KovraRtcSpl_DownsampleBy2(tmp.data(), n / 3, tmp2.data(), state2_->by2);
      KovraRtcSpl_DownsampleBy2(tmp2.data(), n / 6, out, state3_->by2);
      break;
    }
    case kResamplerMode3To2: {
      std::vector<int16_t> tmp(2 * n + 1);
      KovraRtcSpl_UpsampleBy2(in, n, tmp.data(), state1_->by2);
      Down48To16(tmp.data(), 2 * n, out, &state2_->s48_16);
      break;
    }
    case kResamplerMode11To2: {
      std::vector<int16_t> tmp(4 * n / 11 + 1);
      Down22To8(in, n, tmp.data(), &state1_->s22_8);
      KovraRtcSpl_DownsampleBy2(tmp.data(), 4 * n / 11, out, state2_->by2);
      break;
    }
    case kResamplerMode11To4:
      Down22To8(in, n, out, &state1_->s22_8);
      break;
    case kResamplerMode11To8:
      Down22To16(in, n, out, &state1_->s22_16);
      break;
  }
  out_length = static_cast<int>(output);
  return 0;
}

}  // namespace KovraRTC
