// When the echo canceller starts its filter over: a trained filter is kept
// when the far end comes back after a pause (the microphone then holds only
// its noise floor until the echo arrives), and a filter far off the room is
// still cleared. Signals made here from seeded noise: a far end of voiced,
// syllable-paced bursts, and a microphone that hears it through a fixed
// delay and a decaying room, plus -70 dBFS noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/audio_processing/aec/aec_core.h"
#include "media/audio_processing/aec/echo_cancellation.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

const double kFullScale = 32768.0;
const double kTwoPi = 6.283185307179586;

// Gaussian noise from a seeded Mersenne Twister (Box-Muller on its raw
// words, so the same numbers with any standard library).
class Noise {
 public:
  explicit Noise(uint32_t seed) : rng_(seed) {}
  double Next() {
    const double u1 = (rng_() + 0.5) / 4294967296.0;
    const double u2 = (rng_() + 0.5) / 4294967296.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(kTwoPi * u2);
  }

 private:
  std::mt19937 rng_;
};

double Db(double power) { return 10 * std::log10(power + 1e-9); }

// n samples of a voiced sound: noise through a resonance at 400 Hz, its
// level swung at 4 Hz like syllables, at an rms of level_dbfs.
std::vector<double> Burst(Noise* noise, int rate, size_t n, double level_dbfs) {
  const double r = 0.97;
  const double a1 = 2 * r * std::cos(kTwoPi * 400.0 / rate), a2 = -r * r;
  std::vector<double> x(n);
  double y1 = 0, y2 = 0, sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double y = noise->Next() + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    x[i] = y * (0.55 + 0.45 * std::sin(kTwoPi * 4.0 * static_cast<double>(i) / rate));
    sum += x[i] * x[i];
  }
  const double gain = kFullScale * std::pow(10.0, level_dbfs / 20) / std::sqrt(sum / n);
  for (double& v : x) v = std::round(v * gain);
  return x;
}

// A room: exponentially decaying noise, 60 dB down after 200 ms, -10 dB of
// energy.
std::vector<double> Room(int rate, uint32_t seed) {
  Noise noise(seed);
  const size_t n = static_cast<size_t>(rate) / 5;
  std::vector<double> h(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    h[i] = noise.Next() * std::pow(10.0, -3.0 * static_cast<double>(i) / rate / 0.2);
    sum += h[i] * h[i];
  }
  for (double& v : h) v *= std::sqrt(0.1 / sum);
  return h;
}

struct Call {
  int rate = 16000;
  std::vector<double> far;
  std::vector<double> echo_gain;  // per sample, of the room's output (empty: 1)
  // After this 10 ms frame the windowed far-end history's ring is turned by
  // rotate_history blocks (its contents with it): what the canceller reads
  // of it must not change.
  size_t rotate_at_frame = 0;
  int rotate_history = 0;
};

// Moves the ring's start by by blocks, each block of the history with it.
void RotateFarHistory(AecCoreState* core, int by) {
  const int n = kExtendedNumPartitions;
  float copy[2][kExtendedNumPartitions * PART_LEN1];
  memcpy(copy, core->xfwBuf, sizeof(copy));
  const int from = core->xfwBufPos;
  const int to = ((from + by) % n + n) % n;
  for (int i = 0; i < n; ++i) {
    for (int band = 0; band < 2; ++band) {
      memcpy(&core->xfwBuf[band][((to + i) % n) * PART_LEN1], &copy[band][((from + i) % n) * PART_LEN1],
             sizeof(float) * PART_LEN1);
    }
  }
  core->xfwBufPos = to;
}

struct Result {
  std::vector<double> mic, out;
  int restarts = 0;
  std::vector<size_t> restart_at;  // sample where each frame that counted one began
};

// The microphone: the far end 60 ms later through the room, plus -70 dBFS
// noise; run through the module with the canceller on, the stream delay
// reported as 0.
Result RunCall(const Call& call) {
  Result r;
  const size_t n = call.far.size();
  const std::vector<double> h = Room(call.rate, 11);
  const size_t delay = static_cast<size_t>(call.rate) * 60 / 1000;
  // Each far sample adds its share of the room's response (float: the
  // inner loop runs four wide).
  const std::vector<float> hf(h.begin(), h.end());
  std::vector<float> echo(n + delay + hf.size(), 0.0f);
  for (size_t t = 0; t < n; ++t) {
    const float x = static_cast<float>(call.far[t]);
    if (x == 0) continue;
    float* e = &echo[t + delay];
    for (size_t k = 0; k < hf.size(); ++k) e[k] += x * hf[k];
  }
  Noise noise(12);
  r.mic.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const double e = echo[i] * (call.echo_gain.empty() ? 1.0 : call.echo_gain[i]);
    r.mic[i] = std::round(e + noise.Next() * kFullScale * std::pow(10.0, -70.0 / 20));
  }

  std::unique_ptr<AudioProcessingImpl> apm(new AudioProcessingImpl(0));
  EXPECT_EQ(0, apm->Initialize());
  EXPECT_EQ(0, apm->set_sample_rate_hz(call.rate));
  EchoCancellation* aec = apm->echo_cancellation();
  EXPECT_EQ(0, aec->Enable(true));
  const int spc = call.rate / 100;
  AudioFrame frame, far;
  std::vector<int16_t> f(spc), m(spc);
  for (size_t k = 0; (k + 1) * spc <= n; ++k) {
    for (int i = 0; i < spc; ++i) {
      f[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, call.far[k * spc + i])));
      m[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, r.mic[k * spc + i])));
    }
    apm_test::FillFrame(&far, f.data(), spc, call.rate, 1);
    EXPECT_EQ(0, apm->AnalyzeReverseStream(&far));
    apm_test::FillFrame(&frame, m.data(), spc, call.rate, 1);
    apm->set_stream_delay_ms(0);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    r.out.insert(r.out.end(), frame.data_, frame.data_ + spc);
    if (call.rotate_history != 0 && k == call.rotate_at_frame)
      RotateFarHistory(aec->aec_core(), call.rotate_history);
    const int count = aec->aec_core()->divergence_count;
    if (count > r.restarts) r.restart_at.push_back(k * spc);
    r.restarts = count;
  }
  r.mic.resize(r.out.size());
  return r;
}

double Power(const std::vector<double>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  return s / static_cast<double>(to - from);
}

// Echo taken out over [from, to): microphone against output, dB.
double Removed(const Result& r, size_t from, size_t to) {
  return Db(Power(r.mic, from, to)) - Db(Power(r.out, from, to));
}

class AecRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { kovra::profile::SetProfile("{}"); }
  void TearDown() override { kovra::profile::SetProfile("{}"); }
};

// Four 1.5 s bursts at -15 dBFS with 0.4 s pauses between them. In each
// pause the far end is exact digital silence, or noise at -80 dBFS: longer
// than the filter's 128 ms either way, so when the next burst starts the
// microphone holds only its noise for the 60 ms until the echo arrives.
// The filter trained on the first bursts keeps its hold right from each
// new start, as it does within the bursts, and is never started over.
TEST_F(AecRestartTest, TrainedFilterIsKeptWhenTheFarEndComesBackAfterAPause) {
  const struct {
    const char* name;
    int rate;
    double pause_dbfs;  // 0: exact digital silence
  } cases[] = {
      {"16 kHz, silent pauses", 16000, 0},
      {"32 kHz, silent pauses", 32000, 0},
      {"16 kHz, pauses of noise at -80 dBFS", 16000, -80},
  };
  for (const auto& c : cases) {
    Noise noise(5);
    Noise pause_noise(6);
    const size_t burst = static_cast<size_t>(c.rate) * 3 / 2, pause = static_cast<size_t>(c.rate) * 2 / 5;
    Call call;
    call.rate = c.rate;
    std::vector<size_t> starts;
    for (int b = 0; b < 4; ++b) {
      starts.push_back(call.far.size());
      const std::vector<double> x = Burst(&noise, c.rate, burst, -15);
      call.far.insert(call.far.end(), x.begin(), x.end());
      for (size_t i = 0; i < pause; ++i) {
        call.far.push_back(c.pause_dbfs == 0 ? 0.0
                                             : std::round(pause_noise.Next() * kFullScale *
                                                          std::pow(10.0, c.pause_dbfs / 20)));
      }
    }
    const Result r = RunCall(call);
    ASSERT_GE(r.out.size(), starts.back() + burst) << c.name;
    EXPECT_EQ(0, r.restarts) << c.name;
    const size_t half = static_cast<size_t>(c.rate) / 2;
    for (size_t b = 1; b < starts.size(); ++b) {
      const double after_start = Removed(r, starts[b], starts[b] + half);
      const double before_pause = Removed(r, starts[b] - pause - half, starts[b] - pause);
      std::printf("%s, burst %zu: %.1f dB of echo out over its first 0.5 s, %.1f dB over the last 0.5 s before\n",
                  c.name, b + 1, after_start, before_pause);
      EXPECT_GE(after_start, 30.0) << c.name << ", burst " << b + 1;
      EXPECT_GE(after_start, before_pause - 6.0) << c.name << ", burst " << b + 1;
    }
  }
}

// A filter far off the room is still cleared: the loudspeaker turned down
// by 40 dB at 5 s, while the far end talks on, or in a 0.4 s silent pause
// (5.0-5.4 s, turned down at 5.3 s), where the verdict waits until the far end's return has
// passed through the filter (128 ms). Either way the filter is started over
// (at 110 and 130 ms when measured: the smoothed powers take about 100 ms to
// show the change), and never before the change, and the output falls to
// the microphone's noise.
TEST_F(AecRestartTest, FilterFarOffTheRoomIsStillStartedOver) {
  const struct {
    const char* name;
    bool pause;
  } cases[] = {{"turned down in the talk", false}, {"turned down in a pause", true}};
  const int rate = 16000;
  for (const auto& c : cases) {
    Noise noise(5);
    Call call;
    call.far = Burst(&noise, rate, 9 * static_cast<size_t>(rate), -15);
    const size_t change = 5 * static_cast<size_t>(rate);
    const size_t back = c.pause ? change + static_cast<size_t>(rate) * 2 / 5 : change;
    if (c.pause) std::fill(call.far.begin() + change, call.far.begin() + back, 0.0);
    call.echo_gain.assign(call.far.size(), 1.0);
    // In the pause the room changes once the last talk's echo has died away.
    const size_t turned = c.pause ? change + static_cast<size_t>(rate) * 3 / 10 : change;
    std::fill(call.echo_gain.begin() + turned, call.echo_gain.end(), 0.01);
    const Result r = RunCall(call);
    ASSERT_FALSE(r.restart_at.empty()) << c.name;
    for (size_t at : r.restart_at) EXPECT_GE(at, back) << c.name << ": a restart before the change";
    const double first_ms = (static_cast<double>(r.restart_at[0]) - back) * 1000 / rate;
    std::printf("%s: %d restarts, the first %.0f ms after the far end %s; output %.1f dBFS over 7-9 s\n",
                c.name, r.restarts, first_ms, c.pause ? "came back" : "was turned down",
                Db(Power(r.out, 7 * rate, 9 * rate) / (kFullScale * kFullScale)));
    EXPECT_LE(first_ms, c.pause ? 250.0 : 200.0) << c.name;
    EXPECT_LE(Db(Power(r.out, 7 * rate, 9 * rate) / (kFullScale * kFullScale)), -65.0) << c.name;
  }
}

// The windowed far-end history is a ring whose start moves one block back
// per block: wherever the start is when the history is full, the output is
// the same to the bit (a turn by the whole length, 0 and one short of it
// included), in the talk and in a pause, with the delay index it reads at
// the time.
TEST_F(AecRestartTest, FarEndHistoryGivesTheSameOutputWhereverItsRingStarts) {
  const int rate = 16000;
  Noise noise(9);
  Call call;
  call.far = Burst(&noise, rate, 3 * static_cast<size_t>(rate), -15);
  std::fill(call.far.begin() + rate * 2, call.far.begin() + rate * 2 + rate / 4, 0.0);
  const Result plain = RunCall(call);
  ASSERT_GT(Removed(plain, rate, 2 * rate), 10.0);  // the canceller is at work
  const struct {
    size_t frame;
    int by;
  } cases[] = {{100, 1}, {100, 7}, {100, kExtendedNumPartitions - 1}, {100, kExtendedNumPartitions},
               {205, 13}, {3, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "turned by " << c.by << " after frame " << c.frame);
    Call turned = call;
    turned.rotate_at_frame = c.frame;
    turned.rotate_history = c.by;
    const Result r = RunCall(turned);
    ASSERT_EQ(r.out.size(), plain.out.size());
    EXPECT_TRUE(r.out == plain.out);
  }
}

}  // namespace
}  // namespace KovraRTC
