// What the after-run preparations share: answers folded from one read, kept
// where the routes that fold them find them (analysis::Frame::KeptAnswerOf,
// kept.h), made before anyone asks.
#pragma once

#include <functional>
#include <initializer_list>
#include <utility>
#include <string_view>

#include "toolkit/value.h"

namespace holdra {
class IConnection;
}
namespace edition::analysis {
struct LookupSpec;
}

namespace edition::routes {

// Reads the stages over conn's collection as a route's pipe read does and
// keeps fold(rows) under what and the stages, unless an answer is kept there
// already. A read without a cursor or failing part-way keeps nothing (the
// route then reads when asked). Whether it made and kept the answer.
bool KeepAnswerOfRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                      std::string_view what, const std::function<toolkit::Value(const toolkit::List&)>& fold);

// As KeepAnswerOfRows for a route whose answer is one long list: keeps the
// text of rowsOf(rows) among the long answers (analysis/keptlong.h).
bool KeepLongListOfRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                        std::string_view what, const std::function<toolkit::List(const toolkit::List&)>& rowsOf);

// Reads and keeps, unless kept already, the rows a one-field look-up
// (analysis::OneFieldLookup) reads for a request whose fields are all empty
// but the texts given (field name, text). Whether it read and kept them.
bool KeepLookupRows(holdra::IConnection* conn, const analysis::LookupSpec& spec,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> texts = {});

}  // namespace edition::routes
