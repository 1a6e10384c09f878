// The printf-like formatter and the printing functions.
//
// Placeholders: %s text, %d decimal integer, %f floating number with six
// decimals, %x hexadecimal, %q quoted text, %p identity, %T type name, %v a
// value in its default form, %% a percent sign.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace toolkit {

std::string SprintfV(std::string_view pattern, const std::vector<Value>& parms);
// The default form ("%v") of one value: integers in decimal, floating numbers
// shortest with exponent below 1e-4 or from 1e6 (1e+06), true/false, texts
// as they are, lists as [a b], maps as map[k:v ...] (sorted keys), records as
// {a b}, nil as <nil>.
std::string FormatV(const Value& v);

template <class... A>
std::string Sprintf(std::string_view pattern, const A&... parms) {
  return SprintfV(pattern, std::vector<Value>{Value(parms)...});
}
// Writes to standard output without / with a line break.
void PrintfV(std::string_view pattern, const std::vector<Value>& parms);
void PrintfnV(std::string_view pattern, const std::vector<Value>& parms);
void PrintlnV(const std::vector<Value>& s);
template <class... A>
void Printf(std::string_view pattern, const A&... parms) {
  PrintfV(pattern, std::vector<Value>{Value(parms)...});
}
template <class... A>
void Printfn(std::string_view pattern, const A&... parms) {
  PrintfnV(pattern, std::vector<Value>{Value(parms)...});
}
template <class... A>
void Println(const A&... s) {
  PrintlnV(std::vector<Value>{Value(s)...});
}

// The longest message a log line keeps.
inline constexpr std::size_t kLogMessageMax = 8192;
// A message as one log line: control characters (the line ends that close it aside)
// written as \n, \r, \t or \xNN, so request text cannot start a line of its
// own, and cut after kLogMessageMax bytes with the number of bytes left out.
std::string LogSafe(std::string_view msg);

// The text as a log line may show it: in an address written
// "scheme://user:password@hosts..." the password becomes "***" (the last "@"
// before any "?" ends the credentials, so a password holding "/" or "@" is
// masked whole). Other texts come back as they are.
std::string WithoutCredentials(std::string_view text);

}  // namespace toolkit
