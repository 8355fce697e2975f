/*
 * Follows a stream through a block splitter and through a lapped transform, with callbacks that
 * record what they receive. Audio arrives in chunks of 160 frames, while the callbacks get
 * overlapping windowed blocks of 256 frames, 128 apart, as samples in one case and as spectra in
 * the other. Both tests rebuild the expected blocks from the stream position, counting 224 frames
 * of silence before the first sample. The audio output is expected to stay untouched in both.
 */
#include "media/base/common_audio/lapped_transform.h"

#include <cmath>
#include <complex>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/common_audio/blocker.h"
#include "media/base/common_audio/window_generator.h"

namespace KovraRTC {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Records every block it is handed.
class RecordingBlockerCallback : public BlockerCallback {
 public:
  void ProcessBlock(const float* const* input, size_t num_frames,
                    size_t num_input_channels, size_t num_output_channels,
                    float* const* output) override {
    EXPECT_EQ(2u, num_input_channels);
    EXPECT_EQ(1u, num_output_channels);
    (void)output;
    // Copies the samples, so the later comparison does not depend on the buffers after this call
    // returns.
    blocks.emplace_back(input[0], input[0] + num_frames);
    second_channel.emplace_back(input[1], input[1] + num_frames);
  }
  std::vector<std::vector<float>> blocks;
  std::vector<std::vector<float>> second_channel;
};

// A stream sample that is never zero, so zeros show the initial delay.
float StreamSample(size_t index) { return 1.f + static_cast<float>(index % 1000); }

TEST(BlockerTest, ChunksOf160IntoBlocksOf256EveryHalfBlock) {
  std::vector<float> window(256);
  // The ramp gives each index its own nonzero weight, so a window applied at the wrong offset
  // shows up in the comparison.
  for (size_t i = 0; i < 256; ++i) window[i] = 0.5f + i / 512.f;
  RecordingBlockerCallback callback;
  Blocker blocker(160, 256, 2, 1, window.data(), 128, &callback);
  // 224 is 256 - 32, where 32 is the greatest common divisor of the chunk length 160 and the shift
  // 128.
  EXPECT_EQ(224u, blocker.initial_delay());

  const size_t kChunks = 8;
  std::vector<size_t> calls_after_chunk;
  for (size_t c = 0; c < kChunks; ++c) {
    std::vector<float> left(160), right(160);
    for (size_t i = 0; i < 160; ++i) {
      left[i] = StreamSample(c * 160 + i);
      // The negated copy makes swapped channels visible.
      right[i] = -left[i];
    }
    const float* input[] = {left.data(), right.data()};
    std::vector<float> out(160, 42.f);
    float* output[] = {out.data()};
    blocker.ProcessChunk(input, 160, 2, 1, output);
    calls_after_chunk.push_back(callback.blocks.size());
    // The output channel is left as it was.
    for (float v : out) ASSERT_EQ(42.f, v);
    if (c == 0) {
      // Blocks start at 0 and 128, so the next is due at 256, which is 256 - 160 = 96 frames into
      // the second chunk. The offsets after that are 64, 32 and 0, and the 0 lets the fifth chunk
      // start two blocks again.
      EXPECT_EQ(96u, blocker.frame_offset());
    }
  }
  // Two blocks for the first chunk (starts 0 and 128), then one per chunk
  // until five blocks per four chunks come round again.
  EXPECT_EQ((std::vector<size_t>{2, 3, 4, 5, 7, 8, 9, 10}), calls_after_chunk);

  // Block b covers stream frames [b * 128 - 224, b * 128 + 32), zeros before
  // the stream starts, multiplied by the window.
  for (size_t b = 0; b < callback.blocks.size(); ++b) {
    for (size_t i = 0; i < 256; ++i) {
      // The cast comes before the subtraction because an unsigned result would wrap: index 0 of
      // block 0 is frame -224.
      const long frame = static_cast<long>(b * 128 + i) - 224;
      const float sample = frame < 0 ? 0.f : StreamSample(frame);
      ASSERT_FLOAT_EQ(sample * window[i], callback.blocks[b][i]) << b << " " << i;
      ASSERT_FLOAT_EQ(-sample * window[i], callback.second_channel[b][i]);
    }
  }
}

TEST(BlockerDeathTest, MismatchedChunkOrChannelsStopTheProcess) {
  std::vector<float> window(256, 1.f);
  RecordingBlockerCallback callback;
  EXPECT_DEATH(Blocker(160, 256, 1, 2, window.data(), 128, &callback),
               "Check failed");
  // A shift of 300 would skip frames between blocks of 256.
  EXPECT_DEATH(Blocker(160, 256, 2, 1, window.data(), 300, &callback),
               "Check failed");
  Blocker blocker(160, 256, 2, 1, window.data(), 128, &callback);
  // Holds 200 samples so that the oversized chunk still points at valid memory.
  std::vector<float> data(200, 0.f);
  const float* input[] = {data.data(), data.data()};
  float* output[] = {data.data()};
  EXPECT_DEATH(blocker.ProcessChunk(input, 200, 2, 1, output), "Check failed");
  EXPECT_DEATH(blocker.ProcessChunk(input, 160, 1, 1, output), "Check failed");
}

// Keeps the spectra of the first input channel.
class RecordingTransformCallback : public LappedTransform::Callback {
 public:
  void ProcessAudioBlock(const std::complex<float>* const* in_block,
                         size_t num_in_channels, size_t num_frequencies,
                         size_t num_out_channels,
                         std::complex<float>* const* out_block) override {
    EXPECT_EQ(1u, num_in_channels);
    EXPECT_EQ(1u, num_out_channels);
    // 256 real samples give 256 / 2 + 1 = 129 distinct bins.
    EXPECT_EQ(129u, num_frequencies);
    spectra.emplace_back(in_block[0], in_block[0] + num_frequencies);
    // Writing the output spectra has no effect on the audio.
    for (size_t i = 0; i < num_frequencies; ++i) out_block[0][i] = 0.f;
  }
  std::vector<std::vector<std::complex<float>>> spectra;
};

TEST(LappedTransformTest, HandsOverSpectraOfWindowedBlocksAndLeavesAudio) {
  std::vector<float> window(256);
  WindowGenerator::KaiserBesselDerived(1.5f, 256, window.data());
  RecordingTransformCallback callback;
  LappedTransform transform(1, 1, 160, window.data(), 256, 128, &callback);
  EXPECT_EQ(129u, transform.num_frequencies());
  EXPECT_EQ(160u, transform.chunk_length());

  // A 1 kHz tone at 16 kHz through the enhancer's settings.
  std::vector<float> stream(4 * 160);
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = static_cast<float>(std::sin(2 * kPi * 1000 * i / 16000.0));
  for (size_t c = 0; c < 4; ++c) {
    std::vector<float> chunk(stream.begin() + c * 160, stream.begin() + (c + 1) * 160);
    const std::vector<float> original = chunk;
    float* channels[] = {chunk.data()};
    // The same pointers serve as input and output, so the zeroed output spectra would silence the
    // chunk if they were transformed back.
    transform.ProcessChunk(channels, channels);
    EXPECT_EQ(original, chunk) << "the audio passes unchanged";
  }
  ASSERT_EQ(5u, callback.spectra.size());
  // Each spectrum is the DFT of the windowed block (224 frames of zeros
  // before the stream), computed here directly in double precision.
  for (size_t b = 0; b < callback.spectra.size(); ++b) {
    double peak = 0;
    std::vector<std::complex<double>> expected(129);
    for (size_t k = 0; k < 129; ++k) {
      std::complex<double> sum = 0;
      for (size_t i = 0; i < 256; ++i) {
        const long frame = static_cast<long>(b * 128 + i) - 224;
        const double x = frame < 0 ? 0.0 : stream[frame] * double(window[i]);
        // This is the unscaled forward transform: sample i turns by -2 * pi * k * i / 256 in bin
        // k, which puts the 1 kHz tone at bin 1000 * 256 / 16000 = 16.
        sum += x * std::polar(1.0, -2 * kPi * double(k * i) / 256);
      }
      expected[k] = sum;
      peak = std::max(peak, std::abs(sum));
    }
    for (size_t k = 0; k < 129; ++k) {
      // The tolerance follows the peak of the block, because single-precision error scales with
      // the largest values while bins far from the tone are close to zero.
      EXPECT_NEAR(expected[k].real(), callback.spectra[b][k].real(), 1e-5 * peak);
      EXPECT_NEAR(expected[k].imag(), callback.spectra[b][k].imag(), 1e-5 * peak);
    }
  }
}

TEST(LappedTransformDeathTest, InvalidConfigurationStopsTheProcess) {
  std::vector<float> window(256, 1.f);
  RecordingTransformCallback callback;
  // 200 is not a power of two, while the shift of 100 keeps the half-block step of the valid
  // setup.
  EXPECT_DEATH(LappedTransform(1, 1, 160, window.data(), 200, 100, &callback),
               "Check failed");
  EXPECT_DEATH(LappedTransform(0, 1, 160, window.data(), 256, 128, &callback),
               "Check failed");
  EXPECT_DEATH(LappedTransform(1, 1, 0, window.data(), 256, 128, &callback),
               "Check failed");
  EXPECT_DEATH(LappedTransform(1, 1, 160, window.data(), 256, 128, nullptr),
               "Check failed");
}

}  // namespace
}  // namespace KovraRTC
