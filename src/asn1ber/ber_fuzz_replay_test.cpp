// Runs the decoder's fuzz body over the seed corpus, and over a fixed series
// of mutations of each seed, so that builds without libFuzzer exercise it too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "ber_fuzz_body.h"

namespace {

std::vector<std::string> LoadCorpus() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(BER_FUZZ_CORPUS_DIR)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

void FuzzOne(const std::string& s) {
  BerFuzzOne(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(BerFuzzReplay, CorpusAndMutationsDecodeOrFailCleanly) {
  auto corpus = LoadCorpus();
  ASSERT_GE(corpus.size(), 5u);
  int decoded = 0;
  for (const auto& seed : corpus) {
    FuzzOne(seed);
    if (asn1ber::DecodePacket(seed)) ++decoded;
  }
  EXPECT_GE(decoded, 5);  // the seeds are mostly valid messages

  std::mt19937 rng(20240611);
  for (const auto& seed : corpus) {
    for (int round = 0; round < 3000; ++round) {
      std::string m = seed;
      int edits = 1 + int(rng() % 4);
      for (int k = 0; k < edits; ++k) {
        std::size_t at = m.empty() ? 0 : rng() % m.size();
        switch (rng() % 5) {
          case 0: if (!m.empty()) m[at] = char(m[at] ^ (1 << (rng() % 8))); break;
          case 1: if (!m.empty()) m[at] = char(rng()); break;
          case 2: m.insert(m.begin() + std::ptrdiff_t(at), char(rng())); break;
          case 3: if (!m.empty()) m.erase(at, 1); break;
          default: m.resize(at); break;
        }
      }
      FuzzOne(m);
    }
  }
}

}  // namespace
