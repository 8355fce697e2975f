/*
 * Gathers 10 ms chunks and has the fixed-point detector judge them as one block. AddAudio fills
 * the buffer, and a successful GetActivity empties it.
 */
#include "media/audio_processing/vad/standalone_vad.h"

#include <cstring>

namespace KovraRTC {

namespace {
const int kDefaultStandaloneVadMode = 3;
}  // namespace

StandaloneVad::StandaloneVad(VadInst* vad) : vad_(vad), index_(0), mode_(kDefaultStandaloneVadMode) {}

StandaloneVad::~StandaloneVad() { KovraRtcVad_Free(vad_); }

StandaloneVad* StandaloneVad::Create() {
  VadInst* vad = KovraRtcVad_Create();
  if (vad == nullptr) return nullptr;
  // Init must come first, since setting the mode fails on an uninitialised handle.
  if (KovraRtcVad_Init(vad) != 0 || KovraRtcVad_set_mode(vad, kDefaultStandaloneVadMode) != 0) {
    KovraRtcVad_Free(vad);
    return nullptr;
  }
  return new StandaloneVad(vad);
}

int StandaloneVad::AddAudio(const int16_t* data, size_t length) {
  if (data == nullptr || length != kLength10Ms) return -1;
  // A fourth chunk without a read gives 480 + 160 > 480, so the three waiting chunks are dropped.
  if (index_ + length > kLength10Ms * kMaxNum10msFrames) index_ = 0;
  std::memcpy(&buffer_[index_], data, sizeof(int16_t) * length);
  index_ += length;
  return 0;
}

int StandaloneVad::GetActivity(double* p, size_t length) {
  if (index_ == 0 || p == nullptr) return -1;
  const size_t num_frames = index_ / kLength10Ms;
  if (num_frames > length) return -1;
  const int activity = KovraRtcVad_Process(vad_, 16000, buffer_, index_);
  if (activity < 0) return -1;
  const double prob = activity ? 0.5 : 0.01;
  // One decision covers the block, so its chunks share a probability.
  for (size_t n = 0; n < num_frames; ++n) p[n] = prob;
  index_ = 0;
  return activity;
}

}  // namespace KovraRTC
