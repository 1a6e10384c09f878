#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "wendle/app.h"
#include "wendle/render.h"

namespace wendle {
namespace {

namespace fs = std::filesystem;

TEST(WendleViews, TheSharedFolderIsTheSiblingOfTheEditionsFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/site/live/views/", "/site/shared/views/"},
      {"/site/2016/views", "/site/shared/views/"},
      {"rel/2016/views/", "rel/shared/views/"},
      {"/site/shared/views/", ""},  // the shared set has no fallback of its own
      {"/site/live/pages/", ""},
      {"/views/", ""},
      {"views/", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SharedViewsFolder(in), want) << in;
}

// A site of two applications, "a" and "b", over one shared set; "a" has
// files of its own in the place of some shared ones, "b" has none.
class WendleViewsSite : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("wendle_views_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    Write("shared/views/_layout.html", "<shared-layout>{{{Content}}}</shared-layout>");
    Write("shared/views/_part.html", "shared-part");
    Write("shared/views/page/both.html", "shared page [{{> _part.html}}] {{Name}}");
    Write("shared/views/page/only.html", "shared only [{{> _note.html}}]");
    Write("shared/views/page/_note.html", "shared note");
    Write("a/views/page/both.html", "own page [{{> _part.html}}] {{Name}}");
    Write("a/views/_part.html", "own-part");
    Write("a/views/page/_note.html", "own note");
    Write("a/views/sub/_extra.html", "extra");
    fs::create_directories(root_ / "b" / "views");
    Write("alone/views/page/x.html", "x");
    // Comment lines and the include file's last line break are not inserted.
    Write("shared/views/_title.html", "{{! what this is }}\nTitle\n");
    Write("shared/views/page/lines.html",
          "<t>{{> _title.html}}</t>\n{{! dropped }}\n  {{! dropped too }}  \nkeep {{! inline }}text\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  ResponseConfig Config(const std::string& app, bool layout) const {
    ResponseConfig cfg;
    cfg.ViewsPath = (root_ / app / "views").string() + "/";
    cfg.IncludeFiles = ViewIncludeFiles(cfg.ViewsPath);
    if (layout) cfg.LayoutTemplate = "_layout.html";
    return cfg;
  }
  static std::string Render(const ResponseConfig& cfg, const std::string& view) {
    ResponseConfig c = cfg;
    c.ViewName = view;
    std::string out;
    toolkit::Error e = detail::RenderPage(c, toolkit::Value(toolkit::M{{"Name", "N"}}), out);
    return e ? "error: " + e.Text() : out;
  }

  fs::path root_;
};

TEST_F(WendleViewsSite, AnApplicationsOwnFileComesBeforeTheSharedOne) {
  struct Case {
    const char* app;
    const char* view;
    bool layout;
    std::string want;
  };
  const std::vector<Case> cases = {
      // view and include file both the application's own
      {"a", "page/both.html", false, "own page [own-part] N"},
      // the shared view with the application's own include file (in a sub-folder too)
      {"a", "page/only.html", false, "shared only [own note]"},
      // no file of its own: the shared view, include files and layout
      {"b", "page/both.html", false, "shared page [shared-part] N"},
      {"b", "page/only.html", true, "<shared-layout>shared only [shared note]</shared-layout>"},
      {"a", "page/both.html", true, "<shared-layout>own page [own-part] N</shared-layout>"},
      {"b", "page/lines.html", false, "<t>Title</t>\nkeep text\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(Config(c.app, c.layout), c.view), c.want) << c.app << " " << c.view;
  }
  EXPECT_EQ(ViewIncludeFiles((root_ / "a" / "views").string() + "/"),
            (std::vector<std::string>{"_layout.html", "_part.html", "_title.html", "page/_note.html", "sub/_extra.html"}));
  EXPECT_EQ(ViewIncludeFiles((root_ / "b" / "views").string() + "/"),
            (std::vector<std::string>{"_layout.html", "_part.html", "_title.html", "page/_note.html"}));
}

TEST_F(WendleViewsSite, AMissingTemplateNamesEveryPlaceLookedIn) {
  const std::string a = (root_ / "a" / "views").string() + "/";
  const std::string shared = (root_ / "shared" / "views").string() + "/";
  EXPECT_EQ(Render(Config("a", false), "page/none.html"),
            "error: open " + a + "page/none.html: no such file or directory; open " + shared +
                "page/none.html: no such file or directory");
  // A missing layout is named the same way.
  ResponseConfig cfg = Config("b", true);
  cfg.LayoutTemplate = "_missing.html";
  const std::string b = (root_ / "b" / "views").string() + "/";
  EXPECT_EQ(Render(cfg, "page/both.html"), "error: open " + b + "_missing.html: no such file or directory; open " +
                                                 shared + "_missing.html: no such file or directory");
  // Without a shared set beside it, only the application's own folder.
  fs::remove_all(root_ / "shared");
  const std::string alone = (root_ / "alone" / "views").string() + "/";
  EXPECT_EQ(Render(Config("alone", false), "page/none.html"),
            "error: open " + alone + "page/none.html: no such file or directory");
  EXPECT_EQ(Render(Config("alone", false), "page/x.html"), "x");
}

// The shipped site: every file of the 2016 edition's own folder says in its
// first lines what differs from the shared set ("{{! 2016...}}"), and none is
// a copy of the shared file it stands in for.
TEST(WendleViews, EachFileOfThe2016FolderSaysWhatDiffers) {
  const fs::path own = fs::path(WENDLE_SITE_DIR) / "2016" / "views";
  const fs::path shared = fs::path(WENDLE_SITE_DIR) / "shared" / "views";
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(own)) {
    if (!e.is_regular_file() || e.path().extension() != ".html") continue;
    const std::string text = read(e.path());
    std::size_t second = text.find('\n', text.find('\n') + 1);
    EXPECT_NE(text.substr(0, second).find("{{! 2016"), std::string::npos) << e.path();
    const fs::path twin = shared / fs::relative(e.path(), own);
    if (fs::exists(twin)) {
      std::string body = text;
      std::size_t at = body.find("{{! 2016");
      if (at != std::string::npos) body.erase(at, body.find('\n', at) + 1 - at);
      std::string twinBody = read(twin);
      at = twinBody.find("{{!");
      if (at != std::string::npos) twinBody.erase(at, twinBody.find('\n', at) + 1 - at);
      EXPECT_NE(body, twinBody) << e.path() << " is a copy of " << twin;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace wendle
