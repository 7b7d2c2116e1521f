#pragma once

// Customer mails: the placeholder values of a dashboard record and the
// pharmacy's master data, their rendering into a subject and an HTML text,
// and the preparation of template catalogue rows for one kind of mail. A
// mail that cannot be rendered completely is refused, never sent with holes.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::integrations::telemedicine {

// Mails about an order, looked up by its order number.
inline constexpr std::string_view kMailKindReservation = "reservation";
// Mails about a prescription, looked up by its prescription number.
inline constexpr std::string_view kMailKindPrescription = "partnerprescription";

inline constexpr std::size_t kMaxMailSubjectBytes = 1'000;
inline constexpr std::size_t kMaxMailTextBytes = 100'000;

// The cause of every refused mail.
inline const errs::Error kErrMailUnresolved =
    errs::New("telemedicine: customer mail template cannot be resolved");

// The fault partner.unexpected_response over kErrMailUnresolved.
errs::Error MailFault();

// Placeholder name (upper case) to its text.
using MailValues = std::map<std::string, std::string, std::less<>>;

// One row of the dashboard's template catalogue.
struct MailCatalogueRow {
  std::string key{};
  std::string name{};
  std::string tab{};
  std::string subject{};
  std::string template_text{};
  // The pharmacy customised the template: its text is already HTML.
  bool customised = false;
  static const jsonx::Fields<MailCatalogueRow>& JsonFields();
};

// The rows of the kind's tabs as templates, in row order; a blank or
// repeated key, a blank name or an oversized subject or text among them
// refuses the whole list, as does an unknown kind.
errs::Result<std::vector<domain::customermail::Template>> CatalogueItems(
    const std::vector<MailCatalogueRow>& rows, std::string_view kind);

// Plain lines wrapped into paragraphs; lines already inside a paragraph
// kept as they are.
std::string WrapMailBlocks(std::string_view text);

// Fills every placeholder of the template.
errs::Result<std::string> RenderMailText(std::string_view tmpl, const MailValues& values);

struct MailContent {
  // Plain text: the values' HTML entities decoded.
  std::string subject{};
  std::string text{};
};
errs::Result<MailContent> RenderMailContent(std::string_view subject, std::string_view text,
                                            const MailValues& values);

// Whether some placeholder of text names exactly that name.
bool HasMailPlaceholder(std::string_view text, std::string_view name);

// The values of a record (an order or a prescription) and the pharmacy
// object; origin is the dashboard's "https://" address.
MailValues BuildMailValues(const jsonx::Value& record, const jsonx::Value& pharmacy,
                           std::string_view origin);

// The text at a dotted path of nested objects; empty when missing.
std::string ValueAt(const jsonx::Value& object, std::string_view path);
// An anchor to an http or https address; empty for any other address.
std::string MailLink(std::string_view address, std::string_view text);
// dd.mm.yyyy in the pharmacy's zone; empty when unreadable.
std::string MailDate(std::string_view value);
// 9.876,50 € (no-break space before the sign); empty when unreadable.
std::string MailAmount(std::string_view value);
// Numeric references and the entities amp, lt, gt, quot, apos and nbsp.
std::string DecodeHtmlEntities(std::string_view text);

}  // namespace kalvento::integrations::telemedicine
