// The data-intake routes both editions serve from one body (upload page,
// upload, upload records, import), run once through each edition's own route
// table, profile, kinds and database: the live edition over the
// access-control store's database, the 2016 edition over a database of its
// own. Where the editions differ the case tables carry one expectation per
// edition; everything else is expected alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "2016/controllers/upload.h"
#include "demogen/demogen.h"
#include "2016/controllers/upload_kinds.h"
#include "2016/webext/profile.h"
#include "edition/engines/import.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/upload.h"
#include "faultconn.h"
#include "live/controllers/upload.h"
#include "live/controllers/upload_kinds.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

namespace eng = edition::engines;
namespace fs = std::filesystem;

using toolkit::M;
using toolkit::Value;

struct Part {
  std::string name;      // form field
  std::string filename;  // empty: a value field
  std::string content;
};

// A multipart/form-data body with the boundary "NvxBoundary42".
std::string Multipart(const std::vector<Part>& parts) {
  std::string b;
  for (const Part& p : parts) {
    b += "--NvxBoundary42\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) {
      std::string quoted;
      for (char c : p.filename) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
      }
      b += "; filename=\"" + quoted + "\"\r\nContent-Type: text/plain";
    }
    b += "\r\n\r\n" + p.content + "\r\n";
  }
  b += "--NvxBoundary42--\r\n";
  return b;
}

class IntakeTest : public testsupport::RouteTest, public ::testing::WithParamInterface<std::string> {
 protected:
  bool Is2016() const { return GetParam() == "2016"; }

  void SetUp() override {
    StoreTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "intake-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    info_ = db_->Info();
    if (Is2016()) {
      // The 2016 database: same engine folder, a database of its own.
      info_->Database = "ocir2016";
      auto made = holdra::NewConnection("mongo", info_);
      ASSERT_FALSE(made.err) << made.err.Text();
      edConn_ = made.value;
      ASSERT_FALSE(edConn_->Connect());
      StartEditionRoutes(ed2016::Profile(), edConn_, "");
    } else {
      edConn_ = conn_;
      StartEditionRoutes(live::Profile(), conn_, "");
    }
    base_->Path = dir_;
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = Is2016() ? INTAKE_2016_VIEWS_DIR : INTAKE_LIVE_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    // Background tasks: a connection of their own, each kept to count its
    // queries; held back while gate_ is closed.
    auto connect = [this]() -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return open_; });
      }
      auto made = holdra::NewConnection("mongo", info_);
      if (made.err) return {nullptr, made.err};
      if (toolkit::Error e = made.value->Connect()) return {nullptr, e};
      auto seam = std::make_shared<testsupport::FaultConnection>(made.value);
      std::lock_guard lock(mu_);
      tasks_.push_back(seam);
      return {seam, {}};
    };
    if (Is2016()) {
      auto c = std::make_shared<ed2016::UploadController>(base_);
      c->connect = connect;
      c->guard = &guard_;
      ASSERT_NO_FATAL_FAILURE(Register(c, cfg));
    } else {
      auto c = std::make_shared<live::UploadController>(base_);
      c->connect = connect;
      c->guard = &guard_;
      ASSERT_NO_FATAL_FAILURE(Register(c, cfg));
    }
    profile_.DefaultAdminLogin = "chief";
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Session("chief", "pw-chief");
    user_ = NewSession("pat", "pw-pat");
  }

  void TearDown() override {
    Open();
    guard_.JoinAll();
    tasks_.clear();
    if (Is2016() && edConn_) edConn_->Close();
    edConn_.reset();
    RouteTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

  const eng::ImportSettings& Kinds() const {
    return Is2016() ? ed2016::UploadKinds() : live::LiveImportSettings();
  }
  const eng::UploadKind& Dv() const { return *eng::FindKind(Kinds(), "DV_x.txt"); }

  // A DV extract: a header and `rows` data lines over the edition's DV
  // columns, each line ended by CRLF. Row i holds "<column>-<i>" in every
  // column but "servicefte", which takes fte(i).
  std::string DvExtract(int rows, const std::function<std::string(int)>& fte) const {
    const std::vector<std::string>& cols = Dv().columns;
    std::string text;
    for (std::size_t c = 0; c < cols.size(); ++c) text += (c ? "|" : "") + cols[c];
    text += "\r\n";
    for (int i = 1; i <= rows; ++i) {
      for (std::size_t c = 0; c < cols.size(); ++c) {
        text += c ? "|" : "";
        text += cols[c] == "servicefte" ? fte(i) : cols[c] + "-" + std::to_string(i);
      }
      text += "\r\n";
    }
    return text;
  }

  Answer Upload(const std::string& filename, const std::string& content,
                const std::string& cookie = "") {
    wendle::HttpRequest r;
    r.Method = "POST";
    r.RequestURI = "/" + profile_.Name + "/upload/doupload";
    r.Path = r.RequestURI;
    r.RemoteAddr = "127.0.0.1:5555";
    r.Headers.Set("Cookie",
                  std::string(wendle::SessionCookieId) + "=" + (cookie.empty() ? admin_ : cookie));
    r.Headers.Set("Content-Type", "multipart/form-data; boundary=NvxBoundary42");
    r.SetBody(Multipart({{"delimiter", "", "|"}, {"UploadFile", filename, content}}));
    wendle::ResponseWriter w;
    server_->Serve(r, w);
    w.Finish();
    Answer a{w.Status(), w.SentHeaders().Get("Location"), w.Body(), Value(), w.SentHeaders(), ""};
    if (toolkit::Unjson(a.body, a.json)) a.json = Value();
    return a;
  }
  Answer Call(const std::string& method, const std::string& body = "", const std::string& cookie = "") {
    prefix_ = "/" + profile_.Name + "/upload/";
    return RouteTest::Call(method, body, cookie.empty() ? admin_ : cookie);
  }
  // Imports the record and waits for the import to end.
  Answer Process(const std::string& id, const std::string& cookie = "") {
    Answer a = Call("doprocess", "{\"_id\":\"" + id + "\"}", cookie);
    guard_.JoinAll();
    return a;
  }
  std::vector<M> Logs() {
    std::vector<M> out;
    const Value data = Call("getuploadlog").Map().Get("Data");
    if (const toolkit::List* l = data.AsList()) {
      for (const Value& v : l->items()) out.push_back(v.ToMap());
    }
    return out;
  }
  M Log(const std::string& id) {
    for (const M& r : Logs()) {
      if (r.GetString("_id") == id) return r;
    }
    ADD_FAILURE() << "no upload record " << id;
    return M();
  }
  // Uploads and gives the new record's id.
  std::string Stored(const std::string& filename, const std::string& content) {
    std::set<std::string> before;
    for (const M& r : Logs()) before.insert(r.GetString("_id"));
    Answer a = Upload(filename, content);
    EXPECT_FALSE(a.IsError()) << a.body;
    for (const M& r : Logs()) {
      if (!before.count(r.GetString("_id"))) return r.GetString("_id");
    }
    ADD_FAILURE() << "nothing stored: " << a.body;
    return "";
  }

  std::shared_ptr<docstore::Session> EdRaw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(edConn_)->SharedSession();
  }
  std::string EdDb() const { return info_->Database; }
  std::vector<M> EdDocs(const std::string& coll, const M& filter = M()) {
    docstore::FindOptions def;
    def.filter = filter;
    auto cur = EdRaw()->Find(EdDb(), coll, def);
    std::vector<M> out;
    if (cur.err) return out;
    M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }
  std::int64_t EdCount(const std::string& coll, const M& filter = M()) {
    return std::int64_t(EdDocs(coll, filter).size());
  }
  void EdPut(const std::string& coll, const M& doc) {
    ASSERT_FALSE(EdRaw()->Insert(EdDb(), coll, doc));
  }
  // Saves of upload records made by the background tasks.
  int TaskUploadLogQueries() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& t : tasks_) n += t->Queries("UploadLog");
    return n;
  }

  std::string dir_, admin_;
  std::shared_ptr<holdra::ConnectionInfo> info_;
  std::shared_ptr<holdra::IConnection> edConn_;
  eng::RunGuard guard_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  std::vector<std::shared_ptr<testsupport::FaultConnection>> tasks_;
};

INSTANTIATE_TEST_SUITE_P(Editions, IntakeTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "ed" + info.param; });

double Dbl(const Value& v) {
  if (const double* d = v.AsDouble()) return *d;
  ADD_FAILURE() << "not a floating number: " << toolkit::JsonString(v);
  return -1;
}

TEST_P(IntakeTest, TwentyFiveRowExtractUploadsAndImports) {
  const std::vector<std::string> ftes = {"1.2345678", "abc", "-2.5000005", "7", ""};
  const std::string text =
      DvExtract(25, [&](int i) { return ftes[std::size_t(i - 1) % ftes.size()]; });
  Answer up = Upload("C:\\extracts\\DV_2016_Q1.txt", text);
  ASSERT_FALSE(up.IsError()) << up.body;
  EXPECT_EQ(up.Message(), "Data Upload is Running");
  const std::string folder = up.Map().GetString("Data");
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_) / profile_.Name / "upload");
  std::vector<M> logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  const M rec = logs[0];
  EXPECT_EQ(rec.GetString("filename"), "DV_2016_Q1.txt");
  EXPECT_EQ(rec.GetString("filepath"), folder);
  EXPECT_EQ(toolkit::ToInt(rec.Get("rows")), 25);
  EXPECT_EQ(toolkit::ToInt(rec.Get("status")), eng::kUploadStored);

  // Rows of an earlier import of the kind.
  EdPut(Dv().target, M{{"file", Value("earlier")}});
  Answer run = Process(rec.GetString("_id"));
  EXPECT_FALSE(run.IsError()) << run.body;
  EXPECT_EQ(run.Message(), "Data Process Run");
  M done = Log(rec.GetString("_id"));
  EXPECT_EQ(toolkit::ToInt(done.Get("status")), eng::kUploadDone);
  EXPECT_EQ(toolkit::ToInt(done.Get("insertedrows")), 25);
  EXPECT_EQ(toolkit::ToInt(done.Get("isgenerated")), 0);
  // Decimals in floating columns are kept: nothing is counted as rounded.
  EXPECT_FALSE(done.Has("roundedvalues"));
  // 2016 replaces the kind's content; live adds to its staging.
  EXPECT_EQ(EdCount(Dv().target), Is2016() ? 25 : 26);
  // Progress: 2016 saves at 2, 4, ..., 24 and then 25 with status 3; live at
  // most once per step.
  if (Is2016()) {
    EXPECT_EQ(TaskUploadLogQueries(), 13);
  } else {
    EXPECT_GE(TaskUploadLogQueries(), 1);
    EXPECT_LE(TaskUploadLogQueries(), 13);
  }

  const std::string path = folder + "/DV_2016_Q1.txt";
  struct Want {
    int row;
    double fte;
  };
  for (const Want& w : std::vector<Want>{{1, 1.234568}, {2, 0}, {3, -2.500001}, {4, 7}, {5, 0}}) {
    const std::string key = Dv().columns[0] + "-" + std::to_string(w.row);
    std::vector<M> got = EdDocs(Dv().target, M{{Dv().columns[0], Value(key)}});
    ASSERT_EQ(got.size(), 1u) << key;
    EXPECT_DOUBLE_EQ(Dbl(got[0].Get("servicefte")), w.fte) << key;
    EXPECT_EQ(got[0].GetString("file"), path);
    // The last value of a CRLF line has no carriage return.
    const std::string& last = Dv().columns.back();
    EXPECT_EQ(got[0].GetString(last), last + "-" + std::to_string(w.row));
    EXPECT_NE(got[0].Get("_id").AsObjectId(), nullptr);
  }
}

TEST_P(IntakeTest, FteIsAWholeNumberRoundedHalfAwayFromZero) {
  const eng::UploadKind& fte = *eng::FindKind(Kinds(), "FTE_x.txt");
  EXPECT_EQ(fte.target, Is2016() ? "FTEResource" : "FTECore_temp");
  struct Case {
    std::string text;
    std::int64_t want;
  };
  const std::vector<Case> cases = {{"2.5", 3}, {"7", 7},   {"x", 0}, {"-2.5", -3},
                                   {"2.4999", 2}, {"", 0}, {"7.0", 7}};
  std::string text;
  for (std::size_t c = 0; c < fte.columns.size(); ++c) text += (c ? "|" : "") + fte.columns[c];
  text += "\r\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t c = 0; c < fte.columns.size(); ++c) {
      text += c ? "|" : "";
      text += fte.columns[c] == "fte" ? cases[i].text : "row" + std::to_string(i);
    }
    text += "\r\n";
  }
  const std::string id = Stored("FTE_2016.txt", text);
  EXPECT_EQ(Process(id).Message(), "Data Process Run");
  EXPECT_EQ(toolkit::ToInt(Log(id).Get("insertedrows")), std::int64_t(cases.size()));
  // The record says how many values took a fraction the store drops.
  EXPECT_EQ(toolkit::ToInt(Log(id).Get("roundedvalues")), 3) << toolkit::JsonString(Value(Log(id)));
  const std::string first = fte.columns[0] == "fte" ? fte.columns[1] : fte.columns[0];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    std::vector<M> got = EdDocs(fte.target, M{{first, Value("row" + std::to_string(i))}});
    ASSERT_EQ(got.size(), 1u);
    const Value v = got[0].Get("fte");
    ASSERT_NE(v.AsInt64(), nullptr) << toolkit::JsonString(v);
    EXPECT_EQ(*v.AsInt64(), cases[i].want);
  }
}

TEST_P(IntakeTest, LinesWithoutTheDelimiter) {
  const auto fte = [](int) { return std::string("1"); };
  const std::string good = DvExtract(25, fte);
  // The text after the header and ten rows (each line ends in CRLF).
  std::size_t cut = 0;
  for (int i = 0; i < 11; ++i) cut = good.find("\r\n", cut) + 2;
  struct Case {
    std::string name, text;
    std::string answer;           // of doprocess
    std::int64_t status, rows;    // record after; rows of this file in the target
    bool earlierKept;             // rows of an earlier import stay
  };
  const std::vector<Case> cases = {
      {"no delimiter in the header", "header without it\r\n" + good.substr(good.find("\r\n") + 2),
       std::string(eng::kDelimiterNotMatchAnswer), eng::kUploadStored, 0, true},
      {"a line without the delimiter after ten rows",
       good.substr(0, cut) + "garbage\r\n" + good.substr(cut), "Data Process Run", eng::kUploadStored,
       0, true},
      // 2016 stops at an empty line; live skips it. Nothing of a file that
      // stops part-way is served (2016 replaces its target with whole files).
      {"an empty line after ten rows", good.substr(0, cut) + "\r\n" + good.substr(cut),
       "Data Process Run", Is2016() ? eng::kUploadStored : eng::kUploadDone, Is2016() ? 0 : 25,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(EdRaw()->RemoveAll(EdDb(), Dv().target, M()).err);
    EdPut(Dv().target, M{{"file", Value("earlier")}});
    const std::string id = Stored("DV_case" + std::to_string(++n) + ".txt", c.text);
    Answer a = Process(id);
    EXPECT_EQ(a.Message(), c.answer) << a.body;
    M rec = Log(id);
    EXPECT_EQ(toolkit::ToInt(rec.Get("status")), c.status);
    if (c.status == eng::kUploadStored) {
      EXPECT_EQ(rec.GetString("error"), eng::kDelimiterNotMatch);
    }
    const std::string path = rec.GetString("filepath") + "/" + rec.GetString("filename");
    EXPECT_EQ(EdCount(Dv().target, M{{"file", Value(path)}}), c.rows);
    EXPECT_EQ(toolkit::ToInt(rec.Get("insertedrows")), c.rows);
    EXPECT_EQ(EdCount(Dv().target, M{{"file", Value("earlier")}}), c.earlierKept ? 1 : 0);
  }
}

TEST_P(IntakeTest, UnknownKindNeverEmptiesAnything) {
  EdPut(Dv().target, M{{"file", Value("earlier")}});
  for (const std::string name : {"dv_2016.txt", "DV.txt", "XX_2016.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = "a|b\r\n1|2\r\n";
    if (!Is2016()) {
      // Live refuses the file before storing it.
      Answer a = Upload(name, text);
      EXPECT_TRUE(a.IsError());
      EXPECT_EQ(a.Message(), eng::UnknownKindMessage(Kinds(), name));
      EXPECT_TRUE(Logs().empty());
      continue;
    }
    const std::string id = Stored(name, text);
    const M before = Log(id);
    Answer a = Process(id);
    EXPECT_TRUE(a.IsError());
    EXPECT_EQ(a.Message(), "Delete fail: " + eng::UnknownKindMessage(Kinds(), name));
    EXPECT_EQ(toolkit::JsonString(Value(Log(id))), toolkit::JsonString(Value(before)));
  }
  EXPECT_EQ(EdCount(Dv().target), 1);
  EXPECT_TRUE(tasks_.empty());
}

TEST_P(IntakeTest, AnUploadWithoutAFileIsAFailure) {
  // The form's file field sent as a plain value: no file part at all.
  Answer a = Upload("", "not a file");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), edition::routes::kNoUploadFile);
  EXPECT_TRUE(Logs().empty());
}

TEST_P(IntakeTest, OnlyAdministratorsLoadData) {
  const std::string id = Stored("DV_rights.txt", DvExtract(2, [](int) { return "1"; }));
  for (const Answer& a :
       {Upload("DV_other.txt", "a|b\r\n", user_), Process(id, user_)}) {
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message(), edition::routes::kAdministratorRequired);
  }
  EXPECT_EQ(Logs().size(), 1u);
  EXPECT_EQ(toolkit::ToInt(Log(id).Get("status")), eng::kUploadStored);
  EXPECT_EQ(EdCount(Dv().target), 0);
  // Every user sees the page and the records; no session: the login page.
  EXPECT_EQ(Call("default", "", user_).status, 200);
  EXPECT_FALSE(Call("getuploadlog", "", user_).IsError());
  for (const char* m : {"default", "doupload", "getuploadlog", "doprocess"}) {
    prefix_ = "/" + profile_.Name + "/upload/";
    EXPECT_EQ(RouteTest::Call(m, "", "").status, 307) << m;
  }
}

TEST_P(IntakeTest, OnlyAdministratorsMaySendLargeFilesAndTheyGoToTheUploadFolder) {
  // What a process ended mid-upload left, beside a stored extract that stays.
  const fs::path folder = fs::path(eng::UploadFolderPath(edition::routes::WithPolicy(*base_, Kinds()), dir_, ""));
  fs::create_directories(folder / "202601010000");
  std::ofstream(folder / "upload-abcdefghijklmnopqrstuvwx.part") << "partial";
  std::ofstream(folder / "202601010000" / "DV_kept.txt") << "a|b\r\n";
  std::ofstream(folder / "notes.part") << "not a spool file";
  wendle::App app;
  edition::routes::GuardUploadBodies(app, *base_, Kinds());
  EXPECT_FALSE(fs::exists(folder / "upload-abcdefghijklmnopqrstuvwx.part"));
  EXPECT_TRUE(fs::exists(folder / "202601010000" / "DV_kept.txt"));
  EXPECT_TRUE(fs::exists(folder / "notes.part"));

  const std::string route = "/" + profile_.Name + "/upload/doupload";
  server_->AllowLargeBody(route, {app.LargeBodyAccess, app.LargeBodySpoolFolder});
  auto policy = [&](const std::string& cookie) {
    wendle::HttpRequest r;
    r.Method = "POST";
    r.Path = route;
    if (!cookie.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + cookie);
    return server_->BodyPolicyFor(r);
  };
  wendle::Server::BodyPolicy admin = policy(admin_), user = policy(user_), none = policy("");
  EXPECT_TRUE(admin.spool);
  EXPECT_TRUE(admin.large);
  EXPECT_EQ(admin.limit, server_->MaxBodyBytes);
  // Another user's body is not read at all; without a session the small limit holds.
  EXPECT_EQ(user.limit, 0u);
  EXPECT_FALSE(user.spool);
  EXPECT_FALSE(none.spool);
  EXPECT_EQ(none.limit, server_->AnonymousBodyBytes);

  // The files are spooled on the folder the stored ones go below, so that
  // storing them is a link, not a copy.
  Answer a = Upload("DV_spool.txt", DvExtract(2, [](int) { return "1"; }));
  ASSERT_FALSE(a.IsError()) << a.body;
  const std::string stored = toolkit::ToString(a.json.ToMap().Get("Data"));
  EXPECT_EQ(fs::path(stored).parent_path().lexically_normal(),
            fs::path(admin.spoolFolder).lexically_normal());
}

TEST_P(IntakeTest, UploadRecordsInTheEditionsOrder) {
  for (int i = 0; i < 6; ++i) Stored("DV_" + std::to_string(i) + ".txt", "a|b\r\n1|2\r\n");
  // The stored upload times, by record.
  std::map<std::string, std::int64_t> at;
  for (const M& r : EdDocs("UploadLog")) {
    const Value t = r.Get("uploaddate");
    ASSERT_NE(t.AsTime(), nullptr);
    at[r.GetString("_id")] = t.AsTime()->UnixNano();
  }
  std::vector<M> logs = Logs();
  ASSERT_EQ(logs.size(), 6u);
  for (std::size_t i = 1; i < logs.size(); ++i) {
    const std::string a = logs[i - 1].GetString("_id"), b = logs[i].GetString("_id");
    if (Is2016()) {
      EXPECT_LT(a, b);
    } else {
      EXPECT_GE(at.at(a), at.at(b));  // newest first
    }
  }
}

TEST_P(IntakeTest, ImportsOfOneTargetAndRunsExcludeEachOther) {
  const std::string text = DvExtract(3, [](int) { return "1"; });
  const std::string first = Stored("DV_first.txt", text);
  const std::string second = Stored("DV_second.txt", text);
  // The first import waits for its connection.
  Hold();
  EXPECT_EQ(Call("doprocess", "{\"_id\":\"" + first + "\"}").Message(), "Data Process Run");
  Answer again = Call("doprocess", "{\"_id\":\"" + second + "\"}");
  if (Is2016()) {
    EXPECT_EQ(again.Message(), eng::kImportOfTargetRunningMessage);
    EXPECT_EQ(toolkit::ToInt(Log(second).Get("status")), eng::kUploadStored);
  } else {
    EXPECT_EQ(again.Message(), "Data Process Run");  // live's staging adds
  }
  Open();
  guard_.JoinAll();
  EXPECT_EQ(EdCount(Dv().target), Is2016() ? 3 : 6);

  // A run of this process refuses imports in both editions.
  auto run = guard_.BeginRun(nullptr, nullptr);
  ASSERT_FALSE(run.err);
  const std::int64_t before = EdCount(Dv().target);
  Answer during = Process(second);
  EXPECT_TRUE(during.IsError());
  EXPECT_EQ(during.Message(), eng::kGenerateRunningMessage);
  EXPECT_EQ(EdCount(Dv().target), before);
  run.value.Release();
  // A run record left active (its end could not be saved) refuses nothing.
  EdPut("GenerateLog", M{{"_id", Value("run1")}, {"status", Value(std::int64_t(1))}});
  Answer after = Process(second);
  EXPECT_FALSE(after.IsError()) << after.body;
  EXPECT_EQ(toolkit::ToInt(Log(second).Get("status")), eng::kUploadDone);
}

TEST_P(IntakeTest, ImportCutOffByTheEndOfTheProcessIsMarkedInterrupted) {
  const std::string text = DvExtract(4, [](int) { return "1"; });
  const std::string done = Stored("DV_done.txt", text);
  ASSERT_FALSE(Process(done).IsError());
  // What a process killed during an import leaves: the record at status 1
  // and part of its rows in the target.
  const std::string cut = Stored("DV_cut.txt", text);
  M rec = Log(cut);
  rec.Set("status", Value(eng::kUploadStarted));
  ASSERT_FALSE(eng::SaveUploadLog(*edConn_, rec));
  const std::string path = rec.GetString("filepath") + "/" + rec.GetString("filename");
  const std::string staging = eng::ImportTarget(Kinds(), Dv());
  EdPut(staging, M{{"file", Value(path)}, {Dv().columns[0], Value("half")}});

  // The start-up's mark, with the edition's kinds and policy.
  eng::ImportSettings s = Kinds();
  s.policy = profile_.Upload;
  auto marked = eng::MarkInterruptedImports(s, *edConn_);
  ASSERT_FALSE(marked.err) << marked.err.Text();
  EXPECT_EQ(marked.value, 1);
  M after = Log(cut);
  EXPECT_EQ(toolkit::ToInt(after.Get("status")), eng::kUploadFailed);
  EXPECT_EQ(after.GetString("error"), eng::kImportInterruptedText);
  EXPECT_EQ(toolkit::ToInt(after.Get("insertedrows")), 0);
  // Nothing of the cut import stays; the finished one's rows do.
  EXPECT_EQ(EdCount(staging, M{{"file", Value(path)}}), 0);
  EXPECT_EQ(EdCount(Dv().target, M{{"file", Value(path)}}), 0);
  EXPECT_EQ(EdCount(Dv().target), 4);
  // The record imports again afterwards.
  EXPECT_EQ(Process(cut).Message(), "Data Process Run");
  EXPECT_EQ(toolkit::ToInt(Log(cut).Get("status")), eng::kUploadDone);
}

// Bad files of every sort: each answered clearly, with the cause in its
// record, and what the edition serves (2016: the target itself; live: the
// staging the next run publishes) unchanged.
TEST_P(IntakeTest, BadFilesAreRefusedClearlyAndTheServedRowsStay) {
  const std::vector<std::string>& cols = Dv().columns;
  const std::string n = std::to_string(cols.size());
  auto line = [](std::size_t fields, const std::string& value) {
    std::string l = value;
    for (std::size_t i = 1; i < fields; ++i) l += "|" + value;
    return l + "\r\n";
  };
  const std::string header = DvExtract(0, [](int) { return "1"; });
  // The served rows: a whole extract imported before.
  const std::string good = Stored("DV_good.txt", DvExtract(6, [](int) { return "1"; }));
  ASSERT_EQ(Process(good).Message(), "Data Process Run");
  ASSERT_EQ(toolkit::ToInt(Log(good).Get("status")), eng::kUploadDone);
  const std::int64_t served = EdCount(Dv().target);
  ASSERT_EQ(served, 6);
  const std::string staging = eng::ImportTarget(Kinds(), Dv());

  const std::string fail = "Data Process fail: ";
  struct Case {
    std::string name, content;
    std::string answer;  // of doprocess
    std::int64_t status;
    std::string error;   // of the record
  };
  const std::vector<Case> cases = {
      {"empty", "", fail + "the file holds no rows", eng::kUploadFailed, "the file holds no rows"},
      {"header only", header, "Data Process Run", eng::kUploadFailed, "the file holds no rows"},
      {"a column missing", line(cols.size() - 1, "h") + line(cols.size() - 1, "v"),
       fail + "the header has " + std::to_string(cols.size() - 1) + " fields where a DV_ extract has " + n +
           " columns",
       eng::kUploadFailed,
       "the header has " + std::to_string(cols.size() - 1) + " fields where a DV_ extract has " + n + " columns"},
      {"a column too many", line(cols.size() + 1, "h") + line(cols.size() + 1, "v"),
       fail + "the header has " + std::to_string(cols.size() + 1) + " fields where a DV_ extract has " + n +
           " columns",
       eng::kUploadFailed,
       "the header has " + std::to_string(cols.size() + 1) + " fields where a DV_ extract has " + n + " columns"},
      {"short rows", header + line(cols.size() - 3, "v") + line(2, "v"), "Data Process Run", eng::kUploadFailed,
       "the file holds no rows: 2 rows skipped: wrong number of fields"},
      {"a zip archive", std::string("PK\x03\x04\x14\x00\x08\x00|\x00\r\n", 13) + line(cols.size(), "v"),
       fail + "the file is not a text extract", eng::kUploadFailed, "the file is not a text extract"},
      {"a PNG image", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00", 18),
       std::string(eng::kDelimiterNotMatchAnswer), eng::kUploadStored, "delimiter not match"},
      {"a line over the limit", header + line(cols.size(), "v") + line(cols.size(), std::string(800, 'x')),
       "Data Process Run", eng::kUploadFailed, "line 3 is longer than 65536 bytes"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Stored("DV_bad" + std::to_string(++k) + ".txt", c.content);
    Answer a = Process(id);
    EXPECT_EQ(a.Message(), c.answer) << a.body;
    const M rec = Log(id);
    EXPECT_EQ(toolkit::ToInt(rec.Get("status")), c.status);
    EXPECT_EQ(rec.GetString("error"), c.error);
    const std::string path = rec.GetString("filepath") + "/" + rec.GetString("filename");
    EXPECT_EQ(EdCount(Dv().target), served);
    EXPECT_EQ(EdCount(Dv().target, M{{"file", Value(path)}}), 0);
    if (staging != Dv().target) {
      EXPECT_EQ(EdCount(staging), 0) << "staging left behind";
    }
  }

  // "NaN", "inf" and "-inf" are numbers that cannot be read: stored as 0,
  // and the records are answered as JSON.
  const std::vector<std::string> odd = {"NaN", "inf", "-inf"};
  const std::string id = Stored("DV_odd.txt", DvExtract(3, [&](int i) { return odd[std::size_t(i - 1)]; }));
  EXPECT_EQ(Process(id).Message(), "Data Process Run");
  EXPECT_EQ(toolkit::ToInt(Log(id).Get("status")), eng::kUploadDone);
  const M rec = Log(id);
  const std::string path = rec.GetString("filepath") + "/" + rec.GetString("filename");
  const std::vector<M> rows = EdDocs(Dv().target, M{{"file", Value(path)}});
  ASSERT_EQ(rows.size(), 3u);
  for (const M& r : rows) EXPECT_EQ(Dbl(r.Get("servicefte")), 0.0) << toolkit::JsonString(Value(r));
}

// The demo extracts the run scripts load have each edition's header: they
// import whole, every row.
TEST_P(IntakeTest, DemoExtractsImportWhole) {
  demogen::Options o;
  o.rows = 60;
  o.seed = 3;
  o.edition = Is2016() ? demogen::Edition::Y2016 : demogen::Edition::Live;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));
  ASSERT_FALSE(files.empty());
  for (const demogen::File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string id = Stored(f.name, f.content);
    Answer a = Process(id);
    EXPECT_EQ(a.Message(), "Data Process Run") << a.body;
    const M rec = Log(id);
    EXPECT_EQ(toolkit::ToInt(rec.Get("status")), eng::kUploadDone) << rec.GetString("error");
    EXPECT_EQ(rec.GetString("error"), "");
    EXPECT_EQ(toolkit::ToInt(rec.Get("insertedrows")), f.rows);
  }
  // Every kind reads its columns where the edition's extracts hold them
  // (the fields are taken by position): the generator's lists, kind by kind.
  for (demogen::Kind kind : demogen::KindsOf(o.edition)) {
    const eng::UploadKind* k = eng::FindKind(Kinds(), demogen::FileName(kind, o.edition));
    ASSERT_NE(k, nullptr) << demogen::Prefix(kind);
    EXPECT_EQ(k->columns, demogen::Columns(kind, o.edition)) << demogen::Prefix(kind);
  }
}

TEST_P(IntakeTest, PageOffersTheImportAndTheRun) {
  Answer page = Call("default", "", user_);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("upload/getuploadlog"), std::string::npos);
  EXPECT_NE(page.body.find("upload/doprocess"), std::string::npos);
  EXPECT_NE(page.body.find("upload/dogenerate"), std::string::npos);
  EXPECT_NE(page.body.find("upload/getactivegenerate"), std::string::npos);
  EXPECT_NE(page.body.find("generatedashboard/default"), std::string::npos);
  if (Is2016()) {
    EXPECT_NE(page.body.find("DV_ (service records)"), std::string::npos);
    EXPECT_EQ(page.body.find("MPP_"), std::string::npos);
  }
}

}  // namespace
