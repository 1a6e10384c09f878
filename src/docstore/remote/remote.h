// The remote backend of the document database client: a MongoDB server,
// replica set or sharded cluster reached through libmongoc.
//
// Host forms:
//   "mongodb://..." (or "mongodb+srv://...")  used as the connection URI as given;
//   "host[:port]"                             a single server address.
// On top of either form the dial settings apply: user name and password (with
// the authentication database, "admin" unless DialInfo::authDatabase names
// another) only when a user name is given; the pool limit as the client
// pool's size; the timeout as the connect and server-selection timeouts.
//
// Sessions dialled together (a session and its clones) share one client pool;
// each operation borrows a client from it for its own duration (a cursor keeps
// its client until it is exhausted or closed), so sessions may be used from
// many threads at once. The pool and its connections end when the last of
// these sessions is closed and the last of their cursors is done.
//
// Consistency: a session reads from the primary. After SetMonotonic it reads
// with the preference "primaryPreferred" (a secondary may answer when no
// primary is available) until its first write, and from the primary from then
// on. A clone takes over its origin's mode and whether it has written.
//
// Errors carry the server's or the driver's message unchanged; the password is
// never part of an error text or of a driver log line. A connection string
// may set "waitQueueTimeoutMS": a call that finds every client of the pool
// busy for that long then fails with "no free connection in the pool within
// its wait time" (without it, the call waits for a client).
#pragma once

#include <memory>

#include "docstore/docstore.h"

namespace docstore::remote {

// Reaches the server (a "ping" to the database "admin") before it gives the
// session, so that an unreachable server or refused credentials fail here.
Outcome<std::shared_ptr<Session>> DialRemote(const DialInfo& info);

}  // namespace docstore::remote
