// Digests of stored collections for the benchmarks: two builds run over the
// same generated records must write the same bytes (ObjectIds aside).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "docstore/docstore.h"
#include "toolkit/bytes.h"

namespace bench {

// What a digest leaves out beside ObjectIds. The instants (UTC
// milliseconds, as BSON dates hold them) taken from this process's clock: a
// date in [from, to] was written during the benchmark (a report row's
// "barrierstartdate") and differs from run to run; dates of the loaded
// records lie outside it. And the values of top-level fields named in
// `fields` (an imported record's "file": the stored upload's path, whose
// folder is named by the minute of the upload).
struct ClockWindow {
  std::int64_t from = 0, to = -1;  // empty: no date masked
  std::vector<std::string> fields;
  bool Holds(std::int64_t ms) const { return from <= ms && ms <= to; }
  bool Masks(const char* key) const {
    for (const std::string& f : fields)
      if (f == key) return true;
    return false;
  }
};

// Feeds one BSON document into an FNV digest, every ObjectId replaced by
// twelve zero bytes and every date of `window` by eight: ids made during a
// run (loaded records, $out) and the run's own clock differ from run to
// run, everything else must not.
inline void DigestBson(const std::uint8_t* p, std::size_t n, std::uint64_t& h, const ClockWindow& window = {},
                       bool top = true) {
  auto feed = [&h](const std::uint8_t* b, std::size_t k) {
    for (std::size_t i = 0; i < k; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  if (n < 5) return feed(p, n);
  feed(p, 4);
  std::size_t at = 4;
  while (at < n && p[at] != 0) {
    const std::uint8_t type = p[at];
    std::size_t key = at + 1;
    while (key < n && p[key] != 0) ++key;
    feed(p + at, key + 1 - at);  // type and key
    const bool masked = top && key < n && window.Masks(reinterpret_cast<const char*>(p + at + 1));
    at = key + 1;
    std::size_t len = 0;
    auto i32 = [&](std::size_t o) {
      std::int32_t v = 0;
      if (o + 4 <= n) std::memcpy(&v, p + o, 4);
      return std::size_t(v < 0 ? 0 : v);
    };
    switch (type) {
      case 0x09: {
        std::int64_t ms = 0;
        if (at + 8 <= n) std::memcpy(&ms, p + at, 8);
        if (at + 8 <= n && window.Holds(ms)) {
          static const std::uint8_t zero[8] = {};
          feed(zero, 8);
          at += 8;
          continue;
        }
        len = 8;
        break;
      }
      case 0x01: case 0x11: case 0x12: len = 8; break;
      case 0x02: case 0x0D: case 0x0E: len = 4 + i32(at); break;
      case 0x03: case 0x04:
        len = i32(at);
        if (at + len <= n && !masked) DigestBson(p + at, len, h, window, false);
        at += len;
        continue;
      case 0x05: len = 5 + i32(at); break;
      case 0x07: {
        static const std::uint8_t zero[12] = {};
        feed(zero, 12);
        at += 12;
        continue;
      }
      case 0x08: len = 1; break;
      case 0x10: len = 4; break;
      case 0x13: len = 16; break;
      case 0x0B: {
        std::size_t e = at;
        for (int z = 0; z < 2 && e < n; ++e) z += p[e] == 0;
        len = e - at;
        break;
      }
      default: len = 0; break;
    }
    if (at + len > n) len = n - at;
    if (!masked) feed(p + at, len);
    at += len;
  }
}

// The digest of one collection (documents in stored order, read back as
// maps and written as BSON, ObjectIds and the dates of window masked) and
// its document count; false when it cannot be read (err says why).
inline bool CollectionDigest(docstore::Session& s, const std::string& db, const std::string& name,
                             std::uint64_t& h, std::int64_t& docs, std::string& err,
                             const ClockWindow& window = {}) {
  h = 1469598103934665603ull;
  docs = 0;
  auto c = s.Find(db, name, docstore::FindOptions{});
  if (c.err) {
    err = c.err.Text();
    return false;
  }
  toolkit::M doc;
  std::vector<std::uint8_t> bson;
  while (c.value->Next(doc)) {
    if (toolkit::ToBson(doc, bson)) continue;
    DigestBson(bson.data(), bson.size(), h, window);
    ++docs;
  }
  c.value->Close();
  return true;
}

}  // namespace bench
