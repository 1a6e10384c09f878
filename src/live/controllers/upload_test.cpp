/*
 * Exercises the live upload routes over a test store: who may call them, what an upload accepts,
 * how an import reports its end, and how runs and imports keep each other out. The fixture signs
 * in one administrator, serves the controller from a temporary folder and replaces two of its
 * hooks, connect and runBody. A test sends requests with Call, Upload or Process, then compares
 * the answer with the log route and with the stored documents. Imports and runs go on as tasks of
 * guard_ after the answer, so stored results are read after JoinAll. A run stays blocked until
 * Release, so joining before that would hang.
 */
#include "live/controllers/upload.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "demogen/demogen.h"
#include "faultconn.h"
#include "edition/engines/import.h"
#include "edition/routes/upload.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "live/controllers/upload_kinds.h"
#include "live/controllers/uploadtest.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace live {
namespace {

namespace eng = edition::engines;
namespace fs = std::filesystem;

using toolkit::M;
using toolkit::Value;

// The redirect address is the Location that the test without a session expects from each route.
edition::EditionProfile TestProfile() {
  edition::EditionProfile p;
  p.Name = "live";
  p.LoginRedirect = "/live/acluser/default";
  return p;
}

struct Part {
  std::string name;      // form field
  std::string filename;  // empty: a value field
  std::string content;
};

// A multipart/form-data body with the boundary "NvxBoundary42".
std::string Multipart(const std::vector<Part>& parts) {
  // Each part is a boundary line, its headers, a blank line, the content and a closing CRLF. That
  // last CRLF belongs to the framing, so the content arrives without it.
  std::string b;
  for (const Part& p : parts) {
    b += "--NvxBoundary42\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) {
      std::string quoted;
      for (char c : p.filename) {
        // An unescaped quote would end the quoted name early. C:\extracts\DV_x.txt goes out with
        // each backslash doubled.
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
      }
      b += "; filename=\"" + quoted + "\"\r\nContent-Type: text/plain";
    }
    b += "\r\n\r\n" + p.content + "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body, not the start of another
  // part.
  b += "--NvxBoundary42--\r\n";
  return b;
}

// Fixture for one signed-in administrator, "analyst". Each test gets its own folder, and release_
// starts false, so a run started through dogenerate stays active until the test lets it go.
class UploadRouteTest : public live::testing::UploadControllerTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "upload-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so it needs the string's own writable
    // buffer, and tmpl holds the final path only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The profile has to be filled in before ServeUpload, which builds the base controller from
    // it.
    profile_ = TestProfile();
    ServeUpload(dir_);
    // The connect hook holds a plain pointer, valid only while db_ lives. The base TearDown joins
    // the tasks before it takes the store down.
    holdra::mongo::testing::TestDatabase* db = db_.get();
    ctrl_->connect = [db] { return db->Open(); };
    // Replaces the body of a run: it waits for Release, then writes a finished record. That lets a
    // test look at an active run for as long as it likes.
    ctrl_->runBody = [this](M& rec, const std::string&) {
      {
        std::unique_lock lock(mu_);
        // The predicate also covers a Release that came before the wait, where a bare wait would
        // miss the notification.
        cv_.wait(lock, [&] { return release_; });
      }
      rec.Set("processed", Value(std::int64_t(54)));
      rec.Set("status", Value(eng::kGenerateDone));
      return eng::SaveGenerateLog(*conn_, rec);
    };
    // The page renders the shipped view (the shared one, found beside live's).
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    // ServeUpload has already registered the controller with a plain server. This one takes its
    // place with the views folder set, which the default page needs to render.
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = "live";
    cfg.ViewsPath = GENERATE_VIEWS_DIR;
    ASSERT_FALSE(server_->RegisterWithConfig(wendle::MakeControllerEntry(ctrl_), "live", cfg));
    cookie_ = SignedIn("analyst");
    // Loading data is an administrator's work.
    profile_.DefaultAdminLogin = "analyst";
    // The login is created by SignedIn first and named in the profile next. Users that a test
    // signs in later, such as "pat", are not named there and stay ordinary users.
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
  }
  void TearDown() override {
    // The release must come before the base TearDown, whose JoinAll would otherwise wait forever
    // on a blocked run. The folder goes last, once no task can still be using it, and the error
    // code keeps a failed removal from throwing.
    Release();
    UploadControllerTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Release() {
    // The flag changes under the mutex so that a waiter cannot check it, miss the change and then
    // sleep through the notification. It is not set back, so later runs in the same test pass
    // straight through.
    std::lock_guard lock(mu_);
    release_ = true;
    cv_.notify_all();
  }

  // An empty body makes the request a GET. Without a session the cookie is empty and Send leaves
  // the Cookie header out.
  Answer Call(const std::string& method, const std::string& body = "",
              const std::string& contentType = "", bool withSession = true) {
    return Send(method, body, contentType, withSession ? cookie_ : std::string());
  }
  Answer Upload(const std::vector<Part>& parts) {
    return Call("doupload", Multipart(parts), "multipart/form-data; boundary=NvxBoundary42");
  }
  // Starts an import and waits for it to end. The answer was taken before the wait, so it tells
  // whether the import was started, not how it ended; the outcome is read from the log. Calling
  // this while a run is blocked would hang.
  Answer Process(const std::string& id) {
    Answer a = Call("doprocess", "{\"_id\":\"" + id + "\"}", "application/json");
    guard_.JoinAll();
    return a;
  }
  std::vector<M> Logs() { return UploadLog(cookie_); }
  std::int64_t Count(const std::string& coll) {
    // A failed count gives -1, so it cannot pass for an empty collection in a check against 0.
    auto n = Raw()->Count(DbName(), coll, M());
    return n.err ? -1 : n.value;
  }
  static bool IsError(const Answer& a) { return UploadControllerTest::IsError(a.json); }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool release_ = false;
};

TEST_F(UploadRouteTest, WithoutSessionEveryRouteRedirects) {
  for (const char* m :
       {"default", "doupload", "getuploadlog", "doprocess", "dogenerate", "getactivegenerate"}) {
    Answer a = Call(m, "", "", false);
    EXPECT_EQ(a.status, 307) << m;
    EXPECT_EQ(a.location, "/live/acluser/default") << m;
  }
  // dogenerate is among the routes called, so an empty log shows that the redirect came before a
  // run was recorded.
  EXPECT_EQ(Count("GenerateLog"), 0);
}

TEST_F(UploadRouteTest, OnlyAnAdministratorLoadsDataWhileEveryUserSeesThePageAndProgress) {
  // Upload and Call both send cookie_, so replacing it makes the rest of the test act as a user
  // without the administrator's right.
  cookie_ = SignedIn("pat");
  std::vector<Part> parts{{"delimiter", "", "|"}, {"UploadFile", "DV_x.txt", "a|b\n1|2\n"}};
  for (const Answer& a : {Upload(parts), Call("doprocess", "{\"_id\":\"x\"}", "application/json"),
                          Call("dogenerate", "{}", "application/json")}) {
    EXPECT_TRUE(IsError(a)) << a.body;
    EXPECT_EQ(a.json.GetString("Message"), edition::routes::kAdministratorRequired);
  }
  // Had a refused call started a task after all, joining here lets it finish writing before the
  // counts are taken.
  guard_.JoinAll();
  EXPECT_EQ(Count("UploadLog"), 0);
  EXPECT_EQ(Count("GenerateLog"), 0);
  const Answer page = Call("default");
  EXPECT_EQ(page.status, 200);
  // The heading comes from the view, so this shows the page was rendered and not merely answered
  // with status 200.
  EXPECT_NE(page.body.find("<h1>Data upload</h1>"), std::string::npos) << page.body;
  EXPECT_FALSE(IsError(Call("getuploadlog")));
  EXPECT_FALSE(IsError(Call("getactivegenerate")));
}

TEST_F(UploadRouteTest, DemoExtractsUploadAndImportOverHttp) {
  demogen::Options o;
  // The checks below compare with each file's own row count, not with this number.
  o.rows = 300;
  o.seed = 3;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));
  std::vector<Part> parts{{"delimiter", "", "|"}};
  // All generated files go in one request and share the single delimiter field.
  for (const demogen::File& f : files) parts.push_back({"UploadFile", f.name, f.content});
  Answer up = Upload(parts);
  ASSERT_FALSE(IsError(up)) << up.body;
  EXPECT_EQ(up.json.GetString("Message"), "Data Upload is Running");
  std::string folder = up.json.GetString("Data");
  // The answer names the folder made for this upload, one level below live/upload.
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_) / "live" / "upload");

  std::vector<M> logs = Logs();
  ASSERT_EQ(logs.size(), files.size());
  std::map<std::string, M> byName;
  for (const M& l : logs) byName[l.GetString("filename")] = l;
  // The log runs from newest to oldest. Files of one upload may carry the same time, so only a
  // record older than the one after it fails.
  for (std::size_t i = 1; i < logs.size(); ++i) {
    toolkit::Time newer, older;
    ASSERT_TRUE(toolkit::Time::ParseRFC3339(logs[i - 1].GetString("uploaddate"), newer));
    ASSERT_TRUE(toolkit::Time::ParseRFC3339(logs[i].GetString("uploaddate"), older));
    EXPECT_FALSE(newer.Before(older));
  }

  const std::map<demogen::Kind, std::string> targets = {
      {demogen::Kind::DV, "RawOCIRTranche_temp"},
      {demogen::Kind::CEF, "rawcefreport_temp"},
      {demogen::Kind::FTE, "FTECore_temp"},
      {demogen::Kind::MPP, "MappingProcessReport_temp"},
      {demogen::Kind::PFP, "PFPTable"},
      {demogen::Kind::STA, "StaffDetailsReport_temp"},
      {demogen::Kind::SYS, "SystemsDetailsReport_temp"}};
  for (const demogen::File& f : files) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(byName.count(f.name), 1u);
    const M& rec = byName[f.name];
    EXPECT_EQ(toolkit::ToInt(rec.Get("rows")), f.rows);
    EXPECT_EQ(rec.GetString("delimiter"), "|");
    // Process waits for each import to end, so the imports run one after another and the count
    // below is final.
    Answer p = Process(rec.GetString("_id"));
    EXPECT_FALSE(IsError(p)) << p.body;
    EXPECT_EQ(p.json.GetString("Message"), "Data Process Run");
    EXPECT_EQ(Count(targets.at(f.kind)), f.rows);
  }
  // The log is read again because the records fetched earlier predate the imports.
  for (const M& l : Logs()) {
    EXPECT_EQ(toolkit::ToInt(l.Get("status")), eng::kUploadDone) << l.GetString("filename");
    EXPECT_EQ(toolkit::ToInt(l.Get("insertedrows")), toolkit::ToInt(l.Get("rows")));
  }
  // The live column lists agree with the generator's, kind by kind.
  const eng::ImportSettings& s = LiveImportSettings();
  for (demogen::Kind k : demogen::kAllKinds) {
    // The kind is looked up by the generator's own file name. The null check must stop the test
    // here, as the next line dereferences the result.
    const eng::UploadKind* kind = eng::FindKind(s, demogen::FileName(k));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->columns, demogen::Columns(k)) << demogen::Prefix(k);
  }
  // The import has to leave the staging collection with its indexes as well as its rows.
  auto idx = Raw()->Indexes(DbName(), "RawOCIRTranche_temp");
  ASSERT_FALSE(idx.err);
  std::vector<std::string> names;
  for (const auto& ix : idx.value) names.push_back(ix.name);
  for (const char* n : {"Indexocir1", "Indexocir2", "Indexocir3"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
}

TEST_F(UploadRouteTest, UploadRefusalsAndNames) {
  struct Case {
    const char* name;
    std::vector<Part> parts;
    std::string message;  // empty: accepted
  };
  // Each message is compared as a prefix of the answer's text. In the first case a good DV file
  // stands before the bad one, so the empty log afterwards shows that one bad name refuses the
  // whole upload. The lower-case "dv_" shows that prefixes are matched by case.
  std::vector<Case> cases = {
      {"unknown prefix",
       {{"delimiter", "", "|"},
        {"UploadFile", "DV_ok.txt", "h|x\n"},
        {"UploadFile", "dv_x.txt", "h|x\n"}},
       eng::UnknownKindMessage(LiveImportSettings(), "dv_x.txt")},
      {"dot dot", {{"UploadFile", "..", "h|x\n"}}, "Invalid file name"},
      {"dot", {{"UploadFile", "x/.", "h|x\n"}}, "Invalid file name"},
  };
  // One file past the bound: none of them is stored.
  std::vector<Part> tooMany = {{"delimiter", "", "|"}};
  // The <= makes one file more than the bound. With a bound of 3, i runs from 0 to 3 and gives
  // four files.
  for (std::size_t i = 0; i <= edition::routes::kMaxUploadFiles; ++i) tooMany.push_back({"UploadFile", "DV_many.txt", "h|x\n"});
  cases.push_back({"too many files", tooMany,
                   edition::routes::TooManyUploadFilesText(edition::routes::kMaxUploadFiles + 1)});
  for (const Case& c : cases) {
    Answer a = Upload(c.parts);
    EXPECT_TRUE(IsError(a)) << c.name;
    EXPECT_EQ(a.json.GetString("Message").substr(0, c.message.size()), c.message) << c.name;
  }
  EXPECT_TRUE(Logs().empty());

  // No file at all: a failure, nothing stored.
  Answer none = Upload({{"delimiter", "", "|"}});
  EXPECT_TRUE(IsError(none));
  EXPECT_EQ(none.json.GetString("Message"), edition::routes::kNoUploadFile);
  EXPECT_TRUE(Logs().empty());

  // Folders in a client name are dropped; a same name never replaces a file;
  // a numeric delimiter arrives as the form's number.
  Answer a = Upload({{"delimiter", "", "1"},
                     {"UploadFile", "C:\\extracts\\DV_x.txt", "h1x\n"},
                     {"UploadFile", "../../DV_x.txt", "h1y\n"}});
  ASSERT_FALSE(IsError(a)) << a.body;
  std::vector<M> logs = Logs();
  ASSERT_EQ(logs.size(), 2u);
  std::set<std::string> paths;
  for (const M& l : logs) {
    // The text "1" is read as a number and written back with six decimals, so it no longer equals
    // what was sent.
    EXPECT_EQ(l.GetString("delimiter"), "1.000000");
    std::string name = l.GetString("filename");
    // Only the start of the name is fixed, which leaves room for the stored name to differ when
    // two files share one.
    EXPECT_EQ(name.rfind("DV_x", 0), 0u) << name;
    fs::path p = fs::path(l.GetString("filepath")) / name;
    // Two levels up from the file, past the upload's own folder, must be live/upload. The "../../"
    // in the second name would lead elsewhere if it were followed.
    EXPECT_EQ(p.parent_path().parent_path(), fs::path(dir_) / "live" / "upload");
    EXPECT_TRUE(fs::exists(p));
    paths.insert(p.string());
  }
  // Equal paths would collapse in the set, so a size of two proves that neither file took the
  // other's place.
  EXPECT_EQ(paths.size(), 2u);

  // As many files as the bound allows are stored, one record each.
  tooMany.pop_back();
  // With the last entry removed the list holds exactly the allowed number of files.
  ASSERT_FALSE(IsError(Upload(tooMany)));
  // The two records are those of the upload before this one.
  EXPECT_EQ(Logs().size(), 2u + edition::routes::kMaxUploadFiles);
}

TEST_F(UploadRouteTest, ProcessAnswers) {
  Answer bad = Call("doprocess", "{not json", "application/json");
  EXPECT_TRUE(IsError(bad));
  EXPECT_EQ(bad.json.GetString("Message").rfind("get payload found : ", 0), 0u) << bad.body;
  Answer missing = Process("nosuchrecord");
  EXPECT_TRUE(IsError(missing));
  EXPECT_EQ(missing.json.GetString("Message").rfind("get data found : ", 0), 0u) << missing.body;

  // The form names ";" while the file is split by "|". The upload is accepted all the same; the
  // mismatch comes out only when the record is processed.
  ASSERT_FALSE(
      IsError(Upload({{"delimiter", "", ";"}, {"UploadFile", "FTE_t.txt", "a|b\nc|d\n"}})));
  std::string id = Logs()[0].GetString("_id");
  Answer mismatch = Process(id);
  EXPECT_TRUE(IsError(mismatch));
  EXPECT_EQ(mismatch.json.GetString("Message"), "Delimiter Not Match Between File and Selector");
  // The reason is kept in the record too, so the log shows it after the answer is gone.
  EXPECT_EQ(Logs()[0].GetString("error"), "delimiter not match");
}

TEST_F(UploadRouteTest, RunsAndImportsExcludeEachOther) {
  // A header and one row over the DV columns.
  const std::size_t columns = eng::FindKind(LiveImportSettings(), "DV_a.txt")->columns.size();
  std::string header = "h", row = "1";
  // Starts at 1 because the first cell is already there. Three columns would give the header
  // "h|h|h" and the row "1|1|2".
  for (std::size_t i = 1; i < columns; ++i) {
    header += "|h";
    row += "|" + std::to_string(i);
  }
  ASSERT_FALSE(IsError(Upload({{"delimiter", "", "|"}, {"UploadFile", "DV_a.txt", header + "\n" + row + "\n"}})));
  std::string id = Logs()[0].GetString("_id");
  // The run needs an imported record to mark: isgenerated is checked on it below, and its one row
  // is the base for the later counts.
  ASSERT_FALSE(IsError(Process(id)));

  Answer idle = Call("getactivegenerate");
  EXPECT_FALSE(IsError(idle));
  EXPECT_EQ(toolkit::ToInt(idle.json.Get("Total")), 0);
  EXPECT_TRUE(idle.json.Get("Data").ToMap().empty());

  // An import in progress refuses a run.
  {
    // The ticket stands for an import in progress until the block ends. It must be gone before the
    // next dogenerate, which is expected to start.
    auto ticket = guard_.BeginImport();
    ASSERT_FALSE(ticket.err);
    Answer refused = Call("dogenerate", "{}", "application/json");
    EXPECT_TRUE(IsError(refused));
    EXPECT_EQ(refused.json.GetString("Message"), eng::kImportRunningMessage);
  }
  EXPECT_EQ(Count("GenerateLog"), 0);

  // The answer comes back while runBody is still waiting, so the run counts as active for all the
  // checks up to Release.
  Answer started = Call("dogenerate", "{}", "application/json");
  EXPECT_FALSE(IsError(started)) << started.body;
  EXPECT_EQ(started.json.GetString("Message"), "Data Generated Run");
  EXPECT_EQ(toolkit::ToInt(Logs()[0].Get("isgenerated")), 1);

  Answer active = Call("getactivegenerate");
  EXPECT_EQ(toolkit::ToInt(active.json.Get("Total")), 1);
  M rec = active.json.Get("Data").ToMap();
  EXPECT_EQ(toolkit::ToInt(rec.Get("status")), 1);
  EXPECT_EQ(toolkit::ToInt(rec.Get("totalprocess")), 12);
  EXPECT_EQ(rec.GetString("enddate"), "");

  Answer again = Call("dogenerate", "{}", "application/json");
  EXPECT_TRUE(IsError(again));
  EXPECT_EQ(again.json.GetString("Message"), "Active generate data found");
  // (not Process: that waits for the guard's tasks, the run among them)
  Answer import = Call("doprocess", "{\"_id\":\"" + id + "\"}", "application/json");
  EXPECT_TRUE(IsError(import));
  EXPECT_EQ(import.json.GetString("Message"), eng::kGenerateRunningMessage);
  // Still the one row of the first import: the refused one added nothing.
  EXPECT_EQ(Count("RawOCIRTranche_temp"), 1);

  // Release has to come first, since JoinAll waits for the blocked run.
  Release();
  guard_.JoinAll();
  Answer after = Call("getactivegenerate");
  EXPECT_EQ(toolkit::ToInt(after.json.Get("Total")), 0);
  // One record for the whole test: the refused requests left none of their own.
  EXPECT_EQ(Docs("GenerateLog").size(), 1u);
  EXPECT_EQ(toolkit::ToInt(Docs("GenerateLog")[0].Get("status")), eng::kGenerateDone);
  EXPECT_FALSE(IsError(Process(id)));
  // Importing the same record again adds its row to those already there, so the count goes from 1
  // to 2.
  EXPECT_EQ(Count("RawOCIRTranche_temp"), 2);
}

// A DV extract of one row, its header and row as wide as the kind's columns.
std::string OneRowDv() {
  const std::size_t columns = eng::FindKind(LiveImportSettings(), "DV_a.txt")->columns.size();
  std::string header = "h", row = "1";
  for (std::size_t i = 1; i < columns; ++i) {
    header += "|h";
    row += "|" + std::to_string(i);
  }
  return header + "\n" + row + "\n";
}

// The log shows what this process knows: an import whose end the store did
// not take shows that end, a record at status 1 that no import of this
// process holds is not "running", and an import that runs here is.
TEST_F(UploadRouteTest, TheLogShowsWhatThisProcessKnowsOfEachImport) {
  holdra::mongo::testing::TestDatabase* db = db_.get();
  // Uploads a one-row file and finds its record by name, so each name may be used only once in
  // this test. An empty id means that no record was found.
  auto idOf = [&](const std::string& name) {
    EXPECT_FALSE(IsError(Upload({{"delimiter", "", "|"}, {"UploadFile", name, OneRowDv()}})));
    for (const M& r : Logs()) {
      if (r.GetString("filename") == name) return r.GetString("_id");
    }
    return std::string();
  };
  // Reads the record through the log route, while stored below reads the document itself. The test
  // rests on the difference between the two.
  auto shown = [&](const std::string& id) {
    for (const M& r : Logs()) {
      if (r.GetString("_id") == id) return r;
    }
    return M();
  };
  auto stored = [&](const std::string& id) { return toolkit::ToInt(Docs("UploadLog", M{{"_id", id}})[0].Get("status")); };

  // The import ran whole, but every save of its record failed.
  const std::string unsaved = idOf("DV_unsaved.txt");
  // Opens a working connection and wraps it so that only writes to UploadLog fail. The rows still
  // reach their collection, but the import cannot record its end.
  ctrl_->connect = [db]() -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
    auto c = db->Open();
    if (c.err) return c;
    auto faulty = std::make_shared<testsupport::FaultConnection>(c.value);
    faulty->FailWrites("UploadLog");
    return {faulty, {}};
  };
  ASSERT_FALSE(IsError(Process(unsaved)));
  EXPECT_EQ(stored(unsaved), eng::kUploadStarted);
  M a = shown(unsaved);
  EXPECT_EQ(toolkit::ToInt(a.Get("status")), eng::kUploadDone);
  EXPECT_EQ(toolkit::ToInt(a.Get("insertedrows")), 1);
  EXPECT_EQ(a.GetString("error"), std::string(eng::kEndNotSavedText) + testsupport::kInjectedWrite);

  // The import found no store to work in.
  const std::string cut = idOf("DV_cut.txt");
  ctrl_->connect = []() -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
    return {nullptr, toolkit::Error::New("injected: store down")};
  };
  // The request still succeeds: the import connects in its own task, after the answer has been
  // decided.
  ASSERT_FALSE(IsError(Process(cut)));
  EXPECT_EQ(stored(cut), eng::kUploadStarted);
  M b = shown(cut);
  EXPECT_EQ(toolkit::ToInt(b.Get("status")), eng::kUploadFailed);
  // The cause of the failure comes first, then the reason why the end could not be saved.
  EXPECT_EQ(b.GetString("error"),
            "the import cannot connect: injected: store down; " + std::string(eng::kEndNotSavedText) + "no connection");

  // A record at status 1 that no import of this process holds.
  const std::string left = idOf("DV_left.txt");
  M rec = Docs("UploadLog", M{{"_id", left}})[0];
  // Sets the started status by hand, without an import, as a process that stopped midway would
  // leave it.
  rec.Set("status", Value(eng::kUploadStarted));
  ASSERT_FALSE(eng::SaveUploadLog(*conn_, rec));
  M c = shown(left);
  EXPECT_EQ(toolkit::ToInt(c.Get("status")), eng::kUploadFailed);
  EXPECT_EQ(c.GetString("error"), eng::kImportNotRunningText);

  // A list read just before an import saved its end holds the record at
  // status 1 after the import let go of it: it shows the end saved.
  const std::string late = idOf("DV_late.txt");
  ctrl_->connect = [db] { return db->Open(); };
  // Taken before the import and set to started below, this copy plays the part of a list read too
  // early.
  M before = Docs("UploadLog", M{{"_id", late}})[0];
  ASSERT_FALSE(IsError(Process(late)));
  ASSERT_EQ(stored(late), eng::kUploadDone);
  before.Set("status", Value(eng::kUploadStarted));
  std::vector<M> read{before};
  // Corrects the list in place, so the checks read the same vector again.
  eng::AsThisProcessKnows(read);
  EXPECT_EQ(toolkit::ToInt(read[0].Get("status")), eng::kUploadDone);
  EXPECT_EQ(toolkit::ToInt(read[0].Get("insertedrows")), 1);
  EXPECT_EQ(read[0].GetString("error"), "");

  // An import that runs here is running; once it ends it is done, and an
  // import of the record whose end was not saved replaces that end.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // The hook uses locals of this test by reference. The task must be joined and the hook replaced
  // before they go out of scope.
  ctrl_->connect = [&, db] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    return db->Open();
  };
  // Sent with Call because Process would wait for an import that cannot connect until open is set.
  Answer started = Call("doprocess", "{\"_id\":\"" + left + "\"}", "application/json");
  ASSERT_FALSE(IsError(started)) << started.body;
  M d = shown(left);
  EXPECT_EQ(toolkit::ToInt(d.Get("status")), eng::kUploadStarted);
  EXPECT_EQ(d.GetString("error"), "");
  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  guard_.JoinAll();
  ctrl_->connect = [db] { return db->Open(); };
  // The earlier end of this record is known only to the process. A second import over a working
  // connection must save its own end and clear the old error text.
  ASSERT_FALSE(IsError(Process(unsaved)));
  for (const std::string& id : {left, unsaved}) {
    EXPECT_EQ(stored(id), eng::kUploadDone);
    EXPECT_EQ(toolkit::ToInt(shown(id).Get("status")), eng::kUploadDone);
    EXPECT_EQ(shown(id).GetString("error"), "");
  }
}
}  // namespace
}  // namespace live
