// Commands of the wire front: each one maps to one Session call, with the
// reply shapes a MongoDB server gives and the session's error texts.
#include "docstore/wire/commands.h"

#include <bson/bson.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "toolkit/bytes.h"

namespace docstore::wire::detail {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A cursor the server keeps between a find or aggregate and the getMore calls after it. It is
// shared: cursors_ holds one reference and each running command takes its own, so killing or
// reaping can remove the map entry while a getMore still works on the object. Two locks are
// involved: mu_ of Commands guards the map, mu here guards the reading state. Code holding mu_
// must not wait for this mu, or one slow getMore would hold up every command that needs the map;
// ReapIdle therefore only tries it.
struct OpenCursor {
  std::mutex mu;  // held while a getMore reads it
  // "db.coll", written once before the entry goes into cursors_ and not changed after, which lets
  // KillCursors compare it while holding mu_ alone.
  std::string ns;
  // Reset to null once the cursor is finished, killed or reaped. A getMore that fetched this entry
  // just before that sees the null and answers that the cursor was not found.
  std::unique_ptr<Cursor> cursor;
  Bytes pending;  // read ahead (BSON), not yet sent
  // While true, pending is the next document to send and comes before anything cursor still has to
  // give. Reading cursor without looking here first would lose a document or change the order.
  bool hasPending = false;
  // Compared by ReapIdle with the idle timeout, under mu, since a getMore writes it under mu as
  // well.
  Clock::time_point lastUsed;
};

namespace {

constexpr std::int32_t kMaxBsonObjectSize = 16 * 1024 * 1024;
constexpr std::int32_t kMaxMessageSize = 48000000;
// Told to the client by Hello and enforced by Insert: 100000 documents pass, 100001 are refused.
constexpr std::int32_t kMaxWriteBatchSize = 100000;
constexpr std::int32_t kMaxWireVersion = 13;
// Documents of one batch, in bytes (at least one document is always sent).
constexpr std::size_t kBatchBytes = 16 * 1024 * 1024;
// Documents of a find's first batch when the command does not say.
constexpr std::int64_t kDefaultFirstBatch = 101;

// Server error codes used in replies. None of them is one the driver treats
// as a reason to mark the server unusable or to retry.
enum Code : std::int32_t {
  kInternalError = 1,
  kBadValue = 2,
  kFailedToParse = 9,
  kUnauthorized = 13,
  kTypeMismatch = 14,
  kIllegalOperation = 20,
  kNamespaceNotFound = 26,
  kCursorNotFound = 43,
  kNamespaceExists = 48,
  kCommandNotFound = 59,
  kCannotCreateIndex = 67,
  kInvalidNamespace = 73,
  kCursorInUse = 292,
  kUnsupportedOpQuery = 352,
  kDuplicateKey = 11000,
  kLocation40414 = 40414,
};

// The code a server gives with one of the session's texts.
std::int32_t CodeOf(const std::string& text) {
  // The match is on the session's wording, so rewording an error there silently turns its code
  // into kBadValue here. Calling rfind with position 0 tests for a prefix: "ns does not exist:
  // a.b" matches, "the ns does not exist" does not.
  if (text == "ns not found" || text == "source namespace does not exist" ||
      text.rfind("ns does not exist", 0) == 0)
    return kNamespaceNotFound;
  if (text == "target namespace exists" || text == "collection already exists")
    return kNamespaceExists;
  if (text.rfind("E11000 ", 0) == 0) return kDuplicateKey;
  return kBadValue;
}

// Takes the bytes out of b, so the caller can destroy b right after.
Bytes Copy(const bson_t* b) {
  const std::uint8_t* d = bson_get_data(b);
  return Bytes(d, d + b->len);
}

// Builds the reply directly with libbson and not through MReply, which itself falls back on this
// function when a conversion fails.
Bytes ErrorReply(const std::string& text, std::int32_t code) {
  bson_t b;
  bson_init(&b);
  BSON_APPEND_DOUBLE(&b, "ok", 0.0);
  bson_append_utf8(&b, "errmsg", -1, text.data(), int(text.size()));
  BSON_APPEND_INT32(&b, "code", code);
  Bytes out = Copy(&b);
  bson_destroy(&b);
  return out;
}

// Turns a session error into a reply with the code its text maps to; "E11000 duplicate" goes out
// with code 11000.
Bytes ErrorReply(const Error& e) { return ErrorReply(e.Text(), CodeOf(e.Text())); }

// A reply built as an M; "ok": 1 is added at the end unless present.
Bytes MReply(M m) {
  // A handler that sets its own "ok" keeps it, as DbStats may when the session's document already
  // holds one.
  if (!m.Has("ok")) m.Set("ok", 1.0);
  Bytes out;
  if (Error e = toolkit::ToBson(m, out)) return ErrorReply(e.Text(), kInternalError);
  // The limit is 16777216 + 16384 = 16793600 bytes, which leaves room for the fields around a
  // document of the full size. Cursor batches do not pass through here; FillBatch bounds those.
  if (out.size() > std::size_t(kMaxBsonObjectSize) + 16 * 1024)
    return ErrorReply("reply too large: " + std::to_string(out.size()) + " bytes", kBadValue);
  return out;
}

std::int64_t NewCursorId() {
  for (;;) {
    std::uint64_t v = 0;
    // An interrupted or short read is tried again, so an id is made only from eight random bytes.
    if (getrandom(&v, sizeof v, 0) != sizeof v) continue;
    // Clearing the top bit keeps the id positive. Zero is drawn again, because id 0 in a cursor
    // reply tells the client that there is no cursor left.
    std::int64_t id = std::int64_t(v & 0x7fffffffffffffffULL);
    if (id != 0) return id;
  }
}

bool IsNumber(const bson_iter_t& it) { return BSON_ITER_HOLDS_NUMBER(&it); }

// Names as the server's error texts spell them; types not listed come out as "other".
const char* TypeName(bson_type_t t) {
  switch (t) {
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "object";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binData";
    case BSON_TYPE_OID: return "objectId";
    case BSON_TYPE_BOOL: return "bool";
    case BSON_TYPE_DATE_TIME: return "date";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_REGEX: return "regex";
    case BSON_TYPE_INT32: return "int";
    case BSON_TYPE_INT64: return "long";
    case BSON_TYPE_TIMESTAMP: return "timestamp";
    case BSON_TYPE_DECIMAL128: return "decimal";
    default: return "other";
  }
}

// Failure of a command: its text and code.
struct Refusal {
  std::string text;
  std::int32_t code = kBadValue;
  // True means failure, judged by the text alone: the code is kBadValue even in a successful,
  // empty Refusal. It allows the form if (Refusal r = ...) return ErrorReply(...), and means that
  // a refusal must have a text.
  explicit operator bool() const { return !text.empty(); }
};

}  // namespace

// One command being run: the parsed body, its sequences and its database.
struct Commands::Call {
  // A static view over the received bytes: it owns nothing and needs no bson_destroy, but the
  // message has to stay in place until the command has run.
  bson_t body;
  // Documents follows this without a null check, so it must be set before a handler runs;
  // RunLegacy points it at an empty list.
  const std::vector<Sequence>* sequences = nullptr;
  std::string name;  // the first key
  std::string db;    // "$db"
  std::int64_t connectionId = 0;
  bool legacy = false;

  bool Lookup(const char* key, bson_iter_t& it) const {
    return bson_iter_init_find(&it, &body, key);
  }
  bool Has(const char* key) const {
    bson_iter_t it;
    return Lookup(key, it);
  }
  // For a find whose filter is a string, the text reads: BSON field 'find.filter' is the wrong
  // type 'string', expected type 'object'.
  Refusal WrongType(const char* key, const bson_iter_t& it, const char* want) const {
    return {"BSON field '" + name + "." + key + "' is the wrong type '" +
                TypeName(bson_iter_type(&it)) + "', expected type '" + want + "'",
            kTypeMismatch};
  }

  // The command's own value as a collection name.
  Refusal Collection(std::string& out) const {
    bson_iter_t it;
    // The command's name is the first key of the body and its value is the target, so only the
    // first element is looked at: {find: "users", ...} gives "users". For renameCollection the
    // same value is a full "db.coll", which Rename splits itself.
    if (!bson_iter_init(&it, &body) || !bson_iter_next(&it)) return {"empty command", kBadValue};
    if (!BSON_ITER_HOLDS_UTF8(&it))
      return {"collection name has invalid type " + std::string(TypeName(bson_iter_type(&it))),
              kInvalidNamespace};
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    out.assign(s, len);
    return {};
  }

  // A document field; missing gives an unmade M.
  Refusal Doc(const char* key, M& out) const {
    bson_iter_t it;
    out = M();
    // An explicit null counts as missing here, so {filter: null} acts like no filter at all.
    if (!Lookup(key, it) || BSON_ITER_HOLDS_NULL(&it)) return {};
    if (!BSON_ITER_HOLDS_DOCUMENT(&it)) return WrongType(key, it, "object");
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    if (Error e = toolkit::FromBson(data, len, out)) return {e.Text(), kBadValue};
    return {};
  }

  // An array field as a list; missing gives a nil list.
  Refusal Array(const char* key, List& out, bool* present = nullptr) const {
    bson_iter_t it;
    out = List();
    // Set to false before anything can fail and to true only once the field has proved to be an
    // array, so the caller can tell a missing field from an empty array.
    if (present) *present = false;
    if (!Lookup(key, it)) return {};
    if (!BSON_ITER_HOLDS_ARRAY(&it)) return WrongType(key, it, "array");
    if (present) *present = true;
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_array(&it, &len, &data);
    M asDoc;
    // A BSON array is encoded as a document with the keys "0", "1" and so on, so it is read as one
    // and the keys are then dropped. The elements keep the order in which they were stored.
    if (Error e = toolkit::FromBson(data, len, asDoc)) return {e.Text(), kBadValue};
    out = List::Make();
    for (const auto& entry : asDoc.entries()) out.push_back(entry.second);
    return {};
  }

  Refusal String(const char* key, std::string& out, bool required) const {
    bson_iter_t it;
    out.clear();
    if (!Lookup(key, it)) {
      // Also the check for "$db" in Run, so a find without it gets "BSON field 'find.$db' is
      // missing but a required field" and code 40414.
      if (required) return {"BSON field '" + name + "." + key + "' is missing but a required field",
                            kLocation40414};
      return {};
    }
    if (!BSON_ITER_HOLDS_UTF8(&it)) return WrongType(key, it, "string");
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    out.assign(s, len);
    return {};
  }

  // A whole number field; missing keeps out as it is.
  Refusal Int(const char* key, std::int64_t& out) const {
    bson_iter_t it;
    // Leaving out untouched lets the caller put the default in it beforehand, as Find does with a
    // batchSize of 101.
    if (!Lookup(key, it) || BSON_ITER_HOLDS_NULL(&it)) return {};
    if (!IsNumber(it)) return WrongType(key, it, "long");
    if (BSON_ITER_HOLDS_DOUBLE(&it)) {
      double d = bson_iter_double(&it);
      // The range test comes first because converting a double outside the range of int64 is
      // undefined behaviour. Written as a negated condition it also refuses NaN, which fails every
      // comparison. Drivers may send counts as doubles: 20.0 passes as 20, 2.5 is refused.
      if (!(d >= -9.2e18 && d <= 9.2e18) || double(std::int64_t(d)) != d)
        return {"BSON field '" + name + "." + key + "' must be a whole number", kBadValue};
    }
    out = bson_iter_as_int64(&it);
    return {};
  }

  bool Bool(const char* key, bool def) const {
    bson_iter_t it;
    if (!Lookup(key, it)) return def;
    // libbson converts numbers here, so 1 and 1.0 count as true and 0 as false; def is used only
    // when the key is absent.
    return bson_iter_as_bool(&it);
  }

  // The documents of a sequence (kind 1 section) or of the body's array.
  Refusal Documents(const char* key, std::vector<M>& out) const {
    out.clear();
    // A sequence with this id wins over a body field of the same name, and the first match ends
    // the search. An empty sequence therefore gives no documents and no error, while a field
    // missing in both places is an error.
    for (const Sequence& s : *sequences) {
      if (s.id != key) continue;
      for (const DocRef& d : s.docs) {
        M m;
        if (Error e = toolkit::FromBson(d.data, d.len, m)) return {e.Text(), kBadValue};
        out.push_back(m);
      }
      return {};
    }
    bool present = false;
    List list;
    if (Refusal r = Array(key, list, &present)) return r;
    if (!present)
      return {"BSON field '" + name + "." + key + "' is missing but a required field",
              kLocation40414};
    for (const Value& v : list.items()) {
      // Array accepts elements of any type, so each one is checked here: documents: [{a: 1}, 5] is
      // refused as a whole and no write starts.
      const M* m = v.AsMap();
      if (!m) return {"BSON field '" + name + "." + key + "' must hold documents", kTypeMismatch};
      out.push_back(*m);
    }
    return {};
  }
};

namespace {

// Every document of a received message must be sound BSON before any of it
// is read.
bool Valid(const DocRef& d) {
  bson_t b;
  if (!bson_init_static(&b, d.data, d.len)) return false;
  std::size_t offset = 0;
  // No optional checks are asked for: the lengths and the layout of the elements are verified, not
  // whether strings are valid UTF-8 or what keys look like.
  return bson_validate(&b, BSON_VALIDATE_NONE, &offset);
}

bool ValidAll(const DocRef& body, const std::vector<Sequence>& sequences) {
  if (!Valid(body)) return false;
  for (const Sequence& s : sequences)
    for (const DocRef& d : s.docs)
      if (!Valid(d)) return false;
  return true;
}

// "db.coll" split at the first dot.
bool SplitNs(const std::string& ns, std::string& db, std::string& coll) {
  std::size_t dot = ns.find('.');
  // Both parts must have at least one character: "shop.a.b" gives "shop" and "a.b", while "shop",
  // ".a" and "shop." are refused.
  if (dot == std::string::npos || dot == 0 || dot + 1 == ns.size()) return false;
  db = ns.substr(0, dot);
  coll = ns.substr(dot + 1);
  return true;
}

bool IsOne(const Value& v) {
  // Shells and drivers send an index direction as int32, int64 or double, so 1 in each of these
  // forms counts. A bool true does not.
  if (const auto* i = v.AsInt32()) return *i == 1;
  if (const auto* i = v.AsInt64()) return *i == 1;
  if (const auto* d = v.AsDouble()) return *d == 1.0;
  return false;
}

// A flag given as a bool or a number.
bool Truthy(const Value& v) {
  if (const bool* b = v.AsBool()) return *b;
  std::int64_t i = 0;
  // Integers are tried before doubles; a value that is neither a bool nor a number, such as the
  // string "true", counts as false.
  if (v.GetSigned(i)) return i != 0;
  if (const double* d = v.AsDouble()) return *d != 0;
  return false;
}

// A count as int32 while it fits, else int64 (as a server gives it).
Value Num(std::int64_t n) {
  // 2147483647 still goes out as int32, 2147483648 as int64.
  if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
    return Value(int(n));
  return Value(static_cast<long long>(n));
}

}  // namespace

Commands::Commands(std::shared_ptr<Session> session, Options options)
    : session_(std::move(session)), options_(options) {}

// Closes the cursors that clients left open.
Commands::~Commands() { CloseAll(); }

bool Commands::Run(DocRef body, const std::vector<Sequence>& sequences, std::int64_t connectionId,
                   std::vector<std::uint8_t>& reply) {
  // False means the message is not sound BSON and reply was not set. Each later failure is a reply
  // of its own with true returned, so the caller can tell a broken message from a failed command.
  if (!ValidAll(body, sequences)) return false;
  Call call;
  if (!bson_init_static(&call.body, body.data, body.len)) return false;
  call.sequences = &sequences;
  call.connectionId = connectionId;
  bson_iter_t it;
  if (!bson_iter_init(&it, &call.body) || !bson_iter_next(&it)) {
    reply = ErrorReply("no command given", kFailedToParse);
    return true;
  }
  // The key of the first element picks the handler in Dispatch and also appears in error texts, as
  // in 'find.filter'.
  call.name = bson_iter_key(&it);
  if (Refusal r = call.String("$db", call.db, true)) {
    reply = ErrorReply(r.text, r.code);
    return true;
  }
  try {
    // An exception from a handler or from the session becomes an error reply here, so one failing
    // command does not unwind into the code that called Run.
    reply = Dispatch(call);
  } catch (const std::exception& ex) {
    reply = ErrorReply(std::string("internal error: ") + ex.what(), kInternalError);
  } catch (...) {
    reply = ErrorReply("internal error", kInternalError);
  }
  return true;
}

bool Commands::RunLegacy(std::string_view collection, DocRef query, std::int64_t connectionId,
                         std::vector<std::uint8_t>& reply) {
  // Legacy queries have no document sequences; the list is static so that the pointer kept in Call
  // stays valid.
  static const std::vector<Sequence> kNone;
  if (!Valid(query)) return false;
  Call call;
  if (!bson_init_static(&call.body, query.data, query.len)) return false;
  call.sequences = &kNone;
  call.connectionId = connectionId;
  call.legacy = true;
  // A wrapped query: {"$query": {...}, "$readPreference": ...}.
  bson_iter_t it;
  if (bson_iter_init_find(&it, &call.body, "$query") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    // From here on the inner document is the body, so that the command's name is its first key and
    // not "$query". The view still points into the received message.
    if (!bson_init_static(&call.body, data, len)) return false;
  }
  if (!bson_iter_init(&it, &call.body) || !bson_iter_next(&it)) {
    reply = ErrorReply("no command given", kFailedToParse);
    return true;
  }
  call.name = bson_iter_key(&it);
  std::string_view suffix = ".$cmd";
  // The strict comparison asks for a database name in front of the suffix: "admin.$cmd" gives db
  // "admin", a bare ".$cmd" is no command.
  bool isCommand = collection.size() > suffix.size() &&
                   collection.substr(collection.size() - suffix.size()) == suffix;
  if (isCommand) call.db = std::string(collection.substr(0, collection.size() - suffix.size()));
  // Only the handshake is answered in this form, since a driver may send it before it knows what
  // the server speaks. Everything else gets the unsupported error, still with true returned
  // because the message itself was sound.
  if (isCommand && (call.name == "hello" || call.name == "isMaster" || call.name == "ismaster")) {
    reply = Hello(call);
    return true;
  }
  reply = ErrorReply("Unsupported OP_QUERY command: " + call.name +
                         ". The client driver may require an upgrade.",
                     kUnsupportedOpQuery);
  return true;
}

std::vector<std::uint8_t> Commands::Dispatch(Call& call) {
  using Handler = std::vector<std::uint8_t> (Commands::*)(Call&);
  // Pairs a name with a member function. To add a command, write a handler of this signature and
  // give it a row for each spelling clients use, as dbStats and dbstats have.
  struct Entry {
    std::string_view name;
    Handler run;
  };
  static const Entry kTable[] = {
      {"hello", &Commands::Hello},
      {"isMaster", &Commands::Hello},
      {"ismaster", &Commands::Hello},
      {"find", &Commands::Find},
      {"getMore", &Commands::GetMore},
      {"killCursors", &Commands::KillCursors},
      {"aggregate", &Commands::Aggregate},
      {"count", &Commands::Count},
      {"distinct", &Commands::Distinct},
      {"insert", &Commands::Insert},
      {"update", &Commands::Update},
      {"delete", &Commands::Delete},
      {"create", &Commands::Create},
      {"drop", &Commands::Drop},
      {"renameCollection", &Commands::Rename},
      {"createIndexes", &Commands::CreateIndexes},
      {"listIndexes", &Commands::ListIndexes},
      {"listCollections", &Commands::ListCollections},
      {"dbStats", &Commands::DbStats},
      {"dbstats", &Commands::DbStats},
  };
  // Nothing to do for these two, but they must succeed: endSessions would otherwise fail with "no
  // such command" when a client shuts down.
  if (call.name == "ping" || call.name == "endSessions") return MReply(M::Make());
  if (call.name == "buildInfo" || call.name == "buildinfo") {
    return MReply(M{{"version", "5.0.0"},
                    {"versionArray", List{5, 0, 0, 0}},
                    {"bits", 64},
                    {"maxBsonObjectSize", kMaxBsonObjectSize}});
  }
  for (const Entry& e : kTable)
    if (e.name == call.name) return (this->*e.run)(call);
  return ErrorReply("no such command: '" + call.name + "'", kCommandNotFound);
}

std::vector<std::uint8_t> Commands::Hello(Call& call) {
  M m = M::Make();
  // The flag for a writable server has a different name in the reply to each form of the
  // handshake. A legacy handshake comes here straight from RunLegacy, without passing through
  // Dispatch.
  if (call.name == "hello") {
    m.Set("isWritablePrimary", true);
  } else {
    m.Set("ismaster", true);
  }
  m.Set("helloOk", true);
  m.Set("maxBsonObjectSize", kMaxBsonObjectSize);
  m.Set("maxMessageSizeBytes", kMaxMessageSize);
  m.Set("maxWriteBatchSize", kMaxWriteBatchSize);
  m.Set("localTime", toolkit::Time::Now().InUTC());
  m.Set("minWireVersion", 0);
  m.Set("maxWireVersion", kMaxWireVersion);
  m.Set("readOnly", false);
  m.Set("connectionId", Num(call.connectionId));
  return MReply(m);
}

// ---- cursors ----

namespace {

// Appends documents of c to the array arr until count documents (0: no
// count limit; negative: none) or kBatchBytes are reached. Gives whether c
// reached its end.
Outcome<bool> FillBatch(OpenCursor& c, bson_t* arr, std::int64_t count) {
  // Counts only the documents' own bytes, not the array keys or the envelope of the reply.
  std::size_t bytes = 0;
  std::int64_t n = 0;
  char keyBuf[16];
  BsonRef doc;
  // Reads one document ahead into c.pending; false at the end or on error.
  auto readAhead = [&c]() -> bool {
    BsonRef next;
    if (!c.cursor->NextBson(next)) return false;
    // Copied, because the bytes must outlast this call and wait in the OpenCursor for the next
    // getMore.
    c.pending.assign(next.data, next.data + next.size);
    c.hasPending = true;
    return true;
  };
  if (count < 0) return {false, {}};  // an empty batch; the rest stays
  for (;;) {
    // With a count of 101 and exactly 101 documents, the read after the last one finds the end.
    // The reply then carries id 0 and the client is spared a getMore that would return an empty
    // batch.
    if (count > 0 && n >= count) {
      // Read ahead one, so that an exhausted cursor is reported as such.
      if (!c.hasPending && !readAhead()) {
        // NextBson gives false both at the end and on failure; only BsonErr tells them apart.
        // Without this check a read error would pass for a complete result.
        if (Error e = c.cursor->BsonErr()) return {false, e};
        return {true, {}};
      }
      return {false, {}};
    }
    // The document held back by the previous batch goes first. Here doc points into c.pending, so
    // pending must stay untouched until the document has been appended.
    if (c.hasPending) {
      doc = BsonRef{c.pending.data(), c.pending.size()};
    } else if (!c.cursor->NextBson(doc)) {
      if (Error e = c.cursor->BsonErr()) return {false, e};
      return {true, {}};
    }
    // The test on n lets the first document through whatever its size, so a batch always makes
    // progress. After 10 MiB, a document of 7 MiB is over the 16 MiB limit: it is kept in pending
    // and opens the next batch.
    if (n > 0 && bytes + doc.size > kBatchBytes) {
      if (!c.hasPending) {
        c.pending.assign(doc.data, doc.data + doc.size);
        c.hasPending = true;
      }
      return {false, {}};
    }
    bson_t child;
    if (!bson_init_static(&child, doc.data, doc.size))
      return {false, Error::New("bson: invalid document")};
    const char* key = nullptr;
    // Array elements need the keys "0", "1", "2" and so on. The function may return a pointer to a
    // constant string of its own instead of filling keyBuf, so key is what must be used.
    std::size_t keyLen = bson_uint32_to_string(std::uint32_t(n), &key, keyBuf, sizeof keyBuf);
    if (!bson_append_document(arr, key, int(keyLen), &child))
      return {false, Error::New("reply document too large")};
    bytes += doc.size;
    ++n;
    // Emptied only now, after the append, since doc may have pointed into these bytes.
    if (c.hasPending) {
      c.pending.clear();
      c.hasPending = false;
    }
    // Without a count, a batch that is full in bytes ends here with one read ahead, for the same
    // reason as above: to report the end now if there is nothing more.
    if (count == 0 && bytes >= kBatchBytes) {
      if (!readAhead()) {
        if (Error e = c.cursor->BsonErr()) return {false, e};
        return {true, {}};
      }
      return {false, {}};
    }
  }
}

// {cursor: {<batchKey>: [...], id, ns}, ok: 1}
Bytes CursorReply(OpenCursor& c, const char* batchKey, std::int64_t count, std::int64_t id,
                  bool& done, Error& err) {
  bson_t reply, cur, arr;
  bson_init(&reply);
  BSON_APPEND_DOCUMENT_BEGIN(&reply, "cursor", &cur);
  bson_append_array_begin(&cur, batchKey, -1, &arr);
  auto filled = FillBatch(c, &arr, count);
  // Closed on an error as well: libbson wants nested documents ended from the inside out before
  // the outer one is used or destroyed. The callers throw the bytes away when err is set.
  bson_append_array_end(&cur, &arr);
  done = filled.value;
  err = filled.err;
  // Written after the batch because only then is it known whether the cursor is finished; id 0
  // tells the client not to send a getMore.
  BSON_APPEND_INT64(&cur, "id", done ? 0 : id);
  bson_append_utf8(&cur, "ns", -1, c.ns.data(), int(c.ns.size()));
  bson_append_document_end(&reply, &cur);
  BSON_APPEND_DOUBLE(&reply, "ok", 1.0);
  Bytes out = Copy(&reply);
  bson_destroy(&reply);
  return out;
}

// The whole of a small result as one batch with no server cursor.
Bytes ListReply(const std::string& ns, const std::vector<M>& docs) {
  List batch = List::Make();
  for (const M& d : docs) batch.push_back(d);
  // The documents go through MReply, so the size limit there applies to the whole listing and
  // there is no second batch to fall back on.
  return MReply(M{{"cursor", M{{"firstBatch", batch}, {"id", 0LL}, {"ns", ns}}}});
}

}  // namespace

std::vector<std::uint8_t> Commands::FirstBatch(std::unique_ptr<Cursor> cursor,
                                               const std::string& ns, std::int64_t batchSize,
                                               bool singleBatch) {
  auto c = std::make_shared<OpenCursor>();
  c->ns = ns;
  c->cursor = std::move(cursor);
  c->lastUsed = Clock::now();
  // A single batch names no cursor: what it leaves is dropped.
  const std::int64_t id = singleBatch ? 0 : NewCursorId();
  bool done = false;
  Error err;
  // batchSize 0 gives an empty first batch and a cursor for the rest.
  Bytes out = CursorReply(*c, "firstBatch", batchSize == 0 ? -1 : batchSize, id, done, err);
  if (err) {
    c->cursor->Close();
    return ErrorReply(err);
  }
  // A result that fits in its first batch is closed at once and takes no place in cursors_.
  if (done || singleBatch) {
    c->cursor->Close();
    return out;
  }
  std::lock_guard lk(mu_);
  // Checked under the same lock as the insertion, so two commands cannot both take the last place.
  // The batch already built is dropped along with the cursor, as the client could not fetch the
  // rest.
  if (cursors_.size() >= options_.maxCursors) {
    c->cursor->Close();
    return ErrorReply("too many open cursors (" + std::to_string(options_.maxCursors) + ")",
                      kBadValue);
  }
  // From here on other threads can reach the cursor; until now it belonged to this call alone and
  // needed no lock.
  cursors_.emplace(id, std::move(c));
  return out;
}

std::vector<std::uint8_t> Commands::Find(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  FindOptions def;
  std::int64_t batchSize = kDefaultFirstBatch;
  // Noted separately because batchSize already holds the default: a client that sends 101 itself
  // must keep 101 even when it also gives a limit.
  bool batchGiven = call.Has("batchSize");
  if (Refusal r = call.Doc("filter", def.filter)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Doc("projection", def.projection)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Doc("sort", def.sort)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Int("skip", def.skip)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Int("limit", def.limit)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Int("batchSize", batchSize)) return ErrorReply(r.text, r.code);
  if (def.skip < 0) return ErrorReply("Skip value must be non-negative, but received: " +
                                           std::to_string(def.skip), kBadValue);
  if (def.limit < 0) return ErrorReply("Limit value must be non-negative, but received: " +
                                            std::to_string(def.limit), kBadValue);
  if (batchSize < 0) return ErrorReply("BatchSize value must be non-negative, but received: " +
                                           std::to_string(batchSize), kBadValue);
  bool singleBatch = call.Bool("singleBatch", false);
  // With a limit and no batch size, the whole result comes at once.
  if (!batchGiven && def.limit > 0) batchSize = def.limit;
  auto c = session_->Find(call.db, coll, def);
  if (c.err) return ErrorReply(c.err);
  return FirstBatch(std::move(c.value), call.db + "." + coll, batchSize, singleBatch);
}

std::vector<std::uint8_t> Commands::GetMore(Call& call) {
  // Runs before the lookup, so a cursor past its idle time is already gone when its own getMore
  // arrives, and that client is told it was not found.
  ReapIdle();
  bson_iter_t it;
  if (!bson_iter_init(&it, &call.body) || !bson_iter_next(&it) || !BSON_ITER_HOLDS_INT64(&it))
    return ErrorReply("BSON field 'getMore.getMore' is the wrong type, expected type 'long'",
                      kTypeMismatch);
  std::int64_t id = bson_iter_int64(&it);
  std::string coll;
  if (Refusal r = call.String("collection", coll, true)) return ErrorReply(r.text, r.code);
  std::int64_t batchSize = 0;
  if (Refusal r = call.Int("batchSize", batchSize)) return ErrorReply(r.text, r.code);
  // To FillBatch a negative count means an empty batch, and a client repeating it would never get
  // further. As 0, the same as a missing batchSize, it means as many documents as fit in the limit
  // in bytes.
  if (batchSize < 0) batchSize = 0;
  // Declared ahead of the lock on c->mu so that it is destroyed after it: this reference may be
  // the last one, and the mutex has to outlive its lock.
  std::shared_ptr<OpenCursor> c;
  {
    std::lock_guard lk(mu_);
    auto found = cursors_.find(id);
    if (found != cursors_.end()) c = found->second;
  }
  const std::string notFound = "cursor id " + std::to_string(id) + " not found";
  if (!c) return ErrorReply(notFound, kCursorNotFound);
  // Tries and does not wait: a second getMore on the same cursor is told at once that it is in
  // use, where waiting would tie up its thread behind the first.
  std::unique_lock cl(c->mu, std::try_to_lock);
  if (!cl.owns_lock())
    return ErrorReply("cursor id " + std::to_string(id) + " is already in use", kCursorInUse);
  const std::string ns = call.db + "." + coll;
  // The cursor must be named together with the collection it was opened on. The check changes
  // nothing, so the cursor stays usable under its own namespace.
  if (ns != c->ns)
    return ErrorReply("Requested getMore on namespace '" + ns + "', but cursor belongs to a "
                      "different namespace " + c->ns, kUnauthorized);
  if (!c->cursor) return ErrorReply(notFound, kCursorNotFound);  // killed meanwhile
  bool done = false;
  Error err;
  Bytes out = CursorReply(*c, "nextBatch", batchSize, id, done, err);
  c->lastUsed = Clock::now();
  if (done || err) {
    // Closed and reset under c->mu, then released before mu_ is taken, so the two locks are not
    // held together. Another command may have removed the entry in between; erasing a missing id
    // does nothing.
    c->cursor->Close();
    c->cursor.reset();
    cl.unlock();
    std::lock_guard lk(mu_);
    cursors_.erase(id);
  }
  if (err) return ErrorReply(err);
  return out;
}

std::vector<std::uint8_t> Commands::KillCursors(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  List ids;
  if (Refusal r = call.Array("cursors", ids)) return ErrorReply(r.text, r.code);
  const std::string ns = call.db + "." + coll;
  List killed = List::Make(), notFound = List::Make();
  for (const Value& v : ids.items()) {
    std::int64_t id = 0;
    if (!v.GetSigned(id))
      return ErrorReply("BSON field 'killCursors.cursors' must hold longs", kTypeMismatch);
    std::shared_ptr<OpenCursor> c;
    {
      std::lock_guard lk(mu_);
      auto found = cursors_.find(id);
      // An id that belongs to another namespace is reported as not found and its cursor is left
      // open.
      if (found != cursors_.end() && found->second->ns == ns) {
        c = found->second;
        // Taken out of the map first, so that no new getMore can find it; only one that already
        // holds a reference is left to wait for.
        cursors_.erase(found);
      }
    }
    if (!c) {
      notFound.push_back(Value(static_cast<long long>(id)));
      continue;
    }
    // Taken with mu_ released, so waiting for a long read does not block commands on other
    // cursors.
    std::lock_guard cl(c->mu);  // waits for a getMore in progress
    if (c->cursor) {
      c->cursor->Close();
      c->cursor.reset();
    }
    killed.push_back(Value(static_cast<long long>(id)));
  }
  return MReply(M{{"cursorsKilled", killed},
                  {"cursorsNotFound", notFound},
                  {"cursorsAlive", List::Make()},
                  {"cursorsUnknown", List::Make()}});
}

// Works in two steps: pick and remove idle entries under mu_, then close them without it, since
// closing may take time and would hold up the whole map.
void Commands::ReapIdle() {
  const auto now = Clock::now();
  std::vector<std::shared_ptr<OpenCursor>> idle;
  {
    std::lock_guard lk(mu_);
    for (auto it = cursors_.begin(); it != cursors_.end();) {
      // A cursor whose mutex is taken is being read right now, so it is not idle and is passed
      // over.
      std::unique_lock cl(it->second->mu, std::try_to_lock);
      if (cl.owns_lock() && now - it->second->lastUsed >= options_.cursorIdleTimeout) {
        cl.unlock();
        // The reference is kept before the entry is erased; otherwise erasing could destroy the
        // mutex that cl still refers to.
        idle.push_back(it->second);
        it = cursors_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : idle) {
    // Waits for a getMore that fetched the cursor just before it was removed from the map. Once
    // that is done the cursor is closed, and later holders see null.
    std::lock_guard cl(c->mu);
    if (c->cursor) {
      c->cursor->Close();
      c->cursor.reset();
    }
  }
}

void Commands::CloseAll() {
  std::unordered_map<std::int64_t, std::shared_ptr<OpenCursor>> all;
  {
    std::lock_guard lk(mu_);
    // Swapping empties the map in one short step, and the cursors are then closed without mu_.
    // Each close still waits for a getMore that is reading that cursor.
    all.swap(cursors_);
  }
  for (auto& [id, c] : all) {
    std::lock_guard cl(c->mu);
    if (c->cursor) {
      c->cursor->Close();
      c->cursor.reset();
    }
  }
}

std::size_t Commands::OpenCursors() {
  std::lock_guard lk(mu_);
  return cursors_.size();
}

// ---- reads ----

std::vector<std::uint8_t> Commands::Aggregate(Call& call) {
  bson_iter_t it;
  if (!bson_iter_init(&it, &call.body) || !bson_iter_next(&it)) return ErrorReply("no command given", kFailedToParse);
  // An aggregate over a whole database has the number 1 here in place of a name, and is refused
  // with a text that says so.
  if (!BSON_ITER_HOLDS_UTF8(&it))
    return ErrorReply("aggregate without a collection is not supported", kBadValue);
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  List pipeline;
  bool present = false;
  if (Refusal r = call.Array("pipeline", pipeline, &present)) return ErrorReply(r.text, r.code);
  if (!present)
    return ErrorReply("BSON field 'aggregate.pipeline' is missing but a required field",
                      kLocation40414);
  // Comes before the check for "cursor", because an explain may leave that option out and would
  // otherwise get a misleading message.
  if (call.Bool("explain", false)) return ErrorReply("explain is not supported", kBadValue);
  M cursorOpts;
  if (!call.Has("cursor"))
    return ErrorReply("The 'cursor' option is required, except for aggregate with the explain "
                      "argument", kFailedToParse);
  if (Refusal r = call.Doc("cursor", cursorOpts)) return ErrorReply(r.text, r.code);
  std::int64_t batchSize = kDefaultFirstBatch;
  // The size sits inside the cursor document, not at the top level as in a find. An empty {cursor:
  // {}} keeps the default of 101.
  if (const Value* b = cursorOpts.Find("batchSize")) {
    std::int64_t n = 0;
    if (const double* d = b->AsDouble()) {
      n = std::int64_t(*d);
    } else if (!b->GetSigned(n)) {
      return ErrorReply("BSON field 'cursor.batchSize' is the wrong type, expected type 'long'",
                        kTypeMismatch);
    }
    if (n < 0) return ErrorReply("BatchSize value must be non-negative, but received: " +
                                     std::to_string(n), kBadValue);
    batchSize = n;
  }
  bool allowDiskUse = call.Bool("allowDiskUse", false);
  auto c = session_->Aggregate(call.db, coll, pipeline, allowDiskUse);
  if (c.err) return ErrorReply(c.err);
  return FirstBatch(std::move(c.value), call.db + "." + coll, batchSize, false);
}

std::vector<std::uint8_t> Commands::Count(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  M query;
  std::int64_t skip = 0, limit = 0;
  if (Refusal r = call.Doc("query", query)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Int("skip", skip)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.Int("limit", limit)) return ErrorReply(r.text, r.code);
  if (skip < 0) return ErrorReply("skip value is negative in count query", kFailedToParse);
  auto n = session_->Count(call.db, coll, query);
  if (n.err) return ErrorReply(n.err);
  // The session counts all matches, and skip and limit are applied to the number. With 10 matches,
  // skip 4 and limit 5: 10 - 4 = 6, then 5. A skip beyond the count gives 0, not a negative
  // number.
  std::int64_t v = std::max<std::int64_t>(0, n.value - skip);
  // A limit of 0 means no limit, and a negative one counts by its size: -5 acts like 5.
  if (limit != 0) v = std::min(v, limit < 0 ? -limit : limit);
  return MReply(M{{"n", Num(v)}});
}

std::vector<std::uint8_t> Commands::Distinct(Call& call) {
  std::string coll, key;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.String("key", key, true)) return ErrorReply(r.text, r.code);
  M query;
  if (Refusal r = call.Doc("query", query)) return ErrorReply(r.text, r.code);
  auto d = session_->Distinct(call.db, coll, key, query);
  if (d.err) return ErrorReply(d.err);
  // The client expects an array under "values" even when nothing matched, so a nil list is
  // replaced by an empty one.
  return MReply(M{{"values", d.value.IsNil() ? List::Make() : d.value}});
}

// ---- writes ----

namespace {

M WriteError(std::size_t index, const Error& e) {
  // The index is the statement's position in the request, counted from 0, by which the client
  // finds the one that failed.
  return M{{"index", int(index)}, {"code", CodeOf(e.Text())}, {"errmsg", e.Text()}};
}

}  // namespace

std::vector<std::uint8_t> Commands::Insert(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  std::vector<M> docs;
  if (Refusal r = call.Documents("documents", docs)) return ErrorReply(r.text, r.code);
  if (docs.size() > std::size_t(kMaxWriteBatchSize))
    return ErrorReply("Write batch sizes must be between 1 and " +
                      std::to_string(kMaxWriteBatchSize) + ". Got " + std::to_string(docs.size()) +
                      " operations.", kBadValue);
  // Ordered is the default. The two modes report failures differently: here one failure makes the
  // whole command fail, while the unordered loop below collects writeErrors in a successful reply.
  if (call.Bool("ordered", true)) {
    // The session stops at the first failing document and does not say which
    // one it was: the failure is the command's.
    if (Error e = session_->InsertMany(call.db, coll, docs)) return ErrorReply(e);
    return MReply(M{{"n", int(docs.size())}});
  }
  List errors = List::Make();
  int n = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Each document is inserted on its own so that one failure does not stop the others. Of three
    // documents with a duplicate in the middle, the reply has n: 2 and one writeErrors entry with
    // index 1 and code 11000.
    if (Error e = session_->Insert(call.db, coll, docs[i])) {
      errors.push_back(WriteError(i, e));
    } else {
      ++n;
    }
  }
  M reply{{"n", n}};
  if (!errors.empty()) reply.Set("writeErrors", errors);
  return MReply(reply);
}

std::vector<std::uint8_t> Commands::Update(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  std::vector<M> updates;
  if (Refusal r = call.Documents("updates", updates)) return ErrorReply(r.text, r.code);
  const bool ordered = call.Bool("ordered", true);
  std::int64_t n = 0, modified = 0;
  List upserted = List::Make(), errors = List::Make();
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const M& u = updates[i];
    M q = u.Get("q").ToMap();
    // Kept as a local value because doc points into it for the rest of the round.
    const Value uv = u.Get("u");
    const M* doc = uv.AsMap();
    const bool upsert = Truthy(u.Get("upsert"));
    const bool multi = Truthy(u.Get("multi"));
    Error err;
    if (!u.Find("q") || !doc) {
      err = Error::New(uv.AsList() ? "pipeline-style updates are not supported"
                                   : "update statement needs a 'q' and a 'u' document");
    } else {
      // The first key decides: {$set: {...}} is an operator update, {name: "x"} and the empty
      // document {} are replacements. The test for emptiness must stay in front, as front() needs
      // an entry.
      const bool operators = !doc->empty() && !doc->entries().front().first.empty() &&
                             doc->entries().front().first[0] == '$';
      if (operators) {
        if (!multi) {
          err = Error::New("update of a single document with update operators is not supported");
        } else if (upsert) {
          err = Error::New("upsert with update operators is not supported");
        } else {
          // Of the four combinations with operators only multi without upsert reaches the session.
          // The others become an error of this statement, not of the command.
          auto r = session_->UpdateAll(call.db, coll, q, *doc);
          err = r.err;
          if (!err) {
            n += r.value.matched;
            modified += r.value.modified;
          }
        }
      } else if (multi) {
        err = Error::New("multi update is not supported for replacement-style update");
      } else if (upsert) {
        auto r = session_->Upsert(call.db, coll, q, *doc);
        err = r.err;
        if (!err) {
          // An upsert that inserts matched nothing, but the client expects it to count in n, so
          // both figures are added.
          n += r.value.matched + r.value.upserted;
          modified += r.value.modified;
          if (r.value.upserted > 0) {
            // The new document's "_id": its own, else the one the selector
            // names by equality.
            Value id = doc->Get("_id");
            if (id.IsNil()) {
              const Value* sel = q.Find("_id");
              // A selector such as {_id: 7} names the new id, so 7 is reported. {_id: {$gt: 7}} is
              // a condition and names none: its value is a document whose first key starts with
              // "$", and id stays nil.
              if (sel && !(sel->AsMap() && !sel->AsMap()->empty() &&
                           sel->AsMap()->entries().front().first.rfind('$', 0) == 0))
                id = *sel;
            }
            upserted.push_back(M{{"index", int(i)}, {"_id", id}});
          }
        }
      } else {
        err = session_->ReplaceOne(call.db, coll, q, *doc);
        if (!err) {
          // The session does not tell whether the stored document changed.
          ++n;
          ++modified;
        } else if (err.Text() == kNotFound) {
          err = Error();
        }
      }
    }
    if (err) {
      errors.push_back(WriteError(i, err));
      // Ordered stops at the first failure, and what was done before stays counted. Unordered goes
      // on and can report several errors.
      if (ordered) break;
    }
  }
  M reply{{"n", Num(n)},
          {"nModified", Num(modified)}};
  if (!upserted.empty()) reply.Set("upserted", upserted);
  if (!errors.empty()) reply.Set("writeErrors", errors);
  return MReply(reply);
}

std::vector<std::uint8_t> Commands::Delete(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  std::vector<M> deletes;
  if (Refusal r = call.Documents("deletes", deletes)) return ErrorReply(r.text, r.code);
  const bool ordered = call.Bool("ordered", true);
  std::int64_t n = 0;
  List errors = List::Make();
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const M& d = deletes[i];
    Error err;
    // A value that is neither 0 nor 1, so that a statement with no limit ends in the error below
    // and does not delete everything by default.
    std::int64_t limit = -1;
    const Value lv = d.Get("limit");
    if (const double* f = lv.AsDouble()) {
      limit = std::int64_t(*f);
    } else {
      lv.GetSigned(limit);
    }
    // Tested before the limit, so a statement without a selector does not reach a removal.
    if (!d.Find("q") || !d.Get("q").AsMap()) {
      err = Error::New("delete statement needs a 'q' document");
    } else if (limit == 0) {
      auto r = session_->RemoveAll(call.db, coll, d.Get("q").ToMap());
      err = r.err;
      if (!err) n += r.value.removed;
    } else if (limit == 1) {
      err = session_->RemoveOne(call.db, coll, d.Get("q").ToMap());
      if (!err) {
        ++n;
      } else if (err.Text() == kNotFound) {
        // Deleting one document that is not there is no error: n stays as it is and the batch goes
        // on.
        err = Error();
      }
    } else {
      err = Error::New("The limit field in delete objects must be 0 or 1. Got " +
                       std::to_string(limit));
    }
    if (err) {
      errors.push_back(WriteError(i, err));
      if (ordered) break;
    }
  }
  M reply{{"n", Num(n)}};
  if (!errors.empty()) reply.Set("writeErrors", errors);
  return MReply(reply);
}

// ---- collections and indexes ----

std::vector<std::uint8_t> Commands::Create(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  // Here the value counts, so capped: false passes, whereas viewOn is refused as soon as it is
  // present.
  if (call.Bool("capped", false)) return ErrorReply("capped collections are not supported", kBadValue);
  if (call.Has("viewOn")) return ErrorReply("views are not supported", kBadValue);
  if (Error e = session_->CreateCollection(call.db, coll)) return ErrorReply(e);
  return MReply(M::Make());
}

std::vector<std::uint8_t> Commands::Drop(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  // If the session answers "ns not found", CodeOf sends it with the namespace-not-found code, by
  // which a client can recognise a collection that was already gone.
  if (Error e = session_->DropCollection(call.db, coll)) return ErrorReply(e);
  return MReply(M{{"ns", call.db + "." + coll}});
}

std::vector<std::uint8_t> Commands::Rename(Call& call) {
  // Both names are full namespaces, so the command's own database says nothing about the
  // collection, and clients send it to admin.
  if (call.db != "admin")
    return ErrorReply("renameCollection may only be run against the admin database.",
                      kUnauthorized);
  std::string from, to;
  if (Refusal r = call.Collection(from)) return ErrorReply(r.text, r.code);
  if (Refusal r = call.String("to", to, true)) return ErrorReply(r.text, r.code);
  std::string fromDb, fromColl, toDb, toColl;
  if (!SplitNs(from, fromDb, fromColl))
    return ErrorReply("Invalid source namespace: " + from, kInvalidNamespace);
  if (!SplitNs(to, toDb, toColl))
    return ErrorReply("Invalid target namespace: " + to, kInvalidNamespace);
  // The session's rename takes one database and two collection names, so "shop.a" to "shop.b"
  // works and "shop.a" to "other.a" cannot be expressed.
  if (fromDb != toDb)
    return ErrorReply("renaming a collection to another database is not supported",
                      kIllegalOperation);
  if (Error e = session_->RenameCollection(fromDb, fromColl, toColl, call.Bool("dropTarget", false)))
    return ErrorReply(e);
  return MReply(M::Make());
}

std::vector<std::uint8_t> Commands::CreateIndexes(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  List indexes;
  bool present = false;
  if (Refusal r = call.Array("indexes", indexes, &present)) return ErrorReply(r.text, r.code);
  if (!present || indexes.empty())
    return ErrorReply("Must specify at least one index to create", kBadValue);
  // All definitions are read and checked before the first index is made, so a bad one among them
  // leaves the collection untouched. A failure in the session during the last loop does keep the
  // indexes made before it.
  std::vector<IndexDef> defs;
  for (const Value& v : indexes.items()) {
    const M* m = v.AsMap();
    if (!m) return ErrorReply("BSON field 'createIndexes.indexes' must hold documents",
                              kTypeMismatch);
    const M key = m->Get("key").ToMap();
    if (key.empty()) return ErrorReply("Index keys cannot be empty.", kCannotCreateIndex);
    IndexDef def;
    const Value name = m->Get("name");
    if (!name.AsString()) return ErrorReply("The index name must be given as a string",
                                            kCannotCreateIndex);
    def.name = *name.AsString();
    for (const auto& [field, dir] : key.entries()) {
      if (IsOne(dir)) {
        def.keys.push_back(field);
      } else if (dir.AsString() && *dir.AsString() == "text") {
        // The session's definition is a plain list of names, so a text key is marked by a prefix:
        // {title: "text", lang: 1} becomes "$text:title", "lang". ListIndexes undoes this and must
        // use the same prefix.
        def.keys.push_back("$text:" + field);
      } else {
        return ErrorReply("index key '" + field + "': only ascending (1) and \"text\" keys are "
                          "supported", kCannotCreateIndex);
      }
    }
    auto flag = [m](const char* k) { return Truthy(m->Get(k)); };
    def.unique = flag("unique");
    def.sparse = flag("sparse");
    def.background = flag("background");
    def.dropDups = flag("dropDups");
    defs.push_back(std::move(def));
  }
  for (const IndexDef& def : defs)
    if (Error e = session_->EnsureIndex(call.db, coll, def)) return ErrorReply(e);
  return MReply(M::Make());
}

std::vector<std::uint8_t> Commands::ListIndexes(Call& call) {
  std::string coll;
  if (Refusal r = call.Collection(coll)) return ErrorReply(r.text, r.code);
  auto ix = session_->Indexes(call.db, coll);
  // Not with the namespace-not-found code: the driver turns that into an
  // empty listing, and callers are to see the session's refusal.
  if (ix.err) return ErrorReply(ix.err.Text(), kBadValue);
  std::vector<M> docs;
  for (const IndexDef& def : ix.value) {
    M key = M::Make();
    M weights = M::Make();
    for (const std::string& k : def.keys) {
      // All text fields of an index are shown as one pair, _fts and _ftsx, at the place of the
      // first, and their names go into weights. "$text:title", "$text:body", "lang" gives key
      // {_fts: "text", _ftsx: 1, lang: 1} and weights {title: 1, body: 1}.
      if (k.rfind("$text:", 0) == 0) {
        // Empty weights mean that this is the first text field, so the pair is added only once.
        if (weights.empty()) {
          key.Set("_fts", "text");
          key.Set("_ftsx", 1);
        }
        // Cuts off the six characters of "$text:".
        weights.Set(k.substr(6), 1);
      } else {
        key.Set(k, 1);
      }
    }
    M d{{"v", 2}, {"key", key}, {"name", def.name}};
    if (def.unique) d.Set("unique", true);
    if (def.sparse) d.Set("sparse", true);
    if (def.background) d.Set("background", true);
    if (def.dropDups) d.Set("dropDups", true);
    if (!weights.empty()) {
      d.Set("weights", weights);
      d.Set("default_language", "english");
      d.Set("language_override", "language");
      d.Set("textIndexVersion", 3);
    }
    docs.push_back(d);
  }
  return ListReply(call.db + "." + coll, docs);
}

std::vector<std::uint8_t> Commands::ListCollections(Call& call) {
  M filter;
  if (Refusal r = call.Doc("filter", filter)) return ErrorReply(r.text, r.code);
  std::string onlyName;
  bool byName = false;
  for (const auto& [k, v] : filter.entries()) {
    // Only equality with a string is understood. {name: {$in: [...]}} is refused, since ignoring
    // the condition would list collections the client did not ask for.
    if (k == "name" && v.AsString()) {
      onlyName = *v.AsString();
      byName = true;
    } else {
      return ErrorReply("listCollections: only a filter on the name is supported", kBadValue);
    }
  }
  const bool nameOnly = call.Bool("nameOnly", false);
  auto names = session_->CollectionNames(call.db);
  if (names.err) return ErrorReply(names.err);
  std::vector<M> docs;
  for (const std::string& n : names.value) {
    // byName, and not an empty onlyName, tells whether there is a filter, so a filter on an empty
    // name does not list everything.
    if (byName && n != onlyName) continue;
    M d{{"name", n}, {"type", "collection"}};
    if (!nameOnly) {
      d.Set("options", M::Make());
      d.Set("info", M{{"readOnly", false}});
    }
    docs.push_back(d);
  }
  return ListReply(call.db + ".$cmd.listCollections", docs);
}

std::vector<std::uint8_t> Commands::DbStats(Call& call) {
  auto st = session_->DbStats(call.db);
  if (st.err) return ErrorReply(st.err);
  // A nil result is replaced by an empty document, to which MReply then adds "ok".
  return MReply(st.value.IsNil() ? M::Make() : st.value);
}

}  // namespace docstore::wire::detail
