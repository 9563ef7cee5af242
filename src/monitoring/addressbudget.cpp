/*
 * Turns a peer's socket address into a 16-byte key and keeps two limits per key: a token bucket
 * for answers and a count of open connections. take and spend both go through budgetOf, which
 * finds the key's own entry or a shared bucket, and refill it to the caller's `now` before
 * touching its tokens. Nothing here locks, so calls on one object must not overlap.
 */
#include "monitoring/addressbudget.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// Newcomers past the table are spread over this many buckets (half a megabyte).
constexpr size_t kSharedBuckets = 32768;
// The table is looked over for full budgets at most this often.
constexpr std::chrono::milliseconds kExpiryEvery{10};

// `b` must stay within 1 to 63: for 0 the right shift would be by 64, which is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Two rounds for each message word are the 2 in SipHash-2-4; the four after the last word are
  // the 4.
  void word(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

}  // namespace

AddressKey addressKey(const sockaddr_storage& peer) {
  AddressKey key{};
  if (peer.ss_family == AF_INET) {
    key[10] = key[11] = 0xff;
    std::memcpy(&key[12], &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    std::memcpy(key.data(), &a, 16);
    // A mapped IPv4 address keeps all 16 bytes, so it gets the same key as over AF_INET; cutting
    // it at byte 8 would give every mapped client one key.
    if (!IN6_IS_ADDR_V4MAPPED(&a)) std::fill(key.begin() + 8, key.end(), 0);
  }
  return key;
}

AddressHash AddressHash::random() {
  uint64_t key[2] = {};
  if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
    std::random_device device;
    for (uint64_t& k : key) k = (uint64_t(device()) << 32) ^ device();
  }
  return AddressHash(key[0], key[1]);
}

size_t AddressHash::operator()(const AddressKey& key) const {
  SipState s{m_k0 ^ 0x736f6d6570736575u, m_k1 ^ 0x646f72616e646f6du, m_k0 ^ 0x6c7967656e657261u,
             m_k1 ^ 0x7465646279746573u};
  uint64_t m[2];
  std::memcpy(m, key.data(), sizeof m);
  s.word(m[0]);
  s.word(m[1]);
  // The closing block carries the length in its top byte; 16 bytes are two whole words, so no
  // leftover bytes go in with it.
  s.word(uint64_t(key.size()) << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return static_cast<size_t>(s.v0 ^ s.v1 ^ s.v2 ^ s.v3);
}

// m_hash must stay declared before m_table, which copies it. A rate below 1 is raised to 1, or no
// bucket could ever hold the whole token that take needs.
AddressBudgets::AddressBudgets(int perSecond, int tableSize)
    : m_rate(std::max(1, perSecond)),
      m_tableSize(static_cast<size_t>(std::max(1, tableSize))),
      m_hash(AddressHash::random()),
      m_table(0, m_hash) {}

// Tokens come back at the rate, up to a second's worth.
void AddressBudgets::refill(Budget& b, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - b.refilled).count();
  // At a rate of 10, 4 tokens become 6.5 after 0.25 s and stop at 10 after a second; negative
  // elapsed time adds nothing.
  b.tokens = std::min(m_rate, b.tokens + m_rate * std::max(0.0, elapsed));
  b.refilled = now;
}

void AddressBudgets::expire(Clock::time_point now) {
  if (now < m_nextExpiry) return;
  m_nextExpiry = now + kExpiryEvery;
  for (auto it = m_table.begin(); it != m_table.end();) {
    refill(it->second, now);
    it = it->second.tokens >= m_rate ? m_table.erase(it) : std::next(it);
  }
}

// Use the reference before the next call, whose expiry may erase the entry.
AddressBudgets::Budget& AddressBudgets::budgetOf(const AddressKey& key, Clock::time_point now) {
  const auto found = m_table.find(key);
  if (found != m_table.end()) return found->second;
  // Full budgets are looked for only when a newcomer finds no room.
  if (m_table.size() >= m_tableSize) expire(now);
  if (m_table.size() >= m_tableSize) {
    if (m_shared.empty()) m_shared.assign(kSharedBuckets, Budget{m_rate, now});
    return m_shared[m_hash(key) % kSharedBuckets];
  }
  // Once some have shared, a newcomer starts from its bucket's tokens: an address does not earn
  // a fresh burst by being given a place in the table.
  Budget fresh{m_rate, now};
  if (!m_shared.empty()) {
    fresh = m_shared[m_hash(key) % kSharedBuckets];
    refill(fresh, now);
  }
  return m_table.emplace(key, fresh).first->second;
}

bool AddressBudgets::take(const AddressKey& key, Clock::time_point now) {
  Budget& b = budgetOf(key, now);
  refill(b, now);
  // Tokens are fractional: 0.9 is refused but kept, and goes on growing.
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void AddressBudgets::spend(const AddressKey& key, Clock::time_point now, double share) {
  Budget& b = budgetOf(key, now);
  refill(b, now);
  // Stops at zero, so no debt builds up: at a rate of 50 a share of 0.1 costs 5 tokens, or the 3
  // that are left.
  b.tokens = std::max(0.0, b.tokens - share * m_rate);
}

AddressShares::AddressShares(int perAddress)
    : m_share(std::max(1, perAddress)), m_open(0, AddressHash::random()) {}

bool AddressShares::below(const AddressKey& key) const {
  const auto found = m_open.find(key);
  return found == m_open.end() || found->second < m_share;
}

void AddressShares::opened(const AddressKey& key) { ++m_open[key]; }

void AddressShares::closed(const AddressKey& key) {
  const auto found = m_open.find(key);
  // Erasing at zero keeps only addresses with open connections in the map; a key that is not there
  // is ignored.
  if (found != m_open.end() && --found->second <= 0) m_open.erase(found);
}
