// Start-up of an edition: its database connection, its one controller base,
// the access-control store's settings, the default administrator, and its
// application with controllers, views, static folder and layout, entered in
// the framework's registry. Both editions run these steps with their own
// profile and controller list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/base/base.h"
#include "edition/base/profile.h"
#include "toolkit/error.h"
#include "wendle/app.h"

namespace holdra {
class IConnection;
}

namespace edition {

// One entry of an edition's controller list: makes the controller around
// the shared controller base.
using ControllerFactory =
    std::function<wendle::ControllerEntry(const std::shared_ptr<BaseController>&)>;

template <class C>
ControllerFactory Controller() {
  return [](const std::shared_ptr<BaseController>& base) {
    return wendle::MakeControllerEntry(std::make_shared<C>(base));
  };
}

// A new connection to the edition's database (configuration read anew), with
// the profile's time-out. As the profile asks, prints the settings line
// first and hands the connection to the access-control store.
toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnection(
    const EditionProfile& profile);

// The key "uploadPath" of the edition's configuration file, read anew.
std::string PrepareUploadPath(const EditionProfile& profile);

// The connection of the edition's start: PrepareConnection, and while the
// edition's database is in use by another process (one still ending, say),
// again every quarter second for up to the setting "databasewaitseconds" of
// the edition's file (seconds, default kDatabaseWaitSeconds; 0: no wait),
// with a line in the log when the wait begins and when the database came
// free. held: the wait ran out with the database still in use (err says so).
struct StartConnection {
  std::shared_ptr<holdra::IConnection> conn;
  toolkit::Error err;
  bool held = false;
};
inline constexpr std::int64_t kDatabaseWaitSeconds = 30;
StartConnection ConnectAtStart(const EditionProfile& profile);

// The controller base over conn (may be null: routes then answer with the
// data layer's errors), filled from cfg.
std::shared_ptr<BaseController> MakeBaseController(const EditionProfile& profile,
                                                   const config::ConfigMap& cfg,
                                                   std::shared_ptr<holdra::IConnection> conn,
                                                   const std::string& uploadPath);

// Makes sure the default administrator exists. An existing account is left
// as it is. A new one takes its password from the profile's setting in cfg;
// without that setting (or with an empty one) no account is made and the
// error says so. Prints the creation line on standard output.
toolkit::Error PrepareDefaultUser(const EditionProfile& profile, const config::ConfigMap& cfg);

// The edition's application: views below the executable's folder, the static
// folder below the "path" setting, the layout, the controllers in list order,
// and static files of the private folders only for an active session.
std::shared_ptr<wendle::App> MakeApp(const EditionProfile& profile, const config::ConfigMap& cfg,
                                     const std::shared_ptr<BaseController>& base,
                                     const std::vector<ControllerFactory>& controllers);

// edition::AssetsFolder of the "path" setting: "path" (or, when it is
// empty, the executable's folder) joined with the edition's name and
// "assets", ending with "/". Every file written for users lies below it.
std::string StaticFolder(const EditionProfile& profile, const config::ConfigMap& cfg);

struct Wiring {
  std::shared_ptr<BaseController> Base;
  std::shared_ptr<wendle::App> App;
  // Why the edition cannot start at all (its database stayed in use by
  // another process past the wait): the process ends with this reason.
  // Empty otherwise, also when the edition starts without a database.
  std::string Refused;
};

// The start-up after the connection: controller base, access-control store
// (session lifetime, connection), default administrator, application entered
// in the registry. Failures are printed on the standard logger and start-up
// goes on.
Wiring WireEdition(const EditionProfile& profile, const config::ConfigMap& cfg,
                   std::shared_ptr<holdra::IConnection> conn, const std::string& uploadPath,
                   const std::vector<ControllerFactory>& controllers);

// The whole start-up: "___INIT START_____", the connection (ConnectAtStart:
// a failure is printed and start-up goes on without one, but a database
// still in use by another process after the wait ends the start-up with
// Refused set), WireEdition, "___INIT FINISH_____".
Wiring StartEdition(const EditionProfile& profile,
                    const std::vector<ControllerFactory>& controllers);

}  // namespace edition
