// A route-test fixture: an embedded database, the "live" base controller,
// an in-process route table with the controllers a suite registers, and a
// logged-in user whose session cookie every call carries unless told
// otherwise. Suites keep their own data set-up.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acl/testing_store.h"
#include "edition/base/base.h"
#include "toolkit/value.h"
#include "wendle/wendle.h"

namespace testsupport {

class RouteTest : public acl::testing::StoreTest {
 protected:
  struct Answer {
    int status = 0;
    std::string location, body;
    toolkit::Value json;
    wendle::Header headers;  // as sent
    std::string file;        // a file served as the body (static files): its path
    bool streamed = false;   // the body was written as it was made
    bool cut = false;        // ... and its maker failed part-way
    bool overCeiling = false;  // refused for the memory ceiling (the connection answers 503)
    toolkit::M Map() const { return json.ToMap(); }
    toolkit::List Rows() const {
      const toolkit::List* l = json.AsList();
      return l ? *l : toolkit::List();
    }
    bool IsError() const {
      const toolkit::Value v = Map().Get("IsError");
      const bool* b = v.AsBool();
      return b && *b;
    }
    std::string Message() const { return Map().GetString("Message"); }
  };

  // The "live" profile and its base controller over `conn` (the store's own
  // connection when null), with an empty route table. Calls go to
  // `prefix` + route.
  void StartRoutes(std::shared_ptr<holdra::IConnection> conn = nullptr, const std::string& prefix = "/live/");
  // The "live" application's response configuration.
  static wendle::ResponseConfig LiveConfig() {
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = "live";
    return cfg;
  }
  // As StartRoutes, with a whole profile of an edition (a copy is kept in
  // profile_): its name is the application's.
  void StartEditionRoutes(const edition::EditionProfile& profile,
                          std::shared_ptr<holdra::IConnection> conn = nullptr,
                          const std::string& prefix = "");
  // The response configuration of the application of profile_.
  wendle::ResponseConfig AppConfig() const {
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = profile_.Name;
    return cfg;
  }
  // Adds a controller to the route table of the application cfg names;
  // fails the test when refused.
  template <class C>
  void Register(std::shared_ptr<C> c, const wendle::ResponseConfig& cfg = LiveConfig()) {
    ASSERT_FALSE(server_->RegisterWithConfig(wendle::MakeControllerEntry(std::move(c)), cfg.AppName, cfg));
  }
  // Logs an existing user in and returns its session cookie value.
  std::string Session(const std::string& login, const std::string& password);
  // Makes the user and logs it in.
  std::string NewSession(const std::string& login, const std::string& password);
  void TearDown() override;

  // A request (POST unless told) to `prefix_` + route (which may carry a
  // query) of `body` (a JSON text; none when empty) with `cookie` as the
  // session ("-": the fixture's user_, "": no cookie).
  Answer Call(const std::string& route, const std::string& body = "", const std::string& cookie = "-",
              const std::string& method = "POST");
  // The envelope's Data of a successful answer.
  toolkit::M Data(const std::string& route, const std::string& body);
  // The "n" of the first row of an aggregation of a stored collection (0
  // when it gives none), read straight from the store.
  std::int64_t StoredCount(const std::string& coll, const toolkit::List& stages);

  // Each route (route, body) called with room, which must succeed, then once
  // per room of roomsKb with the named collections let go from memory (read
  // anew by the call) under a memory ceiling that many KB above what is
  // charged: every answer is the roomy one (its envelope's time aside) or a
  // failure the page sees (refused for memory, or IsError with a message and
  // no data). Counts the calls answered whole and refused, and those
  // refused at the first room. Every route walked through all its rooms is
  // recorded (RecordWalked) for the check that the walks name every route
  // the pages call.
  struct CeilingWalk {
    int whole = 0, refused = 0, refusedAtFirst = 0;
  };
  CeilingWalk WalkUnderCeilings(const std::vector<std::pair<std::string, std::string>>& routes,
                                const std::vector<std::string>& collections,
                                const std::vector<std::int64_t>& roomsKb);
  // Keys whose values a route makes anew on every call (at any depth of its
  // answer): the walk compares answers without them.
  std::vector<std::string> walkFreshKeys_;
  // Adds "<edition> <route>" (the route lower-cased, without its query; the
  // edition the first segment of its address, else the profile's name) to
  // the record of the running test: one file per test in
  // OCIR_WALK_RECORD_DIR, rewritten whole on every call, so a test run again
  // records what it walks now. Nothing is recorded without that folder.
  void RecordWalked(const std::string& route);

  std::string prefix_ = "/live/";
  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  std::string user_;
};

}  // namespace testsupport
