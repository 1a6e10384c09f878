// Shared helpers of the wire front's tests: a temporary folder, an embedded
// session in it, a served front, and value texts that keep number kinds.
#pragma once

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "docstore/docstore.h"
#include "docstore/wire/wire.h"
#include "toolkit/bytes.h"
#include "toolkit/testing_tempdir.h"

namespace docstore::wire::testing {

// Under /tmp, short, so that socket paths fit.
struct TempDir : toolkit::testing::TempDir {
  TempDir() : toolkit::testing::TempDir("wire", "/tmp") {}
};

inline std::shared_ptr<Session> OpenEmbedded(const std::string& folder,
                                             const std::string& db = "shop") {
  DialInfo info;
  info.host = "embedded:" + folder;
  info.database = db;
  auto s = Dial(info);
  EXPECT_FALSE(s.err) << s.err.Text();
  return s.value;
}

inline std::shared_ptr<Session> DialSocket(const std::string& socketPath,
                                           const std::string& db = "shop",
                                           int timeoutSeconds = 5) {
  DialInfo info;
  info.host = SocketUri(socketPath);
  info.database = db;
  info.timeoutSeconds = timeoutSeconds;
  auto s = Dial(info);
  EXPECT_FALSE(s.err) << s.err.Text();
  return s.value;
}

// Canonical extended JSON: keeps key order and number kinds.
inline std::string Canon(const M& m) {
  std::vector<std::uint8_t> buf;
  if (Error e = toolkit::ToBson(m, buf)) return "<unencodable: " + e.Text() + ">";
  bson_t b;
  if (!bson_init_static(&b, buf.data(), buf.size())) return "<invalid bson>";
  char* json = bson_as_canonical_extended_json(&b, nullptr);
  std::string out = json ? json : "<no json>";
  bson_free(json);
  return out;
}

inline std::string Canon(const Value& v) { return Canon(M{{"v", v}}); }

inline std::string Text(const Error& e) { return e ? "error: " + e.Text() : "ok"; }

// Every document of a cursor, one per line, then its error.
inline std::string Drain(Outcome<std::unique_ptr<Cursor>> c) {
  if (c.err) return Text(c.err);
  std::string out;
  M doc;
  while (c.value->Next(doc)) out += Canon(doc) + "\n";
  out += Text(c.value->Err());
  c.value->Close();
  return out;
}

}  // namespace docstore::wire::testing
