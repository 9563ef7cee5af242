#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes one JSON object into a string, members in the order given: texts escaped (a byte that
// is not part of valid UTF-8 becomes U+FFFD, so a name from a settings file in another encoding
// cannot break the document), numbers in the shortest form that reads back to the same double,
// with a point, and null for what JSON cannot hold (NaN, infinities).
class JsonWriter {
 public:
  // Starts the object at the end of `out`.
  explicit JsonWriter(std::string& out);

  JsonWriter& text(std::string_view key, std::string_view value);
  JsonWriter& number(std::string_view key, double value);
  JsonWriter& integer(std::string_view key, int64_t value);
  JsonWriter& flag(std::string_view key, bool value);
  JsonWriter& null(std::string_view key);
  // A member that is an object: its members follow, up to close().
  JsonWriter& open(std::string_view key);
  JsonWriter& close();
  // Closes what is open, the outermost object included. Nothing may be written after it.
  void finish();

 private:
  void key(std::string_view key);
  void quoted(std::string_view text);

  std::string& m_out;
  // Bit d: the object at depth d has a member already.
  uint64_t m_hasMember = 0;
  int m_depth = 0;
};
