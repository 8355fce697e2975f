/*
 * Computes a 16-byte digest over input that may arrive in pieces. update passes full 64-byte
 * blocks to Transform and keeps the remainder in buffer_, with bit_count_ giving both the message
 * length and the fill level of that buffer. finalize pads, stores the digest and closes the
 * object; init makes it usable again.
 */
#include "media/base/data/md5.h"

#include <cstring>

namespace KovraRTC {

namespace {

// Per-round shift amounts and the sine-derived constants of the digest.
const uint8_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1 to 31, since a 32-bit shift by 32 is undefined; the table's values run from 4 to
// 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

}  // namespace

MD5::MD5() { init(); }

// A null data skips the update, so the result is the digest of an empty message.
MD5::MD5(const void* data, size_t count) {
  init();
  update(data, count);
  finalize();
}

void MD5::init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bit_count_ = 0;
  memset(buffer_, 0, sizeof(buffer_));
  memset(digest_, 0, sizeof(digest_));
  finalized_ = false;
}

void MD5::update(const void* data, size_t count) {
  if (finalized_ || data == nullptr) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // Bytes already waiting in buffer_, taken before the count grows: after 70 bytes bit_count_ is
  // 560, and 70 & 63 gives 6.
  size_t used = static_cast<size_t>((bit_count_ >> 3) & 63);
  bit_count_ += static_cast<uint64_t>(count) << 3;
  size_t pos = 0;
  // Tops up the waiting block first. With 60 bytes waiting and 10 arriving, 4 complete the block
  // and the other 6 start the next one at the front of buffer_.
  if (used > 0) {
    size_t take = 64 - used;
    if (take > count) take = count;
    memcpy(buffer_ + used, input, take);
    pos = take;
    if (used + take < 64) return;
    Transform(buffer_);
  }
  for (; pos + 64 <= count; pos += 64) Transform(input + pos);
  if (pos < count) memcpy(buffer_, input + pos, count - pos);
}

void MD5::finalize() {
  if (finalized_) return;
  uint8_t length_bytes[8];
  // The length is saved low byte first before padding, because the update calls below also advance
  // bit_count_.
  for (int i = 0; i < 8; ++i)
    length_bytes[i] = static_cast<uint8_t>(bit_count_ >> (8 * i));
  static const uint8_t kPadding[64] = {0x80};
  size_t used = static_cast<size_t>((bit_count_ >> 3) & 63);
  // Leaves exactly 8 bytes for the length at the end of a block. With 3 bytes used, 53 are added;
  // with 56 used there is no room left, so 64 are added and the length ends the following block.
  size_t pad = used < 56 ? 56 - used : 120 - used;
  update(kPadding, pad);
  update(length_bytes, 8);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      digest_[4 * i + b] = static_cast<uint8_t>(state_[i] >> (8 * b));
  // Set last, because update ignores its input once this flag is true and the padding would be
  // dropped.
  finalized_ = true;
}

std::string MD5::raw_digest() const {
  if (!finalized_) return std::string();
  return std::string(reinterpret_cast<const char*>(digest_), 16);
}

std::string MD5::hex_digest() const {
  if (!finalized_) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest_[i] >> 4];
    out[2 * i + 1] = kHex[digest_[i] & 15];
  }
  return out;
}

void MD5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Building words byte by byte gives the same result on any host and needs no alignment: 01 02
    // 03 04 becomes 0x04030201.
    m[i] = static_cast<uint32_t>(block[4 * i]) |
           static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

}  // namespace KovraRTC
