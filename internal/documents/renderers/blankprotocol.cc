/*
 * Prints an order's filling protocol before anything is weighed. BlankFormsOf gathers the sources;
 * Document parses the number, lets the blank service load the order as a form, asks for
 * demonstration mode and letterhead, and passes BlankRecordOf's record to the generator. A bad
 * number, a refused form and an incomplete setup come back as print faults of the filling
 * protocol, while errors from the demonstration and letterhead sources are returned unchanged.
 */
#include "internal/documents/renderers/blankprotocol.h"

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/error.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::documents::renderers {
namespace {

namespace blank = domain::printing::blank;
namespace pr = documents::protocol;

// A refusal of the form becomes the print fault of the filling protocol;
// its position is not carried over.
errs::Error BlankFault(const errs::Error& err) {
  // Only a blank::Error is translated; any other error keeps its identity for the caller.
  if (auto refusal = errs::As<blank::Error>(err)) {
    return domain::printing::RefuseOutOfRange(refusal->Code(), domain::doctype::kProtocol,
                                              refusal->Max());
  }
  return err;
}

}  // namespace

pr::Record BlankRecordOf(const blank::Form& form, std::string recorded_at) {
  pr::Record r;
  r.order_number = form.order.String();
  r.first_name = form.customer.first_name;
  r.last_name = form.customer.last_name;
  r.recorded_at = std::move(recorded_at);
  r.no_weighing = true;
  r.kind = form.kind;
  std::int64_t total = 0;
  for (const blank::Line& line : form.lines) {
    r.items.push_back(pr::Item{line.name, line.grams, std::nullopt, "", line.kind});
    total += line.grams.Milligrams();
  }
  // The sum is built in whole milligrams, so 1500 and 2250 give exactly 3750, or 3,75 g. A form
  // without lines leaves the target unset instead of stating zero.
  if (!form.lines.empty()) r.expected_grams = domain::weighing::Mass(total);
  // With several positions no single name would fit the whole form, so the field stays empty.
  if (form.lines.size() == 1) r.product_name = form.lines.front().name;
  return r;
}

std::optional<BlankProtocols> BlankFormsOf(
    std::shared_ptr<const domain::weighing::OrderSource> orders, LetterheadFunc letterhead,
    TemplatesFunc templates, DemoFunc demo, clock::NowFunc now, const date::time_zone* loc) {
  // Without the pharmacy's zone the forms date in the machine's.
  if (loc == nullptr) loc = clock::Local();
  // Document dereferences orders_ and calls letterhead_ without testing them, so it depends on
  // this check.
  if (!orders || !letterhead) return std::nullopt;
  if (!templates) {
    logx::Default().Warn(
        "app: the blank working form was built without the pharmacy's protocol wording");
  }
  BlankProtocols b;
  b.orders_ = std::move(orders);
  b.letterhead_ = std::move(letterhead);
  b.templates_ = std::move(templates);
  b.demo_ = std::move(demo);
  b.now_ = std::move(now);
  b.loc_ = loc;
  return b;
}

errs::Result<OrderDocument> BlankProtocols::Document(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     std::string_view order) const {
  const auto number = domain::weighing::ParseOrderNumber(order);
  if (!number) {
    return errs::Fail(domain::printing::Refuse("validation.required", domain::doctype::kProtocol));
  }
  const blank::Service service(*orders_);
  auto form = service.Form(c, tenant, blank::Request{*number});
  if (!form) return errs::Fail(BlankFault(form.error()));
  // Tested after the form, so a faulty order is reported as such even where this function is
  // missing.
  if (!demo_) {
    return errs::Fail(
        domain::printing::Refuse("internal.not_implemented", domain::doctype::kProtocol));
  }
  KV_ASSIGN_OR_RETURN(const bool demo, demo_(c));
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead head, letterhead_(c, tenant));
  if (head.name.empty()) {
    return errs::Fail(
        domain::printing::Refuse("internal.not_implemented", domain::doctype::kProtocol));
  }
  const std::string printed_at = now_ ? ProtocolInstant(now_(), loc_) : "";

  pr::Options options;
  options.pharmacy = {head.name, head.street, head.zip, head.city};
  options.demo = demo;
  options.blank = true;
  options.wording = ProtocolWording(c, tenant, templates_);
  options.location = loc_;
  // The name uses the parsed number, not the caller's text: " A-1001 " still ends in "-A-1001".
  return OrderDocument{"abfuellprotokoll-blanko-" + form->order.String(), "application/pdf",
                       pr::Generate(BlankRecordOf(*form, printed_at), options)};
}

}  // namespace kalvento::documents::renderers
