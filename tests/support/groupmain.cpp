/*
 * Narrows a grouped executable's run to the tests of the program name it was started under. Main
 * maps the last part of argv[0] to a member, lists every test registered with GoogleTest, and lets
 * MemberFilter keep those that come from the member's sources and pass the filter in force. The
 * result replaces the GoogleTest filter, so the order matters: initialise, narrow, run. When no
 * member matches, the filter stays as given.
 */
#include "groupmain.h"

#include <gtest/gtest.h>

namespace testgroup {

namespace {

// Glob match of one pattern against the whole of text.
bool Glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  // star is the last '*' met and resume the text position where its match currently ends. On a
  // mismatch the '*' takes one more character and matching restarts behind it: "a*a" on "aba"
  // fails at 'b', moves resume to 2 and then matches the last 'a'.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyPattern(std::string_view patterns, std::string_view name) {
  while (true) {
    std::size_t colon = patterns.find(':');
    if (Glob(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

}  // namespace

const Member* FindMember(const std::vector<Member>& members, std::string_view programPath) {
  std::size_t slash = programPath.rfind('/');
  std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  for (const Member& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

bool SameFile(std::string_view file, std::string_view source) {
  while (true) {
    if (file.substr(0, 2) == "./") {
      file.remove_prefix(2);
    } else if (file.substr(0, 3) == "../") {
      file.remove_prefix(3);
    } else {
      break;
    }
  }
  if (file == source) return true;
  // The strict size comparison guarantees a character before the suffix, so the '/' check stays in
  // range.
  return file.size() > source.size() && file.substr(file.size() - source.size()) == source &&
         file[file.size() - source.size() - 1] == '/';
}

bool MatchesFilter(std::string_view name, std::string_view filter) {
  // Only the first '-' splits the filter; later ones belong to the patterns of tests left out.
  std::size_t dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  if (!AnyPattern(positive, name)) return false;
  return dash == std::string_view::npos || !AnyPattern(filter.substr(dash + 1), name);
}

std::string MemberFilter(const Member& member, const std::vector<TestName>& tests,
                         std::string_view filter) {
  std::string out;
  for (const TestName& t : tests) {
    bool own = false;
    for (std::string_view s : member.sources) own = own || SameFile(t.file, s);
    if (!own || !MatchesFilter(t.name, filter)) continue;
    if (!out.empty()) out += ':';
    out += t.name;
  }
  // An empty list would select every test.
  return out.empty() ? std::string("-*") : out;
}

int Main(int argc, char** argv) {
  // Reads the command line's filter into the flag, which must happen before that flag is narrowed
  // below.
  testing::InitGoogleTest(&argc, argv);
  if (argc > 0) {
    if (const Member* m = FindMember(Members(), argv[0])) {
      std::vector<TestName> tests;
      const testing::UnitTest& all = *testing::UnitTest::GetInstance();
      for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
          const testing::TestInfo& info = *suite.GetTestInfo(j);
          std::string name = suite.name();
          name += '.';
          name += info.name();
          tests.push_back({std::move(name), info.file()});
        }
      }
      GTEST_FLAG_SET(filter, MemberFilter(*m, tests, GTEST_FLAG_GET(filter)));
    }
  }
  return RUN_ALL_TESTS();
}

}  // namespace testgroup
