/*
 * Picks the backend from the host text: "embedded", alone or followed by a colon, opens the
 * in-process engine, and other hosts go to the remote one.
 */
#include "docstore/docstore.h"

#include "docstore/embedded/embedded.h"
#include "docstore/remote/remote.h"

namespace docstore {

Outcome<std::shared_ptr<Session>> Dial(const DialInfo& info) {
  const std::string& host = info.host;
  static const std::string kEmbedded = "embedded";
  if (host == kEmbedded || host.rfind(kEmbedded + ":", 0) == 0) {
    std::string folder = info.dataFolder;
    // "embedded:/data" gives "/data"; "embedded:" gives an empty text and so the default folder.
    if (folder.empty() && host.size() > kEmbedded.size()) folder = host.substr(kEmbedded.size() + 1);
    if (folder.empty()) folder = embedded::DefaultDataFolder();
    return embedded::OpenEmbedded(info, folder);
  }
  return remote::DialRemote(info);
}

}  // namespace docstore
