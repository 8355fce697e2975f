#include "media/audio_coding/acm2/acm_pcm_fifo.h"

namespace KovraRTC {
namespace acm2 {

bool AcmPcmFifo::Push(const int16_t* data, int n) {
  const int cap = Capacity();
  if (n < 0 || n > cap - size_) return false;
  for (int i = 0; i < n; i++) buf_[(head_ + size_ + i) % cap] = data[i];
  size_ += n;
  return true;
}

bool AcmPcmFifo::Pop(int16_t* out, int n) {
  const int cap = Capacity();
  if (n < 0 || n > size_) return false;
  for (int i = 0; i < n; i++) out[i] = buf_[(head_ + i) % cap];
  head_ = (head_ + n) % cap;
  size_ -= n;
  return true;
}

}  // namespace acm2
}  // namespace KovraRTC
