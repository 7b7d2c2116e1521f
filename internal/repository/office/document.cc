/*
 * Turns a pharmacy's office list into one JSON document and back. StoredKnownRows and
 * StoredOptionsOf make the parts of a snapshot, CarryPending brings over what the document before
 * still has to say, and EncodeOfficeLaidOut writes the text and notes where each row lies, so that
 * a later write can copy unchanged rows. LoadOffice goes the other way and keeps version and text
 * beside the decoded snapshot; OfficeRowOf then gives the order rows back. Decoding uses the field
 * tables while encoding writes the snapshot's members by hand, so a member added to the snapshot
 * belongs in both places, at the same position.
 */
#include "internal/repository/office/document.h"

#include <algorithm>
#include <expected>
#include <map>
#include <set>
#include <utility>

#include "internal/domain/workflow/policy.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/store/errors.h"

namespace kalvento::repository::office {

namespace orders = domain::orders;

// valueKnown has no omit flag, so the document says whether the value is known even where the
// value itself is left out. The names are the stored format: a renamed key no longer finds its
// value in documents already written.
const jsonx::Fields<StoredOfficeRow>& StoredOfficeRow::JsonFields() {
  static const jsonx::Fields<StoredOfficeRow> fields{
      jsonx::Field<&StoredOfficeRow::order_number>("orderNumber"),
      jsonx::Field<&StoredOfficeRow::shop_id>("shopId", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::intake_fingerprint>("intakeFingerprint", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::status>("status"),
      jsonx::Field<&StoredOfficeRow::status_pending>("statusPending", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::pending_writer>("pendingWriter", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::payment>("payment"),
      jsonx::Field<&StoredOfficeRow::prescription>("prescription"),
      jsonx::Field<&StoredOfficeRow::channel>("channel"),
      jsonx::Field<&StoredOfficeRow::delivery_type>("deliveryType", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::delivery_method>("deliveryMethod", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::created_at>("createdAt"),
      jsonx::Field<&StoredOfficeRow::first_name>("firstName", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::last_name>("lastName", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::city>("city", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::value>("value", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::value_known>("valueKnown"),
      jsonx::Field<&StoredOfficeRow::delivery>("delivery", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeRow::payment_attribute>("paymentAttribute", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<StoredDeliveryOption>& StoredDeliveryOption::JsonFields() {
  static const jsonx::Fields<StoredDeliveryOption> fields{
      jsonx::Field<&StoredDeliveryOption::value>("value"),
      jsonx::Field<&StoredDeliveryOption::label>("label"),
  };
  return fields;
}

// Only displayRows and deliverySourceDigest are left out when empty, and EncodeOfficeLaidOut
// repeats that choice with an if around each. Changing a flag here without the if there makes the
// two encodings differ.
const jsonx::Fields<StoredOfficeSnapshot>& StoredOfficeSnapshot::JsonFields() {
  static const jsonx::Fields<StoredOfficeSnapshot> fields{
      jsonx::Field<&StoredOfficeSnapshot::fetched_at>("fetchedAt"),
      jsonx::Field<&StoredOfficeSnapshot::rows>("rows"),
      jsonx::Field<&StoredOfficeSnapshot::display_rows>("displayRows", jsonx::kOmitEmpty),
      jsonx::Field<&StoredOfficeSnapshot::delivery_options>("deliveryOptions"),
      jsonx::Field<&StoredOfficeSnapshot::delivery_source_digest>("deliverySourceDigest",
                                                                  jsonx::kOmitEmpty),
  };
  return fields;
}

const store::Collection& OfficeCollection() {
  // Parsed once, at the first call. value() takes the constant's name for valid, so a name the
  // parser refuses fails right here and not as a returned error.
  static const store::Collection collection =
      store::ParseCollection(kOfficeCacheCollection).value();
  return collection;
}

namespace {

// Tells a read failure apart from a decode failure, so that the readers can
// name which one it was.
struct LoadFailure {
  errs::Error err{};
  bool decode = false;
};

// Has three outcomes: a loaded document, an empty optional when there is none, and a failure whose
// flag tells a refused read from a payload that does not decode.
std::expected<std::optional<LoadedOffice>, LoadFailure> Load(const ctx::Context& c,
                                                             store::Documents& documents,
                                                             const tenant::ID& pharmacy) {
  auto record = documents.Get(c, pharmacy, OfficeCollection(), kOfficeDocumentID);
  if (!record) {
    // A pharmacy without a document is an ordinary case, so it comes back as a success holding
    // nothing.
    if (errs::Is(record.error(), store::kErrNotFound)) return std::optional<LoadedOffice>();
    return std::unexpected(LoadFailure{record.error(), false});
  }
  LoadedOffice loaded{.snapshot = {}, .version = record->version, .payload = {}};
  if (auto decoded = jsonx::Decode(record->payload, loaded.snapshot); !decoded) {
    return std::unexpected(LoadFailure{decoded.error(), true});
  }
  // Moved only now, because the decoding above still reads the payload. The text travels along
  // since LoadedOffice::Read hands it out together with the version.
  loaded.payload = std::move(record->payload);
  return std::optional<LoadedOffice>(std::move(loaded));
}

}  // namespace

errs::Result<std::optional<LoadedOffice>> LoadOffice(const ctx::Context& c,
                                                     store::Documents& documents,
                                                     const tenant::ID& pharmacy) {
  auto loaded = Load(c, documents, pharmacy);
  if (!loaded) return errs::Fail(loaded.error().err);
  return std::move(*loaded);
}

// Passes no earlier text, so every row is encoded anew, and the layout is dropped.
errs::Result<std::string> EncodeOffice(const StoredOfficeSnapshot& snapshot) {
  KV_ASSIGN_OR_RETURN(EncodedOffice encoded, EncodeOfficeLaidOut(snapshot));
  return std::move(encoded.text);
}

namespace {

// Writes one list of rows, each copied from the earlier text where it is
// kept there, and notes where each lies.
void WriteRows(jsonx::Writer& w, const std::vector<StoredOfficeRow>& rows,
               std::string_view earlier_text, const std::vector<RowSpan>* earlier_spans,
               const std::vector<std::size_t>* kept, std::vector<RowSpan>& spans) {
  spans.reserve(rows.size());
  w.BeginArray();
  // Suppose 40 bytes are written and the first row takes 100: its span is offset 40, size 100. The
  // text is then 140 long, the comma takes byte 140, and the second row starts at 141.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The writer puts the separator before the value.
    const std::size_t start = w.text().size() + (i > 0 ? 1 : 0);
    // The kept list may be missing or shorter than the rows. A row past its end counts as
    // kEncodeRow, so rows can be appended without an entry of their own.
    const std::size_t from = kept != nullptr && i < kept->size() ? (*kept)[i] : kEncodeRow;
    // An index beyond the earlier spans also falls back to encoding the row.
    if (from != kEncodeRow && earlier_spans != nullptr && from < earlier_spans->size()) {
      const RowSpan& span = (*earlier_spans)[from];
      // Copied without comparing it to rows[i]: an index naming a row that has changed since would
      // put the old values into the new document. The caller vouches for each index it gives.
      w.RawValue(earlier_text.substr(span.offset, span.size));
    } else {
      jsonx::Write(w, rows[i]);
    }
    // Offsets count from the start of the whole document, because the writer holds it from its
    // first byte. The span leaves out the comma, so it can go through RawValue as one value next
    // time.
    spans.push_back(RowSpan{.offset = start, .size = w.text().size() - start});
  }
  w.EndArray();
}

}  // namespace

errs::Result<EncodedOffice> EncodeOfficeLaidOut(const StoredOfficeSnapshot& snapshot,
                                                const EarlierText* earlier) {
  // The members as the field table writes them (EncodeOffice's text is
  // jsonx::Encode's), each row written on its own so that its place is
  // known.
  const bool reuse = earlier != nullptr && earlier->layout != nullptr && earlier->kept != nullptr &&
                     earlier->layout->text_size == earlier->text.size();
  // A layout whose text_size differs from the text's length belongs to another text, and its spans
  // would cut rows apart. All reuse is then off and every row is encoded, which gives the same
  // document with more work. Equal lengths do not prove a match, so the caller must still pass
  // text and layout that belong together.
  const OfficeLayout* before = reuse ? earlier->layout : nullptr;
  const KeptRows* kept = reuse ? earlier->kept : nullptr;
  const std::string_view before_text = reuse ? earlier->text : std::string_view();
  EncodedOffice out;
  jsonx::Writer w;
  // The new text is usually about as long as the one before; the extra 4096 bytes leave room for
  // rows that grew or were added.
  w.Reserve(reuse ? before_text.size() + 4096 : 0);
  w.BeginObject();
  w.Key("fetchedAt");
  jsonx::Write(w, snapshot.fetched_at);
  w.Key("rows");
  WriteRows(w, snapshot.rows, before_text, before ? &before->rows : nullptr,
            kept ? &kept->rows : nullptr, out.layout.rows);
  // Without display rows the layout's list stays empty too, so a later write finds no spans for
  // them and encodes those it has.
  if (!snapshot.display_rows.empty()) {
    w.Key("displayRows");
    WriteRows(w, snapshot.display_rows, before_text, before ? &before->display_rows : nullptr,
              kept ? &kept->display_rows : nullptr, out.layout.display_rows);
  }
  w.Key("deliveryOptions");
  jsonx::Write(w, snapshot.delivery_options);
  if (!snapshot.delivery_source_digest.empty()) {
    w.Key("deliverySourceDigest");
    jsonx::Write(w, snapshot.delivery_source_digest);
  }
  w.EndObject();
  // None of the writes above is checked on its own, so a value that cannot be encoded shows up
  // here, as an internal error for the whole document.
  auto text = std::move(w).Finish();
  if (!text) return errs::Fail(apperr::Internal(text.error()));
  out.text = std::move(*text);
  // Must be the length of the finished text, since the next write compares it with the earlier
  // text before it trusts the spans.
  out.layout.text_size = out.text.size();
  return out;
}

// The stored forms of the rows whose status is known; a row of a status
// the system does not know is never written (it could not be read back).
std::vector<StoredOfficeRow> StoredKnownRows(const std::vector<orders::OfficeRow>& rows) {
  std::vector<StoredOfficeRow> out;
  out.reserve(rows.size());
  for (const orders::OfficeRow& row : rows) {
    // Skipping rows shifts the ones after them: with an unknown status at index 1, the row at
    // index 2 lands at index 1. Indexes into the result are therefore not indexes into the input.
    if (row.status.IsKnown()) out.push_back(StoredRowOf(row));
  }
  return out;
}

std::vector<StoredDeliveryOption> StoredOptionsOf(
    const std::vector<orders::DeliveryOption>& options) {
  // Order and duplicates are kept as given; filtering and sorting are left to
  // MergeObservedDeliveryOptions.
  std::vector<StoredDeliveryOption> out;
  out.reserve(options.size());
  for (const orders::DeliveryOption& option : options) {
    out.push_back(StoredDeliveryOption{.value = option.value, .label = option.label});
  }
  return out;
}

namespace {

// Carries one list's pending marks over from the stored rows into the new
// ones (see CarryPending).
void CarryPendingRows(const std::vector<StoredOfficeRow>& stored,
                      std::vector<StoredOfficeRow>& fresh) {
  // Take a stored row A-1 marked pending with status confirmed. If the new list shows A-1 as
  // confirmed, the mark and its writer are set again; if it shows inprocess, the new row stays as
  // it is, without the old mark. If A-1 is missing, the stored row is added.
  for (const StoredOfficeRow& old : stored) {
    // Rows without a mark are not carried, so an order that has left the list disappears from the
    // document.
    if (!old.status_pending) continue;
    auto it = std::find_if(fresh.begin(), fresh.end(), [&](const StoredOfficeRow& row) {
      return row.order_number == old.order_number;
    });
    // A marked row missing from the new list is kept whole, at the end. When the number is there
    // under another shop id, the stored row replaces the new one, because the mark belongs to the
    // order it was set on.
    if (it == fresh.end()) {
      fresh.push_back(old);
    } else if (it->shop_id != old.shop_id) {
      *it = old;
    } else if (it->status == old.status) {
      // The platform still shows the status the row had when it was
      // marked: the write is still under way.
      it->status_pending = true;
      it->pending_writer = old.pending_writer;
    }
    // Otherwise the platform shows another status and the mark ends.
  }
}

}  // namespace

// The pending marks and, while the delivery source stays the same, the
// delivery options of the stored document carried into the new one.
void CarryPending(const StoredOfficeSnapshot& stored, StoredOfficeSnapshot& next) {
  // A changed source makes the options gathered so far meaningless, so the new snapshot then keeps
  // just its own. With the same source the stored options come first: their labels win, and an
  // option that no current row shows any more is still offered.
  if (next.delivery_source_digest == stored.delivery_source_digest) {
    next.delivery_options = StoredOptionsOf(MergeObservedDeliveryOptions(
        ObservedDeliveryOptions(stored), ObservedDeliveryOptions(next)));
  }
  // Comes after the options, so that options taken from the new snapshot's rows are not mixed with
  // rows carried over here. Each list is matched with its own predecessor; a mark in one does not
  // reach the other.
  CarryPendingRows(stored.rows, next.rows);
  CarryPendingRows(stored.display_rows, next.display_rows);
}

// pending_writer stays empty here, and OfficeRowOf does not read it, so a stored row sent through
// an OfficeRow and back loses its writer. CarryPending restores it from the stored document while
// the mark lasts.
StoredOfficeRow StoredRowOf(const orders::OfficeRow& row) {
  return StoredOfficeRow{
      .order_number = row.number.String(),
      .shop_id = row.shop_id,
      .intake_fingerprint = row.intake_fingerprint,
      .status = std::string(row.status.String()),
      .status_pending = row.status_pending,
      .payment = std::string(row.payment.String()),
      .prescription = std::string(row.prescription.String()),
      .channel = std::string(row.channel.WireString()),
      .delivery_type = row.delivery_type,
      .delivery_method = row.delivery_method,
      .created_at = row.created_at,
      .first_name = row.first_name,
      .last_name = row.last_name,
      .city = row.city,
      .value = row.value,
      .value_known = row.value_known,
      .delivery = row.delivery,
      .payment_attribute = row.payment_attribute,
  };
}

// Only the order number and the status can make this fail. They are parsed first, so a row that
// cannot be read is given up before anything else is copied.
errs::Result<orders::OfficeRow> OfficeRowOf(const StoredOfficeRow& row) {
  // The keys have to be the words StoredRowOf writes. A payment state added without an entry here
  // is stored properly but read back as kPaymentUnknown; the same goes for the prescriptions
  // below.
  static const std::map<std::string, orders::PaymentStatus, std::less<>> kPayments = {
      {"open", orders::kPaymentOpen},           {"received", orders::kPaymentReceived},
      {"billed", orders::kPaymentBilled},       {"paid", orders::kPaymentPaid},
      {"unpaid", orders::kPaymentUnpaid},       {"initiated", orders::kPaymentInitiated},
      {"cancelled", orders::kPaymentCancelled},
  };
  static const std::map<std::string, orders::PrescriptionStatus, std::less<>> kPrescriptions = {
      {"open", orders::kPrescriptionOpen},
      {"received", orders::kPrescriptionReceived},
      {"ok", orders::kPrescriptionOk},
  };
  orders::OfficeRow out;
  KV_ASSIGN_OR_RETURN(out.number, orders::ParseOrderNumber(row.order_number));
  KV_ASSIGN_OR_RETURN(out.status, orders::ParseStatus(row.status));
  out.shop_id = row.shop_id;
  out.intake_fingerprint = row.intake_fingerprint;
  out.status_pending = row.status_pending;
  const auto payment = kPayments.find(row.payment);
  out.payment = payment != kPayments.end() ? payment->second : orders::kPaymentUnknown;
  const auto prescription = kPrescriptions.find(row.prescription);
  out.prescription =
      prescription != kPrescriptions.end() ? prescription->second : orders::kPrescriptionUnknown;
  // Compared with the words of WireString, which StoredRowOf stores, and not with those of String.
  out.channel = row.channel == "pickup"     ? orders::kChannelPickup
                : row.channel == "shipping" ? orders::kChannelShipping
                                            : orders::kChannelUnknown;
  out.delivery_type = row.delivery_type;
  out.delivery_method = row.delivery_method;
  out.created_at = row.created_at;
  out.first_name = row.first_name;
  out.last_name = row.last_name;
  out.city = row.city;
  out.value = row.value;
  out.value_known = row.value_known;
  out.delivery = row.delivery;
  out.payment_attribute = row.payment_attribute;
  return out;
}

std::vector<orders::DeliveryOption> ObservedDeliveryOptions(const StoredOfficeSnapshot& snapshot) {
  std::vector<orders::DeliveryOption> seen;
  // A list that is present but empty counts as an answer: the result is empty and the rows are not
  // looked at.
  if (snapshot.delivery_options) {
    for (const StoredDeliveryOption& option : *snapshot.delivery_options) {
      seen.push_back(orders::DeliveryOption{.value = option.value, .label = option.label});
    }
    return MergeObservedDeliveryOptions({}, seen);
  }
  for (const auto* list : {&snapshot.rows, &snapshot.display_rows}) {
    for (const StoredOfficeRow& row : *list) {
      // Value and label are the same here, as a row carries no separate label. A row with an empty
      // method and the type "express" gives the option express, labelled express.
      const std::string& value =
          row.delivery_method.empty() ? row.delivery_type : row.delivery_method;
      seen.push_back(orders::DeliveryOption{.value = value, .label = value});
    }
  }
  // Fifty rows with the same method have put fifty equal options into the list; the merge leaves
  // one.
  return MergeObservedDeliveryOptions({}, seen);
}

std::vector<orders::DeliveryOption> MergeObservedDeliveryOptions(
    const std::vector<orders::DeliveryOption>& first,
    const std::vector<orders::DeliveryOption>& second) {
  // Counts bytes and not characters: 70 letters of two bytes each make 140 and are over the limit.
  // Such an option is dropped whole, never shortened.
  constexpr std::size_t kMaxValueBytes = 128;
  std::vector<orders::DeliveryOption> kept;
  std::set<std::string, std::less<>> values;
  for (const auto* list : {&first, &second}) {
    for (const orders::DeliveryOption& option : *list) {
      // The key only decides whether the option counts at all. Duplicates are judged by the exact
      // value, so two spellings with the same key both stay.
      if (domain::workflow::DeliveryKey(option.value).empty()) continue;
      if (option.value.size() > kMaxValueBytes) continue;
      // If first holds "express" labelled Fast and second holds it labelled Quick, the insert
      // fails the second time and Fast stays. The order of the arguments thus decides the label.
      if (!values.insert(option.value).second) continue;
      kept.push_back(option);
    }
  }
  // The values are unique by now, so the order depends on them alone and not on which list an
  // option came from. Comparing bytes puts "Z" before "a".
  std::stable_sort(kept.begin(), kept.end(),
                   [](const orders::DeliveryOption& a, const orders::DeliveryOption& b) {
                     return a.value < b.value;
                   });
  return kept;
}

}  // namespace kalvento::repository::office
