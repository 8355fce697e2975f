// RFC 1321 message digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KovraRTC {

class MD5 {
 public:
  MD5();
  // Hashes the buffer and finalizes at once.
  MD5(const void* data, size_t count);

  void init();
  // Ignored after finalize().
  void update(const void* data, size_t count);
  void finalize();

  // 16 digest bytes; empty before finalize().
  std::string raw_digest() const;
  // 32 lowercase hexadecimal characters; empty before finalize().
  std::string hex_digest() const;

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bit_count_;
  uint8_t buffer_[64];
  uint8_t digest_[16];
  bool finalized_;
};

}  // namespace KovraRTC
