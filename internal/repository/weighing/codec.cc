#include "internal/repository/weighing/codec.h"

#include <vector>

#include "internal/domain/batchproduction/values.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::weighing {
namespace {

namespace bp = domain::batchproduction;
namespace wg = domain::weighing;

errs::Error Internal(const errs::Error& cause) { return apperr::Internal(cause); }

struct KindRow {
  std::string kind;
  static const jsonx::Fields<KindRow>& JsonFields() {
    static const jsonx::Fields<KindRow> f{jsonx::Field<&KindRow::kind>("kind")};
    return f;
  }
};

struct ComparisonRow {
  std::string status;
  std::int64_t target_mg = 0, measured_mg = 0, deviation_mg = 0, tolerance_mg = 0,
               tolerance_permyriad = 0;
  static const jsonx::Fields<ComparisonRow>& JsonFields() {
    static const jsonx::Fields<ComparisonRow> f{
        jsonx::Field<&ComparisonRow::status>("status"),
        jsonx::Field<&ComparisonRow::target_mg>("targetMg"),
        jsonx::Field<&ComparisonRow::measured_mg>("measuredMg"),
        jsonx::Field<&ComparisonRow::deviation_mg>("deviationMg"),
        jsonx::Field<&ComparisonRow::tolerance_mg>("toleranceMg"),
        jsonx::Field<&ComparisonRow::tolerance_permyriad>("tolerancePermyriad", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct ItemRow {
  std::string name, thc, cbd;
  std::int64_t target_mg = 0;
  bool target_stated = false;
  std::int64_t measured_mg = 0;
  bool measured_set = false;
  std::string batch_number, batch_proposed;
  std::string product_kind;  // "" for a line of unknown kind
  static const jsonx::Fields<ItemRow>& JsonFields() {
    static const jsonx::Fields<ItemRow> f{
        jsonx::Field<&ItemRow::name>("name"),
        jsonx::Field<&ItemRow::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&ItemRow::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&ItemRow::target_mg>("targetMg"),
        jsonx::Field<&ItemRow::target_stated>("targetStated"),
        jsonx::Field<&ItemRow::measured_mg>("measuredMg"),
        jsonx::Field<&ItemRow::measured_set>("measuredSet"),
        jsonx::Field<&ItemRow::batch_number>("batchNumber"),
        jsonx::Field<&ItemRow::batch_proposed>("batchProposed", jsonx::kOmitEmpty),
        jsonx::Field<&ItemRow::product_kind>("productKind", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct AccountRow {
  std::string id, username, role, source, tenant;
  static const jsonx::Fields<AccountRow>& JsonFields() {
    static const jsonx::Fields<AccountRow> f{
        jsonx::Field<&AccountRow::id>("id"),
        jsonx::Field<&AccountRow::username>("username"),
        jsonx::Field<&AccountRow::role>("role"),
        jsonx::Field<&AccountRow::source>("source"),
        jsonx::Field<&AccountRow::tenant>("tenant"),
    };
    return f;
  }
};

struct DrawingRow {
  std::string image;
  static const jsonx::Fields<DrawingRow>& JsonFields() {
    static const jsonx::Fields<DrawingRow> f{jsonx::Field<&DrawingRow::image>("image")};
    return f;
  }
};

struct CertificateRow {
  std::string subject, serial;
  std::optional<std::vector<std::string>> chain;
  static const jsonx::Fields<CertificateRow>& JsonFields() {
    static const jsonx::Fields<CertificateRow> f{
        jsonx::Field<&CertificateRow::subject>("subject"),
        jsonx::Field<&CertificateRow::serial>("serial"),
        jsonx::Field<&CertificateRow::chain>("chain"),
    };
    return f;
  }
};

struct ReleaseRow {
  std::int64_t payload_version = 0;
  std::optional<AccountRow> account;
  std::optional<DrawingRow> drawing;
  std::string kind, algorithm, value, signed_by, signed_at, container;
  CertificateRow certificate;
  static const jsonx::Fields<ReleaseRow>& JsonFields() {
    static const jsonx::Fields<ReleaseRow> f{
        jsonx::Field<&ReleaseRow::payload_version>("payloadVersion", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRow::account>("account", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRow::drawing>("drawing", jsonx::kOmitEmpty),
        jsonx::Field<&ReleaseRow::kind>("kind"),
        jsonx::Field<&ReleaseRow::algorithm>("algorithm"),
        jsonx::Field<&ReleaseRow::value>("value"),
        jsonx::Field<&ReleaseRow::signed_by>("signedBy"),
        jsonx::Field<&ReleaseRow::signed_at>("signedAt"),
        jsonx::Field<&ReleaseRow::container>("container"),
        jsonx::Field<&ReleaseRow::certificate>("certificate"),
    };
    return f;
  }
  bool IsEmpty() const {
    return kind.empty() && algorithm.empty() && value.empty() && signed_by.empty() &&
           signed_at.empty() && container.empty() && certificate.subject.empty() &&
           certificate.serial.empty() && (!certificate.chain || certificate.chain->empty()) &&
           payload_version == 0 && !account && !drawing;
  }
};

struct RecordRow {
  std::string kind, order_number;
  std::int64_t revision = 0;
  clock::Instant recorded_at{};
  std::string op, source, customer_first_name, customer_last_name, product_kind;
  std::int64_t measured_mg = 0;
  ComparisonRow comparison;
  std::string packmittel, boveda;
  std::int64_t package_count = 0;
  std::string product_name;
  std::vector<ItemRow> items;
  ReleaseRow release;
  static const jsonx::Fields<RecordRow>& JsonFields() {
    static const jsonx::Fields<RecordRow> f{
        jsonx::Field<&RecordRow::kind>("kind"),
        jsonx::Field<&RecordRow::order_number>("orderNumber"),
        jsonx::Field<&RecordRow::revision>("revision"),
        jsonx::Field<&RecordRow::recorded_at, jsonx::InstantNano>("recordedAt"),
        jsonx::Field<&RecordRow::op>("operator"),
        jsonx::Field<&RecordRow::source>("source"),
        jsonx::Field<&RecordRow::customer_first_name>("customerFirstName"),
        jsonx::Field<&RecordRow::customer_last_name>("customerLastName"),
        jsonx::Field<&RecordRow::product_kind>("productKind"),
        jsonx::Field<&RecordRow::measured_mg>("measuredMg"),
        jsonx::Field<&RecordRow::comparison>("comparison"),
        jsonx::Field<&RecordRow::packmittel>("packmittel"),
        jsonx::Field<&RecordRow::boveda>("boveda", jsonx::kOmitEmpty),
        jsonx::Field<&RecordRow::package_count>("packageCount"),
        jsonx::Field<&RecordRow::product_name>("productName"),
        jsonx::Field<&RecordRow::items>("items"),
        jsonx::Field<&RecordRow::release>("release"),
    };
    return f;
  }
};

struct ReceiptRow {
  std::string kind;
  std::int64_t version = 0;
  std::string capture_id, device_id, user_id, request_digest;
  jsonx::Raw record;
  bool cancelled = false;
  std::string outstanding;
  static const jsonx::Fields<ReceiptRow>& JsonFields() {
    static const jsonx::Fields<ReceiptRow> f{
        jsonx::Field<&ReceiptRow::kind>("kind"),
        jsonx::Field<&ReceiptRow::version>("version"),
        jsonx::Field<&ReceiptRow::capture_id>("captureId"),
        jsonx::Field<&ReceiptRow::device_id>("deviceId"),
        jsonx::Field<&ReceiptRow::user_id>("userId"),
        jsonx::Field<&ReceiptRow::request_digest>("requestDigest"),
        jsonx::Field<&ReceiptRow::record>("record", jsonx::kOmitEmpty),
        jsonx::Field<&ReceiptRow::cancelled>("cancelled", jsonx::kOmitEmpty),
        jsonx::Field<&ReceiptRow::outstanding>("outstanding", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct FollowUpRow {
  std::string kind;
  std::int64_t version = 0;
  std::string order_number;
  std::int64_t revision = 0;
  std::string outstanding;
  static const jsonx::Fields<FollowUpRow>& JsonFields() {
    static const jsonx::Fields<FollowUpRow> f{
        jsonx::Field<&FollowUpRow::kind>("kind"),
        jsonx::Field<&FollowUpRow::version>("version"),
        jsonx::Field<&FollowUpRow::order_number>("orderNumber"),
        jsonx::Field<&FollowUpRow::revision>("revision"),
        jsonx::Field<&FollowUpRow::outstanding>("outstanding", jsonx::kOmitEmpty),
    };
    return f;
  }
};

// Stored times: UTC, up to nine fraction digits, trailing zeros dropped.
std::string StoredTime(clock::Instant t) { return clock::FormatRFC3339Nano(t); }

ReleaseRow EncodeRelease(const wg::Release& r) {
  ReleaseRow row;
  if (r.IsZero()) return row;
  row.payload_version = r.payload_version;
  if (r.account) {
    row.account =
        AccountRow{r.account->id, r.account->username, std::string(bp::String(r.account->role)),
                   std::string(bp::String(r.account->source)), r.account->tenant};
  }
  if (r.drawing) row.drawing = DrawingRow{r.drawing->image};
  row.kind = std::string(wg::String(r.kind));
  row.algorithm = r.algorithm;
  row.value = r.value;
  row.signed_by = r.signed_by;
  row.signed_at = StoredTime(r.signed_at);
  if (r.container != wg::ReleaseContainer::kNone)
    row.container = std::string(wg::String(r.container));
  if (r.certificate) {
    row.certificate.subject = r.certificate->subject;
    row.certificate.serial = r.certificate->serial;
    if (!r.certificate->chain.empty()) row.certificate.chain = r.certificate->chain;
  }
  return row;
}

bp::AccountRole RoleOf(std::string_view w) {
  if (w == "admin") return bp::AccountRole::kAdmin;
  if (w == "pharmacist") return bp::AccountRole::kPharmacist;
  return bp::AccountRole::kUnknown;
}

bp::AccountSource SourceOf(std::string_view w) {
  if (w == "platform") return bp::AccountSource::kPlatform;
  if (w == "settings") return bp::AccountSource::kSettings;
  return bp::AccountSource::kUnknown;
}

errs::Result<wg::Release> DecodeRelease(const ReleaseRow& row) {
  wg::Release r;
  if (row.IsEmpty()) return r;
  KV_ASSIGN_OR_RETURN(r.kind, wg::ParseReleaseKind(row.kind));
  KV_ASSIGN_OR_RETURN(r.signed_at, clock::ParseRFC3339(row.signed_at));
  r.payload_version = row.payload_version;
  if (row.account) {
    r.account = wg::Account{row.account->id, row.account->username, RoleOf(row.account->role),
                            SourceOf(row.account->source), row.account->tenant};
  }
  if (row.drawing) r.drawing = wg::Drawing{row.drawing->image};
  r.algorithm = row.algorithm;
  r.value = row.value;
  r.signed_by = row.signed_by;
  r.container = wg::ParseReleaseContainer(row.container);
  const CertificateRow& cert = row.certificate;
  if (!cert.subject.empty() || !cert.serial.empty() || (cert.chain && !cert.chain->empty())) {
    r.certificate = wg::ReleaseCertificate{cert.subject, cert.serial,
                                           cert.chain.value_or(std::vector<std::string>{})};
  }
  KV_TRY(r.Validate());
  return r;
}

errs::Result<wg::Comparison> DecodeComparison(const ComparisonRow& row) {
  wg::Comparison c;
  KV_ASSIGN_OR_RETURN(c.status, wg::ParseToleranceStatus(row.status));
  c.target = wg::Mass(row.target_mg);
  c.measured = wg::Mass(row.measured_mg);
  c.deviation = wg::Deviation(row.deviation_mg);
  if (row.tolerance_permyriad != 0) {
    KV_ASSIGN_OR_RETURN(c.tolerance, wg::ParseTolerancePercent(
                                         static_cast<double>(row.tolerance_permyriad) / 100.0));
  } else if (row.tolerance_mg != 0) {
    KV_ASSIGN_OR_RETURN(c.tolerance,
                        wg::ParseTolerance(static_cast<double>(row.tolerance_mg) / 1000.0));
  }
  return c;
}

errs::Result<wg::Record> FromRow(const RecordRow& row) {
  wg::Record r;
  KV_ASSIGN_OR_RETURN(r.order, wg::ParseOrderNumber(row.order_number));
  r.revision = static_cast<int>(row.revision);
  r.recorded_at = row.recorded_at;
  KV_ASSIGN_OR_RETURN(r.op, wg::ParseOperator(row.op));
  KV_ASSIGN_OR_RETURN(r.source, wg::ParseSource(row.source));
  KV_ASSIGN_OR_RETURN(r.comparison, DecodeComparison(row.comparison));
  KV_ASSIGN_OR_RETURN(r.release, DecodeRelease(row.release));
  r.kind = wg::ParseKind(row.product_kind);
  r.customer = wg::Customer{row.customer_first_name, row.customer_last_name};
  r.measured = wg::Mass(row.measured_mg);
  r.packmittel = row.packmittel;
  r.boveda = row.boveda;
  r.package_count = static_cast<int>(row.package_count);
  r.product_name = row.product_name;
  for (const ItemRow& i : row.items) {
    r.items.push_back(wg::RecordItem{i.name, i.thc, i.cbd, wg::Mass(i.target_mg), i.target_stated,
                                     wg::Mass(i.measured_mg), i.measured_set, i.batch_number,
                                     i.batch_proposed, wg::ParseKind(i.product_kind)});
  }
  return r;
}

}  // namespace

errs::Result<std::string> EncodeRecord(const wg::Record& r) {
  const wg::Tolerance& tol = r.comparison.tolerance;
  RecordRow row{
      .kind = std::string(kRecordKind),
      .order_number = r.order.String(),
      .revision = r.revision,
      .recorded_at = r.recorded_at,
      .op = r.op.String(),
      .source = std::string(wg::String(r.source)),
      .customer_first_name = r.customer.first_name,
      .customer_last_name = r.customer.last_name,
      .product_kind = std::string(wg::String(r.kind)),
      .measured_mg = r.measured.Milligrams(),
      .comparison = {std::string(wg::String(r.comparison.status)), r.comparison.target.Milligrams(),
                     r.comparison.measured.Milligrams(), r.comparison.deviation.Milligrams(),
                     tol.Band(r.comparison.target).Milligrams(), tol.Permyriad()},
      .packmittel = r.packmittel,
      .boveda = r.boveda,
      .package_count = r.package_count,
      .product_name = r.product_name,
      .items = {},
      .release = EncodeRelease(r.release),
  };
  for (const wg::RecordItem& i : r.items) {
    row.items.push_back(
        ItemRow{i.name, i.thc, i.cbd, i.target.Milligrams(), i.target_stated,
                i.measured.Milligrams(), i.measured_set, i.batch_number, i.batch_proposed,
                i.kind == wg::Kind::kUnknown ? "" : std::string(wg::String(i.kind))});
  }
  auto bytes = jsonx::Encode(row);
  if (!bytes) return errs::Fail(Internal(bytes.error()));
  return bytes;
}

errs::Result<std::optional<wg::Record>> DecodeRecord(std::string_view payload) {
  // Most payloads read here are records: read as one in a single pass, and
  // only when that fails or names another kind ask for the kind alone (a
  // payload of another kind may not read as a record at all).
  RecordRow row;
  if (!jsonx::Decode(payload, row) || row.kind != kRecordKind) {
    KindRow kind;
    if (auto read = jsonx::Decode(payload, kind); !read) return errs::Fail(Internal(read.error()));
    if (kind.kind != kRecordKind) return std::optional<wg::Record>();
    row = RecordRow{};
    if (auto read = jsonx::Decode(payload, row); !read) return errs::Fail(Internal(read.error()));
  }
  auto record = FromRow(row);
  if (!record) return errs::Fail(Internal(record.error()));
  return std::optional<wg::Record>(std::move(*record));
}

errs::Result<std::string> EncodeReceipt(const wg::CaptureRequest& request, std::string_view record,
                                        bool cancelled, std::string_view outstanding) {
  ReceiptRow row{
      .kind = std::string(kCaptureKind),
      .version = 1,
      .capture_id = request.key.id,
      .device_id = request.key.device_id,
      .user_id = request.key.user_id,
      .request_digest = request.digest,
      .record = jsonx::Raw{std::string(record)},
      .cancelled = cancelled,
      .outstanding = std::string(outstanding),
  };
  auto bytes = jsonx::Encode(row);
  if (!bytes) return errs::Fail(Internal(bytes.error()));
  return bytes;
}

errs::Result<StoredReceipt> DecodeReceipt(std::string_view payload) {
  ReceiptRow row;
  if (auto read = jsonx::Decode(payload, row); !read) return errs::Fail(Internal(read.error()));
  return StoredReceipt{
      .kind = row.kind,
      .version = row.version,
      .request = {{row.capture_id, row.device_id, row.user_id}, row.request_digest},
      .record = row.record.text == "null" ? std::string() : row.record.text,
      .cancelled = row.cancelled,
      .outstanding = row.outstanding,
  };
}

errs::Result<std::string> EncodeFollowUp(std::string_view order, int revision,
                                         std::string_view outstanding) {
  FollowUpRow row{.kind = std::string(kFollowUpKind),
                  .version = 1,
                  .order_number = std::string(order),
                  .revision = revision,
                  .outstanding = std::string(outstanding)};
  auto bytes = jsonx::Encode(row);
  if (!bytes) return errs::Fail(Internal(bytes.error()));
  return bytes;
}

errs::Result<StoredFollowUp> DecodeFollowUp(std::string_view payload) {
  FollowUpRow row;
  if (auto read = jsonx::Decode(payload, row); !read) return errs::Fail(Internal(read.error()));
  return StoredFollowUp{.kind = std::move(row.kind),
                        .version = row.version,
                        .order = std::move(row.order_number),
                        .revision = row.revision,
                        .outstanding = std::move(row.outstanding)};
}

}  // namespace kalvento::repository::weighing
