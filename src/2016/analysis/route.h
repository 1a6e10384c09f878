// The opening every 2016 analysis route shares: the frame (session gate,
// JSON answer, envelope and action record), the body decoded into the
// route's record and its lists checked for plain values. A route reads:
//
//   Route r(base, k, Policy("get x"));
//   ChartRequest req;
//   if (!r.Open(req, &StandardAnalysisTerms())) return r.Stop();
//   a::Frame& f = r.f;  ... the route's query and shaping
#pragma once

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

  edition::analysis::Frame f;
  toolkit::Value request;

 private:
  bool Plain(const edition::analysis::AnalysisTerms* terms);
  wendle::WebContext& k_;
};

}  // namespace ed2016::analysis
