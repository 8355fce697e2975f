#include <cstring>

#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

int NALU_264::get_annex_b_NALU(const uint8_t* data, int end, int start) {
  len = 0;
  int pos = start;
  while (pos < end && data[pos] == 0) ++pos;
  const int zeros = pos - start;
  if (pos >= end || data[pos] != 1 || zeros < 2) return -1;
  startcodeprefix_len = zeros >= 3 ? 4 : 3;
  const int payload = pos + 1;

  // The next start code: two zero bytes and a 01; zeros before it belong
  // to it, not to this unit.
  int next = end;
  const uint8_t* p = data + payload;
  const uint8_t* const stop = data + end;
  while (p < stop) {
    const uint8_t* one = static_cast<const uint8_t*>(memchr(p, 1, stop - p));
    if (one == nullptr) break;
    if (one - data >= payload + 2 && one[-1] == 0 && one[-2] == 0) {
      next = static_cast<int>(one - data) - 2;
      while (next > payload && data[next - 1] == 0) --next;
      break;
    }
    p = one + 1;
  }

  offset = payload;
  len = next - payload;
  raw_len = len > 0 ? len : 0;
  if (len <= 0) {
    len = 0;
    return next;
  }
  if (static_cast<int>(buf.size()) < len) buf.resize(len);
  memcpy(buf.data(), data + payload, len);
  forbidden_bit = (buf[0] >> 7) & 1;
  nal_reference_idc = (buf[0] >> 5) & 3;
  nal_unit_type = buf[0] & 0x1f;
  if (forbidden_bit) return -1;
  return next;
}

int NALU_264::EBSPtoRBSP(uint8_t* buf, int len, int begin) {
  if (len <= begin) return len;
  int zeros = 0;
  int j = begin;
  for (int i = begin; i < len; ++i) {
    const uint8_t b = buf[i];
    if (zeros >= 2) {
      if (b < 3) return -1;
      if (b == 3) {
        // 00 00 03 closing the unit ends the payload (cabac_zero_words).
        if (i == len - 1) break;
        if (buf[i + 1] > 3) return -1;
        zeros = 0;
        continue;
      }
    }
    buf[j++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return j;
}

int NALU_264::NALUtoRBSP() {
  if (len < 1) return -1;
  const int n = EBSPtoRBSP(buf.data(), len, 1);
  if (n < 0) return -1;
  len = n;
  return len;
}

int NALU_264::RBSPtoSODB(const uint8_t* buf, int len) {
  int n = len;
  while (n > 0 && buf[n - 1] == 0) --n;
  return n;
}

int NALU_264::read_one_nalu(const uint8_t* data, int size, int start) {
  const int next = get_annex_b_NALU(data, size, start);
  if (next < 0) return -1;
  if (len > 0 && NALUtoRBSP() < 0) return -1;
  return next;
}

}  // namespace KovraRTC
