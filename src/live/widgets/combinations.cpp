// The combination collections of the detailed grid's default view: for every
// non-empty set of view codes ("BP", "PF", "RCV", "SPL") and every row code,
// one document per grid row with the counts of the thirteen columns, counted
// over the active records by the live grid's own rules.
//
// On the embedded engine one grouping of the active records serves every row
// code (edition::analysis::CombinationSharing), read one record at a time
// into numbers (edition::analysis::GroupedTexts) rather than a map each; on
// any other connection each row code groups its own records.
//
// The documents are written straight in their BSON form (no maps are built):
// hundreds of thousands of them at demo size, encoded a slice at a time as
// they are written, so that only a few slices are held at once. On the
// document database's own connection they go through its bulk insert, one
// call per collection and row code that asks for the slices as it writes
// them, while the next row code is folded; on any other
// connection they are decoded and written through queries.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "docstore/docstore.h"
#include "edition/analysis/detailgrid.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/generate/frame.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "toolkit/bsonwrite.h"
#include "toolkit/bytes.h"
#include "toolkit/parallel.h"

namespace live::widgets {

namespace a = edition::analysis;
using detail::FieldRefs;
using detail::Stage;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

using Bytes = std::vector<std::uint8_t>;
using toolkit::bsonw::PutNull;
using toolkit::bsonw::PutString;

toolkit::Error InsertAll(holdra::IConnection& c, const std::string& coll, const std::vector<M>& docs) {
  detail::BatchedInsert insert(c, coll);
  for (const M& d : docs) {
    if (!insert.Add(d)) break;
  }
  return insert.Finish();
}

// ---- documents in BSON form, as toolkit::ToBson writes the same map ----

// Any value: texts and nulls directly, anything else through the map encoder.
toolkit::Error PutValue(Bytes& out, const std::string& key, const Value* v) {
  if (!v || v->IsNil()) {
    PutNull(out, key);
    return {};
  }
  if (const std::string* s = v->AsString()) {
    PutString(out, key, *s);
    return {};
  }
  Bytes one;
  if (toolkit::Error e = toolkit::ToBson(M{{key, *v}}, one)) return e;
  out.insert(out.end(), one.begin() + 4, one.end() - 1);
  return {};
}

// Where a document entry's value comes from.
struct Slot {
  enum Kind { Id, RowCode, Field, Count } kind;
  std::size_t index = 0;
  std::string key;
};

// Sets key as a map does: a key set again keeps its place and takes the new value.
void Put(std::vector<Slot>& slots, const std::string& key, Slot::Kind kind, std::size_t index = 0) {
  for (Slot& s : slots) {
    if (s.key == key) {
      s.kind = kind;
      s.index = index;
      return;
    }
  }
  slots.push_back(Slot{kind, index, key});
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) p[b] = std::uint8_t(v >> (8 * b));
}

void Append(Bytes& out, const std::uint8_t* from, std::size_t n) {
  const std::size_t size = out.size();
  out.resize(size + n);
  if (n) std::memcpy(out.data() + size, from, n);
}

// An element's type and key as BSON writes them.
Bytes ElementHead(std::uint8_t type, const std::string& key) {
  Bytes out;
  toolkit::bsonw::PutKey(out, type, key);
  return out;
}

// The heads of a row's field elements: per field, that of a text and the
// whole element of a null.
struct FieldHeads {
  explicit FieldHeads(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) {
      text.push_back(ElementHead(0x02, f));
      null.push_back(ElementHead(0x0A, f));
    }
  }
  // Field j's text element, as PutString writes it.
  void PutText(Bytes& out, std::size_t j, std::string_view t) const {
    const Bytes& head = text[j];
    const std::size_t at = out.size();
    out.resize(at + head.size() + 4 + t.size() + 1);
    std::uint8_t* p = out.data() + at;
    std::memcpy(p, head.data(), head.size());
    PutLe32(p + head.size(), std::uint32_t(t.size() + 1));
    if (!t.empty()) std::memcpy(p + head.size() + 4, t.data(), t.size());
    p[head.size() + 4 + t.size()] = 0;
  }
  void PutNull(Bytes& out, std::size_t j) const { Append(out, null[j].data(), null[j].size()); }
  std::vector<Bytes> text, null;
};

// The row fields of grouped records given as maps: Row(record) picks a
// record, Put(out, j) writes its element of field j (null where the record
// has none, or where the field is not a row field).
class MapFields {
 public:
  MapFields(const std::vector<M>& grouped, const a::CombinationRows& rows)
      : grouped_(grouped), rows_(rows), heads_(rows.fields), at_(rows.fields.size(), 0) {}
  void Row(std::size_t record) {
    const Value* idValue = grouped_[record].Find("_id");
    id_ = idValue ? idValue->AsMap() : nullptr;
  }
  toolkit::Error Put(Bytes& out, std::size_t j) {
    const Value* v = id_ && rows_.inRow[j] ? Find(j) : nullptr;
    if (!v || v->IsNil()) {
      heads_.PutNull(out, j);
      return {};
    }
    if (const std::string* s = v->AsString()) {
      heads_.PutText(out, j, *s);
      return {};
    }
    return PutValue(out, rows_.fields[j], v);
  }

 private:
  // The grouped keys mostly hold their fields at the same places: each
  // field is first looked for where the last key had it.
  const Value* Find(std::size_t j) {
    const std::vector<M::Entry>& entries = id_->entries();
    if (at_[j] < entries.size() && entries[at_[j]].first == rows_.fields[j]) return &entries[at_[j]].second;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].first == rows_.fields[j]) {
        at_[j] = k;
        return &entries[k].second;
      }
    }
    return nullptr;
  }
  const std::vector<M>& grouped_;
  const a::CombinationRows& rows_;
  const FieldHeads heads_;
  std::vector<std::size_t> at_;
  const M* id_ = nullptr;
};

// The same of grouped records held as numbers.
class TextFields {
 public:
  TextFields(const a::GroupedTexts& grouped, const a::CombinationRows& rows)
      : grouped_(grouped), rows_(rows), heads_(rows.fields) {
    for (std::size_t j = 0; j < rows.fields.size(); ++j)
      place_.push_back(rows.inRow[j] ? grouped.FieldIndex(rows.fields[j]) : a::GroupedTexts::kNone);
  }
  void Row(std::size_t record) { record_ = record; }
  toolkit::Error Put(Bytes& out, std::size_t j) {
    if (const std::string* t = grouped_.Text(record_, place_[j])) {
      heads_.PutText(out, j, *t);
      return {};
    }
    if (const Value* other = grouped_.Other(record_, place_[j])) return PutValue(out, rows_.fields[j], other);
    heads_.PutNull(out, j);
    return {};
  }

 private:
  const a::GroupedTexts& grouped_;
  const a::CombinationRows& rows_;
  const FieldHeads heads_;
  std::vector<std::size_t> place_;
  std::size_t record_ = 0;
};

MapFields FieldsOf(const std::vector<M>& grouped, const a::CombinationRows& rows) { return {grouped, rows}; }
TextFields FieldsOf(const a::GroupedTexts& grouped, const a::CombinationRows& rows) { return {grouped, rows}; }

// A document's layout as steps over fixed bytes: {"_id": {"key5Type", the
// fields}, "key5Type", the fields, the thirteen counts}, with the keys set
// as a map sets them (see Put).
class DocLayout {
 public:
  DocLayout(const std::string& rowCode, const a::CombinationRows& rows) {
    const std::vector<std::string>& codes = a::ColumnCodes();
    std::vector<Slot> idSlots, docSlots;
    Put(idSlots, "key5Type", Slot::RowCode);
    for (std::size_t j = 0; j < rows.fields.size(); ++j) Put(idSlots, rows.fields[j], Slot::Field, j);
    Put(docSlots, "_id", Slot::Id);
    Put(docSlots, "key5Type", Slot::RowCode);
    for (std::size_t j = 0; j < rows.fields.size(); ++j) Put(docSlots, rows.fields[j], Slot::Field, j);
    for (std::size_t c = 0; c < codes.size(); ++c) Put(docSlots, codes[c], Slot::Count, c);
    // Every RowCode slot is "key5Type" (Put keeps a slot's key).
    Bytes rowCodeElement;
    toolkit::bsonw::PutString(rowCodeElement, "key5Type", rowCode);
    fixed_ = 4 + 1;  // the document's length and end
    for (const Slot& s : docSlots) Add(s, idSlots, rowCodeElement);
  }

  // The document of a row whose field elements stand in fieldBytes (field
  // j's at [fieldAt[j], fieldAt[j + 1])) and whose counts count(c) gives,
  // into out (its content replaced).
  template <typename CountOf>
  void Write(const Bytes& fieldBytes, const std::vector<std::size_t>& fieldAt, CountOf&& count, Bytes& out) const {
    std::size_t size = fixed_;
    for (const Step& s : steps_)
      if (s.kind == Step::Field) size += fieldAt[s.index + 1] - fieldAt[s.index];
    out.resize(size);
    std::uint8_t* const begin = out.data();
    std::uint8_t* p = begin + 4;
    std::uint8_t* idAt = nullptr;
    for (const Step& s : steps_) {
      switch (s.kind) {
        case Step::Fixed:
          std::memcpy(p, fixedBytes_.data() + s.index, s.size);
          p += s.size;
          break;
        case Step::Field: {
          const std::size_t n = fieldAt[s.index + 1] - fieldAt[s.index];
          if (n) std::memcpy(p, fieldBytes.data() + fieldAt[s.index], n);
          p += n;
          break;
        }
        case Step::Count: {
          const std::uint64_t v = std::uint64_t(count(s.index));
          for (int b = 0; b < 8; ++b) p[b] = std::uint8_t(v >> (8 * b));
          p += 8;
          break;
        }
        case Step::IdOpen:
          idAt = p;
          p += 4;
          break;
        case Step::IdClose:
          *p++ = 0;
          PutLe32(idAt, std::uint32_t(p - idAt));
          break;
      }
    }
    *p++ = 0;
    PutLe32(begin, std::uint32_t(p - begin));
  }

 private:
  struct Step {
    enum Kind { Fixed, Field, Count, IdOpen, IdClose } kind;
    std::size_t index = 0;  // Fixed: where its bytes start; Field: the field; Count: the column code
    std::size_t size = 0;   // Fixed: its bytes
  };
  void Fixed(const Bytes& bytes) {
    if (!steps_.empty() && steps_.back().kind == Step::Fixed) {
      steps_.back().size += bytes.size();
    } else {
      steps_.push_back(Step{Step::Fixed, fixedBytes_.size(), bytes.size()});
    }
    fixedBytes_.insert(fixedBytes_.end(), bytes.begin(), bytes.end());
    fixed_ += bytes.size();
  }
  void Add(const Slot& s, const std::vector<Slot>& idSlots, const Bytes& rowCodeElement) {
    switch (s.kind) {
      case Slot::Id:
        Fixed(ElementHead(0x03, s.key));
        steps_.push_back(Step{Step::IdOpen});
        fixed_ += 4 + 1;
        for (const Slot& i : idSlots) Add(i, idSlots, rowCodeElement);
        steps_.push_back(Step{Step::IdClose});
        return;
      case Slot::RowCode:
        Fixed(rowCodeElement);
        return;
      case Slot::Field:
        steps_.push_back(Step{Step::Field, s.index});
        return;
      case Slot::Count:
        Fixed(ElementHead(0x12, s.key));
        steps_.push_back(Step{Step::Count, s.index});
        fixed_ += 8;
        return;
    }
  }
  std::vector<Step> steps_;
  Bytes fixedBytes_;
  std::size_t fixed_ = 0;  // the bytes of every document but its field elements
};

// The documents of one combination and row code, of its rows [from, to),
// into docs[0, to - from) (see DocLayout).
template <typename Grouped>
toolkit::Error EncodePart(const std::string& rowCode, const a::CombinationRows& rows,
                          const Grouped& grouped, std::size_t from, std::size_t to, Bytes* docs) {
  auto fields = FieldsOf(grouped, rows);
  const DocLayout layout(rowCode, rows);
  // Each row's field elements are written once, in field order, and copied
  // where the layout takes them (the _id and the document both show them).
  Bytes fieldBytes;
  std::vector<std::size_t> fieldAt(rows.fields.size() + 1, 0);
  for (std::size_t r = from; r < to; ++r) {
    fields.Row(rows.first[r]);
    fieldBytes.clear();
    for (std::size_t j = 0; j < rows.fields.size(); ++j) {
      fieldAt[j] = fieldBytes.size();
      if (toolkit::Error e = fields.Put(fieldBytes, j)) return e;
    }
    fieldAt[rows.fields.size()] = fieldBytes.size();
    layout.Write(fieldBytes, fieldAt, [&](std::size_t c) -> std::int64_t {
      const std::vector<std::int64_t>& perRow = rows.counts[c];
      return perRow.empty() ? 0 : perRow[r];
    }, docs[r - from]);
  }
  return {};
}

// Documents of a slice encoded on one thread at least.
constexpr std::size_t kEncodePerThread = 1024;

// The documents of rows [from, to) of one combination and row code (see
// EncodePart), in docs, encoded in parts on up to `threads` threads; the
// failure of the first part that fails.
template <typename Grouped>
toolkit::Error EncodeDocs(const std::string& rowCode, const a::CombinationRows& rows, const Grouped& grouped,
                          std::size_t from, std::size_t to, std::vector<Bytes>& docs, unsigned threads) {
  to = std::min(to, rows.first.size());
  const std::size_t n = to > from ? to - from : 0;
  // Each document's buffer is reused from the slice before.
  docs.resize(n);
  const unsigned parts = toolkit::RangeParts(n, threads, kEncodePerThread);
  std::vector<toolkit::Error> failed(parts);
  toolkit::RunPooledRanges(n, parts, [&](unsigned t, std::size_t a, std::size_t b) {
    failed[t] = EncodePart(rowCode, rows, grouped, from + a, from + b, docs.data() + a);
  });
  for (const toolkit::Error& e : failed)
    if (e) return e;
  return {};
}

// Grouped records read at a time, and the threads that read them.
constexpr std::size_t kGroupPart = 4096;
constexpr unsigned kGroupReaders = 8;

// Writes one collection's documents of a row code.
class Writer {
 public:
  // On the database's own connection, its bulk insert on a session of our own.
  explicit Writer(holdra::IConnection& c) : c_(c), session_(c) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Whether writes may run beside the step's reads.
  bool Direct() const { return bool(session_); }

  // The grouped records of stages run on raw, read one by one into numbers;
  // none when the database's own connection is not at hand, when the
  // aggregation fails, or when a record does not fit (the caller then goes
  // the way of maps, which gives any failure its text).
  std::optional<a::GroupedTexts> GroupTexts(const std::string& raw, const List& stages,
                                            const std::vector<std::string>& fields) {
    if (!session_) return std::nullopt;
    auto cur = session_->Aggregate(session_.db(), raw, stages, true);
    if (cur.err || !cur.value) return std::nullopt;
    std::optional<a::GroupedTexts> out(std::in_place, fields);
    bool texts = true;
    // In BSON form (no map made per record), copied a part at a time and
    // read on several threads.
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;
    std::vector<toolkit::BsonRef> part;
    auto addPart = [&] {
      part.clear();
      for (std::size_t i = 0, at = 0; i < ends.size(); at = ends[i++])
        part.push_back(toolkit::BsonRef{bytes.data() + at, ends[i] - at});
      texts = out->AddBsonAll(part, kGroupReaders);
      bytes.clear();
      ends.clear();
    };
    for (toolkit::BsonRef row; texts && cur.value->NextBson(row);) {
      bytes.insert(bytes.end(), row.data, row.data + row.size);
      ends.push_back(bytes.size());
      if (ends.size() == kGroupPart) addPart();
    }
    if (texts && !ends.empty()) addPart();
    const bool failed = !texts || bool(cur.value->BsonErr());
    cur.value->Close();
    if (failed) return std::nullopt;
    return out;
  }

  // The slices next(k) gives (see docstore::Session::InsertManyBsonSlices):
  // on the database's own connection each is asked for while those before
  // it are still prepared and written; elsewhere each is written before the
  // next is asked for.
  toolkit::Error WriteSlices(const std::string& coll,
                             const std::function<docstore::Session::BsonSlice(std::size_t)>& next) {
    if (session_) return session_->InsertManyBsonSlices(session_.db(), coll, next);
    return docstore::Session::EachBsonSlice(next, [&](const std::vector<Bytes>& docs) { return Write(coll, docs); });
  }

 private:
  toolkit::Error Write(const std::string& coll, const std::vector<Bytes>& docs) {
    std::vector<M> maps;
    maps.reserve(docs.size());
    for (const Bytes& d : docs) {
      M m;
      if (toolkit::Error e = toolkit::FromBson(d.data(), d.size(), m)) return e;
      maps.push_back(std::move(m));
    }
    return InsertAll(c_, coll, maps);
  }

  holdra::IConnection& c_;
  live::generate::detail::DirectSession session_;
};

// Documents of one collection encoded and written at a time.
constexpr std::size_t kWriteSlice = 4096;

// Threads that encode one collection's slice.
constexpr unsigned kEncodeThreads = 4;

// Collections written at once on the database's own connection.
constexpr unsigned kWriters = 6;

// Jobs of rounds (a row code each) over keys (collections), run in the order
// they are added by up to `threads` threads (none: each as it is added, on
// the caller's): a key's job starts only after the key's jobs of earlier
// rounds have ended. Once a job has failed no further job starts; the
// failure of the earliest round (of the smallest key in it) is the answer.
class CollectionJobs {
 public:
  using Job = std::function<toolkit::Error()>;
  CollectionJobs(unsigned threads, std::size_t keys) : busy_(keys, false) {
    for (unsigned t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~CollectionJobs() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    threads_.clear();  // joined
  }
  CollectionJobs(const CollectionJobs&) = delete;
  CollectionJobs& operator=(const CollectionJobs&) = delete;

  unsigned Threads() const { return unsigned(threads_.size()); }

  // Adds round's job of key; rounds are added in increasing order.
  void Add(std::size_t round, std::size_t key, Job job) {
    std::unique_lock lk(mu_);
    if (round >= left_.size()) left_.resize(round + 1, 0);
    if (failure_) return;
    if (threads_.empty()) {
      lk.unlock();
      toolkit::Error e = job();
      lk.lock();
      if (e) Fail(round, key, e);
      return;
    }
    ++left_[round];
    queue_.push_back({round, key, std::move(job)});
    cv_.notify_all();
  }

  // Waits until every job of the rounds up to this one has ended (after a
  // failure: until no job runs any more, the others dropped); the failure.
  toolkit::Error Wait(std::size_t round) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] {
      if (failure_) return running_ == 0;
      for (std::size_t r = 0; r <= round && r < left_.size(); ++r)
        if (left_[r]) return false;
      return true;
    });
    return failure_;
  }

 private:
  struct Entry {
    std::size_t round, key;
    Job job;
  };
  void Fail(std::size_t round, std::size_t key, const toolkit::Error& e) {
    if (!failure_ || std::pair(round, key) < failedAt_) {
      failure_ = e;
      failedAt_ = {round, key};
    }
    for (Entry& q : queue_) --left_[q.round];
    queue_.clear();
  }
  // The first queued job whose key no earlier job holds (queue_.end(): none).
  std::deque<Entry>::iterator Next() {
    std::vector<bool> held = busy_;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!held[it->key]) return it;
      held[it->key] = true;
    }
    return queue_.end();
  }
  void Work() {
    std::unique_lock lk(mu_);
    for (;;) {
      std::deque<Entry>::iterator it;
      cv_.wait(lk, [&] { return quit_ || (it = Next()) != queue_.end(); });
      if (quit_) return;
      Entry e = std::move(*it);
      queue_.erase(it);
      busy_[e.key] = true;
      ++running_;
      lk.unlock();
      toolkit::Error err = e.job();
      e.job = nullptr;  // what it holds goes before its round is done
      lk.lock();
      busy_[e.key] = false;
      --running_;
      --left_[e.round];
      if (err) Fail(e.round, e.key, err);
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> queue_;
  std::vector<bool> busy_;          // by key: a job of it runs
  std::vector<std::size_t> left_;   // by round: jobs not ended
  std::size_t running_ = 0;
  toolkit::Error failure_;
  std::pair<std::size_t, std::size_t> failedAt_;
  bool quit_ = false;
  std::vector<toolkit::KeptThread> threads_;
};

// Whether conn reaches the embedded engine (the host rule of docstore::Dial).
bool EmbeddedEngine(holdra::IConnection& conn) {
  std::shared_ptr<holdra::ConnectionInfo> info = conn.Info();
  if (!info) return false;
  const std::string& host = info->Host;
  return host == "embedded" || host.rfind("embedded:", 0) == 0;
}

}  // namespace

const std::vector<std::string>& GridCombinationTargets() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    for (const std::string& n : a::CombinationNames()) out.push_back(n + "_temp");
    return out;
  }();
  return t;
}

std::string GridCombinations(const std::string& raw) {
  detail::StepConnection conn;
  if (conn.Error()) return conn.Error().Text();
  return GridCombinationsOn(conn.Conn(), raw, "_temp");
}

namespace {

// The step over c; with share, one grouping serves every row code where the
// engine allows it (see below); up to `writers` collections written at once
// on the database's own connection.
std::string Combinations(holdra::IConnection& c, const std::string& raw, const std::string& suffix, bool share,
                         unsigned writers = kWriters, std::size_t slice = kWriteSlice) {

  // The FMI pairs over every record, active or not.
  a::PairLists pairs;
  for (a::PairList p : {a::PairList::AnyFmi, a::PairList::Tpv, a::PairList::Es, a::PairList::Is}) {
    M id{{"subgroupid", Value("$subgroupid")}, {"suppliername", Value("$suppliername")}};
    detail::PipeRows r = detail::RunPipe(
        c, raw, List{Stage("$match", Value(a::PairMatch(p))), Stage("$group", Value(M{{"_id", Value(id)}}))});
    if (r.noCursor) return std::string(detail::kNoCursor);
    if (r.err) return r.err.Text();
    auto& list = pairs[static_cast<int>(p)];
    for (const M& row : r.rows) {
      const M pid = row.Get("_id").ToMap();
      list.push_back({pid.GetString("subgroupid"), pid.GetString("suppliername")});
    }
  }

  const std::vector<std::string> names = a::CombinationNames();
  std::vector<std::vector<std::string>> combinations;
  for (const std::string& name : names) combinations.push_back(a::CombinationCodes(name));
  Writer writer(c);
  // Writes one row code's documents of collection i, encoded a slice at a
  // time as the writer asks for them: on the database's own connection a
  // slice is encoded while those before it are prepared and written (see
  // docstore::Session::kBsonSlicesHeld); a failed write ends the collection
  // before the next slice is written, as one at a time would.
  auto writeOne = [&writer, &names, &suffix, slice](const std::string& rowCode, const a::CombinationRows& rows,
                                                     const auto& grouped, std::size_t i) -> toolkit::Error {
    // On the database's own connection the job threads keep the documents'
    // buffers from one collection and row code to the next (they are
    // encoded on kept threads too: buffers made anew each time would be
    // spread over all of their allocators).
    constexpr std::size_t kHeld = docstore::Session::kBsonSlicesHeld;
    std::vector<Bytes> own[kHeld];
    thread_local std::vector<Bytes> kept[kHeld];
    std::vector<Bytes>* buffers = writer.Direct() ? kept : own;
    return writer.WriteSlices(names[i] + suffix, [&](std::size_t k) -> docstore::Session::BsonSlice {
      std::vector<Bytes>& docs = buffers[k % kHeld];
      const std::size_t from = k * slice;
      if (toolkit::Error e = EncodeDocs(rowCode, rows, grouped, from, from + slice, docs, kEncodeThreads))
        return {nullptr, e};
      return {&docs, {}};
    });
  };
  // Each row code's collections, written by up to `writers` threads on the
  // database's own connection (one at a time, in order, elsewhere), so that
  // the store's commits take the documents of several collections and their
  // preparation runs beside the store's writer. A row code's writes start
  // while the previous one's last collections are still being written (each
  // collection still receives the row codes in order).
  CollectionJobs jobs(writer.Direct() ? std::max(writers, 1u) : 0u, names.size());

  // Hands one row code's rows to the writers, the largest collection first
  // (so that no writer is left with a large one at the end); grouped must
  // stay until they are written (see CollectionJobs::Wait).
  std::size_t round = 0;
  auto emit = [&](const std::string& rowCode, std::vector<a::CombinationRows> rows, const auto& grouped) {
    auto held = std::make_shared<const std::vector<a::CombinationRows>>(std::move(rows));
    std::vector<std::size_t> order(held->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (jobs.Threads() > 1) {
      std::stable_sort(order.begin(), order.end(), [&held](std::size_t x, std::size_t y) {
        return (*held)[x].first.size() > (*held)[y].first.size();
      });
    }
    for (std::size_t i : order) {
      jobs.Add(round, i, [&writeOne, rowCode, held, &grouped, i] {
        return writeOne(rowCode, (*held)[i], grouped, i);
      });
    }
    return round++;
  };

  // On the embedded engine (groups come out in the order they are first
  // met) one grouping serves every row code: each row code's groups are then
  // folded into the rows and counts its own grouping gives, in the same
  // order.
  std::optional<a::CombinationSharing> sharing;
  if (share && writer.Direct() && EmbeddedEngine(c)) sharing = a::ShareCombinationGrouping();
  if (sharing) {
    const List stages{Stage("$match", Value(sharing->match)),
                      Stage("$group", Value(M{{"_id", Value(FieldRefs(sharing->groupKey))}}))};
    // Every row code folded out of the one grouping; none when a field the
    // row codes test holds something other than a text.
    auto foldShared = [&](const auto& grouped) -> std::optional<std::string> {
      a::CombinationFold fold(grouped, pairs);
      if (!fold.OnlyTexts(sharing->texts)) return std::nullopt;
      for (const std::string& rowCode : a::ColumnCodes()) {
        const std::size_t r = emit(rowCode, fold.Rows(rowCode, combinations, &*sharing), grouped);
        // At most two row codes' rows held: the next is folded once the
        // one before this is written.
        if (r > 0) {
          if (toolkit::Error e = jobs.Wait(r - 1)) return e.Text();
        }
      }
      if (toolkit::Error e = jobs.Wait(round)) return e.Text();
      return std::string(detail::kSuccess);
    };
    std::optional<std::string> done;
    // Held as numbers (a few bytes a record and field), read one by one.
    if (std::optional<a::GroupedTexts> groups = writer.GroupTexts(raw, stages, sharing->groupKey)) {
      done = foldShared(*groups);
    } else {
      detail::PipeRows r = detail::RunPipe(c, raw, stages);
      if (r.noCursor) return std::string(detail::kNoCursor);
      if (r.err) return r.err.Text();
      done = foldShared(r.rows);
    }
    if (done) return *done;
  }

  // Otherwise each row code groups its own records.
  for (const std::string& rowCode : a::ColumnCodes()) {
    const a::GridPlan plan = a::PlanCombination(rowCode, a::ViewCodes());
    detail::PipeRows r = detail::RunPipe(
        c, raw,
        List{Stage("$match", Value(plan.match)),
             Stage("$group", Value(M{{"_id", Value(FieldRefs(plan.groupKey))},
                                     {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}}))});
    if (r.noCursor) return std::string(detail::kNoCursor);
    if (r.err) return r.err.Text();
    // The rows are this row code's alone: written before they go.
    if (toolkit::Error e = jobs.Wait(emit(rowCode, a::CombinationRowsOf(rowCode, combinations, r.rows, pairs), r.rows)))
      return e.Text();
  }
  return std::string(detail::kSuccess);
}

}  // namespace

std::string GridCombinationsOn(holdra::IConnection& c, const std::string& raw, const std::string& suffix) {
  return Combinations(c, raw, suffix, true);
}

std::string GridCombinationsEachOn(holdra::IConnection& c, const std::string& raw, const std::string& suffix) {
  return Combinations(c, raw, suffix, false);
}

std::string GridCombinationsOneWriterOn(holdra::IConnection& c, const std::string& raw, const std::string& suffix) {
  return Combinations(c, raw, suffix, true, 1);
}

std::string GridCombinationsSlicedOn(holdra::IConnection& c, const std::string& raw, const std::string& suffix,
                                     std::size_t slice) {
  return Combinations(c, raw, suffix, true, kWriters, std::max<std::size_t>(slice, 1));
}

}  // namespace live::widgets
