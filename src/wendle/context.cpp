#include "wendle/context.h"

#include <algorithm>
#include <cmath>

#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/log.h"
#include "toolkit/memceiling.h"
#include "wendle/render.h"
#include "wendle/server.h"
#include "wendle/session.h"

namespace wendle {

std::string WebContext::RemoteIP() const {
  const std::string& a = Request.RemoteAddr;
  if (!a.empty() && a[0] == '[') {
    const std::size_t close = a.find(']');
    return close == std::string::npos ? a : a.substr(1, close - 1);
  }
  const std::size_t colon = a.rfind(':');
  return colon == std::string::npos ? a : a.substr(0, colon);
}

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the first JSON value in s (leading blanks included), found
// by its brackets and quotes. The whole text when no end is found, so that
// the decoder reports what is wrong with it.
std::size_t FirstJsonValueEnd(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsJsonSpace(s[i])) ++i;
  if (i == s.size()) return s.size();
  char c = s[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
      char ch = s[i];
      if (inString) {
        if (ch == '\\') {
          ++i;
        } else if (ch == '"') {
          inString = false;
        }
        continue;
      }
      if (ch == '"') {
        inString = true;
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '"') {
        return i + 1;
      }
    }
    return s.size();
  }
  // Literals and numbers end at a blank or a structural character.
  while (i < s.size() && !IsJsonSpace(s[i]) && s[i] != '{' && s[i] != '[' && s[i] != '"' &&
         s[i] != ',' && s[i] != '}' && s[i] != ']') {
    ++i;
  }
  return i;
}

std::string SessionCookieName() { return std::string(SessionCookieId); }

}  // namespace

// ---- query and form values ----

std::vector<std::string> WebContext::QueryKeys() {
  if (queryKeys_) return *queryKeys_;
  std::vector<std::string> keys = QueryKeyOrder(Request.RawQuery);
  // A URL without query is looked at again on the next call.
  if (!Request.RawQuery.empty()) queryKeys_ = keys;
  return keys;
}

std::string WebContext::Query(std::string_view id) {
  if (!query_) {
    query_.emplace();
    (void)ParseQuery(Request.RawQuery, *query_);
  }
  auto it = query_->find(id);
  if (it == query_->end() || it->second.empty()) return {};
  return it->second.front();
}

std::string WebContext::QueryDef(std::string_view id, std::string_view def) {
  std::string v = Query(id);
  return v.empty() ? std::string(def) : v;
}

void WebContext::ParseFormOnce() {
  if (form_) return;
  form_.emplace();
  Values body;
  std::map<std::string, std::string> params;
  std::string type = MediaType(Request.Headers.Get("Content-Type"), &params);
  bool hasBody = Request.Method == "POST" || Request.Method == "PUT" || Request.Method == "PATCH";
  if (hasBody && type == "application/x-www-form-urlencoded") {
    std::string text = Request.TakeBody();
    // Every pair costs what a decoded element and entry do, besides its text.
    std::uint64_t pairs = std::uint64_t(std::count(text.begin(), text.end(), '&')) + 1;
    std::uint64_t cost = pairs * (toolkit::kJsonElementCost + toolkit::kJsonEntryCost) + text.size();
    if ((Request.DecodeLimit != 0 && cost > Request.DecodeLimit) ||
        (Request.ChargeMemory && !Request.ChargeMemory(cost))) {
      bodyRefused_ = true;
      formErr_ = toolkit::Error::New("the form is larger than allowed");
    } else {
      formErr_ = ParseQuery(text, body);
    }
  } else if (hasBody && type == "multipart/form-data") {
    Files files;
    formErr_ = TakeMultipart(files, body);
  }
  KeepForm(std::move(body));
}

void WebContext::KeepForm(Values body) {
  Values query;
  toolkit::Error qe = ParseQuery(Request.RawQuery, query);
  if (!formErr_) formErr_ = qe;
  // Body values first, then those of the query.
  form_ = std::move(body);
  for (auto& [k, vs] : query) {
    auto& dst = (*form_)[k];
    dst.insert(dst.end(), vs.begin(), vs.end());
  }
}

std::string WebContext::Form(std::string_view id) {
  ParseFormOnce();
  auto it = form_->find(id);
  if (it == form_->end() || it->second.empty()) return {};
  return it->second.front();
}

std::string WebContext::FormDef(std::string_view id, std::string_view def) {
  std::string v = Form(id);
  return v.empty() ? std::string(def) : v;
}

// ---- per-request data ----

toolkit::Value WebContext::Data(std::string_view key, const toolkit::Value& def) const {
  return data_.Get(key, def);
}

void WebContext::SetData(std::string_view key, toolkit::Value value) {
  data_.Set(key, std::move(value));
}

// ---- payloads ----

toolkit::Error WebContext::PayloadError(const toolkit::Error& cause) const {
  return toolkit::Error::New("Payload Decode Error: " + cause.Text());
}

toolkit::Error WebContext::GetPayloadValue(toolkit::Value& out) {
  std::string body = Request.TakeBody();
  std::string_view first(body);
  first = first.substr(0, FirstJsonValueEnd(first));
  toolkit::JsonBudget budget;
  budget.maxBytes = Request.DecodeLimit;
  budget.charge = Request.ChargeMemory;
  toolkit::Error e = toolkit::Unjson(first, out, budget);
  if (budget.exceeded) bodyRefused_ = true;
  if (e) return PayloadError(e);
  return {};
}

toolkit::Error WebContext::GetFormsValue(toolkit::Value& out) {
  ParseFormOnce();
  if (formErr_) return formErr_;
  toolkit::M m = toolkit::M::Make();
  for (const auto& [k, vs] : *form_) {
    if (vs.empty()) continue;
    bool ok = false;
    double d = toolkit::StringToFloat(vs.front(), ok);
    if (ok) {
      m.Set(k, d);
    } else {
      m.Set(k, vs.front());
    }
  }
  // The values travel through their JSON form, as any payload does; a value
  // without JSON form (infinity, not-a-number) leaves nothing to decode.
  std::string text;
  if (toolkit::JsonEncode(toolkit::Value(m), text)) text.clear();
  return toolkit::Unjson(text, out);
}

toolkit::Error WebContext::TakeMultipart(Files& files, Values& values) {
  if (Request.HasMultipart()) {
    // Read while it arrived: the spooled files stay until the request ends.
    spooled_ = Request.TakeMultipart();
    files = spooled_->reader->files();
    values = spooled_->reader->values();
    return spooled_->err;
  }
  std::string body = Request.TakeBody();
  return ParseMultipart(Request.Headers.Get("Content-Type"), body, files, values);
}

toolkit::Error WebContext::GetPayloadMultipart(Files& files, Values& values) {
  if (toolkit::Error e = TakeMultipart(files, values)) {
    return toolkit::Error::New("Unable to parse: " + e.Text());
  }
  // The body can be read once: its form values stay for Form and GetForms.
  if (!form_) KeepForm(values);
  return {};
}

// ---- session and cookies ----

std::string WebContext::SessionId(bool forWrite) {
  const std::string name = SessionCookieName();
  // An id chosen earlier in this request.
  auto own = cookies_.find(name);
  if (own != cookies_.end()) return own->second.Value;
  // An id the browser sent is used only when the table knows it.
  std::string id;
  for (const std::string& h : Request.Headers.Values("Cookie")) {
    for (auto& [k, v] : ParseCookieHeader(h)) {
      if (k == name && id.empty() && SessionTable().Touch(v)) id = v;
    }
  }
  // A new id only for a value to keep: a request that only reads (a page's
  // icon, a refused request) sends no cookie, so that one crossing a login
  // in flight cannot replace the cookie the login gave with an id of its own.
  if (id.empty()) {
    if (!forWrite) return id;
    id = toolkit::RandomString(32);
  }
  SetCookie(name, id, SessionLifetimeSeconds);
  return id;
}

void WebContext::RenewSession() {
  const std::string name = SessionCookieName();
  auto own = cookies_.find(name);
  if (own != cookies_.end()) SessionTable().Drop(own->second.Value);
  for (const std::string& h : Request.Headers.Values("Cookie")) {
    for (auto& [k, v] : ParseCookieHeader(h)) {
      if (k == name) SessionTable().Drop(v);
    }
  }
  HttpCookie c = SetCookie(name, toolkit::RandomString(32), SessionLifetimeSeconds);
  // At once, so that an answer whose header is written by the handler (a
  // redirect) carries it too.
  Writer.Headers().Add("Set-Cookie", c.String());
}

toolkit::Value WebContext::Session(std::string_view key, const toolkit::Value& def) {
  const std::string id = SessionId(false);
  if (id.empty()) return def;
  return SessionTable().Get(id, key, def);
}

void WebContext::SetSession(std::string_view key, toolkit::Value value) {
  // Clearing a value of a caller without session changes nothing.
  const bool keeps = !toolkit::IsNilOrEmpty(value);
  const std::string id = SessionId(keeps);
  if (id.empty()) return;
  SessionTable().Set(id, key, std::move(value));
}

toolkit::Value WebContext::PeekSession(std::string_view key) const {
  const std::string name = SessionCookieName();
  auto own = cookies_.find(name);
  if (own != cookies_.end()) return SessionTable().Get(own->second.Value, key, toolkit::Value());
  for (const std::string& h : Request.Headers.Values("Cookie")) {
    for (auto& [k, v] : ParseCookieHeader(h)) {
      if (k == name && SessionTable().Has(v)) return SessionTable().Get(v, key, toolkit::Value());
    }
  }
  return {};
}

std::optional<HttpCookie> WebContext::Cookie(std::string_view name, std::string_view def) {
  auto own = cookies_.find(std::string(name));
  if (own != cookies_.end()) return own->second;
  for (const std::string& h : Request.Headers.Values("Cookie")) {
    for (auto& [k, v] : ParseCookieHeader(h)) {
      if (k == name) {
        HttpCookie c;
        c.Name = k;
        c.Value = v;
        return c;
      }
    }
  }
  if (!def.empty()) SetCookie(name, def, DefaultCookieExpireSeconds);
  return std::nullopt;
}

HttpCookie WebContext::SetCookie(std::string_view name, std::string_view value,
                                 std::int64_t expiresAfterSeconds) {
  HttpCookie c;
  c.Name = std::string(name);
  c.Value = std::string(value);
  c.Path = "/";
  toolkit::Time t = toolkit::Time::Now().InUTC();
  t.sec += expiresAfterSeconds;
  c.Expires = t;
  c.HttpOnly = true;
  c.SameSite = "Lax";
  c.Secure = Request.TLS;
  cookies_[c.Name] = c;
  return c;
}

toolkit::Error WebContext::WriteCookie() {
  std::vector<std::string> present = Writer.Headers().Values("Set-Cookie");
  for (const auto& [name, c] : cookies_) {
    std::string line = c.String();
    if (std::find(present.begin(), present.end(), line) == present.end()) {
      Writer.Headers().Add("Set-Cookie", line);
    }
  }
  return {};
}

// ---- writing ----

toolkit::Error WebContext::Write(const toolkit::Value& data) {
  if (Writer.Streamed()) return {};  // the handler's streamed body is the answer
  if (Config.OutputType == OutputType::Unset) Config.OutputType = DefaultOutputType();
  switch (Config.OutputType) {
    case OutputType::Template:
      return WriteTemplateError(WriteTemplate(data));
    case OutputType::HTML:
    case OutputType::Byte:
      if (const std::string* s = data.AsString()) {
        Writer.Write(*s);
      } else if (const toolkit::Bytes* b = data.AsBytes()) {
        Writer.Write(b->view());
      } else {
        Writer.Write(toolkit::FormatV(data));
      }
      return {};
    case OutputType::JSON:
      return WriteJsonError(WriteJson(data));
    default:
      return {};
  }
}

toolkit::Error WebContext::WriteJson(const toolkit::Value& data) {
  Writer.Headers().Set("Content-Type", "application/json; charset=utf-8");
  // Answers hold a user's data: no shared or browser cache keeps them.
  Writer.Headers().Set("Cache-Control", "no-store");
  // The text is charged against the memory ceiling while it is made; one
  // the process has no room for is refused.
  toolkit::MemoryLease making(toolkit::MemoryUse::Answer);
  std::string text;
  if (toolkit::Error e = toolkit::JsonEncode(data, text, making)) {
    if (e.Text() == toolkit::kOverCeilingText) Writer.RefuseForMemory();
    return e;
  }
  text += '\n';
  // The body takes the text over (and its charge).
  making.Clear();
  Writer.WriteMoved(std::move(text));
  return {};
}

std::string WebContext::NewStreamMark() { return "stream-" + toolkit::RandomString(24); }

toolkit::Error WebContext::StreamJsonList(const toolkit::Value& frame, const std::string& mark,
                                          JsonItems next) {
  std::string text, quoted;
  if (toolkit::Error e = toolkit::JsonEncode(frame, text)) return e;
  if (toolkit::Error e = toolkit::JsonEncode(toolkit::Value(mark), quoted)) return e;
  const std::size_t at = text.find(quoted);
  if (mark.empty() || at == std::string::npos || text.find(quoted, at + 1) != std::string::npos) {
    return toolkit::Error::New("the streamed list has no single place in the answer");
  }
  Writer.Headers().Set("Content-Type", "application/json; charset=utf-8");
  Writer.Headers().Set("Cache-Control", "no-store");
  std::string head = text.substr(0, at) + "[";
  std::string tail = "]" + text.substr(at + quoted.size()) + "\n";
  Writer.SetStreamBody([head = std::move(head), tail = std::move(tail),
                        next = std::move(next)](const ResponseWriter::Send& send) {
    if (!send(head)) return false;
    toolkit::Value item;
    std::string piece;
    for (bool first = true;; first = false) {
      const int got = next(item);
      if (got < 0) return false;
      if (got == 0) break;
      piece.assign(first ? "" : ",");
      std::string one;
      if (toolkit::JsonEncode(item, one)) return false;  // as a whole answer would fail
      piece += one;
      if (!send(piece)) return false;
    }
    return send(tail);
  });
  return {};
}

toolkit::Error WebContext::WriteTemplate(const toolkit::Value& data) {
  std::string out;
  std::set<std::string> scripts;
  toolkit::Error e = detail::RenderPage(Config, data, out, &scripts);
  // A page runs the inline scripts of its own templates and no other.
  Writer.Headers().Set("Content-Security-Policy", ContentSecurityPolicy(scripts));
  // A page that could not be made whole is not sent in part.
  if (!e && !out.empty()) Writer.Write(out);
  return e;
}

toolkit::Error WebContext::WriteTemplateError(const toolkit::Error& e) {
  if (!e) return e;
  if (Writer.OverCeiling() || Writer.Written()) return WriteError(e);
  if (server_) {
    server_->Log()->Errorf("%s %s Error: %s", server_->LogURL(Request), Request.RemoteAddr, e.Text());
  }
  // A server error the reader can read, never a 200 taken for the page.
  WriteText(Writer, 500, std::string(kPageNotMadeText) + e.Text());
  return e;
}

toolkit::Error WebContext::WriteError(const toolkit::Error& e) {
  if (!e) return e;
  if (server_) {
    server_->Log()->Errorf("%s %s Error: %s", server_->LogURL(Request), Request.RemoteAddr, e.Text());
  }
  Writer.Write(e.Text());
  return e;
}

toolkit::Error WebContext::WriteJsonError(const toolkit::Error& e) {
  if (!e) return e;
  if (Writer.OverCeiling() || Writer.Written()) return WriteError(e);
  if (server_) {
    server_->Log()->Errorf("%s %s Error: %s", server_->LogURL(Request), Request.RemoteAddr, e.Text());
  }
  // Nothing of the answer was made: a server error with its cause in JSON,
  // never a 200 whose body a page would take for data.
  std::string body;
  if (toolkit::JsonEncode(toolkit::Value(toolkit::M{{"IsError", toolkit::Value(true)},
                                                     {"Message", toolkit::Value(e.Text())}}),
                          body)) {
    body = "{\"IsError\":true}";
  }
  Writer.Headers().Set("Content-Type", "application/json; charset=utf-8");
  Writer.Headers().Set("Cache-Control", "no-store");
  Writer.WriteHeader(500);
  Writer.Write(body + "\n");
  return e;
}

}  // namespace wendle
