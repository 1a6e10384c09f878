// Byte forms by encoder name, the binary value encoding, identifiers of maps
// and records, and the toolkit's start-up registration.
//
// The binary value encoding ("gob") is BSON: the value is wrapped in a
// one-key document {"v": value}, so values that are not maps can be encoded
// too; records inside are written under their JSON keys, which is what
// decoding into a record matches. Nothing is stored or sent in this form; it only serves round trips
// inside the process.
#include "toolkit/bytes.h"

#include <mutex>

#include "toolkit/codec_detail.h"
#include "toolkit/record.h"

namespace toolkit {

namespace {

constexpr std::string_view kWrapKey = "v";

struct GobRegistry {
  std::mutex mu;
  std::vector<std::string> names;
};

GobRegistry& Registry() {
  static GobRegistry r;
  return r;
}

// The name a value's type registers under. Maps, lists and byte strings are
// handles (references), which have no name; records carry their declared name.
std::string GobTypeName(const Value& o) {
  switch (o.kind()) {
    case Kind::Nil:
    case Kind::List:
    case Kind::Map:
    case Kind::Bytes: return "";
    case Kind::Bool: return "bool";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::UInt64: return "uint64";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "Time";
    case Kind::ObjectId: return "ObjectId";
    case Kind::Regex: return "Regex";
    case Kind::Record: {
      const RecordRef& r = *o.AsRecord();
      return r ? r->type->name : "";
    }
  }
  return "";
}

// Encoder names compare after lower-casing; empty means "json".
std::string EncoderName(std::string_view id) {
  std::string n = LowerAscii(id);
  return n.empty() ? "json" : n;
}

// Start-up: an empty M is registered with the binary encoding (its name is
// empty, so later registrations of unnamed types are skipped).
const bool kRegistered = (RegisterGobObject(Value(M::Make())), true);

}  // namespace

const std::string PathSeparator = "/";

// ---- identifiers ----

IdResult IdInfo(const Value& i) {
  static constexpr std::string_view kNames[] = {"_id", "ID", "Id", "id"};
  if (const M* m = i.AsMap()) {
    if (m->IsNil()) return {};
    for (const auto& [k, v] : m->entries()) {
      for (std::string_view n : kNames)
        if (k == n) return {k, v};
    }
    return {};
  }
  if (const RecordRef* rp = i.AsRecord()) {
    const RecordRef& r = *rp;
    if (!r) return {};
    const auto& fields = r->type->fields;
    for (std::string_view n : kNames) {
      for (std::size_t f = 0; f < fields.size() && f < r->values.size(); ++f)
        if (fields[f].name == n) return {fields[f].name, r->values[f]};
    }
    for (std::size_t f = 0; f < fields.size() && f < r->values.size(); ++f)
      if (fields[f].bson == "_id") return {fields[f].name, r->values[f]};
    return {};
  }
  return {};
}

Value Id(const Value& i) {
  IdResult r = IdInfo(i);
  return r.idfield.empty() ? Value() : r.id;
}

std::string IdField(const Value& i) { return IdInfo(i).idfield; }

// ---- the binary value encoding ----

Error EncodeByte(const Value& obj, std::vector<std::uint8_t>& out) {
  M wrap = M::Make();
  wrap.Set(kWrapKey, obj);
  return detail::ToBsonJsonKeys(wrap, out);
}

Error DecodeByte(const std::vector<std::uint8_t>& bytesData, Value& result) {
  M doc;
  if (Error e = FromBson(bytesData.data(), bytesData.size(), doc)) return e;
  const Value* v = doc.Find(kWrapKey);
  if (!v || doc.size() != 1) return Error::New("binary value decoding: not an encoded value");
  result = *v;
  return {};
}

void RegisterGobObject(const Value& o) {
  std::string name = GobTypeName(o);
  GobRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const std::string& n : r.names)
    if (n == name) return;
  r.names.push_back(std::move(name));
}

std::vector<std::string> RegisteredGobNames() {
  (void)kRegistered;
  GobRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.names;
}

// ---- byte forms by encoder name ----

Error ToBytesWithError(const Value& data, std::string_view encoderId,
                       std::vector<std::uint8_t>& out) {
  std::string name = EncoderName(encoderId);
  if (name == "json") {
    out = Jsonify(data);
    return {};
  }
  if (name == "gob") {
    std::vector<std::uint8_t> b;
    if (Error e = EncodeByte(data, b)) {
      out.clear();
      return e;
    }
    out = std::move(b);
    return {};
  }
  out.clear();
  return Error::New("Invalid encoderId method");
}

std::vector<std::uint8_t> ToBytes(const Value& data, std::string_view encoderId) {
  std::vector<std::uint8_t> out;
  if (ToBytesWithError(data, encoderId, out)) return {};
  return out;
}

Error FromBytes(const std::vector<std::uint8_t>& b, std::string_view decoderId, Value& out) {
  if (EncoderName(decoderId) == "json") {
    return Unjson(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), out);
  }
  return DecodeByte(b, out);
}

// ---- M ----

std::vector<std::uint8_t> M::ToBytes(std::string_view encoder) const {
  return toolkit::ToBytes(Value(*this), encoder);
}

Error M::CastValue(std::string_view k, Value& target) const {
  if (!Has(k)) return Error::New("No data for key " + std::string(k));
  // A stored empty value counts as missing and is written as null.
  Value v = Get(k, Value());
  std::string json;
  if (Error e = JsonEncode(v, json)) return e;
  return Unjson(json, target);
}

Outcome<M> ToM(const Value& v) {
  std::string json;
  if (Error e = JsonEncode(v, json)) {
    return {M::Make(), Error::New("Unable to cast to M : " + e.Text())};
  }
  Value decoded;
  M out = M::Make();
  Error e = Unjson(json, decoded);
  if (!e) e = FromValue(decoded, out);
  if (e) return {out, Error::New("Unable to uncast to M from bytes: " + e.Text())};
  return {out, {}};
}

Error SerdeValue(const Value& o, std::string_view serdeType, Value& decoded) {
  std::vector<std::uint8_t> b;
  Error enc = ToBytesWithError(o, serdeType, b);
  if (b.empty()) return Error::New("toolkit.Serde: Serialization Fail " + enc.Text());
  if (Error e = FromBytes(b, serdeType, decoded)) {
    return Error::New("toolkit.Serde: Deserialization fail " + e.Text());
  }
  return {};
}

}  // namespace toolkit
