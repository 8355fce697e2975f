// The shared denoiser against ffmpeg's hqdn3d filter on the same frames.
#include "media/video_coding/codecs/denoiser/video_denoiser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KovraRTC {
namespace {

std::string TempDir() {
  char tmpl[] = "/tmp/kovra_hqdn3d_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  int width;
  int height;
  double luma_spatial;
  double chroma_spatial;
  const char* filter;  // ffmpeg reads a temporal strength of 0 as "default"
};

class DenoiserVsFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(DenoiserVsFfmpeg, ByteEqualOverConsecutiveFrames) {
  const Case c = GetParam();
  const int frames = 6;
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  std::string src = dir + "/src.yuv";
  std::string ref = dir + "/ref.yuv";
  std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                     ":rate=15,noise=alls=20:allf=t -frames:v " + std::to_string(frames) +
                     " -pix_fmt yuv420p -f rawvideo " + src;
  ASSERT_EQ(0, std::system(make.c_str()));
  std::string filt = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                     " -i " + src + " -vf " + c.filter + " -f rawvideo -pix_fmt yuv420p " + ref;
  ASSERT_EQ(0, std::system(filt.c_str()));
  std::vector<uint8_t> in = ReadFile(src);
  std::vector<uint8_t> expected = ReadFile(ref);
  const size_t frame_size = static_cast<size_t>(c.width) * c.height * 3 / 2;
  ASSERT_EQ(in.size(), frame_size * frames);
  ASSERT_EQ(expected.size(), in.size());

  Hqdn3dContext* ctx = video_denoiser_init(c.width, c.height);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(0, video_denoiser_set_strength(ctx, c.luma_spatial, 0, c.chroma_spatial, 0));
  size_t changed = 0;
  for (int f = 0; f < frames; ++f) {
    uint8_t* y = in.data() + f * frame_size;
    uint8_t* u = y + c.width * c.height;
    uint8_t* v = u + c.width * c.height / 4;
    std::vector<uint8_t> before(y, y + frame_size);
    ASSERT_EQ(0, video_denoiser_denoise_i420(ctx, y, c.width, u, c.width / 2, v, c.width / 2,
                                             c.width, c.height));
    for (size_t i = 0; i < frame_size; ++i) changed += before[i] != y[i];
    ASSERT_EQ(0, std::memcmp(y, expected.data() + f * frame_size, frame_size)) << "frame " << f;
  }
  // The filter did something (the comparison is not between two copies).
  EXPECT_GT(changed, frame_size);
  video_denoiser_destroy(ctx);
  std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DenoiserVsFfmpeg,
    ::testing::Values(Case{320, 180, 12, 8, "hqdn3d=12:8:0.0001:0.0001"},
                      Case{224, 128, 17, 12, "hqdn3d=17:12:0.0001:0.0001"}));

TEST(VideoDenoiser, TableEndsStayFinite) {
  // At the table's ends |f| passes 255; the entries must stay defined.
  std::vector<int16_t> table(8192);
  video_denoiser_build_table(table.data(), 12);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[4096 + 4080], 0);
  EXPECT_EQ(table[4096 - 4080], 0);
  // Small differences are smoothed, large ones kept.
  EXPECT_GT(table[4096 + 1], 0);
  EXPECT_EQ(table[4096 + 2000], 0);
  video_denoiser_build_table(table.data(), 0);
  EXPECT_EQ(table[0], 0);
}

TEST(VideoDenoiser, ContextTablesEqualTablesBuiltInPlace) {
  // The tables a context gets must be the ones built for its strengths,
  // whichever strengths other contexts asked for before (more different
  // ones than any reuse could keep, then the first ones again).
  std::vector<double> strengths;
  for (int i = 0; i < 40; ++i) strengths.push_back(0.5 + i * 3.25);
  strengths.push_back(0);
  strengths.push_back(300);  // above the table's limit
  for (int i = 0; i < 5; ++i) strengths.push_back(0.5 + i * 3.25);
  std::vector<int16_t> expected(8192);
  for (size_t k = 0; k < strengths.size(); ++k) {
    const double a = strengths[k];
    const double b = strengths[(k * 7 + 3) % strengths.size()];
    Hqdn3dContext* ctx = video_denoiser_init(16, 16);
    ASSERT_NE(ctx, nullptr);
    // A context used before: its previous tables must not show through.
    ASSERT_EQ(0, video_denoiser_set_strength(ctx, b, a, b, a));
    ASSERT_EQ(0, video_denoiser_set_strength(ctx, a, b, a / 2, 0));
    const double wanted[4] = {a, b, a / 2, 0};
    for (int t = 0; t < 4; ++t) {
      std::fill(expected.begin(), expected.end(), 0);
      video_denoiser_build_table(expected.data(), wanted[t]);
      ASSERT_EQ(0, std::memcmp(expected.data(), ctx->coefs[t], 8192 * sizeof(int16_t)))
          << "strength " << wanted[t] << " table " << t;
    }
    EXPECT_EQ(ctx->temporal_zero[1], true);
    video_denoiser_destroy(ctx);
  }
}

TEST(VideoDenoiser, OutputDoesNotDependOnEarlierStateOrMemory) {
  // Three pictures of 40x30 through a fresh context, and through one that
  // first denoised a picture of another size (its state is left dirty), on
  // memory that held other bytes before: the outputs must be the same.
  constexpr int kW = 40, kH = 30, kCw = 20, kCh = 15;
  auto picture = [](int w, int h, int seed) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
    uint32_t x = 2463534242u + seed;
    for (uint8_t& b : p) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    return p;
  };
  auto run = [&](Hqdn3dContext* ctx) {
    std::vector<uint8_t> out;
    for (int f = 0; f < 3; ++f) {
      std::vector<uint8_t> p = picture(kW, kH, f);
      uint8_t* y = p.data();
      uint8_t* u = y + kW * kH;
      uint8_t* v = u + kCw * kCh;
      EXPECT_EQ(0, video_denoiser_denoise_i420(ctx, y, kW, u, kCw, v, kCw, kW, kH));
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  {
    // Freed memory full of other bytes, likely handed out again below.
    std::vector<uint8_t*> junk;
    for (int i = 0; i < 8; ++i) {
      junk.push_back(static_cast<uint8_t*>(std::malloc(kW * kH * 2)));
      std::memset(junk.back(), 0xa5, kW * kH * 2);
    }
    for (uint8_t* j : junk) std::free(j);
  }
  Hqdn3dContext* fresh = video_denoiser_init(kW, kH);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(0, video_denoiser_set_strength(fresh, 12, 6, 8, 6));
  const std::vector<uint8_t> expected = run(fresh);
  video_denoiser_destroy(fresh);

  Hqdn3dContext* used = video_denoiser_init(kW, kH);
  ASSERT_NE(used, nullptr);
  ASSERT_EQ(0, video_denoiser_set_strength(used, 12, 6, 8, 6));
  std::vector<uint8_t> other = picture(24, 16, 99);
  ASSERT_EQ(0, video_denoiser_denoise_i420(used, other.data(), 24, other.data() + 24 * 16, 12,
                                           other.data() + 24 * 16 + 12 * 8, 12, 24, 16));
  EXPECT_EQ(run(used), expected);
  video_denoiser_destroy(used);

  // Denoising changed the pictures at all (the comparison means something).
  std::vector<uint8_t> plain;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> p = picture(kW, kH, f);
    plain.insert(plain.end(), p.begin(), p.end());
  }
  EXPECT_NE(plain, expected);
}

TEST(VideoDenoiser, RefusesWhatDoesNotFit) {
  EXPECT_EQ(video_denoiser_init(0, 10), nullptr);
  EXPECT_EQ(video_denoiser_init(10, -1), nullptr);
  Hqdn3dContext* ctx = video_denoiser_init(16, 16);
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> plane(32 * 32, 100);
  // No tables yet.
  EXPECT_EQ(-1, video_denoiser_denoise_component(ctx, 0, plane.data(), 32, plane.data(), 32, 16, 16));
  ASSERT_EQ(0, video_denoiser_set_strength(ctx, 12, 0, 8, 0));
  // Larger than the state allows, or a stride below the width.
  EXPECT_EQ(-1, video_denoiser_denoise_component(ctx, 0, plane.data(), 32, plane.data(), 32, 32, 16));
  EXPECT_EQ(-1, video_denoiser_denoise_component(ctx, 1, plane.data(), 32, plane.data(), 32, 9, 8));
  EXPECT_EQ(-1, video_denoiser_denoise_component(ctx, 0, plane.data(), 8, plane.data(), 8, 16, 16));
  EXPECT_EQ(-1, video_denoiser_denoise_component(ctx, 3, plane.data(), 32, plane.data(), 32, 8, 8));
  // A flat plane stays flat.
  EXPECT_EQ(0, video_denoiser_denoise_component(ctx, 0, plane.data(), 32, plane.data(), 32, 16, 16));
  EXPECT_EQ(plane[5 * 32 + 5], 100);
  EXPECT_EQ(-1, video_denoiser_set_strength(nullptr, 1, 1, 1, 1));
  video_denoiser_destroy(ctx);
}

}  // namespace
}  // namespace KovraRTC
