#include "monitoring/addressbudget.h"

#include <gtest/gtest.h>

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

}  // namespace
