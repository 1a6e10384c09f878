#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/testfile.h"

namespace holdra::csv {
namespace {

using testing::Files;
using testing::Header;
using testing::Open;
using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kQ = "[norvex.holdra.dbc.csv.Query.";

TEST(CsvWrites, CommandsRewriteTheFileExactly) {
  struct Case {
    std::string name, before;
    std::function<void(IQuery&)> parts;
    M data;
    std::string after, err;
  };
  auto insert = [](IQuery& q) { q.Insert(); };
  auto save = [](IQuery& q) { q.Save(); };
  auto update = [](IQuery& q) { q.Update(); };
  const std::string people = "id,name,city\na1,Al,Oslo\na2,Bo,Rome\n";
  const std::vector<Case> cases = {
      {"insert drops unknown keys", people, insert, M{{"id", 7}, {"name", "Bob"}, {"extra", "x"}},
       people + "7,Bob,\n", ""},
      {"insert writes numbers plainly", people, insert, M{{"id", "a3"}, {"name", 2.5}, {"city", true}},
       people + "a3,2.5,\n", ""},
      {"insert quotes what needs it", people, insert, M{{"id", "a3"}, {"name", " Al, \"Jr\""}, {"city", "\\."}},
       people + "a3,\" Al, \"\"Jr\"\"\",\"\\.\"\n", ""},
      {"insert of a known id", "_id,name\nk1,A\n", insert, M{{"_id", "k1"}, {"name", "B"}}, "_id,name\nk1,A\n",
       std::string(kQ) + "Query] " + kQ + "Insert] Unique id is found"},
      {"insert of nothing", people, insert, M::Make(), people,
       std::string(kQ) + "Query] " + kQ + "Query] data to insert is not found"},
      {"update of nothing", people, update, M::Make(), people,
       std::string(kQ) + "Query] " + kQ + "Query] data to update is not found"},
      {"save of nothing", people, save, M::Make(), people,
       std::string(kQ) + "Query] " + kQ + "save] data to insert is not found"},
      {"save meets a malformed row while rewriting", "id,name\na1,A\na2,B\na3,C,x\n", save,
       M{{"id", "a1"}, {"name", "Z"}}, "id,name\na1,A\na2,B\na3,C,x\n",
       std::string(kQ) + "Query] " + kQ + "Save] " + kQ + "Update] line 4: wrong number of fields"},
      {"delete without where keeps the header", people, [](IQuery& q) { q.Delete(); }, M::Make(),
       "id,name,city\n", ""},
      {"delete by filter", "id,status\na1,old\na2,new\na3,old\n",
       [](IQuery& q) { q.Delete()->Where(Filter{"status", "$eq", "old"}); }, M::Make(), "id,status\na2,new\n", ""},
      {"delete by number", "id,n\na1,9\na2,10\na3,100\n",
       [](IQuery& q) { q.Delete()->Where(Filter{"n", "$gt", 9}); }, M::Make(), "id,n\na1,9\n", ""},
      {"update by filter", "id,status,note\na1,old,x\na2,new,y\na3,old,\" z\"\n",
       [](IQuery& q) { q.Update()->Where(Filter{"status", "$eq", "old"}); }, M{{"status", "done"}},
       "id,status,note\na1,done,x\na2,new,y\na3,done,\" z\"\n", ""},
      {"update by id", people, update, M{{"id", "a2"}, {"name", "Zed"}},
       "id,name,city\na1,Al,Oslo\na2,Zed,Rome\n", ""},
      {"update by a text id on an int column changes nothing", "id,name\n1,A\n", update,
       M{{"id", "1"}, {"name", "Z"}}, "id,name\n1,A\n", ""},
      {"update filters find no capitalised column", "Status,n\nold,1\n",
       [](IQuery& q) { q.Update()->Where(Filter{"Status", "$eq", "old"}); }, M{{"n", 5}}, "Status,n\nold,1\n", ""},
      {"save compares ids as text, then updates by typed value", "id,name\n1,A\n", save,
       M{{"id", "1"}, {"name", "Z"}}, "id,name\n1,A\n", ""},
      {"save of a new id appends", people, save, M{{"id", "a3"}, {"name", "Cy"}}, people + "a3,Cy,\n", ""},
      {"save of a known id rewrites its row", people, save, M{{"id", "a1"}, {"city", "Bergen"}},
       "id,name,city\na1,Al,Bergen\na2,Bo,Rome\n", ""},
      {"insert and update parts run the insert", people, [](IQuery& q) { q.Update()->Insert(); },
       M{{"id", "a3"}}, people + "a3,,\n", ""},
  };
  for (const Case& c : cases) {
    Files files;
    const std::string path = files.Write("t.csv", c.before);
    auto conn = Open(path, Header());
    IQuery::Ptr q = conn->NewQuery();
    c.parts(*q);
    Error e = q->Exec(M{{"data", Value(c.data)}});
    q->Close();
    EXPECT_EQ(e.Text(), c.err) << c.name;
    EXPECT_EQ(Files::Read(path), c.after) << c.name;
    // A failed rewrite leaves the temporary file beside the table.
    if (!c.err.empty() && c.name.find("rewriting") != std::string::npos) {
      EXPECT_TRUE(Files::Exists(path + ".temp")) << c.name;
    }
  }
}

TEST(CsvWrites, SavesWithoutIdShareOneSessionUntilClose) {
  Files files;
  const std::string path = files.Write("t.csv", "name,n\n");
  auto conn = Open(path, Header());
  IQuery::Ptr q = conn->NewQuery()->Save();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_FALSE(q->Exec(M{{"data", Value(M{{"name", "r" + std::to_string(i)}, {"n", i}})}}));
  }
  EXPECT_EQ(Files::Read(path), "name,n\nr1,1\nr2,2\nr3,3\n");
  // Still in the session: the columns are not typed anew until it ends.
  EXPECT_EQ(conn->HeaderColumns()[1].dataType, "string");
  q->Close();
  // After the reconnect the new rows are typed and read.
  EXPECT_EQ(conn->HeaderColumns()[1].dataType, "int");
  auto c = conn->NewQuery()->Select("name")->Where(Filter{"n", "$gte", 2})->Cursor(M::Make());
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value->Count(), 2);
}

TEST(CsvWrites, DroppingAQueryEndsItsSaveSession) {
  Files files;
  const std::string path = files.Write("t.csv", "name,n\n");
  auto conn = Open(path, Header());
  {
    IQuery::Ptr q = conn->NewQuery()->Save();
    ASSERT_FALSE(q->Exec(M{{"data", Value(M{{"name", "a"}, {"n", 1}})}}));
    EXPECT_EQ(conn->HeaderColumns()[1].dataType, "string");
  }
  EXPECT_EQ(conn->HeaderColumns()[1].dataType, "int");
  EXPECT_EQ(Files::Read(path), "name,n\na,1\n");
}

TEST(CsvWrites, PendingHeaderTakesTheFirstRecordsKeys) {
  Files files;
  const std::string path = files.Path("new.csv");
  M settings = Header();
  settings.Set("newfile", true);
  auto conn = Open(path, settings);
  ASSERT_FALSE(conn->NewQuery()->Insert()->Exec(M{{"data", Value(M{{"name", "A"}, {"id", "1"}})}}));
  EXPECT_EQ(Files::Read(path), "id,name\n1,A\n");

  const std::string other = files.Path("other.csv");
  conn = Open(other, settings);
  Error e = conn->NewQuery()->Update()->Exec(M{{"data", Value(M{{"id", "1"}})}});
  EXPECT_EQ(e.Text(), std::string(kQ) + "Query] Only Insert Permited");
  EXPECT_FALSE(Files::Exists(other));
}

TEST(CsvWrites, TemporaryFileIsNeverFollowedThroughALink) {
  Files files;
  const std::string path = files.Write("t.csv", "id,n\na,1\nb,2\n");
  const std::string target = files.Write("target.txt", "keep me\n");
  ASSERT_EQ(::symlink(target.c_str(), (path + ".temp").c_str()), 0);
  auto conn = Open(path, Header());
  ASSERT_FALSE(conn->NewQuery()->Delete()->Where(Filter{"id", "$eq", "a"})->Exec(M::Make()));
  EXPECT_EQ(Files::Read(path), "id,n\nb,2\n");
  EXPECT_EQ(Files::Read(target), "keep me\n");
}

TEST(CsvWrites, ReplacementIsWhollyOldOrWhollyNew) {
  Files files;
  const std::string before = "id,n\na,1\nb,2\n";
  const std::string path = files.Write("t.csv", before);
  auto conn = Open(path, Header());
  std::string seen;
  // A crash between the complete temporary file and its rename.
  conn->BeforeReplace = [&] {
    seen = Files::Read(path);
    return Error::New("crash");
  };
  ASSERT_FALSE(conn->NewQuery()->Delete()->Where(Filter{"id", "$eq", "a"})->Exec(M::Make()));
  EXPECT_EQ(seen, before);
  EXPECT_EQ(Files::Read(path), before);
  EXPECT_EQ(Files::Read(path + ".temp"), "id,n\nb,2\n");

  conn->BeforeReplace = [&] {
    seen = Files::Read(path);
    return Error();
  };
  ASSERT_FALSE(conn->NewQuery()->Update()->Where(Filter{"id", "$eq", "b"})->Exec(M{{"data", Value(M{{"n", 5}})}}));
  EXPECT_EQ(seen, before);
  EXPECT_EQ(Files::Read(path), "id,n\na,1\nb,5\n");
  EXPECT_FALSE(Files::Exists(path + ".temp"));
}

TEST(CsvWrites, ReaderErrorsAndLimitsReachTheCommands) {
  Files files;
  const std::string good = "id,n\na,1\nb,2\nc,3\n";
  const std::string path = files.Write("t.csv", good + "d,4,5\n");
  auto conn = Open(path, Header());
  Error e = conn->NewQuery()->Update()->Where(Filter{"id", "$eq", "a"})->Exec(M{{"data", Value(M{{"n", 9}})}});
  EXPECT_EQ(e.Text(), std::string(kQ) + "Query] " + kQ + "Update] line 5: wrong number of fields");
  EXPECT_EQ(Files::Read(path), good + "d,4,5\n");

  files.Write("t.csv", good + "\"open\n");
  e = conn->NewQuery()->Delete()->Exec(M::Make());
  EXPECT_EQ(e.Text(), std::string(kQ) + "Query] " + kQ + "Delete] line 5, column 6: extraneous or missing quote in quoted field");
  EXPECT_EQ(Files::Read(path), good + "\"open\n");

  files.Write("t.csv", good + "e," + std::string(64, 'x') + "\n");
  conn->MaxRecordBytes = 32;
  e = conn->NewQuery()->Insert()->Exec(M{{"data", Value(M{{"id", "z"}, {"n", 1}})}});
  EXPECT_EQ(e.Text(), std::string(kQ) + "Query] " + kQ + "Insert] line 5: record longer than 32 bytes");
}

TEST(CsvWrites, TwoThreadsOnOneConnectionWriteWholeRows) {
  Files files;
  const std::string path = files.Write("t.csv", "id,n\n");
  auto conn = Open(path, Header());
  constexpr int kRows = 40;
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kRows; ++i) {
      IQuery::Ptr q = conn->NewQuery()->Insert();
      EXPECT_FALSE(q->Exec(M{{"data", Value(M{{"id", prefix + std::to_string(i)}, {"n", i}})}}));
    }
  };
  {
    std::jthread a(writer, "a"), b(writer, "b");
  }
  // Some serial order of the inserts: every row whole, each thread's in its order.
  auto c = conn->NewQuery()->Select("id")->Cursor(M::Make());
  ASSERT_FALSE(c.err) << c.err.Text();
  Value out{List::Make()};
  ASSERT_FALSE(c.value->Fetch(out, 0, true));
  std::vector<std::string> as, bs;
  for (const Value& r : out.AsList()->items()) {
    const std::string id = r.ToMap().GetString("id");
    (id[0] == 'a' ? as : bs).push_back(id);
  }
  ASSERT_EQ(as.size(), std::size_t(kRows));
  ASSERT_EQ(bs.size(), std::size_t(kRows));
  for (int i = 0; i < kRows; ++i) {
    EXPECT_EQ(as[i], "a" + std::to_string(i));
    EXPECT_EQ(bs[i], "b" + std::to_string(i));
  }
}

// Reads the ids of the table in file order.
std::vector<std::string> Ids(csv::Connection& conn) {
  std::vector<std::string> ids;
  auto c = conn.NewQuery()->Select("id")->Cursor(M::Make());
  EXPECT_FALSE(c.err) << c.err.Text();
  if (c.err) return ids;
  Value out{List::Make()};
  EXPECT_FALSE(c.value->Fetch(out, 0, true));
  for (const Value& r : out.AsList()->items()) ids.push_back(r.ToMap().GetString("id"));
  return ids;
}

TEST(CsvWrites, TheTableKeepsItsModeItsLinkAndItsRows) {
  Files files;
  const M row{{"data", Value(M{{"n", 5}})}};
  const Filter a{"id", "$eq", "a"};

  // A rewrite keeps the table's permissions.
  const std::string own = files.Write("own.csv", "id,n\na,1\n");
  ::chmod(own.c_str(), 0600);
  auto conn = Open(own, Header());
  ASSERT_FALSE(conn->NewQuery()->Update()->Where(a)->Exec(row));
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Files::Read(own), "id,n\na,5\n");

  // A table reached through a symbolic link: the link stays, its file changes.
  const std::string target = files.Write("target.csv", "id,n\na,1\nb,2\n");
  const std::string link = files.Path("link.csv");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto linked = Open(link, Header());
  ASSERT_FALSE(linked->NewQuery()->Update()->Where(a)->Exec(row));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Files::Read(target), "id,n\na,5\nb,2\n");
  EXPECT_FALSE(Files::Exists(link + ".temp"));

  // An insert into a file whose last line has no line end starts a new line.
  const std::string open = files.Write("open.csv", "id,n\na,1");
  auto appended = Open(open, Header());
  ASSERT_FALSE(appended->NewQuery()->Insert()->Exec(M{{"data", Value(M{{"id", "b"}, {"n", 2}})}}));
  EXPECT_EQ(Files::Read(open), "id,n\na,1\nb,2\n");
  EXPECT_EQ(Ids(*appended), (std::vector<std::string>{"a", "b"}));

  // A value starting with the comment byte is stored quoted and reads back.
  const std::string notes = files.Write("notes.csv", "id,n\na,1\n");
  auto commented = Open(notes, M{{"useheader", true}, {"comment", "#"}});
  ASSERT_FALSE(commented->NewQuery()->Insert()->Exec(M{{"data", Value(M{{"id", "#2"}, {"n", 2}})}}));
  EXPECT_EQ(Ids(*commented), (std::vector<std::string>{"a", "#2"}));
}

TEST(CsvWrites, AReplacementThatCannotHappenFailsTheCommand) {
  Files files;
  const std::string before = "id,n\na,1\n";
  const std::string path = files.Write("t.csv", before);
  auto conn = Open(path, Header());
  // The temporary file vanishes before it could replace the table.
  conn->BeforeReplace = [&] {
    ::unlink((path + ".temp").c_str());
    return Error();
  };
  Error e = conn->NewQuery()->Update()->Where(Filter{"id", "$eq", "a"})->Exec(M{{"data", Value(M{{"n", 9}})}});
  EXPECT_NE(e.Text().find("Cannot Replace File"), std::string::npos) << e.Text();
  EXPECT_EQ(Files::Read(path), before);
}

TEST(CsvConnect, AWhiteSpaceDelimiterWithTrimmingIsRefused) {
  Files files;
  for (const char* delimiter : {"\t", " "}) {
    SCOPED_TRACE(delimiter);
    const std::string path = files.Write("t.csv", std::string("id") + delimiter + "n\na" + delimiter + "1\n");
    Error err;
    Open(path, M{{"useheader", true}, {"delimiter", delimiter}, {"trimleadingspace", true}}, &err);
    EXPECT_NE(err.Text().find("a white-space delimiter cannot be used with trimleadingspace"),
              std::string::npos)
        << err.Text();
    // Without trimming the same file reads.
    auto plain = Open(path, M{{"useheader", true}, {"delimiter", delimiter}});
    EXPECT_EQ(Ids(*plain), (std::vector<std::string>{"a"}));
  }
}

}  // namespace
}  // namespace holdra::csv
