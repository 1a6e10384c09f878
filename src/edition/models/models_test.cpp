/*
 * Saves model records through a data context and checks the stored documents, the JSON form and
 * what is read back. The parameterised tests run against two backends, "embedded" and "remote",
 * and share the fixture's ctx_ and its helpers Save, Only and Stored. A table of expected keys
 * drives one loop over many record types; the tests after it look closer at value kinds, nested
 * lists, fetching and ids. The plain tests at the end build models and payloads in memory and use
 * no data context.
 */
#include "edition/models/models.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "edition/models/modeltest.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace edition {
namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::ObjectId;
using toolkit::Value;
using Keys = std::vector<std::string>;

using testing::JsonKeys;
using ModelsTest = testing::RecordStoreTest;

// ---- every record: collection, stored keys and JSON keys ----

struct KeyCase {
  // Collection name the record is expected in; it also labels failures in the loop.
  std::string table;
  Keys stored;  // in declared order, "_id" first
  // Same order as stored, with the id's JSON key first. Both lists are compared as vectors, so
  // order counts as well as content.
  Keys json;
  // Hides the record type, so that cases for different models fit in one vector.
  std::function<Error(orm::DataContext&)> save;
  std::function<Keys()> jsonKeys;
};

// Expected keys from the field names: stored under the lower-cased name, JSON
// under the name, unless an override {stored, json} is given.
template <class T>
KeyCase Case(const std::string& table, const std::string& idJson, const Keys& fields,
             std::map<std::string, std::pair<std::string, std::string>> overrides = {}) {
  // Without an override, "Lastnumber" is expected as "lastnumber" in the store and "Lastnumber" in
  // JSON. The id is not part of fields: its stored key is fixed as "_id", while its JSON key
  // differs by model and comes in as idJson.
  KeyCase c;
  c.table = table;
  c.stored = {"_id"};
  c.json = {idJson};
  for (const std::string& f : fields) {
    // Overrides are looked up by the field name as written in fields, before any lower-casing. A
    // key that matches no field is simply never used.
    auto o = overrides.find(f);
    c.stored.push_back(o != overrides.end() ? o->second.first : toolkit::LowerAscii(f));
    c.json.push_back(o != overrides.end() ? o->second.second : f);
  }
  // Captures nothing: the type comes from the template and the context from the caller, so a case
  // can be built before a store is at hand.
  c.save = [](orm::DataContext& ctx) {
    T m;
    // Must be if constexpr, because ids are text in some models and ObjectId in others, and each
    // assignment is compiled only for the type it fits. The fixed "k1" is enough, as a case saves
    // a single record.
    if constexpr (std::is_same_v<decltype(m.Id), std::string>) {
      m.Id = "k1";
    } else {
      m.Id = ObjectId::New();
    }
    ctx.NewModel(m);
    return ctx.Save(m);
  };
  // Uses a default-built record, so the expected list holds only if fields with empty or zero
  // values are still written.
  c.jsonKeys = [] { return JsonKeys(Value(T())); };
  return c;
}

// Keep the declared order, since the lists are compared position by position. The model's
// ftepercentage is left out on purpose: it is neither stored nor written to JSON.
const Keys kRawFields = {
    "Receivercountry", "Receiverlegalentity", "Categoryname", "Subgroupid", "Productfunction",
    "Suppliercountry", "Supplierlegalentity", "Suppliertype", "Servicerefid", "Supplierid",
    "Suppliername", "Psgid", "Processname", "Processownerid", "Pfpprocessowner", "Checker",
    "Servicedescription", "Teamcostcentre", "Itbusiness", "Itameuc", "Globalteamname", "Doi",
    "Contractid", "Slaid", "Servicefte", "Active", "Parentprocessname", "Status",
    "Contractresolutioncritical", "Perpetualcontractresolution", "Contractavailable",
    "Teamtotal", "Slainplace", "Slasection", "Lastupdated", "Pfpcritical", "Cefcritical",
    "Buildingid", "Contractresolutionlangproofed", "Contractmeetspra", "Sladescription",
    "Contractdescription", "Legalcontractsignatory", "Iscontractglobal", "Contractmanagername",
    "Armslengthchargingstructure", "Slamanagername", "Backtobackslareference",
    "Slabasisforrecharge", "Iscrefid", "Iscdescription", "Iscreceivercountries",
    "Systemshublocation", "Hublocationcountry", "Slaocircompliant", "Slaparentreference",
    "Functionname", "Buildingname", "Systemexternalyn", "Suppliercount", "Receivercount"};

std::vector<KeyCase> AllRecords() {
  // Keeps the trailing underscore in both forms. Records that pass this pair list the field as
  // "Categoryname", which would otherwise be expected as "categoryname".
  const std::pair<std::string, std::string> category{"categoryname_", "categoryname_"};
  // One case per collection, and no collection name occurs twice, so each save in the loop goes to
  // a collection that no earlier turn has written to. In TopMenu only Haschild has no override, so
  // it alone is stored in lower case. CEFFTEResource has the underscore in the field name itself
  // and needs no override: it gives "categoryname_" stored and "Categoryname_" in JSON.
  return {
      Case<SequenceModel>("Sequence", "Id", {"Collname", "Lastnumber", "Locked"}),
      Case<SysUserModel>("SysUsers", "Id",
                         {"Username", "Fullname", "Enable", "Email", "Roles", "Password"}),
      Case<SysUserLogModel>("SysUsersLog", "Id", {"Userid", "Username", "Logintime"}),
      Case<SysRolesModel>("SysRoles", "Id", {"Name", "Menu", "Status"}),
      Case<TopMenuModel>("TopMenu", "Id",
                         {"PageId", "Parent", "Title", "Url", "IndexMenu", "Enable", "Haschild"},
                         {{"PageId", {"PageId", "PageId"}},
                          {"Parent", {"Parent", "Parent"}},
                          {"Title", {"Title", "Title"}},
                          {"Url", {"Url", "Url"}},
                          {"IndexMenu", {"IndexMenu", "IndexMenu"}},
                          {"Enable", {"Enable", "Enable"}}}),
      Case<TitleModel>("MasterTitle", "Id", {"Title", "Database", "Field"}),
      Case<TitleFTEModel>("MasterTitleFTE", "Id", {"Title", "Database", "Field"}),
      Case<SettingCEFModel>("settingcef", "Id", {"Businessfunction"}),
      Case<CountryLocationModel>("CountryLocation", "Id",
                                 {"Country", "Latitude", "Longitude", "Zoom"}),
      Case<BuildingLocationModel>("BuildingLocation", "Id",
                                  {"Country", "Buildingname", "Latitude", "Longitude"}),
      Case<RawOCIRTrancheModel>("RawOCIRTranche", "_id", kRawFields,
                                {{"Categoryname", category}}),
      Case<DataOCIRTrancheReportModel>(
          "dataocirtrancereport", "_id",
          {"Receivercountry", "Receiverlegalentity", "Categoryname", "Productfunction",
           "Suppliercountry", "Supplierlegalentity", "Suppliertype", "Servicedescription",
           "Systemexternalyn", "Suppliername", "Contractavailable", "Contractmeetspra",
           "Slainplace", "Contractresolutioncritical", "Slaocircompliant", "Barriertype",
           "Contractresolutionlangproofed", "Doi", "Barrierstartdate", "Numofdays",
           "Legalcontractsignatory", "Processname"},
          {{"Categoryname", category}}),
      Case<DataCEFReportModel>(
          "datacefreport", "_id",
          {"Countryname", "Receiverlegalentity", "Categoryname", "Subgroupid", "Delegate",
           "Fuctionhead", "Subgroupname", "Ceo", "Ceoemail", "Lastcefassmtdate",
           "Nextcefassmtdate", "Status"},
          {{"Fuctionhead", {"function_head", "function_head"}}}),
      Case<CEFMenuModel>("CEFAssessmentMenu", "Id", {"Region", "Country", "Legal", "Details"}),
      Case<FTEResourceModel>("FTEResource", "_id",
                             {"Teamfunctionname", "Teamlocationbuilding", "Country",
                              "Buildingname", "City", "Address", "Fte", "Legalentity"}),
      Case<CEFFTEResourceModel>("CEFFTEResource", "Id",
                                {"Receivercountry", "Receiverlegalentity", "Categoryname_",
                                 "Productfunction", "Cefcritical", "Teamfunctionname"}),
      Case<CriticalFTEResourceModel>("CriticalFTEResource", "Id",
                                     {"Suppliercountry", "Supplierlegalentity", "Servicefte",
                                      "Pfpcritical", "Cefcritical", "Teamfunctionname"}),
      Case<SummaryFTEModel>("SummaryFTE", "Id",
                            {"Country", "Legalentity", "Legalentityfull", "Cef", "Fte",
                             "Criticalfte", "Numberlocation", "Teamfunctionname"}),
      Case<FTEdonutpopupModel>("PopUpDonutFTE", "Id",
                               {"Country", "Legalentity", "Teamfunctionname", "Suppliertype",
                                "Suppliertypeigs", "Suppliertypeteams", "Fte", "Fteigs",
                                "Fteteams", "Notmapped", "Notmappedprecentage"}),
      Case<FTEdonutpopupCountryModel>("PopUpDonutFTECountry", "Id",
                                      {"Country", "Teamfunctionname", "Suppliertype",
                                       "Suppliertypeigs", "Suppliertypeteams", "Fte", "Fteigs",
                                       "Fteteams", "Notmapped", "Notmappedprecentage"}),
  };
}

TEST_P(ModelsTest, EveryRecordIsStoredAndWrittenUnderItsKeys) {
  for (const KeyCase& c : AllRecords()) {
    // Without this a failure inside the loop would not tell which record it belongs to.
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.jsonKeys(), c.json);
    Error e = c.save(ctx_);
    // An Error tests true when something failed. ASSERT leaves the whole test, so records after
    // the first failed save are not checked.
    ASSERT_FALSE(e) << e.Text();
    EXPECT_EQ(Only(c.table).Keys(), c.stored);
  }
}

// ---- the raw service record ----

TEST_P(ModelsTest, RawRecordKeepsItsKindsAndSpecialKeys) {
  RawOCIRTrancheModel r = NewRawOCIRTrancheModel();
  r.Categoryname = "Retail";
  r.Teamcostcentre = 4100;
  r.Subgroupid = 7;
  r.Servicefte = 2.5;
  // Set to a non-zero value so that its absence below comes from the mapping and not from an empty
  // field.
  r.ftepercentage = 0.25;
  r.Receivercount = 3;
  ASSERT_FALSE(Save(r));

  M doc = Only("RawOCIRTranche");
  EXPECT_EQ(doc.Get("_id").kind(), toolkit::Kind::ObjectId);
  EXPECT_EQ(doc.GetString("categoryname_"), "Retail");
  EXPECT_FALSE(doc.Has("ftepercentage"));
  // Integer widths are kept apart: this field is stored as 32 bits and subgroupid as 64, though
  // both hold small numbers here.
  EXPECT_EQ(doc.Get("teamcostcentre").kind(), toolkit::Kind::Int32);
  EXPECT_EQ(doc.Get("subgroupid").kind(), toolkit::Kind::Int64);
  EXPECT_EQ(doc.Get("servicefte").kind(), toolkit::Kind::Double);

  Value json;
  // Goes through real JSON text and back, where the ObjectId turns into its hex string.
  ASSERT_FALSE(toolkit::Unjson(toolkit::JsonString(Value(r)), json));
  EXPECT_EQ(json.ToMap().GetString("categoryname_"), "Retail");
  EXPECT_EQ(json.ToMap().GetString("_id"), r.Id.Hex());
  EXPECT_FALSE(json.ToMap().Has("ftepercentage"));

  RawOCIRTrancheModel back;
  ASSERT_FALSE(ctx_.GetById(back, Value(r.Id)));
  EXPECT_EQ(back.Id, r.Id);
  EXPECT_EQ(back.Categoryname, "Retail");
  EXPECT_EQ(back.Teamcostcentre, 4100);
  EXPECT_EQ(back.Servicefte, 2.5);
  EXPECT_EQ(back.Receivercount, 3);
  // The 0.25 was never stored, so the new record keeps its default of 0.
  EXPECT_EQ(back.ftepercentage, 0);
}

TEST_P(ModelsTest, StoredFtePercentageIsNotReadIntoTheRawRecord) {
  const ObjectId id = ObjectId::New();
  // Inserts with a plain query instead of Save, because Save would not write ftepercentage. The
  // document also lacks most of the record's fields, which must not make the read fail.
  auto q = ctx_.Connection->NewQuery()->From("RawOCIRTranche")->Insert();
  ASSERT_FALSE(q->Exec(M{{"data", Value(M{{"_id", Value(id)},
                                          {"receivercountry", Value("UK")},
                                          {"ftepercentage", Value(0.4)}})}}));
  RawOCIRTrancheModel r;
  // Differs from the stored 0.4 and from 0, so the final check can tell "left alone" from "read"
  // and from "reset".
  r.ftepercentage = 0.9;
  ASSERT_FALSE(ctx_.GetById(r, Value(id)));
  EXPECT_EQ(r.Receivercountry, "UK");
  EXPECT_EQ(r.ftepercentage, 0.9);  // left as it was
}

// ---- menus and roles ----

TEST_P(ModelsTest, TopMenuEntryReadsBackWhole) {
  TopMenuModel t;
  t.Id = "m1";
  t.PageId = "p1";
  t.Parent = "root";
  t.Title = "Settings";
  t.Url = "/live/menusetting/default";
  t.IndexMenu = 4;
  t.Enable = true;
  t.Haschild = true;
  ASSERT_FALSE(Save(t));
  M doc = Only("TopMenu");
  EXPECT_EQ(doc.GetString("_id"), "m1");
  // AsBool gives a pointer, null if the value is not a bool. The value is kept in a named variable
  // while that pointer is in use.
  const Value haschild = doc.Get("haschild");
  ASSERT_NE(haschild.AsBool(), nullptr);
  EXPECT_TRUE(*haschild.AsBool());

  TopMenuModel back;
  ASSERT_FALSE(ctx_.GetById(back, "m1"));
  EXPECT_EQ(Value(back).ToMap().Keys(), Value(t).ToMap().Keys());
  // Comparing the JSON text covers all written values at once, so fields need no checks of their
  // own.
  EXPECT_EQ(toolkit::JsonString(Value(back)), toolkit::JsonString(Value(t)));
}

TEST_P(ModelsTest, RoleMenuRightsAreStoredInsideTheRole) {
  SysRolesModel role;
  role.Id = ObjectId::New();
  role.Name = "admin";
  role.Status = true;
  Detailsmenu d;
  d.Menuid = "m1";
  d.Menuname = "Users";
  // Sets three of the rights; the others, such as Delete, stay false and are expected to read back
  // so.
  d.Access = d.View = d.Edit = true;
  d.Url = "/live/user/default";
  role.Menu = {d};
  ASSERT_FALSE(Save(role));

  M doc = Only("SysRoles");
  const Value menuValue = doc.Get("menu");
  const List* menu = menuValue.AsList();
  // Stops the test here if the menu was not stored as a list, before the pointer is used.
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->size(), 1u);
  // All fourteen keys are expected although only six fields were set, so unset rights are stored
  // too.
  EXPECT_EQ(menu->at(0).ToMap().Keys(),
            (Keys{"menuid", "menuname", "access", "view", "create", "approve", "delete", "process",
                  "edit", "parent", "haschild", "enable", "url", "checkall"}));

  SysRolesModel back;
  ASSERT_FALSE(ctx_.GetById(back, Value(role.Id)));
  ASSERT_EQ(back.Menu.size(), 1u);
  EXPECT_EQ(back.Menu[0].Url, "/live/user/default");
  EXPECT_TRUE(back.Menu[0].Edit);
  EXPECT_FALSE(back.Menu[0].Delete);
  // The nested entry follows the same split as a whole record: "Menuid" in JSON, "menuid" in the
  // store.
  EXPECT_EQ(JsonKeys(Value(back.Menu[0]))[0], "Menuid");
}

TEST_P(ModelsTest, CefMenuNestsCategoriesAndProducts) {
  CEFMenuModel m = NewCEFMenuModel();
  m.Region = "EU";
  m.Legal = "Bank AG";
  DetailsFields f;
  f.Categoryname = "Retail";
  f.Cef = 1;
  f.Noncef = 1;
  // Each pair fills Field, then Status, so the second product has Field "Loans" and Status "x".
  f.DetailsProduct = {{"Cards", "v"}, {"Loans", "x"}};
  m.Details = {f};
  ASSERT_FALSE(Save(m));

  M doc = Only("CEFAssessmentMenu");
  const Value detailsValue = doc.Get("details");
  const List* details = detailsValue.AsList();
  ASSERT_NE(details, nullptr);
  ASSERT_EQ(details->size(), 1u);
  M cat = details->at(0).ToMap();
  // The nested product list comes first, whatever order the test assigned the fields in.
  EXPECT_EQ(cat.Keys(), (Keys{"detailsproduct", "categoryname", "cef", "noncef"}));
  const Value products = cat.Get("detailsproduct");
  ASSERT_NE(products.AsList(), nullptr);
  EXPECT_EQ(products.AsList()->at(1).ToMap().Keys(), (Keys{"field", "status"}));

  CEFMenuModel back;
  ASSERT_FALSE(ctx_.GetById(back, Value(m.Id)));
  ASSERT_EQ(back.Details.size(), 1u);
  ASSERT_EQ(back.Details[0].DetailsProduct.size(), 2u);
  EXPECT_EQ(back.Details[0].DetailsProduct[1].Field, "Loans");
  EXPECT_EQ(back.Details[0].DetailsProduct[1].Status, "x");
}

// ---- titles: stored keys versus JSON keys when fetching ----

TEST_P(ModelsTest, TitleIdSurvivesOnlyStoredFormFetches) {
  TitleModel a = NewTitleModel(), b = NewTitleModel();
  a.Title = "Country";
  a.Database = "raw";
  a.Field = "receivercountry";
  b.Title = "Entity";
  b.Database = "raw";
  b.Field = "receiverlegalentity";
  ASSERT_FALSE(Save(a));
  ASSERT_FALSE(Save(b));

  TitleModel model;
  // Sorting by the stored key "title" puts "Country" before "Entity", so index 0 is a and index 1
  // is b.
  auto whole = ctx_.Find(model, M{{"order", Value(List{Value("title")})}});
  ASSERT_FALSE(whole.err) << whole.err.Text();
  std::vector<TitleModel> all;
  // A count of 0 fetches the whole result, and here the ids come through.
  ASSERT_FALSE(holdra::FetchInto(*whole.value, all, 0, true));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, a.Id);
  EXPECT_EQ(all[1].Field, "receiverlegalentity");

  // Several at a time go through the JSON form: "_id" is not the JSON key "Id".
  auto some = ctx_.Find(model, M{{"order", Value(List{Value("title")})}});
  ASSERT_FALSE(some.err) << some.err.Text();
  std::vector<TitleModel> two;
  ASSERT_FALSE(holdra::FetchInto(*some.value, two, 2, true));
  ASSERT_EQ(two.size(), 2u);
  // The id is left at its zero value without any error, while Title is still filled because
  // "title" and "Title" differ only in case.
  EXPECT_EQ(two[0].Id, ObjectId{});
  EXPECT_EQ(two[0].Title, "Country");

  TitleModel one;
  // Reading a single record by id does keep the id, unlike the counted fetch above.
  ASSERT_FALSE(ctx_.GetById(one, Value(b.Id)));
  EXPECT_EQ(one.Id, b.Id);
  EXPECT_EQ(one.Title, "Entity");
}

// ---- identifiers ----

TEST_P(ModelsTest, RecordWithoutIdIsRefused) {
  CountryLocationModel c;  // no constructor: no id until the maker sets one
  c.Country = "UK";
  EXPECT_EQ(Save(c).Text(), "[norvex.orm.DataContext.Save] No ID");
  // The refusal must come before anything is written.
  EXPECT_TRUE(Stored("CountryLocation").empty());

  // A text id is taken as it is, even empty.
  SettingCEFModel s;
  s.Businessfunction = "Payments";
  ASSERT_FALSE(Save(s));
  EXPECT_EQ(Only("settingcef").GetString("_id"), "");
}

// Runs each ModelsTest case once per backend. The lambda puts the backend's name at the end of the
// test name, so values must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ModelsTest, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

TEST(ModelConstructors, GiveFreshIds) {
  SequenceModel a = NewSequenceModel(), b = NewSequenceModel();
  EXPECT_NE(a.Id, ObjectId{});
  EXPECT_NE(a.Id, b.Id);
  EXPECT_FALSE(a.RecordID().IsNil());
  EXPECT_EQ(*a.RecordID().AsObjectId(), a.Id);
  const std::vector<ObjectId> ids = {NewTitleModel().Id, NewRawOCIRTrancheModel().Id,
                                     NewDataOCIRTrancheReportModel().Id, NewCEFMenuModel().Id,
                                     NewFTEResourceModel().Id, NewSysUserLogModel().Id};
  // Compares each id with those before it, so each pair is checked once: six ids give fifteen
  // comparisons.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], ObjectId{}) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;
  }
  // Built directly and not through a maker function, so the id is unset and RecordID reports nil.
  EXPECT_TRUE(TitleFTEModel().RecordID().IsNil());
}

TEST(ModelConstructors, LoginLogCarriesTheUser) {
  // Taken before the log is made, so Logintime may equal it but not be earlier.
  const toolkit::Time before = toolkit::Time::Now();
  SysUserModel u;
  u.Id = ObjectId::New();
  SysUserLogModel log = u.GetLoginLog();
  EXPECT_EQ(log.Userid, u.Id);
  EXPECT_EQ(log.Username, "");
  EXPECT_NE(log.Id, ObjectId{});
  // The log entry gets an id of its own; the user's id goes into Userid.
  EXPECT_NE(log.Id, u.Id);
  EXPECT_FALSE(log.Logintime.Before(before));

  u.Username = "ann";
  // A new call picks up the user's current name; the earlier log was made while it was still
  // empty.
  EXPECT_EQ(u.GetLoginLog().Username, "ann");
}

TEST(ModelJson, PayloadKeysMatchRegardlessOfCase) {
  Value payload;
  ASSERT_FALSE(toolkit::Unjson(
      R"({"id":"m2","pageid":"p","INDEXMENU":3,"enable":true,"haschild":true})", payload));
  TopMenuModel t;
  // "pageid" and "INDEXMENU" must find PageId and IndexMenu. Parent, Title and Url are not in the
  // payload, and the conversion must succeed without them.
  ASSERT_FALSE(toolkit::FromValue(payload, t));
  EXPECT_EQ(t.Id, "m2");
  EXPECT_EQ(t.PageId, "p");
  EXPECT_EQ(t.IndexMenu, 3);
  EXPECT_TRUE(t.Enable);
  EXPECT_TRUE(t.Haschild);
}

}  // namespace
}  // namespace edition
