#include "edition/engines/run/run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/docstore.h"
#include "docstore/embedded/embedded.h"
#include "edition/engines/run/testchild.h"
#include "reports/locate.h"
#include "toolkit/convert.h"

namespace edition::engines::run {
namespace {

namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;
using Names = std::vector<std::string>;

constexpr const char* kDb = "app";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "run-engine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    docstore::DialInfo info;
    info.host = "embedded:" + dir_ + "/data";
    info.database = kDb;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
    env_.db = s_;
    env_.database = kDb;
    env_.programFolder = dir_;
    env_.saveRecord = [this](const M& rec) {
      saves_.push_back(M{{"totalprocess", rec.Get("totalprocess")},
                         {"processed", rec.Get("processed")},
                         {"processname", rec.Get("processname")},
                         {"status", rec.Get("status")}});
      return toolkit::Error();
    };
    env_.print = [this](const std::string& line) {
      lines_.push_back(line);
      if (onPrint_) onPrint_(line);
    };
    rec_ = M{{"_id", Value("run1")}, {"totalprocess", Value(std::int64_t{12})},
             {"processed", Value(std::int64_t{0})}, {"status", Value(std::int64_t{1})}};
  }
  void TearDown() override {
    if (s_) s_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Put(const std::string& coll, std::vector<M> docs) {
    ASSERT_FALSE(s_->CreateCollection(kDb, coll));
    if (!docs.empty()) {
      ASSERT_FALSE(s_->InsertMany(kDb, coll, docs));
    }
  }
  std::vector<M> All(const std::string& coll) {
    std::vector<M> out;
    auto c = s_->Find(kDb, coll, docstore::FindOptions{});
    EXPECT_FALSE(c.err) << c.err.Text();
    M d;
    while (c.value->Next(d)) out.push_back(d);
    c.value->Close();
    return out;
  }
  bool Exists(const std::string& coll) {
    auto names = s_->CollectionNames(kDb);
    return std::find(names.value.begin(), names.value.end(), coll) != names.value.end();
  }
  std::string Program(const std::string& name, const std::string& body) {
    fs::create_directories(fs::path(dir_) / "bin");
    std::string path = (fs::path(dir_) / "bin" / name).string();
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
  }
  bool Printed(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  // Steps that note their names in ran (under mu), in the order they ran,
  // and succeed.
  static StepTable Noting(std::initializer_list<const char*> names, std::vector<std::string>& ran,
                          std::mutex& mu) {
    StepTable steps;
    for (const char* name : names) {
      steps[name] = [&ran, &mu, name](const Names&) {
        std::lock_guard<std::mutex> lock(mu);
        ran.push_back(name);
        return std::string("success");
      };
    }
    return steps;
  }
  static Item StepItem(int n, std::string name, Names args, Names writes = {}) {
    Item it;
    it.number = n;
    it.name = std::move(name);
    it.args = std::move(args);
    it.writes = std::move(writes);
    return it;
  }
  static Item ProgramItem(int n, std::string file, std::string writes) {
    Item it;
    it.number = n;
    it.kind = ItemKind::Program;
    it.name = file;
    it.programPath = {"bin", file};
    it.outputLabel = file + " out :";
    it.prepare = {writes};
    it.writes = {writes};
    return it;
  }
  // Three steps "First", "Second" and "Third" that share nothing, and the
  // swap (items 4 and 5).
  static RunPlan TurnOfThree() {
    RunPlan p;
    p.totalProcess = 5;
    p.stepsAtOnce = 3;
    p.items.push_back(StepItem(1, "First", {}, {"One_temp"}));
    p.items.push_back(StepItem(2, "Second", {}, {"Two_temp"}));
    p.items.push_back(StepItem(3, "Third", {}, {"Three_temp"}));
    AddSwap(p, 4);
    return p;
  }
  static void AddSwap(RunPlan& p, int first, Names probe = {}) {
    Item prep;
    prep.number = first;
    prep.kind = ItemKind::SwapPrepare;
    prep.name = "swap";
    prep.probe = std::move(probe);
    Item move;
    move.number = first + 1;
    move.kind = ItemKind::SwapMove;
    move.name = "swap";
    p.items.push_back(prep);
    p.items.push_back(move);
  }

  std::string dir_;
  std::shared_ptr<docstore::Session> s_;
  RunEnv env_;
  M rec_;
  std::vector<M> saves_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> onPrint_;
};

TEST_F(RunTest, StepsRunInOrderWithChosenSourcesAndTheSwapKeepsWhatFailed) {
  RunPlan p;
  p.totalProcess = 10;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"fte", "Fte_temp", "Fte"},
               {"mid", "Mid_temp", "Mid"}, {"sys", "Sys_temp", "Sys"}};
  p.probeAtStart = {"raw", "fte"};
  p.indexes = {{"Mid_temp", "ixmid", {"k", "sub.v"}}};
  p.items.push_back(StepItem(1, "Join", {"raw"}));
  p.items.push_back(StepItem(2, "Missing", {"raw"}, {"Gone_temp"}));
  p.items.push_back(StepItem(3, "MakeMid", {"fte"}, {"Mid_temp"}));
  p.items.back().prepare = {"Mid_temp"};
  p.items.push_back(StepItem(4, "UseMid", {"mid"}, {"Out_temp"}));
  p.items.back().probe = {"mid"};
  p.items.back().printBefore = "second half";
  p.items.push_back(StepItem(5, "Fail", {"raw"}, {"Bad_temp"}));
  p.items.push_back(StepItem(6, "Empty", {}, {"Empty_temp"}));
  p.items.back().prepare = {"Empty_temp"};
  p.items.push_back(StepItem(7, "Fresh", {}, {"Fresh_temp"}));
  p.items.back().prepare = {"Fresh_temp"};
  p.items.push_back(ProgramItem(8, "prog", "Rep_temp"));
  AddSwap(p, 9, {"sys"});
  p.stagedExtracts = {"raw", "fte", "sys"};
  p.derived = {"Gone", "Mid", "Out", "Bad", "Empty", "Fresh"};
  p.reportGateSource = "raw";
  p.reports = {"Rep"};

  Put("Raw_temp", {M{{"k", Value(1)}}, M{{"k", Value(2)}}, M{{"k", Value(3)}}});
  Put("Raw", {M{{"k", Value("old")}}});
  Put("Fte_temp", {});
  Put("Fte", {M{{"k", Value("f1")}}, M{{"k", Value("f2")}}});
  for (const char* final : {"Gone", "Mid", "Out", "Bad", "Empty", "Rep"}) {
    Put(final, {M{{"old", Value(true)}}});
  }
  // Left over by an earlier run that stopped half-way: must not end up in Out.
  Put("Out_temp", {M{{"stale", Value(1)}}, M{{"stale", Value(2)}}});
  // What the program leaves (it has no database access in this test).
  Put("Rep_temp", {M{{"report", Value(1)}}});
  Program("prog", "echo made\n");

  std::vector<std::string> calls;
  std::vector<Names> passed;
  StepTable steps;
  auto record = [&](const std::string& name, const Names& names) {
    calls.push_back(name);
    passed.push_back(names);
  };
  steps["Join"] = [&](const Names& n) {
    record("Join", n);
    auto r = s_->UpdateAll(kDb, n[0], M::Make(), M{{"$set", Value(M{{"joined", Value(true)}})}});
    return r.err ? r.err.Text() : std::string("success");
  };
  steps["MakeMid"] = [&](const Names& n) {
    record("MakeMid", n);
    for (const M& d : All(n[0])) (void)s_->Insert(kDb, "Mid_temp", M{{"k", d.Get("k")}});
    return std::string("success");
  };
  steps["UseMid"] = [&](const Names& n) {
    record("UseMid", n);
    auto c = s_->Count(kDb, n[0], M::Make());
    (void)s_->Insert(kDb, "Out_temp", M{{"n", Value(c.value)}, {"from", Value(n[0])}});
    return std::string("success");
  };
  steps["Fail"] = [&](const Names& n) {
    record("Fail", n);
    (void)s_->Insert(kDb, "Bad_temp", M{{"partial", Value(true)}});
    return std::string("109. Cursor Not initialized..");
  };
  steps["Empty"] = [&](const Names& n) {
    record("Empty", n);
    return std::string("success");
  };
  steps["Fresh"] = [&](const Names& n) {
    record("Fresh", n);
    return std::string("oke");
  };

  // Before every rename, every final collection that existed is still there:
  // no final name goes missing during the swap.
  const std::vector<std::string> finals = {"Raw", "Fte", "Gone", "Mid", "Out", "Bad", "Empty", "Rep"};
  int renames = 0;
  onPrint_ = [&](const std::string& line) {
    if (line.rfind("swap ", 0) != 0) return;
    ++renames;
    for (const std::string& f : finals) EXPECT_TRUE(Exists(f)) << f << " missing at: " << line;
  };

  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();

  // Order, arguments and sources.
  EXPECT_EQ(calls, (Names{"Join", "MakeMid", "UseMid", "Fail", "Empty", "Fresh"}));
  ASSERT_EQ(passed.size(), 6u);
  EXPECT_EQ(passed[0], Names{"Raw_temp"});
  EXPECT_EQ(passed[1], Names{"Fte"});      // staging exists but is empty
  EXPECT_EQ(passed[2], Names{"Mid_temp"});  // probed after item 3 wrote it
  EXPECT_EQ(r.chosen.at("sys"), "Sys");

  // Progress: totalprocess first, then every item's number (the swap's plan
  // saved before its renames), then the end.
  ASSERT_EQ(saves_.size(), 13u);
  EXPECT_EQ(saves_[0].GetInt("totalprocess"), 10);
  EXPECT_EQ(saves_[0].GetInt("processed"), 0);
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(saves_[i].GetInt("processed"), i);
    EXPECT_EQ(saves_[i].GetInt("status"), 1);
  }
  EXPECT_EQ(saves_[1].GetString("processname"), "Join");
  EXPECT_EQ(saves_[6].GetString("processname"), p.items[5].name);
  EXPECT_EQ(saves_[10].GetInt("processed"), 9);  // the swap's plan, before item 10 moves
  EXPECT_EQ(saves_[11].GetInt("processed"), 10);
  EXPECT_EQ(saves_[11].GetInt("status"), 1);
  EXPECT_EQ(saves_[12].GetInt("processed"), 10);
  EXPECT_EQ(saves_[12].GetInt("status"), 3);
  EXPECT_EQ(rec_.GetInt("status"), 3);

  // Lines and outcomes.
  EXPECT_TRUE(Printed("step 2 Missing: not built yet"));
  EXPECT_TRUE(Printed("step 5 Fail: failed: 109. Cursor Not initialized.."));
  EXPECT_TRUE(Printed("second half"));
  EXPECT_TRUE(Printed("prog out : made"));
  EXPECT_EQ(r.failedItems(), 2);
  EXPECT_FALSE(r.items[1].ran);
  EXPECT_TRUE(r.items[7].ok);

  // The swap.
  std::vector<M> raw = All("Raw");
  ASSERT_EQ(raw.size(), 3u);
  for (const M& d : raw) EXPECT_TRUE(d.Get("joined").AsBool() && *d.Get("joined").AsBool());
  EXPECT_FALSE(Exists("Raw_temp"));
  EXPECT_EQ(All("Fte").size(), 2u);
  EXPECT_TRUE(Exists("Fte_temp"));  // empty staging extract stays
  EXPECT_EQ(All("Mid").size(), 2u);
  auto ix = s_->Indexes(kDb, "Mid");
  ASSERT_FALSE(ix.err);
  bool hasIx = false;
  for (const auto& def : ix.value) {
    if (def.name == "ixmid") {
      hasIx = true;
      EXPECT_EQ(def.keys, (Names{"k", "sub.v"}));
      EXPECT_TRUE(def.sparse);
      EXPECT_FALSE(def.unique);
    }
  }
  EXPECT_TRUE(hasIx);
  std::vector<M> out = All("Out");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].GetInt("n"), 2);
  EXPECT_EQ(out[0].GetString("from"), "Mid_temp");
  for (const char* kept : {"Gone", "Bad", "Empty"}) {
    std::vector<M> docs = All(kept);
    ASSERT_EQ(docs.size(), 1u) << kept;
    EXPECT_TRUE(docs[0].Has("old")) << kept;
    EXPECT_FALSE(Exists(std::string(kept) + "_temp")) << kept;
  }
  EXPECT_TRUE(Exists("Fresh"));  // new and empty: made so the pages find it
  EXPECT_TRUE(All("Fresh").empty());
  std::vector<M> rep = All("Rep");
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0].GetInt("report"), 1);
  EXPECT_EQ(renames, 5);  // Rep, Raw, Mid, Out, Fresh
  std::set<std::string> moved(r.moved.begin(), r.moved.end());
  EXPECT_EQ(moved, (std::set<std::string>{"Rep", "Raw", "Mid", "Out", "Fresh"}));
  std::set<std::string> kept(r.kept.begin(), r.kept.end());
  EXPECT_EQ(kept, (std::set<std::string>{"Gone", "Bad", "Empty"}));
}

TEST_F(RunTest, ReportCollectionsFollowTheirProgramAndTheRawExtract) {
  struct Case {
    const char* name;
    bool rawStaged;
    std::string program;  // body; empty: the file is missing
    bool moved;
    const char* output;
  } cases[] = {
      {"program ran, raw staged", true, "echo fine\n", true, "fine"},
      {"program failed", true, "echo broken\nexit 2\n", false, "broken"},
      {"program missing", true, "", false, "No such file or directory"},
      {"raw not staged", false, "echo fine\n", false, "fine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& n : s_->CollectionNames(kDb).value) (void)s_->DropCollection(kDb, n);
    std::error_code ec;
    fs::remove_all(fs::path(dir_) / "bin", ec);
    lines_.clear();

    RunPlan p;
    p.totalProcess = 3;
    p.sources = {{"raw", "Raw_temp", "Raw"}};
    p.probeAtStart = {"raw"};
    p.items.push_back(ProgramItem(1, "rep", "Rep_temp"));
    AddSwap(p, 2);
    p.stagedExtracts = {"raw"};
    p.reportGateSource = "raw";
    p.reports = {"Rep"};
    Put("Raw", {M{{"v", Value("old")}}});
    if (c.rawStaged) Put("Raw_temp", {M{{"v", Value("new")}}});
    Put("Rep", {M{{"v", Value("old")}}});
    Put("Rep_temp", {M{{"v", Value("new")}}});
    if (!c.program.empty()) Program("rep", c.program);

    RunResult r = run::Run(p, StepTable{}, env_, rec_);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(rec_.GetInt("status"), 3);
    bool programOk = c.program.find("exit 2") == std::string::npos && !c.program.empty();
    EXPECT_EQ(r.failedItems(), programOk ? 0 : 1);
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_[0].rfind("rep out : ", 0), 0u) << lines_[0];
    EXPECT_NE(lines_[0].find(c.output), std::string::npos) << lines_[0];
    std::vector<M> rep = All("Rep");
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].GetString("v"), c.moved ? "new" : "old");
    EXPECT_EQ(All("Raw")[0].GetString("v"), c.rawStaged ? "new" : "old");
  }
}

TEST_F(RunTest, AFailedProbeEndsTheRunWithoutFinishingIt) {
  RunPlan p;
  p.totalProcess = 4;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
  p.probeAtStart = {"raw"};
  p.items.push_back(StepItem(1, "Close", {}));
  p.items.push_back(StepItem(2, "Never", {"mid"}, {"Mid_temp"}));
  p.items.back().probe = {"mid"};
  AddSwap(p, 3);
  p.derived = {"Mid"};
  Put("Mid", {M{{"v", Value(1)}}});

  auto own = s_->Clone();
  env_.db = own;
  bool neverCalled = true;
  StepTable steps;
  steps["Close"] = [&](const Names&) {
    own->Close();  // the run's connection goes away under it
    return std::string("success");
  };
  steps["Never"] = [&](const Names&) {
    neverCalled = false;
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("probing Mid_temp failed"), std::string::npos) << r.err.Text();
  EXPECT_TRUE(neverCalled);
  ASSERT_FALSE(saves_.empty());
  EXPECT_EQ(saves_.back().GetInt("processed"), 1);
  EXPECT_EQ(saves_.back().GetInt("status"), 1);
  EXPECT_EQ(All("Mid").size(), 1u);  // nothing swapped
}

TEST_F(RunTest, AStepThatThrowsIsAFailedStepAndTheRunGoesOn) {
  RunPlan p;
  p.totalProcess = 2;
  p.items.push_back(StepItem(1, "Throws", {}, {"A_temp"}));
  p.items.push_back(StepItem(2, "After", {}));
  bool after = false;
  StepTable steps;
  steps["Throws"] = [](const Names&) -> std::string { throw std::runtime_error("boom"); };
  steps["After"] = [&](const Names&) {
    after = true;
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(after);
  EXPECT_TRUE(Printed("step 1 Throws: failed: exception: boom"));
  EXPECT_EQ(r.failedItems(), 1);
  EXPECT_EQ(rec_.GetInt("status"), 3);
}

TEST_F(RunTest, AStagedSourceMovedBeforeAnItemIsReadUnderItsFinalName) {
  RunPlan p;
  p.totalProcess = 3;
  p.sources = {{"cef", "Cef_temp", "Cef"}};
  p.probeAtStart = {"cef"};
  p.items.push_back(StepItem(1, "ReadCef", {}));
  p.items.back().promote = {"cef"};
  AddSwap(p, 2);
  p.stagedExtracts = {"cef"};
  Put("Cef", {M{{"v", Value("old")}}});
  Put("Cef_temp", {M{{"v", Value("new")}}, M{{"v", Value("new")}}});
  std::int64_t seen = -1;
  StepTable steps;
  steps["ReadCef"] = [&](const Names&) {
    seen = s_->Count(kDb, "Cef", M{{"v", Value("new")}}).value;
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(All("Cef").size(), 2u);
  EXPECT_FALSE(Exists("Cef_temp"));
  EXPECT_EQ(std::count(r.moved.begin(), r.moved.end(), "Cef"), 1);
}

TEST_F(RunTest, ARecordThatCannotBeSavedAtTheEndIsAnError) {
  RunPlan p;
  p.totalProcess = 1;
  p.items.push_back(StepItem(1, "Step", {}));
  StepTable steps;
  steps["Step"] = [](const Names&) { return std::string("success"); };
  env_.saveRecord = [](const M&) { return toolkit::Error::New("write refused"); };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("write refused"), std::string::npos) << r.err.Text();
  EXPECT_TRUE(Printed("generate data: saving the run's record failed: write refused"));
  EXPECT_TRUE(r.items[0].ok);  // the items still ran
}

// The earlier edition's shape: collections emptied first, steps without
// arguments writing final collections, programs, no swap.
TEST_F(RunTest, AnEmptyFirstPlanWithoutSwapRebuildsFinalCollections) {
  RunPlan p;
  p.totalProcess = 3;
  p.emptyFirst = {"Group", "Summary"};
  p.items.push_back(StepItem(1, "Group", {}));
  p.items.push_back(StepItem(2, "Summary", {}));
  p.items.push_back(ProgramItem(3, "prog", ""));
  p.items.back().prepare.clear();
  p.items.back().writes.clear();
  Program("prog", "echo done\n");
  Put("Group", {M{{"old", Value(1)}}, M{{"old", Value(2)}}});
  docstore::IndexDef def;
  def.name = "ixg";
  def.keys = {"g"};
  ASSERT_FALSE(s_->EnsureIndex(kDb, "Group", def));
  Put("Summary", {M{{"old", Value(1)}}});
  Put("Raw", {M{{"g", Value("a")}}, M{{"g", Value("b")}}});

  StepTable steps;
  Names gotArgs = {"unset"};
  steps["Group"] = [&](const Names& n) {
    gotArgs = n;
    for (const M& d : All("Raw")) (void)s_->Insert(kDb, "Group", M{{"g", d.Get("g")}});
    return std::string("success");
  };
  steps["Summary"] = [&](const Names&) {
    auto c = s_->Count(kDb, "Group", M::Make());
    (void)s_->Insert(kDb, "Summary", M{{"groups", Value(c.value)}});
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(gotArgs.empty());
  EXPECT_EQ(All("Group").size(), 2u);
  std::vector<M> summary = All("Summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].GetInt("groups"), 2);
  bool kept = false;
  for (const auto& ix : s_->Indexes(kDb, "Group").value) kept = kept || ix.name == "ixg";
  EXPECT_TRUE(kept);
  EXPECT_TRUE(Printed("prog out : done"));
  EXPECT_EQ(saves_.front().GetInt("totalprocess"), 3);
  EXPECT_EQ(saves_.back().GetInt("processed"), 3);
  EXPECT_EQ(saves_.back().GetInt("status"), 3);
}

TEST_F(RunTest, TheDatabaseIsServedOnTheSocketOnlyWhileProgramsRun) {
  std::string socket = EmbeddedSocketPath("embedded", dir_);
  RunPlan p;
  p.totalProcess = 3;
  p.items.push_back(ProgramItem(1, "look", ""));
  p.items.back().prepare.clear();
  p.items.back().writes.clear();
  p.items.push_back(StepItem(2, "After", {}));
  p.items.push_back(ProgramItem(3, "look", ""));
  p.items.back().prepare.clear();
  p.items.back().writes.clear();
  Program("look", "if [ -S '" + socket + "' ]; then echo served; else echo absent; fi\n");
  env_.wireSocket = socket;
  bool servedDuringStep = true;
  StepTable steps;
  steps["After"] = [&](const Names&) {
    servedDuringStep = fs::exists(socket);
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].text, "served");
  EXPECT_FALSE(servedDuringStep);
  EXPECT_EQ(r.items[2].text, "served");
  EXPECT_FALSE(fs::exists(socket));
}

using edition::engines::run::childtest::InChild;
using edition::engines::run::childtest::Say;

TEST_F(RunTest, AKilledSwapIsFinishedAtTheNextStartFromItsRecordedPlan) {
  RunPlan p;
  p.totalProcess = 12;
  Names derived;
  for (int i = 0; i < 10; ++i) {
    std::string name = "D" + std::to_string(i);
    derived.push_back(name);
    p.items.push_back(StepItem(i + 1, "W" + name, {}, {name + "_temp"}));
  }
  AddSwap(p, 11);
  p.derived = derived;
  docstore::DialInfo info;
  info.host = "embedded:" + dir_ + "/crash";
  info.database = kDb;

  // The run, killed once its swap's plan is recorded, before its collections
  // are moved (all together, as one change).
  std::string said;
  int status = InChild(
      [&](int out) {
        auto s = docstore::Dial(info);
        if (s.err) ::_exit(2);
        std::shared_ptr<docstore::Session> db = s.value;
        StepTable steps;
        for (const std::string& name : derived) {
          if (db->Insert(kDb, name, M{{"_id", 1}, {"gen", "old"}})) ::_exit(3);
          steps["W" + name] = [db, name](const Names&) {
            return db->Insert(kDb, name + "_temp", M{{"_id", 1}, {"gen", "new"}}) ? "insert failed"
                                                                                  : "success";
          };
        }
        RunEnv env;
        env.db = db;
        env.database = kDb;
        env.saveRecord = [db](const M& rec) { return db->Save(kDb, "GenerateLog", rec); };
        int renames = 0;
        env.print = [&renames, out](const std::string& line) {
          if (line.rfind("swap ", 0) == 0 && ++renames == 1) {
            Say(out, "killed");
            ::raise(SIGKILL);
          }
        };
        M rec = rec_;
        (void)run::Run(p, steps, env, rec);
      },
      said);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status << " " << said;
  EXPECT_EQ(said, "killed");

  // The next start: the recorded plan is finished.
  std::string report;
  status = InChild(
      [&](int out) {
        auto s = docstore::Dial(info);
        if (s.err) ::_exit(2);
        auto found = s.value->Find(kDb, "GenerateLog", docstore::FindOptions{});
        M rec;
        if (found.err || !found.value->Next(rec)) ::_exit(4);
        found.value->Close();
        auto moved = FinishRecordedSwap(*s.value, kDb, rec);
        if (moved.err) Say(out, "error " + moved.err.Text());
        std::string line = "moved";
        for (const std::string& m : moved.value) line += " " + m;
        line += ";";
        auto names = s.value->CollectionNames(kDb);
        for (const std::string& name : derived) {
          auto c = s.value->Find(kDb, name, docstore::FindOptions{});
          M d;
          std::string gen = !c.err && c.value->Next(d) ? d.GetString("gen") : "none";
          if (!c.err) c.value->Close();
          bool staged = std::find(names.value.begin(), names.value.end(), name + "_temp") != names.value.end();
          line += " " + name + "=" + gen + (staged ? "+staged" : "");
        }
        line += "; again " + std::to_string(FinishRecordedSwap(*s.value, kDb, rec).value.size());
        Say(out, line);
        s.value->Close();
      },
      report);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << report;
  EXPECT_EQ(report,
            "moved D0 D1 D2 D3 D4 D5 D6 D7 D8 D9; D0=new D1=new D2=new D3=new D4=new D5=new D6=new D7=new D8=new D9=new; "
            "again 0");
}

TEST_F(RunTest, StagingOfAnUnfinishedImportIsNeverPublished) {
  RunPlan p;
  p.totalProcess = 3;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"fte", "Fte_temp", "Fte"}};
  p.probeAtStart = {"raw", "fte"};
  p.stagedExtracts = {"raw", "fte"};
  AddSwap(p, 1);
  Put("Raw", {M{{"_id", 1}, {"gen", "old"}}});
  Put("Raw_temp", {M{{"_id", 1}, {"gen", "partial"}}});
  Put("Fte", {M{{"_id", 1}, {"gen", "old"}}});
  Put("Fte_temp", {M{{"_id", 1}, {"gen", "new"}}});
  rec_.Set(kUnfinishedKey, Value(toolkit::List{Value("Raw_temp")}));
  RunResult r = run::Run(p, StepTable{}, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(All("Raw")[0].GetString("gen"), "old");
  EXPECT_EQ(All("Fte")[0].GetString("gen"), "new");
  const Value notesValue = rec_.Get("notpublished");
  const toolkit::List* notes = notesValue.AsList();
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(toolkit::ToString(notes->items()[0]), "Raw_temp not published: its latest import did not finish");
}

TEST_F(RunTest, WrittenCollectionsAreReleasedAroundTheirItemsButNoSourceEver) {
  RunPlan p;
  p.totalProcess = 5;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
  p.probeAtStart = {"raw"};
  Put("Raw_temp", {M{{"_id", 1}}});
  p.items.push_back(StepItem(1, "MakeMid", {"raw"}, {"Mid_temp", "Side_temp"}));
  p.items.back().prepare = {"Mid_temp", "Side_temp"};
  p.items.push_back(StepItem(2, "Grid", {"mid"}, {"A_temp", "B_temp"}));
  p.items.back().prepare = {"A_temp", "B_temp"};
  p.items.back().alsoWrites = {"Box_one", "Raw"};
  p.items.push_back(ProgramItem(3, "prog", "Rep_temp"));
  p.items.back().alsoWrites = {"Rep_extra"};
  p.items.push_back(StepItem(4, "Nothing", {"raw"}));
  AddSwap(p, 5);
  Program("prog", "echo done\n");
  // Each call with what had run before it.
  std::vector<std::string> calls;
  std::string ran;
  env_.release = [&](const Names& colls) {
    std::string call = ran + ":";
    for (const std::string& c : colls) call += " " + c;
    calls.push_back(call);
  };
  StepTable steps;
  for (const char* name : {"MakeMid", "Grid", "Nothing"}) {
    steps[name] = [&ran, name](const Names&) {
      ran += std::string(name) + ";";
      return std::string("success");
    };
  }
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.failedItems(), 0);
  const std::vector<std::string> expected = {
      ": Side_temp",                        // prepared, before the step (Mid_temp is a source)
      "MakeMid;: Side_temp",                // written
      "MakeMid;: A_temp B_temp",            // prepared
      "MakeMid;Grid;: A_temp B_temp",       // written
      "MakeMid;Grid;: Box_one",             // written beside them ("Raw" is a source's)
      "MakeMid;Grid;: Rep_temp",            // the program's, after it only
      "MakeMid;Grid;: Rep_extra",
  };
  EXPECT_EQ(calls, expected);
}

TEST_F(RunTest, EachStepHoldsWhatItUsesUntilItEndsHoweverItEnds) {
  RunPlan p;
  p.totalProcess = 4;
  p.items.push_back(StepItem(1, "One", {}));
  p.items.push_back(StepItem(2, "Throws", {}));
  p.items.push_back(StepItem(3, "Fails", {}));
  p.items.push_back(StepItem(4, "Missing", {}));
  // Each hold taken counts up; each let go counts down.
  int open = 0, taken = 0;
  env_.hold = [&] {
    ++open;
    ++taken;
    return std::shared_ptr<void>(nullptr, [&open](void*) { --open; });
  };
  std::vector<int> openDuring;
  StepTable steps;
  steps["One"] = [&](const Names&) {
    openDuring.push_back(open);
    return std::string("success");
  };
  steps["Throws"] = [&](const Names&) -> std::string {
    openDuring.push_back(open);
    throw std::runtime_error("boom");
  };
  steps["Fails"] = [&](const Names&) {
    openDuring.push_back(open);
    return std::string("no");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.failedItems(), 3);
  EXPECT_EQ(openDuring, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(taken, 3) << "a step not built holds nothing";
  EXPECT_EQ(open, 0) << "nothing held after the run";
}

// Probing a source reads its staging collection (which the embedded store
// loads whole): the run's use, under a hold as a step's, so that the store
// does not count it among what requests use and load it again after the run.
TEST_F(RunTest, ProbingASourceHoldsWhatItReads) {
  RunPlan p;
  p.totalProcess = 1;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
  p.probeAtStart = {"raw"};
  Put("Raw_temp", {M{{"k", Value(1)}}});
  Put("Mid_temp", {M{{"k", Value(2)}}});
  p.items.push_back(StepItem(1, "UseMid", {"mid"}));
  p.items.back().probe = {"mid"};
  int open = 0, taken = 0;
  env_.hold = [&] {
    ++open;
    ++taken;
    return std::shared_ptr<void>(nullptr, [&open](void*) { --open; });
  };
  StepTable steps;
  steps["UseMid"] = [](const Names&) { return std::string("success"); };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.chosen.at("raw"), "Raw_temp");
  EXPECT_EQ(r.chosen.at("mid"), "Mid_temp");
  EXPECT_EQ(taken, 3) << "the two probes and the step";
  EXPECT_EQ(open, 0);
}

TEST_F(RunTest, AReleasedCollectionIsStillReadAndSwappedWhole) {
  RunPlan p;
  p.totalProcess = 3;
  p.sources = {{"raw", "Raw_temp", "Raw"}};
  p.probeAtStart = {"raw"};
  p.derived = {"Out"};
  std::vector<M> raw;
  for (int i = 0; i < 300; ++i) raw.push_back(M{{"_id", i}, {"v", i * 3}});
  Put("Raw_temp", raw);
  p.items.push_back(StepItem(1, "Copy", {"raw"}, {"Out_temp"}));
  p.items.back().prepare = {"Out_temp"};
  AddSwap(p, 2);
  std::size_t unloaded = 0;
  env_.release = [&unloaded](const Names& colls) { unloaded += docstore::embedded::Unload(kDb, colls); };
  StepTable steps;
  steps["Copy"] = [this](const Names& names) {
    // Appended in two writes, the collection let go before the first.
    for (int half = 0; half < 2; ++half) {
      std::vector<M> docs;
      for (const M& m : All(names[0])) {
        if (m.GetInt("_id") % 2 == half) docs.push_back(M{{"_id", m.Get("_id")}, {"w", m.Get("v")}});
      }
      if (toolkit::Error e = s_->InsertMany(kDb, "Out_temp", docs)) return e.Text();
    }
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.failedItems(), 0);
  EXPECT_GE(unloaded, 1u);
  EXPECT_FALSE(Exists("Out_temp"));
  std::vector<M> out = All("Out");
  ASSERT_EQ(out.size(), 300u);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::int64_t id = (k < 150 ? 0 : 1) + 2 * std::int64_t(k % 150);
    EXPECT_EQ(out[k].GetInt("_id"), id) << k;
    EXPECT_EQ(out[k].GetInt("w"), id * 3) << k;
  }
}

// A step of this name given these sources that writes these collections.
Item NamedStep(std::string name, Names args, Names writes) {
  Item it;
  it.name = std::move(name);
  it.args = std::move(args);
  it.writes = std::move(writes);
  return it;
}

// The schedule as text, one entry per item: "alone:" for an item run with
// no other, "order:" for one started in order, "program:" for a program,
// then the positions it waits for.
std::vector<std::string> ScheduleText(const RunPlan& p, const SourceDocs& docs = {}) {
  std::vector<std::string> out;
  for (const ItemWaits& w : ScheduleOf(p, docs)) {
    std::string t = w.place == Place::Alone     ? "alone:"
                    : w.place == Place::InOrder ? "order:"
                    : w.place == Place::Program ? "program:"
                                                : "";
    for (std::size_t k = 0; k < w.after.size(); ++k) t += (k ? "," : "") + std::to_string(w.after[k]);
    out.push_back(t);
  }
  return out;
}

// What each item waits for: the earlier items that write what it reads or
// writes, or read what it writes; the last item run alone, and everything
// before an item run alone.
TEST(ScheduleTest, AnItemWaitsForTheEarlierItemsItDependsOn) {
  auto with = [](Item it, const std::function<void(Item&)>& change) {
    change(it);
    return it;
  };
  const Item a = NamedStep("A", {"raw"}, {"A_temp"});
  const Item b = NamedStep("B", {"raw"}, {"B_temp"});
  const Item c = NamedStep("C", {"raw"}, {"C_temp"});
  const Item makesMid = NamedStep("MakeMid", {"raw"}, {"Mid_temp"});
  const Item usesMid = NamedStep("UseMid", {"mid"}, {"U_temp"});
  Item program;
  program.kind = ItemKind::Program;
  program.writes = {"Rep_temp"};
  Item swap;
  swap.kind = ItemKind::SwapPrepare;
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<std::string> want;
    unsigned atOnce = 3;
  } cases[] = {
      {"independent steps wait for nothing", {a, b, c}, {"", "", ""}},
      {"one at a time when the plan says so", {a, b, c}, {"alone:", "alone:0", "alone:1"}, 1},
      {"a step given what an earlier one writes waits for it alone", {a, makesMid, usesMid, b},
       {"", "", "1", ""}},
      {"a probe reads too, and starts in order", {makesMid, with(b, [](Item& i) { i.probe = {"mid"}; })},
       {"", "order:0"}},
      {"what a step writes beside its collections counts as written",
       {with(a, [](Item& i) { i.alsoWrites = {"Mid"}; }), usesMid}, {"", "0"}},
      {"what a step prepares counts as written", {with(a, [](Item& i) { i.prepare = {"Mid_temp"}; }), usesMid},
       {"", "0"}},
      {"two writers of one collection", {a, NamedStep("AAgain", {"fte"}, {"A_temp"})}, {"", "0"}},
      {"a writer of what an earlier one reads", {usesMid, makesMid}, {"", "0"}},
      {"a step that names nothing it writes changes its sources", {NamedStep("Join", {"raw"}, {}), a, usesMid, b},
       {"", "0", "", "0"}},
      {"a step marked alone, and what follows it", {a, with(b, [](Item& i) { i.alone = true; }), c, usesMid},
       {"", "alone:0", "1", "1"}},
      {"a step that moves a source into place writes it",
       {a, with(b, [](Item& i) { i.promote = {"fte"}; }), NamedStep("UseFte", {"fte"}, {"F_temp"})}, {"", "", "1"}},
      {"a line printed before a step changes nothing", {a, with(b, [](Item& i) { i.printBefore = "half"; }), c},
       {"", "", ""}},
      {"a program given no source reads every source",
       {makesMid, program, c, NamedStep("MakeFte", {"raw"}, {"Fte_temp"})}, {"", "program:0", "", "1"}},
      {"a program given its sources reads those alone",
       {makesMid, with(program, [](Item& i) { i.args = {"fte"}; }), NamedStep("MakeFte", {"raw"}, {"Fte_temp"})},
       {"", "program:", "1"}},
      {"a program waits for a step that changes what it reads",
       {NamedStep("Join", {"raw"}, {}), with(program, [](Item& i) { i.args = {"raw"}; }), a},
       {"", "program:0", "0"}},
      {"programs of one collection", {program, program}, {"program:", "program:0"}},
      {"a program that writes a source's collection runs alone",
       {a, with(program, [](Item& i) { i.alsoWrites = {"Mid"}; }), b}, {"", "alone:0", "1"}},
      {"the swap runs alone", {a, b, swap, c}, {"", "", "alone:0,1", "2"}},
      {"a step run alone waits for the programs", {program, with(a, [](Item& i) { i.alone = true; })},
       {"program:", "alone:0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunPlan p;
    p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}, {"fte", "Fte_temp", "Fte"}};
    p.items = k.items;
    p.stepsAtOnce = k.atOnce;
    EXPECT_EQ(ScheduleText(p), k.want);
  }
}

// A step alone from a size runs alone only over a first source of that
// many documents or more, or when the sizes are not known; what follows it
// then waits for it.
TEST(ScheduleTest, AStepAloneFromASizeRunsAloneOnlyAtThatSize) {
  struct Case {
    const char* what;
    std::int64_t aloneFrom;
    bool sizesKnown;
    std::int64_t rawDocs;
    std::vector<std::string> want;
  } cases[] = {
      {"below its size it runs beside the others", 100, true, 99, {"", "0", "", "2"}},
      {"at its size it runs alone", 100, true, 100, {"", "alone:0", "1", "1,2"}},
      {"above it too", 100, true, 5000, {"", "alone:0", "1", "1,2"}},
      {"sizes not known: alone", 100, false, 0, {"", "alone:0", "1", "1,2"}},
      {"alone from no size: alone over any", 0, true, 1, {"", "alone:0", "1", "1,2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunPlan p;
    p.stepsAtOnce = 3;
    p.sources = {{"raw", "Raw_temp", "Raw"}, {"fte", "Fte_temp", "Fte"}, {"mid", "Mid_temp", "Mid"}};
    Item big = NamedStep("Big", {"raw", "fte"}, {"Big_temp"});
    big.alone = true;
    big.aloneFrom = k.aloneFrom;
    // The join writes nothing it names: it changes the raw records.
    p.items = {NamedStep("Join", {"raw"}, {}), big, NamedStep("Other", {"fte"}, {"Other_temp"}),
               NamedStep("MakeMid", {"fte"}, {"Mid_temp", "Other_temp"})};
    SourceDocs docs;
    // Only the first source given counts.
    if (k.sizesKnown) docs = [&k](const std::string& key) { return key == "raw" ? k.rawDocs : std::int64_t(1) << 40; };
    EXPECT_EQ(ScheduleText(p, docs), k.want);
  }
}

// Which steps marked first may start before earlier steps that probe: those
// that write no source's collection, or only the staging collection of a
// derived one, which every run drops as it starts.
TEST(ScheduleTest, AStepMarkedFirstPassesWhenNoRunReadsWhatItLeaves) {
  struct Case {
    const char* what;
    Names writes;
    bool first, dropFirst, passes;
  } cases[] = {
      {"its own staging collection", {"Long_temp"}, true, true, true},
      {"not marked first", {"Long_temp"}, false, true, false},
      {"a derived source's staging collection", {"Mid_temp"}, true, true, true},
      {"the same where runs keep derived staging collections", {"Mid_temp"}, true, false, false},
      {"a staged extract's collection", {"Raw_temp"}, true, true, false},
      {"a derived source's final collection", {"Mid"}, true, true, false},
      {"its own and a staged extract's", {"Long_temp", "Raw_temp"}, true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RunPlan p;
    p.stepsAtOnce = 2;
    p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
    p.derived = {"Mid", "Long"};
    p.dropDerivedStagingFirst = k.dropFirst;
    Item probing;
    probing.name = "Probing";
    probing.writes = {"P_temp"};
    probing.probe = {"raw"};
    Item step;
    step.name = "Long";
    step.args = {"fte"};
    step.writes = k.writes;
    step.first = k.first;
    p.items = {probing, step};
    const std::vector<ItemWaits> waits = ScheduleOf(p);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].place, Place::Beside);
    EXPECT_EQ(waits[1].passes, k.passes);
  }
}

// Counts the steps running at once and lets a step wait for a mark set by
// another (bounded only so that a broken run cannot hang a test).
struct Meeting {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, started = 0;
  std::set<std::string> marks;

  void Enter() {
    std::lock_guard<std::mutex> lock(mu);
    ++started;
    most = std::max(most, ++running);
    cv.notify_all();
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu);
    --running;
    cv.notify_all();
  }
  void Mark(const std::string& m) {
    std::lock_guard<std::mutex> lock(mu);
    marks.insert(m);
    cv.notify_all();
  }
  // False when the wait gave up.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  }
};

// Steps of these names that mark themselves as they end, each noted in
// order (when given) as it begins; "Slow" first waits for awaited's mark.
StepTable MarkingSteps(Meeting& m, const std::vector<std::string>& names, const std::string& awaited,
                       std::vector<std::string>* order = nullptr) {
  StepTable steps;
  for (const std::string& name : names) {
    steps[name] = [&m, name, awaited, order](const Names&) {
      if (order) {
        std::lock_guard<std::mutex> lock(m.mu);
        order->push_back(name);
      }
      if (name == "Slow" && !m.WaitFor([&] { return m.marks.count(awaited) > 0; })) {
        return std::string("gave up waiting");
      }
      m.Mark(name);
      return std::string("success");
    };
  }
  return steps;
}

// A step starts as soon as what it waits for has ended, beside a slow step
// it does not depend on: here "Slow" ends only once "UseMid", which waits
// for "MakeMid", has run. The record, the outcomes and the lines still
// follow the items' order.
TEST_F(RunTest, AStepStartsOnceWhatItWaitsForHasEndedNotWithATurn) {
  RunPlan p;
  p.totalProcess = 6;
  p.stepsAtOnce = 3;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
  p.items.push_back(StepItem(1, "Slow", {"raw"}, {"Slow_temp"}));
  p.items.push_back(StepItem(2, "MakeMid", {"raw"}, {"Mid_temp"}));
  p.items.push_back(StepItem(3, "UseMid", {"mid"}, {"Use_temp"}));
  p.items.back().printBefore = "using mid";
  p.items.push_back(StepItem(4, "Last", {"raw"}, {"Last_temp"}));
  AddSwap(p, 5);
  ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"", "", "1", "", "alone:0,1,2,3", "alone:4"}));
  Meeting m;
  std::vector<std::string> order;
  StepTable steps;
  steps["Slow"] = [&](const Names&) {
    if (!m.WaitFor([&] { return m.marks.count("UseMid") > 0; })) return std::string("gave up waiting");
    return std::string("slow ended last");
  };
  for (const char* name : {"MakeMid", "UseMid", "Last"}) {
    steps[name] = [&, name](const Names&) {
      {
        std::lock_guard<std::mutex> lock(m.mu);
        order.push_back(name);
      }
      m.Mark(name);
      return std::string(name) + " ran";
    };
  }
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 6u);
  for (std::size_t k = 0; k < r.items.size(); ++k) EXPECT_EQ(r.items[k].number, int(k) + 1);
  EXPECT_EQ(r.items[0].text, "slow ended last");
  EXPECT_LT(std::find(order.begin(), order.end(), "MakeMid"), std::find(order.begin(), order.end(), "UseMid"));
  std::vector<std::string> wanted = {"step 1 Slow: failed: slow ended last", "step 2 MakeMid: failed: MakeMid ran",
                                     "using mid", "step 3 UseMid: failed: UseMid ran",
                                     "step 4 Last: failed: Last ran"};
  std::vector<std::string> printed;
  for (const std::string& l : lines_) {
    if (l.find(": failed: ") != std::string::npos || l == "using mid") printed.push_back(l);
  }
  EXPECT_EQ(printed, wanted);
  std::vector<std::int64_t> processed;
  std::vector<std::string> names;
  for (const M& save : saves_) {
    processed.push_back(save.GetInt("processed"));
    names.push_back(save.GetString("processname"));
  }
  EXPECT_EQ(processed, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 6}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "Slow", "MakeMid", "UseMid", "Last", "swap", "swap", "swap"}));
}

// Outside programs take none of the steps' places: here, with two steps at
// once, the program ends only once both steps have left their marks, and
// each step only once the other runs beside it.
TEST_F(RunTest, AProgramRunsBesideAsManyStepsAsThePlanAllows) {
  RunPlan p;
  p.totalProcess = 3;
  p.stepsAtOnce = 2;
  p.items.push_back(ProgramItem(1, "prog", "Rep_temp"));
  p.items.push_back(StepItem(2, "A", {}, {"A_temp"}));
  p.items.push_back(StepItem(3, "B", {}, {"B_temp"}));
  ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"program:", "", ""}));
  const std::string a = dir_ + "/a-ran", b = dir_ + "/b-ran";
  // A bound only so that a broken run cannot hang the test.
  Program("prog", "for i in $(seq 600); do [ -f '" + a + "' ] && [ -f '" + b +
                      "' ] && { echo both; exit 0; }; sleep 0.1; done\necho alone; exit 3\n");
  Meeting m;
  StepTable steps;
  for (const auto& [name, mark] : {std::pair<const char*, std::string>{"A", a}, {"B", b}}) {
    steps[name] = [&m, mark = mark](const Names&) {
      m.Enter();
      std::ofstream(mark) << "ran";
      const bool met = m.WaitFor([&] { return m.started == 2; });
      m.Leave();
      return std::string(met ? "success" : "ran alone");
    };
  }
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.items[0].text, "both");
  EXPECT_EQ(r.failedItems(), 0);
  EXPECT_EQ(m.most, 2);
}

// A probe that fails ends the run with the program before it run and
// recorded: the step that probes starts only once the program, which waits
// for the first step, has.
TEST_F(RunTest, AFailedProbeStillRunsTheProgramsBeforeIt) {
  RunPlan p;
  p.totalProcess = 4;
  p.stepsAtOnce = 3;
  p.sources = {{"raw", "Raw_temp", "Raw"}};
  p.items.push_back(StepItem(1, "Join", {"raw"}, {}));  // changes the raw records in place
  p.items.push_back(ProgramItem(2, "prog", "Rep_temp"));
  p.items.back().args = {"raw"};
  p.items.push_back(StepItem(3, "Probing", {}, {"P_temp"}));
  p.items.back().probe = {"nosuchsource"};
  p.items.push_back(StepItem(4, "Later", {}, {"L_temp"}));
  ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"", "program:0", "order:", ""}));
  Program("prog", "echo ran\n");
  std::vector<std::string> ran;
  std::mutex mu;
  RunResult r = run::Run(p, Noting({"Join", "Probing", "Later"}, ran, mu), env_, rec_);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(ran, std::vector<std::string>{"Join"});
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[1].text, "ran");
  EXPECT_EQ(saves_.back().GetInt("processed"), 2);
}

// No more steps run at once than the plan allows, and none beside a step
// that runs alone (first or last): each step waits until the most allowed
// run together or no other is left to start.
TEST_F(RunTest, StepsRunAtMostSoManyAtOnceAndNoneBesideOneAlone) {
  struct Case {
    unsigned atOnce;
    int aloneAt;  // position of the step run alone, or -1
    int most;     // steps seen running at once, at most
  } cases[] = {{2, -1, 2}, {3, -1, 3}, {3, 0, 3}, {3, 5, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.atOnce) + " at once, alone at " + std::to_string(k.aloneAt));
    RunPlan p;
    p.totalProcess = 6;
    p.stepsAtOnce = k.atOnce;
    for (int i = 0; i < 6; ++i) p.items.push_back(StepItem(i + 1, "S", {}, {"S" + std::to_string(i) + "_temp"}));
    if (k.aloneAt >= 0) {
      p.items[k.aloneAt].name = "Alone";
      p.items[k.aloneAt].alone = true;
    }
    Meeting m;
    int besideAlone = -1;
    StepTable steps;
    steps["S"] = [&](const Names&) {
      m.Enter();
      // Until the most allowed run together, or nothing more is to come.
      bool met = m.WaitFor([&] { return m.running >= int(k.atOnce) || m.started == (k.aloneAt == 5 ? 5 : 6); });
      m.Leave();
      return std::string(met ? "success" : "gave up waiting");
    };
    steps["Alone"] = [&](const Names&) {
      m.Enter();
      {
        std::lock_guard<std::mutex> lock(m.mu);
        besideAlone = m.running - 1;
      }
      m.Leave();
      return std::string("success");
    };
    rec_ = M{{"_id", Value("run1")}};
    RunResult r = run::Run(p, steps, env_, rec_);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.failedItems(), 0);
    EXPECT_EQ(m.most, k.most);
    if (k.aloneAt >= 0) {
      EXPECT_EQ(besideAlone, 0);
    }
  }
}

// The run counts the first source of a step alone from a size as it starts:
// over fewer documents the step runs beside the next one ("Big" ends only
// once "Other" has run), over that many alone ("Other" starts once "Big" has
// ended).
TEST_F(RunTest, AStepAloneFromASizeRunsBesideOthersOverASmallerSource) {
  for (const bool small : {true, false}) {
    SCOPED_TRACE(small ? "a smaller source" : "a source of its size");
    TearDown();
    SetUp();
    Put("Raw_temp", {M{{"k", Value(1)}}, M{{"k", Value(2)}}, M{{"k", Value(3)}}});
    RunPlan p;
    p.totalProcess = 2;
    p.stepsAtOnce = 3;
    p.sources = {{"raw", "Raw_temp", "Raw"}};
    p.probeAtStart = {"raw"};
    p.items.push_back(StepItem(1, "Big", {"raw"}, {"Big_temp"}));
    p.items.back().alone = true;
    p.items.back().aloneFrom = small ? 4 : 3;
    p.items.push_back(StepItem(2, "Other", {"raw"}, {"Other_temp"}));
    Meeting m;
    StepTable steps;
    steps["Big"] = [&](const Names& names) {
      if (names != Names{"Raw_temp"}) return std::string("given ") + (names.empty() ? "nothing" : names[0]);
      if (small && !m.WaitFor([&] { return m.marks.count("Other") > 0; })) return std::string("ran alone");
      m.Mark("Big");
      return std::string("success");
    };
    steps["Other"] = [&](const Names&) {
      std::lock_guard<std::mutex> lock(m.mu);
      if (!small && !m.marks.count("Big")) return std::string("ran beside Big");
      m.marks.insert("Other");
      m.cv.notify_all();
      return std::string("success");
    };
    rec_ = M{{"_id", Value("run1")}};
    RunResult r = run::Run(p, steps, env_, rec_);
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(r.items.size(), 2u);
    for (const ItemOutcome& o : r.items) EXPECT_EQ(o.text, "success") << o.name;
  }
}

// Steps that share nothing run at once, and yet the outcomes, the printed lines
// and the record's progress follow the items' order: here the first step
// ends only after the third has (it waits for it; were they run one by one,
// it would give up and say so).
TEST_F(RunTest, StepsRunTogetherAndAreRecordedInItemOrder) {
  RunPlan p = TurnOfThree();
  std::mutex mu;
  std::condition_variable cv;
  bool thirdEnded = false;
  StepTable steps;
  steps["First"] = [&](const Names&) {
    std::unique_lock<std::mutex> lock(mu);
    // A bound only so that a broken run cannot hang the test.
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return thirdEnded; })) {
      return std::string("ran before the third");
    }
    return std::string("first after the third");
  };
  steps["Second"] = [](const Names&) { return std::string("success"); };
  steps["Third"] = [&](const Names&) {
    {
      std::lock_guard<std::mutex> lock(mu);
      thirdEnded = true;
    }
    cv.notify_all();
    return std::string("third");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 5u);
  for (std::size_t k = 0; k < r.items.size(); ++k) EXPECT_EQ(r.items[k].number, int(k) + 1);
  EXPECT_EQ(r.items[0].text, "first after the third");
  EXPECT_TRUE(r.items[1].ok);
  EXPECT_EQ(r.failedItems(), 2);
  std::vector<std::string> failures;
  for (const std::string& l : lines_) {
    if (l.find(": failed: ") != std::string::npos) failures.push_back(l);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"step 1 First: failed: first after the third",
                                                "step 3 Third: failed: third"}));
  std::vector<std::int64_t> processed;
  for (const M& save : saves_) processed.push_back(save.GetInt("processed"));
  EXPECT_EQ(processed, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 5}));
}

// Readers that look at the first collection, the third and the first again
// while runs swap theirs in: when both looks at the first found one run, the
// third holds that run too (the swap puts a run's collections in place
// together).
TEST_F(RunTest, ReadersDuringTheSwapSeeOneRunWhole) {
  RunPlan p = TurnOfThree();
  p.derived = {"One", "Two", "Three"};
  for (const char* c : {"One", "Two", "Three"}) Put(c, {M{{"run", Value(0)}}});
  int run = 0;
  StepTable steps;
  for (const char* name : {"First", "Second", "Third"}) {
    const std::string coll = name == std::string("First")    ? "One_temp"
                             : name == std::string("Second") ? "Two_temp"
                                                             : "Three_temp";
    steps[name] = [this, coll, &run](const Names&) {
      return s_->Insert(kDb, coll, M{{"run", Value(run)}}) ? std::string("failed") : std::string("success");
    };
  }
  auto runOf = [this](const std::string& coll) {
    auto c = s_->Find(kDb, coll, docstore::FindOptions{});
    M d;
    const bool found = !c.err && c.value->Next(d);
    if (!c.err) c.value->Close();
    return found ? static_cast<int>(d.GetInt("run")) : -1;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> looks{0}, mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int a = runOf("One"), b = runOf("Three"), again = runOf("One");
        looks.fetch_add(1);
        if (a == again && b != a) mixed.fetch_add(1);
      }
    });
  }
  for (run = 1; run <= 25; ++run) {
    RunResult r = run::Run(p, steps, env_, rec_);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.moved, (std::vector<std::string>{"One", "Two", "Three"}));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  for (const char* c : {"One", "Two", "Three"}) EXPECT_EQ(runOf(c), 25) << c;
}

// Programs run at once (the first waits for the second's mark),
// and their lines and outcomes follow the items' order.
TEST_F(RunTest, ProgramsRunTogetherAndPrintInItemOrder) {
  RunPlan p;
  p.totalProcess = 3;
  p.stepsAtOnce = 3;
  const std::string mark = dir_ + "/second-ran";
  // A bound only so that a broken run cannot hang the test.
  Program("first", "for i in $(seq 600); do [ -f '" + mark + "' ] && { echo after second; exit 0; }; sleep 0.1; done\n"
                   "echo alone; exit 3\n");
  Program("second", "touch '" + mark + "'; echo second done\n");
  p.items.push_back(ProgramItem(1, "first", "First_temp"));
  p.items.push_back(ProgramItem(2, "second", "Second_temp"));
  p.items.push_back(StepItem(3, "After", {}, {"After_temp"}));
  StepTable steps;
  steps["After"] = [](const Names&) { return std::string("success"); };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 3u);
  EXPECT_EQ(r.failedItems(), 0);
  EXPECT_EQ(r.items[0].text, "after second");
  std::vector<std::string> outputs;
  for (const std::string& l : lines_) {
    if (l.find(" out : ") != std::string::npos) outputs.push_back(l);
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{"first out : after second", "second out : second done"}));
}

// A probe that fails ends the run where it would have one item at a time:
// the steps before it ran and are recorded, it and those after it never run
// (though nothing else holds them back).
TEST_F(RunTest, AFailedProbeEndsTheRunAfterTheStepsBeforeIt) {
  RunPlan p = TurnOfThree();
  p.items[1].probe = {"nosuchsource"};
  ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"", "order:", "", "alone:0,1,2", "alone:3"}));
  std::vector<std::string> ran;
  std::mutex mu;
  RunResult r = run::Run(p, Noting({"First", "Second", "Third"}, ran, mu), env_, rec_);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("nosuchsource"), std::string::npos) << r.err.Text();
  EXPECT_EQ(ran, std::vector<std::string>{"First"});
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].number, 1);
  ASSERT_FALSE(saves_.empty());
  EXPECT_EQ(saves_.back().GetInt("processed"), 1);
}

// A step that probes starts as soon as what it waits for has ended, before
// earlier steps that have not started, and nothing after it starts before
// it: with two steps at once, "Slow" ends only once "Probing" has run, so
// "Probing" must take the place "MakeMid" leaves before "Second" and
// "Third". Unless an earlier step is given the source it probes: then it
// waits until that step has started (and, here, ended).
TEST_F(RunTest, AStepThatProbesStartsBeforeEarlierStepsThatHaveNot) {
  // The steps that enter their bodies before "Probing", and those after it
  // ("Slow" starts with "MakeMid" and may enter on either side).
  struct Case {
    const char* name;
    Names secondReads;
    std::set<std::string> before, after;
  } cases[] = {
      {"no earlier step reads what it probes", {"raw"}, {"MakeMid"}, {"Second", "Third", "Later"}},
      {"an earlier step is given what it probes", {"mid"}, {"MakeMid", "Second"}, {"Third", "Later"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    saves_.clear();
    lines_.clear();
    RunPlan p;
    p.totalProcess = 6;
    p.stepsAtOnce = 2;
    p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
    p.items.push_back(StepItem(1, "MakeMid", {"raw"}, {"Mid_temp"}));
    p.items.push_back(StepItem(2, "Slow", {"raw"}, {"Slow_temp"}));
    p.items.push_back(StepItem(3, "Second", k.secondReads, {"Second_temp"}));
    p.items.push_back(StepItem(4, "Third", {"raw"}, {"Third_temp"}));
    p.items.push_back(StepItem(5, "Probing", {}, {"P_temp"}));
    p.items.back().probe = {"mid"};
    p.items.push_back(StepItem(6, "Later", {"raw"}, {"Later_temp"}));
    ASSERT_EQ(ScheduleText(p)[4], "order:0");
    Meeting m;
    std::vector<std::string> order;
    StepTable steps = MarkingSteps(m, {"MakeMid", "Slow", "Second", "Third", "Probing", "Later"}, "Probing", &order);
    RunResult r = run::Run(p, steps, env_, rec_);
    ASSERT_FALSE(r.err) << r.err.Text();
    // A step that starts after "Probing" takes a place that "Probing" or
    // "Slow" (which waits for it) left, so it enters after "Probing" has.
    ASSERT_EQ(order.size(), 6u);
    const auto probing = std::find(order.begin(), order.end(), "Probing");
    ASSERT_NE(probing, order.end());
    std::set<std::string> before(order.begin(), probing), after(probing + 1, order.end());
    before.erase("Slow");
    after.erase("Slow");
    EXPECT_EQ(before, k.before);
    EXPECT_EQ(after, k.after);
    ASSERT_EQ(r.items.size(), 6u);
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      EXPECT_EQ(r.items[i].number, int(i) + 1);
      EXPECT_TRUE(r.items[i].ok) << r.items[i].name << ": " << r.items[i].text;
    }
    EXPECT_EQ(saves_.back().GetInt("processed"), 6);
  }
}

// A step marked first starts before the earlier steps waiting: with two
// steps at once, "A" and "B" end only once "Long" has run, so "Long" must
// take one of the two places before both of them.
TEST_F(RunTest, AStepMarkedFirstStartsBeforeEarlierSteps) {
  RunPlan p;
  p.totalProcess = 3;
  p.stepsAtOnce = 2;
  p.items.push_back(StepItem(1, "A", {}, {"A_temp"}));
  p.items.push_back(StepItem(2, "B", {}, {"B_temp"}));
  p.items.push_back(StepItem(3, "Long", {}, {"Long_temp"}));
  p.items.back().first = true;
  Meeting m;
  StepTable steps;
  for (const char* name : {"A", "B"}) {
    steps[name] = [&](const Names&) {
      if (!m.WaitFor([&] { return m.marks.count("Long") > 0; })) return std::string("gave up waiting");
      return std::string("success");
    };
  }
  steps["Long"] = [&](const Names&) {
    m.Mark("Long");
    return std::string("success");
  };
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.items.size(), 3u);
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    EXPECT_EQ(r.items[i].number, int(i) + 1);
    EXPECT_TRUE(r.items[i].ok) << r.items[i].name << ": " << r.items[i].text;
  }
}

// A step marked first also starts before an earlier step that probes and
// waits: "Slow" ends only once "Long" has run, and "Probing" waits for
// "Slow" (it probes what "Slow" writes). Should that probe fail, "Long" has
// run but is not recorded, and the run ends after "Slow" as it would one
// item at a time.
TEST_F(RunTest, AStepMarkedFirstPassesAnEarlierStepThatProbes) {
  struct Case {
    const char* name;
    std::string probed;  // what "Slow" writes and "Probing" probes
    bool probeFails;
  } cases[] = {
      {"the probe finds its source", "mid", false},
      {"the probe fails", "nosuchsource", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    saves_.clear();
    lines_.clear();
    RunPlan p;
    p.totalProcess = 3;
    p.stepsAtOnce = 2;
    p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}};
    p.items.push_back(StepItem(1, "Slow", {"raw"}, {k.probed == "mid" ? "Mid_temp" : k.probed}));
    p.items.push_back(StepItem(2, "Probing", {}, {"P_temp"}));
    p.items.back().probe = {k.probed};
    p.items.push_back(StepItem(3, "Long", {"raw"}, {"Long_temp"}));
    p.items.back().first = true;
    ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"", "order:0", ""}));
    Meeting m;
    StepTable steps = MarkingSteps(m, {"Slow", "Probing", "Long"}, "Long");
    RunResult r = run::Run(p, steps, env_, rec_);
    EXPECT_EQ(bool(r.err), k.probeFails) << r.err.Text();
    EXPECT_EQ(m.marks, (std::set<std::string>{"Slow", "Long", k.probeFails ? "Slow" : "Probing"}));
    ASSERT_EQ(r.items.size(), k.probeFails ? 1u : 3u);
    for (std::size_t i = 0; i < r.items.size(); ++i) {
      EXPECT_EQ(r.items[i].number, int(i) + 1);
      EXPECT_TRUE(r.items[i].ok) << r.items[i].name << ": " << r.items[i].text;
    }
    EXPECT_EQ(saves_.back().GetInt("processed"), k.probeFails ? 1 : 3);
  }
}

// A step marked first that is given what an earlier waiting step probes
// keeps its turn after it (the name the probe chooses is its too): "Long"
// does not start beside "Slow", which "Probing" waits for, though a place
// is free ("Slow" gives it a moment to show up). Once "Slow" has ended,
// "Probing" and "Long" may run side by side, so which of them is seen first
// is not asked.
TEST_F(RunTest, AStepMarkedFirstGivenWhatAnEarlierStepProbesWaitsForIt) {
  RunPlan p;
  p.totalProcess = 3;
  p.stepsAtOnce = 2;
  p.sources = {{"raw", "Raw_temp", "Raw"}, {"mid", "Mid_temp", "Mid"}, {"q", "Q_temp", "Q"}};
  p.items.push_back(StepItem(1, "Slow", {"raw"}, {"Q_temp"}));
  p.items.push_back(StepItem(2, "Probing", {"q"}, {"P_temp"}));
  p.items.back().probe = {"mid"};
  p.items.push_back(StepItem(3, "Long", {"mid"}, {"Long_temp"}));
  p.items.back().first = true;
  ASSERT_EQ(ScheduleText(p), (std::vector<std::string>{"", "order:0", ""}));
  Meeting m;
  std::vector<std::string> order;
  bool longBesideSlow = false;
  StepTable steps;
  for (const char* name : {"Slow", "Probing", "Long"}) {
    steps[name] = [&, name](const Names&) {
      std::unique_lock<std::mutex> lock(m.mu);
      order.push_back(name);
      m.cv.notify_all();
      if (std::string(name) == "Slow") {
        longBesideSlow = m.cv.wait_for(lock, std::chrono::milliseconds(300), [&] {
          return std::find(order.begin(), order.end(), "Long") != order.end();
        });
      }
      return std::string("success");
    };
  }
  RunResult r = run::Run(p, steps, env_, rec_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_FALSE(longBesideSlow) << "\"Long\" started while \"Slow\" ran";
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "Slow");
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            (std::set<std::string>{"Slow", "Probing", "Long"}));
  ASSERT_EQ(r.items.size(), 3u);
}

// A probe that fails in a step started before earlier steps still lets
// those earlier steps run and be recorded; no later item runs.
TEST_F(RunTest, AFailedProbeAheadOfEarlierStepsStillRunsThem) {
  RunPlan p;
  p.totalProcess = 4;
  p.stepsAtOnce = 2;
  p.items.push_back(StepItem(1, "First", {}, {"One_temp"}));
  p.items.push_back(StepItem(2, "Second", {}, {"Two_temp"}));
  p.items.push_back(StepItem(3, "Probing", {}, {"P_temp"}));
  p.items.back().probe = {"nosuchsource"};
  p.items.push_back(StepItem(4, "Later", {}, {"L_temp"}));
  std::vector<std::string> ran;
  std::mutex mu;
  RunResult r = run::Run(p, Noting({"First", "Second", "Probing", "Later"}, ran, mu), env_, rec_);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find("nosuchsource"), std::string::npos) << r.err.Text();
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"First", "Second"}));
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].number, 1);
  EXPECT_EQ(r.items[1].number, 2);
  EXPECT_EQ(saves_.back().GetInt("processed"), 2);
}

TEST(EmbeddedSocketPathTest, MatchesWhereTheProgramsLook) {
  struct Case {
    std::string host;
    std::string want;
  } cases[] = {
      {"embedded", "/srv/app/data/docstore.sock"},
      {"embedded:", "/srv/app/data/docstore.sock"},
      {"embedded:store", "/srv/app/store/docstore.sock"},
      {"embedded:/var/db", "/var/db/docstore.sock"},
      {"mongodb://db.example:27017", ""},
      {"db.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(EmbeddedSocketPath(c.host, "/srv/app"), c.want);
    EXPECT_EQ(EmbeddedSocketPath(c.host, "/srv/app"), reports::EmbeddedSocketPath(c.host, "/srv/app"));
  }
}

}  // namespace
}  // namespace edition::engines::run
