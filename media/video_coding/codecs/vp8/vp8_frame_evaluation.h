// The private mode's evaluation of every fourth encoded frame: from the
// quantisers, drops and buffer movement of the last four frames it adjusts
// the frame rate the rate control assumes and may ask for a smaller or a
// larger picture. A pure function, so it can be checked row by row.
#pragma once

namespace KovraRTC {

struct Vp8FrameEvaluationInput {
  int area;               // width x height of the input picture
  int worst_quantizer;    // u, on the 0..127 quantiser-index scale
  int qp_sum;             // Q: quantisers of the last four frames
  int drop_sum;           // D: drops of the last four frames (0 before the eighth frame)
  double buffer_level;    // L, bits
  double buffer_size;     // M, bits
  double bits_per_frame;  // v = target / frame rate
  double level_change;    // L minus the level at the previous evaluation (0 before the eighth frame)
  double frame_rate;      // F
};

struct Vp8FrameEvaluation {
  double frame_rate;
  int resize_request;    // -3..3, positive asks for a larger picture
  bool reset_quantizer;  // a smaller picture was asked for
};

Vp8FrameEvaluation Vp8EvaluateFourFrames(const Vp8FrameEvaluationInput& in);

// The private mode's per-size limits of the encoder library.
struct Vp8PrivateLimits {
  int buffer_bits;
  int optimal_bits;
  int worst_quantizer;      // 0..127 quantiser index
  unsigned max_quantizer;   // libvpx's 0..63 configuration scale for that index
};
Vp8PrivateLimits Vp8PrivateLimitsForArea(int area);

}  // namespace KovraRTC
