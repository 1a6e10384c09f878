// The 2016 edition's own top menu over its database's access-control copies,
// and the start-up provisioning of those copies and of its menu.
#include <gtest/gtest.h>

#include <algorithm>

#include "2016/controllers/acluser_topmenu.h"
#include "edition_fixture.h"
#include "toolkit/bytes.h"

namespace accounts2016 {
namespace {

// Checks how the 2016 top menu is built from the edition's copies and how those copies are filled
// at start-up. A request's session "username" leads to the user's groups (LevelAll), these to the
// granted entry ids (MenuAll), and these to a two-level tree (ListMenuAll), into which the records
// of "TopMenu" are then merged. The fixture has already provisioned the edition database before a
// test body runs. Tests of the tree therefore empty the copies and put in their own documents,
// while the provisioning tests call ProvisionEditionAcl again and compare what is stored.
List AsList(const Value& v) {
  const List* l = v.AsList();
  return l ? *l : List();
}

// Adds to the edition fixture the builders for access documents and grants, and the readers that
// reduce answers and stored documents to plain lists that can be compared.
class TopMenu2016 : public EditionTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartEdition("2016")); }

  // Empties the four collections in the edition's own database only; the store's users, groups and
  // access entries stay, so a later provisioning still has something to copy.
  void ClearCopies() {
    for (const char* c : {"acl_users", "acl_groups", "acl_access", "TopMenu"}) EditionRemoveAll(c);
  }

  // Builds an access entry as the copies hold it, with the same id under "_id" and "id". In these
  // tests category 2 is a menu entry and category 5 is not. A nil index leaves the key out
  // altogether, which the test of missing positions relies on.
  static M Access(const std::string& id, int category, const std::string& parent, Value index,
                  const std::string& title, bool enable = true) {
    M m{{"_id", Value(id)},       {"id", Value(id)},         {"title", Value(title)},
        {"category", Value(category)}, {"icon", Value("i-" + id)}, {"parentid", Value(parent)},
        {"url", Value("/2016/" + id)}, {"enable", Value(enable)}};
    if (!index.IsNil()) m.Set("index", index);
    return m;
  }
  static Value Grants(std::initializer_list<Value> items) { return Value(List(items)); }
  // The value is 0 in each grant, and the entries still show: the presence of "accessid" is what
  // counts for the menu.
  static M Grant(const std::string& id) {
    return M{{"accessid", Value(id)}, {"accessvalue", Value(0)}};
  }

  // The top menu answered for a browser whose "username" is login (nil: none).
  Answer MenuOf(const Value& login) {
    // The browser logs in as the administrator whatever login is, and only then is the session's
    // "username" replaced. So "ann" needs no account or password in the store, just a document in
    // the edition's acl_users, and a nil login stands for a session without a name.
    const std::string cookie = Session("norvex", kAdminPassword);
    wendle::SessionTable().Set(cookie, "username", login);
    return Call("acluser/getlisttopmenu", "", cookie);
  }

  // Every document of the copies and the menu, as JSON texts.
  std::vector<std::string> Snapshot() {
    // Each text starts with its collection, because an access entry and its menu record share an
    // id. Sorting makes two snapshots comparable even if the database returns the documents in
    // another order.
    std::vector<std::string> out;
    for (const char* c : {"acl_users", "acl_groups", "acl_access", "TopMenu"}) {
      for (const M& d : EditionDocs(c)) out.push_back(std::string(c) + " " + toolkit::JsonString(Value(d)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> GrantIds(const M& group) {
    std::vector<std::string> ids;
    const Value g = group.Get("grants");
    // A group without a "grants" list yields no ids rather than a failure.
    if (const List* l = g.AsList()) {
      for (const Value& v : l->items()) ids.push_back(v.ToMap().GetString("accessid"));
    }
    return ids;
  }
  static std::vector<std::string> Titles(const List& nodes) {
    std::vector<std::string> out;
    for (const Value& n : nodes.items()) out.push_back(n.ToMap().GetString("title"));
    return out;
  }
};

// ---- the three steps and the route ----

TEST_F(TopMenu2016, MenuTreeEdgeCases) {
  // The start has already stored the real menu. Left in place, its "TopMenu" records would appear
  // among the entries below, since a record without an access entry of its own is shown to every
  // user.
  ClearCopies();
  EditionPut("acl_users", M{{"_id", Value("u1")}, {"id", Value("u1")}, {"loginid", Value("ann")},
                            {"groups", Value(List{Value("g1"), Value("g2")})}});
  EditionPut("acl_users", M{{"_id", Value("u2")}, {"id", Value("u2")}, {"loginid", Value("bob")},
                            {"groups", Value(List{Value("g3")})}});
  EditionPut("acl_users", M{{"_id", Value("u3")}, {"id", Value("u3")}, {"loginid", Value("cy")}});
  // The plain text "junk" among the grants must be passed over without losing the grants around
  // it.
  EditionPut("acl_groups",
             M{{"_id", Value("g1")}, {"id", Value("g1")},
               {"grants", Grants({Value(Grant("top")), Value(Grant("c2")), Value(Grant("c1")),
                                  Value(Grant("deep")), Value("junk")})}});
  // "top" is granted a second time here, and "missing" names an entry that has no access document.
  EditionPut("acl_groups",
             M{{"_id", Value("g2")}, {"id", Value("g2")},
               {"grants", Grants({Value(Grant("top")), Value(Grant("off")), Value(Grant("tab")),
                                  Value(Grant("orph")), Value(Grant("missing"))})}});
  EditionPut("acl_groups", M{{"_id", Value("g3")}, {"id", Value("g3")}});
  EditionPut("acl_access", Access("top", 2, "", Value(1), "Top"));
  EditionPut("acl_access", Access("c2", 2, "top", Value(2), "Second"));
  EditionPut("acl_access", Access("c1", 2, "top", Value(1), "First"));
  EditionPut("acl_access", Access("deep", 2, "c1", Value(1), "Third level"));
  EditionPut("acl_access", Access("off", 2, "", Value(2), "Disabled", false));
  EditionPut("acl_access", Access("tab", 5, "", Value(0), "A tab"));
  EditionPut("acl_access", Access("orph", 2, "notgranted", Value(1), "Orphan"));
  EditionPut("acl_access", Access("notgranted", 2, "", Value(3), "Not granted"));

  holdra::IConnection& conn = *conn2016_;
  auto groups = ed2016::LevelAll(conn, "ann");
  ASSERT_EQ(groups.size(), 2u);
  auto ids = ed2016::MenuAll(conn, groups);
  // Ids come in the order of the grants, g1 before g2, with the repeated "top" kept once and
  // "junk" gone. "missing" is still listed, because ids are matched with access documents only
  // when the tree is built.
  EXPECT_EQ(ids, (std::vector<std::string>{"top", "c2", "c1", "deep", "off", "tab", "orph", "missing"}));
  // A map given as a group id must not act as a query operator: {"$ne": ""} would match both g1
  // and g3 as well as g2, and so return their grants.
  EXPECT_TRUE(ed2016::MenuAll(conn, {Value(M{{"$ne", Value("")}})}).empty());
  EXPECT_TRUE(ed2016::ListMenuAll(conn, {}).empty());

  Answer a = MenuOf(Value("ann"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(a.IsError());
  EXPECT_EQ(a.Message(), "Get data top menu success");
  EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
  const List tops = AsList(a.Map().Get("Data"));
  // A disabled entry is listed; the third level, the other category and the
  // child of an entry not granted are not.
  ASSERT_EQ(Titles(tops), (std::vector<std::string>{"Top", "Disabled"}));
  const M top = tops.at(0).ToMap();
  EXPECT_EQ(top.GetString("_id"), "top");
  EXPECT_EQ(top.GetString("icon"), "i-top");
  EXPECT_EQ(top.GetString("url"), "/2016/top");
  // A number on top, text below (as answered, and as built).
  EXPECT_FALSE(top.Get("index").AsString()) << a.body;
  // ToInt accepts whatever number type the parsed answer holds; the exact type is checked below on
  // the list built in process.
  EXPECT_EQ(toolkit::ToInt(top.Get("index")), 1);
  const List built = ed2016::ListMenuAll(conn, ids);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_TRUE(built.at(0).ToMap().Get("index").AsInt64());
  const List sub = AsList(top.Get("submenu"));
  // Position decides, not the order of storing or granting: "c2" (index 2) was put in and granted
  // before "c1" (index 1), yet "First" leads.
  ASSERT_EQ(Titles(sub), (std::vector<std::string>{"First", "Second"}));
  const Value childIndex = sub.at(0).ToMap().Get("index");
  ASSERT_TRUE(childIndex.AsString());
  EXPECT_EQ(*childIndex.AsString(), "1");
  // A child has no "submenu" key at all, even though "deep" names "c1" as its parent. A top entry
  // without children, like "off" below, carries an empty list instead.
  EXPECT_FALSE(sub.at(0).ToMap().Has("submenu"));
  const Value offSub = tops.at(1).ToMap().Get("submenu");
  ASSERT_TRUE(offSub.AsList());
  EXPECT_TRUE(offSub.AsList()->empty());

  // No groups, groups without grants, no "username", an unknown login.
  for (const Value& login : {Value("bob"), Value("cy"), Value(), Value("nobody")}) {
    SCOPED_TRACE(toolkit::ToString(login));
    Answer e = MenuOf(login);
    EXPECT_FALSE(e.IsError());
    EXPECT_EQ(e.Message(), "Get data top menu success");
    const Value data = e.Map().Get("Data");
    // An empty menu must still be a list, not null; the message is the same as for a full one.
    ASSERT_TRUE(data.AsList()) << e.body;
    EXPECT_TRUE(data.AsList()->empty());
  }
  // Reading the menu leaves no record in the action log, even after the five requests above.
  EXPECT_TRUE(Logs("/2016/acluser/getlisttopmenu").empty());
}

// The records of the top-menu settings page in the menu: a record keyed as
// an entry renames, moves or withdraws it; a new key is an entry for every
// user; a record keyed as an access entry the user is not granted adds
// nothing. The tree keeps its two levels and its kinds of position.
TEST_F(TopMenu2016, MenuRecordsOfTheSettingsPageArePutIn) {
  // Removes the provisioned menu records too, so the titles expected below come from this test's
  // documents alone.
  ClearCopies();
  EditionPut("acl_users", M{{"_id", Value("u1")}, {"id", Value("u1")}, {"loginid", Value("ann")},
                            {"groups", Value(List{Value("g1")})}});
  EditionPut("acl_groups", M{{"_id", Value("g1")}, {"id", Value("g1")},
                             {"grants", Grants({Value(Grant("top")), Value(Grant("c1")), Value(Grant("c2")),
                                                Value(Grant("off"))})}});
  EditionPut("acl_access", Access("top", 2, "", Value(1), "Top"));
  EditionPut("acl_access", Access("c1", 2, "top", Value(1), "First"));
  EditionPut("acl_access", Access("c2", 2, "top", Value(2), "Second"));
  EditionPut("acl_access", Access("off", 2, "", Value(2), "Withdrawn"));
  EditionPut("acl_access", Access("notgranted", 2, "", Value(3), "Not granted"));
  // Writes a settings-page record with the same id under "_id" and "PageId". Its address ends in
  // "/default", which Access() does not add, so the "url" of an answered entry tells which of the
  // two documents supplied it.
  auto record = [&](const std::string& id, const std::string& parent, const std::string& title, int index,
                    bool enable) {
    EditionPut("TopMenu", M{{"_id", Value(id)}, {"PageId", Value(id)}, {"Parent", Value(parent)},
                            {"Title", Value(title)}, {"Url", Value("/2016/" + id + "/default")},
                            {"IndexMenu", Value(std::int64_t(index))}, {"Enable", Value(enable)},
                            {"haschild", Value(false)}});
  };
  // Besides the new title, index 0 replaces the entry's 2 and moves it ahead of "First", which has
  // 1.
  record("c2", "top", "Renamed", 0, true);
  record("off", "", "Withdrawn", 2, false);
  // Enabled, but its key belongs to an access entry that ann's group does not grant, so it must
  // stay hidden.
  record("notgranted", "", "Not granted", 3, true);
  record("added", "top", "Added", 3, true);
  // Its parent "c1" is itself a child, so there is no third level to hold it and it moves to the
  // top. An access entry in the same place is dropped instead, as "deep" shows in the test before.
  record("under-child", "c1", "Third level", 1, true);
  record("front", "", "Front", 0, true);
  record("hidden", "", "Hidden", 4, false);

  Answer a = MenuOf(Value("ann"));
  EXPECT_FALSE(a.IsError());
  const List tops = AsList(a.Map().Get("Data"));
  // Positions are 0 for "Front" and 1 for both "Top" and "Third level"; in this tie the granted
  // entry stands before the added one. "Withdrawn" and "Hidden" are missing because their records
  // are disabled.
  EXPECT_EQ(Titles(tops), (std::vector<std::string>{"Front", "Top", "Third level"})) << a.body;
  ASSERT_EQ(tops.size(), 3u);
  const M top = tops.at(1).ToMap();
  const List sub = AsList(top.Get("submenu"));
  // The order follows the positions 0 from the record of "c2", 1 from the access entry "c1" and 3
  // from the new record "added".
  EXPECT_EQ(Titles(sub), (std::vector<std::string>{"Renamed", "First", "Added"}));
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub.at(0).ToMap().GetString("url"), "/2016/c2/default");
  for (const Value& child : sub.items()) {
    // Children that come from records need a text position as well, although "IndexMenu" is stored
    // as a number.
    EXPECT_TRUE(child.ToMap().Get("index").AsString()) << toolkit::JsonString(child);
    EXPECT_FALSE(child.ToMap().Has("submenu")) << toolkit::JsonString(child);
  }
  EXPECT_EQ(sub.at(2).ToMap().GetString("index"), "3");
  EXPECT_FALSE(tops.at(0).ToMap().Get("index").AsString());
  EXPECT_TRUE(tops.at(0).ToMap().Get("submenu").AsList());

  // A user without grants sees the new entries only, the one under an entry
  // it lacks at the top.
  Answer none = MenuOf(Value("nobody"));
  // The order is by position again: 0, 1 and 3. "Added" names "top" as its parent, which this user
  // lacks, so it rises to the top level instead of vanishing.
  EXPECT_EQ(Titles(AsList(none.Map().Get("Data"))),
            (std::vector<std::string>{"Front", "Third level", "Added"}))
      << none.body;
}

TEST_F(TopMenu2016, MissingIndexReadsAsZeroOnTopAndEmptyTextBelow) {
  ClearCopies();
  EditionPut("acl_users", M{{"_id", Value("u1")}, {"id", Value("u1")}, {"loginid", Value("ann")},
                            {"groups", Value(List{Value("g1")})}});
  EditionPut("acl_groups", M{{"_id", Value("g1")}, {"id", Value("g1")},
                             {"grants", Grants({Value(Grant("a")), Value(Grant("b"))})}});
  EditionPut("acl_access", Access("a", 2, "", Value(), "A"));
  EditionPut("acl_access", Access("b", 2, "a", Value(), "B"));
  // Neither document has an "index" key. The tree is built directly here, so the values are seen
  // before they are turned into an answer.
  List tops = ed2016::ListMenuAll(*conn2016_, {"a", "b"});
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(toolkit::ToInt(tops.at(0).ToMap().Get("index")), 0);
  const List sub = AsList(tops.at(0).ToMap().Get("submenu"));
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(toolkit::ToString(sub.at(0).ToMap().Get("index")), "");
}

// ---- provisioning ----

TEST_F(TopMenu2016, FirstStartFillsTheCopiesAndTheMenu) {
  // Provisioning has already run once for this database; emptying it makes the call below behave
  // as a first start.
  ClearCopies();
  MakeUser("pat", "pw-pat", true, "pat@example.com");
  acl::User pat;
  ASSERT_FALSE(acl::FindUserByLoginID(pat, Value("pat")));
  pat.Groups = {edition::routes::kUserGroupID};
  ASSERT_FALSE(acl::Save(pat));
  acl::Group users;
  users.ID = edition::routes::kUserGroupID;
  users.Title = "Users";
  users.Enable = true;
  ASSERT_FALSE(acl::Save(users));
  // A menu entry (category 2) that exists in the store alone. It must not reach the copies, or the
  // live edition's pages would mix with this edition's menu.
  acl::Access liveMenu;
  liveMenu.ID = "live-only-menu";
  liveMenu.Category = 2;
  liveMenu.Url = "/live/x";
  ASSERT_FALSE(acl::Save(liveMenu));

  ASSERT_FALSE(ed2016::ProvisionEditionAcl(*conn2016_, ed2016::Menu()));

  // Users: every one, without the password hash, ids under "_id" and "id".
  auto copied = EditionDocs("acl_users");
  EXPECT_EQ(copied.size(), Docs("acl_users").size());
  for (const M& u : copied) {
    EXPECT_FALSE(u.Has("password")) << toolkit::JsonString(Value(u));
    EXPECT_EQ(u.GetString("_id"), u.GetString("id"));
  }
  // The hash is left out of the copy only; the store's own document must keep it, or pat could no
  // longer log in.
  EXPECT_FALSE(Docs("acl_users", M{{"loginid", Value("pat")}}).front().GetString("password").empty());

  // Access: the store's entries but its menu, and this edition's menu.
  auto access = EditionDocs("acl_access");
  EXPECT_TRUE(EditionDocs("acl_access", M{{"_id", Value("live-only-menu")}}).empty());
  EXPECT_EQ(EditionDocs("acl_access", M{{"category", Value(5)}}).size(),
            Docs("acl_access", M{{"category", Value(5)}}).size());
  for (const auto& m : ed2016::Menu()) {
    SCOPED_TRACE(m.ID);
    auto doc = EditionDocs("acl_access", M{{"_id", Value(m.ID)}});
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0].GetString("id"), m.ID);
    EXPECT_EQ(toolkit::ToInt(doc[0].Get("category")), 2);
    // A heading has no route and gets "#"; a route such as "later/default" becomes
    // "/2016/later/default".
    EXPECT_EQ(doc[0].GetString("url"), m.Route.empty() ? "#" : "/2016/" + m.Route);
    EXPECT_EQ(doc[0].GetString("parentid"), m.Parent);
    auto top = EditionDocs("TopMenu", M{{"_id", Value(m.ID)}});
    ASSERT_EQ(top.size(), 1u);
    // The settings page's records must carry the full set of keys, including those whose value is
    // false or empty.
    for (const char* key : {"PageId", "Parent", "Title", "Url", "IndexMenu", "Enable", "haschild"}) {
      EXPECT_TRUE(top[0].Has(key)) << key;
    }
    EXPECT_EQ(top[0].GetString("Url"), doc[0].GetString("url"));
  }

  // Grants: every page to the administrators, the users' pages to "USERS".
  auto admins = EditionDocs("acl_groups", M{{"_id", Value("SYSADMIN")}});
  auto everyone = EditionDocs("acl_groups", M{{"_id", Value("USERS")}});
  ASSERT_EQ(admins.size(), 1u);
  ASSERT_EQ(everyone.size(), 1u);
  const auto adminGrants = GrantIds(admins[0]);
  const auto userGrants = GrantIds(everyone[0]);
  for (const auto& m : ed2016::Menu()) {
    // A count of exactly 1 also catches an entry granted twice.
    EXPECT_EQ(std::count(adminGrants.begin(), adminGrants.end(), m.ID), 1) << m.ID;
    EXPECT_EQ(std::count(userGrants.begin(), userGrants.end(), m.ID), m.ForUsers ? 1 : 0) << m.ID;
  }

  // So the administrator sees the whole menu and a user the users' pages:
  // the tops by position, each with its entries by position.
  auto expected = [](bool usersOnly) {
    // Works out the menu from Menu() alone, independently of the stored copies. Sorting the whole
    // list by Index first puts both the tops and each top's children in order, and the stable sort
    // keeps the listed order where positions are equal. A top left without children is not
    // expected.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::vector<edition::routes::MenuEntry> all = ed2016::Menu();
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    for (const auto& top : all) {
      if (!top.Parent.empty() || (usersOnly && !top.ForUsers)) continue;
      std::vector<std::string> children;
      for (const auto& e : all) {
        if (e.Parent == top.ID && (!usersOnly || e.ForUsers)) children.push_back(e.Title);
      }
      if (!children.empty()) out.push_back({top.Title, children});
    }
    return out;
  };
  auto shown = [&](const List& tops) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const Value& t : tops.items()) {
      out.push_back({t.ToMap().GetString("title"), Titles(AsList(t.ToMap().Get("submenu")))});
    }
    return out;
  };
  Answer a = MenuOf(Value("norvex"));
  EXPECT_EQ(shown(AsList(a.Map().Get("Data"))), expected(false));
  // The titles are spelled out because the expectation above is derived from the same Menu() and
  // would follow any change made there.
  EXPECT_EQ(Titles(AsList(a.Map().Get("Data"))),
            (std::vector<std::string>{"Analysis", "Data", "Views", "Reports", "Administration", "Settings"}));
  Answer p = MenuOf(Value("pat"));
  EXPECT_EQ(shown(AsList(p.Map().Get("Data"))), expected(true));

  // And a login finds the edition database ready.
  Answer login = Call("acluser/login", std::string(R"({"username":"pat","password":"pw-pat"})"), "");
  EXPECT_EQ(login.Message(), "login success");
}

TEST_F(TopMenu2016, LaterStartsChangeNothingAndAdministratorsEditsStand) {
  // The fixture has already done the first start, so the next call is a second one and must leave
  // each document as it is.
  const auto first = Snapshot();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(ed2016::ProvisionEditionAcl(*conn2016_, ed2016::Menu()));
  EXPECT_EQ(Snapshot(), first);

  // An administrator renames an entry, withdraws a grant, disables a menu record.
  EditionPut("acl_access", Access("menu2016-titles", 2, "menu2016-administration", Value(4), "Headings"));
  M admins = EditionDocs("acl_groups", M{{"_id", Value("SYSADMIN")}}).front();
  // Rebuilds the grants without the one for "menu2016-developer"; the other grants keep their
  // order.
  List kept = List::Make();
  const List had = AsList(admins.Get("grants"));
  for (const Value& g : had.items()) {
    if (g.ToMap().GetString("accessid") != "menu2016-developer") kept.push_back(g);
  }
  admins.Set("grants", Value(kept));
  EditionPut("acl_groups", admins);
  M top = EditionDocs("TopMenu", M{{"_id", Value("menu2016-map")}}).front();
  top.Set("Enable", Value(false));
  EditionPut("TopMenu", top);
  // A user made in the store after the first start is not copied by a start.
  MakeUser("late", "pw-late");
  // Taken after "late" was made. That user is in the store only, so a start that copied it would
  // add an acl_users text and the comparison below would differ.
  const auto edited = Snapshot();

  ASSERT_FALSE(ed2016::ProvisionEditionAcl(*conn2016_, ed2016::Menu()));
  EXPECT_EQ(Snapshot(), edited);

  // A page added later is added and granted; the rest stays.
  auto menu = ed2016::Menu();
  // The last two values are the position, 9, and the users' flag, false, so the page is granted to
  // the administrators and not to ordinary users.
  menu.push_back({"menu2016-later", "Later page", "menu2016-settings", "later/default", 9, false});
  ASSERT_FALSE(ed2016::ProvisionEditionAcl(*conn2016_, menu));
  EXPECT_EQ(EditionDocs("acl_access", M{{"_id", Value("menu2016-later")}}).size(), 1u);
  const auto grants = GrantIds(EditionDocs("acl_groups", M{{"_id", Value("SYSADMIN")}}).front());
  EXPECT_EQ(std::count(grants.begin(), grants.end(), "menu2016-later"), 1);
  // The withdrawn grant stays away even in a start that adds another one; granting the whole menu
  // again would bring it back.
  EXPECT_EQ(std::count(grants.begin(), grants.end(), "menu2016-developer"), 0);
  EXPECT_EQ(EditionDocs("acl_access", M{{"_id", Value("menu2016-titles")}}).front().GetString("title"),
            "Headings");
}

TEST_F(TopMenu2016, CopyAclUserCopiesOneUserWithoutItsPassword) {
  const std::string id = MakeUser("newbie", "pw-newbie", true, "newbie@example.com");
  // The user was made after the fixture's provisioning and so exists only in the store until it is
  // copied explicitly.
  EXPECT_TRUE(EditionDocs("acl_users", M{{"_id", Value(id)}}).empty());
  acl::User u;
  ASSERT_FALSE(acl::FindByID(u, Value(id)));
  // The loaded user must really hold a hash, otherwise the check that the copy has no "password"
  // would prove nothing.
  ASSERT_FALSE(u.Password.empty());
  ASSERT_FALSE(ed2016::CopyAclUser(*base_, u));
  auto docs = EditionDocs("acl_users", M{{"_id", Value(id)}});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetString("id"), id);
  EXPECT_EQ(docs[0].GetString("loginid"), "newbie");
  EXPECT_EQ(docs[0].GetString("email"), "newbie@example.com");
  EXPECT_FALSE(docs[0].Has("password"));

  // The new name is set in memory and not saved to the store, so the copy must take its values
  // from the object it is given. Copying again replaces the document under the same id and adds no
  // second one.
  u.FullName = "New Name";
  ASSERT_FALSE(ed2016::CopyAclUser(*base_, u));
  docs = EditionDocs("acl_users", M{{"_id", Value(id)}});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetString("fullname"), "New Name");

  // A user without an id cannot be keyed in the copies, so an error is expected back.
  acl::User unsaved;
  EXPECT_TRUE(ed2016::CopyAclUser(*base_, unsaved));
}

}  // namespace
}  // namespace accounts2016
