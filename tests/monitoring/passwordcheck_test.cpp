#include "monitoring/passwordcheck.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "row_name.h"

namespace {

using namespace std::string_literals;

// A bcrypt hash of `password` with `prefix` ("$2b$"...), at the cheapest cost unless told.
std::string hashOf(const std::string& password, const char* prefix = "$2b$", unsigned long cost = 4) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting)) return {};
  const char* out = crypt_r(password.c_str(), setting, &data);
  return out ? out : "";
}

struct AuthRow {
  const char* name;
  std::string value;
  bool ok;
  std::string user;
  std::string password;
};

void PrintTo(const AuthRow& row, std::ostream* os) { *os << row.name; }

class BasicAuthHeader : public testing::TestWithParam<AuthRow> {};

TEST_P(BasicAuthHeader, GivesUserAndPassword) {
  const AuthRow& row = GetParam();
  std::string user = "?", password = "?";
  ASSERT_EQ(parseBasicAuth(row.value, user, password), row.ok);
  if (!row.ok) return;
  EXPECT_EQ(user, row.user);
  EXPECT_EQ(password, row.password);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BasicAuthHeader,
    testing::Values(AuthRow{"plain", "Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
                    AuthRow{"scheme in any case", "bAsIc YWxpY2U6c2VjcmV0", true, "alice",
                            "secret"},
                    AuthRow{"colon in the password", "Basic YTpiOmM=", true, "a", "b:c"},
                    AuthRow{"empty password", "Basic YTo=", true, "a", ""},
                    AuthRow{"no colon", "Basic YWxpY2U=", false},
                    AuthRow{"padding missing", "Basic YTo", false},
                    AuthRow{"not base64", "Basic YW*p", false},
                    AuthRow{"another scheme", "Bearer YWxpY2U6c2VjcmV0", false},
                    AuthRow{"scheme alone", "Basic", false}),
    ByRowName{});

TEST(PasswordTable, ChecksEachHashFormAndCachesOnlySuccesses) {
  const std::vector<std::pair<std::string, std::string>> users = {
      {"a", hashOf("pa", "$2a$")}, {"b", hashOf("pb", "$2b$")}, {"y", hashOf("py", "$2y$")}};
  for (const auto& [user, hash] : users) ASSERT_FALSE(hash.empty()) << user;
  const PasswordTable table(users);
  for (const auto& [user, password] :
       std::vector<std::pair<std::string, std::string>>{{"a", "pa"}, {"b", "pb"}, {"y", "py"}}) {
    EXPECT_FALSE(table.cached(user, password)) << user;
    EXPECT_TRUE(table.check(user, password)) << user;
    EXPECT_TRUE(table.cached(user, password)) << user;
  }
  // Wrong passwords, another user's, an unknown user with a known password, a password cut
  // short by a NUL: none passes and none is remembered.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"a", "pb"}, {"a", "PA"}, {"a", ""}, {"c", "pa"}, {"", "pa"}, {"a", "pa\0x"s}}) {
    EXPECT_FALSE(table.check(user, password)) << user << ':' << password;
    EXPECT_FALSE(table.cached(user, password)) << user << ':' << password;
  }
  // A new reading of the file forgets every success.
  EXPECT_FALSE(PasswordTable(users).cached("a", "pa"));
}

// The verdicts as they come, with a deadline.
std::vector<PasswordChecker::Verdict> verdicts(PasswordChecker& checker, size_t count) {
  std::vector<PasswordChecker::Verdict> all;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (all.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{checker.readyFd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    for (const auto& v : checker.take()) all.push_back(v);
  }
  return all;
}

TEST(PasswordChecker, ServesClientsInTurnAndRefusesAFloodersExcess) {
  auto table = std::make_shared<const PasswordTable>(
      std::vector<std::pair<std::string, std::string>>{{"alice", hashOf("secret", "$2b$", 11)}});
  PasswordChecker checker;
  const AddressKey flooder{1}, scraper{2};
  // The flooder fills its queue before the scraper asks once; at cost 11 a check takes about
  // 100 ms, so the worker is still on the flooder's first while the scraper asks. The check the
  // worker holds counts against the flooder too.
  for (uint64_t t = 1; t <= PasswordChecker::kPerClient; ++t)
    ASSERT_TRUE(checker.submit(table, flooder, t, "alice", "wrong"));
  EXPECT_FALSE(checker.submit(table, flooder, 99, "alice", "wrong"));
  ASSERT_TRUE(checker.submit(table, scraper, 100, "alice", "secret"));

  const auto got = verdicts(checker, PasswordChecker::kPerClient + 1);
  ASSERT_EQ(got.size(), PasswordChecker::kPerClient + 1);
  // In first-come order it would be last. In turns it waits for the check under way and, when
  // the flooder's turn came first, one more.
  size_t at = 0;
  while (at < got.size() && got[at].ticket != 100) ++at;
  ASSERT_LE(at, 2u);
  EXPECT_TRUE(got[at].ok);
  for (const auto& v : got)
    if (v.ticket != 100) EXPECT_FALSE(v.ok) << v.ticket;
  // Its queue drained, the flooder may ask again.
  EXPECT_TRUE(checker.submit(table, flooder, 5, "alice", "wrong"));
}

}  // namespace
