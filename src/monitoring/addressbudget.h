#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

// What the endpoint's server counts per client: the address a client is known by, a hash of it
// that no client can aim at, each address's share of the connections and its budget of answers.

struct sockaddr_storage;

// A client's address as the server's limits know it: IPv4 as mapped into IPv6, IPv6 by its /64
// (one machine usually has a whole /64 to choose from).
using AddressKey = std::array<uint8_t, 16>;

// The key of a peer's address: an IPv4 one mapped, an IPv6 one cut to its /64 unless it is a
// mapped IPv4 one; all zeros for any other family.
AddressKey addressKey(const sockaddr_storage& peer);

// SipHash-2-4 of an address under a key of this process's own, drawn at random: a client cannot
// pick addresses that fall into one bucket of a table or one chain of a map.
class AddressHash {
 public:
  // A key from the system's random source.
  static AddressHash random();
  AddressHash(uint64_t k0, uint64_t k1) : m_k0(k0), m_k1(k1) {}
  size_t operator()(const AddressKey& key) const;

 private:
  uint64_t m_k0, m_k1;
};

// Answers per second to each client address, in bursts of as many (a token bucket each). An
// address's own budget is kept while it is partly spent, and dropped once it is full again: the
// table holds only addresses answered within the last second or so. Past `tableSize` of them,
// a newcomer's budget is one of many buckets picked by the keyed hash, shared only with the few
// other newcomers that fall into the same one.
class AddressBudgets {
 public:
  using Clock = std::chrono::steady_clock;

  AddressBudgets(int perSecond, int tableSize);
  // One answer taken from the budget of `key`; false when it is spent.
  bool take(const AddressKey& key, Clock::time_point now);
  // Takes `share` of a second's answers from the budget of `key`, as far as it has them: what
  // a wrong password costs its client.
  void spend(const AddressKey& key, Clock::time_point now, double share);

 private:
  struct Budget {
    double tokens;
    Clock::time_point refilled;
  };

  void refill(Budget& b, Clock::time_point now) const;
  Budget& budgetOf(const AddressKey& key, Clock::time_point now);
  // Drops the budgets that are full again; not more often than every few milliseconds.
  void expire(Clock::time_point now);

  const double m_rate;
  const size_t m_tableSize;
  const AddressHash m_hash;
  std::unordered_map<AddressKey, Budget, AddressHash> m_table;
  Clock::time_point m_nextExpiry{};
  // Made at the first newcomer that finds the table full.
  std::vector<Budget> m_shared;
};

// Connections open per address, for each address's share of the connection cap.
class AddressShares {
 public:
  // At least one each, whatever `perAddress` says.
  explicit AddressShares(int perAddress);
  // `key` has fewer open than its share.
  bool below(const AddressKey& key) const;
  void opened(const AddressKey& key);
  void closed(const AddressKey& key);

 private:
  const int m_share;
  std::unordered_map<AddressKey, int, AddressHash> m_open;
};
