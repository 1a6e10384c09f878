#include "toolkit/list.h"

#include "toolkit/record.h"

namespace toolkit {

namespace {

// The empty value of the kind of v. A list element of object ids gives empty
// text (what the zero id is handed out as); a record field keeps its kind.
Value EmptyLike(const Value& v, bool inRecord) {
  switch (v.kind()) {
    case Kind::Nil: return Value();
    case Kind::Bool: return Value(false);
    case Kind::Int32: return Value(std::int32_t(0));
    case Kind::Int64: return Value(std::int64_t(0));
    case Kind::UInt64: return Value(std::uint64_t(0));
    case Kind::Double: return Value(0.0);
    case Kind::String: return Value(std::string());
    case Kind::Time: return Value(Time::Zero());
    case Kind::ObjectId: return inRecord ? Value(ObjectId{}) : Value(std::string());
    case Kind::Bytes: return Value(Bytes());
    case Kind::Regex: return Value(Regex{});
    case Kind::List: return Value(List());
    case Kind::Map: return Value(M());
    case Kind::Record: {
      const RecordRef& r = *v.AsRecord();
      if (!r) return v;
      auto out = std::make_shared<RecordValue>();
      out->type = r->type;
      out->values.reserve(r->values.size());
      for (const Value& f : r->values) out->values.push_back(EmptyLike(f, true));
      return Value(RecordRef(std::move(out)));
    }
  }
  return Value();
}

}  // namespace

bool IsSlice(const Value& o) { return o.kind() == Kind::List; }

std::int64_t SliceLen(const Value& o) {
  const List* l = o.AsList();
  return l ? std::int64_t(l->size()) : 0;
}

Value SliceItem(const Value& o, std::int64_t index) {
  const List* l = o.AsList();
  if (!l || index < 0 || std::uint64_t(index) >= l->size()) return Value();
  return Value2Interface(l->at(std::size_t(index)));
}

// An index below the length replaces that item; any other index (negative
// ones too) appends d at the end.
Error SliceSetItem(Value& o, std::int64_t i, const Value& d) {
  List* l = o.AsList();
  if (!l) {
    return Error::New("SliceSetItem: object returned is not a slice. It is " +
                      std::string(KindName(o.kind())) + " " + TypeName(o));
  }
  if (i >= 0 && std::uint64_t(i) < l->size()) {
    l->Set(std::size_t(i), d);
  } else {
    l->push_back(d);
  }
  return {};
}

List ToInterfaceArray(const Value& o) {
  List out = List::Make();
  const List* l = o.AsList();
  if (!l) return out;
  out.items().reserve(l->size());
  for (const Value& it : l->items()) out.push_back(Value2Interface(it));
  return out;
}

Error GetEmptySliceElement(const Value& o, Value& out) {
  const List* l = o.AsList();
  if (!l) return Error::New("GetEmptySliceElement: " + TypeName(o) + " is not a slice");
  out = l->empty() ? Value() : Value2Interface(EmptyLike(l->at(0), false));
  return {};
}

// An object id is handed out as plain text in its own text form, the form
// that ToString gives, so that membership tests against an id find it.
Value Value2Interface(const Value& vi) {
  switch (vi.kind()) {
    case Kind::ObjectId: return Value(vi.AsObjectId()->String());
    case Kind::Int32: return Value(std::int64_t(*vi.AsInt32()));
    case Kind::UInt64: return Value(static_cast<std::int64_t>(*vi.AsUInt64()));
    default: return vi;
  }
}

std::string TypeName(const Value& o) {
  switch (o.kind()) {
    case Kind::Nil: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "time.Time";
    case Kind::ObjectId: return "bson.ObjectId";
    case Kind::Bytes: return "[]uint8";
    case Kind::Regex: return "bson.RegEx";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "toolkit.M";
    case Kind::Record: {
      const RecordRef& r = *o.AsRecord();
      return r && r->type ? r->type->name : "<nil>";
    }
  }
  return "<nil>";
}

}  // namespace toolkit
