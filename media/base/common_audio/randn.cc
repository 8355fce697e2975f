#include "media/base/common_audio/randn.h"

#include <cmath>
#include <cstdint>

namespace KovraRTC {

namespace {

// Ziggurat of 64 equal-area layers over exp(-x^2 / 2): layer i spans the
// edges kEdges[i] (inner) to kEdges[i + 1] (outer); the last layer is the
// base strip whose virtual outer edge v / f(r) includes the tail beyond
// r = kEdges[63]. The edges were computed in double precision by solving
// for the r that closes the ziggurat at f = 1.
constexpr int kLayers = 64;
constexpr float kEdges[kLayers + 1] = {
    0.0f,        0.345538575f, 0.462137341f, 0.545024f,    0.611928516f,
    0.669289994f, 0.720243901f, 0.766575851f, 0.80940931f,  0.849502158f,
    0.887392829f, 0.923479556f, 0.958066565f, 0.991392569f, 1.02364918f,
    1.05499325f,  1.08555543f,  1.11544627f,  1.14476065f,  1.17358111f,
    1.20198034f,  1.23002318f,  1.25776808f,  1.28526842f,  1.3125734f,
    1.33972899f,  1.36677852f,  1.39376333f,  1.4207233f,   1.44769732f,
    1.47472368f,  1.50184056f,  1.52908636f,  1.55650011f,  1.58412192f,
    1.61199336f,  1.64015794f,  1.66866161f,  1.69755336f,  1.72688581f,
    1.75671605f,  1.78710646f,  1.81812583f,  1.84985059f,  1.88236648f,
    1.9157704f,   1.95017297f,  1.9857016f,   2.02250456f,  2.06075629f,
    2.10066446f,  2.14247957f,  2.18650832f,  2.23313255f,  2.282837f,
    2.33625117f,  2.39421524f,  2.45788839f,  2.52893818f,  2.60989649f,
    2.70489844f,  2.82144173f,  2.97554755f,  3.21365763f,  3.50081843f,
};
constexpr float kTailStart = kEdges[kLayers - 1];

// Process-wide generator states (any non-zero shift-register start works).
uint32_t g_shift_register = 123456789u;
uint32_t g_congruential = 380116160u;

// One step of both generators; their sum is the raw 32-bit draw.
uint32_t NextDraw() {
  uint32_t x = g_shift_register;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  g_shift_register = x;
  g_congruential = 69069u * g_congruential + 1234567u;
  return x + g_congruential;
}

// Uniform in (0, 1), never 0 so that its logarithm is finite.
double NextUniform() { return (NextDraw() + 0.5) * (1.0 / 4294967296.0); }

double Density(double x) { return std::exp(-0.5 * x * x); }

float NextNormal() {
  for (;;) {
    const uint32_t draw = NextDraw();
    const int layer = static_cast<int>(draw & (kLayers - 1));
    const double u = static_cast<int32_t>(draw) * (1.0 / 2147483648.0);
    const double outer = kEdges[layer + 1];
    const double inner = kEdges[layer];
    const double x = u * outer;
    if (std::fabs(x) < inner) return static_cast<float>(x);
    if (layer == kLayers - 1) {
      // Tail beyond r (Marsaglia's exponential rejection).
      double t, y;
      do {
        t = -std::log(NextUniform()) / kTailStart;
        y = -std::log(NextUniform());
      } while (y + y < t * t);
      return static_cast<float>(u > 0 ? kTailStart + t : -(kTailStart + t));
    }
    // Wedge between the layer's rectangle and the curve.
    const double f_outer = Density(outer);
    const double f_inner = Density(inner);
    const double y = f_outer + NextUniform() * (f_inner - f_outer);
    if (y < Density(x)) return static_cast<float>(x);
  }
}

}  // namespace

void GenerateRandn(float* output, size_t count) {
  for (size_t i = 0; i < count; ++i) output[i] = NextNormal();
}

}  // namespace KovraRTC
