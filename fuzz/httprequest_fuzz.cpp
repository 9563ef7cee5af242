// libFuzzer target over the endpoint's request reader. The first two bytes are the size cap
// (big-endian); the rest is what the connection has received.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "monitoring/httprequest.h"

namespace {

// A broken invariant is a finding.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

bool same(const Head& a, const Head& b) {
  return a.method == b.method && a.path == b.path && a.asterisk == b.asterisk &&
         a.http10 == b.http10 && a.close == b.close && a.bodyLength == b.bodyLength &&
         a.chunked == b.chunked && a.expectContinue == b.expectContinue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t limit = size_t(data[0]) << 8 | data[1];
  const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);

  Head h;
  const Parsed p = parseHead(in, limit, h);
  const int s = p.status;

  // Given in pieces, as a connection receives it, the reader says what one read says, or finds
  // a fault sooner that one read finds too; and it looks at each byte a few times in all.
  HeadReader reader;
  Head pieces;
  Parsed last;
  const size_t step = size % 7 + 1;
  for (size_t n = 0;; n = std::min(in.size(), n + step)) {
    last = reader.read(in.substr(0, n), limit, pieces);
    if (last.status != 0 || last.length != 0 || n == in.size()) break;
  }
  require(last.status == 0 ? last.length == p.length && s == 0 : s != 0 && p.length == 0);
  if (last.length != 0) require(same(pieces, h) && pieces.method.data() == h.method.data());
  require(reader.examined() <= 3 * in.size() + 8);

  require(s == 0 || s == 400 || s == 431 || s == 501 || s == 505);
  if (s != 0 || p.length == 0) {
    require(p.length == 0);
    // Nothing is refused for its size before the cap is passed.
    if (s == 431) require(in.size() > limit);
    return 0;
  }

  // A whole head: within the buffer and the cap, ending in its empty line.
  require(p.length <= in.size() && p.length <= limit && in[p.length - 1] == '\n');
  require(!h.method.empty() && inside(h.method, in));
  require(h.asterisk ? h.path == "*" : !h.path.empty() && h.path[0] == '/');
  require(h.path == "/" || inside(h.path, in));
  require(h.path.find('?') == std::string_view::npos);
  require(!(h.chunked && h.bodyLength > 0) && !(h.chunked && h.http10));

  // What follows the head changes nothing, and while it arrives it is neither served nor
  // refused.
  Head alone;
  const Parsed q = parseHead(in.substr(0, p.length), limit, alone);
  require(q.status == 0 && q.length == p.length && same(h, alone));
  for (const size_t cut : {p.length - 1, p.length / 2}) {
    Head part;
    const Parsed r = parseHead(in.substr(0, cut), limit, part);
    require(r.status == 0 && r.length == 0);
  }
  return 0;
}
