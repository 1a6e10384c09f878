// The fixture of the 2016 analysis route tests: the 2016 route table of
// the OCIR analysis controller over a fault-injecting connection, a logged-in
// user and a generated catalogue of raw service records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/ociranalysis.h"
#include "2016/webext/profile.h"
#include "catalogue.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "faultconn.h"
#include "routefixture.h"

namespace analysis2016 {

// The answer with its "StartTime" (the clock's) left empty.
inline std::string WithoutStartTime(std::string body) {
  const std::string key = "\"StartTime\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return body;
  const std::size_t from = at + key.size(), to = body.find('"', from);
  if (to != std::string::npos) body.erase(from, to - from);
  return body;
}

class Analysis2016Test : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartEditionRoutes(ed2016::Profile(), faulty_, "/2016/ociranalysis/");
    ASSERT_NO_FATAL_FAILURE(
        Register(std::make_shared<ed2016::OcirAnalysisController>(base_), AppConfig()));
    user_ = NewSession("ana", "pw-ana");
    catalogue_ = MakeCatalogue(600, 44);
    Load(catalogue_.rows);
  }

  void Load(const std::vector<M>& rows, const std::string& collection = "RawOCIRTranche") {
    (void)Raw()->DropCollection(DbName(), collection);
    std::vector<M> copies;
    for (const M& r : rows) {
      M copy = M::Make();  // the insert writes "_id" back into what it is given
      for (const std::string& k : r.Keys()) copy.Set(k, r.Get(k));
      copies.push_back(copy);
    }
    if (!copies.empty()) {
      ASSERT_FALSE(Raw()->InsertMany(DbName(), collection, copies));
    }
  }

  // The envelope's Data, after checking the success form.
  M Ok(const std::string& route, const std::string& body) {
    const Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route << " " << body;
    EXPECT_FALSE(a.IsError()) << route << " " << a.body;
    EXPECT_EQ(a.Message(), "Get Data Success") << route;
    EXPECT_EQ(a.Map().GetString("Action"), "Get Data") << route;
    return a.Map().Get("Data").ToMap();
  }

  // One ask a page sends on open: the route, the page's own body and the
  // collection its answer is read from.
  struct OpeningAsk {
    std::string route, body, collection = "RawOCIRTranche";
  };

  // Answers a page asks on open, made after a run before anyone asks, over
  // records loaded into both the raw records and the filter master.
  struct Preparation {
    std::vector<M> records;
    std::vector<OpeningAsk> asks;
    // Makes the answers not kept yet; how many it made.
    std::function<int(holdra::IConnection*)> keep;
    // What a second keep that made any would mean.
    std::string twice;
    // Checks an answer of an ask read anew (its status is checked already).
    std::function<void(const OpeningAsk&, const Answer&)> check;
    // Bodies that are the same request as each ask's own.
    std::vector<std::string> alike;
    // The answers carry the clock's "StartTime", left out of the comparisons.
    bool clocked = false;
  };

  // The answer's bytes to compare, after checking its status.
  std::string Shown(const Preparation& p, const std::string& route, const std::string& body) {
    const Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route;
    return p.clocked ? WithoutStartTime(a.body) : a.body;
  }

  // Loads the records, reads each ask anew through the seam (nothing kept)
  // into made, then makes the answers (once: made again, none) and checks
  // that each first ask, and each body alike, is answered from them without
  // loading a record, in the bytes of the answer read anew. The connection
  // is the store's own when it returns.
  void ExpectMadeBeforeTheFirstAsk(const Preparation& p, std::vector<std::string>& made) {
    auto& kept = edition::analysis::KeptAnswers::Shared();
    const std::vector<std::string> collections = {"RawOCIRTranche", "MasterFilter"};
    for (const std::string& c : collections) ASSERT_NO_FATAL_FAILURE(Load(p.records, c));
    base_->Ctx.Connection = faulty_;  // wraps the database: nothing kept
    made.clear();
    for (const OpeningAsk& a : p.asks) {
      const Answer out = Call(a.route, a.body);
      EXPECT_EQ(out.status, 200) << a.route;
      p.check(a, out);
      made.push_back(p.clocked ? WithoutStartTime(out.body) : out.body);
    }
    base_->Ctx.Connection = conn_;
    kept.Clear();
    EXPECT_EQ(p.keep(conn_.get()), int(p.asks.size()));
    EXPECT_EQ(p.keep(conn_.get()), 0) << p.twice;
    ASSERT_EQ(docstore::embedded::Unload(DbName(), collections), 2u);
    for (std::size_t i = 0; i < p.asks.size(); ++i) {
      SCOPED_TRACE(p.asks[i].route);
      std::uint64_t hits = kept.Counts().hits;
      EXPECT_EQ(Shown(p, p.asks[i].route, p.asks[i].body), made[i]);
      EXPECT_EQ(kept.Counts().hits, ++hits);
      EXPECT_EQ(docstore::embedded::Unload(DbName(), collections), 0u) << "read for the first ask";
      for (const std::string& body : p.alike) {
        EXPECT_EQ(Shown(p, p.asks[i].route, body), made[i]) << body;
        EXPECT_EQ(kept.Counts().hits, ++hits) << body;
      }
    }
  }

  // With the reads of `failing` breaking at once, the preparation makes and
  // keeps only the `left` answers read elsewhere.
  void ExpectOnlyTheRestKeptWhenReadsBreak(const Preparation& p, const std::string& failing, int left) {
    auto& kept = edition::analysis::KeptAnswers::Shared();
    kept.Clear();
    {
      auto broken = docstore::embedded::FailReadsPartWay(failing, 0);
      EXPECT_EQ(p.keep(conn_.get()), left);
    }
    EXPECT_EQ(kept.Counts().entries, std::size_t(left));
  }

  // One more raw record written: ask's answer is made anew (hits, the
  // count of the store it was kept in, stays), other than `before`, and in
  // the bytes a read through the seam (nothing kept) gives.
  void ExpectAWriteReadsAnew(const M& more, const std::function<std::string()>& ask,
                             const std::function<std::uint64_t()>& hits, const std::string& before) {
    const std::uint64_t was = hits();
    Put("RawOCIRTranche", more);
    const std::string after = ask();
    EXPECT_EQ(hits(), was) << "kept over older records";
    EXPECT_NE(after, before);
    base_->Ctx.Connection = faulty_;
    EXPECT_EQ(ask(), after);
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  Catalogue catalogue_;
};

}  // namespace analysis2016
