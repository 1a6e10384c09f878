/*
 * Checks the template escaping rule on small inline templates and on the site's own pages, then
 * pins the exact output of the two encoders. Both rule tests pass a template's whole text to
 * TemplateEscapingProblems and read an empty result as a pass. The tests share no state, so their
 * order does not matter.
 */
#include "wendle/template_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wendle {
namespace {

TEST(TemplateRules, PlainInsertsStandOnlyInTextAndQuotedAttributes) {
  struct Case {
    const char* name;
    std::string text;
    // True when the checker must report nothing for the text, false when it must report at least
    // one problem.
    bool ok;
  };
  const std::vector<Case> cases = {
      {"text", "<p>{{Name}}</p>", true},
      {"quoted attribute", "<input value=\"{{Name}}\" title='{{Title}}'>", true},
      {"fixed base URL anywhere", "<a href=\"{{BaseUrl}}x\"><script>var b = '{{BaseUrl}}';</script>", true},
      {"literal cache-busted URL", "<script src=\"{{#NoCacheUrl}}/a.js{{/NoCacheUrl}}\"></script>", true},
      {"sections and partials", "{{#List}}<li>{{Name}}</li>{{/List}}{{^List}}none{{/List}}{{> _x.html}}", true},
      {"layout content", "<main>{{{Content}}}</main>", true},
      {"JSON in a script", "<script>var n = {{#JSON}}{{Name}}{{/JSON}};</script>", true},
      {"URL part after its start", "<a href=\"/x?q={{#URL}}{{Q}}{{/URL}}\">", true},
      {"text after a script", "<script>var a = 1;</script><p>{{Name}}</p>", true},
      {"comment", "<!-- <script> --><p>{{Name}}</p>", true},
      {"in a script", "<script>var n = '{{Name}}';</script>", false},
      {"in a script tag with attributes", "<script type=\"module\">f({{N}})</script>", false},
      {"in a style sheet", "<style>p { color: {{C}}; }</style>", false},
      {"unquoted attribute", "<input value={{Name}}>", false},
      {"event attribute", "<a onclick=\"go('{{Id}}')\">", false},
      {"style attribute", "<p style=\"color: {{C}}\">", false},
      {"start of a URL", "<a href=\"{{Link}}\">", false},
      {"URL part without URL", "<img src=\"/img?id={{Id}}\">", false},
      {"JSON outside a script", "<p>{{#JSON}}{{N}}{{/JSON}}</p>", false},
      {"tag name", "<{{T}}>", false},
      {"unescaped value", "<p>{{{Name}}}</p>", false},
      {"unescaped ampersand form", "<p>{{& Name}}</p>", false},
      {"unescape function", "<p>{{#UnescapeHTML}}{{Name}}{{/UnescapeHTML}}</p>", false},
      {"value in the cache-busted URL", "<script src=\"{{#NoCacheUrl}}/{{F}}.js{{/NoCacheUrl}}\"></script>", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems = TemplateEscapingProblems(c.text);
    // problems[0] is read only when the list has an entry, so a bad template that was wrongly
    // accepted prints just its name.
    EXPECT_EQ(problems.empty(), c.ok) << c.name << ": " << (problems.empty() ? "" : problems[0]);
  }
  std::vector<std::string> where = TemplateEscapingProblems("<p>ok</p>\n<script>\nvar a = {{A}};\n</script>");
  // Fatal on purpose: where[0] below needs an entry.
  ASSERT_EQ(where.size(), 1u);
  // rfind from position 0 tests the prefix only, leaving the rest of the message free to change.
  EXPECT_EQ(where[0].rfind("line 3: {{A}} in a script", 0), 0u) << where[0];
}

// Every template shipped with the server keeps the rule, including pages
// added later.
TEST(TemplateRules, EveryShippedTemplateKeepsTheRule) {
  namespace fs = std::filesystem;
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(WENDLE_SITE_DIR)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    if (ext != ".html" && ext != ".htm") continue;
    if (e.path().string().find("/vendor/") != std::string::npos) continue;  // third-party files
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    for (const std::string& p : TemplateEscapingProblems(ss.str())) {
      // Not fatal, so one run lists the problems of all files.
      ADD_FAILURE() << e.path().string() << " " << p;
    }
    ++checked;
  }
  // Without a minimum, a wrong or nearly empty folder would pass with nothing checked.
  EXPECT_GT(checked, 10);
}

TEST(TemplateRules, ScriptAndUrlEncodings) {
  // Escaping <, > and & keeps a value from closing its script element or opening an HTML comment.
  EXPECT_EQ(JsonStringLiteral("a\"b\\c</script><!--&'\n\t\x01"),
            "\"a\\\"b\\\\c\\u003c/script\\u003e\\u003c!--\\u0026\\u0027\\n\\t\\u0001\"");
  // The bytes E2 80 A8 are U+2028, which older JavaScript treats as a line end inside a string; é
  // stays as raw UTF-8.
  EXPECT_EQ(JsonStringLiteral("x\xE2\x80\xA8y\xC3\xA9"), "\"x\\u2028y\xC3\xA9\"");
  // Each UTF-8 byte is encoded separately, so é gives %C3%A9.
  EXPECT_EQ(UrlComponent("a b&c=d/é~-._"), "a%20b%26c%3Dd%2F%C3%A9~-._");
}

}  // namespace
}  // namespace wendle
