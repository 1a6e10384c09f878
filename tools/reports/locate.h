// How the outside report programs find the database of their edition.
//
// The programs are started with no arguments from
// "<application folder>/<edition>/modules/<program>/", the edition being
// "live" or "2016". They read that edition's configuration file
// "<application folder>/<edition>/conf/app.conf" and connect by its keys "host", "database", "username", "password" and
// "source". A host "embedded" (or "embedded:<folder>") means the server holds
// the database in its own process; the programs then reach it through the
// server's socket "docstore.sock" in the server's data folder, with the
// remote backend.
#pragma once

#include <string>

#include "config/config.h"
#include "docstore/docstore.h"

namespace reports {

// The nearest folder, starting at `start` and going up, that holds
// "live/conf/app.conf". Fails when no such folder exists up to the root.
toolkit::Outcome<std::string> FindAppFolder(const std::string& start);
// The same for the edition's "<edition>/conf/app.conf".
toolkit::Outcome<std::string> FindAppFolder(const std::string& start, const std::string& edition);

// The edition a program serves, told by the folder it is started from:
// ".../<edition>/modules/<program>" gives the name of <edition>; a folder
// not laid out so gives "live".
std::string EditionOfProgramFolder(const std::string& folder);

// The folder of the running executable.
std::string ProgramFolder();

// The socket path the server listens on for an embedded host: the folder in
// the host text ("embedded:<folder>"; a relative folder is taken below the
// application folder) or "<application folder>/data" for plain "embedded",
// joined with "docstore.sock". Empty for any host that is not embedded.
std::string EmbeddedSocketPath(const std::string& host, const std::string& appFolder);

// The dial settings for the configuration `cfg` read from `appFolder`: an
// embedded host becomes the server's socket (see EmbeddedSocketPath); any
// other host is dialled as written. Fails on an empty host or database.
toolkit::Outcome<docstore::DialInfo> DialInfoFor(const config::ConfigMap& cfg,
                                                 const std::string& appFolder);

// Finds the application folder above the running executable, reads the live
// configuration and dials the database. `where` receives a description of the
// target for messages (never the password).
toolkit::Outcome<std::shared_ptr<docstore::Session>> OpenLiveDatabase(std::string& where);
// The same for the configuration of `edition`.
toolkit::Outcome<std::shared_ptr<docstore::Session>> OpenEditionDatabase(const std::string& edition,
                                                                          std::string& where);

}  // namespace reports
