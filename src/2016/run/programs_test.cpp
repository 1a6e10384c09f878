// A whole 2016 run started from the upload page's route, with the real
// report programs installed below the edition's path: the run ends at
// status 3 with all twenty stages, and the programs have filled the final
// report and summary-box collections of the 2016 database.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "2016/controllers/upload.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "routefixture.h"
#include "toolkit/convert.h"

#if defined(ED2016_RUN_REPORTJOIN_EXE) && defined(ED2016_RUN_SUMMARYBOX_EXE)

namespace ed2016::run {
namespace {

namespace eng = edition::engines;
namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;

std::int64_t Int(const M& m, const std::string& key) { return toolkit::ToInt(m.Get(key), toolkit::RoundAuto); }

// A raw service record as the 2016 intake writes it (no region, function
// type or FMI fields).
M RawRecord(const std::string& id, const std::vector<M::Entry>& over) {
  M m{{"_id", id},
      {"receivercountry", "FRANCE"}, {"receiverlegalentity", "BANK FR"}, {"categoryname_", "Transaction Banking"},
      {"subgroupid", "SG1"}, {"productfunction", "Payments - Cash"}, {"suppliercountry", "FRANCE"},
      {"supplierlegalentity", "BANK FR"}, {"suppliertype", "IGS"}, {"servicerefid", id}, {"supplierid", "S1"},
      {"suppliername", "Ops Paris"}, {"psgid", "P1"}, {"processname", "Settlement"},
      {"parentprocessname", "Post Trade"}, {"servicedescription", "Cash settlement"}, {"teamcostcentre", "CC1"},
      {"contractavailable", "Y"}, {"contractid", "K1"}, {"contractresolutioncritical", "Y"},
      {"contractresolutionlangproofed", "Y"}, {"contractmeetspra", "Y"}, {"legalcontractsignatory", "BANK FR"},
      {"doi", "Y"}, {"slainplace", "Y"}, {"slaid", "SLA1"}, {"servicefte", 1.0}, {"active", "Y"},
      {"status", "C"}, {"pfpcritical", "Y"}, {"cefcritical", "N"}, {"buildingname", "Tower A"},
      {"slaocircompliant", "Y"}, {"functionname", "Settlements"}, {"systemexternalyn", "N"},
      {"Global_Process_Owner", "GPO1"}};
  for (const auto& [k, v] : over) m.Set(k, v);
  return m;
}

class RunWithProgramsTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The 2016 database behind a database server of its own, which both the
    // server's connections and the outside programs dial.
    edDb_ = std::make_unique<holdra::mongo::testing::TestDatabase>("remote");
    if (edDb_->Skip()) GTEST_SKIP() << "no database server for the 2016 database";
    auto made = edDb_->Open();
    ASSERT_FALSE(made.err) << made.err.Text();
    edConn_ = made.value;
    edition::EditionProfile p = ed2016::Profile();
    // A name of this test's own, so that the run's configuration file beside
    // the test program is not shared with tests running at the same time.
    p.Name = "2016programs" + std::to_string(::getpid());
    p.ConnectionToAclOnEveryPrepare = false;
    p.PrintConnectionSettings = false;
    p.DefaultAdminLogin = "chief";
    StartEditionRoutes(p, edConn_, "");
    std::string tmpl = (fs::temp_directory_path() / "run2016-programs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
    base_->Path = path_;
    const std::string conf = "host=" + edDb_->Host() + "\ndatabase=" + edDb_->Database() + "\n";
    const fs::path runConf = config::ConfigPath(profile_.Name);
    fs::create_directories(runConf.parent_path());
    std::ofstream(runConf) << conf;
    // The programs as the build installs them for the 2016 edition, below
    // the edition's path, with the edition's configuration beside them.
    fs::create_directories(fs::path(path_) / "2016" / "conf");
    std::ofstream(fs::path(path_) / "2016" / "conf" / "app.conf") << conf;
    Install(ED2016_RUN_REPORTJOIN_EXE, "reportjoin/reportvisualitation");
    Install(ED2016_RUN_SUMMARYBOX_EXE, "summarybox/summarybox");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::UploadController>(base_), AppConfig()));
    const std::string id = MakeUser("chief", "pw-chief", true, "chief@example.com");
    EdPut("acl_users", M{{"_id", id}, {"id", id}, {"loginid", "chief"}, {"fullname", "chief"},
                         {"email", "chief@example.com"}, {"enable", true}});
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Session("chief", "pw-chief");
  }
  void TearDown() override {
    if (base_) eng::RunGuardOf(profile_).JoinAll();
    std::error_code ec;
    if (!profile_.Name.empty() && profile_.Name != "live") {
      fs::remove_all(fs::path(config::ConfigPath(profile_.Name)).parent_path().parent_path(), ec);
    }
    if (!path_.empty()) fs::remove_all(path_, ec);
    if (edConn_) edConn_->Close();
    edConn_.reset();
    RouteTest::TearDown();
    edDb_.reset();
  }
  void Install(const std::string& from, const std::string& below) {
    const fs::path to = fs::path(path_) / "2016" / "modules" / below;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }
  std::shared_ptr<docstore::Session> EdRaw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(edConn_)->SharedSession();
  }
  void EdPut(const std::string& coll, const M& doc) { ASSERT_FALSE(EdRaw()->Save(edDb_->Database(), coll, doc)); }
  std::vector<M> EdDocs(const std::string& coll, const M& filter = M()) {
    docstore::FindOptions o;
    o.filter = filter;
    auto c = EdRaw()->Find(edDb_->Database(), coll, o);
    std::vector<M> out;
    M d;
    while (!c.err && c.value->Next(d)) out.push_back(d);
    if (!c.err) c.value->Close();
    return out;
  }
  std::string At(const std::string& method) const { return "/" + profile_.Name + "/upload/" + method; }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> edDb_;
  std::shared_ptr<holdra::IConnection> edConn_;
  std::string path_;
  std::string admin_;
};

TEST_F(RunWithProgramsTest, TheRunEndsAtTwentyWithTheReportAndSummaryBoxCollectionsFilled) {
  EdPut("RawOCIRTranche", RawRecord("igs-ok", {}));
  EdPut("RawOCIRTranche", RawRecord("igs-nosla", {{"slainplace", "N"}}));
  EdPut("RawOCIRTranche", RawRecord("teams-nodoi", {{"suppliertype", "Teams"}, {"doi", "N"}, {"suppliername", "Team A"}}));
  EdPut("RawOCIRTranche", RawRecord("tps-nocontract", {{"suppliertype", "TPS"}, {"contractavailable", "N"},
                                                 {"receivercountry", "ITALY"}, {"suppliername", "Vendor"}}));
  EdPut("RawOCIRTranche", RawRecord("gone", {{"active", "N"}, {"slainplace", "N"}}));
  // What an earlier run left: replaced, not added to.
  EdPut("dataocirtrancereport", M{{"_id", "earlier"}, {"barriertype", "No SLA"}});
  EdPut("dataocirtrancesummarybox", M{{"_id", "earlier"}});

  Answer started = Call(At("dogenerate"), "", admin_);
  ASSERT_FALSE(started.IsError()) << started.body;
  eng::RunGuardOf(profile_).JoinAll();

  std::vector<M> logs = EdDocs("GenerateLog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(Int(logs[0], "status"), 3);
  EXPECT_EQ(Int(logs[0], "processed"), 20);
  EXPECT_EQ(Int(logs[0], "totalprocess"), 20);
  EXPECT_FALSE(logs[0].Has("error"));

  // One report row per active record with a barrier.
  std::vector<M> report = EdDocs("dataocirtrancereport");
  std::map<std::string, std::string> barriers;
  for (const M& r : report) barriers[r.GetString("servicerefid")] = r.GetString("barriertype");
  EXPECT_EQ(barriers, (std::map<std::string, std::string>{{"igs-nosla", "No SLA"},
                                                          {"teams-nodoi", "No DOI and SLA"},
                                                          {"tps-nocontract", "No Contract"}}));
  // The summary-box rows the 2016 pages read, keyed by the box and the
  // combination; the Resolution rows count the records judged necessary by
  // their supplier type, as the raw-record boxes do: the IGS without an SLA,
  // the team without a DOI, the TPS without a contract.
  std::vector<M> boxes = EdDocs("dataocirtrancesummarybox");
  ASSERT_FALSE(boxes.empty());
  std::int64_t necessary = 0;
  for (const M& b : boxes) {
    M key = b.Get("key").ToMap();
    ASSERT_EQ(key.GetString("active"), "Y");
    if (key.GetString("sbox") == "Resolution") necessary += Int(b, "necessary");
  }
  EXPECT_EQ(necessary, 3);
  EXPECT_TRUE(EdDocs("dataocirtrancesummarybox", M{{"_id", "earlier"}}).empty());
  // The programs' twins are in place, none left beside; live's staging
  // names are not the 2016 edition's.
  EXPECT_TRUE(EdDocs("dataocirtrancereport_next").empty());
  EXPECT_TRUE(EdDocs("dataocirtrancesummarybox_next").empty());
  EXPECT_TRUE(EdDocs("dataocirtrancereport_temp").empty());
  EXPECT_TRUE(EdDocs("dataocirtrancesummarybox_temp").empty());
}

}  // namespace
}  // namespace ed2016::run

#endif
