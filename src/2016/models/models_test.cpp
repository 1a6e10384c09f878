// The 2016-only records and the 2016 CEF criteria record: stored keys, JSON
// keys and fresh ids.
#include <gtest/gtest.h>

#include "2016/models/models.h"
#include "toolkit/convert.h"
#include "toolkit/bytes.h"

namespace {

// The record as its JSON answer.
template <class T>
toolkit::M AsJson(const T& rec) {
  toolkit::Value json;
  EXPECT_FALSE(toolkit::Unjson(toolkit::JsonString(toolkit::Value(rec)), json));
  return json.ToMap();
}

using toolkit::M;
using toolkit::Value;

TEST(Ed2016Models, CollectionsAndKeys) {
  ed2016::CEFAssessmentModel cef;
  ed2016::GroupRawOCIRTrancheModel group;
  ed2016::SummaryEntityIntraModel intra;
  EXPECT_EQ(cef.TableName(), "CEFAssessmentChart");
  EXPECT_EQ(group.TableName(), "GroupRawOCIRTranche");
  EXPECT_EQ(intra.TableName(), "SummaryInEntityIntra");

  // The 2016 CEF record has no status field, unlike live's.
  M cefJson = AsJson(cef);
  EXPECT_FALSE(cefJson.Has("Status"));

  group = ed2016::NewGroupRawOCIRTrancheModel();
  group.Categoryname = "Payments";
  M json = AsJson(group);
  EXPECT_EQ(json.GetString("_id"), group.Id.Hex());
  EXPECT_EQ(json.GetString("categoryname_"), "Payments");
  EXPECT_TRUE(json.Has("Receivercountry"));
  EXPECT_FALSE(json.Has("ftepercentage"));

  intra.Menu = "intragroup";
  intra.Fte = 1.5;
  M ij = AsJson(intra);
  EXPECT_TRUE(ij.Has("Id"));
  EXPECT_EQ(ij.GetString("Menu"), "intragroup");
}

TEST(Ed2016Models, FreshIdsDiffer) {
  auto a = ed2016::NewGroupRawOCIRTrancheModel();
  auto b = ed2016::NewGroupRawOCIRTrancheModel();
  EXPECT_FALSE(a.Id == b.Id);
  EXPECT_FALSE(a.RecordID().IsNil());
  ed2016::SummaryEntityIntraModel unset;
  EXPECT_TRUE(unset.RecordID().IsNil());
}

}  // namespace
