#include "media/audio_coding/neteq/comfort_noise_codec.h"

#include <cstdlib>
#include <cstring>

#include "media/base/signal_processing/signal_processing.h"

struct CNG_enc_inst {
  int16_t enc_nr_of_coefs;
  uint16_t enc_sampfreq;
  int16_t enc_interval_sid;
  int16_t enc_ms_since_sid;
  int32_t enc_energy;
  int16_t enc_reflcoefs[kCngMaxLpcOrder + 1];
  int32_t enc_corrvector[kCngMaxLpcOrder + 1];
  uint32_t enc_seed;
  int16_t errorcode;
  int16_t initflag;
};

struct CNG_dec_inst {
  uint32_t dec_seed;
  int32_t dec_target_energy;
  int32_t dec_used_energy;
  int16_t dec_target_reflcoefs[kCngMaxLpcOrder + 1];
  int16_t dec_used_reflcoefs[kCngMaxLpcOrder + 1];
  int16_t dec_filtstate[kCngMaxLpcOrder + 1];
  int16_t dec_filtstate_low[kCngMaxLpcOrder + 1];
  int16_t dec_filtstate_unused[2][kCngMaxLpcOrder + 1];
  int16_t dec_order;
  int16_t dec_target_scale_factor;
  int16_t dec_used_scale_factor;
  int16_t target_scale_factor;
  int16_t errorcode;
  int16_t initflag;
};

// Entry i = 1081109975 x 10^(-i/10) rounded to the nearest integer, except
// entries 3 and 10, which are one lower; entries 89 to 93 are 1.
const int32_t KovraRtcCng_kDbov[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992,
    271562548, 215709799, 171344384, 136103682, 108110997, 85875618,
    68213428, 54183852, 43039763, 34187699, 27156255, 21570980,
    17134438, 13610368, 10811100, 8587562, 6821343, 5418385,
    4303976, 3418770, 2715625, 2157098, 1713444, 1361037,
    1081110, 858756, 682134, 541839, 430398, 341877,
    271563, 215710, 171344, 136104, 108111, 85876,
    68213, 54184, 43040, 34188, 27156, 21571,
    17134, 13610, 10811, 8588, 6821, 5418,
    4304, 3419, 2716, 2157, 1713, 1361,
    1081, 859, 682, 542, 430, 342,
    272, 216, 171, 136, 108, 86,
    68, 54, 43, 34, 27, 22,
    17, 14, 11, 9, 7, 5,
    4, 3, 3, 2, 2, 1,
    1, 1, 1, 1};

const int16_t KovraRtcCng_kCorrWindow[12] = {32702, 32636, 32570, 32505, 32439, 32374,
                                             32309, 32244, 32179, 32114, 32049, 31985};

int16_t KovraRtcCng_CreateEnc(CNG_enc_inst** cng_inst) {
  if (cng_inst == nullptr) return -1;
  *cng_inst = static_cast<CNG_enc_inst*>(std::calloc(1, sizeof(CNG_enc_inst)));
  if (*cng_inst == nullptr) return -1;
  KovraRtcSpl_Init();
  return 0;
}

int16_t KovraRtcCng_CreateDec(CNG_dec_inst** cng_inst) {
  if (cng_inst == nullptr) return -1;
  *cng_inst = static_cast<CNG_dec_inst*>(std::calloc(1, sizeof(CNG_dec_inst)));
  if (*cng_inst == nullptr) return -1;
  KovraRtcSpl_Init();
  return 0;
}

int16_t KovraRtcCng_FreeEnc(CNG_enc_inst* cng_inst) {
  std::free(cng_inst);
  return 0;
}

int16_t KovraRtcCng_FreeDec(CNG_dec_inst* cng_inst) {
  std::free(cng_inst);
  return 0;
}

int16_t KovraRtcCng_InitEnc(CNG_enc_inst* inst, uint16_t fs, int16_t interval,
                            int16_t quality) {
  if (inst == nullptr) return -1;
  std::memset(inst, 0, sizeof(*inst));
  if (quality < 1 || quality > kCngMaxLpcOrder) {
    inst->errorcode = kCngErrorLpcOrder;
    return -1;
  }
  inst->enc_sampfreq = fs;
  inst->enc_interval_sid = interval;
  inst->enc_nr_of_coefs = quality;
  inst->enc_ms_since_sid = 0;
  inst->enc_seed = 7777;
  inst->enc_energy = 0;
  inst->initflag = 1;
  return 0;
}

int16_t KovraRtcCng_InitDec(CNG_dec_inst* inst) {
  if (inst == nullptr) return -1;
  std::memset(inst, 0, sizeof(*inst));
  inst->dec_seed = 7777;
  inst->dec_order = 5;
  inst->initflag = 1;
  return 0;
}

int16_t KovraRtcCng_Encode(CNG_enc_inst* inst, const int16_t* speech, int16_t nr_samples,
                           uint8_t* sid_data, int16_t* bytes_out, int16_t force_sid) {
  if (bytes_out) *bytes_out = 0;
  if (inst == nullptr) return -1;
  if (inst->initflag != 1) {
    inst->errorcode = kCngErrorEncoderNotInitialized;
    return -1;
  }
  if (nr_samples > kCngMaxFrameSamples || nr_samples <= 0 || speech == nullptr ||
      sid_data == nullptr) {
    inst->errorcode = kCngErrorFrameSize;
    return -1;
  }
  const int order = inst->enc_nr_of_coefs;

  // Average energy per sample.
  int shift = 0;
  int32_t out_energy = KovraRtcSpl_Energy(speech, nr_samples, &shift);
  int16_t factor = nr_samples;
  while (shift > 0) {
    if (shift > 5) {
      out_energy <<= (shift - 5);
      shift = 5;
    } else {
      factor = static_cast<int16_t>(factor / 2);
      shift--;
    }
  }
  out_energy = KovraRtcSpl_DivW32W16(out_energy, factor);

  int16_t refs[kCngMaxLpcOrder + 1] = {0};
  if (out_energy > 1) {
    int16_t hanning[kCngMaxFrameSamples / 2];
    int16_t windowed[kCngMaxFrameSamples];
    const int half = nr_samples / 2;
    KovraRtcSpl_GetHanningWindow(hanning, static_cast<int16_t>(half));
    for (int i = 0; i < half; i++) {
      windowed[i] = static_cast<int16_t>((speech[i] * hanning[i]) >> 14);
      windowed[nr_samples - 1 - i] =
          static_cast<int16_t>((speech[nr_samples - 1 - i] * hanning[i]) >> 14);
    }
    if (nr_samples & 1) windowed[half] = speech[half];
    int32_t corr[kCngMaxLpcOrder + 1];
    int scale = 0;
    KovraRtcSpl_AutoCorrelation(windowed, nr_samples, order, corr, &scale);
    if (corr[0] == 0) corr[0] = 32767;
    for (int i = 0; i < order; i++) {
      int64_t mag = corr[i] < 0 ? -static_cast<int64_t>(corr[i]) : corr[i];
      int32_t v = static_cast<int32_t>((KovraRtcCng_kCorrWindow[i] * mag) >> 15);
      corr[i] = corr[i] < 0 ? -v : v;
    }
    int16_t poly[kCngMaxLpcOrder + 1];
    if (KovraRtcSpl_LevinsonDurbin(corr, poly, refs, static_cast<int16_t>(order)) == 0) {
      // Unstable filter: nothing goes out for this frame.
      return 0;
    }
  }

  if (force_sid) {
    for (int i = 0; i < order; i++) inst->enc_reflcoefs[i] = refs[i];
    inst->enc_energy = out_energy;
  } else {
    for (int i = 0; i < order; i++) {
      inst->enc_reflcoefs[i] = static_cast<int16_t>(((inst->enc_reflcoefs[i] * 19661) >> 15) +
                                                    ((refs[i] * 13107) >> 15));
    }
    inst->enc_energy = (out_energy >> 2) + (inst->enc_energy >> 1) + (inst->enc_energy >> 2);
  }
  if (inst->enc_energy < 1) inst->enc_energy = 1;

  if (!force_sid && inst->enc_ms_since_sid < inst->enc_interval_sid) {
    inst->enc_ms_since_sid =
        static_cast<int16_t>(inst->enc_ms_since_sid + 1000 * nr_samples / inst->enc_sampfreq);
    return 0;
  }

  int index = 94;
  for (int i = 1; i <= 92; i++) {
    if (KovraRtcCng_kDbov[i] < inst->enc_energy) {
      index = i;
      break;
    }
  }
  sid_data[0] = static_cast<uint8_t>(index);
  for (int i = 0; i < order; i++) {
    int q7 = (inst->enc_reflcoefs[i] + 128) >> 8;
    sid_data[i + 1] = order == kCngMaxLpcOrder ? static_cast<uint8_t>(static_cast<int8_t>(q7))
                                               : static_cast<uint8_t>(q7 + 127);
  }
  inst->enc_ms_since_sid = static_cast<int16_t>(1000 * nr_samples / inst->enc_sampfreq);
  if (bytes_out) *bytes_out = static_cast<int16_t>(order + 1);
  return static_cast<int16_t>(order + 1);
}

int16_t KovraRtcCng_UpdateSid(CNG_dec_inst* inst, const uint8_t* sid, int16_t length) {
  if (inst == nullptr) return -1;
  if (inst->initflag != 1) {
    inst->errorcode = kCngErrorDecoderNotInitialized;
    return -1;
  }
  if (length <= 0 || sid == nullptr) return 0;
  int order = length - 1;
  if (order > kCngMaxLpcOrder) order = kCngMaxLpcOrder;
  // The level is clipped in a copy: the received payload stays as it came.
  int level = sid[0];
  if (level > 93) level = 93;
  inst->dec_order = static_cast<int16_t>(order);
  inst->dec_target_energy = (KovraRtcCng_kDbov[level] >> 1) + (KovraRtcCng_kDbov[level] >> 3);
  for (int i = 0; i < kCngMaxLpcOrder; i++) {
    if (i >= order) {
      inst->dec_target_reflcoefs[i] = 0;
    } else if (order == kCngMaxLpcOrder) {
      inst->dec_target_reflcoefs[i] = static_cast<int16_t>(static_cast<uint16_t>(sid[i + 1] << 8));
    } else {
      inst->dec_target_reflcoefs[i] = static_cast<int16_t>((sid[i + 1] - 127) * 256);
    }
  }
  return 0;
}

void KovraRtcCng_K2a16(const int16_t* k, int use_order, int16_t* a) {
  int16_t any[kCngMaxLpcOrder + 1];
  a[0] = 4096;
  any[0] = 4096;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (int m = 1; m < use_order; m++) {
    any[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (int i = 1; i <= m; i++)
      any[i] = static_cast<int16_t>(a[i] + ((a[m + 1 - i] * k[m] + 16384) >> 15));
    for (int i = 1; i <= m + 1; i++) a[i] = any[i];
  }
}

int16_t KovraRtcCng_Generate(CNG_dec_inst* inst, int16_t* out_data, int16_t n_samples,
                             int16_t new_period) {
  if (inst == nullptr || out_data == nullptr) return -1;
  if (inst->initflag != 1) {
    inst->errorcode = kCngErrorDecoderNotInitialized;
    return -1;
  }
  if (n_samples > kCngMaxFrameSamples || n_samples < 0) {
    inst->errorcode = kCngErrorFrameSize;
    return -1;
  }
  const int16_t w_old = new_period ? 19661 : 26214;
  const int16_t w_new = new_period ? 13107 : 6553;

  inst->dec_used_energy = (inst->dec_used_energy >> 1) + (inst->dec_target_energy >> 1);
  for (int i = 0; i < kCngMaxLpcOrder; i++) {
    inst->dec_used_reflcoefs[i] =
        static_cast<int16_t>(((inst->dec_used_reflcoefs[i] * w_old) >> 15) +
                             ((inst->dec_target_reflcoefs[i] * w_new) >> 15));
  }

  int16_t lpc_poly[kCngMaxLpcOrder + 1];
  KovraRtcCng_K2a16(inst->dec_used_reflcoefs, kCngMaxLpcOrder, lpc_poly);

  // Gain of the synthesis filter from its reflection coefficients.
  int32_t gain = 8192;
  for (int i = 0; i < kCngMaxLpcOrder; i++) {
    int32_t k = inst->dec_used_reflcoefs[i];
    gain = (gain * (32767 - ((k * k) >> 15))) >> 15;
  }
  int16_t g = static_cast<int16_t>(KovraRtcSpl_Sqrt(gain) << 6);
  int32_t scale = ((g * 3) >> 1);
  scale = (scale * static_cast<int16_t>(KovraRtcSpl_Sqrt(inst->dec_used_energy))) >> 12;
  inst->dec_used_scale_factor = static_cast<int16_t>(scale);

  int16_t excitation[kCngMaxFrameSamples];
  int16_t low[kCngMaxFrameSamples];
  for (int i = 0; i < n_samples; i++)
    excitation[i] = static_cast<int16_t>(KovraRtcSpl_RandN(&inst->dec_seed) >> 1);
  KovraRtcSpl_ScaleVector(excitation, excitation, inst->dec_used_scale_factor, n_samples, 13);
  if (n_samples > 0) {
    KovraRtcSpl_FilterAR(lpc_poly, kCngMaxLpcOrder + 1, excitation, n_samples,
                         inst->dec_filtstate, kCngMaxLpcOrder, inst->dec_filtstate_low,
                         kCngMaxLpcOrder, out_data, low, n_samples);
  }
  return 0;
}

int16_t KovraRtcCng_GetErrorCodeEnc(CNG_enc_inst* inst) { return inst ? inst->errorcode : -1; }
int16_t KovraRtcCng_GetErrorCodeDec(CNG_dec_inst* inst) { return inst ? inst->errorcode : -1; }
