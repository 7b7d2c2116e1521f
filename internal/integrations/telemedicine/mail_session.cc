// Customer mails over a pharmacy's dashboard session: the template
// catalogue, the record a mail is about, the sealed payment link and the
// rendering. A mail that would go out with a hole is refused.

#include "internal/integrations/telemedicine/mail_session.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {
namespace {

namespace cm = domain::customermail;

constexpr std::string_view kCataloguePath = "/api/v1/views/emailtemplates/full-list/";
constexpr std::size_t kCatalogueLimit = 2 << 20;
constexpr std::string_view kSealPath = "/api/account/dashboard/pharmacy/micropayseal";
constexpr std::string_view kConfirmLink = "ORDER_CONFIRM_LINK";
constexpr std::string_view kPaymentPlaceholders[] = {"PAYMENT_URL", "MICROPAYMENT_URL"};

struct CatalogueAnswer {
  struct Data {
    // Absent and null both refuse the catalogue.
    std::optional<std::vector<MailCatalogueRow>> templates{};
    jsonx::Value pharmacy{};
    static const jsonx::Fields<Data>& JsonFields() {
      static const jsonx::Fields<Data> f{jsonx::Field<&Data::templates>("templates"),
                                         jsonx::Field<&Data::pharmacy>("pharmacy")};
      return f;
    }
  };
  Data data{};
  static const jsonx::Fields<CatalogueAnswer>& JsonFields() {
    static const jsonx::Fields<CatalogueAnswer> f{jsonx::Field<&CatalogueAnswer::data>("data")};
    return f;
  }
};

struct SealRequest {
  std::string email{};
  std::string order_id{};
  static const jsonx::Fields<SealRequest>& JsonFields() {
    static const jsonx::Fields<SealRequest> f{jsonx::Field<&SealRequest::email>("email"),
                                              jsonx::Field<&SealRequest::order_id>("order_id")};
    return f;
  }
};

struct SealAnswer {
  std::string sealed_url{};
  static const jsonx::Fields<SealAnswer>& JsonFields() {
    static const jsonx::Fields<SealAnswer> f{jsonx::Field<&SealAnswer::sealed_url>("sealedUrl")};
    return f;
  }
};

bool KnownKind(std::string_view kind) {
  return kind == kMailKindReservation || kind == kMailKindPrescription;
}

bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

bool Uses(const std::string& subject, const std::string& text, std::string_view name) {
  return HasMailPlaceholder(subject, name) || HasMailPlaceholder(text, name);
}

// A prescription names its customer only inside the request data; the
// values read the order's "customer" shape.
void NormalisePrescriptionMailCustomer(jsonx::Value& record) {
  const jsonx::Value* present = record.Find("customer");
  if (present != nullptr && present->is_object()) return;
  const auto at = [&record](std::string_view path) {
    return ValueAt(record, "requestData.customer." + std::string(path));
  };
  jsonx::Value customer = jsonx::Value::MakeObject();
  customer.Add("firstName", jsonx::Value::String(at("firstname")));
  customer.Add("lastName", jsonx::Value::String(at("lastname")));
  customer.Add("email", jsonx::Value::String(at("email")));
  customer.Add("phone", jsonx::Value::String(at("phone")));
  customer.Add("street", jsonx::Value::String(std::string(textfold::TrimSpace(
                             at("homeAddress.streetName") + " " + at("homeAddress.houseNr")))));
  customer.Add("plz", jsonx::Value::String(at("homeAddress.postalCode")));
  customer.Add("city", jsonx::Value::String(at("homeAddress.city")));
  std::erase_if(record.object(), [](const auto& member) { return member.name == "customer"; });
  record.Add("customer", std::move(customer));
}

}  // namespace

const jsonx::Fields<MailCatalogueRow>& MailCatalogueRow::JsonFields() {
  using R = MailCatalogueRow;
  static const jsonx::Fields<R> f{
      jsonx::Field<&R::key>("key"),
      jsonx::Field<&R::name>("name"),
      jsonx::Field<&R::tab>("tab"),
      jsonx::Field<&R::subject>("subject"),
      jsonx::Field<&R::template_text>("template"),
      jsonx::Field<&R::customised>("c_active"),
  };
  return f;
}

errs::Result<Mails::MailCatalogue> Mails::FetchMailCatalogue(const ctx::Context& c) {
  CatalogueAnswer answer;
  // Paced as every JSON exchange of a mail is.
  auto done = x_.GetJSONProbe(c, std::string(kCataloguePath) + s_.conn.State().pharmacy_id,
                              kCatalogueLimit, DecodeInto(answer));
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  jsonx::Value& pharmacy = answer.data.pharmacy;
  if (!answer.data.templates || !pharmacy.is_object() || pharmacy.object().empty()) {
    return errs::Fail(MailFault());
  }
  if (const std::string id = ValueAt(pharmacy, "id");
      !id.empty() && id != s_.conn.State().pharmacy_id) {
    return errs::Fail(MailFault());
  }
  return MailCatalogue{.rows = std::move(*answer.data.templates), .pharmacy = std::move(pharmacy)};
}

errs::Result<MailContent> Mails::RenderStatusMail(const ctx::Context& c, std::string_view kind,
                                                  std::string_view number, std::string_view id,
                                                  std::string_view template_id,
                                                  const std::optional<std::string>& subject,
                                                  const std::optional<std::string>& text) {
  if (template_id.empty() && !subject && !text) return MailContent{};
  if (!KnownKind(kind)) return errs::Fail(MailFault());
  KV_ASSIGN_OR_RETURN(MailCatalogue catalogue, FetchMailCatalogue(c));
  KV_ASSIGN_OR_RETURN(const std::vector<cm::Template> templates,
                      CatalogueItems(catalogue.rows, kind));
  std::string mail_subject, mail_text;
  if (!template_id.empty()) {
    const auto it = std::find_if(templates.begin(), templates.end(),
                                 [&](const cm::Template& t) { return t.id == template_id; });
    if (it == templates.end()) return errs::Fail(MailFault());
    mail_subject = it->subject;
    mail_text = it->text;
  }
  if (subject) mail_subject = *subject;
  if (text) mail_text = *text;
  if (Blank(mail_subject) || Blank(mail_text) || mail_subject.size() > kMaxMailSubjectBytes ||
      mail_text.size() > kMaxMailTextBytes || number.empty() || id.empty()) {
    return errs::Fail(MailFault());
  }

  const bool order = kind == kMailKindReservation;
  const std::string_view field = order ? "orderNr" : "partnerId";
  ViewEnvelope<jsonx::Value> found;
  auto looked_up = x_.CallJSON(
      c, "POST",
      std::string(order ? kOrderLookup : kPrescriptionLookup) + s_.conn.State().pharmacy_id,
      SingleRowLookup(std::string(field), order ? "is" : "contains", std::string(number)),
      DecodeInto(found));
  if (!looked_up) return errs::Fail(UpstreamFault(looked_up.error()));
  const jsonx::Value* single = found.Single();
  if (single == nullptr || ValueAt(*single, "id") != id || ValueAt(*single, field) != number) {
    return errs::Fail(MailFault());
  }
  jsonx::Value record = *single;
  if (!order) NormalisePrescriptionMailCustomer(record);

  MailValues values = BuildMailValues(record, catalogue.pharmacy, s_.Origin());
  if (Uses(mail_subject, mail_text, kConfirmLink) && values[std::string(kConfirmLink)].empty()) {
    return errs::Fail(MailFault());
  }
  for (std::string_view name : kPaymentPlaceholders) values[std::string(name)] = "";
  KV_TRY(RenderMailContent(mail_subject, mail_text, values));

  const bool payment =
      std::any_of(std::begin(kPaymentPlaceholders), std::end(kPaymentPlaceholders),
                  [&](std::string_view name) { return Uses(mail_subject, mail_text, name); });
  if (payment) {
    SealRequest request{.email = ValueAt(record, "customer.email"),
                        .order_id = ValueAt(record, "orderNr")};
    if (request.email.empty() || request.order_id.empty()) return errs::Fail(MailFault());
    SealAnswer sealed;
    auto sent = x_.CallJSON(c, "POST", kSealPath, jsonx::Encode(request), DecodeInto(sealed));
    if (!sent) return errs::Fail(UpstreamFault(sent.error()));
    // Two slashes would name another host.
    if (!sealed.sealed_url.starts_with("/") || sealed.sealed_url.starts_with("//")) {
      return errs::Fail(MailFault());
    }
    const std::string link = MailLink(s_.Origin() + sealed.sealed_url, "hier");
    for (std::string_view name : kPaymentPlaceholders) values[std::string(name)] = link;
  }
  return RenderMailContent(mail_subject, mail_text, values);
}

errs::Result<std::vector<cm::Template>> Vododedi::MailTemplates(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                std::string_view kind) {
  auto found = SessionOf(c, pharmacy);
  if (!found) return errs::Fail(UpstreamFault(found.error()));
  PharmacySession& s = **found;
  std::vector<cm::Template> templates;
  KV_TRY(s.sign_in.SignedInGated(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const Mails::MailCatalogue catalogue, s.mails.FetchMailCatalogue(c));
    KV_ASSIGN_OR_RETURN(templates, CatalogueItems(catalogue.rows, kind));
    return {};
  }));
  return templates;
}

errs::Result<MailContent> DashboardSession::RenderOrderMail(
    const ctx::Context& c, std::string_view number, std::string_view order_id,
    std::string_view template_id, const std::optional<std::string>& subject,
    const std::optional<std::string>& text) {
  if (template_id.empty() && !subject && !text) return MailContent{};
  MailContent mail;
  KV_TRY(session_->sign_in.SignedInGated(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(mail,
                        session_->mails.RenderStatusMail(c, kMailKindReservation, number, order_id,
                                                         template_id, subject, text));
    return {};
  }));
  return mail;
}

}  // namespace kalvento::integrations::telemedicine
