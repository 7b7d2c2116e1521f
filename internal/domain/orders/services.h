#pragma once

// What the order routes read and ask of the shop side beyond the order
// source: the office list and its rebuild, one order's details, the quick
// lookup, the documents the platform keeps, the intake approval's write and
// the background search. The shop integration and the order intake fill
// these.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The office cache: the pharmacy's open orders (known statuses other than
// complete and canceled), narrowed by the filter.
class OfficeReader {
 public:
  virtual ~OfficeReader() = default;
  virtual errs::Result<std::vector<OfficeRow>> OfficeOrders(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            clock::Instant now,
                                                            const OfficeFilter& filter) = 0;
};

// Optional capability of an office reader: every row of the office as read,
// shared rather than copied for each request; the open ones among them are
// what OfficeOrders answers for an empty filter.
class SharedOfficeReader {
 public:
  virtual ~SharedOfficeReader() = default;
  virtual errs::Result<std::shared_ptr<const std::vector<OfficeRow>>> SharedOfficeOrders(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// Optional capability of an office reader: the pharmacy's own delivery
// options with their labels.
class DeliveryOptionsReader {
 public:
  virtual ~DeliveryOptionsReader() = default;
  virtual errs::Result<std::vector<DeliveryOption>> DeliveryOptions(const ctx::Context& c,
                                                                    const tenant::ID& tenant) = 0;
  // The same options, shared where the reader holds them: the same object
  // for as long as they stay the same.
  virtual errs::Result<std::shared_ptr<const std::vector<DeliveryOption>>> SharedDeliveryOptions(
      const ctx::Context& c, const tenant::ID& tenant) {
    KV_ASSIGN_OR_RETURN(std::vector<DeliveryOption> options, DeliveryOptions(c, tenant));
    return std::make_shared<const std::vector<DeliveryOption>>(std::move(options));
  }
};

// Rebuilds the office cache from the platform.
class OfficeRefresher {
 public:
  virtual ~OfficeRefresher() = default;
  virtual errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

struct ShipmentDetails {
  std::string tracking;
  std::string carrier;
};

struct CustomerDetails {
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string phone_number;
  std::string street;
  std::string street_add;
  std::string postal_code;
  std::string city;
  std::string country;
};

struct AddressDetails {
  std::string name;
  std::string street;
  std::string street_add;
  std::string postal_code;
  std::string city;
  std::string country;
  std::string phone_number;
  std::string email;

  // Without name, street, postal code and city there is no address.
  bool Empty() const {
    return name.empty() && street.empty() && postal_code.empty() && city.empty();
  }
};

struct ItemDetails {
  std::string name;
  std::string slug;
  std::string pzn;
  // "flower", "extract" or "undeclared".
  std::string type;
  std::optional<double> amount;
  std::optional<double> price_per_gram;
};

// One order as the details reader enriches it; the words are the
// platform's, passed on as they are.
struct Details {
  std::vector<ShipmentDetails> shipments;
  bool shipments_known = false;
  std::string order_number;
  clock::Instant created_at;  // zero when unknown
  std::string reservation_status;
  std::string payment_status;
  std::string payment_attribute;
  std::string prescription_status;
  bool prescription_available = false;
  std::string delivery_type;
  std::string carrier;
  std::string customer_message;
  std::string internal_notes;
  CustomerDetails customer;
  AddressDetails delivery_address;
  std::vector<ItemDetails> items;
};

// An unknown order matches kErrNotFound of the source.
class DetailsReader {
 public:
  virtual ~DetailsReader() = default;
  virtual errs::Result<Details> OrderDetails(const ctx::Context& c, const tenant::ID& tenant,
                                             const OrderNumber& number) = 0;
};

// What a reader's details of a pharmacy's orders are made of, as cheap
// marks: while two stamps taken from one reader are equal, its OrderDetails
// answers the same for every order.
//
// A stamp is taken for every request of an order's details, so its values
// are held in place: taking and comparing one allocates nothing.
template <class T, std::size_t N>
class StampValues {
 public:
  static constexpr std::size_t kMaxValues = N;
  StampValues() = default;
  StampValues(std::initializer_list<T> values) {
    for (const T& v : values) push_back(v);
  }
  // Past kMaxValues is a reader that stamps more than any stamp holds: a
  // programming error.
  void push_back(T value) {
    if (size_ == N) throw errs::Panic("orders: a details stamp holds no more values");
    values_[size_++] = std::move(value);
  }
  std::size_t size() const { return size_; }
  const T& front() const { return values_[0]; }
  const T* begin() const { return values_.data(); }
  const T* end() const { return values_.data() + size_; }
  friend bool operator==(const StampValues& a, const StampValues& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::array<T, N> values_{};
  std::size_t size_ = 0;
};

struct DetailsStamp {
  // Counts of changes of the state the details are read from.
  StampValues<std::uint64_t, 6> versions{};
  // The objects they are read from, compared by identity and held, so that
  // no other one can take the address of one while a stamp names it.
  StampValues<std::shared_ptr<const void>, 2> parts{};
  friend bool operator==(const DetailsStamp&, const DetailsStamp&) = default;
};

// A capability a details reader may offer besides, named beside the reader
// by whoever wires the routes.
class StampedDetailsReader {
 public:
  virtual ~StampedDetailsReader() = default;
  // The stamp of what OrderDetails reads now, taken before it reads; none
  // when a change of it could not be told (an answer is then not kept).
  virtual std::optional<DetailsStamp> DetailsStampOf(const ctx::Context& c,
                                                     const tenant::ID& tenant) = 0;
};

struct LookupRow {
  std::string order_number;
  std::string name;
  std::string reservation_status;
  std::string channel;
};

struct LookupResult {
  std::vector<LookupRow> orders;
  // More orders matched than came back.
  bool truncated = false;
};

// Orders whose number or customer name contains the text, exact number
// matches first.
class OrderLookup {
 public:
  virtual ~OrderLookup() = default;
  virtual errs::Result<LookupResult> LookupOrders(const ctx::Context& c, const tenant::ID& tenant,
                                                  std::string_view text) = 0;
};

// The documents the platform keeps, as PDF bytes; nothing is checked here.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  virtual errs::Result<std::string> Invoice(const ctx::Context& c, const tenant::ID& tenant,
                                            std::string_view order) = 0;
  virtual errs::Result<std::string> OrderConfirmation(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      std::string_view order) = 0;
  virtual errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view order) = 0;
  virtual errs::Result<std::string> PrescriptionDocument(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::string_view key) = 0;
};

// The pharmacist an intake approval is filed under.
struct IntakeApprover {
  std::string name;
  std::string account_id;
  std::string username;
  // The account's role (1 admin, 2 pharmacist), where it is kept (1 the
  // platform, 2 the settings) and the pharmacy it belongs to: only a
  // pharmacist or administrator of the order's pharmacy may approve.
  std::uint8_t role = 0;
  std::uint8_t source = 0;
  std::string tenant{};
};

// The order intake's approvals with the password-confirmed write. Refusals
// are faults (resource.precondition_failed when the order needs no
// approval, authz.forbidden, order.source_mismatch); an order already
// approved answers its approval as it stands.
class IntakeApprovalWriter : public IntakeApprovals {
 public:
  virtual errs::Result<IntakeApproval> Approve(const ctx::Context& c, const tenant::ID& tenant,
                                               const OrderNumber& number,
                                               const IntakeApprover& approver) = 0;
};

// Optional capability of an intake approval writer: the approval signed by
// a drawing.
class DrawnIntakeApprovals {
 public:
  virtual ~DrawnIntakeApprovals() = default;
  virtual errs::Result<IntakeApproval> ApproveDrawn(const ctx::Context& c, const tenant::ID& tenant,
                                                    const OrderNumber& number,
                                                    const signatures::Drawing& drawing,
                                                    const IntakeApprover& approver) = 0;
};

// Runs a started search in a task of its own, reporting into the job
// registry; it returns at once.
class SearchRunner {
 public:
  virtual ~SearchRunner() = default;
  virtual void StartSearch(const tenant::ID& tenant, const JobID& job,
                           const SearchFilter& filter) = 0;
};

}  // namespace kalvento::domain::orders
