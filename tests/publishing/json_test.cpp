#include "publishing/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "python_json.h"

namespace {

std::string bitsHex(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

// Every text comes back as written, as a key and as a value; a byte that is not UTF-8 as U+FFFD.
TEST(JsonWriter, TextsReadBackAsWritten) {
  const struct {
    const char* name;
    std::string text;
    const char* readBack;  // as Python's ascii() shows it
  } rows[] = {
      {"plain", "t1", "'t1'"},
      {"quote and backslash", "вода \"1\" и печь\\2",
       "'\\u0432\\u043e\\u0434\\u0430 \"1\" \\u0438 \\u043f\\u0435\\u0447\\u044c\\\\2'"},
      {"control characters", "a\nb\tc\rd\x01\x1f", "'a\\nb\\tc\\rd\\x01\\x1f'"},
      {"not UTF-8", "\xcf\xe5\xf7\xfc", "'\\ufffd\\ufffd\\ufffd\\ufffd'"},
      {"cut sequence", "\xd0", "'\\ufffd'"},
      {"surrogate", "\xed\xa0\x80", "'\\ufffd\\ufffd\\ufffd'"},
      {"four bytes", "\xf0\x9f\x94\xa5", "'\\U0001f525'"},
      {"NUL", std::string("a\0b", 3), "'a\\x00b'"},
      {"empty", "", "''"},
  };
  // One document for all rows: the keys keep the rows apart.
  std::string out;
  JsonWriter w(out);
  std::string expected;
  for (const auto& r : rows) {
    w.open(r.name).text(r.text, r.text).close();
    expected += std::string(r.name) + " " + r.readBack + " " + r.readBack + "\n";
  }
  w.finish();
  EXPECT_EQ(pythonJson(out,
                       "''.join(f'{k} {ascii(list(v)[0])} {ascii(list(v.values())[0])}\\n' "
                       "for k, v in d.items())") +
                "\n",
            expected + "\n")
      << out;
}

// Numbers read back to the very double; what JSON cannot hold is null.
TEST(JsonWriter, NumbersReadBackBitForBit) {
  const double rows[] = {0.0,
                         -0.0,
                         23.5,
                         0.1,
                         -7.3,
                         1e16,
                         5e-324,
                         1.5e300,
                         1e-5,
                         12345678901234567.0,
                         std::numeric_limits<double>::max()};
  std::string out;
  JsonWriter w(out);
  std::string expected;
  for (size_t i = 0; i < std::size(rows); ++i) {
    w.number("v" + std::to_string(i), rows[i]);
    expected += bitsHex(rows[i]) + " ";
  }
  w.number("nan", std::nan(""));
  w.number("inf", std::numeric_limits<double>::infinity());
  w.number("-inf", -std::numeric_limits<double>::infinity());
  w.finish();
  EXPECT_EQ(pythonJson(out,
                       "''.join(__import__('struct').pack('>d', v).hex() + ' ' "
                       "for k, v in d.items() if k[0] == 'v'), "
                       "d['nan'], d['inf'], d['-inf']"),
            expected + " None None None")
      << out;
}

TEST(JsonWriter, NestedObjectsAndTheirCommas) {
  std::string out;
  JsonWriter w(out);
  w.open("a").close().open("b").integer("i", -2147483648LL).flag("t", true).open("c").null("n");
  w.close().flag("f", false).close().text("z", "end");
  w.finish();
  EXPECT_EQ(out,
            "{\"a\":{},\"b\":{\"i\":-2147483648,\"t\":true,\"c\":{\"n\":null},\"f\":false},"
            "\"z\":\"end\"}");
  EXPECT_EQ(pythonJson(out, "d['b']['c']['n'] is None and d['z']"), "end");
  // finish() closes what is still open.
  std::string open;
  JsonWriter(open).open("a").open("b").flag("x", true).finish();
  EXPECT_EQ(open, "{\"a\":{\"b\":{\"x\":true}}}");
}

}  // namespace
