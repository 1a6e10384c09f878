// Long answers kept for the contents they were made from, as compressed
// text.
//
// A route whose answer is one long list (tens of megabytes at a million
// records, every row at once) cannot keep it among the small kept answers
// (kept.h): its maps would take several times the text's size. Its list is
// kept here instead as the JSON text of its items, compressed in blocks, under
// the same contents token (kept.h: found only while the collection holds the
// contents it was made from). Asked again, the answer is written from the
// kept text block by block, in the very bytes the route writes when it makes
// the list anew. What is kept is bounded by limits of its own and charged to
// the process's memory account (as answers) while it is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/kept.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::analysis {

// A text compressed in blocks as it is appended, given back block by block.
class CompressedText {
 public:
  // Appends text; false once compressing failed (the text is then of no use).
  bool Append(std::string_view text);
  // Compresses what is pending; no Append after it. False on a failure.
  bool Finish();
  // Hands the text to send in pieces, in order: false when a piece could not
  // be unpacked or send answered false.
  bool Each(const std::function<bool(std::string_view)>& send) const;
  // The compressed bytes held, and the text's own length.
  std::int64_t Bytes() const { return bytes_; }
  std::int64_t TextBytes() const { return text_; }
  bool Finished() const { return finished_ && !failed_; }

 private:
  bool Pack();
  struct Block {
    std::string packed;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::string pending_;
  std::int64_t bytes_ = 0, text_ = 0;
  bool failed_ = false, finished_ = false;
};

// A long list's items as JSON text (what stands between its brackets, the
// items joined by commas) and how many there are.
struct KeptListText {
  std::int64_t items = 0;
  CompressedText text;
  // For a list whose items also follow an instant the caller gives (day
  // counts from a clock time): the span of that instant, [from, until) in
  // nanoseconds since the epoch, over which the items stay the same. Every
  // instant when they follow none.
  std::int64_t from = INT64_MIN, until = INT64_MAX;
  bool Holds(std::int64_t at) const { return from <= at && at < until; }
};

class KeptLongAnswers {
 public:
  struct Limits {
    std::size_t entries = 16;
    std::int64_t bytes = std::int64_t(96) << 20;       // all entries' compressed bytes
    std::int64_t entryBytes = std::int64_t(48) << 20;  // one entry's at most
  };
  struct Figures {
    std::uint64_t hits = 0, misses = 0, kept = 0;
    std::size_t entries = 0;
    std::int64_t bytes = 0;      // compressed, as charged
    std::int64_t textBytes = 0;  // the texts' own length
  };

  // The one instance the routes share.
  static KeptLongAnswers& Shared();

  // The list kept for r (shared, never changed), or null. While another
  // holds the claim on r's read over the same contents, waits for that read
  // first (see KeptReading).
  std::shared_ptr<const KeptListText> Find(const KeptRead& r);
  // The same for a list that follows an instant: one kept for r whose span
  // does not hold `at` is not found (a miss).
  std::shared_ptr<const KeptListText> Find(const KeptRead& r, std::int64_t at);
  // As KeptAnswers::Claim, for a preparation of a list.
  bool Claim(const KeptRead& r, KeptReading& reading);
  // Whether a list is kept for r (not counted as a hit or a miss).
  bool Has(const KeptRead& r) const;
  // Keeps a finished list for r when r has a token, the list fits the limits
  // and the memory account takes its charge; whether it was kept.
  bool Keep(const KeptRead& r, std::shared_ptr<const KeptListText> list);

  Figures Counts() const;
  void SetLimits(const Limits& l);
  void Clear();

  KeptLongAnswers();
  ~KeptLongAnswers();
  KeptLongAnswers(const KeptLongAnswers&) = delete;
  KeptLongAnswers& operator=(const KeptLongAnswers&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The JSON text of a list's items as a streamed answer writes them: each
// item's JSON, joined by commas. False for an item JSON cannot hold.
bool AppendItemText(std::string& out, const toolkit::Value& item, bool first);

// The kept text of a whole list of items, as a whole answer of that list
// writes them; null when an item cannot be written or packing failed.
std::shared_ptr<KeptListText> ListTextOf(const toolkit::List& items);

// Writes the JSON answer `frame` to the client with a kept list where the
// text `mark` stands, in the bytes WebContext::StreamJsonList writes for the
// same items. An error (a frame that cannot be written, or without the
// mark) writes nothing.
toolkit::Error StreamKeptList(wendle::WebContext& k, const toolkit::Value& frame, const std::string& mark,
                              std::shared_ptr<const KeptListText> list);

// StreamJsonList of the items next gives (1 and the item, 0 after the last,
// -1 on a failure), their text also compressed as it goes; once every item
// was made and written, `made` gets the list (finished). A list cut short
// (a failure, the client gone) is never handed over.
toolkit::Error StreamAndKeepList(wendle::WebContext& k, const toolkit::Value& frame, const std::string& mark,
                                 std::function<int(toolkit::Value&)> next,
                                 std::function<void(std::shared_ptr<KeptListText>)> made);

}  // namespace edition::analysis
