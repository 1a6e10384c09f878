// The HTTP/1.1 listener behind Server (internal to the framework).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/error.h"

namespace wendle {
class Server;
}

namespace wendle::detail {

struct ListenSettings {
  std::string Address;  // host:port; empty host: all interfaces; port 0: any free port
  bool TLS = false;
  std::string CertificatePath;
  std::string PrivateKeyPath;
  std::size_t MaxConnections = 1000;
  // Connections one client address may hold open at once (0: no cap); a
  // further one is closed as soon as it is accepted.
  std::size_t MaxConnectionsPerClient = 100;
  // Once a request header's first byte has come, the whole header must be
  // in within this time (the wait for that first byte is longer).
  std::chrono::milliseconds HeaderDeadline{10000};
  std::uint64_t BodyMemoryBytes = 0;
  std::chrono::milliseconds BodyIdleTimeout{30000};
  std::string SpoolFolder;
};

class Listener {
 public:
  // Binds the address and starts accepting; every request is handed to
  // server.Serve on a worker thread.
  static toolkit::Error Open(Server& server, const ListenSettings& settings,
                             std::unique_ptr<Listener>& out);
  virtual ~Listener() = default;
  virtual std::uint16_t Port() const = 0;
  // Stops accepting, closes every connection and waits for the requests in
  // progress to finish.
  virtual void Close() = 0;
};

}  // namespace wendle::detail
