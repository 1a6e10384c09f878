// Shared helpers of the report programs' tests: a scratch embedded database
// and a small set of raw service records.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/docstore.h"
#include "toolkit/convert.h"
#include "toolkit/testing_tempdir.h"

namespace reports::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

inline constexpr const char* kDb = "ocirtest";

struct TempDir : toolkit::testing::TempDir {
  TempDir() : toolkit::testing::TempDir("reports") {}
};

inline std::shared_ptr<docstore::Session> OpenEmbedded(const std::string& folder) {
  docstore::DialInfo info;
  info.host = "embedded:" + folder;
  info.database = kDb;
  auto s = docstore::Dial(info);
  EXPECT_FALSE(s.err) << s.err.Text();
  return s.value;
}

inline std::vector<M> FindAll(docstore::Session& s, const std::string& coll, M filter = M()) {
  docstore::FindOptions def;
  def.filter = filter;
  std::vector<M> out;
  auto c = s.Find(kDb, coll, def);
  EXPECT_FALSE(c.err) << c.err.Text();
  if (c.err) return out;
  M m;
  while (c.value->Next(m)) {
    out.push_back(m);
    m = M();
  }
  EXPECT_FALSE(c.value->Err());
  c.value->Close();
  return out;
}

// A raw service record with plain defaults; `over` replaces or adds keys.
inline M Raw(const std::vector<M::Entry>& over) {
  M m{{"receivercountry", "FRANCE"},
      {"receiverlegalentity", "BANK FR"},
      {"categoryname_", "Markets"},
      {"subgroupid", "SG1"},
      {"productfunction", "Equities"},
      {"suppliercountry", "FRANCE"},
      {"supplierlegalentity", "BANK FR"},
      {"suppliertype", "IGS"},
      {"servicerefid", ""},
      {"supplierid", "S1"},
      {"suppliername", "Ops Paris"},
      {"psgid", "P1"},
      {"processname", "Settlement"},
      {"parentprocessname", "Post Trade"},
      {"servicedescription", "Cash settlement"},
      {"teamcostcentre", "CC1"},
      {"contractavailable", "Y"},
      {"contractid", "K1"},
      {"contractresolutioncritical", "Y"},
      {"contractresolutionlangproofed", "Y"},
      {"contractmeetspra", "Y"},
      {"legalcontractsignatory", "BANK FR"},
      {"doi", "Y"},
      {"slainplace", "Y"},
      {"slaid", "SLA1"},
      {"servicefte", 1.0},
      {"active", "Y"},
      {"status", "V"},
      {"pfpcritical", "N"},
      {"cefcritical", "N"},
      {"systemshublocation", "DC1"},
      {"buildingname", "Tower A"},
      {"slaocircompliant", "Y"},
      {"functionname", "Settlements"},
      {"systemexternalyn", "N"},
      {"Global_Process_Owner", "GPO1"},
      {"FMI_Access_Type", "NULL"},
      {"region", "EMEA"},
      {"functiontype", "Product"},
      {"FMI_CATEGORY_NAME", "NULL"}};
  for (const auto& [k, v] : over) m.Set(k, v);
  return m;
}

inline void InsertAll(docstore::Session& s, const std::string& coll, const std::vector<M>& docs) {
  for (const M& d : docs) {
    toolkit::Error e = s.Insert(kDb, coll, d);
    ASSERT_FALSE(e) << e.Text();
  }
}

// A raw service record as the 2016 intake writes it: no region, function
// type or FMI fields; `over` replaces or adds keys.
inline M Raw2016(const std::vector<M::Entry>& over) {
  M base = Raw(over);
  M m;
  for (const auto& [k, v] : base.entries()) {
    if (k != "region" && k != "functiontype" && k != "FMI_Access_Type" && k != "FMI_CATEGORY_NAME") m.Set(k, v);
  }
  for (const auto& [k, v] : over) m.Set(k, v);
  return m;
}

// What a program run printed (standard output and error together) and its
// exit code (-1 when it could not be started or did not exit).
struct Spawned {
  int code = -1;
  std::string out;
};

inline Spawned Spawn(const std::string& path, std::vector<std::string> args = {}) {
  Spawned run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The text a reader makes of a list element.
inline std::string ElementText(const Value& v) {
  if (const auto* o = v.AsObjectId()) return o->Hex();
  return toolkit::ToString(v);
}

}  // namespace reports::testing
