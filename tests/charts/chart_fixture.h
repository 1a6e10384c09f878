// The HTTP fixture of the OCIR analysis chart suites: the page's and the
// widget copies' route tables over an embedded database, a logged-in
// visitor, and a call helper that reads the answer as JSON.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "acl/testing_store.h"
#include "config/config.h"
#include "edition/base/base.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace chartstest {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Goes into the profile's LoginRedirect, and the gate test compares the Location header of a
// refused call with it.
inline constexpr const char* kLogin = "/live/acluser/default";

// Rounds to six decimals with halves going up: 0.1234567 becomes 123456.7, then 123457.2, floored
// to 123457 and divided back to 0.123457.
inline double Round6(double x) { return std::floor(x * 1e6 + 0.5) / 1e6; }

class ChartsTest : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A configuration of its own per process for the own-connection route.
    profile_.Name = "charts" + std::to_string(::getpid());
    profile_.LoginRedirect = kLogin;
    profile_.ConnectTimeoutSeconds = 5;
    confDir_ = config::Wd() + profile_.Name;
    std::filesystem::create_directories(confDir_ + "/conf");
    std::ofstream(confDir_ + "/conf/app.conf")
        << "host=" << db_->Host() << "\ndatabase=" << DbName() << "\n";
    base_ = std::make_shared<edition::BaseController>(profile_);
    // Both controllers are built over this one base_, so a test that swaps or resets this
    // connection changes it for the page's routes and the copies' together.
    base_->Ctx.Connection = conn_;
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = "live";
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<live::OcirAnalysisController>(base_)), "live",
        cfg));
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<live::WidgetDuplicateController>(base_)),
        "live", cfg));
    MakeUser("pat", "pw-pat");
    auto s = acl::Login("pat", "pw-pat");
    ASSERT_FALSE(s.err) << s.err.Text();
    user_ = toolkit::RandomString(32);
    wendle::SessionTable().Set(user_, "sessionid", Value(s.value));
    wendle::SessionTable().Set(user_, "username", Value("pat"));
  }
  // Takes things down in the reverse of their making: the server with its controllers, then the
  // base they share, then the store. The error code keeps a failed removal of the directory from
  // throwing.
  void TearDown() override {
    server_.reset();
    base_.reset();
    std::error_code ec;
    std::filesystem::remove_all(confDir_, ec);
    StoreTest::TearDown();
  }

  struct Answer {
    int status = 0;
    std::string location, body;
    Value json;
    bool streamed = false;  // the body was written as it was made
    bool cut = false;       // ... and its maker failed part-way
  };
  // Posts the body to one route and collects the answer. The cookie "-" stands for the visitor
  // SetUp logged in, an empty one sends no Cookie header at all, and another text is sent as the
  // session id.
  Answer Call(const std::string& route, const std::string& body, const std::string& cookie = "-") {
    const std::string target = "/live/" + route;
    wendle::HttpRequest r;
    r.Method = "POST";
    r.RequestURI = target;
    r.Path = target;
    r.RemoteAddr = "127.0.0.1:5555";
    const std::string c = cookie == "-" ? user_ : cookie;
    if (!c.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + c);
    r.Headers.Set("Content-Type", "application/json");
    r.SetBody(body);
    wendle::ResponseWriter w;
    server_->Serve(r, w);
    w.Finish();
    // A streamed body, as the connection would receive it.
    bool whole = true;
    if (w.Streamed()) {
      // Returning true tells the maker to go on. Its own result says whether it reached the end,
      // which becomes the cut flag.
      whole = w.Stream()([&w](std::string_view piece) {
        w.MutableBody().append(piece);
        return true;
      });
    }
    Answer a{w.Status(), w.SentHeaders().Get("Location"), w.Body(), Value(), w.Streamed(), !whole};
    while (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
    // A body that is not JSON leaves a nil value here, so a test must look at body itself to see
    // such a text.
    if (toolkit::Unjson(a.body, a.json)) a.json = Value();
    return a;
  }
  Value Json(const std::string& route, const std::string& body) {
    Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route << " " << a.body;
    return a.json;
  }
  List Rows(const std::string& route, const std::string& body) {
    Value v = Json(route, body);
    // The pointer is null when the answer is no list. The test is then marked failed, yet the
    // caller gets an empty list it can still walk.
    const List* l = v.AsList();
    EXPECT_TRUE(l) << route << " " << body;
    return l ? *l : List::Make();
  }
  M Map(const std::string& route, const std::string& body) { return Json(route, body).ToMap(); }

  // The action records of a route.
  std::vector<M> Logs(const std::string& route) {
    // Tests read the result as oldest first: index 0 is the first call's record, back() the
    // latest.
    return Docs("acl_logs", M{{"reference", Value("/live/" + route)}});
  }

  edition::EditionProfile profile_;
  std::string confDir_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  std::string user_;
};

inline M RawDoc(int i, std::initializer_list<std::pair<const std::string, Value>> fields) {
  // The given fields are set after these two, so a caller may override active. The same number
  // gives the same _id.
  M m{{"_id", Value("r" + std::to_string(i))}, {"active", Value("Y")}};
  for (const auto& [k, v] : fields) m.Set(k, v);
  return m;
}

inline List L(const Value& v) {
  const List* l = v.AsList();
  EXPECT_TRUE(l);
  return l ? *l : List::Make();
}

inline double Num(const Value& v) { return toolkit::ToFloat64(v, 6, "auto"); }

}  // namespace chartstest
