// Shared by the record mapper's tests: a connection that only records the
// queries made on it (their parts and configuration), and a database to run
// against (see holdra/dbc/mongo/testenv.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/convert.h"

namespace orm::testing {

class RecordingConnection : public holdra::Connection {
 public:
  std::shared_ptr<holdra::IQuery> NewQuery() override {
    auto q = std::make_shared<holdra::Query>();
    q->SetThis(q);
    queries.push_back(q);
    return q;
  }
  // The part types of query i, in order.
  std::vector<std::string> Types(std::size_t i) const {
    std::vector<std::string> out;
    for (const holdra::QueryPart& p : queries.at(i)->Parts()) out.push_back(p.PartType);
    return out;
  }
  // The parts of query i of one type.
  std::vector<holdra::QueryPart> PartsOf(std::size_t i, std::string_view type) const {
    std::vector<holdra::QueryPart> out;
    for (const holdra::QueryPart& p : queries.at(i)->Parts()) {
      if (p.PartType == type) out.push_back(p);
    }
    return out;
  }

  std::vector<std::shared_ptr<holdra::IQuery>> queries;
};

}  // namespace orm::testing
