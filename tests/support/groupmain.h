// The main of a grouped test executable (see cmake/testgroups.cmake): several
// test programs linked into one, each run under its own name through a hard
// link, each running only the tests defined in its own sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testgroup {

// A test program of the group: its name and its source files, as paths
// relative to the project folder.
struct Member {
  std::string_view name;
  std::vector<std::string_view> sources;
};

// The group's programs (a table generated for each group executable).
const std::vector<Member>& Members();

// A registered test: its full name (suite.name) and the file it is defined in,
// as the compiler was given it.
struct TestName {
  std::string name;
  std::string file;
};

// The member a program path (its last part) names; nullptr when none does
// (the group executable run under its own name runs every test).
const Member* FindMember(const std::vector<Member>& members, std::string_view programPath);

// Whether file, a path as the compiler was given it (absolute, or relative
// to a build folder), is the project file source.
bool SameFile(std::string_view file, std::string_view source);

// Whether the full test name is selected by a test filter: patterns
// separated by ':' ('*' any text, '?' any one character), then optionally
// '-' and the patterns of tests left out.
bool MatchesFilter(std::string_view name, std::string_view filter);

// The filter that selects, of tests, those defined in the member's sources
// that filter selects too: their names, separated by ':'.
std::string MemberFilter(const Member& member, const std::vector<TestName>& tests,
                         std::string_view filter);

// Runs the tests of the member named by argv[0], or all when it names none.
int Main(int argc, char** argv);

}  // namespace testgroup
