#pragma once

// The protocol record (one revision of an order's weighing protocol), the
// capture types of workstation weighings, and the interfaces the weighing
// service is built from.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/weighing/release.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// One weighed line.
struct RecordItem {
  std::string name{};
  std::string thc{};
  std::string cbd{};
  Mass target{};
  bool target_stated = false;
  Mass measured{};
  bool measured_set = false;
  std::string batch_number{};
  std::string batch_proposed{};
  // The kind of the order line weighed; unknown in records filed before the
  // lines carried it.
  weighing::Kind kind = weighing::Kind::kUnknown;
  // Both batch numbers are set and differ byte for byte.
  bool BatchDeviates() const {
    return !batch_number.empty() && !batch_proposed.empty() && batch_number != batch_proposed;
  }
  friend bool operator==(const RecordItem&, const RecordItem&) = default;
};

struct Record {
  OrderNumber order{};
  // 1 for the first record of an order; 0 in a record not appended.
  int revision = 0;
  clock::Instant recorded_at{};
  weighing::Operator op{};
  weighing::Source source = weighing::Source::kUnset;
  weighing::Customer customer{};
  weighing::Kind kind = weighing::Kind::kUnknown;
  Mass measured{};
  weighing::Comparison comparison{};
  std::string packmittel{};
  std::string boveda{};
  int package_count = 0;
  std::string product_name{};
  std::vector<RecordItem> items{};
  weighing::Release release{};

  bool HasWeight() const { return source == Source::kScale || source == Source::kManual; }
  // The line's own comparison under the record's tolerance; not-evaluated
  // without a measured mass, a stated target or a tolerance.
  weighing::Comparison CompareItem(const RecordItem& item) const;
  // The first line outside its tolerance or without a usable target.
  errs::Result<void> CheckItems() const;
  // The first non-empty batch number of the lines.
  std::string BatchNumber() const;
  friend bool operator==(const Record&, const Record&) = default;
};

// Lines, then the whole order.
errs::Result<void> CheckRelease(const Record& record);
// CheckRelease; with allow_deviation a tolerance deviation passes when the
// order's comparison was evaluated.
errs::Result<void> CheckStatusChange(bool allow_deviation, const Record& record);

// What a station captured for one line.
struct ItemCapture {
  Mass measured{};
  bool measured_set = false;
  std::string batch_number{};
  std::string batch_proposed{};
};

// The two batch numbers of a weighed line: none without a batch, else the
// canonical batch and the canonical proposal.
std::pair<std::string, std::string> AssignBatch(Mass measured, bool measured_set,
                                                std::string_view batch, std::string_view proposed);

class Confirmation {
 public:
  Confirmation() = default;
  bool IsZero() const { return !given_; }
  const weighing::Operator& Operator() const { return op_; }
  clock::Instant At() const { return at_; }
  const weighing::Measurement& Measurement() const { return measurement_; }
  // Not given: weighing.not_confirmed; older than 5 minutes:
  // weighing.confirmation_expired; more than 2 seconds ahead:
  // weighing.clock_mismatch.
  errs::Result<void> CheckFreshness(clock::Instant now) const;

 private:
  friend errs::Result<Confirmation> ConfirmedBy(weighing::Operator op, clock::Instant at,
                                                weighing::Measurement measurement);
  weighing::Operator op_{};
  clock::Instant at_{};
  weighing::Measurement measurement_{};
  bool given_ = false;
};

errs::Result<Confirmation> ConfirmedBy(Operator op, clock::Instant at, Measurement measurement);
errs::Result<Confirmation> ConfirmedAgo(Operator op, clock::Instant now,
                                        std::chrono::nanoseconds age, Measurement measurement);

// The idempotency key of a workstation weighing.
struct CaptureKey {
  // 32 lower-case hexadecimal digits.
  std::string id{};
  std::string device_id{};
  std::string user_id{};
  // kErrCaptureConflict for any violation.
  errs::Result<void> Validate() const;
  friend bool operator==(const CaptureKey&, const CaptureKey&) = default;
};

struct CaptureRequest {
  CaptureKey key{};
  // 64 lower-case hexadecimal digits.
  std::string digest{};
  errs::Result<void> Validate() const;
  friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

struct CaptureReceipt {
  CaptureRequest request{};
  weighing::Record record{};
  bool cancelled = false;
  // The follow-up of the recording that is still to be done (the order
  // status a completion writes); empty once it is done, or when the
  // recording had none.
  std::string outstanding{};
  friend bool operator==(const CaptureReceipt&, const CaptureReceipt&) = default;
};

// What an order's newest weighing still owes: the follow-up its recording
// left outstanding (the order status a completion writes), noted with the
// revision the weighing was recorded as.
struct OwedFollowUp {
  int revision = 0;
  std::string outstanding{};
  friend bool operator==(const OwedFollowUp&, const OwedFollowUp&) = default;
};

struct RecordRequest {
  OrderNumber order{};
  std::optional<CaptureRequest> capture{};
  weighing::Confirmation confirmation{};
  weighing::Tolerance tolerance{};
  bool replace = false;
  std::string packmittel{};
  std::string boveda{};
  int package_count = 0;
  std::string product_name{};
  // Check and build everything, append nothing.
  bool rehearsal = false;
  std::vector<ItemCapture> items{};
};

struct ScanResult {
  weighing::Order order{};
  weighing::Target target{};
  std::optional<weighing::Record> existing{};
};

struct ChainState {
  std::int64_t entries = 0;
  std::int64_t broken_at = 0;
  // Lower-case hexadecimal.
  std::string head{};
  bool Valid() const { return broken_at == 0; }
  friend bool operator==(const ChainState&, const ChainState&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual clock::Instant Now() const = 0;
};

class OrderSource {
 public:
  virtual ~OrderSource() = default;
  // An unknown order wraps kErrOrderUnknown.
  virtual errs::Result<weighing::Order> Order(const ctx::Context& c, const tenant::ID& tenant,
                                              const OrderNumber& number) const = 0;
};

class ProtocolRepository {
 public:
  virtual ~ProtocolRepository() = default;
  virtual errs::Result<weighing::Record> Append(const ctx::Context& c, const tenant::ID& tenant,
                                                bool replace, const weighing::Record& record) = 0;
  // Appends the record as a further revision only while revision `over` is
  // still the order's newest, checked and appended in one step: a revision
  // that landed after `over` was read refuses it with resource.conflict and
  // nothing is appended. A release on top of a release stays
  // weighing.already_released.
  virtual errs::Result<weighing::Record> AppendOver(const ctx::Context& c, const tenant::ID& tenant,
                                                    int over, const weighing::Record& record) = 0;
  virtual errs::Result<std::vector<weighing::Record>> History(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              const OrderNumber& order) = 0;
  virtual errs::Result<weighing::Record> Latest(const ctx::Context& c, const tenant::ID& tenant,
                                                const OrderNumber& order) = 0;
  virtual errs::Result<std::vector<weighing::Record>> List(const ctx::Context& c,
                                                           const tenant::ID& tenant, int limit) = 0;
};

class CaptureRepository {
 public:
  virtual ~CaptureRepository() = default;
  // Appends the record and files its receipt in one step, the receipt
  // noting the follow-up still outstanding (empty: none); a receipt of the
  // same request already on file answers its record instead.
  virtual errs::Result<weighing::Record> AppendCapture(const ctx::Context& c,
                                                       const tenant::ID& tenant, bool replace,
                                                       const weighing::Record& record,
                                                       const CaptureRequest& request,
                                                       std::string_view outstanding) = 0;
  // Files the receipt of the request again with nothing outstanding; one
  // settled already is left as it is.
  virtual errs::Result<void> SettleCapture(const ctx::Context& c, const tenant::ID& tenant,
                                           const CaptureRequest& request) = 0;
  virtual errs::Result<CaptureReceipt> CancelCapture(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const CaptureRequest& request) = 0;
  virtual errs::Result<CaptureReceipt> Capture(const ctx::Context& c, const tenant::ID& tenant,
                                               const CaptureKey& key) = 0;

  // A weighing without a capture: appends the record and notes, in the same
  // step, the follow-up it owes until that is done (as Append refuses).
  virtual errs::Result<weighing::Record> AppendOwing(const ctx::Context& c,
                                                     const tenant::ID& tenant, bool replace,
                                                     const weighing::Record& record,
                                                     std::string_view outstanding) = 0;
  // The follow-up the order's weighing still owes; none when none was
  // noted or it was settled.
  virtual errs::Result<std::optional<OwedFollowUp>> Owed(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         const OrderNumber& order) = 0;
  // Notes the follow-up owed by that revision of the order done; a note of
  // another revision, or none, is left as it is.
  virtual errs::Result<void> SettleOwed(const ctx::Context& c, const tenant::ID& tenant,
                                        const OrderNumber& order, int revision) = 0;
};

class PanMemory {
 public:
  virtual ~PanMemory() = default;
  virtual void Accept(const Measurement& measurement) = 0;
};

}  // namespace kalvento::domain::weighing
