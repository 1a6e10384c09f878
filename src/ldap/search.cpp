// Directory search (RFC 4511 4.5) and paging (RFC 2696), and the entry record.
#include "ldap/search.h"

#include <iostream>
#include <thread>

#include "ldap/connection.h"
#include "ldap/filter.h"
#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

namespace {

using asn1ber::Packet;

// Attribute names compare by case folding; attribute descriptions are ASCII
// (RFC 4512), so folding the ASCII letters is the whole folding.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error DecodeFailure() { return Error::New(ErrorDecoding, "Couldn't decode search result."); }

// The value of a packet that must be text.
bool TextOf(const Packet& p, std::string& out, Error& err) {
  if (const std::string* s = p.Value.AsString()) {
    out = *s;
    return true;
  }
  err = Error::ValueMismatch(p.Value);
  return false;
}

// Sends the outcome on the channel (without waiting for its reader) and
// gives it back.
Error sendError(ErrorChannel* channel, Error err) {
  if (channel) channel->Send(err);
  return err;
}

}  // namespace

// ---- names ----

std::string String(Zediv z) {
  switch (z) {
    case ScopeBaseObject: return "ScopeBaseObject";
    case ScopeSingleLevel: return "ScopeSingleLevel";
    case ScopeWholeSubtree: return "ScopeWholeSubtree";
  }
  return toolkit::Sprintf("Zediv(%d)", int(z));
}

std::string String(Deref d) {
  switch (d) {
    case NeverDerefAliases: return "NeverDerefAliases";
    case DerefInSearching: return "DerefInSearching";
    case DerefFindingBaseObj: return "DerefFindingBaseObj";
    case DerefAlways: return "DerefAlways";
  }
  return toolkit::Sprintf("Deref(%d)", int(d));
}

std::string String(SearchResultType t) {
  switch (t) {
    case SearchResultEntry: return "SearchResultEntry";
    case SearchResultDone: return "SearchResultDone";
    case SearchResultReference: return "SearchResultReference";
  }
  return toolkit::Sprintf("SearchResultType(%d)", int(t));
}

// ---- entries ----

void Entry::AddAttributeValue(std::string_view name, std::string value) {
  if (value.empty()) return;
  int i = GetAttributeIndex(name);
  if (i >= 0) {
    Attributes[std::size_t(i)].Values.push_back(std::move(value));
  } else {
    Attributes.push_back({std::string(name), {std::move(value)}});
  }
}

void Entry::AddAttributeValues(std::string_view name, const std::vector<std::string>& values) {
  if (values.empty()) return;
  int i = GetAttributeIndex(name);
  if (i >= 0) {
    auto& v = Attributes[std::size_t(i)].Values;
    v.insert(v.end(), values.begin(), values.end());
  } else {
    Attributes.push_back({std::string(name), values});
  }
}

int Entry::GetAttributeIndex(std::string_view name) const {
  for (std::size_t i = 0; i < Attributes.size(); ++i) {
    if (EqualFold(Attributes[i].Name, name)) return int(i);
  }
  return -1;
}

std::vector<std::string> Entry::GetAttributeValues(std::string_view name) const {
  int i = GetAttributeIndex(name);
  return i < 0 ? std::vector<std::string>{} : Attributes[std::size_t(i)].Values;
}

std::string Entry::GetAttributeValue(std::string_view name) const {
  int i = GetAttributeIndex(name);
  if (i < 0 || Attributes[std::size_t(i)].Values.empty()) return "";
  return Attributes[std::size_t(i)].Values.front();
}

std::string Entry::String() const {
  std::string out = "dn: " + DN + "\n";
  for (const auto& a : Attributes) {
    for (const auto& v : a.Values) out += a.Name + ": " + v + "\n";
  }
  return out;
}

HandlerAnswer SearchResult::ProcessDiscreteResult(DiscreteSearchResult& result,
                                                  ConnectionInfo&) {
  switch (result.SearchResultType) {
    case SearchResultEntry:
      if (result.Entry) Entries.push_back(std::move(*result.Entry));
      break;
    case SearchResultDone:
      Controls.insert(Controls.end(), result.Controls.begin(), result.Controls.end());
      break;
    case SearchResultReference:
      Referrals.insert(Referrals.end(), result.Referrals.begin(), result.Referrals.end());
      break;
  }
  return {};
}

std::string SearchResult::String() const {
  std::string out;
  for (const auto& e : Entries) out += e.String();
  return out;
}

// ---- error channel ----

void ErrorChannel::Send(Error e) {
  {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(e));
  }
  cv_.notify_all();
}

Error ErrorChannel::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !q_.empty(); });
  Error e = std::move(q_.front());
  q_.pop_front();
  return e;
}

bool ErrorChannel::TryReceive(Error& out) {
  std::lock_guard lock(mu_);
  if (q_.empty()) return false;
  out = std::move(q_.front());
  q_.pop_front();
  return true;
}

// ---- encoding and decoding ----

Outcome<Packet> encodeSearchRequest(const SearchRequest& req) {
  using namespace asn1ber;
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationSearchRequest, {},
                             "Search Request");
  p.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, req.BaseDN, "Base DN"));
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagEnumerated,
                           std::uint8_t(req.Zediv), "Zediv"));
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagEnumerated,
                           std::uint8_t(req.DerefAliases), "Deref Aliases"));
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, req.SizeLimit,
                           "Size Limit"));
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, req.TimeLimit,
                           "Time Limit"));
  p.AppendChild(NewBoolean(ClassUniversal, TypePrimitive, TagBoolean, req.TypesOnly,
                           "Types Only"));
  auto filter = CompileFilter(req.Filter);
  if (filter.err) return {{}, filter.err};
  p.AppendChild(std::move(filter.value));
  Packet attrs = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "Attributes");
  for (const auto& a : req.Attributes) {
    attrs.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, a, "Attribute"));
  }
  p.AppendChild(std::move(attrs));
  return {std::move(p), {}};
}

Outcome<DiscreteSearchResult> decodeSearchResponse(Packet& envelope) {
  DiscreteSearchResult r;
  if (envelope.Children.size() < 2) return {r, DecodeFailure()};
  Packet& op = envelope.Children[1];
  Error err;
  switch (op.Tag) {
    case ApplicationSearchResultEntry: {
      r.SearchResultType = SearchResultEntry;
      if (op.Children.size() < 2) return {r, DecodeFailure()};
      Entry e;
      if (!TextOf(op.Children[0], e.DN, err)) return {r, err};
      for (const Packet& attr : op.Children[1].Children) {
        if (attr.Children.size() < 2) return {r, DecodeFailure()};
        EntryAttribute a;
        if (!TextOf(attr.Children[0], a.Name, err)) return {r, err};
        for (const Packet& v : attr.Children[1].Children) {
          std::string text;
          if (!TextOf(v, text, err)) return {r, err};
          a.Values.push_back(std::move(text));
        }
        e.Attributes.push_back(std::move(a));
      }
      r.Entry = std::move(e);
      return {std::move(r), {}};
    }
    case ApplicationSearchResultDone: {
      r.SearchResultType = SearchResultDone;
      auto [code, text] = getResultCode(envelope);
      if (code != ResultSuccess) return {r, Error::New(code, text)};
      if (envelope.Children.size() >= 3) {
        for (Packet& control : envelope.Children[2].Children) {
          if (control.Children.empty()) return {r, DecodeFailure()};
          std::string type;
          if (!TextOf(control.Children[0], type, err)) return {r, err};
          ControlDecoder decode = FindControlDecoder(type);
          Outcome<std::shared_ptr<Control>> c;
          if (decode) c = decode(control);
          if (!decode || c.err || !c.value) {
            StdLog("Couldn't decode Control : " + type);
            continue;
          }
          r.Controls.push_back(std::move(c.value));
        }
      }
      return {std::move(r), {}};
    }
    case ApplicationSearchResultReference: {
      r.SearchResultType = SearchResultReference;
      for (const Packet& ref : op.Children) {
        std::string text;
        if (!TextOf(ref, text, err)) return {r, err};
        r.Referrals.push_back(std::move(text));
      }
      return {std::move(r), {}};
    }
    default:
      return {r, DecodeFailure()};
  }
}

// ---- the search operations ----

Error Connection::SearchWithHandler(const SearchRequest& request, SearchResultHandler& handler,
                                    ErrorChannel* errors) {
  auto [messageID, ok] = nextMessageID();
  if (!ok) return sendError(errors, Error::New(ErrorClosing, "MessageID channel is closed."));
  auto op = encodeSearchRequest(request);
  if (op.err) return sendError(errors, op.err);
  auto envelope = requestBuildPacket(messageID, std::move(op.value), request.Controls);
  if (envelope.err) return sendError(errors, envelope.err);
  if (Debug) asn1ber::PrintPacket(envelope.value);

  auto sent = sendMessage(envelope.value);
  if (sent.err) return sendError(errors, sent.err);
  if (!sent.value) return sendError(errors, Error::New(ErrorNetwork, "Could not send message"));
  std::shared_ptr<ResultQueue> queue = sent.value;
  struct Finisher {
    Connection* c;
    std::int64_t id;
    ~Finisher() { c->finishMessage(id); }
  } finisher{this, messageID};

  ConnectionInfo info{this, messageID};
  while (true) {
    if (Debug) std::cout << toolkit::Sprintf("%d: waiting for response\n", messageID) << std::flush;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (ReadTimeout.count() > 0) deadline = std::chrono::steady_clock::now() + ReadTimeout;
    ResultQueue::Popped got = queue->Pop(deadline);
    if (Debug) {
      std::cout << messageID << ": got response " << static_cast<const void*>(got.packet.get())
                << ", " << (got.status == ResultQueue::Status::Ok ? "true" : "false") << "\n"
                << std::flush;
    }
    if (got.status == ResultQueue::Status::Closed) {
      return sendError(errors, Error::New(ErrorClosing, "Response Channel Closed"));
    }
    if (got.status == ResultQueue::Status::Timeout) {
      if (AbandonMessageOnReadTimeout && Abandon(messageID)) {
        return sendError(errors, Error::New(ErrorNetwork,
                                            "Timeout waiting for Message and error on Abandon"));
      }
      return sendError(errors, Error::New(ErrorNetwork, "Timeout waiting for Message"));
    }
    if (!got.packet) return sendError(errors, Error::New(ErrorNetwork, "Could not retrieve message"));
    if (Debug) {
      if (Error e = addLDAPDescriptions(*got.packet)) return sendError(errors, e);
      asn1ber::PrintPacket(*got.packet);
    }
    auto decoded = decodeSearchResponse(*got.packet);
    if (decoded.err) return sendError(errors, decoded.err);
    HandlerAnswer answer = handler.ProcessDiscreteResult(decoded.value, info);
    if (answer.err) return sendError(errors, answer.err);
    if (decoded.value.SearchResultType == SearchResultDone || answer.stop) {
      return sendError(errors, Error());
    }
  }
}

Outcome<SearchResult> Connection::Search(const SearchRequest& request) {
  Outcome<SearchResult> out;
  out.err = SearchWithHandler(request, out.value);
  return out;
}

Outcome<SearchResult> Connection::SearchWithPaging(SearchRequest& request,
                                                   std::uint32_t pagingSize) {
  auto paging = std::make_shared<ControlPaging>(pagingSize);
  request.AddControl(paging);
  Outcome<SearchResult> total;
  int pages = 0;
  while (true) {
    SearchResult page;
    if (Error err = SearchWithHandler(request, page)) {
      total.err = err;
      return total;
    }
    auto& t = total.value;
    t.Entries.insert(t.Entries.end(), page.Entries.begin(), page.Entries.end());
    t.Referrals.insert(t.Referrals.end(), page.Referrals.begin(), page.Referrals.end());
    t.Controls.insert(t.Controls.end(), page.Controls.begin(), page.Controls.end());

    auto [index, found] = FindControl(page.Controls, ControlTypePaging);
    if (!found) {
      if (pages == 0) {
        if (Debug) std::cout << "Requested paging but no control returned, control unsupported.\n";
        return total;
      }
      total.err = Error::New(ErrorMissingControl, "Expected paging Control, it was not found.");
      return total;
    }
    auto answer = std::dynamic_pointer_cast<ControlPaging>(found);
    if (!answer) {
      total.err = Error::Plain(
          toolkit::Sprintf("type assertion *ControlPaging for %v failed!", found->String()));
      return total;
    }
    paging->SetCookie(answer->Cookie);
    ++pages;
    if (paging->Cookie.empty()) return total;
  }
}

}  // namespace ldap
