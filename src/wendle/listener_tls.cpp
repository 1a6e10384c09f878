// The listener's connections over TLS.
#include "wendle/listener_conn.h"

namespace wendle::detail::listen {

void ServeTls(std::shared_ptr<Shared> sh, std::string peerIp, std::string remote, tcp::socket sock,
              ssl::context& tls) {
  std::make_shared<Conn<beast::ssl_stream<beast::tcp_stream>>>(std::move(sh), std::move(peerIp),
                                                                std::move(remote), std::move(sock), tls)
      ->Run();
}

}  // namespace wendle::detail::listen
