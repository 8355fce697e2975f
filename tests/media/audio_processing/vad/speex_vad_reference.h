// speexdsp's voice detector as the yardstick of the voice detection tests:
// one decision per 10 ms of 16-bit mono samples (empty without speexdsp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#ifdef KOVRA_HAVE_SPEEXDSP
#include <fcntl.h>
#include <speex/speex_preprocess.h>
#include <unistd.h>
#endif

namespace vad_test {

inline std::vector<int> SpeexDecisions(const std::vector<int16_t>& pcm, int rate) {
  std::vector<int> out;
#ifdef KOVRA_HAVE_SPEEXDSP
  const int frame = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
  int on = 1;
  // speexdsp 1.2 prints a notice on stderr for every detector it enables.
  fflush(stderr);
  int saved = dup(2);
  int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 2);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
  fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  }
  if (null_fd >= 0) close(null_fd);
  std::vector<int16_t> buf(frame);
  for (size_t off = 0; off + frame <= pcm.size(); off += frame) {
    std::copy(pcm.begin() + off, pcm.begin() + off + frame, buf.begin());
    out.push_back(speex_preprocess_run(st, buf.data()) ? 1 : 0);
  }
  speex_preprocess_state_destroy(st);
#else
  (void)pcm;
  (void)rate;
#endif
  return out;
}

}  // namespace vad_test
