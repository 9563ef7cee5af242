/*
 * Checks Basic passwords against bcrypt hashes without holding up the thread that serves clients.
 * A header value is split into user and password, and the table can answer at once for a pair that
 * passed before. Otherwise the pair is queued with a ticket; one worker runs the slow check,
 * taking clients in turn, and posts a verdict that makes an eventfd readable until it is
 * collected. The table's successes and the checker's queues have a mutex each, and neither is held
 * while bcrypt runs.
 */
#include "monitoring/passwordcheck.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "measurement/text.h"
#include "monitoring/cryptapi.h"
#include "monitoring/gnutlsapi.h"
#include "monitoring/webconfig.h"

namespace {

// Successes remembered per reading of the configuration; the oldest goes first.
constexpr size_t kCachedSuccesses = 64;

// Compares in a time that depends on `expected`'s length only.
bool sameBytes(std::string_view given, std::string_view expected) {
  // A wrong length is noted up front and the loop still runs to its end: "ab" against "abc" starts
  // at 1 and stays non-zero.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  return diff == 0;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding, as HTTP clients send it.
bool base64Decode(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() % 4 != 0) return false;
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pads;
        continue;
      }
      // An '=' too early gets -1 from base64Value(), and a letter after padding is refused, as in
      // "TQ=A".
      if (pads > 0 || (v[k] = base64Value(c)) < 0) return false;
    }
    // "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; with one pad only 'M' and 'a' are put out.
    const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
    out += static_cast<char>(n >> 16);
    if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pads < 1) out += static_cast<char>(n & 0xff);
  }
  return true;
}

}  // namespace

bool parseBasicAuth(std::string_view value, std::string& user, std::string& password) {
  constexpr std::string_view scheme = "basic ";
  if (!sameIgnoringAsciiCase(value.substr(0, scheme.size()), scheme)) return false;
  std::string decoded;
  if (!base64Decode(value.substr(scheme.size()), decoded)) return false;
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    explicit_bzero(decoded.data(), decoded.size());
    return false;
  }
  // Cut at the first colon, so a password may hold more of them: "u:a:b" is user "u" with password
  // "a:b".
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  explicit_bzero(decoded.data(), decoded.size());
  return true;
}

PasswordTable::PasswordTable(std::vector<std::pair<std::string, std::string>> users)
    : m_users(std::move(users)) {
  int dearest = -1;
  for (const auto& [user, hash] : m_users)
    if (const int cost = bcryptCost(hash); cost > dearest) {
      dearest = cost;
      m_dummy = hash;
    }
}

// A binary search: the users must reach the constructor sorted by name, since it keeps the order
// it is given.
const std::string* PasswordTable::hashOf(std::string_view user) const {
  const auto found =
      std::lower_bound(m_users.begin(), m_users.end(), user,
                       [](const auto& u, std::string_view name) { return u.first < name; });
  return found != m_users.end() && found->first == user ? &found->second : nullptr;
}

std::optional<PasswordTable::Digest> PasswordTable::digestOf(std::string_view user,
                                                             std::string_view hash,
                                                             std::string_view password) const {
  // Each part with its length in front, so that no two triples run together alike.
  std::string material;
  for (std::string_view part : {user, hash, password}) {
    const uint64_t n = part.size();
    material.append(reinterpret_cast<const char*>(&n), sizeof n);
    material.append(part);
  }
  // Without the library no success is remembered: every password is checked in full.
  std::optional<Digest> d;
  if (const GnutlsApi* tls = gnutlsApi())
    if (tls->hash_fast(GNUTLS_DIG_SHA256, material.data(), material.size(), d.emplace().data()) < 0)
      d.reset();
  explicit_bzero(material.data(), material.size());
  return d;
}

// False means not known, rather than wrong: the pair may be new, pushed out of the list, or
// impossible to digest. Only check() adds successes.
bool PasswordTable::cached(std::string_view user, std::string_view password) const {
  const std::string* hash = hashOf(user);
  if (!hash) return false;
  const std::optional<Digest> d = digestOf(user, *hash, password);
  if (!d) return false;
  std::lock_guard lock(m_mutex);
  return std::find(m_successes.begin(), m_successes.end(), *d) != m_successes.end();
}

bool PasswordTable::check(std::string_view user, std::string_view password) const {
  const std::string* hash = hashOf(user);
  // crypt() reads up to a NUL: "pw\0more" would pass as "pw".
  const bool usable = password.find('\0') == std::string_view::npos;
  // An unknown user is run against m_dummy so that the answer takes as long; the result is then
  // thrown away because `hash` is null. The setting is empty when the table has no users.
  const std::string& setting = hash ? *hash : m_dummy;
  if (setting.empty()) return false;
  const std::string phrase(usable ? password : std::string_view());
  const CryptApi* crypt = cryptApi();
  if (crypt == nullptr) return false;
  // crypt_r() needs its state zeroed before first use, which make_unique does. `out` may point
  // into that state, so it is compared before the wipe.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt->crypt_r(phrase.c_str(), setting.c_str(), data.get());
  const bool ok = hash && usable && out && sameBytes(out, *hash);
  explicit_bzero(data.get(), sizeof *data);
  if (const std::optional<Digest> d = ok ? digestOf(user, *hash, password) : std::nullopt) {
    std::lock_guard lock(m_mutex);
    // Two checks of one pair can both pass before either is remembered; the search keeps its
    // digest from taking two places.
    if (std::find(m_successes.begin(), m_successes.end(), *d) == m_successes.end()) {
      if (m_successes.size() >= kCachedSuccesses) m_successes.erase(m_successes.begin());
      m_successes.push_back(*d);
    }
  }
  return ok;
}

PasswordChecker::PasswordChecker() {
  // Made before the thread starts, since run() writes to it. Non-blocking, so take() returns at
  // once when no verdict has come.
  m_ready = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_thread = std::thread([this] { run(); });
}

PasswordChecker::~PasswordChecker() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  // Waits for the check under way. After it no worker is left, so the queues can be walked without
  // the lock and the descriptor closed.
  m_thread.join();
  for (auto& [client, jobs] : m_waiting)
    for (Job& j : jobs) explicit_bzero(j.password.data(), j.password.size());
  if (m_ready >= 0) ::close(m_ready);
}

bool PasswordChecker::submit(std::shared_ptr<const PasswordTable> table, const AddressKey& client,
                             uint64_t ticket, std::string user, std::string password) {
  {
    std::lock_guard lock(m_mutex);
    size_t& outstanding = m_outstanding[client];
    if (outstanding >= kPerClient) {
      explicit_bzero(password.data(), password.size());
      return false;
    }
    ++outstanding;
    std::deque<Job>& jobs = m_waiting[client];
    // A client stands in m_turns once, and only while it has waiting jobs. With A1, A2 and A3
    // queued before B1, the order served is A1, B1, A2, A3.
    if (jobs.empty()) m_turns.push_back(client);
    jobs.push_back(Job{std::move(table), client, ticket, std::move(user), std::move(password)});
  }
  m_wake.notify_one();
  return true;
}

std::vector<PasswordChecker::Verdict> PasswordChecker::take() {
  uint64_t count = 0;
  // Resets the eventfd before the verdicts are taken. The other way round, a verdict posted in
  // between would lose its signal and lie unnoticed. As it is, the worst case is a later wake-up
  // with an empty list.
  [[maybe_unused]] const ssize_t n = ::read(m_ready, &count, sizeof count);
  std::lock_guard lock(m_mutex);
  return std::exchange(m_done, {});
}

void PasswordChecker::run() {
  pthread_setname_np(pthread_self(), "kalorix-passwd");
  // Below the windows and the endpoint: a flood of checks takes only the time they leave.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stop || !m_turns.empty(); });
    if (m_stop) return;
    const AddressKey client = m_turns.front();
    m_turns.pop_front();
    auto found = m_waiting.find(client);
    Job job = std::move(found->second.front());
    found->second.pop_front();
    // The queues are put right before the lock is let go, so a submit() during the check finds
    // them consistent and gives an emptied client a new turn.
    if (found->second.empty())
      m_waiting.erase(found);
    else
      m_turns.push_back(client);
    lock.unlock();
    const bool ok = job.table->check(job.user, job.password);
    explicit_bzero(job.password.data(), job.password.size());
    lock.lock();
    // Counted down only after the check, so the job in hand uses up budget. Entries at zero are
    // erased, or the map would grow with each new client.
    if (auto left = m_outstanding.find(job.client);
        left != m_outstanding.end() && --left->second == 0)
      m_outstanding.erase(left);
    m_done.push_back(Verdict{job.ticket, ok});
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_ready, &one, sizeof one);
  }
}
