// Login tickets of the media edge: the control server issues one per
// (cid, uid) and the media edge accepts a login only with the ticket issued
// for its cid and uid. A ticket is a keyed digest under a secret drawn at
// random when the service starts, so a ticket from another run (or made up)
// is refused and no key is built into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra {
namespace loopback {

class TicketAuthority {
 public:
  static constexpr size_t kSecretLength = 32;
  // Hex digits of a ticket.
  static constexpr size_t kTicketLength = 32;

  TicketAuthority() = default;
  TicketAuthority(const TicketAuthority&) = delete;
  TicketAuthority& operator=(const TicketAuthority&) = delete;
  ~TicketAuthority();

  // Draws the secret: 0, or -1 when no random bytes could be had.
  int initialize();
  bool initialized() const { return initialized_; }

  // The ticket of (cid, uid); empty before initialize.
  std::string issue(uint32_t cid, uint32_t uid) const;
  // True when ticket is the one issued for (cid, uid). Compared in constant
  // time so that the check does not tell how much of a guess was right.
  bool check(uint32_t cid, uint32_t uid, const std::string& ticket) const;

 private:
  unsigned char secret_[kSecretLength] = {0};
  bool initialized_ = false;
};

}  // namespace loopback
}  // namespace kovra
