// Runs a near-end WAV (and optionally a far-end WAV) through the audio
// processing module frame by frame and writes the processed near end.
//
//   apm_process --near IN.wav --out OUT.wav [--far FAR.wav] [--far-out F.wav]
//               [--hpf] [--level] [--agc] [--ns] [--aec] [--aecm] [--vad]
//               [--bss] [--md] [--ed] [--downlink-compression]
//               [--delay MS] [--delay-offset MS] [--out-channels N]
//               [--record-multiplier PERCENT] [--magic-id N --routing N]
//               [--auto-delay] [--delay-trace]
//
// The far-end file must have the near end's rate; it is analysed frame by
// frame before the near-end frame of the same time. Prints one line per
// measurement at the end (rms levels, clamped delays) and exits non-zero
// on any error. --auto-delay switches the echo canceller's metrics and its
// signal-based delay correction on as a call does (no device offset);
// --delay-trace prints per frame what the canceller's delay estimator says
// ("delay" lines: time, estimate and quality, the delay statistics, the ERL
// average and the correction applied so far).
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/additions/bss.h"
#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/additions/music_detection.h"
#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/aecm/echo_control_mobile.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/high_pass_filter.h"
#include "media/audio_processing/level_estimator.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/audio_processing/voice_detection.h"

using namespace KovraRTC;

namespace {

// The sample count is frames times channels: 100 stereo frames are 200 entries.
struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

bool ReadWav(const std::string& path, Wav* wav) {
  SF_INFO info;
  // libsndfile wants the format field to be zero when a file with a header is opened for reading.
  std::memset(&info, 0, sizeof(info));
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    // There is no handle after a failed open, so the null argument asks the library for the error
    // of that last open.
    std::fprintf(stderr, "apm_process: cannot open %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  wav->rate = info.samplerate;
  wav->channels = info.channels;
  wav->samples.resize(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_short(f, wav->samples.data(), info.frames);
  sf_close(f);
  // The buffer was sized from the header; if fewer frames could be read, it shrinks to what really
  // came. A short file is therefore not an error.
  wav->samples.resize(static_cast<size_t>(got) * info.channels);
  return true;
}

bool WriteWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& s) {
  SF_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "apm_process: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  // libsndfile counts frames here, not single samples, so the interleaved size is divided by the
  // channels, which must not be 0.
  const sf_count_t frames = static_cast<sf_count_t>(s.size() / channels);
  const bool ok = sf_writef_short(f, s.data(), frames) == frames;
  sf_close(f);
  return ok;
}

// Returns the exit code for a wrong command line, 2, so that main can return the call directly;
// failures after parsing exit with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: apm_process --near IN.wav --out OUT.wav [--far FAR.wav] [--far-out F.wav]\n"
               "  [--hpf] [--level] [--agc] [--ns] [--aec] [--aecm] [--vad] [--bss] [--md] [--ed]\n"
               "  [--downlink-compression] [--delay MS] [--delay-offset MS] [--out-channels N]\n"
               "  [--record-multiplier PERCENT] [--magic-id N] [--routing N]\n"
               "  [--auto-delay] [--delay-trace]\n");
  return 2;
}

// Takes a whole decimal number from -1000000 to 1000000 and leaves the target alone otherwise.
// Text such as "40x" fails because parsing stops at the x, and an empty string fails because
// nothing was read. The range also catches numbers too large for long, which strtol turns into its
// limits.
bool ParseInt(const char* text, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -1000000 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

bool Check(int err, const char* what) {
  if (err == 0) return true;
  std::fprintf(stderr, "apm_process: %s failed (%d)\n", what, err);
  return false;
}

// One "delay" line: the estimator's last delay and quality, the delay
// statistics (refreshed every 1250 estimated blocks), the ERL average and
// the correction auto delay has applied.
void PrintDelayTrace(AudioProcessing* apm, int t_ms) {
  EchoCancellation* ec = apm->echo_cancellation();
  int d = 0, q = 0, short_path = 0;
  // Without a canceller core there is nothing to ask, and the frame gets no line.
  if (ec->aec_core() == nullptr) return;
  KovraRtcAec_GetDelayAndQuality(ec->aec_core(), &d, &q, &short_path);
  // The -1 start values are what gets printed if the call below leaves them unset.
  int median = -1, spread = -1;
  float poor = -1;
  ec->GetDelayMetrics(&median, &spread, &poor);
  int erl = 0, erle = 0, poor_report = 0, quality = 0, suppressed = 0, suppressed_sum = 0;
  ec->GetAECReportMetrics(&erl, &erle, &poor_report, &quality, &suppressed, &suppressed_sum);
  std::printf("delay %d d %d q %d median %d std %d poor %.3f erl %d total %d\n", t_ms, d, q, median,
              spread, poor, erl, ec->aec_total_delay());
}

}  // namespace

// Files are read and checked before the module exists, rate and channels are set before any
// component is enabled, and output files are written only after every frame went through. Any
// error on the way ends the run, so a failed run writes no output.
int main(int argc, char** argv) {
  std::string near_path, far_path, out_path, far_out_path;
  bool hpf = false, level = false, agc = false, ns = false, aec = false, aecm = false, vad = false,
       bss = false, md = false, ed = false, downlink = false, auto_delay = false,
       delay_trace = false;
  // Some defaults mean "not given": 0 output channels follow the near end, and a multiplier of -1
  // leaves the module's own setting, so that 0 can still be passed on.
  int delay = 0, delay_offset = 0, out_channels = 0, multiplier = -1, magic_id = 0, routing = 1;
  const std::map<std::string, bool*> switches = {{"--hpf", &hpf},
                                                 {"--level", &level},
                                                 {"--agc", &agc},
                                                 {"--ns", &ns},
                                                 {"--aec", &aec},
                                                 {"--aecm", &aecm},
                                                 {"--vad", &vad},
                                                 {"--bss", &bss},
                                                 {"--md", &md},
                                                 {"--ed", &ed},
                                                 {"--downlink-compression", &downlink},
                                                 {"--auto-delay", &auto_delay},
                                                 {"--delay-trace", &delay_trace}};
  const std::map<std::string, std::string*> paths = {{"--near", &near_path},
                                                     {"--far", &far_path},
                                                     {"--out", &out_path},
                                                     {"--far-out", &far_out_path}};
  const std::map<std::string, int*> numbers = {{"--delay", &delay},
                                               {"--delay-offset", &delay_offset},
                                               {"--out-channels", &out_channels},
                                               {"--record-multiplier", &multiplier},
                                               {"--magic-id", &magic_id},
                                               {"--routing", &routing}};
  // An option that needs a value but comes last falls through to the usage text. The word after
  // such an option is taken as its value whatever it looks like, and a repeated option keeps the
  // last value.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (switches.count(a)) {
      *switches.at(a) = true;
    } else if (paths.count(a) && i + 1 < argc) {
      *paths.at(a) = argv[++i];
    } else if (numbers.count(a) && i + 1 < argc) {
      if (!ParseInt(argv[++i], numbers.at(a))) return Usage();
    } else {
      return Usage();
    }
  }
  if (near_path.empty() || out_path.empty()) return Usage();

  Wav near_wav, far_wav;
  if (!ReadWav(near_path, &near_wav)) return 1;
  const bool have_far = !far_path.empty();
  if (have_far && !ReadWav(far_path, &far_wav)) return 1;
  // Both files are walked with the same frame index and frame size, so only equal rates keep them
  // in step. Their channel counts may differ.
  if (have_far && far_wav.rate != near_wav.rate) {
    std::fprintf(stderr, "apm_process: far-end rate %d differs from near-end rate %d\n",
                 far_wav.rate, near_wav.rate);
    return 1;
  }
  if (near_wav.channels < 1 || near_wav.channels > 2) {
    std::fprintf(stderr, "apm_process: %d channels; 1 or 2 are taken\n", near_wav.channels);
    return 1;
  }
  if (out_channels == 0) out_channels = near_wav.channels;

  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  if (!apm) {
    std::fprintf(stderr, "apm_process: the module could not be created\n");
    return 1;
  }
  if (!Check(apm->set_sample_rate_hz(near_wav.rate), "set_sample_rate_hz")) return 1;
  if (!Check(apm->set_num_channels(near_wav.channels, out_channels), "set_num_channels")) return 1;
  apm->set_magicId_routing(magic_id, routing);
  apm->set_delay_offset_ms(delay_offset);
  // In this and the following lines, a switch that was not given skips the Enable call altogether,
  // so the component stays as the module created it.
  if (hpf && !Check(apm->high_pass_filter()->Enable(true), "high-pass filter")) return 1;
  if (level && !Check(apm->level_estimator()->Enable(true), "level estimator")) return 1;
  if (agc && !Check(apm->gain_control()->Enable(true), "gain control")) return 1;
  if (ns && !Check(apm->noise_suppression2()->Enable(true), "noise suppression")) return 1;
  if (aec && !Check(apm->echo_cancellation()->Enable(true), "echo cancellation")) return 1;
  // --auto-delay has no effect without --aec, and neither has --delay-trace further down.
  if (aec && auto_delay) {
    EchoCancellation* ec = apm->echo_cancellation();
    if (!Check(ec->enable_metrics(true), "echo metrics") ||
        !Check(ec->enable_auto_delay(true), "auto delay") ||
        !Check(ec->SetAECSpecialConfig(magic_id, 0, 0), "echo special configuration")) {
      return 1;
    }
  }
  if (aecm && !Check(apm->echo_control_mobile()->Enable(true), "mobile echo control")) return 1;
  if (vad && !Check(apm->voice_detection()->Enable(true), "voice detection")) return 1;
  if (bss && !Check(apm->bss()->Enable(true), "source separation")) return 1;
  if (md && !Check(apm->music_detection()->Enable(true), "music detection")) return 1;
  if (ed && !Check(apm->exception_detection()->Enable(true), "exception detection")) return 1;
  if (multiplier >= 0) apm->level_estimator()->SetRecordSignalMultiplier(multiplier);
  if (downlink) apm->SetDownlinkCompressionStatus(true);

  // Samples per channel in one 10 ms frame, for example 160 at 16000 Hz.
  const int spc = near_wav.rate / 100;
  // Rounds up so that a partial last frame is processed too. At 16000 Hz, 16050 mono samples give
  // (16050 + 159) / 160 = 101 frames, the last with 50 real samples and 110 zeros. An empty file
  // gives 0 frames.
  const size_t near_frames = (near_wav.samples.size() / near_wav.channels + spc - 1) / spc;
  std::vector<int16_t> out;
  std::vector<int16_t> far_out;
  int clamped = 0;
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  std::unique_ptr<AudioFrame> far_frame(new AudioFrame());
  for (size_t k = 0; k < near_frames; ++k) {
    if (have_far) {
      // Position in interleaved samples: frame 3 of a stereo file with 160 samples per channel
      // starts at 960.
      const size_t at = k * spc * far_wav.channels;
      // The zeros stand in for a far end that is shorter than the near end. A longer one is simply
      // not read past the near end's last frame.
      std::vector<int16_t> block(static_cast<size_t>(spc) * far_wav.channels, 0);
      for (size_t i = 0; i < block.size() && at + i < far_wav.samples.size(); ++i) {
        block[i] = far_wav.samples[at + i];
      }
      far_frame->UpdateFrame(0, 0, block.data(), spc, far_wav.rate, AudioFrame::kNormalSpeech,
                             AudioFrame::kVadUnknown, far_wav.channels);
      if (!Check(apm->AnalyzeReverseStream(far_frame.get()), "AnalyzeReverseStream")) return 1;
      // Scaling comes after the analysis, so AnalyzeReverseStream gets the far end as read, while
      // the volume calculation and the far-end output get the frame as scaled.
      apm->ScaleReverseStream(far_frame.get());
      apm->PerformFarendVolumeCalculation(far_frame.get());
      far_out.insert(far_out.end(), far_frame->data_, far_frame->data_ + far_frame->SampleCount());
    }
    const size_t at = k * spc * near_wav.channels;
    std::vector<int16_t> block(static_cast<size_t>(spc) * near_wav.channels, 0);
    for (size_t i = 0; i < block.size() && at + i < near_wav.samples.size(); ++i) {
      block[i] = near_wav.samples[at + i];
    }
    frame->UpdateFrame(0, 0, block.data(), spc, near_wav.rate, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadUnknown, near_wav.channels);
    // The delay is handed over before every ProcessStream call, with the same value each time. A
    // warning that it was out of range is only counted and does not stop the run.
    const int d = apm->set_stream_delay_ms(delay);
    if (d == AudioProcessing::kBadStreamParameterWarning) ++clamped;
    if (!Check(apm->ProcessStream(frame.get()), "ProcessStream")) return 1;
    if (aec && delay_trace) PrintDelayTrace(apm.get(), static_cast<int>(k) * 10);
    // The processed frame has the output's channel count, which may differ from the block that
    // went in.
    out.insert(out.end(), frame->data_, frame->data_ + frame->SampleCount());
  }
  // The last frame was padded; the output keeps the input's length.
  out.resize(near_wav.samples.size() / near_wav.channels * out_channels);
  if (!WriteWav(out_path, near_wav.rate, out_channels, out)) return 1;
  if (have_far && !far_out_path.empty()) {
    // Only padding is cut here. If the far end was longer than the near end, far_out is already
    // the shorter one and covers just the near end's time.
    if (far_out.size() > far_wav.samples.size()) far_out.resize(far_wav.samples.size());
    if (!WriteWav(far_out_path, far_wav.rate, far_wav.channels, far_out)) return 1;
  }
  std::printf("frames %zu\n", near_frames);
  std::printf("stream_delay_ms %d clamped_frames %d\n", apm->stream_delay_ms(), clamped);
  std::printf("near_rms %d\n", apm->LoudnessOfSignal(kLoudnessNearEnd));
  if (level) std::printf("level_rms %d\n", apm->LoudnessOfSignal(kLoudnessLevelEstimator));
  if (have_far) std::printf("far_rms %d\n", apm->LoudnessOfSignal(kLoudnessFarEnd));
  return 0;
}
