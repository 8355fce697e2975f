/*
 * Checks that a ticket is bound to one channel, one user and one run of the service. A
 * TicketAuthority must be initialized before it issues or accepts anything. After that, the same
 * cid and uid give the same ticket each time, while another instance gives a different one.
 */
#include "tools/loopback_service/ticket_authority.h"

#include <gtest/gtest.h>

#include <string>

namespace kovra {
namespace loopback {
namespace {

TEST(TicketAuthorityTest, TicketFitsOnlyItsOwnChannelAndUser) {
  TicketAuthority tickets;
  ASSERT_EQ(0, tickets.initialize());
  const std::string ticket = tickets.issue(1234, 56);
  ASSERT_EQ(TicketAuthority::kTicketLength, ticket.size());
  EXPECT_EQ(ticket, tickets.issue(1234, 56));
  EXPECT_TRUE(tickets.check(1234, 56, ticket));
  EXPECT_FALSE(tickets.check(1234, 57, ticket));
  EXPECT_FALSE(tickets.check(1235, 56, ticket));
  // cid and uid are not interchangeable.
  EXPECT_NE(tickets.issue(56, 1234), ticket);
  std::string altered = ticket;
  // The replacement differs from whatever digit was there and keeps the length, so the content
  // alone must cause the refusal.
  altered[5] = altered[5] == '0' ? '1' : '0';
  EXPECT_FALSE(tickets.check(1234, 56, altered));
  EXPECT_FALSE(tickets.check(1234, 56, ticket.substr(1)));
  EXPECT_FALSE(tickets.check(1234, 56, ticket + "0"));
  EXPECT_FALSE(tickets.check(1234, 56, ""));
}

TEST(TicketAuthorityTest, EachRunHasItsOwnSecret) {
  TicketAuthority one;
  TicketAuthority two;
  ASSERT_EQ(0, one.initialize());
  ASSERT_EQ(0, two.initialize());
  EXPECT_NE(one.issue(1, 2), two.issue(1, 2));
  EXPECT_FALSE(two.check(1, 2, one.issue(1, 2)));
}

TEST(TicketAuthorityTest, NothingIssuedOrAcceptedBeforeInitialize) {
  TicketAuthority tickets;
  EXPECT_TRUE(tickets.issue(1, 2).empty());
  // The guess has the right length, so it cannot be turned down for its size.
  EXPECT_FALSE(tickets.check(1, 2, std::string(TicketAuthority::kTicketLength, '0')));
}

}  // namespace
}  // namespace loopback
}  // namespace kovra
