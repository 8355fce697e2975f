/*
 * Converts 16-bit audio between two rates by choosing filter stages once and then running them in
 * small batches. Init brings rates above 48 kHz down to core rates, picks a core method for that
 * pair, and derives the batch size and the Q16 input step per output. A conversion then passes
 * samples through optional halving stages, the core method and optional doubling stages, with the
 * filter memories in the state carried from batch to batch. Init must succeed first, as its last
 * act sets the mark that Resample checks. The two fixed-ratio converters at the end need only a
 * small caller's array.
 */
#include "media/codecs/silk/silk_resampler.h"

#include <cstring>
#include <numeric>

#include "media/codecs/silk/silk_resampler_private.h"
#include "media/codecs/silk/silk_resampler_tables.h"

using silk_resampler::Down2;
using silk_resampler::Up2;

namespace {

// FracFir reads six samples from each position, so five old samples must stand ahead of the new
// ones.
constexpr int kFracTaps = 6;

// Null sends init to the 2x upsampler path instead. Inputs of 88200 and 176400 Hz can get here
// too, since the pre stages bring them to 44100.
const int32_t* ArmaTable(int32_t out_c) {
  switch (out_c) {
    case 8000: return SKP_Silk_Resampler_80_441_ARMA4_COEFS;
    case 12000: return SKP_Silk_Resampler_120_441_ARMA4_COEFS;
    case 16000: return SKP_Silk_Resampler_160_441_ARMA4_COEFS;
    case 24000: return SKP_Silk_Resampler_240_441_ARMA4_COEFS;
    case 32000: return SKP_Silk_Resampler_320_441_ARMA4_COEFS;
    default: return nullptr;
  }
}

// One batch (at most SKP_SILK_RESAMPLER_MAX_BATCH samples) of the core method.
int CoreBatch(SKP_Silk_resampler_state_struct* S, int16_t* out, const int16_t* in, int32_t len) {
  switch (S->resampler_function) {
    case SKP_SILK_RESAMPLER_COPY:
      std::memcpy(out, in, sizeof(int16_t) * static_cast<size_t>(len));
      return len;
    case SKP_SILK_RESAMPLER_UP2_HQ:
      return Up2(S->sIIR, SKP_Silk_resampler_up2_hq_0, SKP_Silk_resampler_up2_hq_1, 3, out, in,
                 len);
    case SKP_SILK_RESAMPLER_IIR_FIR: {
      // Sized for the doubled case, 5 + 2 x 480 samples; the ARMA path fills only len of the new
      // ones.
      int16_t buf[kFracTaps - 1 + 2 * SKP_SILK_RESAMPLER_MAX_BATCH];
      for (int k = 0; k < kFracTaps - 1; k++) buf[k] = static_cast<int16_t>(S->sFIR[k]);
      int32_t m;
      if (S->up2_function == SKP_SILK_RESAMPLER_UP2_HQ) {
        m = Up2(S->sIIR, SKP_Silk_resampler_up2_hq_0, SKP_Silk_resampler_up2_hq_1, 3,
                buf + kFracTaps - 1, in, len);
      } else if (S->up2_function == SKP_SILK_RESAMPLER_UP2_LQ) {
        m = Up2(S->sIIR, SKP_Silk_resampler_up2_lq_0, SKP_Silk_resampler_up2_lq_1, 2,
                buf + kFracTaps - 1, in, len);
      } else {
        silk_resampler::Arma4(S->sIIR, S->Coefs, buf + kFracTaps - 1, in, len);
        m = len;
      }
      // Starting at position 0 is exact only when the batch before held whole conversion cycles;
      // otherwise carryIndex must supply the fraction left over.
      int64_t index = S->carryIndex ? S->index_Q16 : 0;
      const int n = silk_resampler::FracFir(buf, m, S->invRatio_Q16, &index, out);
      // The position ends at or past the batch end, so the rest is never negative: with m = 960
      // and a position of 963.5, the next batch starts at 3.5.
      if (S->carryIndex) S->index_Q16 = static_cast<int32_t>(index - (static_cast<int64_t>(m) << 16));
      // The last five samples become the next history. This holds even for m below 5, as buf still
      // begins with the old history.
      for (int k = 0; k < kFracTaps - 1; k++) S->sFIR[k] = buf[m + k];
      return n;
    }
    case SKP_SILK_RESAMPLER_DOWN_FIR: {
      if (S->input2x) {
        // Halving is chosen only for 1:4 and 1:6, whose full batches are multiples of 4 or 6
        // samples and therefore even, as Down2 needs.
        int16_t half[SKP_SILK_RESAMPLER_MAX_BATCH / 2];
        const int32_t h = Down2(S->sDown2, half, in, len);
        return silk_resampler::ArFir(S->sIIR, S->sFIR, S->Coefs, S->FIR_Fracs, S->Coefs[0],
                                     S->invRatio_Q16, out, half, h);
      }
      return silk_resampler::ArFir(S->sIIR, S->sFIR, S->Coefs, S->FIR_Fracs, S->Coefs[0],
                                   S->invRatio_Q16, out, in, len);
    }
    default:
      return 0;
  }
}

// The core method over any count, in batches.
int32_t RunCore(SKP_Silk_resampler_state_struct* S, int16_t* out, const int16_t* in,
                int32_t len) {
  int32_t written = 0;
  while (len > 0) {
    // A batchSize of 0 would keep this loop from ending. Init gives each accepted rate pair a
    // positive one, and Resample turns away records without the mark.
    const int32_t n = len < S->batchSize ? len : S->batchSize;
    written += CoreBatch(S, out + written, in, n);
    in += n;
    len -= n;
  }
  return written;
}

}  // namespace

int SKP_Silk_resampler_init(SKP_Silk_resampler_state_struct* S, int32_t Fs_Hz_in,
                            int32_t Fs_Hz_out) {
  // Clearing first means that a rejected rate leaves no mark from an earlier setup, so later
  // conversions return -1.
  std::memset(S, 0, sizeof(*S));
  if (Fs_Hz_in < 8000 || Fs_Hz_in > 192000 || Fs_Hz_out < 8000 || Fs_Hz_out > 192000)
    return -1;

  // Equal rates copy, whatever the rate: no stage could improve on that.
  if (Fs_Hz_in != Fs_Hz_out) {
    // 192000 / 4 and 96000 / 2 are both 48000, so the core never filters above that rate and 10 ms
    // fits a 480-sample batch.
    S->nPreDownsamplers = Fs_Hz_in > 96000 ? 2 : (Fs_Hz_in > 48000 ? 1 : 0);
    S->nPostUpsamplers = Fs_Hz_out > 96000 ? 2 : (Fs_Hz_out > 48000 ? 1 : 0);
  }
  if (S->nPreDownsamplers + S->nPostUpsamplers > 0) {
    // The shift stops at 13 because 192000 << 13 is 1572864000, which fits 32 bits, while one more
    // bit would overflow.
    S->ratio_Q16 = ((Fs_Hz_out << 13) / Fs_Hz_in) << 3;
    while ((static_cast<int64_t>(S->ratio_Q16) * Fs_Hz_in >> 16) < Fs_Hz_out) S->ratio_Q16++;
    S->batchSizePrePost = Fs_Hz_in / 100;
    if (Fs_Hz_in % 100 != 0 || Fs_Hz_out % 100 != 0) {
      // Whole cycles within 20 ms, so that no batch ends between outputs.
      const int32_t cycle = Fs_Hz_in / std::gcd(Fs_Hz_in, Fs_Hz_out);
      // For 96000 to 11025 Hz the cycle is 1280 samples, within the 1920 of 20 ms, so the batch
      // becomes 1280.
      if (cycle <= Fs_Hz_in / 50) S->batchSizePrePost = (Fs_Hz_in / 50 / cycle) * cycle;
    }
    S->down_pre_function = S->nPreDownsamplers == 2 ? SKP_SILK_RESAMPLER_DOWN4
                           : S->nPreDownsamplers == 1 ? SKP_SILK_RESAMPLER_DOWN2
                                                      : SKP_SILK_RESAMPLER_NONE;
    S->up_post_function = S->nPostUpsamplers == 2 ? SKP_SILK_RESAMPLER_UP4
                          : S->nPostUpsamplers == 1 ? SKP_SILK_RESAMPLER_UP2_HQ
                                                    : SKP_SILK_RESAMPLER_NONE;
  }
  const int32_t in_c = Fs_Hz_in >> S->nPreDownsamplers;
  const int32_t out_c = Fs_Hz_out >> S->nPostUpsamplers;

  // A batch must be a whole number of conversion cycles, or its last output
  // would be counted twice or lost where the next batch restarts.
  if (in_c % 100 == 0 && out_c % 100 == 0) {
    // Equal rates above 48 kHz exceed the 480 limit here, 960 at 96 kHz, which is fine because the
    // copy method uses no local buffer.
    S->batchSize = in_c / 100;
  } else {
    const int32_t cycle = in_c / std::gcd(in_c, out_c);
    S->batchSize = cycle <= SKP_SILK_RESAMPLER_MAX_BATCH
                       ? (SKP_SILK_RESAMPLER_MAX_BATCH / cycle) * cycle
                       : SKP_SILK_RESAMPLER_MAX_BATCH;
    // For example, 48000 to 11025 Hz has a cycle of 640 samples, more than one batch can hold.
    S->carryIndex = cycle > SKP_SILK_RESAMPLER_MAX_BATCH;
  }

  int shift = 14;
  if (out_c == in_c) {
    S->resampler_function = SKP_SILK_RESAMPLER_COPY;
  } else if (out_c == 2 * in_c) {
    S->resampler_function = SKP_SILK_RESAMPLER_UP2_HQ;
  } else if (out_c > in_c) {
    S->resampler_function = SKP_SILK_RESAMPLER_IIR_FIR;
    S->up2_function = in_c <= 24000 ? SKP_SILK_RESAMPLER_UP2_HQ : SKP_SILK_RESAMPLER_UP2_LQ;
    // In the IIR/FIR method this flag only makes the step below count doubled samples; CoreBatch
    // chooses the filter by up2_function.
    S->input2x = 1;
  } else {
    struct FirCase {
      int32_t out, in;  // out : in
      int32_t phases;
      const int32_t* table;
      int32_t halve;
    };
    // The ratios all differ, so at most one row matches. The last two rows reuse the 1:2 and 1:3
    // filters after a halving, which turns 1:4 into 1:2 and 1:6 into 1:3.
    const FirCase cases[] = {
        {3, 4, 3, SKP_Silk_Resampler_3_4_COEFS, 0}, {2, 3, 2, SKP_Silk_Resampler_2_3_COEFS, 0},
        {1, 2, 1, SKP_Silk_Resampler_1_2_COEFS, 0}, {3, 8, 3, SKP_Silk_Resampler_3_8_COEFS, 0},
        {1, 3, 1, SKP_Silk_Resampler_1_3_COEFS, 0}, {1, 4, 1, SKP_Silk_Resampler_1_2_COEFS, 1},
        {1, 6, 1, SKP_Silk_Resampler_1_3_COEFS, 1},
    };
    for (const FirCase& c : cases) {
      if (static_cast<int64_t>(out_c) * c.in == static_cast<int64_t>(in_c) * c.out) {
        S->resampler_function = SKP_SILK_RESAMPLER_DOWN_FIR;
        S->FIR_Fracs = c.phases;
        S->Coefs = c.table;
        S->input2x = c.halve;
        if (c.halve) shift = 13;
        break;
      }
    }
    if (S->resampler_function == SKP_SILK_RESAMPLER_NONE) {
      S->resampler_function = SKP_SILK_RESAMPLER_IIR_FIR;
      const int32_t* arma = in_c == 44100 ? ArmaTable(out_c) : nullptr;
      if (arma) {
        S->up2_function = SKP_SILK_RESAMPLER_NONE;
        S->Coefs = arma;
      } else {
        S->up2_function = in_c <= 24000 ? SKP_SILK_RESAMPLER_UP2_HQ : SKP_SILK_RESAMPLER_UP2_LQ;
        S->input2x = 1;
      }
    }
  }
  if (S->resampler_function == SKP_SILK_RESAMPLER_IIR_FIR && S->input2x) shift = 15;

  if (S->resampler_function == SKP_SILK_RESAMPLER_IIR_FIR ||
      S->resampler_function == SKP_SILK_RESAMPLER_DOWN_FIR) {
    const int64_t inScaled = static_cast<int64_t>(in_c) << shift;
    // The step is rounded up, since a short one yields an extra output. For 8000 to 12000 Hz the
    // division gives 87380 and the loop raises it to 87382. A batch of 80 samples, doubled to 160,
    // ends at 10485760; 120 steps reach 10485840, so 120 outputs are written. With 87381 they
    // would reach only 10485720 and a 121st would follow.
    S->invRatio_Q16 = static_cast<int32_t>((inScaled / out_c) << 2);
    // Exactly in input units: doubled input counts twice, halved input half.
    const int64_t target = shift == 15 ? 2 * static_cast<int64_t>(in_c) : in_c;
    const int64_t outUnits = shift == 13 ? 2 * static_cast<int64_t>(out_c) : out_c;
    while ((static_cast<int64_t>(S->invRatio_Q16) * outUnits >> 16) < target) S->invRatio_Q16++;
  }
  S->magic_number = SKP_SILK_RESAMPLER_MAGIC;
  return 0;
}

int SKP_Silk_resampler_clear(SKP_Silk_resampler_state_struct* S) {
  std::memset(S->sIIR, 0, sizeof(S->sIIR));
  std::memset(S->sFIR, 0, sizeof(S->sFIR));
  std::memset(S->sDown2, 0, sizeof(S->sDown2));
  std::memset(S->sDownPre, 0, sizeof(S->sDownPre));
  std::memset(S->sUpPost, 0, sizeof(S->sUpPost));
  // The carried position belongs to the old signal just as the filter memories do, so a new signal
  // must start from 0.
  S->index_Q16 = 0;
  return 0;
}

int SKP_Silk_resampler(SKP_Silk_resampler_state_struct* S, int16_t out[], const int16_t in[],
                       int32_t inLen) {
  return silk_resampler::Resample(S, out, in, inLen) < 0 ? -1 : 0;
}

int32_t silk_resampler::Resample(SKP_Silk_resampler_state_struct* S, int16_t out[],
                                 const int16_t in[], int32_t inLen) {
  // A length of 0 passes this check and returns 0 with the state untouched.
  if (S->magic_number != SKP_SILK_RESAMPLER_MAGIC || inLen < 0) return -1;
  if (S->nPreDownsamplers + S->nPostUpsamplers == 0) return RunCore(S, out, in, inLen);
  int32_t total = 0;
  // Pre and post stages work on 10 ms of input at a time.
  // Up to 20 ms at 192 kHz in, the core's side at most 20 ms at 48 kHz.
  int16_t mid[3840];
  int16_t coreIn[1920];
  int16_t coreOut[1024];
  while (inLen > 0) {
    const int32_t n = inLen < S->batchSizePrePost ? inLen : S->batchSizePrePost;
    const int16_t* cin = in;
    int32_t cinLen = n;
    if (S->nPreDownsamplers == 1) {
      cinLen = Down2(S->sDownPre, coreIn, in, n);
      cin = coreIn;
    } else if (S->nPreDownsamplers == 2) {
      const int32_t h = Down2(S->sDownPre, mid, in, n);
      // Each 2x stage has six state values of its own, so the second stage must use the upper half
      // of the array.
      cinLen = Down2(S->sDownPre + 6, coreIn, mid, h);
      cin = coreIn;
    }
    int32_t m;
    if (S->nPostUpsamplers == 0) {
      m = RunCore(S, out, cin, cinLen);
    } else {
      // The core writes to a local buffer here because the doubling stages still have to read its
      // samples while filling out.
      const int32_t c = RunCore(S, coreOut, cin, cinLen);
      if (S->nPostUpsamplers == 1) {
        m = Up2(S->sUpPost, SKP_Silk_resampler_up2_hq_0, SKP_Silk_resampler_up2_hq_1, 3, out,
                coreOut, c);
      } else {
        const int32_t h = Up2(S->sUpPost, SKP_Silk_resampler_up2_hq_0,
                              SKP_Silk_resampler_up2_hq_1, 3, mid, coreOut, c);
        m = Up2(S->sUpPost + 6, SKP_Silk_resampler_up2_hq_0, SKP_Silk_resampler_up2_hq_1, 3,
                out, mid, h);
      }
    }
    out += m;
    total += m;
    in += n;
    inLen -= n;
  }
  return total;
}

void SKP_Silk_resampler_down2_3(int32_t S[6], int16_t out[], const int16_t in[], int32_t inLen) {
  // Chunks of whole 3-sample cycles keep the two phases aligned.
  while (inLen > 0) {
    // 480 is a multiple of 3, so each full chunk gives exactly 320 outputs and the next may start
    // at position 0.
    const int32_t n = inLen < SKP_SILK_RESAMPLER_MAX_BATCH ? inLen : SKP_SILK_RESAMPLER_MAX_BATCH;
    // 98304 is 1.5 in Q16. The state holds two recursive values, then the three history values of
    // a 4-tap filter.
    out += silk_resampler::ArFir(S, S + 2, SKP_Silk_Resampler_2_3_LQ_COEFS, 2, 4, 98304, out, in,
                                 n);
    in += n;
    inLen -= n;
  }
}

void SKP_Silk_resampler_down3(int32_t S[8], int16_t out[], const int16_t in[], int32_t inLen) {
  while (inLen > 0) {
    const int32_t n = inLen < SKP_SILK_RESAMPLER_MAX_BATCH ? inLen : SKP_SILK_RESAMPLER_MAX_BATCH;
    // Six taps need five history values, which after the two recursive ones fill seven of the
    // eight state entries.
    out += silk_resampler::ArFir(S, S + 2, SKP_Silk_Resampler_1_3_LQ_COEFS, 1, 6, 3 * 65536, out,
                                 in, n);
    in += n;
    inLen -= n;
  }
}
