// The case-insensitive text order of the detailed grids and the box
// experiments: texts compare by their lower-case forms, and texts that differ
// only in case stand upper-case first (b, B, a, A -> A, a, B, b).
#pragma once

#include <string>
#include <vector>

namespace edition {

// A list of texts that carries its order: Len, Swap and Less, as an in-place
// comparison sort needs them.
class Alphabetic {
 public:
  explicit Alphabetic(std::vector<std::string>& items) : items_(items) {}
  std::size_t Len() const { return items_.size(); }
  void Swap(std::size_t i, std::size_t j);
  bool Less(std::size_t i, std::size_t j) const;
  // Sorts the wrapped list in place.
  void Sort();

 private:
  std::vector<std::string>& items_;
};

// Whether a sorts before b: byte-wise on the lower-case forms (simple case
// mapping, character by character), and on the texts as they stand when the
// lower-case forms are equal.
bool AlphabeticLess(const std::string& a, const std::string& b);

// The lower-case form used by the order: ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic capitals mapped to their small letters; other bytes and
// characters unchanged.
std::string AlphabeticLower(const std::string& s);

}  // namespace edition
