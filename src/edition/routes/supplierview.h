// What both editions' supplier views share: the summary per supplying legal
// entity (six reads side by side on the shared query pool, joined in
// memory) and the supply-kind donut over the raw records, which the
// receiver views use from their side too.
#pragma once

#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}  // namespace holdra

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The side a view looks from: the country it maps, the legal entity its
// "LegalEntity" list narrows, and the country on the other side.
struct ViewSide {
  const char* country;
  const char* entity;
  const char* otherCountry;
};
inline constexpr ViewSide kReceiverSide{"receivercountry", "receiverlegalentity", "suppliercountry"};
inline constexpr ViewSide kSupplierSide{"suppliercountry", "supplierlegalentity", "receivercountry"};

// Active raw records of one country of the side ("Country", always),
// narrowed by "LegalEntity" and the other side's "SupplierCountry", counted
// per supplier type. Unlogged; failures answer the zero envelope with the
// error's own text.
toolkit::Value KindDonut(const BaseController& base, wendle::WebContext& k, const ViewSide& side);

// The supplier summary: for the supplying country ("ReceivingCountry"),
// optionally one receiving country ("SupplierCountry") and some supplying
// legal entities, the CEF, parent-process, legal-entity and service
// readiness figures of the whole choice ("ReceiverDetails") and one card
// per supplying legal entity with its supply-kind donut ("LegalDetails").
// A body that does not decode, or a read that fails, answers the zero
// envelope with its text (figures made from part of the rows are not the
// summary). Unlogged.
toolkit::Value SupplierSummary(const BaseController& base, wendle::WebContext& k);

// Has the database read back the tables the summary reads, which the end of
// a run lets go from memory (and make their query indexes of the supplying
// country where one is declared, see analysis::WarmQueryIndexes), so that
// the first country picked does not wait for it. False when a read failed.
bool WarmSupplierSummaryTables(holdra::IConnection* conn);

// A grouped read ($match, then $group on a record of the fields): the rows,
// and its failure, which the caller answers.
edition::analysis::Rows GroupedRows(const BaseController& base, const char* collection, toolkit::M match,
                                    const std::vector<const char*>& group);

}  // namespace edition::routes
