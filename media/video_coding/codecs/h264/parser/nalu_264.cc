#include <cstring>

#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

int NALU_264::get_annex_b_NALU(const uint8_t* data, int end, int start) {
  len = 0;
  truncated = false;
  int pos = start;
  while (pos < end && data[pos] == 0) ++pos;
  const int zeros_before = pos - start;
  if (pos >= end || data[pos] != 1 || zeros_before < 2) return -1;
  startcodeprefix_len = zeros_before >= 3 ? 4 : 3;
  const int payload = pos + 1;
  offset = payload;

  // One pass finds the next start code (two or more zero bytes and a 01;
  // the zeros belong to it) and checks the emulation prevention of the
  // whole payload, hopping from zero byte to zero byte.
  int next = end;
  int zeros = 0;
  int i = payload + 1;  // the header byte is never escaped
  while (i < end) {
    if (zeros == 0) {
      const void* z = memchr(data + i, 0, end - i);
      if (z == nullptr) break;
      i = static_cast<int>(static_cast<const uint8_t*>(z) - data);
    }
    const uint8_t b = data[i];
    if (b == 0) {
      ++zeros;
    } else if (zeros >= 2 && b == 1) {
      next = i - zeros;
      break;
    } else if (zeros >= 3 || (zeros == 2 && b == 2)) {
      return -1;  // 00 00 00 or 00 00 02 inside a unit
    } else if (zeros == 2 && b == 3) {
      if (i + 1 < end && data[i + 1] > 3) return -1;
      zeros = 0;
    } else {
      zeros = 0;
    }
    ++i;
  }
  if (next == end && zeros >= 3) return -1;

  len = next - payload;
  raw_len = len > 0 ? len : 0;
  if (len <= 0) {
    len = 0;
    return next;
  }
  forbidden_bit = (data[payload] >> 7) & 1;
  nal_reference_idc = (data[payload] >> 5) & 3;
  nal_unit_type = data[payload] & 0x1f;
  if (forbidden_bit) return -1;
  if ((nal_unit_type == 1 || nal_unit_type == 5) && !full_slices && len > kSlicePrefix264) {
    len = kSlicePrefix264;
    truncated = true;
  }
  if (static_cast<int>(buf.size()) < len) buf.resize(len);
  memcpy(buf.data(), data + payload, len);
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
