// What the upload routes' tests share: the live upload controller over the
// test store's database, served by a server of its own under "live", a
// signed-in user, and each request's whole answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "edition/engines/progress.h"
#include "live/controllers/upload.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace live::testing {

class UploadControllerTest : public acl::testing::StoreTest {
 protected:
  void TearDown() override {
    guard_.JoinAll();
    server_.reset();
    ctrl_.reset();
    base_.reset();
    StoreTest::TearDown();
  }

  // The controller over profile_, the store's connection and appFolder, its
  // tasks under this test's guard, served under "live".
  void ServeUpload(const std::string& appFolder) {
    base_ = std::make_shared<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    base_->Path = appFolder;
    ctrl_ = std::make_shared<UploadController>(base_);
    ctrl_->guard = &guard_;
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    ASSERT_FALSE(server_->Register(ctrl_, "live"));
  }

  // A new user (password "pw-" + login) signed in: the session cookie.
  std::string SignedIn(const std::string& login) {
    MakeUser(login, "pw-" + login);
    auto s = acl::Login(login, "pw-" + login);
    EXPECT_FALSE(s.err) << s.err.Text();
    std::string id = toolkit::RandomString(32);
    wendle::SessionTable().Set(id, "sessionid", toolkit::Value(s.value));
    wendle::SessionTable().Set(id, "username", toolkit::Value(login));
    wendle::SessionTable().Set(id, "userid", toolkit::Value("u-" + login));
    return id;
  }

  struct Answer {
    int status = 0;
    std::string location;
    std::string body;
    toolkit::M json;  // the body read as JSON (empty when it is none)
  };
  // /live/upload/<method>: GET without a body, else POST with contentType;
  // the session cookie when one is given.
  Answer Send(const std::string& method, const std::string& body, const std::string& contentType,
              const std::string& cookie) {
    wendle::HttpRequest r;
    r.Method = body.empty() ? "GET" : "POST";
    r.RequestURI = "/live/upload/" + method;
    r.Path = r.RequestURI;
    r.RemoteAddr = "127.0.0.1:5555";
    if (!cookie.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + cookie);
    if (!body.empty()) {
      r.Headers.Set("Content-Type", contentType);
      r.SetBody(body);
    }
    wendle::ResponseWriter w;
    server_->Serve(r, w);
    w.Finish();
    Answer a{w.Status(), w.SentHeaders().Get("Location"), w.Body(), toolkit::M()};
    toolkit::Value v;
    if (!a.body.empty() && !toolkit::Unjson(a.body, v)) a.json = v.ToMap();
    return a;
  }

  // The envelope says failure (or has no IsError at all).
  static bool IsError(const toolkit::M& answer) {
    toolkit::Value v = answer.Get("IsError");
    const bool* b = v.AsBool();
    return !b || *b;
  }

  // The upload records as getuploadlog answers them.
  std::vector<toolkit::M> UploadLog(const std::string& cookie) {
    std::vector<toolkit::M> out;
    toolkit::Value data = Send("getuploadlog", "", "", cookie).json.Get("Data");
    if (const toolkit::List* l = data.AsList()) {
      for (const toolkit::Value& v : l->items()) out.push_back(v.ToMap());
    }
    return out;
  }

  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::shared_ptr<UploadController> ctrl_;
  std::unique_ptr<wendle::Server> server_;
  std::string cookie_;
  edition::engines::RunGuard guard_;
};

}  // namespace live::testing
