#include "monitoring/addressbudget.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = AddressBudgets::Clock;

AddressKey address(int i) {
  AddressKey k{};
  k[10] = k[11] = 0xff;
  k[12] = 127;
  k[13] = static_cast<uint8_t>(i >> 16);
  k[14] = static_cast<uint8_t>(i >> 8);
  k[15] = static_cast<uint8_t>(i);
  return k;
}

int answers(AddressBudgets& b, const AddressKey& key, Clock::time_point now, int asked = 100) {
  int n = 0;
  for (int i = 0; i < asked; ++i) n += b.take(key, now);
  return n;
}

TEST(AddressBudgets, EachAddressHasItsOwnEvenPastTheTable) {
  const Clock::time_point t0 = Clock::now();
  AddressBudgets budgets(10, 2);
  // A burst of the rate, then what comes back at the rate.
  EXPECT_EQ(answers(budgets, address(1), t0), 10);
  EXPECT_EQ(answers(budgets, address(1), t0 + 500ms), 5);
  EXPECT_EQ(answers(budgets, address(2), t0 + 500ms), 10);

  // The table is full of spent budgets: a thousand newcomers are each answered all the same,
  // none pooled with the others.
  int first = 0;
  for (int i = 0; i < 1000; ++i) first += budgets.take(address(1000 + i), t0 + 500ms);
  EXPECT_EQ(first, 1000);

  // One that spent half its budget past the table, then finds a place in it once the first two
  // are full again, brings what it spent along.
  EXPECT_EQ(answers(budgets, address(3), t0 + 1450ms, 5), 5);
  EXPECT_EQ(answers(budgets, address(3), t0 + 1550ms), 6);
}

sockaddr_storage peer(int family, const char* text) {
  sockaddr_storage s{};
  s.ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET)
    ::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(s).sin_addr);
  else if (family == AF_INET6)
    ::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(s).sin6_addr);
  return s;
}

AddressKey key(const char* v6) {
  AddressKey k{};
  ::inet_pton(AF_INET6, v6, k.data());
  return k;
}

// A machine is one client however many of its addresses it uses: IPv4 and the same address
// mapped into IPv6 alike, an IPv6 one by its /64.
TEST(AddressKey, IsTheClientsMachine) {
  const struct {
    const char* name;
    sockaddr_storage peer;
    AddressKey key;
  } rows[] = {
      {"ipv4 mapped", peer(AF_INET, "192.0.2.7"), key("::ffff:192.0.2.7")},
      {"mapped ipv4 whole", peer(AF_INET6, "::ffff:192.0.2.7"), key("::ffff:192.0.2.7")},
      {"ipv6 by its /64", peer(AF_INET6, "2001:db8:1:2:aaaa:bbbb:cccc:dddd"),
       key("2001:db8:1:2::")},
      {"loopback ipv6", peer(AF_INET6, "::1"), key("::")},
      {"another family", peer(AF_UNIX, ""), AddressKey{}},
  };
  for (const auto& r : rows) EXPECT_EQ(addressKey(r.peer), r.key) << r.name;
}

TEST(AddressShares, EachAddressUpToItsShare) {
  AddressShares shares(2);
  const AddressKey a = address(1), b = address(2);
  shares.opened(a);
  EXPECT_TRUE(shares.below(a));
  shares.opened(a);
  EXPECT_FALSE(shares.below(a));
  EXPECT_TRUE(shares.below(b));
  shares.closed(a);
  EXPECT_TRUE(shares.below(a));
  shares.closed(a);
  shares.closed(a);  // more closed than opened counts nothing below zero
  shares.opened(a);
  shares.opened(a);
  EXPECT_FALSE(shares.below(a));

  AddressShares none(0);  // a share of at least one
  EXPECT_TRUE(none.below(b));
  none.opened(b);
  EXPECT_FALSE(none.below(b));
}

}  // namespace
