/*
 * Classifies frames as speech or noise by comparing two-Gaussian models of each in six channels,
 * all in integer arithmetic. The CalcVad functions reduce each input rate to 8 kHz, where the
 * channel features and total power are computed; GmmProbability then scores them, adapts the
 * models and applies the hangover. Models, filter states and counters stay in the instance, so the
 * result depends on earlier frames, and KovraRtcVad_InitCore must have run first.
 */
#include "media/audio_processing/vad/vad_core.h"

#include <cstring>

namespace {

// Start model, entry = channel + 6 x gaussian; Q7.
const int16_t kNoiseDataWeights[kTableSize] = {34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103};
// The two weights of a channel add up to 128, which is 1.0 in Q7, for example 48 + 80 in channel
// 0. The weighted means depend on this, and the weights are never adapted.
const int16_t kSpeechDataWeights[kTableSize] = {48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81};
const int16_t kNoiseDataMeans[kTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                             7646, 3863, 7820, 7266, 5020, 4362};
const int16_t kSpeechDataMeans[kTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                              9473, 9571,  10879, 7581,  8180,  7483};
const int16_t kNoiseDataStds[kTableSize] = {378, 1064, 493, 582, 688, 593,
                                            474, 697,  475, 688, 421, 455};
const int16_t kSpeechDataStds[kTableSize] = {555, 505, 567, 524, 585, 1231,
                                             509, 828, 492, 1540, 1079, 850};

const int16_t kSpectrumWeight[kNumChannels] = {6, 8, 10, 12, 14, 16};
// Lower bounds of the speech means in Q7, one per gaussian: 5.0 and 6.0.
const int16_t kMinimumMean[kNumGaussians] = {640, 768};
// Smallest allowed gap between the speech and noise means in Q5, so 544 is 17.0.
const int16_t kMinimumDifference[kNumChannels] = {544, 544, 576, 576, 576, 576};
// Upper limits of the weighted channel means in Q7: 11392 is 89.0 for speech, and 9216 below is
// 72.0 for noise.
const int16_t kMaximumSpeech[kNumChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
const int16_t kMaximumNoise[kNumChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
// About 0.02 for noise against 0.2 for speech, so the speech means follow their input ten times
// faster.
const int16_t kNoiseUpdateConst = 655;    // Q15
const int16_t kSpeechUpdateConst = 6554;  // Q15
const int16_t kBackEta = 154;             // Q8
// 3.0 in Q7. The floor stops a gaussian from collapsing onto a steady input and keeps the divisors
// in the update away from zero.
const int16_t kMinStd = 384;
const int16_t kMaxSpeechFrames = 6;

// Mode thresholds for 10, 20 and 30 ms frames.
const int16_t kOverHangMax1Q[3] = {8, 4, 3};
// Hangovers count frames, so longer frames need fewer: 14 x 10 ms, 7 x 20 ms and 5 x 30 ms all
// last 140 to 150 ms. The Max1 tables serve short runs of speech, the Max2 tables longer ones.
const int16_t kOverHangMax2Q[3] = {14, 7, 5};
const int16_t kLocalThresholdQ[3] = {24, 21, 24};
const int16_t kGlobalThresholdQ[3] = {57, 48, 57};
const int16_t kOverHangMax1LBR[3] = {8, 4, 3};
const int16_t kOverHangMax2LBR[3] = {14, 7, 5};
const int16_t kLocalThresholdLBR[3] = {37, 32, 37};
const int16_t kGlobalThresholdLBR[3] = {100, 80, 100};
const int16_t kOverHangMax1AGG[3] = {6, 3, 2};
const int16_t kOverHangMax2AGG[3] = {9, 5, 3};
const int16_t kLocalThresholdAGG[3] = {82, 78, 82};
const int16_t kGlobalThresholdAGG[3] = {285, 260, 285};
const int16_t kOverHangMax1VAG[3] = {6, 3, 2};
const int16_t kOverHangMax2VAG[3] = {9, 5, 3};
const int16_t kLocalThresholdVAG[3] = {94, 94, 94};
const int16_t kGlobalThresholdVAG[3] = {1100, 1050, 1100};

const int kVadCoreInitCheck = 42;

// Weighted mean over the two gaussians of a channel, after adding offset to
// both means; Q14.
int32_t WeightedAverage(int16_t* data, int16_t offset, const int16_t* weights) {
  int32_t weighted_average = 0;
  for (int k = 0; k < kNumGaussians; k++) {
    // The shifted means are written back to the model, so only an offset of 0 leaves it as it was.
    // Q7 means times Q7 weights give the Q14 result.
    data[k * kNumChannels] = static_cast<int16_t>(data[k * kNumChannels] + offset);
    weighted_average += data[k * kNumChannels] * weights[k * kNumChannels];
  }
  return weighted_average;
}

int16_t DivideKeepingSign(int32_t num, int16_t den) {
  if (num > 0) return static_cast<int16_t>(KovraRtcSpl_DivW32W16(num, den));
  return static_cast<int16_t>(-KovraRtcSpl_DivW32W16(-num, den));
}

// The model step: likelihood ratios, decision, model update, hangover.
int16_t GmmProbability(VadInstT* self, const int16_t* features, int16_t total_power,
                       size_t frame_length) {
  int16_t vadflag = 0;
  // Lengths are at 8 kHz, after downsampling: 80 is 10 ms, 160 is 20 ms, and the remaining valid
  // length, 240, is 30 ms.
  int idx = frame_length == 80 ? 0 : (frame_length == 160 ? 1 : 2);
  const int16_t overhead1 = self->over_hang_max_1[idx];
  const int16_t overhead2 = self->over_hang_max_2[idx];
  const int16_t individual_test = self->individual[idx];
  const int16_t total_test = self->total[idx];

  // Frames at or below the energy floor are neither scored nor learned from. Their flag stays 0,
  // yet they still pass through the hangover below and can be reported as voice just after speech.
  if (total_power > kMinEnergy) {
    int16_t delta_n[kTableSize], delta_s[kTableSize];
    int16_t ngprvec[kTableSize] = {0};
    int16_t sgprvec[kTableSize] = {0};
    int32_t sum_log_likelihood_ratios = 0;

    for (int channel = 0; channel < kNumChannels; channel++) {
      int32_t h0_test = 0, h1_test = 0;
      int32_t noise_probability[kNumGaussians], speech_probability[kNumGaussians];
      for (int k = 0; k < kNumGaussians; k++) {
        const int g = channel + k * kNumChannels;
        int32_t p = KovraRtcVad_GaussianProbability(features[channel], self->noise_means[g],
                                                    self->noise_stds[g], &delta_n[g]);
        noise_probability[k] = kNoiseDataWeights[g] * p;
        h0_test += noise_probability[k];  // Q27
        p = KovraRtcVad_GaussianProbability(features[channel], self->speech_means[g],
                                            self->speech_stds[g], &delta_s[g]);
        speech_probability[k] = kSpeechDataWeights[g] * p;
        h1_test += speech_probability[k];
      }
      // The difference of the normalising shifts approximates log2(h1 / h0) without a logarithm.
      // With h0_test = 2^20 and h1_test = 2^23 the shifts are 10 and 7, giving 3. A zero
      // likelihood counts as 31 shifts, the weakest possible.
      int16_t shifts_h0 = h0_test == 0 ? 31 : KovraRtcSpl_NormW32(h0_test);
      int16_t shifts_h1 = h1_test == 0 ? 31 : KovraRtcSpl_NormW32(h1_test);
      int16_t log_likelihood_ratio = static_cast<int16_t>(shifts_h0 - shifts_h1);
      sum_log_likelihood_ratios += log_likelihood_ratio * kSpectrumWeight[channel];
      // One channel that stands out clearly is enough for speech. With a threshold of 24 the ratio
      // must reach 7, since 6 * 4 is not above 24.
      if ((log_likelihood_ratio * 4) > individual_test) vadflag = 1;

      // Responsibilities of the two gaussians, Q14.
      int16_t h0 = static_cast<int16_t>(h0_test >> 12);
      if (h0 > 0) {
        // Clearing the low 12 bits matches the shift that made h0, so the quotient can't exceed
        // 16384, 1.0 in Q14. If the first gaussian holds three quarters of the likelihood, it gets
        // about 12288 and the second the remaining 4096.
        int32_t tmp = static_cast<int32_t>(
            (static_cast<uint32_t>(noise_probability[0]) & 0xFFFFF000u) << 2);
        ngprvec[channel] = static_cast<int16_t>(KovraRtcSpl_DivW32W16(tmp, h0));
        ngprvec[channel + kNumChannels] = static_cast<int16_t>(16384 - ngprvec[channel]);
      } else {
        // With no usable likelihood the first gaussian takes the full weight, and the second keeps
        // its initial 0. The speech side has no such branch: both its weights stay 0, so that
        // channel's speech model gets no pull from the frame.
        ngprvec[channel] = 16384;
      }
      int16_t h1 = static_cast<int16_t>(h1_test >> 12);
      if (h1 > 0) {
        int32_t tmp = static_cast<int32_t>(
            (static_cast<uint32_t>(speech_probability[0]) & 0xFFFFF000u) << 2);
        sgprvec[channel] = static_cast<int16_t>(KovraRtcSpl_DivW32W16(tmp, h1));
        sgprvec[channel + kNumChannels] = static_cast<int16_t>(16384 - sgprvec[channel]);
      }
    }
    // Catches speech spread thinly over the channels: a ratio of 1 in each gives 6 + 8 + 10 + 12 +
    // 14 + 16 = 66, enough for a threshold of 57 even if no single channel passed its own test.
    if (sum_log_likelihood_ratios >= total_test) vadflag = 1;

    // Model update.
    int16_t maxspe = 12800;
    for (int channel = 0; channel < kNumChannels; channel++) {
      // Runs for each scored frame, speech or not, because the minimum steers the noise means in
      // both cases.
      int16_t feature_minimum = KovraRtcVad_FindMinimum(self, features[channel], channel);
      int32_t noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      int16_t global_q8 = static_cast<int16_t>(noise_global_mean >> 6);

      for (int k = 0; k < kNumGaussians; k++) {
        const int g = channel + k * kNumChannels;
        const int16_t nmk = self->noise_means[g];
        const int16_t smk = self->speech_means[g];
        int16_t nsk = self->noise_stds[g];
        int16_t ssk = self->speech_stds[g];

        int16_t nmk2 = nmk;
        // Noise means learn from the frame only when it was judged noise; otherwise speech would
        // leak into the noise model.
        if (!vadflag) {
          int16_t delt = static_cast<int16_t>((ngprvec[g] * delta_n[g]) >> 11);
          nmk2 = static_cast<int16_t>(nmk + ((delt * kNoiseUpdateConst) >> 22));
        }
        int16_t ndelt = static_cast<int16_t>((feature_minimum << 4) - global_q8);
        // Pulls the mean about 0.6 of the way towards the tracked minimum. A minimum of 800 (50.0
        // in Q4) against a global mean of 12288 (48.0 in Q8) gives ndelt 512 and a step of 154, or
        // 1.2 in Q7.
        int16_t nmk3 = static_cast<int16_t>(nmk2 + ((ndelt * kBackEta) >> 9));
        int16_t lo = static_cast<int16_t>((k + 5) << 7);
        // The ceiling falls with the channel and rises with the gaussian: channel 2, k = 1 gives
        // 72 + 1 - 2 = 71.0 in Q7.
        int16_t hi = static_cast<int16_t>((72 + k - channel) << 7);
        if (nmk3 < lo) nmk3 = lo;
        if (nmk3 > hi) nmk3 = hi;
        self->noise_means[g] = nmk3;

        if (vadflag) {
          int16_t delt = static_cast<int16_t>((sgprvec[g] * delta_s[g]) >> 11);
          int16_t t = static_cast<int16_t>((delt * kSpeechUpdateConst) >> 21);
          // The shift by 21 leaves one extra fraction bit, which is rounded away here: t = 5 moves
          // the mean by 3.
          int16_t smk2 = static_cast<int16_t>(smk + ((t + 1) >> 1));
          int16_t maxmu = static_cast<int16_t>(maxspe + 640);
          if (smk2 < kMinimumMean[k]) smk2 = kMinimumMean[k];
          if (smk2 > maxmu) smk2 = maxmu;
          self->speech_means[g] = smk2;

          int16_t d = static_cast<int16_t>(features[channel] - ((smk + 4) >> 3));
          // Computes the squared distance from the mean over the variance, minus 1.0 (4096 in
          // Q12). Inputs more than one deviation away widen the gaussian and closer ones narrow
          // it. The distance uses smk, the mean from before this update, to match delta_s.
          int32_t u = ((delta_s[g] * d) >> 3) - 4096;
          u = (static_cast<int16_t>(sgprvec[g] >> 2) * u) >> 4;
          int16_t q = DivideKeepingSign(u, static_cast<int16_t>(ssk * 10));
          ssk = static_cast<int16_t>(ssk + ((q + 128) >> 8));
          if (ssk < kMinStd) ssk = kMinStd;
          self->speech_stds[g] = ssk;
        } else {
          int16_t d = static_cast<int16_t>(features[channel] - (nmk >> 3));
          int32_t u = ((delta_n[g] * d) >> 3) - 4096;
          // The product is formed in 64 bits, since a weight of up to 4096 times a large u can
          // exceed 32 bits.
          u = static_cast<int32_t>(
              (static_cast<int64_t>(static_cast<int16_t>((ngprvec[g] + 2) >> 2)) * u) >> 14);
          int16_t q = DivideKeepingSign(u, nsk);
          nsk = static_cast<int16_t>(nsk + ((q + 32) >> 6));
          if (nsk < kMinStd) nsk = kMinStd;
          self->noise_stds[g] = nsk;
        }
      }

      // Keep the speech and noise models apart.
      noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      int32_t speech_global_mean =
          WeightedAverage(&self->speech_means[channel], 0, &kSpeechDataWeights[channel]);
      int16_t diff = static_cast<int16_t>((speech_global_mean >> 9) - (noise_global_mean >> 9));
      // Splits the missing distance roughly 80 to 20 between raising speech and lowering noise. In
      // channel 0 a gap of 504 misses 544 by 40, so speech rises by 130 and noise falls by 30:
      // together 160 in Q7, which is 40 in Q5.
      if (diff < kMinimumDifference[channel]) {
        int16_t t = static_cast<int16_t>(kMinimumDifference[channel] - diff);
        int16_t up = static_cast<int16_t>((13 * t) >> 2);
        int16_t down = static_cast<int16_t>((3 * t) >> 2);
        speech_global_mean =
            WeightedAverage(&self->speech_means[channel], up, &kSpeechDataWeights[channel]);
        noise_global_mean = WeightedAverage(&self->noise_means[channel],
                                            static_cast<int16_t>(-down),
                                            &kNoiseDataWeights[channel]);
      }

      // Keep the means from drifting too high.
      maxspe = kMaximumSpeech[channel];
      int16_t excess = static_cast<int16_t>(speech_global_mean >> 7);
      // Both gaussians are lowered by the same amount, which keeps their spacing. In channel 0 a
      // weighted mean of 11500 exceeds 11392, so each drops by 108.
      if (excess > maxspe) {
        excess = static_cast<int16_t>(excess - maxspe);
        for (int k = 0; k < kNumGaussians; k++)
          self->speech_means[channel + k * kNumChannels] =
              static_cast<int16_t>(self->speech_means[channel + k * kNumChannels] - excess);
      }
      excess = static_cast<int16_t>(noise_global_mean >> 7);
      if (excess > kMaximumNoise[channel]) {
        excess = static_cast<int16_t>(excess - kMaximumNoise[channel]);
        for (int k = 0; k < kNumGaussians; k++)
          self->noise_means[channel + k * kNumChannels] =
              static_cast<int16_t>(self->noise_means[channel + k * kNumChannels] - excess);
      }
    }
    self->frame_counter++;
  }

  // Hangover.
  if (!vadflag) {
    if (self->over_hang > 0) {
      // Values above 1 mark voice held over from earlier frames. With over_hang at 3, successive
      // noise frames return 5, 4, 3 and then 0.
      vadflag = static_cast<int16_t>(2 + self->over_hang);
      self->over_hang--;
    }
    self->num_of_speech = 0;
  } else {
    self->num_of_speech++;
    // From the seventh speech frame in a row the longer hangover applies. The cap keeps the
    // counter from growing, and one frame without a speech decision sets it back to 0.
    if (self->num_of_speech > kMaxSpeechFrames) {
      self->num_of_speech = kMaxSpeechFrames;
      self->over_hang = overhead2;
    } else {
      self->over_hang = overhead1;
    }
  }
  return vadflag;
}

}  // namespace

int KovraRtcVad_InitCore(VadInstT* self) {
  if (self == nullptr) return -1;
  self->vad = 1;
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  std::memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  KovraRtcSpl_ResetResample48khzTo8khz(&self->state_48_to_8);
  for (int i = 0; i < kTableSize; i++) {
    self->noise_means[i] = kNoiseDataMeans[i];
    self->speech_means[i] = kSpeechDataMeans[i];
    self->noise_stds[i] = kNoiseDataStds[i];
    self->speech_stds[i] = kSpeechDataStds[i];
  }
  for (int i = 0; i < 16 * kNumChannels; i++) {
    self->low_value_vector[i] = 10000;
    self->index_vector[i] = 0;
  }
  std::memset(self->upper_state, 0, sizeof(self->upper_state));
  std::memset(self->lower_state, 0, sizeof(self->lower_state));
  std::memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  for (int i = 0; i < kNumChannels; i++) self->mean_value[i] = 1600;
  if (KovraRtcVad_set_mode_core(self, 0) != 0) return -1;
  // Written last, so the mark is set only after the whole state and the mode are in place.
  self->init_flag = kVadCoreInitCheck;
  return 0;
}

int KovraRtcVad_set_mode_core(VadInstT* self, int mode) {
  const int16_t *o1, *o2, *loc, *glob;
  switch (mode) {
    case 0:
      o1 = kOverHangMax1Q, o2 = kOverHangMax2Q, loc = kLocalThresholdQ, glob = kGlobalThresholdQ;
      break;
    case 1:
      o1 = kOverHangMax1LBR, o2 = kOverHangMax2LBR, loc = kLocalThresholdLBR,
      glob = kGlobalThresholdLBR;
      break;
    case 2:
      o1 = kOverHangMax1AGG, o2 = kOverHangMax2AGG, loc = kLocalThresholdAGG,
      glob = kGlobalThresholdAGG;
      break;
    case 3:
      o1 = kOverHangMax1VAG, o2 = kOverHangMax2VAG, loc = kLocalThresholdVAG,
      glob = kGlobalThresholdVAG;
      break;
    default:
      // Leaves before the copies below, so an invalid mode keeps the previous thresholds.
      return -1;
  }
  std::memcpy(self->over_hang_max_1, o1, sizeof(self->over_hang_max_1));
  std::memcpy(self->over_hang_max_2, o2, sizeof(self->over_hang_max_2));
  std::memcpy(self->individual, loc, sizeof(self->individual));
  std::memcpy(self->total, glob, sizeof(self->total));
  return 0;
}

int KovraRtcVad_CalcVad8khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length) {
  int16_t features[kNumChannels];
  int16_t total_power = KovraRtcVad_CalculateFeatures(self, speech_frame, frame_length, features);
  self->vad = GmmProbability(self, features, total_power, frame_length);
  // May be larger than 1 during hangover; KovraRtcVad_Process reduces it.
  return self->vad;
}

int KovraRtcVad_CalcVad16khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length) {
  int16_t speech_nb[240];
  KovraRtcVad_Downsampling(speech_frame, speech_nb, &self->downsampling_filter_states[0],
                           frame_length);
  // The longest frame, 480 samples, halves to 240 and just fills speech_nb.
  return KovraRtcVad_CalcVad8khz(self, speech_nb, frame_length / 2);
}

int KovraRtcVad_CalcVad32khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length) {
  int16_t speech_wb[480];
  int16_t speech_nb[240];
  // Each halving stage needs its own filter memory: states from [2] for 32 to 16 kHz, and from [0]
  // for 16 to 8 kHz. A 30 ms frame shrinks from 960 to 480 to 240 samples.
  KovraRtcVad_Downsampling(speech_frame, speech_wb, &self->downsampling_filter_states[2],
                           frame_length);
  KovraRtcVad_Downsampling(speech_wb, speech_nb, &self->downsampling_filter_states[0],
                           frame_length / 2);
  return KovraRtcVad_CalcVad8khz(self, speech_nb, frame_length / 4);
}

int KovraRtcVad_CalcVad48khz(VadInstT* self, const int16_t* speech_frame, size_t frame_length) {
  int16_t speech_nb[240];
  int32_t scratch[736];
  const size_t blocks = frame_length / 480;
  for (size_t i = 0; i < blocks; i++) {
    std::memset(scratch, 0, sizeof(scratch));
    // The resampler takes 480 samples and gives 80, so a 30 ms frame needs three passes.
    // state_48_to_8 links them, and also links one frame to the next.
    KovraRtcSpl_Resample48khzTo8khz(speech_frame + 480 * i, speech_nb + 80 * i,
                                    &self->state_48_to_8, scratch);
  }
  return KovraRtcVad_CalcVad8khz(self, speech_nb, frame_length / 6);
}
