// Cursors: the read side of a query.
//
// Fetch hands documents over as untyped values rather than writing into a
// typed target, since a C++ interface cannot take "a reference to any record
// or list of records". What the caller asks for is told by the value `out`
// holds on entry (FetchTargetShape):
//   - a List (also a never-made one): a list of records;
//   - an M or a record value: one record;
//   - nil: one record when n is 1, a list otherwise.
// On success a list target receives a List of M and a one-record target an M.
// By n: 0 reads every remaining document (values keep their stored types);
// 1 reads one document into a one-record target ("Not found" when none is
// left) or at most one into a list; a larger n reads at most n into a list; a
// negative n reads every remaining document into a list and nothing into a
// one-record target. Reads into a list with n other than 0 pass each document
// through its JSON form (numbers come back as floating numbers, times as
// text). The driver states its own error texts.
//
// FetchInto below is the typed form: it picks the shape from the target's
// type (a record, an M, or a std::vector of either) and decodes the rows:
// documents read with their stored types (n 0, or one record) by the
// fields' storage keys, JSON-form rows by the fields' JSON keys.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra {

class IConnection;

class ICursor {
 public:
  using Ptr = std::shared_ptr<ICursor>;
  virtual ~ICursor() = default;

  virtual void Close() = 0;
  virtual std::shared_ptr<IConnection> Connection() = 0;
  virtual std::int64_t Count() = 0;
  // See the file comment. With closeWhenDone the cursor is closed when Fetch
  // returns, whatever the outcome.
  virtual toolkit::Error Fetch(toolkit::Value& out, int n, bool closeWhenDone) = 0;
  virtual toolkit::Error ResetFetch() = 0;
  virtual Ptr SetConnection(std::shared_ptr<IConnection> conn) = 0;
  virtual Ptr SetThis(Ptr cursor) = 0;
};

// Whether out can take rows at all: nil, a list, a map or a record.
bool IsFetchTarget(const toolkit::Value& out);

enum class FetchShape { One, List };
// What a Fetch into out with n asks for (see the file comment).
FetchShape FetchTargetShape(const toolkit::Value& out, int n);

// The base cursor. Close does nothing; Count is 0; Fetch and ResetFetch fail
// with "[norvex.holdra.Cursor.<operation>] Method is not yet implemented".
class Cursor : public ICursor, public std::enable_shared_from_this<Cursor> {
 public:
  Cursor() = default;

  void Close() override;
  std::shared_ptr<IConnection> Connection() override;
  std::int64_t Count() override;
  toolkit::Error Fetch(toolkit::Value& out, int n, bool closeWhenDone) override;
  toolkit::Error ResetFetch() override;
  // Stores conn; returns the self reference.
  Ptr SetConnection(std::shared_ptr<IConnection> conn) override;
  // Stores cursor as the self reference and returns it.
  Ptr SetThis(Ptr cursor) override;

 protected:
  // The self reference; without one the base itself (owning when held by a
  // shared_ptr, otherwise non-owning).
  Ptr Self();

 private:
  std::shared_ptr<IConnection> connection_;
  std::weak_ptr<ICursor> thisO_;
};

// Sets c as its own self reference and returns it; drivers make every
// cursor through it.
ICursor::Ptr NewCursor(ICursor::Ptr c);

namespace detail {
// Decodes a stored document (an M) into a record by the fields' storage keys;
// a record value is decoded as FromValue does.
toolkit::Error DecodeStored(const toolkit::Value& doc, const toolkit::RecordType& type, void* rec);

template <class T>
toolkit::Error DecodeRow(const toolkit::Value& doc, T& out, bool stored) {
  if constexpr (requires { T::RecordTypeInfo(); }) {
    if (stored) return DecodeStored(doc, T::RecordTypeInfo(), &out);
  }
  return toolkit::FromValue(doc, out);
}
}  // namespace detail

// Fetches into a list of records (or of M). The list is replaced on success.
// With n 0 a row that does not decode fails the call; with any other n such a
// row is kept as far as it was filled.
template <class T>
toolkit::Error FetchInto(ICursor& c, std::vector<T>& out, int n, bool closeWhenDone) {
  toolkit::Value v{toolkit::List()};
  if (toolkit::Error e = c.Fetch(v, n, closeWhenDone)) return e;
  const bool stored = n == 0;
  std::vector<T> rows;
  if (const toolkit::List* l = v.AsList()) {
    rows.resize(l->size());
    for (std::size_t i = 0; i < l->size(); ++i) {
      toolkit::Error e = detail::DecodeRow(l->at(i), rows[i], stored);
      if (e && stored) return e;
    }
  }
  out = std::move(rows);
  return {};
}

// Fetches one record (or M): n 1 reads the next one; a negative n reads
// nothing; other counts are refused by the driver.
template <class T>
toolkit::Error FetchInto(ICursor& c, T& out, int n, bool closeWhenDone) {
  toolkit::Value v{toolkit::M()};
  if (toolkit::Error e = c.Fetch(v, n, closeWhenDone)) return e;
  if (n < 0) return {};
  return detail::DecodeRow(v, out, true);
}

}  // namespace holdra
