#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "monitoring/addressbudget.h"

// The endpoint's passwords: bcrypt hashes checked on a worker thread of their own, since one
// check costs 50 ms at cost 10 and 0.8 s at cost 14, which would stall every other client if
// the server's own thread paid for it.

// The user and password of an "Authorization: Basic" value; false when it is not one.
bool parseBasicAuth(std::string_view value, std::string& user, std::string& password);

// The users of one reading of the web configuration and the successes seen with them. A
// reload brings new users and so forgets every success.
class PasswordTable {
 public:
  // `users`: user and bcrypt hash.
  explicit PasswordTable(std::vector<std::pair<std::string, std::string>> users);

  bool empty() const { return m_users.empty(); }
  // A user and password that passed before. Cheap: a hash and a lookup.
  bool cached(std::string_view user, std::string_view password) const;
  // The bcrypt check itself (slow). An unknown user costs what a known one does.
  bool check(std::string_view user, std::string_view password) const;

 private:
  using Digest = std::array<uint8_t, 32>;
  // None when the hash library cannot be had or fails.
  std::optional<Digest> digestOf(std::string_view user, std::string_view hash,
                                 std::string_view password) const;
  const std::string* hashOf(std::string_view user) const;

  std::vector<std::pair<std::string, std::string>> m_users;
  // For a user that is not there: a setting of the dearest cost among the users.
  std::string m_dummy;
  mutable std::mutex m_mutex;
  mutable std::vector<Digest> m_successes;
};

// Checks on a worker thread, clients in turn: each client has at most a few checks waiting or
// under way, so that a client that floods wrong passwords delays another by one check at most.
class PasswordChecker {
 public:
  // What a check was asked for with, and its verdict.
  struct Verdict {
    uint64_t ticket;
    bool ok;
  };

  // Checks waiting or under way per client beyond which submit() refuses.
  static constexpr size_t kPerClient = 4;

  PasswordChecker();
  // Stops the worker; checks still waiting are dropped.
  ~PasswordChecker();
  PasswordChecker(const PasswordChecker&) = delete;
  PasswordChecker& operator=(const PasswordChecker&) = delete;

  // Queues a check of `user` and `password` against `table`; false when `client` has too
  // many waiting or under way already. Its verdict comes with `ticket`.
  bool submit(std::shared_ptr<const PasswordTable> table, const AddressKey& client, uint64_t ticket,
              std::string user, std::string password);
  // Readable while verdicts wait to be taken (an eventfd, for the caller's poll loop).
  int readyFd() const { return m_ready; }
  // The verdicts ready now.
  std::vector<Verdict> take();

 private:
  struct Job {
    std::shared_ptr<const PasswordTable> table;
    AddressKey client;
    uint64_t ticket;
    std::string user;
    std::string password;
  };
  void run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  // Waiting checks by client, and the clients in the order they are served.
  std::map<AddressKey, std::deque<Job>> m_waiting;
  std::deque<AddressKey> m_turns;
  // Checks waiting or under way by client: the budget counts the one the worker holds too.
  std::map<AddressKey, size_t> m_outstanding;
  std::vector<Verdict> m_done;
  int m_ready = -1;
  std::thread m_thread;
};
