#include "monitoring/httpdate.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Instants and what the Date header says of them.
TEST(HttpDate, WritesImfFixdateInGmt) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {784111777.999, "Sun, 06 Nov 1994 08:49:37 GMT"},  // the second it is in
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 has no 29 February
  };
  for (const auto& row : rows) {
    const auto t = system_clock::time_point(
        duration_cast<system_clock::duration>(duration<double>(row.seconds)));
    EXPECT_EQ(httpDate(t), row.text) << row.seconds;
  }
}

}  // namespace
