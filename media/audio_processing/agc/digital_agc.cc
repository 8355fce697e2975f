#include "media/audio_processing/agc/digital_agc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/audio_processing/agc/agc_tables.h"
#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

constexpr int16_t kCompRatio = 3;
constexpr int16_t kSoftLimiterLeft = 1;
constexpr int32_t kLog10 = 54426;    // log2(10) Q14
constexpr int32_t kLog10_2 = 49321;  // 10 log10(2) Q14
constexpr int32_t kLogE_1 = 23637;   // log2(e) Q14
constexpr int32_t kQ16One = 65536;

// Leading zeros of a 32-bit value, 31 for zero.
int16_t LeadingZeros(uint32_t v) { return v == 0 ? 31 : KovraRtcSpl_NormU32(v); }

// x * (1 + a / 2^16) without leaving 32 bits.
int32_t ScaleQ16(int32_t x, int32_t a) {
  return x + (x >> 16) * a + (((x & 0xFFFF) * a) >> 16);
}
int32_t ScaleDiffQ16(int32_t d, int32_t a) { return (d >> 16) * a + (((d & 0xFFFF) * a) >> 16); }

int32_t ClampW32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

}  // namespace

int32_t KovraRtcAgc_CalculateGainTable(int32_t* gain_table, int16_t digCompGaindB,
                                       int16_t targetLevelDbfs, uint8_t limiterEnable,
                                       int16_t analogTarget) {
  const int16_t tmp16 = KovraRtcSpl_DivW32W16ResW16(
      (int32_t)2 * (digCompGaindB - analogTarget) + kSoftLimiterLeft, kCompRatio);
  const int16_t maxGain = std::max<int16_t>(analogTarget - targetLevelDbfs + tmp16,
                                            analogTarget - targetLevelDbfs);
  const int16_t diffGain =
      KovraRtcSpl_DivW32W16ResW16((int32_t)2 * digCompGaindB + kSoftLimiterLeft, kCompRatio);
  if (diffGain < 0 || diffGain >= 128) return -1;

  const int16_t limiterIdx =
      2 + KovraRtcSpl_DivW32W16ResW16((int32_t)analogTarget * 8192, 24660);
  const int16_t limiterLvl = targetLevelDbfs;

  const uint16_t constMaxGain = kGenFuncTable[diffGain];  // Q8
  const int32_t den = 20 * (int32_t)constMaxGain;           // Q8

  for (int i = 0; i < 32; ++i) {
    const int32_t inLevel =
        ((int32_t)diffGain << 14) -
        KovraRtcSpl_DivW32W16((int32_t)2 * (i - 1) * kLog10_2 + 1, kCompRatio);  // Q14
    const uint32_t absInLevel = (uint32_t)std::abs(inLevel);
    // The two points of the interpolation must stay inside the table even for
    // the steepest curves the configuration admits.
    const uint32_t intPart = std::min<uint32_t>(absInLevel >> 14, 126);
    const uint32_t fracPart = absInLevel & 0x3FFF;
    uint32_t tmpU32no1 =
        (uint32_t)(kGenFuncTable[intPart + 1] - kGenFuncTable[intPart]) * fracPart +
        ((uint32_t)kGenFuncTable[intPart] << 14);  // Q22
    uint32_t logApprox = tmpU32no1 >> 8;             // Q14
    if (inLevel < 0) {
      const int16_t zeros = KovraRtcSpl_NormU32(absInLevel);
      int16_t zerosScale = 0;
      uint32_t tmpU32no2;
      if (zeros < 15) {
        tmpU32no2 = (absInLevel >> (15 - zeros)) * kLogE_1;
        if (zeros < 9) {
          zerosScale = 9 - zeros;
          tmpU32no1 >>= zerosScale;
        } else {
          tmpU32no2 >>= zeros - 9;
        }
      } else {
        tmpU32no2 = (absInLevel * kLogE_1) >> 6;
      }
      logApprox = 0;
      if (tmpU32no2 < tmpU32no1) logApprox = (tmpU32no1 - tmpU32no2) >> (8 - zerosScale);
    }
    int64_t numFIX = ((int64_t)maxGain * constMaxGain * 64) -
                     (int64_t)logApprox * diffGain;  // Q14
    int16_t zeros;
    if (numFIX > (den >> 8)) {
      zeros = KovraRtcSpl_NormW32(ClampW32(numFIX));
    } else {
      zeros = KovraRtcSpl_NormW32(den) + 8;
    }
    numFIX *= (int64_t)1 << zeros;
    const int64_t d = zeros > 8 ? (int64_t)den << (zeros - 8) : (int64_t)den >> (8 - zeros);
    numFIX += numFIX < 0 ? -(d >> 1) : (d >> 1);
    int32_t y32 = ClampW32(d != 0 ? numFIX / d : 0);  // Q14
    if (limiterEnable && i < limiterIdx) {
      const int32_t t = (i - 1) * kLog10_2 - (int32_t)limiterLvl * 16384 + 10;
      y32 = KovraRtcSpl_DivW32W16(t, 20);
    }
    int64_t tmp;
    if (y32 > 39000) {
      tmp = (((int64_t)(y32 >> 1)) * kLog10 + 4096) >> 13;
    } else {
      tmp = ((int64_t)y32 * kLog10 + 8192) >> 14;
    }
    tmp += (int64_t)16 << 14;
    if (tmp > 0) {
      const int64_t ip = tmp >> 14;
      const int32_t fp = (int32_t)(tmp & 0x3FFF);
      int32_t f;
      if (fp >= 8192) {
        f = 16384 - (((16384 - fp) * 9951) >> 13);
      } else {
        f = (fp * 6433) >> 13;
      }
      int64_t frac = ip >= 14 ? (int64_t)f << std::min<int64_t>(ip - 14, 40) : (int64_t)f >> (14 - ip);
      gain_table[i] = ClampW32(((int64_t)1 << std::min<int64_t>(ip, 40)) + frac);
    } else {
      gain_table[i] = 0;
    }
  }
  return 0;
}

int32_t KovraRtcAgc_InitDigital(DigitalAgcState* stt, int16_t agcMode) {
  stt->capacitorSlow = agcMode == 3 ? 0 : 134217728;
  stt->capacitorFast = 0;
  stt->gain = kQ16One;
  stt->gatePrevious = 0;
  stt->agcMode = agcMode;
  stt->frameCounter = 0;
  KovraRtcAgc_InitVad(&stt->vadNearend);
  KovraRtcAgc_InitVad(&stt->vadFarend);
  return 0;
}

void KovraRtcAgc_InitVad(AgcVadState* state) {
  state->HPstate = 0;
  state->logRatio = 0;
  state->meanLongTerm = 15 << 10;
  state->varianceLongTerm = 500 << 8;
  state->stdLongTerm = 0;
  state->meanShortTerm = 15 << 10;
  state->varianceShortTerm = 500 << 8;
  state->stdShortTerm = 0;
  state->counter = 3;
  std::memset(state->downState, 0, sizeof(state->downState));
}

int32_t KovraRtcAgc_AddFarendToDigital(DigitalAgcState* stt, const int16_t* in_far,
                                       int16_t nrSamples) {
  KovraRtcAgc_ProcessVad(&stt->vadFarend, in_far, nrSamples);
  return 0;
}

int16_t KovraRtcAgc_ProcessVad(AgcVadState* state, const int16_t* in, int16_t nrSamples) {
  int16_t buf1[8];
  int16_t buf2[4];
  uint32_t nrg = 0;
  int16_t HPstate = state->HPstate;
  for (int subfr = 0; subfr < 10; ++subfr) {
    if (nrSamples == 160) {
      for (int k = 0; k < 8; ++k) buf1[k] = (int16_t)(((int32_t)in[2 * k] + in[2 * k + 1]) >> 1);
      in += 16;
    } else {
      std::memcpy(buf1, in, sizeof(buf1));
      in += 8;
    }
    KovraRtcSpl_DownsampleBy2(buf1, 8, buf2, state->downState);
    for (int k = 0; k < 4; ++k) {
      const int16_t out = (int16_t)(buf2[k] + HPstate);
      const int32_t tmp32 = 600 * (int32_t)out;
      HPstate = (int16_t)((tmp32 >> 10) - buf2[k]);
      nrg += (uint32_t)(((int32_t)out * out) >> 6);
    }
  }
  state->HPstate = HPstate;

  const int16_t zeros = LeadingZeros(nrg);
  const int16_t dB = (int16_t)((15 - zeros) * 2048);  // Q10

  if (state->counter < 250) state->counter++;

  // Short term.
  state->meanShortTerm = (int16_t)((15 * (int32_t)state->meanShortTerm + dB) >> 4);
  int32_t dB2 = ((int32_t)dB * dB) >> 12;
  state->varianceShortTerm = (dB2 + 15 * state->varianceShortTerm) >> 4;
  state->stdShortTerm = (int16_t)KovraRtcSpl_Sqrt(
      std::max<int32_t>(0, (state->varianceShortTerm << 12) -
                               (int32_t)state->meanShortTerm * state->meanShortTerm));

  // Long term.
  const int16_t n = state->counter;
  const int16_t n1 = (int16_t)std::min<int32_t>(n + 1, 32767);
  state->meanLongTerm =
      KovraRtcSpl_DivW32W16ResW16((int32_t)state->meanLongTerm * n + dB, n1);
  state->varianceLongTerm = KovraRtcSpl_DivW32W16(dB2 + state->varianceLongTerm * n, n1);
  state->stdLongTerm = (int16_t)KovraRtcSpl_Sqrt(
      std::max<int32_t>(0, (state->varianceLongTerm << 12) -
                               (int32_t)state->meanLongTerm * state->meanLongTerm));

  // Voice activity measure.
  const int16_t diff = (int16_t)(dB - state->meanLongTerm);
  int64_t lr = ((int64_t)KovraRtcSpl_DivW32W16((int32_t)diff * 12288, state->stdLongTerm) +
                (int64_t)state->logRatio * 52) >>
               6;
  lr = std::min<int64_t>(2048, std::max<int64_t>(-2048, lr));
  state->logRatio = (int16_t)lr;
  return state->logRatio;
}

int32_t KovraRtcAgc_ProcessDigital(DigitalAgcState* stt, const int16_t* in_near,
                                   const int16_t* in_near_H, int16_t* out, int16_t* out_H,
                                   uint32_t FS, int16_t lowlevelSignal, int /*ignored*/) {
  int L;
  int16_t L2;
  if (FS == 8000) {
    L = 8;
    L2 = 3;
  } else if (FS == 16000 || FS == 32000 || FS == 48000) {
    L = 16;
    L2 = 4;
  } else {
    return -1;
  }
  const bool upper = FS == 32000 || FS == 48000;
  if (in_near != out) std::memmove(out, in_near, 10 * L * sizeof(int16_t));
  if (upper && in_near_H != nullptr && out_H != nullptr && in_near_H != out_H) {
    std::memmove(out_H, in_near_H, 10 * L * sizeof(int16_t));
  }

  // Near-end activity, corrected by the far end once that detector settled.
  int16_t logratio = KovraRtcAgc_ProcessVad(&stt->vadNearend, out, (int16_t)(10 * L));
  if (stt->vadFarend.counter > 10) {
    logratio = (int16_t)((3 * (int32_t)logratio - stt->vadFarend.logRatio) >> 2);
  }

  // Decay of the slow envelope: fast in speech, none in silence.
  int16_t decay;
  if (logratio > 1024) {
    decay = -65;
  } else if (logratio < 0) {
    decay = 0;
  } else {
    decay = (int16_t)(((int32_t)(-logratio) * 65) >> 10);
  }
  if (stt->agcMode != 3) {
    if (stt->vadNearend.stdLongTerm < 4000) {
      decay = 0;
    } else if (stt->vadNearend.stdLongTerm < 8096) {
      decay = (int16_t)(((int32_t)(stt->vadNearend.stdLongTerm - 4000) * decay) >> 12);
    }
    if (lowlevelSignal != 0) decay = 0;
  }

  int32_t env[10];
  for (int k = 0; k < 10; ++k) {
    int32_t mx = 0;
    for (int n = 0; n < L; ++n) {
      const int32_t s = (int32_t)out[k * L + n] * out[k * L + n];
      mx = std::max(mx, s);
    }
    env[k] = mx;
  }

  int32_t gains[11];
  gains[0] = stt->gain;
  int16_t zeros = 0;
  int16_t frac = 0;
  for (int k = 0; k < 10; ++k) {
    stt->capacitorFast = ScaleQ16(stt->capacitorFast, -1000);
    if (env[k] > stt->capacitorFast) stt->capacitorFast = env[k];
    if (env[k] > stt->capacitorSlow) {
      stt->capacitorSlow += ScaleDiffQ16(env[k] - stt->capacitorSlow, 500);
    } else {
      stt->capacitorSlow = ScaleQ16(stt->capacitorSlow, decay);
    }
    const int32_t level = std::max(stt->capacitorFast, stt->capacitorSlow);
    // Levels stay below 2^31, so at least one leading zero.
    zeros = std::max<int16_t>(1, LeadingZeros((uint32_t)level));
    frac = (int16_t)((((uint32_t)level << zeros) & 0x7FFFFFFF) >> 19);  // Q12
    const int64_t step = (int64_t)stt->gainTable[zeros - 1] - stt->gainTable[zeros];
    gains[k + 1] = ClampW32(stt->gainTable[zeros] + ((step * frac) >> 12));
  }

  // Gate: lower the gain towards the table's floor when the level is steady.
  const int16_t zl = (int16_t)((zeros << 9) - (frac >> 3));
  const int16_t zf = LeadingZeros((uint32_t)stt->capacitorFast);
  const int16_t zfl = (int16_t)(
      (zf << 9) - (int16_t)((((uint32_t)stt->capacitorFast << zf) & 0x7FFFFFFF) >> 22));
  int16_t gate = (int16_t)(1000 + zfl - zl - stt->vadNearend.stdShortTerm);
  if (gate < 0) {
    stt->gatePrevious = 0;
  } else {
    gate = (int16_t)(((int32_t)gate + 7 * stt->gatePrevious) >> 3);
    stt->gatePrevious = gate;
  }
  if (gate > 0) {
    const int16_t adj = gate < 2500 ? (int16_t)((2500 - gate) >> 5) : 0;
    for (int k = 0; k < 10; ++k) {
      const int64_t d = (int64_t)gains[k + 1] - stt->gainTable[0];
      const int64_t scaled = d > 8388608 ? (d >> 8) * (178 + adj) : (d * (178 + adj)) >> 8;
      gains[k + 1] = ClampW32(stt->gainTable[0] + scaled);
    }
  }

  // Limiter: keep the envelope times the gain below full scale.
  for (int k = 0; k < 10; ++k) {
    int16_t zk = 10;
    if (gains[k + 1] > 47453132) zk = (int16_t)(16 - KovraRtcSpl_NormW32(gains[k + 1]));
    const int64_t a = (env[k] >> 12) + 1;
    const int shift = 22 - 2 * zk;
    const int64_t limit = shift >= 0 ? (int64_t)32767 << shift : (int64_t)32767 >> -shift;
    for (;;) {
      const int64_t g1 = ((int64_t)(gains[k + 1] >> zk)) + 1;
      const int64_t g = g1 * g1;
      const int64_t prod = (g >> 13) * a + (((g & 0x1FFF) * a) >> 13);
      if (prod <= limit || gains[k + 1] <= 0) break;
      if (gains[k + 1] > 8388607) {
        gains[k + 1] = (gains[k + 1] >> 8) * 253;
      } else {
        gains[k + 1] = (gains[k + 1] * 253) >> 8;
      }
    }
  }

  // Decreases act one millisecond early.
  for (int k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
  stt->gain = gains[10];

  const uint32_t c = stt->frameCounter;
  if (stt->frameCounter < UINT32_MAX) stt->frameCounter++;
  const bool capped = c < 500;
  const int64_t cap = capped ? kAgcHoldonGainTable[c / 10] : 0;

  // Apply, interpolating the gain sample by sample (Q20). Every product is
  // saturated: a gain rise inside a block must not wrap loud samples. The
  // running gain stays between the subframe's end points: when the hold-on
  // cap cuts a falling gain, the full step would otherwise run below zero
  // and invert the signal.
  for (int k = 0; k < 10; ++k) {
    int64_t g = (int64_t)gains[k] * 16;
    const int64_t delta = ((int64_t)gains[k + 1] - gains[k]) * ((int64_t)1 << (4 - L2));
    int64_t floor_g = (int64_t)std::max(0, std::min(gains[k], gains[k + 1])) * 16;
    if (capped) floor_g = std::min(floor_g, cap);
    for (int n = 0; n < L; ++n) {
      if (capped) g = std::min(g, cap);
      g = std::max(g, floor_g);
      const int64_t x = out[k * L + n];
      const int64_t y = (x * (g >> 4)) >> 16;
      out[k * L + n] = (int16_t)std::min<int64_t>(32767, std::max<int64_t>(-32768, y));
      g += delta;
    }
  }
  return 0;
}

}  // namespace KovraRTC
