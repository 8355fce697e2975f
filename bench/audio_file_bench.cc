// Audio files and the paths that carry file audio, per 10 ms block on one
// core: WAV write and read, AAC encoding beside the ffmpeg program's own AAC
// encoder on the same PCM, far-end file mixing and the raw audio handler.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/audio_common/audio_frame.h"
#include "media/audio_engine/mixer/farend_audio_file_player.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_reader_mac.h"
#include "media/audio_file/audio_file_writer_mac.h"
#include "media/audio_file/audio_file_writer_wave.h"

namespace {

using namespace KovraRTC;

// A data directory for the files of this run.
const std::string& DataDir() {
  // The lambda runs once, on the first call, and later calls return the same string. Each
  // benchmark calls this before it opens a file, so the data directory and the limits are already
  // set when a writer or reader resolves its name.
  static const std::string dir = [] {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array rather than
    // a pointer to a literal.
    char pattern[] = "/tmp/kovra_audio_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    // The result points into the local array, so it is copied into a string that outlives the
    // lambda. If mkdtemp fails, the files go straight into /tmp.
    std::string d = made != nullptr ? made : "/tmp";
    SetAudioFileDataDirectory(d);
    // The writers write far more than a run's recordings may hold; the
    // caps would turn the measured writes into no-ops.
    SetRecordingLimits({1000, UINT64_MAX, UINT64_MAX});
    return d;
  }();
  return dir;
}

// Returns interleaved samples, the same value in every channel. The two sines peak at 12000 + 3000
// = 15000 at most, so the cast to 16 bits cannot overflow.
std::vector<int16_t> Tone(int rate, int frames, int channels) {
  std::vector<int16_t> x(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / rate) +
                                           3000 * std::sin(2 * M_PI * 330.0 * i / rate));
    for (int c = 0; c < channels; ++c) x[static_cast<size_t>(i) * channels + c] = v;
  }
  return x;
}

void PerBlock(benchmark::State& state, int64_t blocks) {
  state.counters["blocks"] = benchmark::Counter(static_cast<double>(blocks));
  // Each block is 0.01 s of audio, and kIsRate divides the sum by the measured time: 6000 blocks
  // are 60 s, so a run that took 0.5 s reports 120.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(blocks) * 0.01, benchmark::Counter::kIsRate);
}

// One file of 60 s at 32 kHz mono, the recorders' format.
const int kBlocks = 6000;

void BM_WavWrite32kMono(benchmark::State& state) {
  DataDir();
  const std::vector<int16_t> pcm = Tone(32000, 320 * kBlocks, 1);
  int64_t blocks = 0;
  // One iteration covers a whole file, with open and close inside the timing, so the reported time
  // is per 60 s file and not per block.
  for (auto _ : state) {
    AudioFileWriterWave writer;
    if (!writer.AudioFileOpen("bench_write.wav", 32000, 1)) {
      state.SkipWithError("open failed");
      return;
    }
    // A block is 32000 / 100 = 320 samples. The last one starts at 5999 * 320 = 1919680 and ends
    // exactly at the vector's 1920000 samples.
    for (int b = 0; b < kBlocks; ++b) writer.AudioFileWrite(&pcm[static_cast<size_t>(b) * 320]);
    writer.AudioFileClose();
    blocks += kBlocks;
  }
  PerBlock(state, blocks);
}
BENCHMARK(BM_WavWrite32kMono)->Unit(benchmark::kMillisecond);

void BM_WavRead44kStereo(benchmark::State& state) {
  DataDir();
  {
    // The fixture is 10 s long: 1000 blocks of 441 frames, or 882 interleaved samples. It is
    // closed before the reader opens it.
    AudioFileWriterWave writer;
    writer.AudioFileOpen("bench_read.wav", 44100, 2);
    const std::vector<int16_t> pcm = Tone(44100, 441 * 1000, 2);
    for (int b = 0; b < 1000; ++b) writer.AudioFileWrite(&pcm[static_cast<size_t>(b) * 882]);
    writer.AudioFileClose();
  }
  AudioFileReaderMac reader;
  // The writer was given the bare name, while the read side needs the Recordings/ prefix.
  if (!reader.AudioFileOpen("Recordings/bench_read.wav")) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<int16_t> block(882);
  for (auto _ : state) {
    // A false return is taken as the end of the file. The rewind lets the iterations run past the
    // 10 s of audio.
    if (!reader.AudioFileRead(block.data())) reader.AudioFileRewind();
    benchmark::DoNotOptimize(block.data());
  }
  PerBlock(state, state.iterations());
}
BENCHMARK(BM_WavRead44kStereo);

void BM_AacEncode32kMono(benchmark::State& state) {
  DataDir();
  const std::vector<int16_t> pcm = Tone(32000, 320 * kBlocks, 1);
  int64_t blocks = 0;
  for (auto _ : state) {
    AudioFileWriterMac writer;
    if (!writer.AudioFileOpen("bench.aac", 32000, 1)) {
      state.SkipWithError("open failed");
      return;
    }
    for (int b = 0; b < kBlocks; ++b) writer.AudioFileWrite(&pcm[static_cast<size_t>(b) * 320]);
    writer.AudioFileClose();
    blocks += kBlocks;
  }
  PerBlock(state, blocks);
}
BENCHMARK(BM_AacEncode32kMono)->Unit(benchmark::kMillisecond);

// The ffmpeg program on the same 60 s of PCM with the same encoder, bit
// rate and container. Wall time of the child process, start-up included.
void BM_FfmpegAacEncode32kMono(benchmark::State& state) {
  const std::string pcm_path = DataDir() + "/bench.pcm";
  {
    const std::vector<int16_t> pcm = Tone(32000, 320 * kBlocks, 1);
    FILE* f = fopen(pcm_path.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("cannot write PCM");
      return;
    }
    fwrite(pcm.data(), sizeof(int16_t), pcm.size(), f);
    fclose(f);
  }
  // The PCM file has no header, so format, rate and channel count must match what Tone produced.
  // -y lets every iteration overwrite the same output, and the /dev/null input keeps ffmpeg from
  // reading the terminal.
  const std::string command = "ffmpeg -v error -y -threads 1 -f s16le -ar 32000 -ac 1 -i '" +
                              pcm_path + "' -c:a aac -b:a 64k -f adts '" + DataDir() +
                              "/ffmpeg.aac' < /dev/null";
  int64_t blocks = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // system waits for the child to exit. A missing ffmpeg also lands here, because the shell then
    // returns a nonzero status.
    if (system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    blocks += kBlocks;
  }
  PerBlock(state, blocks);
}
// Manual time is needed because the default CPU time of this process would leave out the work done
// in the child.
BENCHMARK(BM_FfmpegAacEncode32kMono)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MixAudioFileOnFarend44kStereoInto48kStereo(benchmark::State& state) {
  DataDir();
  {
    AudioFileWriterWave writer;
    writer.AudioFileOpen("bench_farend.wav", 44100, 2);
    const std::vector<int16_t> pcm = Tone(44100, 441 * 500, 2);
    for (int b = 0; b < 500; ++b) writer.AudioFileWrite(&pcm[static_cast<size_t>(b) * 882]);
    writer.AudioFileClose();
  }
  FarendAudioFilePlayer player(1, nullptr, nullptr);
  if (player.StartRenderFarendAudioFile("Recordings/bench_farend.wav", -1, false, false) < 0) {
    state.SkipWithError("start failed");
    return;
  }
  AudioFrame frame;
  // 480 samples per channel are 10 ms at 48 kHz, against 441 in the file, so the rates differ and
  // conversion is part of the measured path.
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  frame.samples_per_channel_ = 480;
  for (auto _ : state) {
    benchmark::DoNotOptimize(player.MixAudioFileOnFarend(frame, kFileMix));
  }
  PerBlock(state, state.iterations());
}
BENCHMARK(BM_MixAudioFileOnFarend44kStereoInto48kStereo);

// Does next to nothing in its callbacks, so the measured time is the handler's own.
class PassObserver : public kovra::media::IAudioFrameObserver {
 public:
  bool onCaptureFrame(AudioFrame& f) override {
    benchmark::DoNotOptimize(f.data);
    return true;
  }
  bool onPlaybackFrame(AudioFrame&) override { return true; }
  bool onUserPlaybackFrame(unsigned int, AudioFrame&) override { return true; }
};

void BM_RawHandlerReadWrite48kStereoAs32kMono(benchmark::State& state) {
  PassObserver observer;
  // The global holds a pointer to a stack object, so it is set back to null before this function
  // returns.
  kovra::media::ExternalAudioFrameObserver = &observer;
  RawAudioHandler handler(32000, 1, 320, RawAudioHandler::kReadWrite);
  AudioFrame frame;
  const std::vector<int16_t> tone = Tone(48000, 480, 2);
  frame.sample_rate_hz_ = 48000;
  frame.num_channels_ = 2;
  frame.samples_per_channel_ = 480;
  handler.CheckRawAudioDataFormat(frame);
  kovra::media::IAudioFrameObserver::AudioFrame observer_frame;
  for (auto _ : state) {
    // The frame is refilled each time so that every iteration starts from the same input, whatever
    // the previous pass left in it. The copy of 960 samples is part of the measured time.
    std::copy(tone.begin(), tone.end(), frame.data_);
    benchmark::DoNotOptimize(handler.ProcessRawAudioDataReadWrite(observer_frame, frame, true));
  }
  kovra::media::ExternalAudioFrameObserver = nullptr;
  PerBlock(state, state.iterations());
}
BENCHMARK(BM_RawHandlerReadWrite48kStereoAs32kMono);

}  // namespace
// This expands to main, which has to stand outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
