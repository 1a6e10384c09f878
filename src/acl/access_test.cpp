/*
 * Exercises the grant arithmetic on plain values first, then memberships, rights checks and access
 * trees on stored records. The StoreTest cases save users, groups and entries and check what the
 * calls under test make of them. TreeTest adds a builder for entries and a text form of a tree, so
 * a whole result is compared as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/testing_store.h"
#include "toolkit/convert.h"

namespace acl {
namespace {

using testing::StoreTest;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::vector<AccessGrant> G(std::initializer_list<AccessGrant> g) { return g; }

// Order counts as well as values, so a grant that moved to another position is a mismatch.
bool SameGrants(const std::vector<AccessGrant>& a, const std::vector<AccessGrant>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].AccessID != b[i].AccessID || a[i].AccessValue != b[i].AccessValue) return false;
  }
  return true;
}

// 256 + 8 + 128 splits into {8, 128}, as 256 is above the listed bits; 6 splits into 2 and 4, the
// read and update rights.
TEST(Grants, SplitListsContainedBitsOnly) {
  EXPECT_EQ(splitgrantvalue(0), std::vector<int>{});
  EXPECT_EQ(splitgrantvalue(7), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(splitgrantvalue(256 + 8 + 128), (std::vector<int>{8, 128}));
  EXPECT_EQ(Splitinttogrant(6), (std::vector<AccessTypeEnum>{AccessRead, AccessUpdate}));
}

// Pins the difference between a new id, whose values are summed, and an existing one, whose bits
// are set one by one. Revoke rows also check that an emptied entry vanishes without disturbing its
// neighbours.
TEST(Grants, GrantAndRevokeTable) {
  const struct {
    const char* name;
    std::vector<AccessGrant> before;
    bool grant;
    std::vector<int> values;
    std::vector<AccessGrant> after;
  } cases[] = {
      {"new id, 2 and 4", G({}), true, {2, 4}, G({{"a", 6}})},
      {"new id, 2 twice is a plain sum", G({}), true, {2, 2}, G({{"a", 4}})},
      {"existing, 2 twice sets one bit", G({{"a", 1}}), true, {2, 2}, G({{"a", 3}})},
      {"new id, only 256", G({}), true, {256}, G({{"a", 256}})},
      {"existing, only 256 changes nothing", G({{"a", 1}}), true, {256}, G({{"a", 1}})},
      {"new id, nothing given", G({}), true, {}, G({})},
      {"new id, zeros", G({}), true, {0, 0}, G({})},
      {"appended at the end", G({{"b", 1}}), true, {8}, G({{"b", 1}, {"a", 8}})},
      {"revoke 6 of 6 removes", G({{"b", 1}, {"a", 6}, {"c", 2}}), false, {6}, G({{"b", 1}, {"c", 2}})},
      {"revoke 6 of 7 leaves 1", G({{"a", 7}}), false, {6}, G({{"a", 1}})},
      {"revoke unset bit", G({{"a", 1}}), false, {2}, G({{"a", 1}})},
      {"revoke on other id", G({{"b", 3}}), false, {1}, G({{"b", 3}})},
      {"revoke on empty", G({}), false, {1}, G({})},
  };
  for (const auto& c : cases) {
    // Each row runs on a fresh user and a fresh group, since both have to follow the same rules.
    User u;
    u.Grants = c.before;
    Group g;
    g.Grants = c.before;
    if (c.grant) {
      u.Grant("a", c.values);
      g.Grant("a", c.values);
    } else {
      u.Revoke("a", c.values);
      g.Revoke("a", c.values);
    }
    EXPECT_TRUE(SameGrants(u.GetAccessList(), c.after)) << c.name;
    EXPECT_TRUE(SameGrants(g.GetAccessList(), c.after)) << c.name;
  }
}

// The user is never saved: both calls look up the group in the store but change only the object.
// Repeating an add or a removal succeeds and leaves the list as it was.
TEST_F(StoreTest, GroupMembership) {
  Group g;
  g.Title = "g";
  ASSERT_FALSE(Save(g));
  Group h;
  ASSERT_FALSE(Save(h));
  User u;
  ASSERT_FALSE(u.AddToGroup(g.ID));
  ASSERT_FALSE(u.AddToGroup(h.ID));
  ASSERT_FALSE(u.AddToGroup(g.ID));
  EXPECT_EQ(u.Groups, (std::vector<std::string>{g.ID, h.ID}));
  ASSERT_FALSE(u.RemoveFromGroup(g.ID));
  EXPECT_EQ(u.Groups, std::vector<std::string>{h.ID});
  ASSERT_FALSE(u.RemoveFromGroup(g.ID));
  EXPECT_EQ(u.Groups, std::vector<std::string>{h.ID});
  // Both calls report a missing group with the same prefix; rfind from position 0 is a starts-with
  // test.
  for (Error e : {u.AddToGroup("missing"), u.RemoveFromGroup("missing")}) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text().rfind("Acl.UserAddToGroup: Acl.Get: ", 0), 0u) << e.Text();
  }
}

// The ids in the table differ by type: a login id for a user, the stored id for a group and the
// value from Login for a session.
TEST_F(StoreTest, HasAccessTable) {
  Group readers;
  readers.Grant("report", {AccessRead});
  ASSERT_FALSE(Save(readers));

  User direct;
  direct.LoginID = "direct";
  direct.Enable = true;
  // 7 holds both bits of 3, 5 holds only the 1, and an entry of 0 still answers a search for 0.
  direct.Grants = {AccessGrant{"seven", 7}, AccessGrant{"five", 5}, AccessGrant{"zero", 0}};
  ASSERT_FALSE(Save(direct));
  ASSERT_FALSE(ChangePassword(direct.ID, "pw"));

  User member;
  member.LoginID = "member";
  member.Enable = true;
  member.Groups = {readers.ID};
  ASSERT_FALSE(Save(member));
  ASSERT_FALSE(ChangePassword(member.ID, "pw"));

  User broken;
  broken.LoginID = "broken";
  // Holds the read right directly, so the refusal expected below can only come from its unreadable
  // group.
  broken.Grants = {AccessGrant{"report", 2}};
  broken.Groups = {"no-such-group"};
  ASSERT_FALSE(Save(broken));

  auto session = Login("member", "pw");
  ASSERT_FALSE(session.err);

  const struct {
    Value id;
    // An int, so that rows can pass 3 and -1, which reach the default branch of HasAccess and are
    // refused.
    int type;
    const char* access;
    int find;
    bool want;
  } cases[] = {
      {Value("direct"), IDTypeUser, "seven", 3, true},
      {Value("direct"), IDTypeUser, "five", 3, false},
      {Value("direct"), IDTypeUser, "zero", 0, true},
      {Value("direct"), IDTypeUser, "other", 0, false},
      {Value("nobody"), IDTypeUser, "seven", 0, false},
      {Value("member"), IDTypeUser, "report", AccessRead, true},
      {Value("member"), IDTypeUser, "report", AccessUpdate, false},
      {Value(session.value), IDTypeSession, "report", AccessRead, true},
      {Value(readers.ID), IDTypeGroup, "report", AccessRead, true},
      {Value(readers.ID), IDTypeGroup, "report", AccessCreate, false},
      {Value("broken"), IDTypeUser, "report", AccessRead, false},  // unreadable group
      {Value("direct"), 3, "seven", 0, false},
      {Value("direct"), -1, "seven", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasAccess(c.id, IDTypeEnum(c.type), c.access, c.find), c.want)
        << toolkit::ToString(c.id) << " " << c.type << " " << c.access << " " << c.find;
  }
}

// Covers both sides of the expiry check: an active session is prolonged by the query, an expired
// one is refused and its stored expiry stays untouched.
TEST_F(StoreTest, HasAccessBySessionExtendsOnlyActiveSessions) {
  const std::string uid = MakeUser("alice", "pw");
  User u;
  ASSERT_FALSE(FindByID(u, Value(uid)));
  u.Grant("page", {AccessRead});
  u.Groups = {"missing-group"};
  ASSERT_FALSE(Save(u));
  auto s = Login("alice", "pw");
  ASSERT_FALSE(s.err);

  // Five seconds left is still active but far below the 7000 seconds required afterwards, so
  // passing that bound proves the extension.
  Set("acl_sessions", SecretKey(s.value), M{{"expired", detail::AddSeconds(detail::Now(), 5)}});
  EXPECT_TRUE(HasAccess(Value(s.value), IDTypeSession, "page", AccessRead))
      << "an unreadable group is passed over for a session";
  const Value extendedValue = Doc("acl_sessions", SecretKey(s.value)).Get("expired");
  EXPECT_GT(extendedValue.AsTime()->UnixMilli(), detail::Now().UnixMilli() + 7000 * 1000);

  const toolkit::Time past = detail::AddSeconds(detail::Now(), -10);
  Set("acl_sessions", SecretKey(s.value), M{{"expired", past}});
  EXPECT_FALSE(HasAccess(Value(s.value), IDTypeSession, "page", AccessRead));
  const Value afterValue = Doc("acl_sessions", SecretKey(s.value)).Get("expired");
  EXPECT_EQ(afterValue.AsTime()->UnixMilli(), past.UnixMilli());
}

// ---- trees ----

struct Entry {
  const char* id;
  const char* parent;
  int index;
  // Category 2 is what the menu call asks for, so rows name it only when they want another or need
  // a later field.
  int category = 2;
  bool enable = true;
  const char* group1 = "";
};

class TreeTest : public StoreTest {
 protected:
  // Stores the entries in order and a user "u" granted all of them but
  // those listed in withheld.
  void Build(const std::vector<Entry>& entries, const std::vector<std::string>& withheld = {}) {
    User u;
    u.LoginID = "u";
    u.Enable = true;
    for (const Entry& e : entries) {
      Access a;
      a.ID = e.id;
      a.Title = std::string("T-") + e.id;
      a.ParentId = e.parent;
      a.Index = e.index;
      a.Category = e.category;
      a.Enable = e.enable;
      a.Group1 = e.group1;
      a.Url = std::string("/") + e.id;
      // On failure ASSERT_FALSE leaves only Build; the calling test goes on.
      ASSERT_FALSE(Save(a));
      bool held = true;
      for (const std::string& w : withheld) held = held && w != e.id;
      // Value 0 is enough, because the tree looks at the id of a grant and not at its bits.
      if (held) u.Grants.push_back(AccessGrant{e.id, 0});
    }
    ASSERT_FALSE(Save(u));
  }

  // The tree as text: id(children ...) ...
  static std::string Shape(const List& l) {
    std::string out;
    for (const Value& v : l.items()) {
      M n = v.ToMap();
      if (!out.empty()) out += ' ';
      out += n.GetString("_id");
      const Value sub = n.Get("submenu");
      const List* children = sub.AsList();
      // A leaf prints as its bare id, so m1 with children m1a and m1b reads m1(m1a m1b).
      if (children && !children->empty()) out += "(" + Shape(*children) + ")";
    }
    return out;
  }
};

// m3 is saved before m1 and m1b before m1a, so the expected order has to come from the index; tie1
// and tie2 share index 5 and stay as fetched.
TEST_F(TreeTest, NodesAndOrder) {
  Build({{"m3", "", 3}, {"m1", "", 1}, {"m1b", "m1", 2}, {"m1a", "m1", 1}, {"m1a1", "m1a", 0},
         {"tie1", "", 5}, {"tie2", "", 5}});
  auto r = GetListAccessByLoginId(Value("u"), 2);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Shape(r.value), "m1(m1a(m1a1) m1b) m3 tie1 tie2");

  M first = r.value.at(0).ToMap();
  EXPECT_EQ(first.Keys(), (std::vector<std::string>{"_id", "title", "icon", "url", "index", "submenu"}));
  EXPECT_EQ(first.GetString("title"), "T-m1");
  EXPECT_EQ(first.GetString("url"), "/m1");
  EXPECT_EQ(first.GetInt("index"), 1);
  M leaf = r.value.at(1).ToMap();
  const Value leafSub = leaf.Get("submenu");
  ASSERT_NE(leafSub.AsList(), nullptr);
  EXPECT_TRUE(leafSub.AsList()->empty()) << "a leaf has an empty list, not nil";
}

// Parents are absent here because disabled, of another category, withheld or never stored. Their
// children are enabled, granted and in category 2, so they are fetched, find no node to hang under
// and are dropped.
TEST_F(TreeTest, EntriesThatNeverAppear) {
  Build({{"top", "", 1},
         {"off", "", 2, 2, false},
         {"under-off", "off", 1},
         {"tab", "", 3, 5},
         {"under-tab", "tab", 1},
         {"secret", "", 4},
         {"under-secret", "secret", 1},
         {"orphan", "missing", 1}},
        {"secret"});
  auto r = GetListAccessByLoginId(Value("u"), 2);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(Shape(r.value), "top");
}

// Level counts passes, not depth: a chain of four nodes is complete even at level 0.
TEST_F(TreeTest, LevelLimitsThePasses) {
  // Parent ids visited in ascending order: "a" before "b" before "c".
  Build({{"a", "", 1}, {"b", "a", 1}, {"c", "b", 1}, {"d", "c", 1}});
  const struct {
    int level;
    const char* shape;
  } cases[] = {
      {0, "a(b(c(d)))"},  // one pass; each list's parent was attached earlier in it
      {5, "a(b(c(d)))"},
  };
  for (const auto& c : cases) {
    auto r = GetListAccessByLoginId(Value("u"), 2, M{{"level", c.level}});
    ASSERT_FALSE(r.err);
    EXPECT_EQ(Shape(r.value), c.shape) << c.level;
  }
}

TEST_F(TreeTest, LevelZeroDropsListsWhoseParentComesLaterInThePass) {
  // "z1" hangs under "m"; "m" hangs under "z0". Ascending order visits "m"
  // (whose parent z0 is not yet attached) before "z0".
  Build({{"z0", "", 1}, {"m", "z0", 1}, {"z1", "m", 1}});
  auto one = GetListAccessByLoginId(Value("u"), 2, M{{"level", 0}});
  ASSERT_FALSE(one.err);
  EXPECT_EQ(Shape(one.value), "z0(m)");
  // Level 1 allows two passes: the first hangs m under z0, the second finds m there and adds z1.
  auto more = GetListAccessByLoginId(Value("u"), 2, M{{"level", 1}});
  ASSERT_FALSE(more.err);
  EXPECT_EQ(Shape(more.value), "z0(m(z1))");
}

TEST_F(TreeTest, OptionsAndSessions) {
  Build({{"t1", "", 2, 5, true, "SYSADMIN"},
         {"t2", "", 1, 5, true, "SYSADMIN"},
         {"t3", "", 1, 5, true, "OTHER"},
         {"m1", "", 1}});
  auto parent = GetListAccessByLoginId(Value("u"), 5, M{{"parentid", "t1"}});
  ASSERT_FALSE(parent.err);
  EXPECT_EQ(Shape(parent.value), "") << "entries under a parent never include the parent";

  User u;
  ASSERT_FALSE(FindUserByLoginID(u, Value("u")));
  ASSERT_FALSE(ChangePassword(u.ID, "pw"));
  auto s = Login("u", "pw");
  ASSERT_FALSE(s.err);
  // Only t1 and t2 carry SYSADMIN, and t2 comes first through its lower index; m1 is the sole
  // category 2 entry, so it alone forms the menu.
  auto tabs = GetListTabBySessionId(Value(s.value), "SYSADMIN");
  ASSERT_FALSE(tabs.err);
  EXPECT_EQ(Shape(tabs.value), "t2 t1");
  auto menu = GetListMenuBySessionId(Value(s.value));
  ASSERT_FALSE(menu.err);
  EXPECT_EQ(Shape(menu.value), "m1");
  auto any = GetListAccessBySessionId(Value(s.value), 5, M{{"group1", "OTHER"}});
  ASSERT_FALSE(any.err);
  EXPECT_EQ(Shape(any.value), "t3");

  // Session lookups fail under the prefix of the call used, a user lookup under the plain "Get
  // list found"; the list is then empty.
  const struct {
    Outcome<List> r;
    const char* prefix;
  } failures[] = {
      {GetListMenuBySessionId(Value("nope")), "Get list menu found : Acl.Get: "},
      {GetListTabBySessionId(Value("nope"), "X"), "Get list tab found : Acl.Get: "},
      {GetListAccessBySessionId(Value("nope"), 2), "Get list access found : Acl.Get: "},
      {GetListAccessByLoginId(Value("nobody"), 2), "Get list found : "},
  };
  for (const auto& f : failures) {
    ASSERT_TRUE(f.r.err) << f.prefix;
    EXPECT_EQ(f.r.err.Text().rfind(f.prefix, 0), 0u) << f.r.err.Text();
    EXPECT_TRUE(f.r.value.empty());
  }
}

// No grants means an empty id list in the query: the result is an empty tree and no error.
TEST_F(TreeTest, UserWithoutGrantsGetsAnEmptyTree) {
  Build({{"m1", "", 1}}, {"m1"});
  auto r = GetListAccessByLoginId(Value("u"), 2);
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
}

// a and c share index 2 and must keep their order; d has 0 and b has 1, hence "dbac".
TEST(TreeHelpers, SortIsStableByIndex) {
  List in{Value(M{{"_id", "a"}, {"index", 2}}), Value(M{{"_id", "b"}, {"index", 1}}),
          Value(M{{"_id", "c"}, {"index", 2}}), Value(M{{"_id", "d"}, {"index", 0}})};
  List out = sortarrayaccess(in);
  std::string order;
  for (const Value& v : out.items()) order += v.ToMap().GetString("_id");
  EXPECT_EQ(order, "dbac");
}

// The change is watched through inner, the handle placed in the tree before the call, and
// SameHandle shows that sub itself was hung in rather than a copy.
TEST(TreeHelpers, InsertChildSearchesDepthFirst) {
  M inner{{"_id", "x"}, {"submenu", Value(List::Make())}};
  M outer{{"_id", "o"}, {"submenu", Value(List{Value(inner)})}};
  List tree{Value(outer)};
  List sub{Value(M{{"_id", "k"}})};
  auto [copy, found] = insertchild("x", sub, tree);
  EXPECT_TRUE(found);
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_TRUE(inner.Get("submenu").AsList()->SameHandle(sub));
  EXPECT_FALSE(insertchild("missing", sub, tree).second);
}

}  // namespace
}  // namespace acl
