#include "edition/engines/splitexport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "edition/base/folders.h"
#include "edition/base/madefiles.h"
#include "edition/helper/calc.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "office/zip.h"
#include "toolkit/fmt.h"

namespace edition::engines {

namespace fs = std::filesystem;
using toolkit::Error;
using toolkit::M;
using toolkit::Value;

namespace {

std::mutex gInUseMu;
std::multiset<std::string> gInUse;

void Use(const ExportTarget& t) {
  std::lock_guard lk(gInUseMu);
  gInUse.insert(t.Path());
  if (t.split) gInUse.insert(t.PartFolder());
}

void Release(const ExportTarget& t) {
  std::lock_guard lk(gInUseMu);
  auto drop = [](const std::string& p) {
    auto it = gInUse.find(p);
    if (it != gInUse.end()) gInUse.erase(it);
  };
  drop(t.Path());
  if (t.split) drop(t.PartFolder());
}

Error SaveJob(holdra::IConnection& conn, const M& rec) {
  auto q = conn.NewQuery();
  q->From(std::string(kJobCollection))->Save();
  Error e = q->Exec(M{{"data", Value(rec)}});
  q->Close();
  return e;
}

bool EndOfRows(const Error& e) {
  const std::string t = e.Text();
  constexpr std::string_view kEnd = "Not found";
  return t.size() >= kEnd.size() && t.compare(t.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

// Removes what the job wrote (the reserved names stay only on success).
void RemoveOutput(const ExportTarget& t) {
  std::error_code ec;
  fs::remove(t.Path() + ".part", ec);
  fs::remove(t.Path(), ec);
  if (t.split) {
    fs::remove_all(t.PartFolder(), ec);
    fs::remove(t.Path() + ".part", ec);
  }
}

// The workbooks being written, one after the other. Packaging a full one
// (its sheet's rows copied into the file and compressed) is about half of
// an export's work, so it is done by a thread of its own while the next
// part is written; at most one part closes at a time, and its failure is
// reported when the next part is handed over or the last one closed.
class PartWriter {
 public:
  explicit PartWriter(const SplitExport& x) : x_(x) {}
  ~PartWriter() { (void)Settle(); }
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // The path of workbook n (1-based) and where it is written meanwhile.
  std::string FinalPath(std::int64_t n) const {
    return x_.target.split ? x_.target.PartFolder() + "/" + PartFileName(x_.partName, n)
                           : x_.target.Path();
  }
  std::string WorkPath(std::int64_t n) const { return FinalPath(n) + ".part"; }

  Error Open(std::int64_t n) {
    n_ = n;
    inPart_ = 0;
    office::XlsxOptions opt;
    opt.constantMemory = true;
    auto wb = office::XlsxWorkbook::Open(WorkPath(n), opt);
    if (wb.err) return wb.err;
    wb_ = std::move(wb.value);
    auto s = wb_->AddSheet(x_.sheet);
    if (s.err) return s.err;
    sheet_ = s.value;
    if (x_.headerWithoutRows) return Header();
    return {};
  }
  // Writes one row, its texts taken.
  Error Row(std::vector<std::string>& texts) {
    if (inPart_ == 0 && !x_.headerWithoutRows) {
      if (Error e = Header()) return e;
    }
    ++inPart_;
    cells_.clear();
    for (std::string& t : texts) cells_.emplace_back(std::move(t));
    return wb_->WriteRow(sheet_, cells_, x_.dataStyle);
  }
  // Gives the open workbook to the closing thread, once the part before it
  // is closed (that part's failure is returned, and this one stays open).
  Error HandOver() {
    if (Error e = Settle()) return e;
    if (!wb_) return {};
    closer_ = std::jthread([this, wb = std::move(wb_), n = n_]() mutable {
      closed_ = Place(std::move(wb), n);
    });
    return {};
  }
  // Closes the open workbook and waits until every part is in place.
  Error Close() {
    if (Error e = HandOver()) return e;
    return Settle();
  }
  std::int64_t InPart() const { return inPart_; }
  std::int64_t Number() const { return n_; }
  // Stops writing: waits for a part being closed and drops the open one.
  void Abandon() {
    (void)Settle();
    if (wb_) (void)wb_->Close();
    wb_.reset();
    std::error_code ec;
    fs::remove(WorkPath(n_), ec);
  }

 private:
  Error Header() {
    cells_.assign(x_.header.begin(), x_.header.end());
    return wb_->WriteRow(sheet_, cells_, x_.headerStyle);
  }
  // Writes workbook n's file and renames it to its final name.
  Error Place(std::unique_ptr<office::XlsxWorkbook> wb, std::int64_t n) const {
    Error e = wb->Close();
    wb.reset();
    if (e) return e;
    std::error_code ec;
    fs::rename(WorkPath(n), FinalPath(n), ec);
    if (ec) return Error::New("cannot place " + FinalPath(n) + ": " + ec.message());
    return {};
  }
  // Waits for the part being closed; its failure.
  Error Settle() {
    if (closer_.joinable()) closer_.join();
    Error e = closed_;
    closed_ = {};
    return e;
  }

  const SplitExport& x_;
  std::unique_ptr<office::XlsxWorkbook> wb_;
  int sheet_ = 0;
  std::int64_t n_ = 0;
  std::int64_t inPart_ = 0;
  std::vector<office::XlsxValue> cells_;  // the row being written
  Error closed_;          // set by the closing thread, read once it is joined
  std::jthread closer_;   // last: joined before the members it uses go
};

// The rows of the export, read ahead: a thread of its own opens the
// cursor, fetches the documents and turns each into its cells, at most
// kAhead rows in front of the writer, so the reading and the writing of the
// workbooks go on at once. The cursor is opened, read and closed on that
// thread alone; the row function runs there, one document at a time.
class RowFeed {
 public:
  static constexpr std::size_t kAhead = 1024;

  // x.conn must be set.
  explicit RowFeed(const SplitExport& x) : x_(x) {
    reader_ = std::jthread([this](std::stop_token st) { Read(st); });
  }
  ~RowFeed() { Stop(); }
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // Waits until the cursor is open; the failure text when it is not.
  std::string Opened() {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return opened_ || ended_; });
    return opened_ ? std::string() : failure_;
  }
  // The next row's cells: true with a row; false at the end, with the
  // failure text when the reading failed.
  bool Next(std::vector<std::string>& cells, std::string& failure) {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return !rows_.empty() || ended_; });
    if (rows_.empty()) {
      failure = failure_;
      return false;
    }
    cells = std::move(rows_.front());
    rows_.pop_front();
    changed_.notify_all();
    return true;
  }
  // Ends the reading (the cursor closed) and waits for the thread.
  void Stop() {
    if (!reader_.joinable()) return;
    reader_.request_stop();
    {
      std::lock_guard lk(mu_);  // the reader waits on changed_ under mu_
      changed_.notify_all();
    }
    reader_.join();
  }

 private:
  void Read(std::stop_token st) {
    auto end = [&](std::string why) {
      std::lock_guard lk(mu_);
      failure_ = std::move(why);
      ended_ = true;
      changed_.notify_all();
    };
    std::shared_ptr<holdra::IQuery> q = x_.conn->NewQuery();
    q->Command("pipe", Value(x_.pipeline))->From(x_.collection);
    auto c = q->Cursor(M());
    if (!c.value) {
      q->Close();
      return end(std::string(kNoCursorText) + (c.err ? " " + c.err.Text() : ""));
    }
    {
      std::lock_guard lk(mu_);
      opened_ = true;
      changed_.notify_all();
    }
    std::string why;
    while (!st.stop_requested()) {
      Value doc{M::Make()};
      if (Error e = c.value->Fetch(doc, 1, false)) {
        if (!EndOfRows(e)) why = "115. " + e.Text();
        break;
      }
      const M* m = doc.AsMap();
      if (!m) continue;
      std::vector<std::string> cells = x_.row ? x_.row(*m) : std::vector<std::string>{};
      std::unique_lock lk(mu_);
      changed_.wait(lk, [&] { return rows_.size() < kAhead || st.stop_requested(); });
      if (st.stop_requested()) break;
      rows_.push_back(std::move(cells));
      changed_.notify_all();
    }
    c.value->Close();
    q->Close();
    end(std::move(why));
  }

  const SplitExport& x_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<std::string>> rows_;  // read, not yet written
  bool opened_ = false;
  bool ended_ = false;
  std::string failure_;  // why the reading ended early, once ended_
  std::jthread reader_;  // last: joined before the members it uses go
};

}  // namespace

std::int64_t PartCount(std::int64_t rows, std::int64_t perPart) {
  if (rows <= 0 || perPart <= 0) return 0;
  std::int64_t parts = std::int64_t(Round(double(rows / perPart), 0.5, 0));
  if (parts * perPart < rows) ++parts;
  return parts;
}

std::string PartFileName(std::string_view base, std::int64_t part) {
  if (part <= 1) return std::string(base) + ".xlsx";
  return std::string(base) + "Part" + std::to_string(part) + ".xlsx";
}

toolkit::Outcome<ExportTarget> ReserveExport(const std::string& folder, std::string_view prefix,
                                             bool split,
                                             std::chrono::system_clock::time_point t) {
  if (Error e = EnsureFolder(folder)) return {{}, Error::New("cannot make " + folder + ": " + e.Text())};
  for (int attempt = 0; attempt < 8; ++attempt) {
    ExportTarget out;
    out.folder = folder;
    out.name = ExportFileName(prefix, "", t);
    out.split = split;
    const int fd = ::open(out.Path().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kUserFileMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return {{}, Error::New("cannot create " + out.Path() + ": " + std::strerror(errno))};
    }
    ::close(fd);
    if (split && ::mkdir(out.PartFolder().c_str(), kUserFolderMode) != 0) {
      const int err = errno;
      ::unlink(out.Path().c_str());
      if (err == EEXIST) continue;
      return {{}, Error::New("cannot create " + out.PartFolder() + ": " + std::strerror(err))};
    }
    return {out, {}};
  }
  return {{}, Error::New("no free export name in " + folder)};
}

JobOutcome RunSplitExport(const SplitExport& x, std::stop_token stop) {
  JobOutcome out;
  // The workbook is its owner's from now on: served to them alone, and
  // counted against their quota as it grows.
  edition::RecordMadeFile(x.target.Path(), x.owner);
  auto save = [&](std::string_view status) {
    if (!x.conn || !x.keepRecord) return;
    if (Error e = SaveJob(*x.conn, JobRecord(x.jobId, status, x.target.FileName(), out.error,
                                             out.rows, x.total))) {
      toolkit::Println("Gagal Insert", e.Text());
    }
  };
  PartWriter part(x);
  std::optional<RowFeed> feed;
  // A failed job keeps "Running", says why, and leaves no partial files.
  auto fail = [&](std::string why) {
    if (feed) feed->Stop();
    part.Abandon();
    RemoveOutput(x.target);
    out.error = std::move(why);
    out.done = false;
    toolkit::Println("Export " + x.target.FileName() + ": " + out.error);
    save(kJobRunning);
    return out;
  };

  if (!x.conn) return fail(std::string(kNoCursorText));
  feed.emplace(x);
  if (std::string why = feed->Opened(); !why.empty()) return fail(why);

  if (Error e = part.Open(1)) return fail("Gagal Save " + e.Text());
  std::int64_t sinceSaved = 0;
  std::vector<std::string> cells;
  for (;;) {
    if (stop.stop_requested()) return fail("interrupted");
    std::string why;
    if (!feed->Next(cells, why)) {
      if (!why.empty()) return fail(why);
      break;
    }
    if (x.target.split && part.InPart() >= x.rowsPerPart) {
      if (Error e = part.HandOver()) return fail("Gagal Save " + e.Text());
      if (Error e = part.Open(part.Number() + 1)) return fail("Gagal Save " + e.Text());
    }
    if (Error e = part.Row(cells)) return fail("Gagal Save " + e.Text());
    ++out.rows;
    if (++sinceSaved >= x.progressEvery) {
      sinceSaved = 0;
      save(kJobRunning);
    }
  }
  feed->Stop();
  if (Error e = part.Close()) return fail("Gagal Save " + e.Text());
  if (x.target.split) {
    Error zerr;
    office::ExtractDirectory(x.target.PartFolder(), &zerr);
    if (zerr) return fail("zip: " + zerr.Text());
  }
  out.done = true;
  save(kJobDone);
  return out;
}

Error StartSplitExport(SplitExport x, ExportRunner& runner) {
  if (!x.conn) {
    RemoveOutput(x.target);
    return Error::New("no database connection");
  }
  // An owner at their quota: refused before any record is saved.
  if (!runner.HasRoom(x.owner)) {
    RemoveOutput(x.target);
    return Error::New(std::string(kExportBusyText));
  }
  x.jobId = toolkit::ObjectId::New();
  if (Error e = SaveJob(*x.conn, JobRecord(x.jobId, kJobRunning, x.target.FileName(), "", 0,
                                           x.total))) {
    RemoveOutput(x.target);
    return e;
  }
  Use(x.target);
  // Its owner's from the moment its name is handed out: the page asks for
  // it at once, and is told to wait (not refused) while the job is queued.
  edition::RecordMadeFile(x.target.Path(), x.owner);
  const ExportTarget target = x.target;
  auto shared = std::make_shared<SplitExport>(std::move(x));
  const std::string owner = shared->owner;
  Error queued = runner.QueueTask(owner, target.FileName(), [shared](std::stop_token st) {
    JobOutcome r = RunSplitExport(*shared, st);
    Release(shared->target);
    return r;
  });
  if (queued) {
    Release(target);
    JobOutcome gone;
    gone.error = queued.Text();
    (void)SaveJob(*shared->conn, JobRecord(shared->jobId, kJobRunning, target.FileName(),
                                           gone.error, 0, shared->total));
    RemoveOutput(target);
    return Error::New(gone.error);
  }
  return {};
}

bool ExportInUse(const std::string& path) {
  std::lock_guard lk(gInUseMu);
  return gInUse.count(path) > 0;
}

std::int64_t WipeOldExports(const std::string& folder, std::string_view prefix,
                            std::chrono::seconds maxAge) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> old;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code tec;
    const auto mtime = fs::last_write_time(it->path(), tec);
    if (tec || now - mtime <= maxAge) continue;
    old.push_back(it->path());
  }
  std::int64_t removed = 0;
  for (const fs::path& p : old) {
    // A part file's ".part" shares the name of what it becomes.
    std::string key = p.string();
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ".part") == 0) key.resize(key.size() - 5);
    if (ExportInUse(key)) continue;
    std::error_code rec;
    if (fs::remove_all(p, rec) > 0 && !rec) ++removed;
  }
  return removed;
}

}  // namespace edition::engines
