/*
 * Translates runs, charge reservations and fulfilment markers between domain values and the JSON
 * text kept in the store. Encoding copies a domain value into a record struct and hands it to
 * jsonx; decoding fills the record first, checks its tag, then parses numbers, charges, days and
 * vocabulary words back into domain types. The record structs own the stored field names, so the
 * domain types need not know them. No state is shared apart from constant tables, and failures
 * come back as an error instead of a partly filled value. The ids of reservations and markers are
 * built here from the same prefixes that IsBookkeeping tests.
 */
#include "internal/repository/batches/codec.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "internal/domain/batchproduction/numbers.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::batches {
namespace {

namespace bp = domain::batchproduction;

// A fixed vocabulary: index = value, entry = stored word.
template <class E, std::size_t N>
struct Vocabulary {
  // Position is the contract: words[i] belongs to the enumerator with value i. N must equal the
  // number of words given, because a spare entry would be an empty word and would then match a
  // field missing from the stored record.
  std::array<std::string_view, N> words;

  errs::Result<std::string> WordOf(E value) const {
    // The cast to an unsigned type lets one bound check cover both ends: a negative enumerator
    // would wrap to a huge index and fail like one that is too large.
    const auto i = static_cast<std::size_t>(value);
    if (i >= N) {
      return errs::Fail(errs::Errorf("batches: %d is outside the stored vocabulary", int(i)));
    }
    return std::string(words[i]);
  }
  errs::Result<E> ValueOf(std::string_view word) const {
    // The match is exact and case-sensitive. None of the vocabularies below holds an empty word,
    // so a record lacking the field fails here and does not fall back to value 0.
    for (std::size_t i = 0; i < N; ++i) {
      if (words[i] == word) return static_cast<E>(i);
    }
    return errs::Fail(errs::Errorf("batches: %q is not a stored vocabulary word", word));
  }
};

// New words go at the end, in step with the enum. Stored records hold the word and the program the
// number: "extract" sits at index 2 and so decodes to the Kind with value 2. Swapping two entries
// would make existing records read back as a different value without any error.
constexpr Vocabulary<bp::Kind, 3> kKinds{{"unknown", "flower", "extract"}};
constexpr Vocabulary<bp::Route, 3> kRoutes{{"none", "inhalation", "peroral"}};
constexpr Vocabulary<bp::Status, 3> kStatuses{{"unknown", "open", "released"}};
constexpr Vocabulary<bp::SignatureKind, 4> kSignatureKinds{
    {"unknown", "internal-release", "qes-hba", "drawn"}};
constexpr Vocabulary<bp::AccountRole, 3> kRoles{{"unknown", "admin", "pharmacist"}};
constexpr Vocabulary<bp::AccountSource, 3> kSources{{"unknown", "platform", "settings"}};

// EncodeRun fills this struct by position, and ten of its members are strings in a row, so
// reordering them still compiles but stores values under the wrong names. Keep the order in step
// with the initializer there.
struct ProductRecord {
  std::string name, key, id, pzn, category, kind, genetics, producer, thc, cbd;
  bool irradiated = false;
  static const jsonx::Fields<ProductRecord>& JsonFields() {
    // The table is a function-local static: built on the first call, with initialization that is
    // thread-safe by the language, and returned by reference from then on. The other records
    // follow the same pattern.
    static const jsonx::Fields<ProductRecord> f{
        jsonx::Field<&ProductRecord::name>("name"),
        jsonx::Field<&ProductRecord::key>("key", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::id>("id", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::category>("category", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::kind>("kind"),
        jsonx::Field<&ProductRecord::genetics>("genetics", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::producer>("producer", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&ProductRecord::irradiated>("irradiated"),
    };
    return f;
  }
};

// The member names are shorter than the stored ones, for example plausibility for
// "plausibilityDocNumber". Members may be renamed freely, while a changed string would leave the
// values of existing records unread. This struct is also filled by position.
struct ProductTypeRecord {
  std::string key, plausibility, manufacture, inspection, released_by;
  clock::Instant released_at{};
  static const jsonx::Fields<ProductTypeRecord>& JsonFields() {
    static const jsonx::Fields<ProductTypeRecord> f{
        jsonx::Field<&ProductTypeRecord::key>("key"),
        jsonx::Field<&ProductTypeRecord::plausibility>("plausibilityDocNumber", jsonx::kOmitEmpty),
        jsonx::Field<&ProductTypeRecord::manufacture>("manufactureDocNumber", jsonx::kOmitEmpty),
        jsonx::Field<&ProductTypeRecord::inspection>("inspectionDocNumber", jsonx::kOmitEmpty),
        jsonx::Field<&ProductTypeRecord::released_by>("releasedBy", jsonx::kOmitEmpty),
        jsonx::Field<&ProductTypeRecord::released_at>("releasedAt"),
    };
    return f;
  }
};

// Role and source are held as vocabulary words, not numbers. No field is marked kOmitEmpty, unlike
// in most neighbouring records.
struct AccountRecord {
  std::string id, username, role, source, tenant;
  static const jsonx::Fields<AccountRecord>& JsonFields() {
    static const jsonx::Fields<AccountRecord> f{
        jsonx::Field<&AccountRecord::id>("id"),
        jsonx::Field<&AccountRecord::username>("username"),
        jsonx::Field<&AccountRecord::role>("role"),
        jsonx::Field<&AccountRecord::source>("source"),
        jsonx::Field<&AccountRecord::tenant>("tenant"),
    };
    return f;
  }
};

struct CertificateRecord {
  std::string subject, serial;
  // The optional keeps "no chain" apart from an empty chain, and both encoding and decoding copy
  // it across unchanged.
  std::optional<std::vector<std::string>> chain;
  static const jsonx::Fields<CertificateRecord>& JsonFields() {
    static const jsonx::Fields<CertificateRecord> f{
        jsonx::Field<&CertificateRecord::subject>("subject", jsonx::kOmitEmpty),
        jsonx::Field<&CertificateRecord::serial>("serial", jsonx::kOmitEmpty),
        jsonx::Field<&CertificateRecord::chain>("chain"),
    };
    return f;
  }
};

struct DrawingRecord {
  std::string image;
  static const jsonx::Fields<DrawingRecord>& JsonFields() {
    static const jsonx::Fields<DrawingRecord> f{jsonx::Field<&DrawingRecord::image>("image")};
    return f;
  }
};

// The stored form of a batch's signature, kept under "release" in the run. Account, certificate
// and drawing are optional parts that are copied independently of each other and of the signature
// kind; no check here ties them to it.
struct ReleaseRecord {
  std::string kind, algorithm, value, signed_by;
  clock::Instant signed_at{};
  std::int64_t payload_version = 0;
  std::optional<AccountRecord> account;
  std::optional<CertificateRecord> certificate;
  std::optional<DrawingRecord> drawing;
  std::string container;
  static const jsonx::Fields<ReleaseRecord>& JsonFields() {
    static const jsonx::Fields<ReleaseRecord> f{
        jsonx::Field<&ReleaseRecord::kind>("kind"),
        jsonx::Field<&ReleaseRecord::algorithm>("algorithm", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRecord::value>("value"),
        jsonx::Field<&ReleaseRecord::signed_by>("signedBy"),
        jsonx::Field<&ReleaseRecord::signed_at>("signedAt"),
        jsonx::Field<&ReleaseRecord::payload_version>("payloadVersion"),
        jsonx::Field<&ReleaseRecord::account>("account", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRecord::certificate>("certificate", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRecord::drawing>("drawing", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRecord::container>("container", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// A new run field needs four edits: the member, its entry in JsonFields, and a copy in both
// EncodeRun and DecodeRun. Booking a fulfilment decodes a run and writes it back whole, so a field
// carried in one direction only would be lost from the stored record at the next booking.
struct RunRecord {
  std::string record, batch_number, source_batch, day;
  ProductRecord product;
  std::string application_route, correction_factor, target_content;
  std::optional<ProductTypeRecord> product_type;
  std::int64_t fill_weight_mg = 0, package_count = 0, total_weight_mg = 0;
  clock::Instant produced_at{}, usable_until{};
  // "operator" is a C++ keyword, so the member is operator_name while the stored name stays
  // "operator".
  std::string operator_name, inspection, storage_location, notes, scale;
  std::optional<std::vector<std::int64_t>> weighed;
  std::int64_t sold_count = 0;
  std::string status;
  std::optional<ReleaseRecord> release;
  clock::Instant created_at{}, updated_at{};
  static const jsonx::Fields<RunRecord>& JsonFields() {
    static const jsonx::Fields<RunRecord> f{
        jsonx::Field<&RunRecord::record>("record"),
        jsonx::Field<&RunRecord::batch_number>("batchNumber"),
        jsonx::Field<&RunRecord::source_batch>("sourceBatch"),
        jsonx::Field<&RunRecord::day>("day"),
        jsonx::Field<&RunRecord::product>("product"),
        jsonx::Field<&RunRecord::application_route>("applicationRoute"),
        jsonx::Field<&RunRecord::correction_factor>("correctionFactor", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::target_content>("targetContent", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::product_type>("productType", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::fill_weight_mg>("fillWeightMg"),
        jsonx::Field<&RunRecord::package_count>("packageCount"),
        jsonx::Field<&RunRecord::total_weight_mg>("totalWeightMg"),
        jsonx::Field<&RunRecord::produced_at>("producedAt"),
        jsonx::Field<&RunRecord::usable_until>("usableUntil"),
        jsonx::Field<&RunRecord::operator_name>("operator", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::inspection>("inspection", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::storage_location>("storageLocation", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::notes>("notes", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::scale>("scale", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::weighed>("weighedAmountsMg"),
        jsonx::Field<&RunRecord::sold_count>("soldCount"),
        jsonx::Field<&RunRecord::status>("status"),
        jsonx::Field<&RunRecord::release>("release", jsonx::kOmitEmpty),
        jsonx::Field<&RunRecord::created_at>("createdAt"),
        jsonx::Field<&RunRecord::updated_at>("updatedAt"),
    };
    return f;
  }
};

// Filled by position in EncodeReservation: tag, charge, then the count.
struct ReservationRecord {
  std::string record, source_batch;
  std::int64_t reserved = 0;
  static const jsonx::Fields<ReservationRecord>& JsonFields() {
    static const jsonx::Fields<ReservationRecord> f{
        jsonx::Field<&ReservationRecord::record>("record"),
        jsonx::Field<&ReservationRecord::source_batch>("sourceBatch"),
        jsonx::Field<&ReservationRecord::reserved>("reserved"),
    };
    return f;
  }
};

struct AllocationRecord {
  std::string batch_number;
  std::int64_t packages = 0;
  static const jsonx::Fields<AllocationRecord>& JsonFields() {
    static const jsonx::Fields<AllocationRecord> f{
        jsonx::Field<&AllocationRecord::batch_number>("batchNumber"),
        jsonx::Field<&AllocationRecord::packages>("packages"),
    };
    return f;
  }
};

// The key is stored in the body as well as in the document id, which lets DecodeMarker notice a
// marker filed under the wrong id.
struct MarkerRecord {
  std::string record, key;
  clock::Instant applied_at{};
  std::vector<AllocationRecord> allocations;
  static const jsonx::Fields<MarkerRecord>& JsonFields() {
    static const jsonx::Fields<MarkerRecord> f{
        jsonx::Field<&MarkerRecord::record>("record"),
        jsonx::Field<&MarkerRecord::key>("key"),
        jsonx::Field<&MarkerRecord::applied_at>("appliedAt"),
        jsonx::Field<&MarkerRecord::allocations>("allocations"),
    };
    return f;
  }
};

// kNone becomes the empty word, which goes with kOmitEmpty on the container field. The other words
// come from bp::String and must equal the literals in ContainerOf for a container to survive a
// round trip.
std::string ContainerWord(bp::SignatureContainer c) {
  if (c == bp::SignatureContainer::kNone) return "";
  return std::string(bp::String(c));
}

// Unlike the vocabularies this never fails: the empty word and any word not listed both read as
// kNone. A new container therefore needs its own line here.
bp::SignatureContainer ContainerOf(std::string_view word) {
  if (word == "cades") return bp::SignatureContainer::kCAdES;
  if (word == "simulated") return bp::SignatureContainer::kSimulated;
  if (word == "raw-pkcs11") return bp::SignatureContainer::kRawPKCS11;
  return bp::SignatureContainer::kNone;
}

errs::Result<ReleaseRecord> EncodeRelease(const bp::Signature& s) {
  ReleaseRecord r;
  KV_ASSIGN_OR_RETURN(r.kind, kSignatureKinds.WordOf(s.kind));
  r.algorithm = s.algorithm;
  r.value = s.value;
  r.signed_by = s.signed_by;
  r.signed_at = s.signed_at;
  r.payload_version = s.payload_version;
  if (s.account) {
    // Role and source start empty because their translation can fail; the two lines below fill
    // them or leave the function before the account is attached to the record.
    AccountRecord a{s.account->id, s.account->username, "", "", s.account->tenant};
    KV_ASSIGN_OR_RETURN(a.role, kRoles.WordOf(s.account->role));
    KV_ASSIGN_OR_RETURN(a.source, kSources.WordOf(s.account->source));
    r.account = std::move(a);
  }
  if (s.certificate) {
    r.certificate =
        CertificateRecord{s.certificate->subject, s.certificate->serial, s.certificate->chain};
  }
  if (s.drawing) r.drawing = DrawingRecord{s.drawing->image};
  r.container = ContainerWord(s.container);
  return r;
}

// Mirrors EncodeRelease field by field. An unknown word for the kind, role or source fails the
// whole release, and DecodeRun passes that failure on, so a run never comes back with part of its
// signature.
errs::Result<bp::Signature> DecodeRelease(const ReleaseRecord& r) {
  bp::Signature s;
  KV_ASSIGN_OR_RETURN(s.kind, kSignatureKinds.ValueOf(r.kind));
  s.algorithm = r.algorithm;
  s.value = r.value;
  s.signed_by = r.signed_by;
  s.signed_at = r.signed_at;
  s.payload_version = r.payload_version;
  if (r.account) {
    bp::Account a;
    a.id = r.account->id;
    a.username = r.account->username;
    a.tenant = r.account->tenant;
    KV_ASSIGN_OR_RETURN(a.role, kRoles.ValueOf(r.account->role));
    KV_ASSIGN_OR_RETURN(a.source, kSources.ValueOf(r.account->source));
    s.account = std::move(a);
  }
  if (r.certificate) {
    s.certificate =
        bp::Certificate{r.certificate->subject, r.certificate->serial, r.certificate->chain};
  }
  if (r.drawing) s.drawing = domain::signatures::Drawing{r.drawing->image};
  s.container = ContainerOf(r.container);
  return s;
}

// "YYYY-MM-DD" in digits; the empty text is no day.
errs::Result<domain::production::Day> ParseDay(std::string_view text) {
  // Counterpart of EncodeRun, which writes an unset day as empty text. A record without a day thus
  // decodes to a default Day and not to an error.
  if (text.empty()) return domain::production::Day{};
  const auto bad = [&] {
    return errs::Fail(errs::Errorf("batches: %q is not a calendar day", text));
  };
  // The length test comes first so that reading text[4] and text[7] and cutting the three pieces
  // stay within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return bad();
  int parts[3] = {};
  const std::string_view pieces[3] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    for (char c : pieces[i]) {
      if (c < '0' || c > '9') return bad();
    }
    // The result needs no check: the loop above has let through digits only, and at most four of
    // them always fit an int. from_chars takes a pointer range, so the pieces need no terminating
    // zero.
    std::from_chars(pieces[i].data(), pieces[i].data() + pieces[i].size(), parts[i]);
  }
  // February is listed with 29 days; the leap test then rejects the 29th in ordinary years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = parts[0], m = parts[1], d = parts[2];
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The order matters: the month is checked before kDays[m - 1] is read, so month 0 or 13 never
  // indexes outside the table. "2024-02-29" passes, since 2024 divides by 4 and not by 100.
  // "2023-02-29" gets past the table but fails the last clause, as does "1900-02-29", while
  // "2000-02-29" passes because 2000 divides by 400.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] || (m == 2 && d == 29 && !leap)) return bad();
  return domain::production::Day{y, m, d};
}

}  // namespace

// The vocabulary words and the release are the steps that can fail before jsonx runs, and each
// returns at once, so no JSON is produced for a run with an invalid enumerator.
errs::Result<std::string> EncodeRun(const bp::Batch& b) {
  RunRecord r;
  r.record = "batch";
  r.batch_number = b.nr.String();
  r.source_batch = b.charge.String();
  r.day = b.day.IsZero() ? "" : b.day.String();
  const bp::Product& p = b.product;
  // The empty string stands in the place of kind, which is set on the next statement because
  // WordOf may fail.
  r.product = ProductRecord{p.name,     p.key,      p.id,  p.pzn, p.category,  "",
                            p.genetics, p.producer, p.thc, p.cbd, p.irradiated};
  KV_ASSIGN_OR_RETURN(r.product.kind, kKinds.WordOf(p.kind));
  KV_ASSIGN_OR_RETURN(r.application_route, kRoutes.WordOf(b.application_route));
  r.correction_factor = b.correction_factor;
  r.target_content = b.target_content;
  if (b.product_type_ref) {
    const bp::ProductTypeRef& t = *b.product_type_ref;
    r.product_type = ProductTypeRecord{
        t.key,         t.doc_nr_plausibility, t.doc_nr_manufacture, t.doc_nr_inspection,
        t.released_by, t.released_at};
  }
  r.fill_weight_mg = b.fill_weight;
  r.package_count = b.package_count;
  r.total_weight_mg = b.total_weight;
  r.produced_at = b.produced_at;
  r.usable_until = b.usable_until;
  r.operator_name = b.operator_name;
  r.inspection = b.inspection;
  r.storage_location = b.storage_location;
  r.notes = b.notes;
  r.scale = b.scale;
  r.weighed = b.actual_weights;
  r.sold_count = b.sold_count;
  KV_ASSIGN_OR_RETURN(r.status, kStatuses.WordOf(b.status));
  if (b.signature) {
    KV_ASSIGN_OR_RETURN(r.release, EncodeRelease(*b.signature));
  }
  r.created_at = b.created_at;
  r.updated_at = b.updated_at;
  return jsonx::Encode(r);
}

// Checks go from the outside in: readable JSON, the record tag, then the individual values.
// Messages quote the stored text that failed, so a broken record can be recognised from the error
// alone.
errs::Result<bp::Batch> DecodeRun(std::string_view payload) {
  RunRecord r;
  if (auto read = jsonx::Decode(payload, r); !read) {
    return errs::Fail(errs::Errorf("batches: unreadable record: %w", read.error()));
  }
  // Tested before anything is parsed, so that another kind of record is reported as such. A
  // reservation carries the tag "sequence" and no batchNumber; without this test it would be
  // reported as a bad batch number.
  if (r.record != "batch") {
    return errs::Fail(errs::Errorf("batches: record %q is not a production run", r.record));
  }
  bp::Batch b;
  auto nr = bp::ParseNr(r.batch_number);
  if (!nr)
    return errs::Fail(errs::Errorf("batches: stored number %q: %w", r.batch_number, nr.error()));
  b.nr = std::move(*nr);
  auto charge = bp::ParseCharge(r.source_batch);
  if (!charge) {
    return errs::Fail(
        errs::Errorf("batches: stored charge %q: %w", r.source_batch, charge.error()));
  }
  b.charge = std::move(*charge);
  auto day = ParseDay(r.day);
  if (!day) return errs::Fail(errs::Errorf("batches: stored day %q: %w", r.day, day.error()));
  b.day = *day;
  const ProductRecord& p = r.product;
  // kUnknown is a placeholder for the positional initializer; the next statement replaces it with
  // the decoded kind or returns the error.
  b.product = bp::Product{p.name,     p.key,      p.id,  p.pzn, p.category,  bp::Kind::kUnknown,
                          p.genetics, p.producer, p.thc, p.cbd, p.irradiated};
  KV_ASSIGN_OR_RETURN(b.product.kind, kKinds.ValueOf(p.kind));
  KV_ASSIGN_OR_RETURN(b.application_route, kRoutes.ValueOf(r.application_route));
  KV_ASSIGN_OR_RETURN(b.status, kStatuses.ValueOf(r.status));
  // Without a stored release the signature stays unset. The status is not compared with it, so the
  // two are read back exactly as they were stored.
  if (r.release) {
    KV_ASSIGN_OR_RETURN(b.signature, DecodeRelease(*r.release));
  }
  b.correction_factor = r.correction_factor;
  b.target_content = r.target_content;
  if (r.product_type) {
    const ProductTypeRecord& t = *r.product_type;
    b.product_type_ref = bp::ProductTypeRef{t.key,        t.plausibility, t.manufacture,
                                            t.inspection, t.released_by,  t.released_at};
  }
  b.fill_weight = r.fill_weight_mg;
  b.package_count = r.package_count;
  b.total_weight = r.total_weight_mg;
  b.produced_at = r.produced_at;
  b.usable_until = r.usable_until;
  b.operator_name = r.operator_name;
  b.inspection = r.inspection;
  b.storage_location = r.storage_location;
  b.notes = r.notes;
  b.scale = r.scale;
  b.actual_weights = r.weighed;
  b.sold_count = r.sold_count;
  b.created_at = r.created_at;
  b.updated_at = r.updated_at;
  return b;
}

// A charge whose text is "A7" gets the id "sequence:A7", which gives one reservation document per
// charge text.
std::string ReservationID(const bp::Charge& charge) {
  return std::string(kReservationPrefix) + charge.String();
}

errs::Result<std::string> EncodeReservation(const bp::Charge& charge, std::int64_t reserved) {
  return jsonx::Encode(ReservationRecord{"sequence", charge.String(), reserved});
}

// The charge serves only to label the errors; the payload's own sourceBatch is not compared with
// it. A record without "reserved" yields 0, the member's default.
errs::Result<std::int64_t> DecodeReservation(std::string_view payload, std::string_view charge) {
  ReservationRecord r;
  if (auto read = jsonx::Decode(payload, r); !read) {
    return errs::Fail(
        errs::Errorf("batches: unreadable reservation for %s: %w", charge, read.error()));
  }
  if (r.record != "sequence") {
    return errs::Fail(
        errs::Errorf("batches: record %q under the reservation of %s", r.record, charge));
  }
  return r.reserved;
}

std::string MarkerID(const bp::FulfilmentKey& key) {
  return std::string(kMarkerPrefix) + key.String();
}

// Allocations keep their order, and an empty list is stored as a marker without allocations.
errs::Result<std::string> EncodeMarker(const bp::FulfilmentRecord& record) {
  MarkerRecord m{"fulfilment", record.key.String(), record.applied_at, {}};
  for (const bp::Allocation& a : record.allocations) {
    m.allocations.push_back(AllocationRecord{a.nr.String(), a.packages});
  }
  return jsonx::Encode(m);
}

errs::Result<bp::FulfilmentRecord> DecodeMarker(std::string_view payload,
                                                const bp::FulfilmentKey& key) {
  MarkerRecord m;
  if (auto read = jsonx::Decode(payload, m); !read) {
    return errs::Fail(errs::Errorf("batches: unreadable fulfilment marker: %w", read.error()));
  }
  if (m.record != "fulfilment") {
    return errs::Fail(errs::Errorf("batches: record %q is not a fulfilment marker", m.record));
  }
  // The id and the body must name the same key. After this test the caller's key can be used for
  // the result, so the stored text never has to be parsed back into a FulfilmentKey.
  if (m.key != key.String()) {
    return errs::Fail(
        errs::Errorf("batches: the marker filed under %q names another order", key.String()));
  }
  bp::FulfilmentRecord out{key, m.applied_at, {}};
  for (const AllocationRecord& a : m.allocations) {
    auto nr = bp::ParseNr(a.batch_number);
    // One unreadable batch number fails the whole marker, because a shortened list would misstate
    // what the fulfilment took from stock.
    if (!nr) return errs::Fail(errs::Errorf("batches: unreadable allocation: %w", nr.error()));
    out.allocations.push_back(bp::Allocation{std::move(*nr), a.packages});
  }
  return out;
}

// Runs are filed under their plain batch number, so everything else in the collection must carry
// one of these prefixes. A new kind of document needs its prefix added here; otherwise ReadRuns
// tries to decode it as a run and the entire listing fails.
bool IsBookkeeping(std::string_view id) {
  return id.starts_with(kReservationPrefix) || id.starts_with(kMarkerPrefix) ||
         id.starts_with(kTotalsPrefix);
}

}  // namespace kalvento::repository::batches
