// The interim transport's writes: status writes, cancellations with their
// optional customer mail, the order documents and the shipment data.

#include <string>
#include <utility>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/orders/order_error.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
using jsonx::Value;

namespace {

// A status write as the domain asks for it, through the transport.
class InterimWriter final : public orders::Writer {
 public:
  explicit InterimWriter(std::shared_ptr<Interim> in) : in_(std::move(in)) {}

  // Passes the write on to Interim::SetStatus and builds the domain result from its outcome
  // together with the target asked for, because the outcome built there carries flags but no
  // status. A failure goes through NotFoundAsDomain first, so callers can test for the domain's
  // own not-found error instead of the shop's.
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override {
    auto outcome = in_->SetStatus(c, tenant, number.String(), StatusWriteFor(target, options));
    if (!outcome) return errs::Fail(NotFoundAsDomain(outcome.error()));
    return StatusResultOf(*outcome, target);
  }

 private:
  std::shared_ptr<Interim> in_;
};

// Shipment data taken from an order read through Interim. Nothing is kept between calls, so two
// calls for the same order mean two calls of Interim::Order.
class InterimShipments final : public domain::shipping::ShipmentSource {
 public:
  explicit InterimShipments(std::shared_ptr<Interim> in) : in_(std::move(in)) {}

  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view order) override {
    KV_ASSIGN_OR_RETURN(const shop::Order read, in_->Order(c, tenant, order));
    return AuthoritativeShipmentOf(read);
  }

 private:
  std::shared_ptr<Interim> in_;
};

// The order's document as the dashboard files it.
const std::string& OrderDocument(const shop::Order& o) {
  // An order without a doc_id is filed under its shop id, so id-A-100 is the document id of such
  // an order. The result refers into the order passed in, which must outlive it.
  return o.doc_id.empty() ? o.id : o.doc_id;
}

enum class DocKind { kInvoice, kConfirmation };

// The id of the invoice or the order confirmation the billing state leaves;
// empty when the order has none of that kind.
std::string DocumentID(const shop::Order& o, DocKind kind) {
  const OrderBilling& b = o.billing;
  const bool invoice = kind == DocKind::kInvoice;
  // An invoice id settles both kinds and the remaining references are not looked at: with
  // invoice_id "inv" and doc_id "doc" the invoice is "inv" and the confirmation "doc".
  if (!b.invoice_id.empty()) return invoice ? b.invoice_id : OrderDocument(o);
  // With neither an invoice id nor an invoice number there is no invoice, and a cancellation
  // reference changes nothing: the order document is the confirmation.
  if (b.invoice_number.empty()) return invoice ? std::string() : OrderDocument(o);
  const bool storno_id = !b.cancellation_id.empty();
  const bool storno_nr = !b.cancellation_number.empty();
  // An invoice exists only as the order document when both cancellation
  // references or neither are set; the confirmation only when a
  // cancellation id stands alone.
  if (storno_id == storno_nr) return invoice ? OrderDocument(o) : std::string();
  // Exactly one cancellation reference is set from here on. The id alone leaves the confirmation;
  // the number alone falls through and leaves neither document.
  if (storno_id) return invoice ? std::string() : OrderDocument(o);
  return {};
}

// Builds the one error the document methods return for a missing document. It carries the code
// document.not_found for the outside and wraps kErrNoSuchDocument for errs::Is, while the detail
// is message text.
errs::Error NoDocument(std::string detail) {
  return apperr::NotFound("document.not_found")
      .Wrap(errs::Errorf("%w: %s", kErrNoSuchDocument, detail));
}

// Encoding happens here, so callers put raw values into the query. A document id such as "rx 1"
// travels as rx+1.
std::string DocumentPath(std::string_view route, urlx::Values query) {
  return std::string(route) + "?" + query.Encode();
}

}  // namespace

// Fetches documents as strings over the dashboard session. Invoices, confirmations and an order's
// prescription need an order read first to learn the document id; PrescriptionDocument is given
// the id and skips that read.
class InterimDocuments final : public orders::DocumentSource {
 public:
  explicit InterimDocuments(std::shared_ptr<Interim> in) : in_(std::move(in)) {}

  errs::Result<std::string> Invoice(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view order) override {
    return OrderDoc(c, tenant, order, DocKind::kInvoice);
  }
  errs::Result<std::string> OrderConfirmation(const ctx::Context& c, const tenant::ID& tenant,
                                              std::string_view order) override {
    return OrderDoc(c, tenant, order, DocKind::kConfirmation);
  }
  errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view order) override {
    KV_ASSIGN_OR_RETURN(const shop::Order read, in_->Order(c, tenant, order));
    // The document id comes from the order, so without one there is nothing to ask for and the
    // method stops before any document request.
    if (read.prescription_doc_id.empty()) {
      return errs::Fail(NoDocument(std::string(order) + " carries no prescription document"));
    }
    urlx::Values q;
    q.Set("docId", read.prescription_doc_id);
    q.Set("orderNr", std::string(order));
    return in_->session_->Document(c, DocumentPath(kPrescriptionDocPath, std::move(q)));
  }
  errs::Result<std::string> PrescriptionDocument(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view key) override {
    // This path makes no order read and uses the tenant for nothing else, so the comparison with
    // the owner has to happen here. Without it the owner's session would serve a call made for a
    // different tenant.
    KV_TRY(RequireTenant(in_->owner_, tenant));
    if (key.empty()) return errs::Fail(NoDocument("no document id"));
    urlx::Values q;
    q.Set("docId", std::string(key));
    // No order number is known on this path, so the query carries a file name where Prescription
    // sends orderNr.
    q.Set("filename", "rezept");
    return in_->session_->Document(c, DocumentPath(kPrescriptionDocPath, std::move(q)));
  }

 private:
  // Shared path of Invoice and OrderConfirmation: read the order, let DocumentID choose the id
  // from its billing state, then fetch. The kind affects the choice of id and the error text, not
  // the route.
  errs::Result<std::string> OrderDoc(const ctx::Context& c, const tenant::ID& tenant,
                                     std::string_view order, DocKind kind) {
    KV_ASSIGN_OR_RETURN(const shop::Order read, in_->Order(c, tenant, order));
    const std::string id = DocumentID(read, kind);
    // An empty id is DocumentID's way of saying that the order has no such document. The error
    // names order and kind, for example "A-100 carries no invoice".
    if (id.empty()) {
      return errs::Fail(NoDocument(std::string(order) + " carries no " +
                                   (kind == DocKind::kInvoice ? "invoice" : "order confirmation")));
    }
    urlx::Values q;
    q.Set("docId", id);
    q.Set("orderNr", std::string(order));
    return in_->session_->Document(c, DocumentPath(kOrderDocPath, std::move(q)));
  }

  std::shared_ptr<Interim> in_;
};

std::shared_ptr<orders::DocumentSource> Interim::Documents() {
  // Locking self_ gives the adapter shared ownership, so the Interim stays alive for as long as
  // someone holds the returned object. Shipments and Writer work the same way.
  return std::make_shared<InterimDocuments>(self_.lock());
}
std::shared_ptr<domain::shipping::ShipmentSource> Interim::Shipments() {
  return std::make_shared<InterimShipments>(self_.lock());
}
std::shared_ptr<orders::Writer> Interim::Writer() {
  return std::make_shared<InterimWriter>(self_.lock());
}

// Finds the id that the dashboard write needs as order_id. An id the caller gives is returned as
// it stands, without a read and without comparing it with the number; otherwise the order is read
// for the owner.
errs::Result<std::string> Interim::ResolveShopID(const ctx::Context& c, std::string_view number,
                                                 std::string_view given) {
  if (!given.empty()) return std::string(given);
  KV_ASSIGN_OR_RETURN(const shop::Order read, Order(c, owner_, number));
  // An order without an id cannot be addressed in a write, so this is a refusal and not an empty
  // order_id in the body.
  if (read.id.empty()) {
    return errs::Fail(apperr::New("order.cancel_not_possible").Wrap(kErrRefused));
  }
  return read.id;
}

// Renders the customer mail before anything is written. It returns an empty OrderMail when no mail
// is wanted, when neither template nor text was given, or when the write will be withheld; Put
// then sends empty strings for subject and text.
errs::Result<OrderMail> Interim::RenderMail(const ctx::Context& c, std::string_view number,
                                            std::string_view shop_id, const StatusWrite& write) {
  const bool wanted = write.send_mail || write.send_bcc;
  // Subject and text count as given once they are set, even to an empty string, while a template
  // id has to be non-empty.
  const bool given = !write.mail_template_id.empty() || write.mail_subject || write.mail_text;
  if (!wanted || !given || dry_run_) return OrderMail{};
  if (rehearsing_) {
    KV_ASSIGN_OR_RETURN(const bool rehearsal, rehearsing_(c, owner_));
    if (rehearsal) return OrderMail{};
  }
  // Checked after the withheld cases, so a dry run or a rehearsal succeeds without a renderer. A
  // real write with mail content fails here, before the status changes.
  if (!mail_) return errs::Fail(apperr::New("order.mail_unsupported").Wrap(kErrMailUnsupported));
  return mail_->RenderOrderMail(c, number, shop_id, write.mail_template_id, write.mail_subject,
                                write.mail_text);
}

// Sends the status to the dashboard and judges the answer. True means the write was withheld and
// nothing was sent; false means the platform confirmed it; every other outcome is an error.
errs::Result<bool> Interim::Put(const ctx::Context& c, orders::Status status,
                                std::string_view shop_id, const StatusWrite& write,
                                const OrderMail& mail) {
  Value body = Value::MakeObject();
  body.Add("status", Value::String(std::string(status.String())));
  body.Add("order_id", Value::String(std::string(shop_id)));
  body.Add("type", Value::String("reservation"));
  body.Add("sendMailToCustomer", Value::Bool(write.send_mail));
  body.Add("sendBccToPharmacy", Value::Bool(write.send_bcc));
  body.Add("mailSubject", Value::String(mail.subject));
  body.Add("mailTxt", Value::String(mail.text));
  // The dry run comes first, so rehearsing_ is not asked when the answer could make no difference.
  if (dry_run_) return true;
  if (rehearsing_) {
    KV_ASSIGN_OR_RETURN(const bool rehearsal, rehearsing_(c, owner_));
    if (rehearsal) return true;
  }
  KV_ASSIGN_OR_RETURN(const Value answer, session_->Write(c, kDashboardWritePath, body));
  // By the time this is used the request has gone out. The error therefore says that the answer
  // did not confirm the write, not that the platform left the order unchanged.
  const auto refused = [] {
    return errs::Fail(apperr::New("partner.unexpected_response").Wrap(kErrRefused));
  };
  // When "ok" is present it decides alone: anything but a boolean true is refused, even if the
  // message beside it echoes the right status.
  if (const Value* ok = partneranswer::Present(answer, "ok")) {
    if (!ok->is_bool() || !ok->bool_value()) return refused();
    return false;
  }
  const Value* message = partneranswer::Present(answer, "message");
  const Value* data = message != nullptr ? partneranswer::Present(*message, "data") : nullptr;
  if (data == nullptr) return refused();
  // Without "ok" the answer has to echo the write. For a write of "inprocess",
  // message.data.reservation must be exactly "inprocess".
  const partneranswer::StringMember reservation = partneranswer::StringOf(*data, "reservation");
  if (!reservation.ok || reservation.value != status.String()) return refused();
  // The id is lenient text: a string or a bare scalar.
  std::string id;
  if (const Value* raw = partneranswer::Present(*data, "id")) {
    if (raw->is_string() || raw->is_number()) {
      id = raw->text();
    } else if (raw->is_bool()) {
      id = raw->bool_value() ? "true" : "false";
    } else {
      return refused();
    }
  }
  // An absent or empty id is accepted, since the status already matched. A given id must be the
  // one written to: the number 17 is read as "17" and refused for id-A-100.
  if (!id.empty() && id != shop_id) return refused();
  return false;
}

// The order of steps matters: tenant and status are checked before any request, the shop id is
// needed by both mail and write, and the mail is rendered before Put so that a failed mail leaves
// the status untouched.
errs::Result<StatusOutcome> Interim::SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                               std::string_view number, const StatusWrite& write) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // Cancellation is not settable here and has its own way in through CancelOrder.
  if (!write.to.IsSettable()) {
    return errs::Fail(apperr::New("order.status_not_settable").Wrap(CannotWriteStatus()));
  }
  KV_ASSIGN_OR_RETURN(const std::string shop_id, ResolveShopID(c, number, write.id));
  auto mail = RenderMail(c, number, shop_id, write);
  // The error is marked as an unsent mail, so callers can tell it from a failed status write.
  if (!mail) return errs::Fail(domain::customermail::Unsent(mail.error()));
  KV_ASSIGN_OR_RETURN(const bool withheld, Put(c, write.to, shop_id, write, *mail));
  return StatusOutcome{
      .cache_pending = false, .updated = true, .via_dashboard = true, .simulated = withheld};
}

// Runs the same steps as SetStatus with the status fixed to canceled, and so without the settable
// check, which would refuse that status.
errs::Result<void> Interim::CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const orders::CancelTarget& target,
                                        const orders::CancelOptions& options) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  const std::string& number = target.number.String();
  // A default-made CancelTarget holds an empty number. It is stopped here even when a shop id is
  // given.
  if (number.empty()) return errs::Fail(orders::Raise("validation.malformed"));
  KV_ASSIGN_OR_RETURN(const std::string shop_id, ResolveShopID(c, number, target.shop_id));
  const StatusWrite write{.to = orders::kStatusCanceled,
                          .id = shop_id,
                          .send_mail = options.send_mail,
                          .send_bcc = options.send_bcc,
                          .mail_template_id = options.mail_template_id,
                          .mail_subject = options.mail_subject,
                          .mail_text = options.mail_text};
  auto mail = RenderMail(c, number, shop_id, write);
  if (!mail) return errs::Fail(domain::customermail::Unsent(mail.error()));
  // Put's withheld flag is dropped because this method returns no value: a cancellation in a dry
  // run reports plain success.
  KV_TRY(Put(c, orders::kStatusCanceled, shop_id, write, *mail));
  return {};
}

}  // namespace kalvento::integrations::shop
