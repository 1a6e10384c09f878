// Route bodies of the OCIR analysis page that the widget page repeats: the
// wrapped country caption, the bar-chart menu, the legal-signatory look-up
// and the widget mail with its role-name resolution. The analysis page's own
// routes (RouteSet::Analysis) write action records where they always did;
// the copies (RouteSet::Widget) write none, and the copied mail stops at a
// body that does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/base/base.h"
#include "edition/routes/validation.h"
#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The widget mail's request: the page's filter lists, the mail, and the
// widget as a PDF data URL.
struct FilterEmailWidget {
  NV_ANALYSIS_LISTS;
  std::string Subject;
  std::string Body;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::string Attachment;
  std::string Menu;

  NORVEX_RECORD(FilterEmailWidget, "live.FilterEmailWidget", NV_ANALYSIS_LIST_FIELDS,
                NV_FIELD(Subject), NV_FIELD(Body), NV_FIELD(To), NV_FIELD(Cc),
                NV_FIELD(Attachment), NV_FIELD(Menu))
};

// The largest widget PDF the mail takes.
inline constexpr std::size_t kWidgetAttachmentMaxBytes = std::size_t(20) << 20;

// The PDF of the widget mail's data URL ("data:application/pdf;base64,...")
// into bytes; refused when the head is another, the decoded bytes are not a
// PDF ("%PDF-") or larger than kWidgetAttachmentMaxBytes.
toolkit::Error DecodeWidgetAttachment(const std::string& dataUrl, std::vector<std::uint8_t>& bytes);

// The folder of the mailed widget PDFs: the edition's assets folder
// (edition::AssetsFolder) + "emailpdf/widget/".
std::string WidgetPdfFolder(const BaseController& base);

// "TANZANIA, UNITED REPUBLIC OF" wrapped into lines of at most 14 characters.
std::string WrappedCaption();

toolkit::Value DynamicNewLine(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetListBarChart(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value GetLegalSignatory(const BaseController& base, wendle::WebContext& k, RouteSet set);
toolkit::Value SendEmailWidget(const BaseController& base, wendle::WebContext& k, RouteSet set);

// The addresses of the role holders of the filtered catalogue appended to
// to (roles of listManager) and cc (roles of listManagerCC), each address
// once per list. Only the role columns of "EmailWidget" resolve; with no
// filter list set nothing does.
std::pair<std::vector<std::string>, std::vector<std::string>> GetListManager(
    const BaseController& base, std::vector<std::string> to, std::vector<std::string> cc,
    const std::vector<std::string>& listManager, const std::vector<std::string>& listManagerCC,
    const std::vector<std::string>& managerGroup, const FilterEmailWidget& req);

}  // namespace edition::routes
