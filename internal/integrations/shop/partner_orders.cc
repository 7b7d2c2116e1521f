// The partner endpoints that act on single orders: the batch read, the
// reservation status write, cancellation and the shipment purchase.

#include <array>
#include <span>
#include <utility>

#include "internal/domain/orders/source.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/wire.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::integrations::shop {

using partneranswer::Refused;
using partneranswer::TrimmedCopy;

namespace {

// "The order is not known to the shop", which the orders domain also reads
// as its own not-found, so that a fallback route may take over.
class UnknownOrder final : public errs::Node {
 public:
  // Holding both errors as causes lets errs::Is match either one, while the message is that of the
  // first alone.
  UnknownOrder() : causes_{kErrOrderNotKnown, domain::orders::kErrNotFound} {}
  std::string Message() const override { return kErrOrderNotKnown.Message(); }
  std::span<const errs::Error> Causes() const override { return causes_; }

 private:
  std::array<errs::Error, 2> causes_;
};

}  // namespace

errs::Error partneranswer::OrderNotKnown() { return errs::Error(std::make_shared<UnknownOrder>()); }

// Gives one row per requested number, in the order of the request. A number the platform does not
// know is a row without an order, not a failure; any answer that does not fit the request fails
// the whole batch.
errs::Result<std::vector<BatchOrder>> PartnerClient::OrderBatch(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::vector<std::string>& numbers) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (numbers.empty() || numbers.size() > kMaxBatchOrders) {
    return errs::Fail(apperr::New("validation.malformed"));
  }
  jsonx::Value list = jsonx::Value::MakeArray();
  for (const std::string& n : numbers) {
    // The length counts characters, not bytes: 80 times "ü" takes 160 bytes and still passes.
    // Validity is tested first, so that only well-formed text is counted.
    if (n.empty() || !utf8::Valid(n) || utf8::RuneCount(n) > kMaxBatchNumberChars) {
      return errs::Fail(apperr::New("validation.malformed"));
    }
    list.array().push_back(jsonx::Value::String(n));
  }
  jsonx::Value body = jsonx::Value::MakeObject();
  body.Add("orderNumbers", std::move(list));
  jsonx::Value data;
  KV_TRY(Call(c, "POST", "/orders/batch", nullptr, &body, &data));

  const jsonx::Value* entries = partneranswer::Present(data, "orders");
  // The equal size is what allows the loop below to index the entries by the position of the
  // number.
  if (entries == nullptr || !entries->is_array() || entries->array().size() != numbers.size()) {
    return errs::Fail(Refused());
  }
  std::vector<BatchOrder> out;
  out.reserve(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const jsonx::Value& entry = entries->array()[i];
    const auto number = partneranswer::StringOf(entry, "orderNumber");
    // Entries are matched by position and echoed number together: for a request of A, B an answer
    // of B, A is refused, although it names both.
    if (!entry.is_object() || !number.ok || number.value != numbers[i]) {
      return errs::Fail(Refused());
    }
    const jsonx::Value* member = entry.Find("order");
    // A missing member is a malformed answer; an explicit null is how the platform says that it
    // does not know the order.
    if (member == nullptr) return errs::Fail(Refused());
    BatchOrder row{numbers[i], std::nullopt};
    if (!member->is_null()) {
      auto wire = DecodeWireOrder(partneranswer::TextOf(*member));
      if (!wire) return errs::Fail(Refused());
      shop::Order order = OrderFromWire(*wire);
      // The order inside carries a number of its own, checked apart from the entry's: an entry for
      // A may not wrap order C.
      if (order.number != numbers[i]) {
        return errs::Fail(apperr::New("partner.unexpected_response"));
      }
      row.order = std::move(order);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Gives whether the platform reports a change. Pharmacy and rehearsal are the caller's to check
// beforehand, as CancelOrder does.
errs::Result<bool> PartnerClient::WriteReservationStatus(const ctx::Context& c,
                                                         std::string_view number,
                                                         domain::orders::Status status) const {
  // The trimmed form is used for both the path and the echo, so " A-100 " matches an echoed
  // "A-100".
  const std::string trimmed = TrimmedCopy(number);
  const std::string word(status.String());
  jsonx::Value body = jsonx::Value::MakeObject();
  body.Add("reservationStatus", jsonx::Value::String(word));
  jsonx::Value data;
  // Escaping keeps a slash in the number from splitting the path: "A/102 ü" is sent as
  // A%2F102%20%C3%BC.
  KV_TRY(
      Call(c, "PATCH", "/orders/" + urlx::PathEscape(trimmed) + "/status", nullptr, &body, &data));
  const auto echoed = partneranswer::StringOf(data, "orderNumber");
  const auto status_word = partneranswer::StringOf(data, "reservationStatus");
  const jsonx::Value* updated = partneranswer::Present(data, "updated");
  // Only a wrong type is refused here. A missing orderNumber or reservationStatus reads as an
  // empty string and passes.
  if (!echoed.ok || !status_word.ok || (updated != nullptr && !updated->is_bool())) {
    return errs::Fail(Refused());
  }
  // An empty echo says nothing and is accepted; one that names another order or status means that
  // the answer does not belong to this write.
  if ((!echoed.value.empty() && echoed.value != trimmed) ||
      (!status_word.value.empty() && status_word.value != word)) {
    return errs::Fail(apperr::New("order.source_mismatch"));
  }
  // Without an updated member the write counts as not having changed anything.
  return updated != nullptr && updated->bool_value();
}

// Malformed targets and mail requests are refused before the rehearsal question, so a rehearsal
// reports them just as a real run does.
errs::Result<void> PartnerClient::CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const domain::orders::CancelTarget& target,
                                              const domain::orders::CancelOptions& options) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (target.number.IsZero()) return errs::Fail(apperr::New("validation.malformed"));
  // The partner API sends no mails.
  if (options.send_mail || options.send_bcc) {
    return errs::Fail(apperr::New("order.mail_unsupported").Wrap(kErrMailUnsupported));
  }
  // If the question itself fails, the cancellation fails too and nothing is sent; it never falls
  // back to a real write.
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, pharmacy));
  if (rehearsing) return {};
  KV_ASSIGN_OR_RETURN(const bool updated, WriteReservationStatus(c, target.number.String(),
                                                                 domain::orders::kStatusCanceled));
  // The cause matches both kErrOrderNotKnown and the domain's kErrNotFound.
  if (!updated) {
    return errs::Fail(
        apperr::New("order.cancel_not_possible").Wrap(partneranswer::OrderNotKnown()));
  }
  return {};
}

// Failures split at the moment of sending: those before it are wrapped by MakeNotSentRefusal, so
// the caller knows that no label can have been bought, and those after it are passed on unwrapped.
errs::Result<carrier::ShipmentAnswer> PartnerClient::CreateShipment(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    std::string_view order,
                                                                    std::string_view body) {
  // Spelled out instead of using KV_TRY, which would pass the error on without the not-sent mark.
  if (auto ok = RequireTenant(owner_, pharmacy); !ok) {
    return errs::Fail(MakeNotSentRefusal(ok.error()));
  }
  const std::string number = TrimmedCopy(order);
  if (number.empty()) return errs::Fail(MakeNotSentRefusal(apperr::New("validation.required")));
  // This only builds the request; Exchange below is what sends it, so a failure here still counts
  // as not sent.
  auto request = Request("POST", "/orders/" + urlx::PathEscape(number) + "/shipments", nullptr,
                         std::string(body));
  if (!request) return errs::Fail(MakeNotSentRefusal(request.error()));
  // Past this point the label may have been bought: no failure says
  // otherwise.
  KV_ASSIGN_OR_RETURN(Answer answer, Exchange(c, std::move(*request)));
  // An answer whose body breaks off still says by its status what the
  // platform did (a label bought, a refusal): the status goes to the caller
  // alone, without the part of the body that arrived and without a fault
  // that would hide it.
  if (answer.read_error) return carrier::ShipmentAnswer{answer.status, std::string()};
  // A refusal by status is an answer, not an error: a 422 reaches the caller with its body.
  return carrier::ShipmentAnswer{answer.status, std::move(answer.body)};
}

}  // namespace kalvento::integrations::shop
