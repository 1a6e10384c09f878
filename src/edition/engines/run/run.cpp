#include "edition/engines/run/run.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "docstore/docstore.h"
#include "docstore/wire/wire.h"
#include "edition/engines/run/program.h"
#include "edition/engines/run/schedule.h"
#include "toolkit/fmt.h"
#include "toolkit/parallel.h"
#include "toolkit/publishguard.h"

namespace edition::engines::run {

namespace fs = std::filesystem;
using toolkit::Error;
using toolkit::M;
using toolkit::Value;

int RunResult::failedItems() const {
  return static_cast<int>(std::count_if(items.begin(), items.end(),
                                        [](const ItemOutcome& o) { return !o.ok; }));
}

std::string EmbeddedSocketPath(const std::string& host, const std::string& appFolder) {
  static const std::string kEmbedded = "embedded";
  fs::path folder;
  if (host == kEmbedded || host == kEmbedded + ":") {
    folder = fs::path(appFolder) / "data";
  } else if (host.rfind(kEmbedded + ":", 0) == 0) {
    folder = fs::path(host.substr(kEmbedded.size() + 1));
    if (folder.is_relative()) folder = fs::path(appFolder) / folder;
  } else {
    return "";
  }
  return (folder / docstore::wire::kSocketFileName).lexically_normal().string();
}

namespace {

// The collections an item reads: the staging and final names of the
// sources it is given or probes (a key that names no source as it is).
std::set<std::string> ReadsOf(const RunPlan& plan, const Item& item) {
  std::set<std::string> out;
  for (const std::vector<std::string>* keys : {&item.args, &item.probe}) {
    for (const std::string& key : *keys) {
      const Source* found = nullptr;
      for (const Source& s : plan.sources) {
        if (s.key == key) found = &s;
      }
      if (found) {
        out.insert(found->staging);
        out.insert(found->final);
      } else {
        out.insert(key);
      }
    }
  }
  return out;
}

// The collections an item writes, writes beside them or prepares.
std::vector<std::string> WritesOf(const Item& item) {
  std::vector<std::string> out = item.writes;
  out.insert(out.end(), item.alsoWrites.begin(), item.alsoWrites.end());
  out.insert(out.end(), item.prepare.begin(), item.prepare.end());
  return out;
}

// Whether a collection is one of a source's (staging or final).
bool IsSource(const RunPlan& plan, const std::string& coll) {
  for (const Source& s : plan.sources) {
    if (s.staging == coll || s.final == coll) return true;
  }
  return false;
}

// Whether every run drops coll as it starts: a derived collection's
// staging name, where the plan drops those first.
bool DroppedAtStart(const RunPlan& plan, const std::string& coll) {
  if (!plan.dropDerivedStagingFirst) return false;
  for (const std::string& d : plan.derived) {
    if (coll == d + "_temp") return true;
  }
  return false;
}

// Whether a step marked alone runs alone over sources of these sizes (see
// Item::aloneFrom): sizes not known, it does.
bool AloneAtSize(const Item& item, const SourceDocs& docs) {
  return AloneAtCount(item.alone, item.aloneFrom, [&]() -> std::int64_t {
    return docs && !item.args.empty() ? docs(item.args.front()) : -1;
  });
}

// Whether an item may run beside others (see RunPlan::stepsAtOnce).
bool MayShare(const RunPlan& plan, const Item& item, const SourceDocs& docs) {
  if (item.kind != ItemKind::Step && item.kind != ItemKind::Program) return false;
  if (AloneAtSize(item, docs)) return false;
  // What a program reads is not in the plan: it is taken to read sources
  // only, so a program that writes one runs alone.
  if (item.kind == ItemKind::Program) {
    for (const std::string& w : WritesOf(item)) {
      if (IsSource(plan, w)) return false;
    }
  }
  return true;
}

// The staging and final collections of the sources named by keys.
void AddSourceCollections(const RunPlan& plan, const std::vector<std::string>& keys, std::set<std::string>& out) {
  for (const std::string& key : keys) {
    for (const Source& s : plan.sources) {
      if (s.key != key) continue;
      out.insert(s.staging);
      out.insert(s.final);
    }
  }
}

// What an item reads and writes, as the schedule sees it.
struct Touches {
  std::set<std::string> reads, writes;
};

Touches TouchesOf(const RunPlan& plan, const Item& item) {
  Touches t;
  t.reads = ReadsOf(plan, item);
  const std::vector<std::string> w = WritesOf(item);
  t.writes.insert(w.begin(), w.end());
  if (item.kind == ItemKind::Program && item.args.empty()) {
    for (const Source& s : plan.sources) {
      t.reads.insert(s.staging);
      t.reads.insert(s.final);
    }
  }
  if (item.kind == ItemKind::Step && item.writes.empty()) AddSourceCollections(plan, item.args, t.writes);
  AddSourceCollections(plan, item.promote, t.writes);
  return t;
}

// Whether item `reader` is given or probes a source that `prober` probes.
bool ReadsWhatItProbes(const Item& reader, const Item& prober) {
  for (const std::string& key : prober.probe) {
    for (const std::vector<std::string>* keys : {&reader.args, &reader.probe}) {
      if (std::find(keys->begin(), keys->end(), key) != keys->end()) return true;
    }
  }
  return false;
}

bool Meet(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& x : a) {
    if (b.count(x)) return true;
  }
  return false;
}

}  // namespace

std::vector<ItemWaits> ScheduleOf(const RunPlan& plan, const SourceDocs& docs) {
  const std::vector<Item>& items = plan.items;
  std::vector<ItemWaits> out(items.size());
  std::vector<Touches> touches;
  touches.reserve(items.size());
  for (const Item& item : items) touches.push_back(TouchesOf(plan, item));
  auto clash = [&](std::size_t j, std::size_t i) {
    const Touches& a = touches[j];
    const Touches& b = touches[i];
    return Meet(a.writes, b.reads) || Meet(a.writes, b.writes) || Meet(a.reads, b.writes);
  };
  // The last item run alone: what comes after it waits for it, and it
  // waited for everything before it.
  std::size_t from = 0;
  bool anyAlone = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ItemWaits& w = out[i];
    const Item& item = items[i];
    if (plan.stepsAtOnce <= 1 || !MayShare(plan, item, docs)) {
      w.place = Place::Alone;
    } else if (item.kind == ItemKind::Program) {
      w.place = Place::Program;
    } else if (!item.probe.empty()) {
      w.place = Place::InOrder;
    }
    if (anyAlone) w.after.push_back(from);
    for (std::size_t j = anyAlone ? from + 1 : 0; j < i; ++j) {
      if (w.place == Place::Alone || clash(j, i)) w.after.push_back(j);
    }
    if (w.place == Place::Alone) {
      from = i;
      anyAlone = true;
    }
    // A step marked first whose writes are its own staging collections,
    // not a source's that later items or the next run read: a source's
    // staging collection passes only where every run drops it as it starts
    // (a derived one, see RunPlan::dropDerivedStagingFirst), so that what
    // such a step wrote in a run whose probe failed reaches no one (the
    // later items that read it do not run, the next run starts without
    // it). (Other steps may read collections their plan does not name,
    // such as a source an earlier item moves into place, and the programs,
    // started sooner, run longer beside the steps then: they keep their
    // turn.)
    w.passes = w.place == Place::Beside && item.first;
    for (const std::string& c : touches[i].writes)
      w.passes = w.passes && (!IsSource(plan, c) || DroppedAtStart(plan, c));
  }
  return out;
}

namespace {

// The text of a program's output as one line: trailing line ends removed.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class Runner {
 public:
  Runner(const RunPlan& plan, const StepTable& steps, RunEnv& env, M& rec, RunResult& out)
      : plan_(plan), steps_(steps), env_(env), rec_(rec), out_(out) {}

  ~Runner() { StopFront(); }

  void Go() {
    if (!env_.db) {
      out_.err = Error::New("the run has no database connection");
      return;
    }
    // Staging collections whose latest import did not finish: their final
    // collections stay, and the record says so.
    const Value unfinished = rec_.Get(kUnfinishedKey);
    if (const toolkit::List* l = unfinished.AsList()) {
      toolkit::List notes = toolkit::List::Make();
      for (const Value& v : l->items()) {
        if (const std::string* name = v.AsString()) {
          unfinished_.insert(*name);
          notes.push_back(Value(*name + " not published: its latest import did not finish"));
        }
      }
      if (!notes.empty()) rec_.Set("notpublished", Value(notes));
    }
    for (const std::string& key : plan_.probeAtStart) {
      if (!Probe(key)) return;
    }
    for (const std::string& coll : plan_.emptyFirst) {
      auto removed = env_.db->RemoveAll(env_.database, coll, M::Make());
      if (removed.err) Print("empty " + coll + ": " + removed.err.Text());
    }
    if (plan_.dropDerivedStagingFirst) {
      auto names = CollectionSet();
      for (const std::string& d : plan_.derived) {
        std::string staging = d + "_temp";
        if (names.count(staging)) (void)env_.db->DropCollection(env_.database, staging);
      }
    }
    rec_.Set("totalprocess", Value(plan_.totalProcess));
    Save();

    if (plan_.stepsAtOnce > 1) {
      if (!RunPooled()) return;
    } else {
      for (const Item& item : plan_.items) {
        if (!RunOne(item)) return;
      }
    }
    StopFront();

    int failed = out_.failedItems();
    if (failed > 0) {
      std::string names;
      for (const ItemOutcome& o : out_.items) {
        if (o.ok) continue;
        if (!names.empty()) names += ", ";
        names += std::to_string(o.number) + " " + o.name;
      }
      Print("generate data: " + std::to_string(failed) + " of " + std::to_string(out_.items.size()) +
            " items did not run through: " + names);
    }
    rec_.Set("status", Value(std::int64_t{3}));
    rec_.Set("processed", Value(plan_.totalProcess));
    if (Error e = Save()) {
      out_.err = Error::New("the run's record could not be saved at its end: " + e.Text());
    }
  }

 private:
  void Print(const std::string& line) {
    if (env_.print) {
      env_.print(line);
    } else {
      toolkit::Println(line);
    }
  }

  // Keeps line in lines when given (an item run beside others, whose lines
  // are printed once it and every item before it have ended), else prints it.
  void PrintTo(std::vector<std::string>* lines, const std::string& line) {
    if (lines) {
      lines->push_back(line);
    } else {
      Print(line);
    }
  }

  Error Save() {
    if (!env_.saveRecord) return {};
    Error e = env_.saveRecord(rec_);
    if (e) Print("generate data: saving the run's record failed: " + e.Text());
    return e;
  }

  // What comes before an item, in this order: the database socket stopped
  // (for all but programs, when it runs alone), its sources probed, staged
  // sources moved into place, staging collections prepared (and, for a
  // step, let go), its line printed (to `lines` when given: an item run
  // beside others). False when a probe failed (the run ends).
  bool Before(const Item& item, std::vector<std::string>* lines = nullptr) {
    if (item.kind != ItemKind::Program && !lines) StopFront();
    for (const std::string& key : item.probe) {
      if (!Probe(key)) return false;
    }
    for (const std::string& key : item.promote) Promote(key, lines);
    for (const std::string& coll : item.prepare) Prepare(coll, lines);
    if (item.kind == ItemKind::Step) Release(item.prepare);
    if (!item.printBefore.empty()) PrintTo(lines, item.printBefore);
    return true;
  }

  // What comes after an item: its outcome kept and the record saved with it.
  void After(const Item& item, ItemOutcome o) {
    outcomes_[item.number] = out_.items.size();
    out_.items.push_back(std::move(o));
    rec_.Set("processed", Value(static_cast<std::int64_t>(item.number)));
    // The page that watches the run names the item that has just run.
    rec_.Set("processname", Value(item.name));
    Save();
  }

  // Runs one item. False when the run ends here (a failed probe).
  bool RunOne(const Item& item) {
    auto started = std::chrono::steady_clock::now();
    if (!Before(item)) return false;
    ItemOutcome o;
    o.number = item.number;
    o.name = item.name;
    switch (item.kind) {
      case ItemKind::Step:
        CallStep(item, NamesOf(item), o);
        break;
      case ItemKind::Program:
        StartProgram(item, o);
        break;
      case ItemKind::SwapPrepare:
        DecideSwap();
        o.ran = o.ok = true;
        break;
      case ItemKind::SwapMove:
        MoveAll(o);
        break;
    }
    if (item.kind == ItemKind::Step || item.kind == ItemKind::Program) {
      Release(item.writes);
      Release(item.alsoWrites);
    }
    o.elapsed = std::chrono::steady_clock::now() - started;
    After(item, std::move(o));
    return true;
  }

  // Runs the items as ScheduleOf places them, up to stepsAtOnce steps and
  // as many programs at once: each starts, on a thread of its own, once what
  // it waits for has ended and a place is free; what comes before it is done
  // here as it starts; its written collections are let go as it ends. Only
  // items that pass (see ItemWaits::passes) start before an earlier step
  // that probes has started, so the first such step waiting, the programs,
  // the steps marked first and what they wait for start first (see
  // urgentBefore); the others the earliest first. An item that runs alone
  // runs here, once every earlier one has ended. The outcomes, their lines
  // and the record's progress follow in item order as each item and all
  // before it have ended, so that the record and the printed lines read as
  // if they ran one by one. A failed probe ends the run where it would have
  // one by one: the items before it run and are recorded, it and those
  // after it are not, and none of those starts any more (false).
  bool RunPooled() {
    const std::vector<Item>& items = plan_.items;
    const std::size_t n = items.size();
    std::vector<ItemOutcome> outs(n);
    std::vector<std::vector<std::string>> lines(n);
    // The names of each item's sources as they were chosen when it started.
    std::vector<std::vector<std::string>> names(n);
    SideBySide s;
    s.waits = ScheduleOf(plan_, [this](const std::string& key) { return DocsOf(key); });
    s.first.resize(n);
    for (std::size_t i = 0; i < n; ++i) s.first[i] = items[i].first;
    s.stepsAtOnce = s.programsAtOnce = plan_.stepsAtOnce;
    s.readsWhatItProbes = [&items](std::size_t reader, std::size_t prober) {
      return ReadsWhatItProbes(items[reader], items[prober]);
    };
    s.begin = [&](std::size_t i) {
      const Item& item = items[i];
      outs[i].number = item.number;
      outs[i].name = item.name;
      if (!Before(item, &lines[i])) return false;
      if (item.kind == ItemKind::Program) StartFront();
      names[i] = NamesOf(item);
      return true;
    };
    s.work = [&](std::size_t i) {
      const Item& item = items[i];
      const auto begun = std::chrono::steady_clock::now();
      if (item.kind == ItemKind::Program) {
        StartProgram(item, outs[i], &lines[i]);
      } else {
        CallStep(item, names[i], outs[i], &lines[i]);
      }
      Release(item.writes);
      Release(item.alsoWrites);
      // Its own time, from when its thread took it.
      outs[i].elapsed = std::chrono::steady_clock::now() - begun;
    };
    s.alone = [&](std::size_t i) { return RunOne(items[i]); };
    s.record = [&](std::size_t i) {
      for (const std::string& line : lines[i]) Print(line);
      After(items[i], std::move(outs[i]));
    };
    s.noProgramRuns = [this] {
      if (front_) StopFront();
    };
    const SideBySideResult r = RunSideBySide(s);
    if (r.end == SideBySideEnd::Stuck) {
      out_.err = Error::New("the run's schedule left item " + std::to_string(items[r.at].number) +
                            " waiting with nothing running");
    }
    return r.end == SideBySideEnd::Done;
  }

  // Hands env.release the collections of colls that no source names.
  void Release(const std::vector<std::string>& colls) {
    if (!env_.release || colls.empty()) return;
    std::vector<std::string> some;
    for (const std::string& c : colls) {
      bool read = false;
      for (const Source& s : plan_.sources) read = read || c == s.staging || c == s.final;
      if (!read) some.push_back(c);
    }
    if (!some.empty()) env_.release(some);
  }

  const Source* FindSource(const std::string& key) const {
    for (const Source& s : plan_.sources) {
      if (s.key == key) return &s;
    }
    return nullptr;
  }

  // Chooses the source's name: its staging collection when that holds a
  // document. A failed read ends the run.
  bool Probe(const std::string& key) {
    const Source* s = FindSource(key);
    if (!s) {
      out_.err = Error::New("the run's plan names no source " + key);
      return false;
    }
    if (unfinished_.count(s->staging)) {
      out_.chosen[key] = s->final;
      return true;
    }
    // As a step's: the staging collection read here (loaded whole by the
    // embedded store) is the run's, not the pages', also for what the store
    // loads again once the run is over.
    const std::shared_ptr<void> held = env_.hold ? env_.hold() : nullptr;
    docstore::FindOptions def;
    def.limit = 1;
    auto c = env_.db->Find(env_.database, s->staging, def);
    if (c.err) {
      out_.err = Error::New("probing " + s->staging + " failed: " + c.err.Text());
      return false;
    }
    M doc;
    bool found = c.value->Next(doc);
    Error readErr = c.value->Err();
    c.value->Close();
    if (readErr) {
      out_.err = Error::New("probing " + s->staging + " failed: " + readErr.Text());
      return false;
    }
    out_.chosen[key] = found ? s->staging : s->final;
    return true;
  }

  // The documents of the source's chosen collection; a failed count is
  // taken as more than any size (a step alone from a size stays alone).
  std::int64_t DocsOf(const std::string& key) {
    auto n = env_.db->Count(env_.database, NameOf(key), M::Make());
    return n.err ? std::numeric_limits<std::int64_t>::max() : n.value;
  }

  std::string NameOf(const std::string& key) {
    auto it = out_.chosen.find(key);
    if (it != out_.chosen.end()) return it->second;
    const Source* s = FindSource(key);
    return s ? s->final : key;
  }

  // Moves a staged source into place now (for steps that read its final
  // name), when its probe found a document.
  void Promote(const std::string& key, std::vector<std::string>* lines) {
    const Source* s = FindSource(key);
    if (!s || NameOf(key) != s->staging) return;
    PrintTo(lines, "swap " + s->staging + " -> " + s->final);
    if (Error e = env_.db->RenameCollection(env_.database, s->staging, s->final, true)) {
      PrintTo(lines, "swap " + s->staging + " failed: " + e.Text());
      return;
    }
    out_.chosen[key] = s->final;
    promoted_.insert(key);
    out_.moved.push_back(s->final);
  }

  void Prepare(const std::string& coll, std::vector<std::string>* lines) {
    (void)env_.db->CreateCollection(env_.database, coll);  // an existing one stays as it is
    for (const IndexPlan& ix : plan_.indexes) {
      if (ix.collection != coll) continue;
      docstore::IndexDef def;
      def.name = ix.name;
      def.keys = ix.keys;
      def.background = true;
      def.sparse = true;
      def.dropDups = true;
      if (Error e = env_.db->EnsureIndex(env_.database, coll, def)) {
        PrintTo(lines, "index " + ix.name + " on " + coll + " failed: " + e.Text());
      }
    }
  }

  // The chosen names of the item's sources, in order.
  std::vector<std::string> NamesOf(const Item& item) {
    std::vector<std::string> names;
    names.reserve(item.args.size());
    for (const std::string& key : item.args) names.push_back(NameOf(key));
    return names;
  }

  // Calls the item's step with the names of its sources; its lines go to
  // `lines` when given (a step run beside others), else are printed.
  void CallStep(const Item& item, const std::vector<std::string>& names, ItemOutcome& o,
                std::vector<std::string>* lines = nullptr) {
    auto print = [&](const std::string& line) { PrintTo(lines, line); };
    std::string label = "step " + std::to_string(item.number) + " " + item.name;
    auto fn = steps_.find(item.name);
    if (fn == steps_.end() || !fn->second) {
      print(label + ": not built yet");
      o.text = "not built yet";
      return;
    }
    o.ran = true;
    // What the step uses stays loaded until it ends (the handle goes with
    // this call, also when the step throws).
    const std::shared_ptr<void> held = env_.hold ? env_.hold() : nullptr;
    try {
      o.text = fn->second(names);
      o.ok = plan_.okResults.count(o.text) > 0;
    } catch (const std::exception& ex) {
      o.text = std::string("exception: ") + ex.what();
    } catch (...) {
      o.text = "exception";
    }
    if (!o.ok) print(label + ": failed: " + o.text);
  }

  void StartFront() {
    if (env_.wireSocket.empty() || front_) return;
    front_ = std::make_unique<docstore::wire::Server>();
    std::error_code ec;
    fs::create_directories(fs::path(env_.wireSocket).parent_path(), ec);
    frontSession_ = env_.db->Clone();
    // A failure leaves the programs to find the database on their own (for
    // example through a front that already serves this socket).
    if (Error e = front_->Start(frontSession_, env_.wireSocket)) {
      Print("database socket " + env_.wireSocket + " not served: " + e.Text());
    }
  }

  void StopFront() {
    if (!front_) return;
    front_->Stop();
    front_.reset();
    if (frontSession_) frontSession_->Close();
    frontSession_.reset();
  }

  // Starts the item's program and waits for it; its lines go to `lines`
  // when given (a program run beside others, the socket already served),
  // else are printed.
  void StartProgram(const Item& item, ItemOutcome& o, std::vector<std::string>* lines = nullptr) {
    auto print = [&](const std::string& line) { PrintTo(lines, line); };
    if (!lines) StartFront();
    // As a step's: what the program uses is the run's, not the pages' (see
    // CallStep), also for what the store loads again once the run is over.
    const std::shared_ptr<void> held = env_.hold ? env_.hold() : nullptr;
    fs::path path(env_.programFolder);
    for (const std::string& part : item.programPath) path /= part;
    ProgramResult r = RunProgram({path.string()});
    o.ran = r.exitCode >= 0;
    o.ok = !r.err;
    o.text = Trimmed(r.output);
    print(item.outputLabel + " " + o.text);
    if (r.err) print("program " + std::to_string(item.number) + " " + item.name + ": failed: " + r.err.Text());
  }

  std::set<std::string> CollectionSet() {
    std::set<std::string> out;
    auto names = env_.db->CollectionNames(env_.database);
    for (const std::string& n : names.value) out.insert(n);
    return out;
  }

  // The outcome of the last item that writes staging, if any item does.
  const ItemOutcome* LastWriter(const std::string& staging) const {
    const ItemOutcome* found = nullptr;
    for (const Item& item : plan_.items) {
      if (std::find(item.writes.begin(), item.writes.end(), staging) == item.writes.end()) continue;
      auto it = outcomes_.find(item.number);
      found = it == outcomes_.end() ? nullptr : &out_.items[it->second];
    }
    return found;
  }

  struct Move {
    std::string staging;
    std::string final;
  };

  // Whether the staging twin of final replaces it; else why not.
  std::optional<std::string> KeepReason(const std::string& final, const std::set<std::string>& names,
                                        bool hasWriter, const ItemOutcome* writer) {
    std::string staging = final + "_temp";
    if (hasWriter && (!writer || !writer->ok)) {
      if (!writer || !writer->ran) return std::string("its item did not run");
      return std::string("its item failed");
    }
    if (!names.count(staging)) return std::string("nothing was written");
    auto n = env_.db->Count(env_.database, staging, M::Make());
    if (n.err) return "counting " + staging + " failed: " + n.err.Text();
    if (n.value == 0 && names.count(final)) return std::string("nothing was written");
    return std::nullopt;
  }

  bool HasWriter(const std::string& staging) const {
    for (const Item& item : plan_.items) {
      if (std::find(item.writes.begin(), item.writes.end(), staging) != item.writes.end()) return true;
    }
    return false;
  }

  void DecideSwap() {
    const std::shared_ptr<void> held = env_.hold ? env_.hold() : nullptr;  // as CallStep's
    moves_.clear();
    auto names = CollectionSet();
    auto keep = [&](const std::string& final, const std::string& why, bool dropStaging) {
      Print("keep " + final + ": " + why);
      out_.kept.push_back(final);
      std::string staging = final + "_temp";
      if (dropStaging && names.count(staging)) (void)env_.db->DropCollection(env_.database, staging);
    };
    auto decide = [&](const std::string& final, bool dropStagingWhenKept) {
      std::string staging = final + "_temp";
      bool hasWriter = HasWriter(staging);
      auto why = KeepReason(final, names, hasWriter, hasWriter ? LastWriter(staging) : nullptr);
      if (why) {
        keep(final, *why, dropStagingWhenKept);
      } else {
        moves_.push_back({staging, final});
      }
    };

    // The report collections follow the gate source: only a newly imported
    // extract gets new reports.
    const Source* gate = FindSource(plan_.reportGateSource);
    bool gated = gate && NameOf(gate->key) == gate->staging;
    if (gated) {
      for (const std::string& r : plan_.reports) decide(r, false);
    }
    for (const std::string& key : plan_.stagedExtracts) {
      const Source* s = FindSource(key);
      if (!s || promoted_.count(key)) continue;
      if (NameOf(key) == s->staging) moves_.push_back({s->staging, s->final});
    }
    for (const std::string& d : plan_.derived) decide(d, true);
  }

  void MoveAll(ItemOutcome& o) {
    const std::shared_ptr<void> held = env_.hold ? env_.hold() : nullptr;  // as CallStep's
    o.ran = true;
    o.ok = true;
    // The plan goes into the record before the first rename: a process that
    // dies part-way has the swap finished at its next start (FinishRecordedSwap).
    toolkit::List plan = toolkit::List::Make();
    for (const Move& m : moves_) plan.push_back(Value(M{{"from", Value(m.staging)}, {"to", Value(m.final)}}));
    rec_.Set(kSwapPlanKey, Value(plan));
    if (!moves_.empty() && Save()) {
      // Without a recorded plan the swap is not started: nothing is half moved.
      for (const Move& m : moves_) out_.kept.push_back(m.final);
      o.ok = false;
      o.text = "the swap plan could not be recorded";
      moves_.clear();
      return;
    }
    // One run's collections go into place together: a reader finds the
    // whole previous run or the whole new one (where the store can; see
    // docstore::Session::RenameCollections).
    std::vector<docstore::CollectionMove> renames;
    for (const Move& m : moves_) {
      Print("swap " + m.staging + " -> " + m.final);
      renames.push_back({m.staging, m.final});
    }
    // Alone under the publish guard: a request reading several of these
    // tables finds them all of the run before or all of this one.
    auto moved = [&] {
      const toolkit::PublishGuard::Alone alone = toolkit::PublishGuard::Shared().Publish();
      if (alone.Late() > 0) Print("swap: " + std::to_string(alone.Late()) + " requests still reading; swapped beside them");
      return env_.db->RenameCollections(env_.database, renames);
    }();
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      if (i < moved.value) {
        out_.moved.push_back(moves_[i].final);
        continue;
      }
      if (i == moved.value) Print("swap " + moves_[i].staging + " failed: " + moved.err.Text());
      out_.kept.push_back(moves_[i].final);
      o.ok = false;
    }
    moves_.clear();
  }

  const RunPlan& plan_;
  const StepTable& steps_;
  RunEnv& env_;
  M& rec_;
  RunResult& out_;
  std::map<int, std::size_t> outcomes_;
  std::set<std::string> promoted_;
  std::vector<Move> moves_;
  std::set<std::string> unfinished_;
  std::unique_ptr<docstore::wire::Server> front_;
  std::shared_ptr<docstore::Session> frontSession_;
};

}  // namespace

toolkit::Outcome<std::vector<std::string>> FinishRecordedSwap(docstore::Session& db,
                                                               const std::string& database,
                                                               const M& rec) {
  std::vector<std::string> moved;
  const Value planValue = rec.Get(kSwapPlanKey);
  const toolkit::List* plan = planValue.AsList();
  if (!plan) return {moved, {}};
  auto names = db.CollectionNames(database);
  if (names.err) return {moved, names.err};
  std::set<std::string> present(names.value.begin(), names.value.end());
  std::vector<docstore::CollectionMove> renames;
  for (const Value& v : plan->items()) {
    const M* m = v.AsMap();
    if (!m) continue;
    std::string from = m->GetString("from"), to = m->GetString("to");
    if (from.empty() || to.empty() || !present.count(from)) continue;  // moved already
    renames.push_back({from, to});
  }
  auto done = db.RenameCollections(database, renames);
  for (std::size_t i = 0; i < done.value && i < renames.size(); ++i) moved.push_back(renames[i].to);
  return {moved, done.err};
}

RunResult Run(const RunPlan& plan, const StepTable& steps, RunEnv& env, M& rec) {
  RunResult out;
  Runner runner(plan, steps, env, rec, out);
  runner.Go();
  return out;
}

}  // namespace edition::engines::run
