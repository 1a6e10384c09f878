// WebContext: one request as a handler sees it — query and form values, the
// JSON payload, uploads, per-request data, the session, cookies, and the
// output settings that decide how the handler's value is written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"
#include "wendle/app.h"
#include "wendle/http.h"

namespace wendle {

class Server;

// Lifetime of a cookie that Cookie() sets from a default value.
inline constexpr std::int64_t DefaultCookieExpireSeconds = 30LL * 24 * 3600;

class WebContext {
 public:
  WebContext(ResponseConfig config, Server* server, HttpRequest& request, ResponseWriter& writer)
      : Config(std::move(config)), Request(request), Writer(writer), server_(server) {}
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  ResponseConfig Config;
  HttpRequest& Request;
  ResponseWriter& Writer;
  Server* GetServer() const { return server_; }

  // The client: the connection's peer ("ip:port").
  const std::string& RemoteAddr() const { return Request.RemoteAddr; }
  // The peer's address without its port ("10.0.0.5", "::1").
  std::string RemoteIP() const;

  // ---- query and form values ----
  std::vector<std::string> QueryKeys();
  std::string Query(std::string_view id);
  std::string QueryDef(std::string_view id, std::string_view def);
  // A body value (form-encoded or multipart) before a query value. A
  // form-encoded body keeps to the request's decoding budget as a JSON one
  // does (each pair counted as an element and an entry).
  std::string Form(std::string_view id);
  std::string FormDef(std::string_view id, std::string_view def);

  // ---- per-request data ----
  toolkit::Value Data(std::string_view key, const toolkit::Value& def) const;
  void SetData(std::string_view key, toolkit::Value value);

  // ---- payloads ----
  // Decodes the request body (read once per request) as one JSON value into
  // the target; anything after the first complete value is ignored. Keys
  // match fields regardless of letter case; unknown keys are ignored.
  // Errors: "HttpRequest object is not properly setup", "Unable to read
  // body: ...", "Payload Decode Error: <cause>" (never carrying the body).
  template <class T>
  toolkit::Error GetPayload(T& result) {
    toolkit::Value v;
    if (toolkit::Error e = GetPayloadValue(v)) return e;
    if (toolkit::Error e = toolkit::FromValue(v, result)) return PayloadError(e);
    return {};
  }
  // The decoding keeps to the request's budget (HttpRequest::DecodeLimit
  // and ChargeMemory): past it, nothing decoded is kept, the error says so
  // and the request is answered 413 whatever the handler returns.
  toolkit::Error GetPayloadValue(toolkit::Value& out);
  // True when the body was refused for its decoded size.
  bool BodyRefused() const { return bodyRefused_; }
  static constexpr const char* kBodyRefusedText = "413 Request Entity Too Large";

  // Decodes the form values (body before query; numbers as numbers) into the target.
  template <class T>
  toolkit::Error GetForms(T& result) {
    toolkit::Value v;
    if (toolkit::Error e = GetFormsValue(v)) return e;
    return toolkit::FromValue(v, result);
  }
  toolkit::Error GetFormsValue(toolkit::Value& out);

  // The uploaded files and the value fields of a multipart body.
  // Error: "Unable to parse: <cause>".
  toolkit::Error GetPayloadMultipart(Files& files, Values& values);

  // ---- session and cookies ----
  // The value under key in the caller's session, or def (nil without one).
  toolkit::Value Session(std::string_view key, const toolkit::Value& def = toolkit::Value());
  void SetSession(std::string_view key, toolkit::Value value);
  // Gives the caller a new session id (a new cookie) and forgets the session
  // it had, values included: done at every login and logout, so that an id
  // known before never names the signed-in state.
  void RenewSession();
  // The session value without choosing or renewing a session id; nil when
  // the caller has no session.
  toolkit::Value PeekSession(std::string_view key) const;
  // The cookie this request set, else the one the request carries. When
  // neither exists and def is not empty, a cookie of that value is set for
  // DefaultCookieExpireSeconds (and still nothing is returned).
  std::optional<HttpCookie> Cookie(std::string_view name, std::string_view def = {});
  // Sets a cookie (path "/", HttpOnly, SameSite=Lax, Secure under HTTPS)
  // expiring expiresAfterSeconds from now; replaces one set before by name.
  HttpCookie SetCookie(std::string_view name, std::string_view value,
                       std::int64_t expiresAfterSeconds);
  std::map<std::string, HttpCookie>& Cookies() { return cookies_; }
  // Adds one Set-Cookie header per cookie this request set.
  toolkit::Error WriteCookie();

  // ---- writing ----
  toolkit::Error Write(const toolkit::Value& data);
  toolkit::Error WriteJson(const toolkit::Value& data);
  toolkit::Error WriteTemplate(const toolkit::Value& data);
  // Logs and writes the error when there is one; returns it.
  toolkit::Error WriteError(const toolkit::Error& e);
  // A JSON answer that could not be written (a value JSON cannot hold):
  // HTTP 500 with {"IsError":true,"Message":<cause>}, never a 200.
  toolkit::Error WriteJsonError(const toolkit::Error& e);
  // A page whose template could not be rendered: HTTP 500, plain text
  // kPageNotMadeText and the cause (logged too), never a 200.
  toolkit::Error WriteTemplateError(const toolkit::Error& e);
  static constexpr std::string_view kPageNotMadeText = "500 - the page could not be made: ";

  // A JSON answer holding one long list, written to the connection item by
  // item as `next` gives them (see ResponseWriter::SetStreamBody), in the
  // very text WriteJson would write for the whole answer. `frame` is that
  // answer with the text `mark` (from NewStreamMark) where the list stands.
  // next fills item and answers 1, answers 0 after the last, or -1 on a
  // failure (which ends the connection abruptly). It runs after the handler
  // returned: it must hold what it reads from. The handler's own return
  // value is then not written. A failure (a frame that cannot be written,
  // or without the mark) streams nothing: the handler answers it.
  using JsonItems = std::function<int(toolkit::Value& item)>;
  toolkit::Error StreamJsonList(const toolkit::Value& frame, const std::string& mark, JsonItems next);
  // A text that no data holds, to mark a streamed list's place.
  static std::string NewStreamMark();

 private:
  toolkit::Error PayloadError(const toolkit::Error& cause) const;
  void ParseFormOnce();
  toolkit::Error TakeMultipart(Files& files, Values& values);
  // Keeps the body's form values (the body already taken) with the query's.
  void KeepForm(Values body);
  std::string SessionId(bool forWrite);

  Server* server_;
  std::optional<std::vector<std::string>> queryKeys_;
  std::optional<Values> query_;
  std::optional<Values> form_;
  toolkit::Error formErr_;
  std::map<std::string, HttpCookie> cookies_;
  toolkit::M data_;
  std::shared_ptr<MultipartBody> spooled_;
  bool bodyRefused_ = false;
};

}  // namespace wendle
