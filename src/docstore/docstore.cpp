#include "docstore/docstore.h"

#include "docstore/embedded/embedded.h"
#include "docstore/remote/remote.h"
#include "toolkit/bytes.h"

namespace docstore {

Error Session::InsertManyBson(const std::string& db, const std::string& coll,
                              const std::vector<std::vector<std::uint8_t>>& docs) {
  std::vector<M> maps;
  maps.reserve(docs.size());
  for (const std::vector<std::uint8_t>& d : docs) {
    M m;
    if (Error e = toolkit::FromBson(d.data(), d.size(), m)) {
      // What comes before the undecodable document is still written.
      if (Error w = InsertMany(db, coll, maps)) return w;
      return e;
    }
    maps.push_back(std::move(m));
  }
  return InsertMany(db, coll, maps);
}

Outcome<std::shared_ptr<Session>> Dial(const DialInfo& info) {
  const std::string& host = info.host;
  static const std::string kEmbedded = "embedded";
  if (host == kEmbedded || host.rfind(kEmbedded + ":", 0) == 0) {
    std::string folder = info.dataFolder;
    if (folder.empty() && host.size() > kEmbedded.size()) folder = host.substr(kEmbedded.size() + 1);
    if (folder.empty()) folder = embedded::DefaultDataFolder();
    return embedded::OpenEmbedded(info, folder);
  }
  return remote::DialRemote(info);
}

}  // namespace docstore
