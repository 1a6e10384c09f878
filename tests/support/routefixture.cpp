/*
 * Drives HTTP routes inside the test process and checks how they behave when memory is short. A
 * start method builds the controller and the server, after which Call composes a request, passes
 * it straight to the server and gathers the response into an Answer. The other helpers build on
 * that: Data unwraps a successful envelope, and WalkUnderCeilings repeats routes with little room
 * and compares the answers with a roomy one. Prefix, profile, controller and server are shared by
 * all of them, so a start method must run before any call.
 */
#include "routefixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "docstore/embedded/embedded.h"
#include "storelimits.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace testsupport {

using toolkit::M;
using toolkit::Value;

// Without a connection of its own, the controller gets the fixture's conn_; passing one lets a
// test put a wrapper between the routes and the store.
void RouteTest::StartRoutes(std::shared_ptr<holdra::IConnection> conn, const std::string& prefix) {
  prefix_ = prefix;
  profile_.Name = "live";
  profile_.LoginRedirect = "/live/acluser/default";
  base_ = std::make_shared<edition::BaseController>(profile_);
  base_->Ctx.Connection = conn ? conn : conn_;
  server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
}

void RouteTest::StartEditionRoutes(const edition::EditionProfile& profile,
                                   std::shared_ptr<holdra::IConnection> conn, const std::string& prefix) {
  prefix_ = prefix;
  profile_ = profile;
  base_ = std::make_shared<edition::BaseController>(profile_);
  base_->Ctx.Connection = conn ? conn : conn_;
  server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
}

// Writes the session table directly under a random cookie, so no login route has to run. A failed
// login is reported, but the test goes on and still gets a cookie.
std::string RouteTest::Session(const std::string& login, const std::string& password) {
  auto s = acl::Login(login, password);
  EXPECT_FALSE(s.err) << s.err.Text();
  const std::string cookie = toolkit::RandomString(32);
  wendle::SessionTable().Set(cookie, "sessionid", Value(s.value));
  wendle::SessionTable().Set(cookie, "username", Value(login));
  return cookie;
}

std::string RouteTest::NewSession(const std::string& login, const std::string& password) {
  MakeUser(login, password);
  return Session(login, password);
}

void RouteTest::TearDown() {
  // The server goes first, then the controller with its connection, and only then does the base
  // fixture take down its part.
  server_.reset();
  base_.reset();
  StoreTest::TearDown();
}

RouteTest::Answer RouteTest::Call(const std::string& route, const std::string& body, const std::string& cookie,
                                  const std::string& method) {
  const std::string target = prefix_ + route;
  wendle::HttpRequest r;
  r.Method = method;
  r.RequestURI = target;
  // "/a?x=1" gives the path "/a" and the raw query "x=1". Without a '?', substr takes the whole
  // target as the path.
  const std::size_t q = target.find('?');
  r.Path = target.substr(0, q);
  if (q != std::string::npos) r.RawQuery = target.substr(q + 1);
  r.RemoteAddr = "127.0.0.1:5555";
  // "-" stands for the fixture's user_, while an empty cookie sends no Cookie header at all.
  const std::string c = cookie == "-" ? user_ : cookie;
  if (!c.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + c);
  if (!body.empty()) {
    r.Headers.Set("Content-Type", "application/json");
    r.SetBody(body);
  }
  wendle::ResponseWriter w;
  server_->Serve(r, w);
  w.Finish();
  // A streamed body, as the connection would receive it.
  bool whole = true;
  if (w.Streamed()) {
    // The stream function hands its pieces to the callback, which accepts each by answering true.
    // Its own result tells whether the body was completed; false ends up as cut in the answer.
    whole = w.Stream()([&w](std::string_view piece) {
      w.MutableBody().append(piece);
      return true;
    });
  }
  Answer a{w.Status(), w.SentHeaders().Get("Location"), w.Body(), Value(), w.SentHeaders(),
           w.FilePath()};
  a.streamed = w.Streamed();
  a.cut = !whole;
  a.overCeiling = w.OverCeiling();
  while (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
  // Unjson answers an error when the body is not JSON, and json is then left nil, with the text
  // still in body.
  if (toolkit::Unjson(a.body, a.json)) a.json = Value();
  return a;
}

M RouteTest::Data(const std::string& route, const std::string& body) {
  Answer a = Call(route, body);
  // These checks do not stop the test, so the data of a failed answer is still returned to the
  // caller.
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(a.IsError()) << route << " " << body << ": " << a.body;
  return a.Map().Get("Data").ToMap();
}

std::int64_t RouteTest::StoredCount(const std::string& coll, const toolkit::List& stages) {
  auto cur = Raw()->Aggregate(DbName(), coll, stages, false);
  EXPECT_FALSE(cur.err) << cur.err.Text();
  if (cur.err) return 0;
  toolkit::M row;
  // Only the first row is read, so the stages must end in a single row that carries the count as
  // "n". No row at all counts as 0.
  const std::int64_t n = cur.value->Next(row) ? row.GetInt("n") : 0;
  cur.value->Close();
  return n;
}

// For each route the roomy answer sets the expected text. Each tight call must then either give
// that same text, counted as whole, or be refused in an orderly way, counted as refused. An answer
// that is cut short yet looks successful fails the checks.
RouteTest::CeilingWalk RouteTest::WalkUnderCeilings(
    const std::vector<std::pair<std::string, std::string>>& routes, const std::vector<std::string>& collections,
    const std::vector<std::int64_t>& roomsKb) {
  // A value without the keys made anew on every call.
  std::function<Value(const Value&)> settled = [&](const Value& v) -> Value {
    // Maps and lists are rebuilt recursively so that fresh keys vanish at any depth; other values,
    // nil maps included, pass through unchanged.
    if (const M* m = v.AsMap(); m && !m->IsNil()) {
      M copy = M::Make();
      for (const std::string& k : m->Keys()) {
        if (std::find(walkFreshKeys_.begin(), walkFreshKeys_.end(), k) == walkFreshKeys_.end()) {
          copy.Set(k, settled(m->Get(k)));
        }
      }
      return Value(copy);
    }
    if (const toolkit::List* l = v.AsList()) {
      toolkit::List copy = toolkit::List::Make();
      for (const Value& item : l->items()) copy.push_back(settled(item));
      return Value(copy);
    }
    return v;
  };
  // An answer's text, the envelope's time of making aside.
  auto textOf = [&](const Answer& a) {
    // Bodies that are not JSON objects are compared as they stand, except lists when fresh keys
    // are set. StartTime is dropped at the top level only.
    if (!a.json.AsMap() && (walkFreshKeys_.empty() || !a.json.AsList())) return a.body;
    if (!a.json.AsMap()) return toolkit::JsonString(settled(a.json));
    M copy = M::Make();
    for (const std::string& k : a.Map().Keys()) {
      if (k != "StartTime") copy.Set(k, walkFreshKeys_.empty() ? a.Map().Get(k) : settled(a.Map().Get(k)));
    }
    return toolkit::JsonString(Value(copy));
  };
  CeilingWalk walk;
  for (const auto& [route, body] : routes) {
    SCOPED_TRACE(route + " " + body);
    const Answer roomy = Call(route, body);
    EXPECT_EQ(roomy.status, 200);
    EXPECT_FALSE(roomy.IsError()) << roomy.body;
    // Without a good baseline there is nothing to compare, so the route is skipped and also not
    // recorded as walked.
    if (roomy.status != 200 || roomy.IsError()) continue;
    const std::string want = textOf(roomy);
    for (std::size_t i = 0; i < roomsKb.size(); ++i) {
      SCOPED_TRACE(std::to_string(roomsKb[i]) + " KB of room");
      (void)docstore::embedded::Unload(DbName(), collections);
      Answer tight;
      {
        // Kilobytes become bytes: 64 << 10 is 65536. The inner block ends the ceiling before the
        // route is asked again below, since that call must have room.
        CeilingScope ceiling(roomsKb[i] << 10);
        tight = Call(route, body);
      }
      if (tight.status == roomy.status && textOf(tight) == want) {
        ++walk.whole;
        continue;
      }
      ++walk.refused;
      // Counts refusals at the first entry of roomsKb only, so the order of that list affects this
      // number.
      if (i == 0) ++walk.refusedAtFirst;
      // Nothing made of the refused read stays behind: asked again with room,
      // the route answers whole.
      EXPECT_EQ(textOf(Call(route, body)), want) << "asked again after the refused read";
      // Such an answer carries no envelope of the route, so the checks on its status, message and
      // data do not apply.
      if (tight.overCeiling) continue;  // the connection answers the refusal (503)
      EXPECT_EQ(tight.status, 200) << tight.body;
      EXPECT_TRUE(tight.IsError()) << tight.body;
      // (The initiative matrix's envelope names its text "ErrorMsg".)
      EXPECT_FALSE(tight.Message().empty() && tight.Map().GetString("ErrorMsg").empty()) << tight.body;
      const Value data = tight.Map().Get("Data");
      const std::string* text = data.AsString();
      // No data (the daily statistics' own form: the empty text).
      EXPECT_TRUE(data.IsNil() || (text && text->empty())) << tight.body;
    }
    RecordWalked(route);
  }
  return walk;
}

void RouteTest::RecordWalked(const std::string& route) {
#ifdef OCIR_WALK_RECORD_DIR
  // Null outside a running test, where there is no name to file the record under.
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!t) return;
  std::string test = std::string(t->test_suite_name()) + "." + t->name();
  for (char& c : test) {
    // Keeps the test name usable as a file name: the slashes of "Prefix/Suite.Name/0" turn it into
    // "Prefix_Suite.Name_0".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  std::string target = prefix_ + route;
  target = target.substr(0, target.find('?'));
  while (!target.empty() && target.front() == '/') target.erase(0, 1);
  std::string edition = profile_.Name;
  const std::size_t slash = target.find('/');
  // A first path segment that is exactly one of these two names replaces the profile's name as the
  // edition. "/live/Acl/GetUser?x=1" is recorded as "live acl/getuser"; a target without such a
  // segment keeps its whole path under the profile's name.
  if (slash != std::string::npos && (target.compare(0, slash, "live") == 0 || target.compare(0, slash, "2016") == 0)) {
    edition = target.substr(0, slash);
    target.erase(0, slash + 1);
  }
  for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // What this process recorded per test so far.
  static std::map<std::string, std::set<std::string>> walked;
  std::set<std::string>& mine = walked[test];
  mine.insert(edition + " " + target);
  std::error_code ec;
  std::filesystem::create_directories(OCIR_WALK_RECORD_DIR, ec);
  // The file is rewritten whole from the set on each call, so earlier routes of the test stay in,
  // repeats appear once, and lines from a previous process are dropped.
  std::ofstream out(std::filesystem::path(OCIR_WALK_RECORD_DIR) / (test + ".txt"), std::ios::trunc);
  for (const std::string& line : mine) out << line << "\n";
  EXPECT_TRUE(out.good()) << "the walk record of " << test << " was not written";
#else
  (void)route;
#endif
}

}  // namespace testsupport
