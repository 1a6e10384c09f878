// Steps private to the directory client, shared between its files and its
// tests. Not for use outside src/ldap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "asn1ber/ber.h"
#include "ldap/control.h"
#include "ldap/error.h"
#include "ldap/search.h"
#include "ldap/write.h"

namespace ldap {

// The responses for one message id, in arrival order, with room for
// kCapacity of them; the I/O thread holds a response back while it is full.
class ResultQueue {
 public:
  static constexpr std::size_t kCapacity = 5;
  enum class Status { Ok, Closed, Timeout };
  struct Popped {
    std::unique_ptr<asn1ber::Packet> packet;
    Status status = Status::Ok;
  };

  explicit ResultQueue(std::function<void()> onRoom) : onRoom_(std::move(onRoom)) {}

  // Delivery by the I/O thread: false while the queue is full. A queue that
  // is finished or closed takes the packet and drops it.
  bool TryPush(std::unique_ptr<asn1ber::Packet>& packet);
  // Waits for the next response, until the deadline when one is given.
  Popped Pop(std::optional<std::chrono::steady_clock::time_point> deadline);
  // The connection stopped: waiting and later readers get Closed.
  void Close();
  // The request is done with the queue: later responses are dropped.
  void Finish();
  bool Dropping();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<asn1ber::Packet>> q_;
  bool closed_ = false;
  bool finished_ = false;
  std::function<void()> onRoom_;  // tells the I/O thread that there is room again
};

// A line on standard error, stamped with the local date and time.
void StdLog(std::string_view line);

// The result of an LDAPResult-shaped response envelope: (code, text).
std::pair<ResultCode, std::string> getResultCode(const asn1ber::Packet& envelope);

// Labels a message's packets by position; 204 when a named child is missing.
Error addLDAPDescriptions(asn1ber::Packet& envelope);

// The controls element of a message (context 0, constructed).
Outcome<asn1ber::Packet> encodeControls(const ControlList& controls);

struct ControlFrame {
  std::string type;
  bool criticality = false;
  asn1ber::Packet* value = nullptr;  // inside the packet given
};
Outcome<ControlFrame> decodeControlTypeAndCrit(asn1ber::Packet& packet);

// The LDAPMessage envelope around an operation.
Outcome<asn1ber::Packet> requestBuildPacket(std::int64_t messageID, asn1ber::Packet op,
                                            const ControlList& controls);

asn1ber::Packet encodeSimpleBindRequest(std::string_view username, std::string_view password);
Outcome<asn1ber::Packet> encodeSearchRequest(const SearchRequest& req);
Outcome<DiscreteSearchResult> decodeSearchResponse(asn1ber::Packet& envelope);
asn1ber::Packet encodeTLSRequest();
asn1ber::Packet encodeAbandonRequest(std::int64_t messageID);
Outcome<asn1ber::Packet> encodeAddRequest(const AddRequest& req);
asn1ber::Packet encodeModifyRequest(const ModifyRequest& req);
asn1ber::Packet encodeDeleteRequest(const DeleteRequest& req);
asn1ber::Packet encodeModDnRequest(const ModDnRequest& req);
asn1ber::Packet encodeCompareRequest(const CompareRequest& req);

}  // namespace ldap
