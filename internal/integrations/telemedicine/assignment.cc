// Prescription-to-order links: the read that checks both records on the
// dashboard, the write, and the patch that keeps the held prescription
// list current once the dashboard shows the link.

#include "internal/domain/prescriptions/assignment.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

// The paging part of a lookup body. SingleRowLookup leaves the defaults alone, so a lookup asks
// for the first page and no other.
struct LookupPage {
  int page = 1;
  int page_size = kCrawlPageSize;
  // The field table is a function-local static: built on the first call, then shared by every
  // later one.
  static const jsonx::Fields<LookupPage>& JsonFields() {
    static const jsonx::Fields<LookupPage> f{jsonx::Field<&LookupPage::page>("page"),
                                             jsonx::Field<&LookupPage::page_size>("pageSize")};
    return f;
  }
};
// The members without a condition are still sent with their defaults, so the body carries
// "quickFilterValues":[] and both operators even when there is a single filter item.
struct LookupFilters {
  std::vector<FilterItem> items{};
  std::string logic_operator = "and";
  std::vector<std::string> quick_filter_values{};
  std::string quick_filter_logic_operator = "and";
  static const jsonx::Fields<LookupFilters>& JsonFields() {
    using L = LookupFilters;
    static const jsonx::Fields<L> f{
        jsonx::Field<&L::items>("items"), jsonx::Field<&L::logic_operator>("logicOperator"),
        jsonx::Field<&L::quick_filter_values>("quickFilterValues"),
        jsonx::Field<&L::quick_filter_logic_operator>("quickFilterLogicOperator")};
    return f;
  }
};
struct LookupRequest {
  LookupPage pagination{};
  LookupFilters filters{};
  static const jsonx::Fields<LookupRequest>& JsonFields() {
    static const jsonx::Fields<LookupRequest> f{
        jsonx::Field<&LookupRequest::pagination>("pagination"),
        jsonx::Field<&LookupRequest::filters>("filters")};
    return f;
  }
};

struct OrderCustomer {
  std::string first_name{};
  std::string last_name{};
  static const jsonx::Fields<OrderCustomer>& JsonFields() {
    static const jsonx::Fields<OrderCustomer> f{
        jsonx::Field<&OrderCustomer::first_name>("firstName"),
        jsonx::Field<&OrderCustomer::last_name>("lastName")};
    return f;
  }
};
// What the order lookup reads of an order. ReadAssignment compares the .text of the number and of
// the linked prescription with the caller's strings.
struct RawAssignmentOrder {
  FlexString order_nr{};
  FlexString prescription_id{};
  OrderCustomer customer{};
  static const jsonx::Fields<RawAssignmentOrder>& JsonFields() {
    using O = RawAssignmentOrder;
    static const jsonx::Fields<O> f{jsonx::Field<&O::order_nr>("orderNr"),
                                    jsonx::Field<&O::prescription_id>("prescriptionId"),
                                    jsonx::Field<&O::customer>("customer")};
    return f;
  }
};

struct AssignmentAnswer {
  bool error = false;
  static const jsonx::Fields<AssignmentAnswer>& JsonFields() {
    static const jsonx::Fields<AssignmentAnswer> f{jsonx::Field<&AssignmentAnswer::error>("error")};
    return f;
  }
};

errs::Error PatchConflict() { return apperr::New("resource.precondition_failed"); }

}  // namespace

// Builds the body for a lookup with one condition. For example partnerId, contains, RX-1 becomes
// the single item {"field":"partnerId","operator":"contains","value":"RX-1"}. The filter only
// narrows the answer; the caller still has to compare the row it gets.
errs::Result<std::string> SingleRowLookup(std::string field, std::string op, std::string value) {
  LookupRequest request;
  request.filters.items.push_back(FilterItem{
      .field = std::move(field), .op = std::move(op), .value = jsonx::Value::String(value)});
  return jsonx::Encode(request);
}

// Replaces the held copy of one prescription with the row just read. It takes the state lock
// itself, so the caller must not hold it, and keeps it from the read to the save so that no
// refresh can swap the list in between.
errs::Result<void> Caches::PatchAssignedPrescription(const ctx::Context& c,
                                                     const RawPrescription& row) {
  std::optional<rx::Prescription> mapped = MapPrescription(row);
  if (!mapped) return errs::Fail(PatchConflict());
  sync::MutexLock lock(s_.state);
  auto held = s_.HeldPrescriptions(c);
  if (!held) {
    // With no list held or stored there is nothing to patch, and the next refresh brings the row
    // anyway. Other failures to read the list go up to the caller.
    if (ColdList(held.error())) return {};
    return errs::Fail(held.error());
  }
  std::vector<rx::Prescription>& rows = held->rows;
  // The loop runs on after a match, because a second row with the same id is a conflict and must
  // not be patched by chance of order. A held row without a number is accepted; one with id 4711
  // and number RX-2 is refused when the row read says RX-1.
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != mapped->id) continue;
    if (at || (!rows[i].prescription_number.empty() &&
               rows[i].prescription_number != mapped->prescription_number)) {
      return errs::Fail(PatchConflict());
    }
    at = i;
  }
  // A row the list does not hold is not added, and a row with a pending status keeps its held
  // values.
  if (!at || rows[*at].status_pending) return {};
  // Without a history window a complete prescription leaves the list; otherwise the new row takes
  // the old one's place, so the order of the list stays as it was.
  if (!s_.opts.prescription_history && mapped->status == rx::Status("complete")) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*at));
  } else {
    rows[*at] = std::move(*mapped);
  }
  return s_.SavePrescriptionStatusRows(c, rows);
}

// Looks up the prescription and the order within one signed-in call and returns both sides of the
// link: the order the prescription names and the prescription the order names. Each lookup must
// yield exactly one row that equals what the caller asked for; anything else means the caller's
// view is out of date.
errs::Result<rx::AssignmentState> Vododedi::ReadAssignment(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           std::string_view prescription_id,
                                                           std::string_view prescription_number,
                                                           std::string_view order_number) {
  if (prescription_id.empty() || prescription_number.empty() || order_number.empty()) {
    return errs::Fail(rx::kErrAssignmentChanged);
  }
  auto found = SessionOf(c, pharmacy);
  if (!found) return errs::Fail(UpstreamFault(found.error()));
  PharmacySession& s = **found;
  rx::AssignmentState state;
  // The state is filled in the last step, so a failed lookup or patch yields its error and no
  // half-read state.
  KV_TRY(s.sign_in.SignedInGated(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(auto prescriptions,
                        LookupRow<RawPrescription>(c, s.exchange, kPrescriptionLookup, "partnerId",
                                                   "contains", std::string(prescription_number)));
    // "contains" can also match a longer number, such as RX-10 for RX-1, so the id and the number
    // are compared exactly here.
    const RawPrescription* p = prescriptions.Single();
    if (p == nullptr || p->id.text != prescription_id ||
        p->partner_id.text != prescription_number) {
      return errs::Fail(rx::kErrAssignmentChanged);
    }
    KV_ASSIGN_OR_RETURN(auto orders,
                        LookupRow<RawAssignmentOrder>(c, s.exchange, kOrderLookup, "orderNr", "is",
                                                      std::string(order_number)));
    // An order the dashboard does not know is not a changed state: the
    // number the user gave is wrong.
    if (orders.None()) return errs::Fail(rx::kErrAssignmentOrderNotFound);
    const RawAssignmentOrder* o = orders.Single();
    if (o == nullptr || o->order_nr.text != order_number) {
      return errs::Fail(rx::kErrAssignmentChanged);
    }
    // The order names this prescription, so the link is in place and the held list can follow. If
    // the patch fails, the whole read fails.
    if (o->prescription_id.text == prescription_id) {
      KV_TRY(s.caches.PatchAssignedPrescription(c, *p));
    }
    // Trimming covers a customer with one name missing: "" and "Muster" join to " Muster" and end
    // as "Muster". Prepaid holds for the text "true" alone, so "1" reads as false.
    state = rx::AssignmentState{
        .prescription_id = p->id.text,
        .prescription_number = p->partner_id.text,
        .order_number = o->order_nr.text,
        .linked_order_number = p->order_nr.text,
        .order_prescription_id = o->prescription_id.text,
        .prescription_customer = p->user_name.text,
        .order_customer =
            std::string(textfold::TrimSpace(o->customer.first_name + " " + o->customer.last_name)),
        .status = rx::Status(p->status),
        .prepaid = p->prepaid.text == "true",
    };
    return {};
  }));
  return state;
}

// Sends the link and leaves the held list untouched; the list follows when a later ReadAssignment
// finds the order naming the prescription.
errs::Result<void> Vododedi::WriteAssignment(const ctx::Context& c, const tenant::ID& pharmacy,
                                             const rx::AssignmentState& state) {
  // Tested before a dashboard session is asked for, so test mode sends nothing.
  if (opts_.test_mode) return errs::Fail(rx::kErrAssignmentUnavailable);
  // The status travels with the link in the same request, so a state without one cannot be
  // written.
  if (state.prescription_id.empty() || state.order_number.empty() ||
      state.status.String().empty()) {
    return errs::Fail(rx::kErrAssignmentChanged);
  }
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession dashboard, DashboardSession(c, pharmacy));
  jsonx::Value request = jsonx::Value::MakeObject();
  request.Add("orderNr", jsonx::Value::String(state.order_number));
  request.Add("prescription_id", jsonx::Value::String(state.prescription_id));
  request.Add("status", jsonx::Value::String(std::string(state.status.String())));
  KV_ASSIGN_OR_RETURN(const jsonx::Value answered,
                      dashboard.Write(c, kPrescriptionWritePath, request));
  // The answer read as its record, so that an error member of another
  // type fails as a decoding failure.
  AssignmentAnswer answer;
  KV_ASSIGN_OR_RETURN(const std::string text, jsonx::Encode(answered));
  KV_TRY(jsonx::Decode(text, answer));
  // The write itself went through, but the dashboard reports an error in its answer, so the link
  // counts as not confirmed.
  if (answer.error) return errs::Fail(rx::kErrAssignmentNotConfirmed);
  return {};
}

}  // namespace kalvento::integrations::telemedicine
