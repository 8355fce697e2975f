#include "media/video_coding/codecs/vp8/vp8_frame_evaluation.h"

namespace KovraRTC {

Vp8PrivateLimits Vp8PrivateLimitsForArea(int area) {
  // libvpx's configuration maps 0..63 onto quantiser indices; 43, 40, 36
  // and 32 are the nearest steps to the indices 67, 59, 51 and 43.
  if (area >= 147457) return {300000, 150000, 67, 43};
  if (area >= 57601) return {300000, 150000, 59, 40};
  if (area >= 14401) return {200000, 120000, 51, 36};
  return {200000, 120000, 43, 32};
}

Vp8FrameEvaluation Vp8EvaluateFourFrames(const Vp8FrameEvaluationInput& in) {
  const int u = in.worst_quantizer;
  const int q = in.qp_sum;
  const bool nearly_full = in.buffer_size > 0 && in.buffer_level / in.buffer_size > 0.99;
  double f = in.frame_rate;

  f -= in.drop_sum;
  if (nearly_full) f += 2;

  if (q <= 2 * u) {
    if (nearly_full) f += 2;
    f += 0.5;
    if (q <= 2 * u - 20) f += 0.5;
    if (q <= 2 * u - 40) {
      f += 0.5;
      if (nearly_full) f += 4;
    }
  }

  const double drained = -in.level_change;
  const int per_frame = static_cast<int>(in.bits_per_frame);
  int k = 0;
  if (in.level_change < 0 && per_frame > 0) k = static_cast<int>(drained) / per_frame;
  if (in.level_change < 0 && k >= 2) {
    f -= k;
  } else if (in.level_change < 0 && drained > in.bits_per_frame / 2) {
    if (q >= 4 * u - 10) f -= 1;
  } else if (q >= 4 * u) {
    f -= 1;
  } else if (q >= 4 * u - 10) {
    f -= 0.5;
  }

  Vp8FrameEvaluation out{f, 0, false};
  bool last_step = false;
  switch (in.area) {
    case 28672:
      if (f > 10.99) {
        out.resize_request = 1, f -= 4;
        if (f > 12.99) out.resize_request = 2, f -= 4;
        if (f > 14.99) out.resize_request = 3, f -= 4;
        if (f > 15) f = 15;
      } else if (f < 4.01) {
        f = 4;
      }
      break;
    case 57600:
      if (f > 13.99) {
        out.resize_request = 1, f -= 4;
        if (f > 14.99) out.resize_request = 2, f -= 4;
        if (f > 15) f = 15;
      } else if (f < 3.99) {
        out.resize_request = -1, f += 4, last_step = true;
      }
      break;
    case 147456:
      if (f > 14.99) {
        out.resize_request = 1, f -= 4;
        if (f > 15) f = 15;
      } else if (f < 7.01) {
        out.resize_request = -1, f += 4;
        if (f < 3.99) out.resize_request = -2, f += 4, last_step = true;
      }
      break;
    case 230400:
      if (f > 15) {
        f = 15;
      } else if (f < 9.01) {
        out.resize_request = -1, f += 4;
        if (f < 7.01) {
          out.resize_request = -2, f += 4;
          if (f < 3.99) out.resize_request = -3, f += 4, last_step = true;
        }
      }
      break;
    default:
      // No row for this size, and so no step that floors the rate: a large
      // drain (a key frame of a big picture) would otherwise push it to
      // zero or below, where the bad-picture test asks for an intra frame
      // on every frame. It stops at the rows' own floor.
      last_step = true;
      break;
  }
  if (last_step && f < 4.01) f = 4;
  out.frame_rate = f;
  out.reset_quantizer = out.resize_request < 0;
  return out;
}

}  // namespace KovraRTC
