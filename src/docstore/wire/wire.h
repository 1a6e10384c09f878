// The wire front of docstore: serves one Session over the MongoDB wire
// protocol on a Unix domain socket, so that other processes of the same user
// reach the server's (embedded) database with the remote backend:
//
//   docstore::Dial({.host = docstore::wire::SocketUri("/srv/app/data/docstore.sock")})
//
// What is served is exactly what the remote backend sends: the connection
// handshake (OP_QUERY "isMaster" / OP_MSG "hello"), ping, buildInfo,
// endSessions, find / getMore / killCursors, aggregate (with $out), count,
// distinct, insert, update, delete, create, drop, renameCollection,
// createIndexes, listIndexes, listCollections and dbStats, all as OP_MSG.
// Failures are answered as {ok: 0, errmsg, code} (or as write errors) with the
// session's own texts, so that callers see the same texts through either
// backend. Any other command is refused with "no such command: '<name>'".
//
// Access: the socket file is made with mode 0600, and a connection whose peer
// runs as another user is closed at once. There is no authentication beyond
// that.
//
// Malformed input (a bad header, a message over 48 MB, a broken document)
// closes that connection; the server goes on serving the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "docstore/docstore.h"

namespace docstore::wire {

// The usual name of the socket file in the folder the server gives.
inline constexpr const char* kSocketFileName = "docstore.sock";

struct Options {
  // Open connections at once; a further connection is closed on arrival.
  std::size_t maxConnections = 256;
  // Open server-side cursors at once; a query that would open one more fails
  // with "too many open cursors".
  std::size_t maxCursors = 1000;
  // A cursor not read for this long is closed (later reads of it fail with
  // "cursor id <n> not found").
  std::chrono::milliseconds cursorIdleTimeout = std::chrono::minutes(10);
};

class Server {
 public:
  Server();
  explicit Server(Options options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on socketPath and serves session from background threads. Fails
  // when already started, when the path is too long for a socket address,
  // when another server answers on it, or when something other than a socket
  // file is there. A socket file nobody answers on is left over from an
  // earlier run and is replaced.
  Error Start(std::shared_ptr<Session> session, const std::string& socketPath);
  // Closes the listener and every connection, waits for the threads, closes
  // every cursor and removes the socket file. Calling it again does nothing.
  void Stop();
  bool Running() const;
  // The socket path given to Start (empty before it).
  std::string SocketPath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The connection string of the remote backend for a socket path
// ("/a/b.sock" -> "mongodb://%2Fa%2Fb.sock").
std::string SocketUri(const std::string& socketPath);

}  // namespace docstore::wire
