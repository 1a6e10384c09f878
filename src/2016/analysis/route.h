// The opening every 2016 analysis route shares: the frame (session gate,
// JSON answer, envelope and action record), the body decoded into the
// route's record and its lists checked for plain values. A route reads:
//
//   Route r(base, k, Policy("get x"));
//   ChartRequest req;
//   if (!r.Open(req, &StandardAnalysisTerms())) return r.Stop();
//   a::Frame& f = r.f;  ... the route's query and shaping
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "edition/analysis/frame.h"
#include "edition/analysis/terms.h"
#include "toolkit/value.h"
#include "wendle/context.h"

namespace ed2016::analysis {

// The frame of these routes: "Get Data", an action record, the route's
// first message. A body that fails to decode does not stop the route (the
// success answer replaces it, so it is not recorded); no cursor answers the
// envelope with "109. Cursor Not initialized.."; a fetch that fails part-way
// answers its failure (no rows).
edition::analysis::FramePolicy Policy(std::string_view label);

// Every list field of the record, for the plain-value check.
edition::analysis::AnalysisTerms AllLists(const toolkit::Value& request);

// Every field of a decoded request record by name, each value with its kind.
toolkit::M FieldsOf(const toolkit::Value& request);

// What names a chart's kept answer (Frame::KeptAnswerOf): the route's name
// and every field of its request with its kind, so that an answer is found
// for the very request it was made for alone. Empty where a field cannot be
// keyed: nothing is kept then.
std::string KeptWhat(std::string_view route, const toolkit::Value& request);

// Reads the stages over conn's collection and keeps answer(rows) where the
// route named `route` finds it for `request` (KeptWhat; as
// edition::routes::KeepAnswerOfRows), unless it is kept already: for the
// answers a page asks first, made after a run. Whether it made and kept it.
bool KeepOpeningAnswer(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                       std::string_view route, const toolkit::Value& request,
                       const std::function<toolkit::Value(const toolkit::List&)>& answer);

class Route {
 public:
  Route(const edition::BaseController& base, wendle::WebContext& k,
        const edition::analysis::FramePolicy& policy)
      : f(base, k, policy), k_(k) {}

  // Decodes the body into `req` and checks the lists of `terms` (every list
  // of the record without terms). False: the visitor was redirected or a
  // list holds an operator document; the route answers Stop() at once.
  template <class R>
  bool Open(R& req, const edition::analysis::AnalysisTerms* terms = nullptr) {
    if (!f) return false;
    (void)k_.GetPayload(req);
    request = toolkit::Value(req);
    return Plain(terms);
  }
  // The answer of a route that did not open: nothing after the redirect,
  // else the envelope with the refusal.
  toolkit::Value Stop() const;

  // The answer kept for this request's read of the stages (under
  // KeptWhat(name, request), see Frame::KeptAnswerOf) into out, true; else
  // false, and f.KeepAnswer then keeps the answer made from the read.
  bool Kept(const edition::BaseController& base, std::string_view collection, const toolkit::List& stages,
            std::string_view name, toolkit::Value& out);

  // The answer of a route made from one read of the stages alone: the one
  // kept for this request's read (Kept), else shape(rows) of the read, kept
  // once it went through whole; the data itself or, with `envelope`, the
  // envelope. No cursor answers f.NoCursor; a read failing part-way answers
  // its failure (the envelope without data).
  toolkit::Value KeptOrRead(const edition::BaseController& base, std::string_view collection,
                            const toolkit::List& stages, std::string_view name,
                            const std::function<toolkit::Value(const toolkit::List&)>& shape,
                            bool envelope = false);

  edition::analysis::Frame f;
  toolkit::Value request;

 private:
  bool Plain(const edition::analysis::AnalysisTerms* terms);
  wendle::WebContext& k_;
};

}  // namespace ed2016::analysis
