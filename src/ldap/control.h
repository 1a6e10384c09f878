// Directory controls (RFC 4511 4.1.11): the simple paged results control
// (RFC 2696) that requests can carry, and the three response controls that a
// search's closing message can be read into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asn1ber/ber.h"
#include "ldap/error.h"

namespace ldap {

// A control type: the object identifier in dotted text.
using ControlType = std::string;

inline constexpr std::string_view ControlTypeMatchedValuesRequest = "1.2.826.0.1.3344810.2.3";
inline constexpr std::string_view ControlTypePermissiveModifyRequest = "1.2.840.113556.1.4.1413";
inline constexpr std::string_view ControlTypePaging = "1.2.840.113556.1.4.319";
inline constexpr std::string_view ControlTypeManageDsaITRequest = "2.16.840.1.113730.3.4.2";
inline constexpr std::string_view ControlTypeSubtreeDeleteRequest = "1.2.840.113556.1.4.805";
inline constexpr std::string_view ControlTypeNoOpRequest = "1.3.6.1.4.1.4203.1.10.2";
inline constexpr std::string_view ControlTypeServerSideSortRequest = "1.2.840.113556.1.4.473";
inline constexpr std::string_view ControlTypeServerSideSortResponse = "1.2.840.113556.1.4.474";
inline constexpr std::string_view ControlTypeVlvRequest = "2.16.840.1.113730.3.4.9";
inline constexpr std::string_view ControlTypeVlvResponse = "2.16.840.1.113730.3.4.10";

// The printed form of a control type: its name ("Paging", ...), or empty text
// for a type that the client does not know.
std::string ControlTypeString(std::string_view type);

// Every control value.
class Control {
 public:
  virtual ~Control() = default;
  // The control's BER element, or an error.
  virtual Outcome<asn1ber::Packet> Encode() const = 0;
  virtual ControlType GetControlType() const = 0;
  virtual std::string String() const = 0;
};

using ControlList = std::vector<std::shared_ptr<Control>>;

// Simple paged results: the page size asked for (or the server's estimate)
// and the cookie (empty on the first request). Sent without criticality.
class ControlPaging : public Control {
 public:
  std::uint32_t PagingSize = 0;
  std::string Cookie;

  ControlPaging() = default;
  explicit ControlPaging(std::uint32_t pagingSize) : PagingSize(pagingSize) {}
  Outcome<asn1ber::Packet> Encode() const override;
  ControlType GetControlType() const override { return ControlType(ControlTypePaging); }
  std::string String() const override;
  void SetCookie(std::string cookie) { Cookie = std::move(cookie); }
};

// Server-side sort response (RFC 2891). Err carries the sort result code.
class ControlServerSideSortResponse : public Control {
 public:
  std::string AttributeName;
  bool Criticality = false;
  ldap::Error Err;

  Outcome<asn1ber::Packet> Encode() const override;  // always fails: 205
  ControlType GetControlType() const override {
    return ControlType(ControlTypeServerSideSortResponse);
  }
  std::string String() const override;
};

// Virtual list view response. Err carries the list view result code.
class ControlVlvResponse : public Control {
 public:
  bool Criticality = false;
  std::uint64_t TargetPosition = 0;
  std::uint64_t ContentCount = 0;
  ldap::Error Err;
  std::string ContextID;

  Outcome<asn1ber::Packet> Encode() const override;  // always fails: 205
  ControlType GetControlType() const override { return ControlType(ControlTypeVlvResponse); }
  std::string String() const override;
};

// The position and value of the first control of the type; -1 and null when
// there is none.
std::pair<int, std::shared_ptr<Control>> FindControl(const ControlList& controls,
                                                     std::string_view type);

// Response control decoders: a control's packet in (its descriptions and
// value element are re-shaped in place); the control, and an error when an
// element has the wrong kind or is missing (the control then holds what was
// decoded so far).
Outcome<std::shared_ptr<Control>> NewControlPagingFromPacket(asn1ber::Packet& packet);
Outcome<std::shared_ptr<Control>> NewControlServerSideSortResponse(asn1ber::Packet& packet);
Outcome<std::shared_ptr<Control>> NewControlVlvResponse(asn1ber::Packet& packet);

// The decoder for a control type; null for a type without one.
using ControlDecoder = Outcome<std::shared_ptr<Control>> (*)(asn1ber::Packet&);
ControlDecoder FindControlDecoder(std::string_view type);

}  // namespace ldap
