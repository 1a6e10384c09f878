// For tests only: the wire front serving a fresh embedded database on a
// socket under /tmp, so that tests of the remote backend run the real client
// code (libmongoc) on every build without a MongoDB server.
//
//   docstore::wire::testing::LocalFront front;
//   if (front.err()) ...;
//   info.host = front.Uri();
#pragma once

#include <memory>
#include <string>

#include "docstore/docstore.h"
#include "docstore/wire/wire.h"
#include "toolkit/testing_tempdir.h"

namespace docstore::wire::testing {

class LocalFront {
 public:
  LocalFront() : dir_("front", "/tmp") {
    if (dir_.path().empty()) {
      err_ = Error::New("cannot make a folder for the test front");
      return;
    }
    DialInfo info;
    info.host = "embedded:" + dir_.path() + "/data";
    info.database = "test";
    auto s = Dial(info);
    if (s.err) {
      err_ = s.err;
      return;
    }
    session_ = s.value;
    socket_ = dir_.path() + "/" + kSocketFileName;
    err_ = server_.Start(session_, socket_);
  }
  ~LocalFront() {
    server_.Stop();
    if (session_) session_->Close();
  }
  LocalFront(const LocalFront&) = delete;
  LocalFront& operator=(const LocalFront&) = delete;

  // Why the front does not serve; none when it does.
  const Error& err() const { return err_; }
  // The remote backend's connection string for the front.
  std::string Uri() const { return SocketUri(socket_); }

 private:
  toolkit::testing::TempDir dir_;  // removed last
  std::shared_ptr<Session> session_;
  Server server_;
  std::string socket_;
  Error err_;
};

}  // namespace docstore::wire::testing
