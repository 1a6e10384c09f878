// The listener's connections over plain TCP.
#include "wendle/listener_conn.h"

namespace wendle::detail::listen {

void ServePlain(std::shared_ptr<Shared> sh, std::string peerIp, std::string remote, tcp::socket sock) {
  std::make_shared<Conn<beast::tcp_stream>>(std::move(sh), std::move(peerIp), std::move(remote),
                                           std::move(sock))
      ->Run();
}

}  // namespace wendle::detail::listen
