// The web framework over real HTTP on loopback: routing, output types,
// sessions and cookies, payloads, uploads, static files, templates, the
// container routes and concurrent requests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "client.h"
#include "tls_cert.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"
#include "wendle/render.h"
#include "wendle/wendle.h"

namespace fs = std::filesystem;
using testhttp::Get;
using testhttp::Reply;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;
using wendle::WebContext;

namespace {

// Creates the missing parent folders first, which an ofstream would not do. Binary mode keeps the
// bytes as given, so the 511 and 512 byte files have exactly those sizes. An existing file is
// replaced.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Moves on one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". An empty needle gives one more than the length of hay.
std::size_t CountOf(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// ---- controllers of the test applications ----

struct Filter {
  // The payload tests also send this key as "receivercountry" and still expect the field to be
  // filled.
  std::string ReceiverCountry;
  // Stays 0 when the payload has no Count: {"ReceiverCountry":"DE"} comes back with "count":0.
  std::int64_t Count = 0;
  NORVEX_RECORD(Filter, "test.Filter", NV_FIELD(ReceiverCountry), NV_FIELD(Count))
};

// Target for form values. Its only field is text, which is why name=12 fails to convert and
// name=12a does not.
struct Named {
  std::string Name;
  NORVEX_RECORD(Named, "test.Named", NV_FIELD(Name))
};

// Pages and plain answers under /live/page/. What a handler puts into k.Config.OutputType decides
// how its return value is written. Handlers that leave it alone rely on the default set in
// SetUpTestSuite, Template, and have their value rendered by the view named after the method in
// lower case.
class PageController {
 public:
  // The markup in Name has to come out escaped, as &lt;b&gt;Ann&lt;/b&gt;. Title is read by the
  // included _header.html, which shows that includes see the page's values.
  Value Default(WebContext&) { return M{{"Name", "<b>Ann</b>"}, {"Title", "T"}}; }
  Value Funcs(WebContext&) { return M{{"Html", "<i>x</i>"}}; }
  // The fixture writes no view for this method, so the request ends in the read failure that
  // MissingViewAnswersTheReadFailure checks.
  Value Missing(WebContext&) { return M{}; }
  Value Edit(WebContext&) { return M{}; }
  // The view prints this value through UnescapeHTML, so the script really stands in the page. Its
  // hash must still be absent from the content policy.
  Value Scripted(WebContext&) { return M{{"Planted", "<script>evil()</script>"}}; }
  Value Bare(WebContext& k) {
    // With the layout name empty the rendered view is the whole answer, "<p>bare</p>", with no
    // html or body element around it.
    k.Config.LayoutTemplate.clear();
    return M{{"Name", "bare"}, {"Title", "B"}};
  }
  Value Json(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    // The keys are given out of order because the expected text has them sorted. The numbers lie
    // around the change of notation: 1e-7 keeps its exponent while 0.000001 is written in full. A
    // default-made List prints as null.
    return M{{"zeta", 1}, {"alpha", "a<b&c>"}, {"big", 1e21}, {"small", 1e-7}, {"micro", 0.000001},
             {"list", toolkit::List{1, "x"}}, {"none", toolkit::List()}};
  }
  Value Inf(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    // Infinity has no JSON form. The handler itself succeeds and the failure comes only when its
    // value is encoded, which has to turn the answer into a 500.
    return M{{"v", std::numeric_limits<double>::infinity()}};
  }
  Value Html(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("<!DOCTYPE html><p>hi</p>");
  }
  Value Text(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    // Same output type as Html above, yet the answer is expected as text/plain: the content type
    // follows the text returned, not the output type alone.
    return Value("plain words");
  }
  Value Bytes(WebContext& k) {
    k.Config.OutputType = OutputType::Byte;
    // The length is passed because the first byte is zero; a view made from the bare literal would
    // end there and be empty.
    return Value(toolkit::Bytes(std::string_view("\x00\x01\x02z", 4)));
  }
  Value Itself(WebContext& k) {
    k.Config.OutputType = OutputType::None;
    k.Writer.Headers().Set("Content-Type", "text/csv");
    k.Writer.Write("a,b\n");
    // Must not show up in the answer: with OutputType::None only what the handler wrote itself,
    // "a,b\n", is sent.
    return Value("not written");
  }
  Value Attach(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    k.Writer.Headers().Set("Content-Disposition", "attachment; filename=x.json");
    return M{{"ok", true}};
  }
  Value Quiet(WebContext& k) {
    // Keeps this request out of the log. Loud is the counterpart without the flag, so of the two
    // requests only one may leave an INFO line.
    k.Config.NoLog = true;
    k.Config.OutputType = OutputType::HTML;
    return Value("q");
  }
  Value Loud(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("l");
  }
  // GetData and Getdata both become /live/page/getdata. Upper case sorts before lower case, so
  // GetData is registered first and keeps the path.
  Value GetData(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("GetData");
  }
  Value Getdata(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("Getdata");
  }
  // Getdata is listed before GetData, so the expected win of GetData cannot come from the order in
  // this list. WENDLE_ROUTE_AS binds a function under a name of its own, here "Shared" for
  // SharedBody.
  WENDLE_CONTROLLER(PageController, WENDLE_ROUTE(Default), WENDLE_ROUTE(Funcs),
                    WENDLE_ROUTE(Missing), WENDLE_ROUTE(Edit), WENDLE_ROUTE(Bare), WENDLE_ROUTE(Scripted),
                    WENDLE_ROUTE(Json), WENDLE_ROUTE(Inf), WENDLE_ROUTE(Html), WENDLE_ROUTE(Text),
                    WENDLE_ROUTE(Bytes), WENDLE_ROUTE(Itself), WENDLE_ROUTE(Attach),
                    WENDLE_ROUTE(Quiet), WENDLE_ROUTE(Loud), WENDLE_ROUTE(Getdata),
                    WENDLE_ROUTE(GetData), WENDLE_ROUTE_AS("Shared", &SharedBody))

  static Value SharedBody(PageController&, WebContext& k) {
    // Reports the names the request was routed by. The expected "page/Shared" shows the controller
    // name shortened and in lower case, but the method name as it was registered.
    k.Config.OutputType = OutputType::HTML;
    return Value("shared body of " + k.Config.ControllerName + "/" + k.Config.MethodName);
  }
};

// A type name without the ending "Controller" keeps its whole name.
class Widgets {
 public:
  Value List(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("widgets");
  }
  WENDLE_CONTROLLER(Widgets, WENDLE_ROUTE(List))
};

// Shares the path /live/case/which with CASEController. The two differ only in their answers,
// "first" and "second", which tell the test which registration was kept.
class CaseController {
 public:
  Value Which(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("first");
  }
  WENDLE_CONTROLLER(CaseController, WENDLE_ROUTE(Which))
};

// Has to be registered after CaseController, since the route test expects the later of the two to
// answer.
class CASEController {
 public:
  Value Which(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("second");
  }
  WENDLE_CONTROLLER(CASEController, WENDLE_ROUTE(Which))
};

// Handlers for the session and cookie tests. Two session keys are in use: "username" holds a
// harmless value, while "sessionid" is the one that opens the private static folders.
class SessController {
 public:
  // Reads one key without and with a default and joins the results, so a single body shows both
  // behaviours: "nil|dflt" when nothing is stored and "ann|ann" after u=ann. Nil is turned into
  // text by hand to keep it apart from an empty text.
  Value Read(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    Value a = k.Session("username");
    Value b = k.Session("username", "dflt");
    return Value((a.IsNil() ? std::string("nil") : toolkit::ToString(a)) + "|" + toolkit::ToString(b));
  }
  Value Write(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    // An empty u clears the value: the next Read gives "nil|dflt" again. For a visitor without a
    // session an empty u must create neither an entry nor a cookie.
    k.SetSession("username", k.Query("u"));
    return Value("stored");
  }
  Value Login(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    // This key, not the mere existence of a session, is what the static file tests need for temp
    // and emailpdf. A session made by Write alone is answered there with 403.
    k.SetSession("sessionid", "abc");
    return Value("in");
  }
  Value Redir(WebContext& k) {
    // None leaves the whole answer to Redirect. Although the session is read just before, the test
    // expects no Set-Cookie beside the 307.
    k.Config.OutputType = OutputType::None;
    (void)k.Session("username");
    wendle::Redirect(k.Request, k.Writer, "/elsewhere", 307);
    return {};
  }
  Value Theme(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    // Returns the visitor's cookie, or nothing when it is missing; in that case "dark" goes out
    // with the answer. The first visit therefore reads "none" and receives theme=dark at the same
    // time.
    auto c = k.Cookie("theme", "dark");
    return Value(c ? "have " + c->Value : std::string("none"));
  }
  WENDLE_CONTROLLER(SessController, WENDLE_ROUTE(Read), WENDLE_ROUTE(Write), WENDLE_ROUTE(Login),
                    WENDLE_ROUTE(Redir), WENDLE_ROUTE(Theme))
};

// Decodes request data in several ways and echoes values and error texts as JSON, so that the
// tests can check from outside what a handler got to see.
class DataController {
 public:
  Value Payload(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    Filter f;
    // On failure f keeps the fields decoded so far: {"ReceiverCountry":"FR","Count":"three"} gives
    // country "FR" together with an error. On success the error text is empty.
    toolkit::Error e = k.GetPayload(f);
    return M{{"err", e.Text()}, {"country", f.ReceiverCountry}, {"count", f.Count}};
  }
  Value Again(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    // Two separate targets, because the first call uses up the body. The second call has to fail
    // with a decode error instead of repeating the first result.
    M first, second;
    toolkit::Error e1 = k.GetPayload(first);
    toolkit::Error e2 = k.GetPayload(second);
    return M{{"first", first}, {"second_err", e2.Text()}, {"first_err", e1.Text()}};
  }
  Value Forms(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    Named n;
    toolkit::Error e = k.GetForms(n);
    // Form reads the raw value independently of the conversion into n, so the reply shows both
    // what was sent and what reached the record.
    return M{{"failed", bool(e)}, {"name", n.Name}, {"form", k.Form("name")}};
  }
  Value Query(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    toolkit::List keys = toolkit::List::Make();
    // For ?a=1&b=x&a=2&c the keys come out as a, b, c: a repeated key is listed once and a key
    // without a value is kept. Query("a") then gives the first value, 1.
    for (const std::string& key : k.QueryKeys()) keys.push_back(key);
    return M{{"a", k.Query("a")}, {"missing", k.QueryDef("zz", "def")}, {"keys", keys}};
  }
  Value Upload(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    wendle::Files files;
    wendle::Values values;
    toolkit::Error e = k.GetPayloadMultipart(files, values);
    M out{{"err", e.Text()}};
    // A field that was not sent gives an empty list, so the check has to come before [0]. After a
    // failed parse the reply simply lacks these entries and carries the error.
    if (!files["doc"].empty()) {
      // Expected without any folders: the client sends "../../DV_extract.csv" and the handler sees
      // "DV_extract.csv".
      out.Set("filename", files["doc"][0].Filename);
      out.Set("content", files["doc"][0].Content);
    }
    if (!values["note"].empty()) out.Set("note", values["note"][0]);
    out.Set("formnote", k.Form("note"));  // the body is read once; its values stay
    return out;
  }
  Value Peer(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    return M{{"remote", k.RemoteAddr()}, {"header", k.Request.Headers.Get("REMOTE_ADDR")}};
  }
  WENDLE_CONTROLLER(DataController, WENDLE_ROUTE(Payload), WENDLE_ROUTE(Again),
                    WENDLE_ROUTE(Forms), WENDLE_ROUTE(Query), WENDLE_ROUTE(Upload),
                    WENDLE_ROUTE(Peer))
};

// Lets a slow request wait until a fast one has been answered.
struct Gate {
  // Guards both flags. The handler's thread and the test's thread read and write them only while
  // holding it.
  std::mutex mu;
  // Serves both flags, so each waiter passes a predicate for its own flag and goes back to sleep
  // when woken for the other.
  std::condition_variable cv;
  // Set by the handler once it runs, which tells the test that the slow request is really inside
  // the server.
  bool entered = false;
  // Set by the test once the fast requests have been answered, which lets the handler finish.
  bool released = false;
};
// The server runs inside the test process, so the handler and the test can meet through this
// global. The test resets the flags before it sends the slow request.
Gate g_gate;

// Its one handler blocks on g_gate, which keeps a request open for as long as
// SlowRequestDoesNotHoldUpOthers needs it.
class ConcController {
 public:
  Value Slow(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    // Held until the handler returns, except during wait_for, which gives the mutex up. That gap
    // is what lets the test lock it and set released.
    std::unique_lock<std::mutex> lock(g_gate.mu);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // The bound only keeps a broken server from hanging the test run.
    bool ok = g_gate.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_gate.released; });
    // After a timeout the body reads "never released", so the test fails on a clear text instead
    // of hanging.
    return Value(ok ? "released" : "never released");
  }
  WENDLE_CONTROLLER(ConcController, WENDLE_ROUTE(Slow))
};

// Registered only in the two applications with validation switched on. Seeing "open" therefore
// proves that the check let the request through.
class GateController {
 public:
  Value Open(WebContext& k) {
    k.Config.OutputType = OutputType::HTML;
    return Value("open");
  }
  WENDLE_CONTROLLER(GateController, WENDLE_ROUTE(Open))
};

// One long list answered whole or streamed item by item: ?n= items, and
// with ?fail= the items stop by a failure after that many.
class StreamController {
 public:
  // Both Whole and Streamed take their items from here, so their texts can be compared byte for
  // byte. The item has characters that JSON output escapes, fractions such as 0.1 * 3, which is
  // not exactly 0.3, and an empty list.
  static toolkit::Value Item(std::int64_t i) {
    return M{{"i", i}, {"s", "row <" + std::to_string(i) + "> & \"more\""}, {"d", 0.1 * double(i)},
             {"none", toolkit::List()}};
  }
  // The object around the list. Data takes either the real list or the mark that stands for it.
  // Since keys are written sorted, Data comes first and the stream still has text to send after
  // its last item.
  static toolkit::Value Frame(const Value& list, std::int64_t n) {
    return M{{"Total", n}, {"Data", list}, {"IsError", false}, {"Message", "listed"}};
  }
  // Gives def when the key is missing or empty. Any other text has to start with a number, because
  // stoll throws otherwise.
  static std::int64_t Number(WebContext& k, const char* key, std::int64_t def) {
    const std::string v = k.Query(key);
    return v.empty() ? def : std::stoll(v);
  }
  Value Whole(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    const std::int64_t n = Number(k, "n", 0);
    toolkit::List l = toolkit::List::Make();
    // Builds the full list in memory before anything is sent, which makes this the reference text
    // for Streamed.
    for (std::int64_t i = 0; i < n; ++i) l.push_back(Item(i));
    return Frame(Value(l), n);
  }
  Value Streamed(WebContext& k) {
    k.Config.OutputType = OutputType::JSON;
    const std::int64_t n = Number(k, "n", 0), fail = Number(k, "fail", -1);
    // The same mark goes into the frame and into StreamJsonList, which is how the call knows where
    // in the frame's text the items belong. With two different marks it could not find the place.
    const std::string mark = WebContext::NewStreamMark();
    // The counter lives on the heap and the callback holds a share of it. This lets a callback
    // that captures by value move the counter on, and keeps it valid even if it is called after
    // this handler has returned.
    auto at = std::make_shared<std::int64_t>(0);
    // Called once for each item: 1 means item was filled, 0 that the list is complete, -1 that
    // making it failed. With n=2 the calls return 1, 1, 0.
    EXPECT_FALSE(k.StreamJsonList(Frame(Value(mark), n), mark, [at, n, fail](Value& item) {
      // Stands before the test for the end, so a failure wins when both numbers are equal. With
      // fail=20 the items 0 to 19 are delivered first. The default of -1 never matches, as the
      // counter starts at 0.
      if (*at == fail) return -1;
      if (*at == n) return 0;
      item = Item((*at)++);
      return 1;
    }));
    // Ignored once the list is streamed: the body must equal Whole's text exactly, so this may not
    // be appended to it.
    return Value("never written");
  }
  WENDLE_CONTROLLER(StreamController, WENDLE_ROUTE(Whole), WENDLE_ROUTE(Streamed))
};

// ---- the fixture: one server for the whole suite ----

class WendleHttp : public testing::Test {
 protected:
  // Runs once before the first test of the suite: files first, then the applications, then the
  // server. The tests share the server, its files and the session table, so none may count on an
  // empty table or on running in a certain order.
  static void SetUpTestSuite() {
    // Page handlers such as Default and Funcs name no output type and would not be rendered as
    // templates without this.
    wendle::SetDefaultOutputType(OutputType::Template);
    // The process id keeps test runs that go on at the same time out of each other's files.
    root_ = fs::temp_directory_path() / ("wendle_http_" + std::to_string(::getpid()));
    // A folder left behind under the same process id has to go, as create_symlink below throws
    // when the link already exists.
    fs::remove_all(root_);
    views_ = root_ / "views";
    static_ = root_ / "static";
    // Triple braces insert the page without escaping it a second time. The Name outside of it is
    // expected to stay empty, "|layout-sees:</body>", because the layout does not get the page's
    // values.
    WriteFile(views_ / "_layout.html",
              "<!DOCTYPE html><html><body>{{{Content}}}|layout-sees:{{Name}}</body></html>");
    WriteFile(views_ / "_header.html", "<h1>{{Title}}</h1>");
    // Lies in a subfolder, yet default.html includes it by file name alone.
    WriteFile(views_ / "sub" / "_part.html", "[part {{BaseUrl}}]");
    WriteFile(views_ / "page" / "default.html",
              "{{> _header.html}}<p>{{Name}}</p>{{> _part.html}}");
    WriteFile(views_ / "page" / "bare.html", "<p>{{Name}}</p>");
    // nc1 and nc3 use the same address to show that each use draws a new token. nc2 already has a
    // query, so its token has to be joined with & instead of ?. The rest passes one value through
    // four kinds of output.
    WriteFile(views_ / "page" / "funcs.html",
              "base={{BaseUrl}};nc1={{#NoCacheUrl}}/a.js{{/NoCacheUrl}};"
              "nc2={{#NoCacheUrl}}/a.js?v=1{{/NoCacheUrl}};nc3={{#NoCacheUrl}}/a.js{{/NoCacheUrl}};"
              "raw={{#UnescapeHTML}}{{Html}}{{/UnescapeHTML}};esc={{Html}};"
              "json={{#JSON}}{{Html}}{{/JSON}};url={{#URL}}{{Html}}{{/URL}};");
    WriteFile(views_ / "page" / "edit.html", "version one");
    WriteFile(views_ / "_tail.html", "<script>tail()</script>");
    // Holds each kind of script the policy has to tell apart: a plain inline one, one with src and
    // no text, one in upper case with a type and a line break, one from an include, one planted by
    // data, and a tag that only begins like script.
    WriteFile(views_ / "page" / "scripted.html",
              "<script>go()</script><script src=\"/a.js\"></script>"
              "<SCRIPT type=\"text/javascript\">var a = 1;\n</SCRIPT>{{> _tail.html}}"
              "{{#UnescapeHTML}}{{Planted}}{{/UnescapeHTML}}<scripts>not a script</scripts>");

    // Repeats an 11-character line up to 3000 bytes, well above the size at which compression
    // starts, and compresses well.
    bigJs_ = std::string(3000, ' ');
    for (std::size_t i = 0; i < bigJs_.size(); ++i) bigJs_[i] = "var x = 1;\n"[i % 11];
    WriteFile(static_ / "big.js", bigJs_);
    WriteFile(static_ / "small.txt", "small file");
    // The explicit length keeps the bytes after the leading zero, which would otherwise end the
    // text.
    WriteFile(static_ / "data.bin", std::string("\x00\x01\x02\x03", 4));
    WriteFile(static_ / "sub" / "index.html", "<!DOCTYPE html><p>index</p>");
    // Its folder has no index page, so asking for the folder must give 404 and not a list with
    // this name in it.
    WriteFile(static_ / "nolisting" / "file.txt", "listed?");
    WriteFile(static_ / "temp" / "export.txt", "exported rows");
    // A produced file's name made before its content (an export running).
    WriteFile(static_ / "temp" / "pending.xlsx", "");
    WriteFile(static_ / "emailpdf" / "widget" / "r.pdf", "%PDF-1.4 mailed");
    // This file and the next lie on both sides of the compression limit: 511 bytes are sent plain,
    // 512 are compressed for a gzip client.
    WriteFile(static_ / "b511.txt", std::string(511, 'a'));
    WriteFile(static_ / "b512.txt", std::string(512, 'b'));
    // Links: a first-level folder linked to a shared copy (served), and links
    // leading out of the folders they lie in (never served).
    WriteFile(root_ / "outside" / "secret.txt", "not to be served");
    WriteFile(root_ / "shared" / "app.js", "shared();");
    fs::create_symlink(root_ / "shared", static_ / "js");
    // Made inside the shared folder, so a client reaches it as js/leak.txt. The step into js is
    // allowed and the second step out of it is not.
    fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "shared" / "leak.txt");
    fs::create_symlink(root_ / "outside" / "secret.txt", static_ / "temp" / "link.txt");
    // Links a whole folder instead of a file, so that a link in the middle of a path is covered as
    // well.
    fs::create_symlink(root_ / "outside", static_ / "temp" / "outdir");

    auto live = std::make_shared<wendle::App>();
    live->Name = "live";
    live->Enable = true;
    live->ViewsPath = views_.string() + "/";
    live->LayoutTemplate = "_layout.html";
    live->Static("static", static_.string());
    // An Error counts as true when it holds a failure, so EXPECT_FALSE is the check for success
    // here and wherever Start or Unjson is called.
    EXPECT_FALSE(live->Register(std::make_shared<PageController>()));
    EXPECT_FALSE(live->Register(std::make_shared<Widgets>()));
    EXPECT_FALSE(live->Register(std::make_shared<CaseController>()));
    // Keep this after CaseController: the two claim the same path and the route test expects this
    // one to answer.
    EXPECT_FALSE(live->Register(std::make_shared<CASEController>()));
    EXPECT_FALSE(live->Register(std::make_shared<SessController>()));
    EXPECT_FALSE(live->Register(std::make_shared<DataController>()));
    EXPECT_FALSE(live->Register(std::make_shared<ConcController>()));
    EXPECT_FALSE(live->Register(std::make_shared<StreamController>()));
    // An empty pointer has to be refused with an error.
    EXPECT_TRUE(live->Register(std::shared_ptr<Widgets>()));

    // An include file that does not parse breaks every page of its application.
    fs::path brokenViews = root_ / "broken";
    WriteFile(brokenViews / "_bad.html", "{{#open}} never closed");
    // Has no fault of its own and does not mention _bad.html, so a failure of this page can only
    // come from the include file lying beside it.
    WriteFile(brokenViews / "page" / "default.html", "fine");
    auto broken = std::make_shared<wendle::App>();
    // The tests ask for /broken, so this also covers an application name with a capital letter.
    broken->Name = "Broken";
    broken->ViewsPath = brokenViews.string() + "/";
    EXPECT_FALSE(broken->Register(std::make_shared<PageController>()));

    auto guarded = std::make_shared<wendle::App>();
    guarded->Name = "guarded";
    // Validation is on, but neither a check nor a redirect target is given. Requests to this
    // application end in a 500 that says so.
    guarded->SetValidation(true, nullptr, nullptr);
    EXPECT_FALSE(guarded->Register(std::make_shared<GateController>()));
    auto redirected = std::make_shared<wendle::App>();
    redirected->Name = "redirected";
    // The first function decides whether a request may pass, the second names the page to send it
    // to otherwise. Only ?pass=yes gets through; other requests are answered with 307 to
    // /login/here.
    redirected->SetValidation(
        true, [](WebContext& k) { return k.Query("pass") == "yes"; },
        [](WebContext&) { return std::string("/login/here"); });
    EXPECT_FALSE(redirected->Register(std::make_shared<GateController>()));

    wendle::AppContainerConfig c;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number is
    // known only after Start.
    c.Address = "127.0.0.1:0";
    // 1,048,576 bytes. The upload test announces 2,000,000 to go beyond it.
    c.MaxBodyBytes = 1 << 20;
    // Routes of the container itself. "/" takes what no other route matched and echoes the
    // address, which is how the route tests recognise a miss. The two hooks are spelled in
    // different letter case and both have to work; "Extra" becomes /extra.
    wendle::OtherRoutes other{
        {"/",
         [](WebContext& k) -> Value {
           k.Writer.Write("root:" + k.Request.URL());
           return {};
         }},
        {"PreRequest",
         [](WebContext& k) -> Value {
           k.Writer.Headers().Set("X-Pre", "1");
           return {};
         }},
        {"postrequest",
         [](WebContext& k) -> Value {
           // Runs after the handler, and its header must still reach the client. The value shows
           // which method the request was routed to.
           k.Writer.Headers().Set("X-Post", k.Config.MethodName);
           return {};
         }},
        {"Extra",
         [](WebContext& k) -> Value {
           k.Config.OutputType = OutputType::HTML;
           return Value("extra");
         }},
    };
    server_ = wendle::NewContainer(
        c, other, {{"live", live}, {"Broken", broken}, {"guarded", guarded}, {"redirected", redirected}});
    toolkit::Error e = server_->Start();
    ASSERT_FALSE(e) << e.Text();
    // Read only after Start has succeeded, since the configured port is 0.
    port_ = server_->Port();
    ASSERT_NE(port_, 0);
  }

  // Stops the server before the files are deleted, as requests read views and static files from
  // the disk.
  static void TearDownTestSuite() {
    server_->Shutdown();
    server_.reset();
    fs::remove_all(root_);
  }

  // Sends one POST to the shared server. An empty type leaves out the Content-Type header
  // altogether; headers given by the caller come before it.
  static Reply Post(const std::string& target, const std::string& body, const std::string& type,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    testhttp::Request r;
    r.method = "POST";
    r.target = target;
    r.body = body;
    r.headers = std::move(headers);
    if (!type.empty()) r.headers.emplace_back("Content-Type", type);
    return testhttp::Do(port_, r);
  }

  // Static because gtest makes a new fixture object for each test, while the server must outlive
  // them and is set up in a static function.
  static inline std::shared_ptr<wendle::Server> server_;
  static inline std::uint16_t port_ = 0;
  static inline fs::path root_, views_, static_;
  // Kept beside the file on disk, so answers can be compared with the exact content and length.
  static inline std::string bigJs_;
};

// A path no route matches is not a 404 here: the root route answers it with 200 and "root:" plus
// the address. The body therefore tells hit from miss, and comparing the status alone would prove
// little.
TEST_F(WendleHttp, RoutesAreLowerCaseAppControllerMethod) {
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/live/page/loud", 200, "l"},
      {"/live/widgets/list", 200, "widgets"},
      {"/live/page/shared", 200, "shared body of page/Shared"},
      // Methods are registered in ascending name order and the first path wins.
      {"/live/page/getdata", 200, "GetData"},
      // The later of two controllers whose names differ only in case is kept.
      {"/live/case/which", 200, "second"},
      // Letter case counts: other spellings fall to the root route.
      {"/live/Page/Loud", 200, "root:/live/Page/Loud"},
      {"/live/page/loud/", 200, "root:/live/page/loud/"},
      {"/live/nosuchpage/x?y=1", 200, "root:/live/nosuchpage/x?y=1"},
      // Escapes in the path are decoded before routing.
      {"/live/page/%6Coud", 200, "l"},
      {"/extra", 200, "extra"},
      {"/status", 200, "Wendle Server is up and running\n"},
      // "/stop" is not served unless the container allows it.
      {"/stop", 200, "root:/stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Get(port_, c.target);
    // A transport failure ends the test here, since status and body of such a reply would say
    // nothing about routing.
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Every method reaches the route.
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    testhttp::Request req;
    req.method = method;
    req.target = "/live/page/loud";
    EXPECT_EQ(testhttp::Do(port_, req).body, "l") << method;
  }
}

// The encoded dots show that escapes are decoded before the path is cleaned:
// /live/static/../../etc/passwd becomes /etc/passwd, which is then only another route and no file.
// Steps above the root are dropped, and the query is kept.
TEST_F(WendleHttp, UncleanPathsRedirectToTheirCleanForm) {
  struct Case {
    std::string target;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/live//page/loud", "/live/page/loud"},
      {"/live/x/../page/loud?a=1", "/live/page/loud?a=1"},
      {"/live/./page/loud", "/live/page/loud"},
      {"/live/static/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd"},
      {"/..//etc/", "/etc/"},
      {"/live/static", "/live/static/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = Get(port_, c.target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), c.location);
  }
  // Bad escapes, and NUL bytes that would cut a file name short, are refused.
  for (const char* bad : {"/live/page/%zz", "/live/static/small.txt%00.js", "/live/static/temp%00/export.txt"}) {
    EXPECT_EQ(Get(port_, bad).status, 400) << bad;
  }
}

TEST_F(WendleHttp, OutputTypesWriteExactHeadersAndBodies) {
  struct Case {
    std::string target;
    std::string contentType;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/live/page/json", "application/json; charset=utf-8",
       "{\"alpha\":\"a\\u003cb\\u0026c\\u003e\",\"big\":1e+21,\"list\":[1,\"x\"],\"micro\":0.000001,"
       "\"none\":null,\"small\":1e-7,\"zeta\":1}\n"},
      {"/live/page/html", "text/html; charset=utf-8", "<!DOCTYPE html><p>hi</p>"},
      {"/live/page/text", "text/plain; charset=utf-8", "plain words"},
      {"/live/page/bytes", "application/octet-stream", std::string("\x00\x01\x02z", 4)},
      // None: the handler's own answer only.
      {"/live/page/itself", "text/csv", "a,b\n"},
      {"/status", "text/plain; charset=utf-8", "Wendle Server is up and running\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Offers gzip on purpose, so the missing Content-Encoding below is the server's choice and not
    // for lack of an offer.
    Reply r = Get(port_, c.target, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
    EXPECT_EQ(r.body, c.body);
    // Only static files are compressed.
    EXPECT_FALSE(r.Has("Content-Encoding"));
    // JSON answers hold a user's data: never kept in a cache.
    EXPECT_EQ(r.Header("Cache-Control"), c.contentType.starts_with("application/json") ? "no-store" : "");
  }
  Reply attach = Get(port_, "/live/page/attach");
  EXPECT_EQ(attach.Header("Content-Disposition"), "attachment; filename=x.json");
  EXPECT_EQ(attach.body, "{\"ok\":true}\n");
}

TEST_F(WendleHttp, StreamedListsAreTheWholeAnswersText) {
  // 0 gives an empty list, 1 a list without a comma, and 5000 more text than fits into a few
  // pieces of 64 KiB.
  for (int n : {0, 1, 7, 5000}) {
    SCOPED_TRACE(n);
    const std::string q = "?n=" + std::to_string(n);
    Reply whole = Get(port_, "/live/stream/whole" + q);
    Reply streamed = Get(port_, "/live/stream/streamed" + q);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(streamed.status, 200) << streamed.error;
    // The stream may differ in how it is sent, but not in a single byte of its text.
    EXPECT_EQ(streamed.body, whole.body);
    for (const char* h : {"Content-Type", "Cache-Control", "X-Frame-Options"}) {
      EXPECT_EQ(streamed.Header(h), whole.Header(h)) << h;
    }
    // Sent as it is made: no length known beforehand.
    EXPECT_EQ(streamed.Header("Transfer-Encoding"), "chunked");
    // A Content-Length beside chunked transfer would give two answers to where the body ends.
    EXPECT_FALSE(streamed.Has("Content-Length"));
  }
  // The 5000 items make many pieces: the body went out in more than one.
  EXPECT_GT(Get(port_, "/live/stream/whole?n=5000").body.size(), std::size_t(4 * 64 * 1024));
  // An HTTP/1.0 client gets the same text, ended by the connection's end.
  Reply old = testhttp::Raw(port_, "GET /live/stream/streamed?n=300 HTTP/1.0\r\nHost: x\r\n\r\n");
  ASSERT_EQ(old.status, 200) << old.error;
  // Unchunked, the old client's body must still be the complete text for 300 items.
  EXPECT_EQ(old.body, Get(port_, "/live/stream/whole?n=300").body);
}

// The three targets fail late, early and before the first item. By then the status may have been
// sent already, so the failure has to show in the transfer itself.
TEST_F(WendleHttp, AStreamThatFailsPartWayIsNeverAWholeAnswer) {
  for (const char* target : {"/live/stream/streamed?n=5000&fail=4000", "/live/stream/streamed?n=50&fail=20",
                             "/live/stream/streamed?n=5&fail=0"}) {
    SCOPED_TRACE(target);
    Reply r = Get(port_, target);
    // The client must notice a broken transfer. A shortened body that ended properly would pass
    // for the full list.
    EXPECT_FALSE(r.error.empty()) << r.body.size();
    // For HTTP/1.0 the end of the connection is also the normal end of a body, so it needs its own
    // proof that a failure can be told apart.
    Reply old = testhttp::Raw(port_, std::string("GET ") + target + " HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(old.error.empty()) << old.body.size();
  }
  // The server goes on serving.
  EXPECT_EQ(Get(port_, "/live/stream/streamed?n=2").status, 200);
}

TEST_F(WendleHttp, ValueWithoutJsonFormAnswersTheErrorAndLogsIt) {
  // The server logs to the standard output of this same process. Capturing has to start before the
  // request, and gtest allows only one capture at a time, so it must be ended before another test
  // starts one.
  testing::internal::CaptureStdout();
  Reply r = Get(port_, "/live/page/inf");
  std::string log = testing::internal::GetCapturedStdout();
  // A server error with its cause in JSON, never a 200 a page takes for data.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"IsError\":true,\"Message\":\"json: unsupported value: +Inf\"}\n");
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  // Compares only up to the colon, because the client's port is different on each run.
  EXPECT_NE(log.find("/live/page/inf 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: json: unsupported value: +Inf"), std::string::npos) << log;
}

TEST_F(WendleHttp, RequestLogLineAndHooks) {
  testing::internal::CaptureStdout();
  Reply quiet = Get(port_, "/live/page/quiet");
  Reply loud = Get(port_, "/live/page/loud");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOf(log, "/live/page/quiet"), 0u) << log;
  // Counts the INFO lines of both requests together: one in total means that only the quiet
  // request left none.
  EXPECT_EQ(CountOf(log, "INFO "), 1u) << log;
  // The address in front of the path is the configured one, so it still shows port 0. The one
  // after it is the client's, with a port that changes.
  EXPECT_TRUE(std::regex_search(log, std::regex("127\\.0\\.0\\.1:0/live/page/loud 127\\.0\\.0\\.1:[0-9]+\n")))
      << log;
  // The hooks run around the handler of every route, the container's too, but not for static files.
  EXPECT_EQ(loud.Header("X-Pre"), "1");
  // The name is "Loud", as registered, although the path has it in lower case.
  EXPECT_EQ(loud.Header("X-Post"), "Loud");
  EXPECT_EQ(Get(port_, "/status").Header("X-Pre"), "1");
  EXPECT_FALSE(Get(port_, "/live/static/small.txt").Has("X-Pre"));
}

TEST_F(WendleHttp, ClientAddressIsTheConnectionPeer) {
  Reply r = Get(port_, "/live/data/peer", {{"REMOTE_ADDR", "10.9.8.7"}});
  EXPECT_TRUE(std::regex_search(r.body, std::regex("\"remote\":\"127\\.0\\.0\\.1:[0-9]+\"")))
      << r.body;
  EXPECT_NE(r.body.find("\"header\":\"127.0.0.1\""), std::string::npos) << r.body;
}

TEST_F(WendleHttp, SessionLifecycle) {
  // Other tests leave entries in the same table, so the sizes below are compared with this
  // starting value and not with zero.
  std::size_t before = wendle::SessionTable().Size();
  // A visitor without session who only reads gets nil, no cookie and no
  // entry: a request crossing a login in flight (a page's icon, a refused
  // data request) must not replace the cookie the login gave.
  for (const char* cookie : {"", "WendleSessionId=unknownunknownunknownunknownunkn"}) {
    SCOPED_TRACE(cookie);
    std::vector<std::pair<std::string, std::string>> h;
    // The empty text stands for a visitor who sends no Cookie header at all; the other case sends
    // an id the server does not know.
    if (*cookie) h.push_back({"Cookie", cookie});
    Reply read = Get(port_, "/live/sess/read", h);
    EXPECT_EQ(read.body, "nil|dflt");
    EXPECT_FALSE(read.Has("Set-Cookie"));
    // Neither does clearing a value for a visitor without session.
    EXPECT_FALSE(Get(port_, "/live/sess/write?u=", h).Has("Set-Cookie"));
    EXPECT_EQ(wendle::SessionTable().Size(), before);
  }
  // A first write draws the id: one cookie of 32 characters.
  Reply first = Get(port_, "/live/sess/write?u=bob");
  std::string line = testhttp::SetCookieLine(first, "WendleSessionId");
  // regex_match needs the whole line to fit. Over plain HTTP nothing may follow SameSite=Lax; the
  // HTTPS test looks for the Secure mark separately.
  EXPECT_TRUE(std::regex_match(
      line, std::regex("WendleSessionId=[A-Za-z0-9_-]{32}; Path=/; Expires=[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} "
                       "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT; HttpOnly; SameSite=Lax")))
      << line;
  EXPECT_EQ(first.Headers("Set-Cookie").size(), 1u);
  EXPECT_EQ(wendle::SessionTable().Size(), before + 1);

  // An id this server never stored is not adopted.
  std::string forged = "forgedforgedforgedforgedforged12";
  Reply w = Get(port_, "/live/sess/write?u=ann", {{"Cookie", "WendleSessionId=" + forged}});
  // The forged id has the right length of 32 and only allowed characters, so it can be refused
  // only for being unknown. The answer has to carry a newly drawn id.
  std::string id = testhttp::SetCookieValue(w, "WendleSessionId");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, forged);
  // One entry from bob's write and one from ann's.
  EXPECT_EQ(wendle::SessionTable().Size(), before + 2);
  // Shows that ann's value was not stored under the forged id as well.
  EXPECT_EQ(Get(port_, "/live/sess/read", {{"Cookie", "WendleSessionId=" + forged}}).body, "nil|dflt");

  // The stored id is used and the cookie renewed on each access.
  Reply again = Get(port_, "/live/sess/read", {{"Cookie", "a=b; WendleSessionId=" + id}});
  // The session cookie came second, after a=b, so the header has to be split into its single
  // cookies first.
  EXPECT_EQ(again.body, "ann|ann");
  EXPECT_EQ(testhttp::SetCookieValue(again, "WendleSessionId"), id);

  // A stored empty text reads as the default.
  Get(port_, "/live/sess/write?u=", {{"Cookie", "WendleSessionId=" + id}});
  EXPECT_EQ(Get(port_, "/live/sess/read", {{"Cookie", "WendleSessionId=" + id}}).body, "nil|dflt");

  // A handler that writes its answer itself sends no cookie.
  Reply redir = Get(port_, "/live/sess/redir");
  EXPECT_EQ(redir.status, 307);
  EXPECT_EQ(redir.Header("Location"), "/elsewhere");
  EXPECT_FALSE(redir.Has("Set-Cookie"));
}

TEST_F(WendleHttp, CookieWithDefaultIsSetWhenMissing) {
  Reply none = Get(port_, "/live/sess/theme");
  // The body still reads "none" because the default only counts from the visitor's next request
  // on.
  EXPECT_EQ(none.body, "none");
  EXPECT_EQ(testhttp::SetCookieValue(none, "theme"), "dark");
  Reply have = Get(port_, "/live/sess/theme", {{"Cookie", "theme=light"}});
  EXPECT_EQ(have.body, "have light");
  // A cookie the visitor already has must not be overwritten with the default.
  EXPECT_FALSE(have.Has("Set-Cookie"));
}

// A case with an empty want expects a decode error and checks only the start of its text. The
// other cases compare the whole reply, whose keys are sorted.
TEST_F(WendleHttp, JsonPayloadDecoding) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"keys match fields regardless of case", R"({"receivercountry":"FR","COUNT":3,"other":1})",
       R"({"count":3,"country":"FR","err":""})"},
      {"only the first value counts", R"({"ReceiverCountry":"DE"} {"ReceiverCountry":"XX"})",
       R"({"count":0,"country":"DE","err":""})"},
      {"wrong kind for a field", R"({"Count":"three"})", ""},
  };
  // Fields decoded before a failure keep their values.
  Reply partial = Post("/live/data/payload", R"({"ReceiverCountry":"FR","Count":"three"})", "application/json");
  // Country and err are neighbours in the sorted reply, so one search checks both that "FR" was
  // kept and that the error was reported.
  EXPECT_NE(partial.body.find(R"("country":"FR","err":"Payload Decode Error: )"), std::string::npos)
      << partial.body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Post("/live/data/payload", c.body, "application/json");
    if (!c.want.empty()) {
      EXPECT_EQ(r.body, c.want + "\n");
    } else {
      EXPECT_NE(r.body.find("\"err\":\"Payload Decode Error: "), std::string::npos) << r.body;
    }
  }
  // Failures never carry the body, which may hold a password.
  Reply empty = Post("/live/data/payload", "", "application/json");
  EXPECT_NE(empty.body.find("\"err\":\"Payload Decode Error: json: "), std::string::npos) << empty.body;
  // Valid up to the password and broken right after it, so the decoder has already seen the
  // password when it fails. The error text may not repeat it.
  Reply secret = Post("/live/data/payload", R"({"password":"hunter2%", oops})", "application/json");
  EXPECT_NE(secret.body.find("Payload Decode Error: "), std::string::npos) << secret.body;
  EXPECT_EQ(secret.body.find("hunter2"), std::string::npos) << secret.body;
  EXPECT_EQ(secret.body.find("Bytes Data"), std::string::npos) << secret.body;
  // The body is read once per request.
  Reply again = Post("/live/data/again", R"({"x":1})", "application/json");
  EXPECT_NE(again.body.find(R"("first":{"x":1})"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find(R"("second_err":"Payload Decode Error: json: )"), std::string::npos)
      << again.body;
}

TEST_F(WendleHttp, FormAndQueryValues) {
  const std::string form = "application/x-www-form-urlencoded";
  // A number cannot fill a text field; other text can.
  EXPECT_NE(Post("/live/data/forms", "name=12", form).body.find("\"failed\":true"), std::string::npos);
  Reply text = Post("/live/data/forms", "name=12a", form);
  // The adjacent literal adds the line break that ends a JSON answer; a raw string would keep \n
  // as two characters.
  EXPECT_EQ(text.body, R"({"failed":false,"form":"12a","name":"12a"})" "\n");
  // Body values come before query values.
  Reply both = Post("/live/data/forms?name=fromquery", "name=from+body", form);
  // Also shows that + is decoded as a blank.
  EXPECT_EQ(both.body, R"({"failed":false,"form":"from body","name":"from body"})" "\n");

  Reply q = Get(port_, "/live/data/query?a=1&b=x&a=2&c");
  EXPECT_EQ(q.body, R"({"a":"1","keys":["a","b","c"],"missing":"def"})" "\n");
}

TEST_F(WendleHttp, MultipartUploadAndSizeLimit) {
  const std::string boundary = "XyZ123";
  // Holds line breaks and a line that begins with two dashes but is no boundary. The parser must
  // cut only at the real boundary and keep the line break that belongs to the content's own end.
  std::string fileContent = "col1;col2\r\n1;2\r\n--not-a-boundary\r\n";
  std::string body = "--" + boundary + "\r\n"
                     "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
                     "hello note\r\n"
                     "--" + boundary + "\r\n"
                     "Content-Disposition: form-data; name=\"doc\"; filename=\"../../DV_extract.csv\"\r\n"
                     "Content-Type: text/csv\r\n\r\n" +
                     fileContent + "\r\n--" + boundary + "--\r\n";
  Reply r = Post("/live/data/upload", body, "multipart/form-data; boundary=" + boundary);
  toolkit::Value v;
  // Parsed instead of compared as text, so that the line breaks in the content can be checked
  // without their JSON escapes.
  ASSERT_FALSE(toolkit::Unjson(r.body, v)) << r.body;
  M m = v.ToMap();
  EXPECT_EQ(m.GetString("err"), "");
  EXPECT_EQ(m.GetString("filename"), "DV_extract.csv");
  EXPECT_EQ(m.GetString("content"), fileContent);
  EXPECT_EQ(m.GetString("note"), "hello note");
  EXPECT_EQ(m.GetString("formnote"), "hello note");

  // Without a multipart body the handler still answers, and reports the failure in err.
  Reply notMultipart = Post("/live/data/upload", "x", "text/plain");
  EXPECT_NE(notMultipart.body.find("\"err\":\"Unable to parse: "), std::string::npos) << notMultipart.body;

  // Bodies beyond the server's limit are refused before any handler runs.
  Reply tooBig = testhttp::Raw(port_, "POST /live/data/upload HTTP/1.1\r\nHost: x\r\n"
                                      "Content-Type: multipart/form-data; boundary=b\r\n"
                                      "Content-Length: 2000000\r\n\r\n");
  // Only the headers are sent and no body follows, so the refusal has to come from the announced
  // length alone.
  EXPECT_EQ(tooBig.status, 413);
}

// The cases share one set of checks. An empty acceptEncoding sends no such header, and body is the
// text after unpacking, so big.js is compared with the same content in each form.
TEST_F(WendleHttp, StaticFilesAndGzip) {
  struct Case {
    const char* name;
    std::string target;
    std::string acceptEncoding;
    int status;
    bool gzipped;
    std::string body;  // after decompression
  };
  const std::vector<Case> cases = {
      {"large file to a gzip client", "/live/static/big.js", "deflate, gzip", 200, true, bigJs_},
      {"large file without gzip", "/live/static/big.js", "", 200, false, bigJs_},
      {"gzip refused by q=0", "/live/static/big.js", "gzip;q=0", 200, false, bigJs_},
      {"small file stays plain", "/live/static/small.txt", "gzip", 200, false, "small file"},
      {"folder with index page", "/live/static/sub/", "", 200, false, "<!DOCTYPE html><p>index</p>"},
      {"folder without index is not listed", "/live/static/nolisting/", "", 404, false, "404 page not found\n"},
      {"missing file", "/live/static/nothing.js", "", 404, false, "404 page not found\n"},
      {"511 bytes stay plain", "/live/static/b511.txt", "gzip", 200, false, std::string(511, 'a')},
      {"512 bytes are compressed", "/live/static/b512.txt", "gzip", 200, true, std::string(512, 'b')},
      {"exports need a session", "/live/static/temp/export.txt", "", 403, false, "403 Forbidden\n"},
      {"mailed PDFs need a session", "/live/static/emailpdf/widget/r.pdf", "", 403, false, "403 Forbidden\n"},
      {"private folder itself", "/live/static/temp/", "", 403, false, "403 Forbidden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> h;
    if (!c.acceptEncoding.empty()) h.emplace_back("Accept-Encoding", c.acceptEncoding);
    Reply r = Get(port_, c.target, h);
    EXPECT_EQ(r.status, c.status);
    // Expected on plain answers, 404 and 403 too: a cache must know that the same address can give
    // another form to another client.
    EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.Header("Content-Encoding"), c.gzipped ? "gzip" : "");
    EXPECT_EQ(c.gzipped ? testhttp::Gunzip(r.body) : r.body, c.body);
  }
  EXPECT_EQ(Get(port_, "/live/static/big.js").Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get(port_, "/live/static/data.bin").Header("Content-Type"), "application/octet-stream");

  // Each address has one form: a folder gets its slash even without an index page, index.html
  // leads to its folder, and a file loses a slash put after it.
  struct Redir {
    std::string target, location;
  };
  for (const Redir& c : std::vector<Redir>{{"/live/static/nolisting", "/live/static/nolisting/"},
                                           {"/live/static/sub/index.html", "/live/static/sub/"},
                                           {"/live/static/small.txt/", "/live/static/small.txt"}}) {
    SCOPED_TRACE(c.target);
    Reply r = Get(port_, c.target);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), c.location);
  }

  Reply head;
  {
    testhttp::Request req;
    req.method = "HEAD";
    req.target = "/live/static/big.js";
    head = testhttp::Do(port_, req);
  }
  EXPECT_EQ(head.status, 200);
  // The length a plain GET would have, 3000, though no body is sent.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(bigJs_.size()));
  EXPECT_TRUE(head.body.empty());

  // A date far in the future makes the file count as unchanged whatever time it was written.
  Reply cached = Get(port_, "/live/static/small.txt", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());
}

TEST_F(WendleHttp, StaticLinksNeverLeadOutOfTheirFolder) {
  // Logged in first, because files under temp are refused with 403 without a session, and then the
  // links would never be looked at.
  Reply login = Get(port_, "/live/sess/login");
  const std::string cookie = "WendleSessionId=" + testhttp::SetCookieValue(login, "WendleSessionId");
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/live/static/js/app.js", 200, "shared();"},  // a linked first-level folder
      {"/live/static/js/leak.txt", 404, ""},         // a link out of its target
      {"/live/static/temp/link.txt", 404, ""},       // a link planted among produced files
      {"/live/static/temp/outdir/secret.txt", 404, ""},
      {"/live/static/temp/export.txt", 200, "exported rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = Get(port_, c.path, {{"Cookie", cookie}});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
    // Checked for each case, whatever the status: the content of the file outside must not appear
    // even in an error answer.
    EXPECT_EQ(r.body.find("not to be served"), std::string::npos);
  }
}

TEST_F(WendleHttp, PrivateStaticFilesNeedAnActiveSession) {
  Reply login = Get(port_, "/live/sess/login");
  std::string id = testhttp::SetCookieValue(login, "WendleSessionId");
  // A wrong id would turn the checks below into plain 403 answers, so the test stops here.
  ASSERT_EQ(id.size(), 32u);
  Reply r = Get(port_, "/live/static/temp/export.txt", {{"Cookie", "WendleSessionId=" + id}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "exported rows");
  // Exports are only for logged-in users, so no copy may stay in a cache.
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  // A file still being made is no empty workbook but a clear not-ready answer.
  Reply pending = Get(port_, "/live/static/temp/pending.xlsx", {{"Cookie", "WendleSessionId=" + id}});
  // The empty pending.xlsx stands for an export still running. A 409 with Retry-After tells the
  // client to ask again, where a 200 would hand over an empty file.
  EXPECT_EQ(pending.status, 409);
  EXPECT_EQ(pending.body, std::string(wendle::Server::kFileNotReadyText) + "\n");
  EXPECT_EQ(pending.Header("Retry-After"), "5");
  Reply pdf = Get(port_, "/live/static/emailpdf/widget/r.pdf", {{"Cookie", "WendleSessionId=" + id}});
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.body, "%PDF-1.4 mailed");
  // A PDF may be shown in this server's own pages; other answers never framed.
  EXPECT_EQ(pdf.Header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");

  // A session that holds other values but no access-control session id is not enough.
  Reply other = Get(port_, "/live/sess/write?u=ann");
  std::string otherId = testhttp::SetCookieValue(other, "WendleSessionId");
  ASSERT_EQ(otherId.size(), 32u);
  // This session exists but holds only "username".
  EXPECT_EQ(Get(port_, "/live/static/temp/export.txt", {{"Cookie", "WendleSessionId=" + otherId}}).status,
            403);
  // Neither is an id the server never handed out.
  EXPECT_EQ(Get(port_, "/live/static/temp/export.txt",
                {{"Cookie", "WendleSessionId=forgedforgedforgedforgedforged12"}})
                .status,
            403);
}

TEST_F(WendleHttp, PagesRenderInTheLayoutWithIncludesAndEscaping) {
  Reply r = Get(port_, "/live/page/default");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  // From left to right: the title from the header include, the escaped name, the included part
  // with the application's base address, and the layout's own text with its empty Name.
  EXPECT_EQ(r.body,
            "<!DOCTYPE html><html><body><h1>T</h1><p>&lt;b&gt;Ann&lt;/b&gt;</p>[part /live/]"
            "|layout-sees:</body></html>");
  // Without layout the view alone is written.
  EXPECT_EQ(Get(port_, "/live/page/bare").body, "<p>bare</p>");
}

// A page runs the inline scripts of its own templates (listed by hash in its
// content policy) and no other: not one that data put into the page, and none
// on answers that are not pages.
TEST_F(WendleHttp, PagesListTheirOwnInlineScriptsInTheirContentPolicy) {
  // Runs the server's own hash function on a text with one script. It gives "none" when not
  // exactly one hash is found, and that text cannot match a policy entry.
  auto hash = [](std::string_view text) {
    std::set<std::string> one;
    wendle::detail::InlineScriptHashes(text, one);
    return one.size() == 1 ? *one.begin() : std::string("none");
  };
  Reply page = Get(port_, "/live/page/scripted");
  ASSERT_EQ(page.status, 200);
  // The planted script has to be in the page; otherwise its hash missing from the policy would
  // prove nothing.
  ASSERT_NE(page.body.find("<script>evil()</script>"), std::string::npos) << page.body;
  const std::string policy = page.Header("Content-Security-Policy");
  // sha256 of "go()", "var a = 1;\n" and "tail()" (the include), in base64.
  const std::string go = "'sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw='";
  const std::string var = "'sha256-V0f/LPEcxtISW3KKv7ZGyUbqjRS+tmt/7Zpk84of77E='";
  // Checks the function against a fixed value, so the hashes it makes further down are not merely
  // compared with themselves.
  EXPECT_EQ(hash("<script>go()</script>"), go);
  // The script sources are this server and exactly the three template scripts.
  const std::size_t at = policy.find("script-src ");
  ASSERT_NE(at, std::string::npos) << policy;
  // Cuts out the one directive, up to but without its semicolon, so hashes in other directives
  // cannot count.
  const std::string scripts = policy.substr(at, policy.find(';', at) - at);
  // A set, because the policy is expected to list the hashes in sorted order and not in the order
  // of the scripts on the page.
  std::set<std::string> want = {go, var, hash("<script>tail()</script>")};
  std::string wantText = "script-src 'self'";
  for (const std::string& h : want) wantText += " " + h;
  // Full equality also shows that the script with src and the scripts tag added nothing.
  EXPECT_EQ(scripts, wantText);
  EXPECT_EQ(scripts.find(hash("<script>evil()</script>")), std::string::npos);
  const std::string json = Get(port_, "/live/page/json").Header("Content-Security-Policy");
  EXPECT_NE(json.find("script-src 'self';"), std::string::npos) << json;
  EXPECT_EQ(json.find("sha256-"), std::string::npos) << json;
}

TEST_F(WendleHttp, TemplateFunctions) {
  // Kept in a variable because the matches in m point into this string and are read after the
  // search.
  std::string body = Get(port_, "/live/page/funcs").body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      body, m,
      std::regex("base=/live/;nc1=/a\\.js\\?nocache=([A-Za-z0-9_-]{32});"
                 "nc2=/a\\.js\\?v=1&nocache=([A-Za-z0-9_-]{32});nc3=/a\\.js\\?nocache=([A-Za-z0-9_-]{32});"
                 "raw=<i>x</i>;esc=&lt;i&gt;x&lt;/i&gt;;"
                 "json=\"\\\\u003ci\\\\u003ex\\\\u003c/i\\\\u003e\";url=%3Ci%3Ex%3C%2Fi%3E;")))
      << body;
  // Equal tokens for the same address would let a browser use its cached copy.
  EXPECT_NE(m[1].str(), m[3].str());
}

TEST_F(WendleHttp, TemplatesAreReadOnEveryRequest) {
  EXPECT_NE(Get(port_, "/live/page/edit").body.find("version one"), std::string::npos);
  // Changes the view while the server is running. It stays changed for the rest of the suite,
  // which is harmless as no other test asks for this page.
  WriteFile(views_ / "page" / "edit.html", "version two");
  EXPECT_NE(Get(port_, "/live/page/edit").body.find("version two"), std::string::npos);
}

TEST_F(WendleHttp, MissingViewAnswersTheReadFailure) {
  testing::internal::CaptureStdout();
  Reply r = Get(port_, "/live/page/missing");
  std::string log = testing::internal::GetCapturedStdout();
  // The path in the message is the views folder, then controller and method in lower case with
  // .html.
  std::string want = "500 - the page could not be made: open " + views_.string() +
                     "/page/missing.html: no such file or directory\n";
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, want);
  // The failure may be logged once only, although it passes through both rendering and answering.
  EXPECT_EQ(CountOf(log, "ERROR"), 1u) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("/live/page/missing 127\\.0\\.0\\.1:[0-9]+ Error: open ")))
      << log;
}

TEST_F(WendleHttp, BrokenIncludeFailsEveryPageOfItsApplication) {
  Reply r = Get(port_, "/broken/page/default");
  EXPECT_EQ(r.status, 500);
  // rfind with position 0 tests for a beginning: it gives 0 only when the body starts with this
  // text. The message must name the include and not the page asked for.
  EXPECT_EQ(r.body.rfind("500 - the page could not be made: template: _bad.html: ", 0), 0u) << r.body;
}

TEST_F(WendleHttp, PageUrlsAnswer404) {
  // Paths under /page/ are an exception to the root route: an unknown one gets a real 404 and no
  // "root:" answer.
  Reply r = Get(port_, "/page/anything?x=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 Page not found\n");
}

TEST_F(WendleHttp, ApplicationValidation) {
  // Stopped before the handler runs, or the body would be "open".
  Reply noRedirect = Get(port_, "/guarded/gate/open");
  EXPECT_EQ(noRedirect.status, 500);
  EXPECT_EQ(noRedirect.body, "500 - Require session info is not complete\n");
  Reply refused = Get(port_, "/redirected/gate/open");
  EXPECT_EQ(refused.status, 307);
  EXPECT_EQ(refused.Header("Location"), "/login/here");
  EXPECT_EQ(Get(port_, "/redirected/gate/open?pass=yes").body, "open");
}

TEST_F(WendleHttp, SlowRequestDoesNotHoldUpOthers) {
  {
    // Under the mutex and before the slow request starts. A released left over from a repeated run
    // would let the handler pass at once, and the test would prove nothing.
    std::lock_guard<std::mutex> lock(g_gate.mu);
    g_gate.entered = false;
    g_gate.released = false;
  }
  // launch::async forces a thread of its own. A deferred call would only start at get(), and the
  // wait for entered would run into its limit.
  auto slow = std::async(std::launch::async, [] { return Get(port_, "/live/conc/slow"); });
  {
    std::unique_lock<std::mutex> lock(g_gate.mu);
    // Without this wait the fast requests might be done before the slow one arrives. If it fails,
    // leaving the test still waits for slow, whose future joins its thread.
    ASSERT_TRUE(g_gate.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_gate.entered; }));
  }
  // While the slow handler waits, other requests are answered.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Get(port_, "/live/page/loud").body, "l");
  {
    std::lock_guard<std::mutex> lock(g_gate.mu);
    // Set under the mutex so the handler cannot miss it between testing its predicate and going to
    // sleep.
    g_gate.released = true;
  }
  g_gate.cv.notify_all();
  EXPECT_EQ(slow.get().body, "released");
}

TEST(WendleServer, StopRouteEndsListenWhenAllowed) {
  wendle::AppContainerConfig c;
  // The scheme is accepted and left out by GetAddress, while the stop message repeats the address
  // as configured.
  c.Address = "http://127.0.0.1:0";
  c.AllowStop = true;
  auto s = wendle::NewContainer(c, {}, {});
  EXPECT_EQ(s->GetAddress(), "127.0.0.1:0");
  ASSERT_FALSE(s->Start());
  // Wait blocks until the server is stopped, so it needs its own thread. The lambda refers to s,
  // which is declared earlier and therefore outlives the future.
  auto waited = std::async(std::launch::async, [&] { s->Wait(); });
  Reply r = Get(s->Port(), "/stop");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Wendle Server (http://127.0.0.1:0) will be stopped. Bye\n");
  // The bound makes a stop that does not end Wait show as a failed check at this point.
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  s->Shutdown();
}

TEST(WendleServer, StopIsRefusedToClientsOffThisMachinesLoopback) {
  std::string ip = testhttp::NonLoopbackAddress();
  // A machine with loopback only cannot play the outside client, so the test is skipped instead of
  // passing without a check.
  if (ip.empty()) GTEST_SKIP() << "no address outside loopback";
  wendle::AppContainerConfig c;
  // Listens on all interfaces, so the same server can be reached through the outer address and
  // through loopback.
  c.Address = "0.0.0.0:0";
  c.AllowStop = true;
  auto s = wendle::NewContainer(c, {}, {});
  ASSERT_FALSE(s->Start());
  testhttp::Request req;
  req.target = "/stop";
  testing::internal::CaptureStdout();
  // Connecting to the outer address makes the server see that address as the peer, although both
  // ends are on this machine.
  Reply refused = testhttp::DoAt(ip, s->Port(), req);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(refused.error.empty()) << refused.error;
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "403 Forbidden\n");
  // Stop logs before answering, so no line means no stop was asked for.
  EXPECT_EQ(log.find("Stopping server"), std::string::npos) << log;
  // The address the client sent from is the peer's, not loopback.
  EXPECT_NE(log.find("/stop " + ip + ":"), std::string::npos) << log;

  // The second half asks the same server over loopback. Its success shows that the refusal came
  // from the client's address and not from the stop route being off.
  auto waited = std::async(std::launch::async, [&] { s->Wait(); });
  Reply local = Get(s->Port(), "/stop");
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  s->Shutdown();
}

TEST(WendleServer, ListenFailuresAreReported) {
  auto first = std::make_shared<wendle::Server>("127.0.0.1:0");
  ASSERT_FALSE(first->Start());
  // Takes the port the first server is holding, so binding to it has to fail.
  wendle::Server second("127.0.0.1:" + std::to_string(first->Port()));
  toolkit::Error e = second.Start();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("address already in use"), std::string::npos) << e.Text();

  wendle::Server halfTls("127.0.0.1:0");
  halfTls.UseSSL = true;
  // The file need not exist: with the private key path missing, Start has to refuse before it
  // opens anything.
  halfTls.CertificatePath = "/some/cert.pem";
  EXPECT_EQ(halfTls.Start().Text(),
            "Both certificate.pem and privatekey.pem full path should be defined when using SSL");
  first->Shutdown();
}

TEST(WendleServer, ServesHttpsWithSecureCookies) {
  fs::path dir = fs::temp_directory_path() / ("wendle_tls_" + std::to_string(::getpid()));
  // WriteSelfSigned opens its files with fopen, which does not create folders.
  fs::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  ASSERT_TRUE(testtls::WriteSelfSigned(cert, key));

  auto app = std::make_shared<wendle::App>();
  app->Name = "live";
  ASSERT_FALSE(app->Register(std::make_shared<SessController>()));
  wendle::AppContainerConfig c;
  c.Address = "127.0.0.1:0";
  // Giving both paths is enough to switch the container to HTTPS; no other setting is needed here.
  c.CertificatePath = cert;
  c.PrivateKeyPath = key;
  auto s = wendle::NewContainer(c, {}, {{"live", app}});
  ASSERT_FALSE(s->Start());
  testhttp::Request req;
  req.target = "/live/sess/write?u=x";
  // The last argument makes the client speak TLS.
  Reply r = testhttp::Do(s->Port(), req, true);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.body, "stored");
  EXPECT_NE(testhttp::SetCookieLine(r, "WendleSessionId").find("; Secure"), std::string::npos);
  // Plain HTTP to the TLS port gets no answer.
  EXPECT_EQ(Get(s->Port(), "/status").status, 0);
  s->Shutdown();

  // A copy that differs only in the certificate path, so the failing Start can be put down to the
  // missing file.
  wendle::AppContainerConfig bad = c;
  bad.CertificatePath = (dir / "nothing.pem").string();
  auto s2 = wendle::NewContainer(bad, {}, {});
  EXPECT_TRUE(s2->Start());
  fs::remove_all(dir);
}

}  // namespace
