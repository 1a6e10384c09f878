// The stored form of a document in its table's doc column.
//
// A row holds either the document's BSON as it is, or a compressed frame of
// it made with its table's dictionary (a run of the table's first documents,
// kept in the file beside the table; since dictionaries carry them, led by
// the literal and sequence tables the frames reuse). The two tell themselves apart by their
// first four bytes: a BSON document begins with its own length, which equals
// the row's size, and a frame with a fixed magic number, which as a length
// would be far beyond any document's. Tables written before frames existed,
// and tables without a dictionary, hold BSON rows and read as they are; a
// table keeps its dictionary for as long as it exists, so every frame in it
// is read with the dictionary it was made with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "toolkit/error.h"

namespace docstore::embedded {

class RowCodec : public std::enable_shared_from_this<RowCodec> {
 public:
  // A codec with the table's dictionary (empty: the table stores BSON rows
  // and reads only those).
  static std::shared_ptr<const RowCodec> Make(std::vector<std::uint8_t> dictionary);
  ~RowCodec();
  RowCodec(const RowCodec&) = delete;
  RowCodec& operator=(const RowCodec&) = delete;

  const std::vector<std::uint8_t>& dictionary() const { return dict_; }
  bool compresses() const { return !dict_.empty(); }

  // What writing rows needs: the dictionary prepared for compressing
  // (about a megabyte), made on first use and kept while any encoder of the
  // codec is held.
  class Encoder {
   public:
    Encoder() = default;
    // The stored form of the document bson[0, n) into out (its content
    // replaced): a frame where the table has a dictionary and the frame is
    // the smaller, else the BSON itself. Safe on several threads at once.
    void Encode(const std::uint8_t* bson, std::size_t n, std::vector<std::uint8_t>& out) const;
    bool empty() const { return !codec_; }
    // The codec whose dictionary the frames are made with (held while the
    // encoder is).
    const RowCodec* codec() const { return codec_.get(); }
    // False when Encode gives the BSON as it is.
    bool compresses() const { return prepared_ != nullptr; }

   private:
    friend class RowCodec;
    std::shared_ptr<const RowCodec> codec_;
    std::shared_ptr<const void> prepared_;
  };
  Encoder MakeEncoder() const;

  // The document of a stored row: doc/docSize point into the row itself when
  // it holds BSON, else into out, which receives the decompressed document.
  // A pack is taken apart first (see RowForms). A row that is neither (a
  // damaged one, or a frame this codec's dictionary did not make) is an
  // error. Safe on several threads at once.
  toolkit::Error Decode(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out,
                        const std::uint8_t*& doc, std::size_t& docSize) const;

  // True when the row holds a frame rather than BSON (or a pack).
  static bool IsFrame(const std::uint8_t* row, std::size_t n);
  // The size of the document a stored row holds, read from the row's first
  // bytes (-1 when the row is neither BSON nor a frame).
  static std::int64_t DocSize(const std::uint8_t* row, std::size_t n);

 private:
  struct Dicts;
  explicit RowCodec(std::vector<std::uint8_t> dictionary);
  std::vector<std::uint8_t> dict_;
  std::unique_ptr<Dicts> dicts_;
};
using CodecPtr = std::shared_ptr<const RowCodec>;

// A pack: the stored forms of several documents written together, rows
// seq, seq + 1, ... of the table, in one table row keyed by the first's seq.
// Each table row costs the single writer a statement's work and a b-tree
// entry; a bulk write's documents of a hundred bytes or so paid that once
// each. A pack tells itself apart from the other two kinds by its first four
// bytes: as a BSON length far beyond any pack's size, and a first byte with
// the bit set that a frame's header keeps clear. After them: the count (four
// bytes), the size of each stored form (four bytes each), the stored forms.
namespace pack {
// The most documents one pack holds, and the most bytes it takes (its
// header included), unless a single document takes more: eight fill a page
// of the files this store makes with little left over (the pages of a table
// are filled in order, so a smaller last part of a page stays empty), and
// one fits a page of the smallest size a file can have.
constexpr std::size_t kMostDocs = 64;
constexpr std::size_t kMostBytes = 4000;
// Whether row[0, n) is a pack.
bool Is(const std::uint8_t* row, std::size_t n);
// The bytes of a pack's header (before the stored forms) for count documents.
constexpr std::size_t HeaderSize(std::size_t count) { return 8 + 4 * count; }
// Writes into out (its content replaced) the pack of count stored forms,
// form(i) giving the i-th.
void Make(std::size_t count,
          const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& form,
          std::vector<std::uint8_t>& out);
// The stored forms of the pack row[0, n) in order: each points into the
// row. A pack whose sizes do not add up is an error.
toolkit::Error Forms(const std::uint8_t* row, std::size_t n,
                     std::vector<std::pair<const std::uint8_t*, std::size_t>>& out);
}  // namespace pack

// The stored forms a table row holds, in order, pointing into it: the row
// itself, or each of a pack's (an error where a pack is damaged).
toolkit::Error RowForms(const std::uint8_t* row, std::size_t n,
                        std::vector<std::pair<const std::uint8_t*, std::size_t>>& out);

// How many documents a stored row holds (the count of a pack, else 1), and
// the sum of their sizes (-1 when a row is neither BSON, a frame nor a pack
// of them).
std::int64_t RowDocs(const std::uint8_t* row, std::size_t n);
std::int64_t RowDocBytes(const std::uint8_t* row, std::size_t n);

// Below this many documents a table's first rows make no dictionary.
constexpr std::size_t kDictionaryLeastDocs = 16;
// The most bytes of documents a dictionary holds.
constexpr std::size_t kDictionaryMost = 200 * 1024;

// A dictionary for a table from n documents about to be written to it
// (doc(i) gives the i-th document's BSON): whole documents taken evenly
// across them, up to kDictionaryMost bytes, led by the literal and sequence
// tables learnt from them (the documents alone where these cannot be made).
// Empty when n is below kDictionaryLeastDocs.
std::vector<std::uint8_t> DictionaryFrom(
    std::size_t n, const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& doc);

}  // namespace docstore::embedded
