// Helpers that treat any list value alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/value.h"

namespace toolkit {

bool IsSlice(const Value& o);
std::int64_t SliceLen(const Value& o);
// Item at index, normalised by Value2Interface; nil when out of range or no list.
Value SliceItem(const Value& o, std::int64_t index);
// Item i becomes d when i < length; otherwise d is appended. o must hold a list.
Error SliceSetItem(Value& o, std::int64_t i, const Value& d);
// A new list holding the items, normalised; an empty list when o is no list.
List ToInterfaceArray(const Value& o);
// The empty value of the list's element type (taken from its first item; nil
// for an empty list); error when o is no list.
Error GetEmptySliceElement(const Value& o, Value& out);
// Item normalisation: integers become int64, floating numbers double, the rest as is.
Value Value2Interface(const Value& vi);
// Printed name of a value's type ("string", "int64", "float64", "bool",
// "toolkit.M", "[]interface {}", a record's declared name, ...).
std::string TypeName(const Value& o);

}  // namespace toolkit
