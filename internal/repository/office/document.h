#pragma once

// The stored form of the persistent office cache: the last complete office
// list of each pharmacy as one document, with its rows in words, the
// display rows read with them and the delivery options observed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/store/store.h"

namespace kalvento::repository::office {

inline constexpr std::string_view kOfficeCacheCollection = "office-cache";
inline constexpr std::string_view kOfficeDocumentID = "vododedi-office-v1";

// One office row as the document stores it: every value in words.
struct StoredOfficeRow {
  std::string order_number{};
  std::string shop_id{};
  std::string intake_fingerprint{};
  std::string status{};
  bool status_pending = false;
  // The running program whose status change set the mark (see the shop's
  // pending marks); empty without a mark.
  std::string pending_writer{};
  std::string payment{};
  std::string prescription{};
  std::string channel{};
  std::string delivery_type{};
  std::string delivery_method{};
  clock::Instant created_at{};
  std::string first_name{};
  std::string last_name{};
  std::string city{};
  double value = 0;
  bool value_known = false;
  std::string delivery{};
  std::string payment_attribute{};

  static const jsonx::Fields<StoredOfficeRow>& JsonFields();
  friend bool operator==(const StoredOfficeRow&, const StoredOfficeRow&) = default;
};

// A delivery option as the document stores it.
struct StoredDeliveryOption {
  std::string value{};
  std::string label{};

  static const jsonx::Fields<StoredDeliveryOption>& JsonFields();
  friend bool operator==(const StoredDeliveryOption&, const StoredDeliveryOption&) = default;
};

// The stored document of one pharmacy.
struct StoredOfficeSnapshot {
  // When the document was last replaced whole; zero in a document that was
  // never filled by a reload.
  clock::Instant fetched_at{};
  std::vector<StoredOfficeRow> rows{};
  // The dashboard's display rows read with them.
  std::vector<StoredOfficeRow> display_rows{};
  // Absent only in documents written before options were kept; written
  // always, empty when none.
  std::optional<std::vector<StoredDeliveryOption>> delivery_options{};
  std::string delivery_source_digest{};

  static const jsonx::Fields<StoredOfficeSnapshot>& JsonFields();
  friend bool operator==(const StoredOfficeSnapshot&, const StoredOfficeSnapshot&) = default;
};

// The stored form of a row. A status outside the twelve known ones is
// written as "", as are payment and prescription states without a word.
StoredOfficeRow StoredRowOf(const domain::orders::OfficeRow& row);
// The exact inverse: the number's parse fault unchanged, a status that is
// none of the twelve words order.status_unknown; unknown payment,
// prescription and channel words give the states without a word.
errs::Result<domain::orders::OfficeRow> OfficeRowOf(const StoredOfficeRow& row);

// The options the snapshot observed: its own list when it carries one,
// else one option per row (rows, then display rows) named by the row's
// delivery method, or its delivery type when the method is empty; always
// put through MergeObservedDeliveryOptions.
std::vector<domain::orders::DeliveryOption> ObservedDeliveryOptions(
    const StoredOfficeSnapshot& snapshot);
// Both lists walked in turn, keeping each option whose value has a
// delivery key, is at most 128 bytes long and was not kept before (the
// first label wins); the kept options sorted by value bytewise.
std::vector<domain::orders::DeliveryOption> MergeObservedDeliveryOptions(
    const std::vector<domain::orders::DeliveryOption>& first,
    const std::vector<domain::orders::DeliveryOption>& second);

const store::Collection& OfficeCollection();

// The stored document, the version it was read at and its text, which a
// replacement carries as the read it replaces.
struct LoadedOffice {
  StoredOfficeSnapshot snapshot{};
  std::int64_t version = 0;
  std::string payload{};

  store::PutRequest::Read Read() && { return {.version = version, .payload = std::move(payload)}; }
};

// The stored document of the pharmacy; none when it does not exist. Read
// and decode failures are returned as they are.
errs::Result<std::optional<LoadedOffice>> LoadOffice(const ctx::Context& c,
                                                     store::Documents& documents,
                                                     const tenant::ID& pharmacy);
// The document's text; an encoding failure is internal.
errs::Result<std::string> EncodeOffice(const StoredOfficeSnapshot& snapshot);

// Where one row's text lies in an encoded document.
struct RowSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};
// Where the rows lie in a document's text, so that a write changing one row
// copies the others' text in place of encoding every row again.
struct OfficeLayout {
  std::size_t text_size = 0;
  std::vector<RowSpan> rows{};
  std::vector<RowSpan> display_rows{};
};
// For each row of a new document, the index of the row of the document
// before whose text it keeps unchanged, or kEncodeRow.
inline constexpr std::size_t kEncodeRow = static_cast<std::size_t>(-1);
struct KeptRows {
  std::vector<std::size_t> rows{};
  std::vector<std::size_t> display_rows{};
};
// The text of a document that is encoded earlier's text with some rows
// changed: the text in which earlier's layout lies.
struct EarlierText {
  std::string_view text{};
  const OfficeLayout* layout = nullptr;
  const KeptRows* kept = nullptr;
};
struct EncodedOffice {
  std::string text{};
  OfficeLayout layout{};
};
// The document's text, byte for byte the field table's encoding of it (what
// EncodeOffice returns), with where its rows lie. With earlier, each kept
// row is copied from earlier's text (which must hold exactly that row's
// encoding) and only the others are encoded.
errs::Result<EncodedOffice> EncodeOfficeLaidOut(const StoredOfficeSnapshot& snapshot,
                                                const EarlierText* earlier = nullptr);

// The stored forms of the rows whose status is known; a row of a status
// the system does not know is never written (it could not be read back).
std::vector<StoredOfficeRow> StoredKnownRows(const std::vector<domain::orders::OfficeRow>& rows);
std::vector<StoredDeliveryOption> StoredOptionsOf(
    const std::vector<domain::orders::DeliveryOption>& options);
// The pending marks and, while the delivery source stays the same, the
// delivery options of the stored document carried into the new one.
void CarryPending(const StoredOfficeSnapshot& stored, StoredOfficeSnapshot& next);

}  // namespace kalvento::repository::office
