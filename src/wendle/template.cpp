// Page templates on mustache: a view is rendered with the handler's value as
// data; include files ("_*.html") are available as named partials
// ({{> _header.html}}); the layout inserts the rendered view with
// {{{Content}}}. Every file is read and parsed on each request, so edits take
// effect at once. Inserted values ({{name}}) are HTML-escaped. A line holding
// only a comment ({{! ... }}) is dropped whole; an include file inserts its
// text without the line break that ends it.
//
// A template name is looked up in the route's views folder, then in the
// shared views folder beside it (SharedViewsFolder): an application's own
// file takes the place of the shared one of the same name.
//
// Template functions:
//   {{BaseUrl}}                              "/<app>/" of the route ("/" without app)
//   {{#NoCacheUrl}}/x.js{{/NoCacheUrl}}      the URL with "?nocache=<32 random chars>"
//                                            ("&nocache=" when it already has a query)
//   {{#UnescapeHTML}}{{text}}{{/UnescapeHTML}}  the text inserted without escaping
//   {{#JSON}}{{text}}{{/JSON}}               the text as a JavaScript string literal
//   {{#URL}}{{text}}{{/URL}}                 the text percent-encoded for a URL
// Which insert may stand where: template_rules.h.
#include <kainjow/mustache.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"
#include "wendle/render.h"
#include "wendle/template_rules.h"

namespace wendle::detail {

namespace mus = kainjow::mustache;

namespace {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string BaseName(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Reads one file; *missing tells whether it failed for want of the file.
toolkit::Error ReadTemplateFile(const std::string& path, std::string& out, bool* missing = nullptr) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno ? errno : ENOENT;
    if (missing) *missing = err == ENOENT || err == ENOTDIR;
    std::string reason = std::strerror(err);
    if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    return toolkit::Error::New("open " + path + ": " + reason);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return {};
}

// Drops every line that holds one comment ("{{! ... }}") and nothing else but
// blanks, line break included, as the standalone rule of mustache has it; a
// comment beside other text stays (and renders as nothing).
std::string WithoutCommentLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, next - at);
    std::size_t b = line.find_first_not_of(" \t");
    std::size_t e = line.find_last_not_of(" \t\r\n");
    bool comment = b != std::string_view::npos && e != std::string_view::npos && e >= b + 4 &&
                   line.compare(b, 3, "{{!") == 0 && line.compare(e - 1, 2, "}}") == 0 &&
                   line.substr(b, e + 1 - b).find("}}") == e - 1 - b;
    if (!comment) out.append(line);
    at = next;
  }
  return out;
}

// The text an include file inserts: without its comment lines and without
// the line break that ends it, so that "{{> _x.html}}" on a line of its own,
// or inside a line, gives the file's lines in its place.
std::string IncludeText(std::string_view text) {
  std::string out = WithoutCommentLines(text);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

// Reverses the escaping of {{...}}: &amp; &lt; &gt; &quot; &apos; and the
// numeric forms &#34; &#39;.
std::string HtmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
      {"&apos;", '\''}, {"&#34;", '"'}, {"&#39;", '\''},
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& [ent, ch] : kEntities) {
        if (s.substr(i, ent.size()) == ent) {
          out += ch;
          i += ent.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

mus::data ToData(const toolkit::Value& v);

mus::data MapToData(const toolkit::M& m) {
  mus::data obj{mus::data::type::object};
  for (const auto& [k, val] : m.entries()) obj.set(k, ToData(val));
  return obj;
}

mus::data ToData(const toolkit::Value& v) {
  switch (v.kind()) {
    case toolkit::Kind::Nil:
      return mus::data(false);
    case toolkit::Kind::Bool:
      return mus::data(*v.AsBool());
    case toolkit::Kind::String:
      return mus::data(*v.AsString());
    case toolkit::Kind::List: {
      mus::data list{mus::data::type::list};
      for (const toolkit::Value& item : v.AsList()->items()) list.push_back(ToData(item));
      return list;
    }
    case toolkit::Kind::Map:
      return MapToData(*v.AsMap());
    case toolkit::Kind::Record: {
      const toolkit::RecordRef& r = *v.AsRecord();
      mus::data obj{mus::data::type::object};
      if (!r || !r->type) return obj;
      for (std::size_t i = 0; i < r->type->fields.size() && i < r->values.size(); ++i) {
        const toolkit::FieldInfo& f = r->type->fields[i];
        mus::data d = ToData(r->values[i]);
        if (f.json != f.name && !f.json.empty()) obj.set(f.json, d);
        obj.set(f.name, d);
      }
      return obj;
    }
    default:
      return mus::data(toolkit::FormatV(v));
  }
}

// The functions and include files every template of the request can use.
mus::data BaseObject(const ResponseConfig& cfg) {
  mus::data base{mus::data::type::object};
  std::string baseUrl = cfg.AppName.empty() ? "/" : "/" + LowerAscii(cfg.AppName) + "/";
  base.set("BaseUrl", mus::lambda{[baseUrl](const std::string&) { return baseUrl; }});
  base.set("UnescapeHTML", mus::lambda2{[](const std::string& text, const mus::renderer& render) {
             return HtmlUnescape(render(text, false));
           }});
  base.set("JSON", mus::lambda2{[](const std::string& text, const mus::renderer& render) {
             return JsonStringLiteral(HtmlUnescape(render(text, false)));
           }});
  base.set("URL", mus::lambda2{[](const std::string& text, const mus::renderer& render) {
             return UrlComponent(HtmlUnescape(render(text, false)));
           }});
  base.set("NoCacheUrl", mus::lambda2{[](const std::string& text, const mus::renderer& render) {
             std::string url = render(text, false);
             std::string sep = url.find('?') != std::string::npos ? "&" : "?";
             return url + sep + "nocache=" + toolkit::RandomString(32);
           }});
  return base;
}

toolkit::Error Execute(mus::mustache& tmpl, const std::string& name, mus::data& base,
                       const mus::data& data, std::string& out) {
  mus::context<std::string> ctx(&base);
  ctx.push(&data);
  std::ostringstream ss;
  tmpl.render(ctx, ss);
  out += ss.str();
  if (!tmpl.is_valid()) {
    return toolkit::Error::New("template: " + name + ": " + tmpl.error_message());
  }
  return {};
}

}  // namespace

toolkit::Error ReadView(const ResponseConfig& cfg, const std::string& name, std::string& out) {
  bool missing = false;
  toolkit::Error own = ReadTemplateFile(cfg.ViewsPath + name, out, &missing);
  if (!own || !missing) return own;
  const std::string shared = SharedViewsFolder(cfg.ViewsPath);
  if (shared.empty()) return own;
  std::error_code ec;
  if (!std::filesystem::is_directory(shared, ec)) return own;
  toolkit::Error second = ReadTemplateFile(shared + name, out);
  if (!second) return {};
  return toolkit::Error::New(own.Text() + "; " + second.Text());
}

void InlineScriptHashes(std::string_view text, std::set<std::string>& scripts) {
  const std::string lower = LowerAscii(text);
  for (std::size_t at = lower.find("<script"); at != std::string::npos; at = lower.find("<script", at)) {
    std::size_t tagEnd = lower.find('>', at);
    if (tagEnd == std::string::npos) return;
    std::string_view tag(lower.data() + at, tagEnd - at);
    std::size_t close = lower.find("</script", tagEnd);
    if (close == std::string::npos) return;
    bool named = tag.size() > 7 && (tag[7] == ' ' || tag[7] == '\t' || tag[7] == '\n' || tag[7] == '\r');
    if (tag.size() == 7 || named) {
      // An element with a src attribute loads its script from this server.
      bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                      tag.find("\nsrc=") != std::string_view::npos;
      if (!external) {
        std::string_view body = text.substr(tagEnd + 1, close - tagEnd - 1);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
        unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
        int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
        scripts.insert("'sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(n)) + "'");
      }
    }
    at = close + 8;
  }
}

toolkit::Error RenderFile(const ResponseConfig& cfg, const std::string& file,
                          const toolkit::Value& data, std::string& out, std::set<std::string>* scripts) {
  std::string raw;
  if (toolkit::Error e = ReadView(cfg, file, raw)) return e;
  const std::string text = WithoutCommentLines(raw);
  if (scripts) InlineScriptHashes(text, *scripts);
  mus::mustache tmpl(text);
  if (!tmpl.is_valid()) {
    return toolkit::Error::New("template: " + file + ": " + tmpl.error_message());
  }
  mus::data base = BaseObject(cfg);
  for (const std::string& inc : cfg.IncludeFiles) {
    if (inc == cfg.LayoutTemplate || inc == file) continue;
    std::string incRaw;
    if (toolkit::Error e = ReadView(cfg, inc, incRaw)) return e;
    const std::string incText = IncludeText(incRaw);
    mus::mustache check(incText);
    if (!check.is_valid()) {
      return toolkit::Error::New("template: " + inc + ": " + check.error_message());
    }
    if (scripts) InlineScriptHashes(incText, *scripts);
    base.set(BaseName(inc), mus::data(incText));
  }
  return Execute(tmpl, file, base, ToData(data), out);
}

toolkit::Error RenderPage(const ResponseConfig& cfg, const toolkit::Value& data, std::string& out,
                          std::set<std::string>* scripts) {
  std::string view = cfg.ViewName;
  if (view.empty()) {
    view = LowerAscii(cfg.ControllerName) + "/" + LowerAscii(cfg.MethodName) + ".html";
  }
  if (cfg.LayoutTemplate.empty()) return RenderFile(cfg, view, data, out, scripts);
  std::string content;
  if (toolkit::Error e = RenderFile(cfg, view, data, content, scripts)) return e;
  return RenderFile(cfg, cfg.LayoutTemplate, toolkit::Value(toolkit::M{{"Content", content}}), out, scripts);
}

}  // namespace wendle::detail
