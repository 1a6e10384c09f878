// The fixture of the 2016 analysis route tests: the 2016 route table of
// the OCIR analysis controller over a fault-injecting connection, a logged-in
// user and a generated catalogue of raw service records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/ociranalysis.h"
#include "2016/webext/profile.h"
#include "catalogue.h"
#include "faultconn.h"
#include "routefixture.h"

namespace analysis2016 {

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

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  Catalogue catalogue_;
};

}  // namespace analysis2016
