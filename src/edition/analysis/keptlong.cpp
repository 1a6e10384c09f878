/*
 * Packs long JSON lists into zstd blocks and writes them back into streamed answers. Text goes
 * through Append, which fills a pending block and packs it when full, then through Finish, after
 * which Each can unpack it block by block. KeptLongAnswers holds finished lists behind one mutex,
 * and Keep charges their bytes to the memory account before inserting them. StreamKeptList sends a
 * kept list inside an answer's frame, while StreamAndKeepList makes the items, sends them and
 * packs the same pieces on the way. Both split the frame through SplitAtMark, so the two answers
 * agree byte for byte.
 */
#include "edition/analysis/keptlong.h"

#include <zstd.h>

#include <mutex>

#include "edition/analysis/kept_entries.h"
#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"
#include "wendle/context.h"

namespace edition::analysis {

using toolkit::Value;

namespace {

// Text is compressed a block at a time (and unpacked so when written out),
// with the store's own codec at its fastest level: the text is made while
// the answer goes out, so packing must keep pace with writing.
constexpr std::size_t kTextBlock = std::size_t(1) << 20;

bool CompressBlock(std::string_view in, std::string& out) {
  // Room for the worst case, so that the single compress call cannot fail for want of space.
  out.assign(ZSTD_compressBound(in.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 1);
  if (ZSTD_isError(size)) return false;
  out.erase(size);  // never grows
  // A block lives as long as its list, and Pack counts size() rather than capacity: spare room
  // kept here would be memory held but not charged.
  out.shrink_to_fit();
  return true;
}

bool DecompressBlock(const std::string& packed, std::size_t size, std::string& out) {
  out.resize(size);
  const std::size_t got = ZSTD_decompress(out.data(), size, packed.data(), packed.size());
  // The length noted when packing must come back exactly; a shorter text counts as a failure too.
  return !ZSTD_isError(got) && got == size;
}

}  // namespace

bool CompressedText::Append(std::string_view text) {
  if (failed_ || finished_) return false;
  text_ += std::int64_t(text.size());
  while (!text.empty()) {
    // pending_ stays below kTextBlock between passes, so room is at least 1 and the loop moves on.
    // With 1048000 bytes pending and 1000 arriving, room is 576: those fill and pack the block,
    // and the other 424 start the next one.
    const std::size_t room = kTextBlock - pending_.size();
    const std::size_t n = std::min(room, text.size());
    pending_.append(text.substr(0, n));
    text.remove_prefix(n);
    if (pending_.size() == kTextBlock && !Pack()) return false;
  }
  return true;
}

bool CompressedText::Pack() {
  // Nothing pending is a success, so a text that is empty or ends exactly on a block's bound gets
  // no empty block from Finish.
  if (pending_.empty()) return true;
  Block b;
  b.size = pending_.size();
  if (!CompressBlock(pending_, b.packed)) {
    // The failure sticks: Append and Finish refuse from here on and Finished() stays false, so
    // Keep will not take the text.
    failed_ = true;
    return false;
  }
  bytes_ += std::int64_t(b.packed.size());
  blocks_.push_back(std::move(b));
  pending_.clear();
  return true;
}

bool CompressedText::Finish() {
  if (failed_ || finished_) return false;
  if (!Pack()) return false;
  // A fresh string rather than clear(), which would hold on to up to a block's worth of buffer for
  // as long as the list is kept.
  pending_ = std::string();
  blocks_.shrink_to_fit();
  finished_ = true;
  return true;
}

bool CompressedText::Each(const std::function<bool(std::string_view)>& send) const {
  if (!Finished()) return false;
  // One buffer serves all blocks in turn, so about one unpacked block is in memory at a time. The
  // view given to send is good only during that call. The buffer is local, so several answers can
  // read one list at once.
  std::string piece;
  for (const Block& b : blocks_) {
    if (!DecompressBlock(b.packed, b.size, piece)) return false;
    if (!send(piece)) return false;
  }
  return true;
}

// ---- the kept lists ----

namespace {

void ReleaseKeptLong(std::int64_t bytes) { toolkit::ReleaseCharge(toolkit::MemoryUse::Answer, bytes); }

}  // namespace

struct KeptLongAnswers::Impl {
  using Entries = KeptEntries<std::shared_ptr<const KeptListText>>;
  // Guards limits, entries and figures; mutable because Has and Counts lock it too.
  mutable std::mutex mu;
  Limits limits;
  Entries entries{&ReleaseKeptLong};  // each entry's bytes are charged
  Figures figures;
};

KeptLongAnswers::KeptLongAnswers() : impl_(std::make_unique<Impl>()) {}
KeptLongAnswers::~KeptLongAnswers() { Clear(); }

KeptLongAnswers& KeptLongAnswers::Shared() {
  // Never destroyed: routes may still ask while the process ends.
  static KeptLongAnswers* shared = new KeptLongAnswers();
  return *shared;
}

std::shared_ptr<const KeptListText> KeptLongAnswers::Find(const KeptRead& r) {
  return Find(r, 0);  // a list that follows no instant holds every one
}

std::shared_ptr<const KeptListText> KeptLongAnswers::Find(const KeptRead& r, std::int64_t at) {
  // A read that cannot be kept returns at once, counted neither as a hit nor as a miss.
  if (!r.token || r.key.empty()) return nullptr;
  // Hands out a shared pointer taken under the lock, so the list outlives its entry if that is let
  // go while an answer is still being written.
  auto look = [&]() -> std::shared_ptr<const KeptListText> {
    std::lock_guard lock(impl_->mu);
    const auto* kept = impl_->entries.Find(r);
    if (!kept || !(*kept)->Holds(at)) return nullptr;
    ++impl_->figures.hits;
    return *kept;
  };
  // look gives the lock back before the wait below: the read waited for needs mu to keep its list.
  if (auto found = look()) return found;
  // Another's read of it in flight: its list, once made.
  if (ClaimOrAwait('l', r, nullptr) == InFlight::Waited) {
    if (auto found = look()) return found;
  }
  std::lock_guard lock(impl_->mu);
  ++impl_->figures.misses;
  return nullptr;
}

bool KeptLongAnswers::Claim(const KeptRead& r, KeptReading& reading) {
  // The same 'l' as in Find, so that a Find for r meets this claim and waits for it.
  return ClaimUnlessKept('l', r, reading, [&] { return Has(r); });
}

bool KeptLongAnswers::Has(const KeptRead& r) const {
  if (!r.token || r.key.empty()) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->entries.Has(r);
}

bool KeptLongAnswers::Keep(const KeptRead& r, std::shared_ptr<const KeptListText> list) {
  if (!r.token || r.key.empty() || !list || !list->text.Finished()) return false;
  // The charge covers the key and the entry's own record besides the packed text. It is worked out
  // before list is moved into the store.
  const std::int64_t bytes =
      list->text.Bytes() + std::int64_t(r.key.size()) + std::int64_t(sizeof(Impl::Entries::Entry));
  // Reads the limits, so it is called with mu held.
  auto fits = [&] {
    return impl_->limits.entries != 0 && bytes <= impl_->limits.entryBytes && bytes <= impl_->limits.bytes;
  };
  {
    // A first look at the limits spares the account a charge for a list that could not be kept
    // anyway.
    std::lock_guard lock(impl_->mu);
    if (!fits()) return false;
  }
  // Held as an answer is while it is written: the account may refuse it
  // (charged with no lock of ours held, as the store may give way for it).
  if (!toolkit::TryCharge(toolkit::MemoryUse::Answer, bytes)) return false;
  std::lock_guard lock(impl_->mu);
  // The limits may have changed while the lock was free, so they are checked again. On a refusal
  // no entry owns the bytes, and the charge is handed back here.
  if (!fits() || !impl_->entries.Insert(r, std::move(list), bytes, impl_->limits.entries, impl_->limits.bytes)) {
    toolkit::ReleaseCharge(toolkit::MemoryUse::Answer, bytes);
    return false;
  }
  ++impl_->figures.kept;
  return true;
}

KeptLongAnswers::Figures KeptLongAnswers::Counts() const {
  std::lock_guard lock(impl_->mu);
  Figures f = impl_->figures;
  f.entries = impl_->entries.Size();
  f.bytes = impl_->entries.Bytes();
  for (const auto& e : impl_->entries.Entries()) f.textBytes += e.payload->text.TextBytes();
  return f;
}

void KeptLongAnswers::SetLimits(const Limits& l) {
  std::lock_guard lock(impl_->mu);
  impl_->limits = l;
  impl_->entries.Shrink(l.entries, l.bytes);
}

void KeptLongAnswers::Clear() {
  std::lock_guard lock(impl_->mu);
  // Hits, misses and kept go on counting; the entries alone are dropped.
  impl_->entries.Clear();
}

// ---- writing them ----

bool AppendItemText(std::string& out, const Value& item, bool first) {
  // Encoded apart first, so an item that fails leaves out as it was. The comma goes in front,
  // which gives 1,2,3 with nothing trailing.
  std::string one;
  if (toolkit::JsonEncode(item, one)) return false;
  if (!first) out.push_back(',');
  out += one;
  return true;
}

std::shared_ptr<KeptListText> ListTextOf(const toolkit::List& items) {
  auto list = std::make_shared<KeptListText>();
  std::string piece;
  bool first = true;
  for (const Value& item : items.items()) {
    piece.clear();
    if (!AppendItemText(piece, item, first) || !list->text.Append(piece)) return nullptr;
    first = false;
    ++list->items;
  }
  // Keep and StreamKeptList refuse an unfinished text. An empty list finishes with no blocks and
  // is written as [].
  if (!list->text.Finish()) return nullptr;
  return list;
}

namespace {

// The answer's text before and after the list that stands where the mark
// does, the brackets included, as StreamJsonList splits it.
toolkit::Error SplitAtMark(const Value& frame, const std::string& mark, std::string& head, std::string& tail) {
  // For a frame {"Data":"@@"} and the mark @@, the quoted mark is found once: head becomes
  // {"Data":[ and tail becomes ]} with a newline. A mark found twice is refused, as the list's
  // place would be in doubt.
  std::string text, quoted;
  if (toolkit::Error e = toolkit::JsonEncode(frame, text)) return e;
  if (toolkit::Error e = toolkit::JsonEncode(Value(mark), quoted)) return e;
  const std::size_t at = text.find(quoted);
  if (mark.empty() || at == std::string::npos || text.find(quoted, at + 1) != std::string::npos) {
    return toolkit::Error::New("the streamed list has no single place in the answer");
  }
  head = text.substr(0, at) + "[";
  tail = "]" + text.substr(at + quoted.size()) + "\n";
  return {};
}

void JsonStreamHeaders(wendle::WebContext& k) {
  k.Writer.Headers().Set("Content-Type", "application/json; charset=utf-8");
  k.Writer.Headers().Set("Cache-Control", "no-store");
}

}  // namespace

toolkit::Error StreamKeptList(wendle::WebContext& k, const Value& frame, const std::string& mark,
                              std::shared_ptr<const KeptListText> list) {
  if (!list || !list->text.Finished()) return toolkit::Error::New("no kept list");
  std::string head, tail;
  if (toolkit::Error e = SplitAtMark(frame, mark, head, tail)) return e;
  JsonStreamHeaders(k);
  // The closure owns the head, the tail and a share of the list, so it depends neither on this
  // call's locals nor on the list staying in the store. The first send that fails ends the body.
  k.Writer.SetStreamBody([head = std::move(head), tail = std::move(tail),
                          list = std::move(list)](const wendle::ResponseWriter::Send& send) {
    return send(head) && list->text.Each(send) && send(tail);
  });
  return {};
}

toolkit::Error StreamAndKeepList(wendle::WebContext& k, const Value& frame, const std::string& mark,
                                 std::function<int(Value&)> next,
                                 std::function<void(std::shared_ptr<KeptListText>)> made) {
  std::string head, tail;
  if (toolkit::Error e = SplitAtMark(frame, mark, head, tail)) return e;
  JsonStreamHeaders(k);
  k.Writer.SetStreamBody([head = std::move(head), tail = std::move(tail), next = std::move(next),
                          made = std::move(made)](const wendle::ResponseWriter::Send& send) {
    if (!send(head)) return false;
    auto list = std::make_shared<KeptListText>();
    // Falls to false when packing fails. The client still gets the whole answer; the list is just
    // not handed to made.
    bool keeping = true;
    Value item;
    std::string piece;
    for (bool first = true;; first = false) {
      const int got = next(item);
      if (got < 0) return false;
      if (got == 0) break;
      piece.clear();
      if (!AppendItemText(piece, item, first)) return false;  // as a whole answer would fail
      if (keeping) keeping = list->text.Append(piece);
      ++list->items;
      if (!send(piece)) return false;
    }
    // The list is handed over once its last item is sent, before the tail goes out.
    if (keeping && list->text.Finish() && made) made(std::move(list));
    return send(tail);
  });
  return {};
}

}  // namespace edition::analysis
