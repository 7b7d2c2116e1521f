/*
 * Derives the words that the office list shows and filters on from a row's stored fields, and
 * narrows lists of rows with them. Each filter path ends in KeepFolded, which compares the derived
 * words exactly and searches lower-cased text. OfficeMatcher prepares the query once per list,
 * while FoldOfficeRows and RefoldOfficeRows prepare the rows' texts ahead. Folds belong to rows by
 * position: entry i is the fold of row i.
 */
#include "internal/domain/orders/office.h"

#include <algorithm>
#include <unordered_map>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::orders {

std::string OfficeRow::FullName() const {
  // The emptiness tests look at the names as stored.
  if (first_name.empty()) return std::string(textfold::TrimSpace(last_name));
  if (last_name.empty()) return std::string(textfold::TrimSpace(first_name));
  // A last name of blanks only is not empty as stored, so "Ann" and " " come out as "Ann " with
  // the joining blank kept.
  std::string full(textfold::TrimSpace(first_name));
  full += ' ';
  full += textfold::TrimSpace(last_name);
  return full;
}

std::string OfficeRow::SearchName() const {
  std::string name = FullName();
  const std::string_view trimmed_city = textfold::TrimSpace(city);
  if (name.empty()) return std::string(trimmed_city);
  if (trimmed_city.empty()) return name;
  name += ", ";
  name += trimmed_city;
  return name;
}

std::string OfficeRow::DeliveryName() const {
  const std::string_view d = textfold::TrimSpace(delivery);
  // The match is case-sensitive, and a word not listed here or on the next line is ignored in
  // favour of the channel: "courier" on a shipping order gives "standard".
  if (d == "pickup" || d == "express" || d == "machine" || d == "standard") return std::string(d);
  if (d == "expressplus") return "express";
  if (channel == kChannelPickup) return "pickup";
  if (channel == kChannelShipping) return "standard";
  return "unknown";
}

std::string_view OfficeRow::PaymentWord() const {
  if (payment == kPaymentOpen || payment == kPaymentUnpaid) return "unpaid";
  if (payment.IsSettled()) return "paid";
  if (payment == kPaymentInitiated) return "initiated";
  if (payment == kPaymentCancelled) return "cancelled";
  return "unknown";
}

std::string_view OfficeRow::PrescriptionWord() const {
  if (prescription.IsPresent()) return "received";
  if (prescription == kPrescriptionOpen) return "open";
  return "unknown";
}

namespace {

// A row's texts as the free-text search compares them.
FoldedOfficeRow FoldOfficeRow(const OfficeRow& row) {
  // Name and city are searched as one text, so the query "lee, b" finds "Ann Lee, Bonn".
  return FoldedOfficeRow(textfold::Lower(row.number.String()), textfold::Lower(row.SearchName()));
}

// The filter's test with its free text already trimmed and lower-cased, and
// the row's texts folded when given (else folded here).
bool KeepFolded(const OfficeFilter& f, clock::Instant now, const OfficeRow& row,
                std::string_view folded_query, const FoldedOfficeRow* folded_row) {
  // The criteria are joined by "and": the first one that fails drops the row.
  if (f.status.IsKnown() && row.status != f.status) return false;
  if (!f.payment.empty() && row.PaymentWord() != f.payment) return false;
  if (!f.prescription.empty() && row.PrescriptionWord() != f.prescription) return false;
  if (!f.delivery_value.empty() && row.SourceDeliveryValue() != f.delivery_value) return false;
  if (!f.delivery.empty() && row.DeliveryName() != f.delivery) return false;
  if (f.min_age_days > 0) {
    const auto age = row.AgeDays(now);
    // With a minimum of 3, a row aged 2 days is dropped and one aged 3 is kept.
    if (!age || *age < f.min_age_days) return false;
  }
  // Leaving here without free text means that a list with no search folds no row.
  if (folded_query.empty()) return true;
  if (folded_row == nullptr) {
    const FoldedOfficeRow folded = FoldOfficeRow(row);
    // The second pass has a fold to read, so the recursion goes one level deep. Folding this late
    // spares the rows that the other criteria already dropped.
    return KeepFolded(f, now, row, folded_query, &folded);
  }
  return folded_row->number().find(folded_query) != std::string::npos ||
         folded_row->name().find(folded_query) != std::string::npos;
}

}  // namespace

bool OfficeFilter::Keep(clock::Instant now, const OfficeRow& row) const {
  // Folds the query again on each call; for many rows, build one OfficeMatcher and reuse it.
  return OfficeMatcher(*this).Keep(now, row);
}

// The filter must outlive the matcher. The folded query is a copy taken here, so a later change to
// filter.query has no effect, while changes to the other criteria do.
OfficeMatcher::OfficeMatcher(const OfficeFilter& filter)
    : filter_(filter), folded_query_(textfold::Lower(textfold::TrimSpace(filter.query))) {}

bool OfficeMatcher::Keep(clock::Instant now, const OfficeRow& row) const {
  return KeepFolded(filter_, now, row, folded_query_, nullptr);
}

bool OfficeMatcher::Keep(clock::Instant now, const OfficeRow& row,
                         const FoldedOfficeRow& folded) const {
  // The fold must be that of this row: the text search reads only the fold, the other criteria
  // only the row.
  return KeepFolded(filter_, now, row, folded_query_, &folded);
}

std::vector<FoldedOfficeRow> FoldOfficeRows(const std::vector<OfficeRow>& rows) {
  std::vector<FoldedOfficeRow> out;
  out.reserve(rows.size());
  for (const OfficeRow& row : rows) out.push_back(FoldOfficeRow(row));
  return out;
}

std::vector<FoldedOfficeRow> RefoldOfficeRows(const std::vector<OfficeRow>& rows,
                                              const std::vector<OfficeRow>& earlier,
                                              const std::vector<FoldedOfficeRow>& earlier_folds) {
  // The shorter list sets the limit, so an index below it is valid in both.
  const std::size_t known = std::min(earlier.size(), earlier_folds.size());
  // These four fields are the ones FoldOfficeRow reads. A field added to the folded texts must be
  // compared here too, or a changed row would keep its old fold.
  const auto same_texts = [](const OfficeRow& was, const OfficeRow& row) {
    return was.number == row.number && was.first_name == row.first_name &&
           was.last_name == row.last_name && was.city == row.city;
  };
  // A changed document mostly keeps its rows in their places: the earlier
  // rows are looked up by number only once a row is not where it was.
  std::unordered_map<std::string_view, std::size_t> at;
  bool indexed = false;
  std::vector<FoldedOfficeRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OfficeRow& row = rows[i];
    if (i < known && same_texts(earlier[i], row)) {
      out.push_back(earlier_folds[i]);
      continue;
    }
    if (!indexed) {
      indexed = true;
      at.reserve(known);
      // For a number that occurs twice the first position stays in the index; the text comparison
      // below still decides whether its fold fits.
      for (std::size_t j = 0; j < known; ++j) at.try_emplace(earlier[j].number.String(), j);
    }
    // If the earlier rows were A, B, C and A is gone, B now stands at 0, differs from A there, and
    // is found through the index at 1.
    if (const auto it = at.find(row.number.String());
        it != at.end() && same_texts(earlier[it->second], row)) {
      out.push_back(earlier_folds[it->second]);
      continue;
    }
    out.push_back(FoldOfficeRow(row));
  }
  return out;
}

std::vector<OfficeRow> FilterOffice(const std::vector<OfficeRow>& rows, clock::Instant now,
                                    const OfficeFilter& filter, bool (*also)(const OfficeRow&)) {
  const OfficeMatcher match(filter);
  std::vector<OfficeRow> kept;
  for (const OfficeRow& row : rows) {
    // The extra test runs first, so a row it rejects is never folded.
    if ((also == nullptr || also(row)) && match.Keep(now, row)) kept.push_back(row);
  }
  return kept;
}

}  // namespace kalvento::domain::orders
