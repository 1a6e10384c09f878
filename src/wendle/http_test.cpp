/*
 * Checks the HTTP helpers, the multipart reader, the answer's memory charge, and the routing and
 * registration code through their public calls, mostly with tables of input and expected result.
 * The piecewise multipart test goes through ReadInPieces, which feeds a MultipartReader and copies
 * what it found into a ReadForm before the reader goes away. Most tests stand alone, but the
 * memory test changes the ceiling shared by the whole process and must put it back. Tests that
 * need files make them in temporary folders. A toolkit::Error converts to true when something
 * failed, so a negated call means success.
 */
#include "wendle/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "toolkit/memceiling.h"
#include "toolkit/testing_tempdir.h"
#include "wendle/app.h"
#include "wendle/server.h"

namespace wendle {
namespace {

// A ".." with nothing left to remove is dropped, so "/../../etc/passwd" cannot climb above the
// root and gives "/etc/passwd". A final ".." leaves no trailing slash ("/a/b/.." gives "/a"),
// while a slash that was sent stays ("/a/./b/" gives "/a/b/").
TEST(WendleHttpHelpers, CleanPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"a/b", "/a/b"},
      {"/a/b/..", "/a"},
      {"//", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(WendleHttpHelpers, UnescapeAndQuery) {
  std::string out;
  EXPECT_TRUE(Unescape("a%20b+c", true, out));
  EXPECT_EQ(out, "a b c");
  // Without plusAsSpace the "+" is an ordinary character, as it is in a path; only form and query
  // text uses it for a blank.
  EXPECT_TRUE(Unescape("a+b", false, out));
  EXPECT_EQ(out, "a+b");
  EXPECT_FALSE(Unescape("%zz", false, out));
  // Here the text ends after one digit of the escape, so the decoder must check the length before
  // it reads two digits.
  EXPECT_FALSE(Unescape("abc%4", false, out));

  Values v;
  // "%41" decodes to "A", the repeated "a" collects both values in order, and "flag" without "="
  // counts as a key with one empty value. The pair with "%z" leaves no key behind at all.
  toolkit::Error e = ParseQuery("a=1&b=%41&a=2&flag&bad=%z&c=x+y", v);
  EXPECT_TRUE(e);  // the bad pair is reported, the others still count
  EXPECT_EQ(v["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v["b"], (std::vector<std::string>{"A"}));
  EXPECT_EQ(v["flag"], (std::vector<std::string>{""}));
  EXPECT_EQ(v["c"], (std::vector<std::string>{"x y"}));
  EXPECT_EQ(v.count("bad"), 0u);
  // Values is a sorted map and would give "a" before "z", so the order of first appearance has to
  // come from the raw query. The second "z" adds nothing.
  EXPECT_EQ(QueryKeyOrder("z=1&a=2&z=3"), (std::vector<std::string>{"z", "a"}));
}

TEST(WendleHttpHelpers, Cookies) {
  // Five pieces between semicolons give four cookies: "=novalue" has no name and is dropped, while
  // "empty=" and "flag" are both kept with an empty value. Blanks around a piece and quotes around
  // a value are removed.
  auto parsed = ParseCookieHeader(" a=1; WendleSessionId=\"abc\" ;empty=; =novalue; flag");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(parsed[1], (std::pair<std::string, std::string>{"WendleSessionId", "abc"}));
  EXPECT_EQ(parsed[2], (std::pair<std::string, std::string>{"empty", ""}));
  EXPECT_EQ(parsed[3], (std::pair<std::string, std::string>{"flag", ""}));

  HttpCookie c;
  c.Name = "n";
  // In a Set-Cookie line a ";" would start a new attribute and a line break would end the header,
  // so of these six bytes only "v" and "x" remain.
  c.Value = "v;\"x\r\n";  // bytes a cookie value cannot hold are dropped
  c.Path = "/";
  c.Expires = toolkit::Time::FromCivil(2030, 1, 2, 3, 4, 5);
  c.HttpOnly = true;
  c.Secure = true;
  c.SameSite = "Lax";
  // The whole text is compared, so the order of the attributes is fixed too. Domain was left empty
  // and does not appear.
  EXPECT_EQ(c.String(), "n=vx; Path=/; Expires=Wed, 02 Jan 2030 03:04:05 GMT; HttpOnly; Secure; SameSite=Lax");
  HttpCookie bare;
  bare.Name = "b";
  bare.Value = "with space";
  // A blank is kept by quoting the value, and a zero Expires writes no attribute, which makes this
  // a session cookie.
  EXPECT_EQ(bare.String(), "b=\"with space\"");
}

TEST(WendleHttpHelpers, Multipart) {
  const std::string ct = "multipart/form-data; boundary=\"B\"";
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no boundary", "multipart/form-data", "--B--\r\n", false},
      {"not multipart", "text/plain", "x", false},
      {"no closing delimiter", ct,
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", false},
      {"header line without colon", ct, "--B\r\nbroken\r\n\r\nx\r\n--B--\r\n", false},
      {"empty form", ct, "--B--\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    Values v;
    // Both sides are true for success: the negation turns the returned error into "parsed without
    // error".
    EXPECT_EQ(!ParseMultipart(c.contentType, c.body, f, v), c.ok);
  }

  // The file name arrives with each backslash doubled, as an escape inside a quoted text. The file
  // part ends in two line breaks: the first belongs to the file, the second to the delimiter after
  // it, hence the expected "1;2\r\n". Preamble and epilogue belong to no part.
  std::string body =
      "preamble\r\n--B\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"a\"\r\n\r\ntwo\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"up\"; filename=\"C:\\\\dir\\\\x.csv\"\r\n"
      "Content-Type: text/csv\r\n\r\n"
      "1;2\r\n\r\n"
      "--B--\r\nepilogue";
  Files files;
  Values values;
  ASSERT_FALSE(ParseMultipart(ct, body, files, values));
  EXPECT_EQ(values["a"], (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(files["up"].size(), 1u);
  EXPECT_EQ(files["up"][0].Filename, "x.csv");  // folders of the client are dropped
  EXPECT_EQ(files["up"][0].Content, "1;2\r\n");
  EXPECT_EQ(files["up"][0].Headers.Get("content-type"), "text/csv");
}

// A form read piece by piece, with or without a spool folder: every way of
// cutting the body (through a delimiter, through a part's header, through
// what looks like the start of a delimiter inside a file) gives the same
// values and the same file bytes, in memory or in the spool files.
struct ReadForm {
  Values values;
  // Only parts sent under the field name "up" are collected.
  std::vector<std::string> files;  // the bytes of the file parts, in order
  std::vector<std::int64_t> sizes;
  std::vector<std::int64_t> lines;  // of the spooled files
  // True when every Feed that was made and the closing Finish returned no error.
  bool ok = false;
};

// Cuts are offsets into the whole body, not lengths: {100, 1200000} feeds bytes 0 to 99, then 100
// to 1199999, then the rest. A cut past the end is pulled back to the end, and one behind the
// current position is skipped.
ReadForm ReadInPieces(const std::string& ct, const std::string& body, const std::vector<std::size_t>& cuts,
                      const std::string& spool) {
  ReadForm out;
  MultipartReader r(ct, spool);
  std::size_t at = 0;
  bool fed = true;
  for (std::size_t cut : cuts) {
    cut = std::min(cut, body.size());
    if (cut < at) continue;
    // After the first error the short circuit keeps further pieces from the reader, though the
    // position still moves on.
    fed = fed && !r.Feed(std::string_view(body).substr(at, cut - at));
    at = cut;
  }
  fed = fed && !r.Feed(std::string_view(body).substr(at));
  out.ok = fed && !r.Finish();
  out.values = r.values();
  // The subscript creates an empty list when no such part was read, so the loop then simply does
  // nothing.
  for (const UploadedFile& f : r.files()["up"]) {
    out.sizes.push_back(f.Size());
    out.lines.push_back(f.SpoolLines);
    if (f.SpoolPath.empty()) {
      out.files.push_back(f.Content);
      continue;
    }
    // The reader removes its spool files when it is destroyed, so the bytes must be read before
    // this function returns. Binary mode keeps the line ends as they were written.
    std::ifstream in(f.SpoolPath, std::ios::binary);
    out.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(WendleHttpHelpers, MultipartInPieces) {
  const std::string boundary = "XyZ123";
  const std::string ct = "multipart/form-data; boundary=" + boundary;
  // File bytes whose lines hold near-delimiters.
  auto fileOf = [](std::size_t size) {
    std::string f;
    // The size is tested before a row is added, so the result can be somewhat longer than asked.
    // Offsets must therefore come from the string's own size().
    for (int i = 0; f.size() < size; ++i) {
      f += "row " + std::to_string(i) + "|a|b\r\n";
      // Row 0 and every 97th after it add a delimiter lacking its last character, a shorter one,
      // and a full "--XyZ123" that follows a blank instead of a line break. None of them may end
      // the part.
      if (i % 97 == 0) f += "\r\n--XyZ12\r\n-\r\n--XyZ1 --XyZ123\r";
    }
    return f;
  };
  // Ends in the start of a delimiter, directly followed by the real one, so a reader that gives up
  // the false match must still catch the true one.
  const std::string small = "1;2\r\n\r\n--XyZ\r";
  const std::string head =
      "preamble\r\n--XyZ123\r\nContent-Disposition: form-data; name=\"delimiter\"\r\n\r\n|\r\n--XyZ123\r\n"
      "Content-Disposition: form-data; name=\"up\"; filename=\"a.csv\"\r\nContent-Type: text/plain\r\n\r\n";
  const std::string middle = "\r\n--XyZ123\r\nContent-Disposition: form-data; name=\"up\"; filename=\"b.csv\"\r\n\r\n";
  const std::string tail = "\r\n--XyZ123--\r\nepilogue";
  struct Way {
    std::string first;  // the first file's bytes
    std::vector<std::size_t> cuts;
  };
  std::vector<Way> ways;
  // One cut at every byte around each delimiter and part header.
  const std::string shortFile = fileOf(5000);
  // Offsets near the start of the body, then the start and end of the first file and the start and
  // end of the second.
  const std::size_t marks[] = {0, 10, 40, head.size(), head.size() + shortFile.size(),
                               head.size() + shortFile.size() + middle.size(), head.size() + shortFile.size() +
                               middle.size() + small.size()};
  for (std::size_t m : marks) {
    for (std::size_t d = 0; d < 24; ++d) {
      // Cuts run from 12 bytes before the mark to 11 after it. The test keeps the unsigned
      // subtraction from wrapping: for mark 0 only d from 12 up is used, giving cuts 0 to 11.
      if (m + d >= 12) ways.push_back({shortFile, {m + d - 12}});
    }
  }
  // A file of several spool writes, the body in pieces of several sizes.
  const std::string big = fileOf((std::size_t(1) << 20) * 5 / 2);
  const std::size_t bodySize = head.size() + big.size() + middle.size() + small.size() + tail.size();
  // A line break, two dashes and the boundary make 10 bytes, so with pieces of 7 no delimiter ever
  // arrives whole. The sizes around 1 MiB shift the cuts by a few bytes against that round size.
  for (std::size_t piece : {std::size_t(7), std::size_t(65536 + 3), (std::size_t(1) << 20) - 1,
                            std::size_t(1) << 20, (std::size_t(1) << 20) + 5}) {
    Way w{big, {}};
    for (std::size_t at = piece; at < bodySize; at += piece) w.cuts.push_back(at);
    ways.push_back(std::move(w));
  }
  toolkit::testing::TempDir spool("wendle-spool");
  // An empty folder name keeps the file parts in memory; the second round runs the same cuts
  // through spool files.
  for (const std::string& folder : {std::string(), spool.path()}) {
    for (const Way& w : ways) {
      // Reading the first cut is valid because each way has at least one: the big body is longer
      // than the largest piece.
      SCOPED_TRACE((folder.empty() ? "in memory, first cut " : "spooled, first cut ") +
                   std::to_string(w.cuts[0]) + " of " + std::to_string(w.cuts.size()));
      ReadForm f = ReadInPieces(ct, head + w.first + middle + small + tail, w.cuts, folder);
      ASSERT_TRUE(f.ok);
      EXPECT_EQ(f.values["delimiter"], std::vector<std::string>{"|"});
      ASSERT_EQ(f.files.size(), 2u);
      // Compared as a plain truth value, so a failure prints the sizes and not megabytes of file
      // text.
      EXPECT_TRUE(f.files[0] == w.first) << "first file: " << f.files[0].size() << " bytes of " << w.first.size();
      EXPECT_EQ(f.files[1], small);
      EXPECT_EQ(f.sizes, (std::vector<std::int64_t>{std::int64_t(w.first.size()), std::int64_t(small.size())}));
      if (!folder.empty()) {
        EXPECT_EQ(f.lines, (std::vector<std::int64_t>{std::count(w.first.begin(), w.first.end(), '\n'),
                                                      std::count(small.begin(), small.end(), '\n')}));
      }
    }
  }

  // A body cut short inside a file part: what came of the part is kept.
  const std::string cutShort = head + big.substr(0, 1500000);
  ReadForm f = ReadInPieces(ct, cutShort, {100, 1200000}, spool.path());
  EXPECT_FALSE(f.ok);
  ASSERT_EQ(f.files.size(), 1u);
  // The last 9 bytes could be the beginning of the 10-byte delimiter, so the reader holds them
  // back until more arrives. Nothing does, which leaves 1500000 - 9 = 1499991 bytes.
  EXPECT_EQ(f.files[0].size(), 1500000u - (boundary.size() + 3));  // less what may start a delimiter
  EXPECT_TRUE(big.compare(0, f.files[0].size(), f.files[0]) == 0);
  EXPECT_EQ(f.lines[0], std::count(f.files[0].begin(), f.files[0].end(), '\n'));
}

TEST(WendleHttpHelpers, ContentTypes) {
  EXPECT_EQ(DetectContentType("  <!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("<p>x"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("plain"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType("%PDF-1.4"), "application/pdf");
  EXPECT_EQ(DetectContentType(std::string("PK\x03\x04rest", 8)), "application/zip");
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // leading zero byte and be empty.
  EXPECT_EQ(DetectContentType(std::string("\x00\x01", 2)), "application/octet-stream");
  EXPECT_EQ(TypeByExtension("a/B.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension("noext"), "");
  std::map<std::string, std::string> params;
  // The ";" inside the quotes is part of the value and must not split the parameters.
  EXPECT_EQ(MediaType("Multipart/Form-Data; Boundary=\"a;b\"; x=1", &params), "multipart/form-data");
  EXPECT_EQ(params["boundary"], "a;b");
  EXPECT_EQ(params["x"], "1");
}

TEST(WendleHttpHelpers, ResponseWriterSnapshotsHeadersAtFirstWrite) {
  ResponseWriter w;
  w.Headers().Set("X-A", "1");
  w.Write("body");
  w.Headers().Set("X-B", "2");
  // Too late to count: the Write above already sent the header with status 200, and X-B missed
  // that snapshot as well.
  w.WriteHeader(500);
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.SentHeaders().Get("x-a"), "1");
  EXPECT_FALSE(w.SentHeaders().Has("X-B"));
  EXPECT_EQ(w.Body(), "body");
}

TEST(WendleHttpHelpers, AnAnswerIsChargedAsItGrowsAndRefusedPastTheCeiling) {
  const std::int64_t before = toolkit::MemoryCeiling(), base = toolkit::MemoryUses().total;
  // Leaves 8 MiB above what the process already uses, so the 3 MiB answers fit (48 pieces of 64
  // KiB) and the 12 MiB ones do not (192 pieces).
  toolkit::SetMemoryCeiling(base + (std::int64_t(8) << 20));
  const std::string piece(64 << 10, 'x');
  struct Case {
    const char* what;
    int pieces;  // written one after the other
    bool moved;  // the last one handed over whole
    bool fits;
  };
  const Case cases[] = {
      {"a small answer", 2, false, true},
      {"an answer of 3 MB", 48, false, true},
      {"an answer of 3 MB handed over", 1, true, true},
      {"an answer of 12 MB", 192, false, false},
      {"an answer of 12 MB handed over", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ResponseWriter w;
      auto charge = w.Charge();
      if (c.moved) {
        w.WriteMoved(std::string(std::size_t(c.fits ? 3 : 12) << 20, 'y'));
      } else {
        for (int i = 0; i < c.pieces; ++i) w.Write(piece);
      }
      // For a refused answer this checks that even a tiny later write, which would fit by itself,
      // is dropped.
      w.Write("end");
      EXPECT_EQ(w.OverCeiling(), !c.fits);
      if (c.fits) {
        EXPECT_EQ(w.Body().substr(w.Body().size() - 3), "end");
        EXPECT_GE(charge->held(), std::int64_t(w.Body().size()));
        EXPECT_EQ(toolkit::MemoryUses().total - base, charge->held());
      } else {
        // Dropped as soon as it passed, and nothing written after.
        EXPECT_TRUE(w.Body().empty());
        EXPECT_EQ(charge->held(), 0);
      }
    }
    // Writer and charge are both gone at the end of the block, so everything they held must have
    // been given back.
    EXPECT_EQ(toolkit::MemoryUses().total, base);
  }
  // The ceiling belongs to the process, and later tests would run under the low one. The checks
  // above do not stop the test when they fail, so this line is still reached.
  toolkit::SetMemoryCeiling(before);
}

// All of 127.x.x.x counts, also when written as an IPv4-mapped IPv6 address, with or without a
// port. "localhost" is false because names are not looked up.
TEST(WendleRouting, LoopbackAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:5000", true},  {"127.9.8.7:1", true},     {"[::1]:80", true},
      {"::1", true},             {"::ffff:127.0.0.1", true}, {"[::ffff:127.0.0.1]:8", true},
      {"10.0.0.5:5123", false},  {"[::2]:80", false},        {"128.0.0.1:1", false},
      {"", false},               {"localhost:80", false},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(IsLoopbackAddr(addr), want) << addr;
}

TEST(WendleRouting, AddressesAndUrlPaths) {
  const std::vector<std::pair<std::string, std::string>> addrs = {
      {"https://h:1", "h:1"}, {"http://h:1", "h:1"}, {":8080", ":8080"}, {"h:1", "h:1"}};
  for (const auto& [in, want] : addrs) EXPECT_EQ(Server(in).GetAddress(), want) << in;

  // The result is in lower case, and a slash that is already there is not doubled. With the last
  // argument false no trailing slash is added.
  EXPECT_EQ(FixUrlPath("Live", true, true), "/live/");
  EXPECT_EQ(FixUrlPath("/live/static", true, true), "/live/static/");
  EXPECT_EQ(FixUrlPath("Status", true, false), "/status");
  EXPECT_EQ(FixUrlPath("", false, false), "");

  EXPECT_EQ(OutputTypeString(OutputType::JSON), "JSON");
  EXPECT_EQ(OutputTypeString(OutputType::Byte), "Byte");
  EXPECT_EQ(OutputTypeString(OutputType(3)), "N/A");
  EXPECT_EQ(OutputTypeString(OutputType::Unset), "N/A");
}

TEST(WendleRouting, IncludeFilesAreListedWithTheirSubFolders) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("wendle_inc_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  for (const char* f : {"_layout.html", "_header.html", "page.html", "sub/_part.html",
                        "sub/view.html", "a/_first.html"}) {
    fs::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << "x";
  }
  // Only names that begin with "_" are listed, as paths relative to the folder. The order is by
  // bytes, where "_" comes before the small letters, so "_layout.html" precedes "a/_first.html".
  EXPECT_EQ(GetIncludeFiles(dir.string() + "/"),
            (std::vector<std::string>{"_header.html", "_layout.html", "a/_first.html", "sub/_part.html"}));
  EXPECT_TRUE(GetIncludeFiles((dir / "missing").string()).empty());
  fs::remove_all(dir);
}

// A minimal controller with one route, registered below under its class name in lower case.
class Plain {
 public:
  toolkit::Value X(WebContext&) { return {}; }
  WENDLE_CONTROLLER(Plain, WENDLE_ROUTE(X))
};

TEST(WendleRouting, RegisteringControllers) {
  App app;
  // A null controller is refused with this exact text, including the blank and line break at its
  // end, and nothing is stored.
  EXPECT_EQ(app.Register(std::shared_ptr<Plain>()).Text(), "Unable to register <nil>, type is not pointer \n");
  EXPECT_TRUE(app.Controllers().empty());
  EXPECT_FALSE(app.Register(std::make_shared<Plain>()));
  EXPECT_EQ(app.Controllers().count("plain"), 1u);
  app.Static("static", "/tmp/x");
  app.Static("other", "/tmp/y");
  // An empty folder takes the earlier entry for that name away, so only "static" is left.
  app.Static("other", "");
  EXPECT_EQ(app.Statics(), (std::map<std::string, std::string>{{"static", "/tmp/x"}}));

  Server s("127.0.0.1:0");
  EXPECT_TRUE(s.Register(std::shared_ptr<Plain>(), "live"));
  EXPECT_FALSE(s.Register(std::make_shared<Plain>(), "Live"));
  EXPECT_TRUE(s.GetHandler("/live/plain/x"));
  // Method X is reached as "x" and the lookup respects letter case, so the method's own spelling
  // finds nothing. The path of the controller alone has no handler either.
  EXPECT_FALSE(s.GetHandler("/live/plain/X"));
  EXPECT_FALSE(s.GetHandler("/live/plain"));
}

}  // namespace
}  // namespace wendle
