// The message envelope, simple bind, abandon, and the wait for a single
// response.
#include <iostream>

#include "ldap/connection.h"
#include "ldap/internal.h"
#include "toolkit/fmt.h"

namespace ldap {

using asn1ber::Packet;

// Child order is the wire order and readers go by position: id first, operation at index 1,
// controls last. An empty list adds no controls element at all. If a control cannot be encoded,
// its error is returned with an empty packet, so nothing half built gets sent.
Outcome<Packet> requestBuildPacket(std::int64_t messageID, Packet op, const ControlList& controls) {
  using namespace asn1ber;
  Packet p = asn1ber::Encode(ClassUniversal, TypeConstructed, TagSequence, {}, "LDAP Request");
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, messageID, "MessageID"));
  p.AppendChild(std::move(op));
  if (!controls.empty()) {
    auto c = encodeControls(controls);
    if (c.err) return {{}, c.err};
    p.AppendChild(std::move(c.value));
  }
  return {std::move(p), {}};
}

// Version 3, name and password must stay in this order; context tag 0 on the password selects
// simple authentication. For cn=admin and pw the content is 3 + 10 + 4 = 17 bytes.
Packet encodeSimpleBindRequest(std::string_view username, std::string_view password) {
  using namespace asn1ber;
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationBindRequest, {},
                             "Bind Request");
  p.AppendChild(NewInteger(ClassUniversal, TypePrimitive, TagInteger, 3, "Version"));
  p.AppendChild(NewString(ClassUniversal, TypePrimitive, TagOctetString, std::string(username),
                          "User Name"));
  // The password is content only, never a printable value of the packet.
  Packet pw = asn1ber::Encode(ClassContext, TypePrimitive, 0, {}, "Password");
  pw.Data = std::string(password);
  p.AppendChild(std::move(pw));
  return p;
}

Packet encodeTLSRequest() {
  using namespace asn1ber;
  Packet p = asn1ber::Encode(ClassApplication, TypeConstructed, ApplicationExtendedRequest, {},
                             "Start TLS");
  p.AppendChild(NewString(ClassContext, TypePrimitive, 0, "1.3.6.1.4.1.1466.20037",
                          "TLS Extended Command"));
  return p;
}

Packet encodeAbandonRequest(std::int64_t messageID) {
  using namespace asn1ber;
  Packet p = asn1ber::Encode(ClassApplication, TypePrimitive, ApplicationAbandonRequest, {},
                             String(ApplicationAbandonRequest));
  // The id is the content of the application element itself, with no integer element inside, so
  // both forms are set by hand. Data holds the content octets, for 300 the two bytes 01 2C.
  p.Value = asn1ber::Value(messageID);
  p.Data = EncodeInteger(messageID);
  return p;
}

Error Connection::Bind(std::string_view username, std::string_view password) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  return sendSingle(id, encodeSimpleBindRequest(username, password), {});
}

// The abandon message needs an id of its own; the one passed in names the request to give up.
Error Connection::Abandon(std::int64_t abandonMessageID) {
  auto [id, ok] = nextMessageID();
  if (!ok) return Error::New(ErrorClosing, "MessageID channel is closed.");
  auto envelope = requestBuildPacket(id, encodeAbandonRequest(abandonMessageID), {});
  if (envelope.err) return envelope.err;
  if (Debug) asn1ber::PrintPacket(envelope.value);
  auto sent = sendMessage(envelope.value);
  if (sent.err) return sent.err;
  // The protocol has no response to an abandon, so the id is finished at once, before the check
  // for a missing queue, and both outcomes release it.
  finishMessage(id);
  if (!sent.value) return Error::New(ErrorNetwork, "Could not send message");
  if (Debug) std::cout << toolkit::Sprintf("%d: NOT waiting Abandon for response\n", id) << std::flush;
  return {};
}

Error Connection::sendReqRespPacket(std::int64_t messageID, const Packet& envelope) {
  if (Debug) asn1ber::PrintPacket(envelope);
  auto sent = sendMessage(envelope);
  if (sent.err) return sent.err;
  if (!sent.value) return Error::New(ErrorNetwork, "Could not send message");
  // Declared only after the send has succeeded, so from here on each return path, timeout and
  // failed result included, finishes the id.
  struct Finisher {
    Connection* c;
    std::int64_t id;
    ~Finisher() { c->finishMessage(id); }
  } finisher{this, messageID};

  // A zero or negative ReadTimeout means one hour, not an endless wait. The deadline is taken
  // after sending, so time spent in sendMessage does not count against it.
  auto timeout = ReadTimeout.count() > 0 ? ReadTimeout : std::chrono::nanoseconds(std::chrono::hours(1));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (Debug) std::cout << toolkit::Sprintf("%d: waiting for response\n", messageID) << std::flush;
  ResultQueue::Popped got = sent.value->Pop(deadline);
  switch (got.status) {
    case ResultQueue::Status::Closed:
      return Error::New(ErrorClosing, "Response Channel Closed");
    case ResultQueue::Status::Timeout:
      // Abandon returns an Error that tests true on failure, so the first message is for a failed
      // abandon. The code is ErrorNetwork either way, and the original id is still finished on
      // return.
      if (AbandonMessageOnReadTimeout && Abandon(messageID)) {
        return Error::New(ErrorNetwork, "Timeout waiting for Message and error on Abandon");
      }
      return Error::New(ErrorNetwork, "Timeout waiting for Message");
    case ResultQueue::Status::Ok:
      break;
  }
  if (!got.packet) return Error::New(ErrorNetwork, "Could not retrieve message");
  if (Debug) {
    std::cout << messageID << ": got response " << static_cast<const void*>(got.packet.get())
              << "\n";
    if (Error e = addLDAPDescriptions(*got.packet)) return e;
    asn1ber::PrintPacket(*got.packet);
  }
  auto [code, text] = getResultCode(*got.packet);
  // A malformed envelope also ends here, as getResultCode reports it with ErrorNetwork, and a
  // referral counts as an error as well.
  if (code != ResultSuccess) return Error::New(code, text);
  if (Debug) std::cout << toolkit::Sprintf("%d: returning\n", messageID) << std::flush;
  return {};
}

}  // namespace ldap
