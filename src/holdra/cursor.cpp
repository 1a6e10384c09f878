/*
 * Works out which shape of result a fetch target asks for, supplies the base cursor, and decodes
 * stored documents into records. SetConnection returns the cursor recorded by SetThis, so chained
 * calls stay on that one.
 */
#include "holdra/cursor.h"

#include "errorlib/errorlib.h"

namespace holdra {

namespace {

toolkit::Error CursorNotImplemented(std::string_view operation) {
  return errorlib::Error("norvex.holdra", "Cursor", operation, "Method is not yet implemented");
}

}  // namespace

bool IsFetchTarget(const toolkit::Value& out) {
  switch (out.kind()) {
    case toolkit::Kind::Nil:
    case toolkit::Kind::List:
    case toolkit::Kind::Map:
    case toolkit::Kind::Record:
      return true;
    default:
      return false;
  }
}

FetchShape FetchTargetShape(const toolkit::Value& out, int n) {
  switch (out.kind()) {
    case toolkit::Kind::List:
      return FetchShape::List;
    case toolkit::Kind::Map:
    case toolkit::Kind::Record:
      return FetchShape::One;
    default:
      // Nil leaves the choice to n: 1 gives One, while 0, 5 or -1 give List. Kinds that
      // IsFetchTarget refuses land here too.
      return n == 1 ? FetchShape::One : FetchShape::List;
  }
}

ICursor::Ptr Cursor::Self() {
  if (Ptr t = thisO_.lock()) return t;
  if (std::shared_ptr<Cursor> owned = weak_from_this().lock()) return owned;
  // Aliasing an empty pointer yields a non-null Ptr that owns nothing, so it must not outlive this
  // object.
  return Ptr(Ptr(), this);
}

void Cursor::Close() {}

std::shared_ptr<IConnection> Cursor::Connection() { return connection_; }

std::int64_t Cursor::Count() { return 0; }

toolkit::Error Cursor::Fetch(toolkit::Value&, int, bool) { return CursorNotImplemented("Fetch"); }

toolkit::Error Cursor::ResetFetch() { return CursorNotImplemented("ResetFetch"); }

ICursor::Ptr Cursor::SetConnection(std::shared_ptr<IConnection> conn) {
  connection_ = std::move(conn);
  return Self();
}

ICursor::Ptr Cursor::SetThis(Ptr cursor) {
  // Held weakly, since an owning pointer to itself would keep the cursor alive for ever.
  thisO_ = cursor;
  return cursor;
}

ICursor::Ptr NewCursor(ICursor::Ptr c) {
  if (c) c->SetThis(c);
  return c;
}

namespace detail {

toolkit::Error DecodeStored(const toolkit::Value& doc, const toolkit::RecordType& type, void* rec) {
  const toolkit::M* m = doc.AsMap();
  if (!m) return toolkit::FromValueToRecord(doc, type, rec);
  // Fields whose key is absent keep the value rec already had; a failing setter ends the loop with
  // the earlier fields written.
  for (const toolkit::FieldInfo& f : type.fields) {
    if (f.flags & toolkit::kBsonSkip) continue;
    if (const toolkit::Value* v = m->Find(f.bson)) {
      if (toolkit::Error e = f.set(rec, *v)) return e;
    }
  }
  return {};
}

}  // namespace detail

}  // namespace holdra
