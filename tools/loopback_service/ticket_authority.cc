/*
 * Derives tickets by HMAC-SHA256 over a cid and uid, keyed with a random per-object secret, and
 * checks them by deriving them again, so no issued ticket is stored. Until initialize succeeds,
 * issue returns an empty string and check refuses everything.
 */
#include "tools/loopback_service/ticket_authority.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace kovra {
namespace loopback {

TicketAuthority::~TicketAuthority() { OPENSSL_cleanse(secret_, sizeof(secret_)); }

int TicketAuthority::initialize() {
  if (RAND_bytes(secret_, static_cast<int>(sizeof(secret_))) != 1) return -1;
  initialized_ = true;
  return 0;
}

std::string TicketAuthority::issue(uint32_t cid, uint32_t uid) const {
  if (!initialized_) return std::string();
  // Both ids go in low byte first at fixed offsets, whatever the host's byte order: cid 1 and uid
  // 2 give 01 00 00 00 02 00 00 00.
  unsigned char message[8];
  for (int i = 0; i < 4; ++i) {
    message[i] = static_cast<unsigned char>(cid >> (8 * i));
    message[4 + i] = static_cast<unsigned char>(uid >> (8 * i));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (HMAC(EVP_sha256(), secret_, static_cast<int>(sizeof(secret_)), message, sizeof(message),
           digest, &digest_length) == nullptr ||
      digest_length * 2 < kTicketLength)
    return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string ticket;
  ticket.reserve(kTicketLength);
  // Two digits per byte, so 32 digits use the first 16 of the 32 digest bytes.
  for (size_t i = 0; i < kTicketLength / 2; ++i) {
    ticket.push_back(kHex[digest[i] >> 4]);
    ticket.push_back(kHex[digest[i] & 0x0f]);
  }
  return ticket;
}

bool TicketAuthority::check(uint32_t cid, uint32_t uid, const std::string& ticket) const {
  if (!initialized_ || ticket.size() != kTicketLength) return false;
  const std::string expected = issue(cid, uid);
  // A failed HMAC yields an empty string, and the comparison below reads kTicketLength bytes from
  // both sides.
  if (expected.size() != kTicketLength) return false;
  return CRYPTO_memcmp(expected.data(), ticket.data(), kTicketLength) == 0;
}

}  // namespace loopback
}  // namespace kovra
