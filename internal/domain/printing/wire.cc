#include "internal/domain/printing/wire.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/byte_number.h"

namespace kalvento::domain::printing {

namespace {

struct StationCodec {
  static void Write(jsonx::Writer& w, const stations::StationID& v) { w.String(v.String()); }
  static errs::Result<void> Read(jsonx::Decoder& d, stations::StationID& v) {
    std::string text = v.String();
    KV_TRY(d.ReadString(text));
    if (text.empty()) {
      v = stations::StationID();
      return {};
    }
    KV_ASSIGN_OR_RETURN(v, stations::ParseStationID(text));
    return {};
  }
  static bool Empty(const stations::StationID& v) { return v.IsZero(); }
};

struct TenantCodec {
  static void Write(jsonx::Writer& w, const tenant::ID& v) { w.String(v.String()); }
  static errs::Result<void> Read(jsonx::Decoder& d, tenant::ID& v) {
    std::string text = v.String();
    KV_TRY(d.ReadString(text));
    if (text.empty()) {
      v = tenant::ID();
      return {};
    }
    KV_ASSIGN_OR_RETURN(v, tenant::ParseScope(text));
    return {};
  }
  static bool Empty(const tenant::ID& v) { return v.IsZero(); }
};

struct BytesCodec {
  static void Write(jsonx::Writer& w, const std::string& v) {
    w.String(encoding::kStdBase64.Encode(v));
  }
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& v) {
    std::string text;
    KV_TRY(d.ReadString(text));
    KV_ASSIGN_OR_RETURN(v, encoding::kStdBase64.DecodeStrict(text));
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

// An instant whose zero value counts as empty, so kOmitEmpty leaves it out.
struct SetInstantCodec {
  static void Write(jsonx::Writer& w, const clock::Instant& v) { jsonx::Write(w, v); }
  static errs::Result<void> Read(jsonx::Decoder& d, clock::Instant& v) { return d.ReadInstant(v); }
  static bool Empty(const clock::Instant& v) { return clock::IsZero(v); }
};

}  // namespace

const jsonx::FieldTable& JsonFields(const Intent*) {
  static const jsonx::Fields<Intent> fields{
      jsonx::Field<&Intent::reprint_printer>("ReprintPrinter"),
      jsonx::Field<&Intent::safe>("Safe"),
      jsonx::Field<&Intent::print_requested>("PrintRequested"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Request*) {
  static const jsonx::Fields<Request> fields{
      jsonx::Field<&Request::existing_label_only>("ExistingLabelOnly"),
      jsonx::Field<&Request::shipping_service>("ShippingService"),
      jsonx::Field<&Request::order>("Order"),
      jsonx::Field<&Request::doc, jsonx::ByteNumber>("Doc"),
      jsonx::Field<&Request::station, StationCodec>("Station"),
      jsonx::Field<&Request::printer>("Printer"),
      jsonx::Field<&Request::copies>("Copies"),
      jsonx::Field<&Request::item_index>("ItemIndex"),
      jsonx::Field<&Request::charges>("Charges"),
      jsonx::Field<&Request::label_produced_at, SetInstantCodec>("LabelProducedAt",
                                                                 jsonx::kOmitEmpty),
      jsonx::Field<&Request::blank>("Blank"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Plan*) {
  static const jsonx::Fields<Plan> fields{
      jsonx::Field<&Plan::device_media>("DeviceMedia"),
      jsonx::Field<&Plan::order>("Order"),
      jsonx::Field<&Plan::doc, jsonx::ByteNumber>("Doc"),
      jsonx::Field<&Plan::printer>("Printer"),
      jsonx::Field<&Plan::copies>("Copies"),
      jsonx::Field<&Plan::paper, jsonx::ByteNumber>("Paper"),
      jsonx::Field<&Plan::scale, jsonx::ByteNumber>("Scale"),
      jsonx::Field<&Plan::orientation, jsonx::ByteNumber>("Orientation"),
      jsonx::Field<&Plan::blank>("Blank"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Document*) {
  static const jsonx::Fields<Document> fields{
      jsonx::Field<&Document::name>("Name"),
      jsonx::Field<&Document::format>("Format"),
      jsonx::Field<&Document::bytes, BytesCodec>("Bytes"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Outcome*) {
  static const jsonx::Fields<Outcome> fields{
      jsonx::Field<&Outcome::delivery, jsonx::ByteNumber>("Delivery"),
      jsonx::Field<&Outcome::plan>("Plan"),
      jsonx::Field<&Outcome::document>("Document"),
      jsonx::Field<&Outcome::printed>("Printed"),
      jsonx::Field<&Outcome::pending>("Pending"),
      jsonx::Field<&Outcome::deduplicated>("Deduplicated"),
      jsonx::Field<&Outcome::simulated>("Simulated"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const DeviceJob*) {
  static const jsonx::Fields<DeviceJob> fields{
      jsonx::Field<&DeviceJob::device_media>("DeviceMedia"),
      jsonx::Field<&DeviceJob::tenant, TenantCodec>("Tenant"),
      jsonx::Field<&DeviceJob::printer>("Printer"),
      jsonx::Field<&DeviceJob::copies>("Copies"),
      jsonx::Field<&DeviceJob::document>("Document"),
      jsonx::Field<&DeviceJob::paper, jsonx::ByteNumber>("Paper"),
      jsonx::Field<&DeviceJob::scale, jsonx::ByteNumber>("Scale"),
      jsonx::Field<&DeviceJob::orientation, jsonx::ByteNumber>("Orientation"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Dispatch*) {
  static const jsonx::Fields<Dispatch> fields{
      jsonx::Field<&Dispatch::printed>("Printed"),
      jsonx::Field<&Dispatch::pending>("Pending"),
      jsonx::Field<&Dispatch::deduplicated>("Deduplicated"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const PreparedDocument*) {
  static const jsonx::Fields<PreparedDocument> fields{
      jsonx::Field<&PreparedDocument::request>("Request"),
      jsonx::Field<&PreparedDocument::plan>("Plan"),
      jsonx::Field<&PreparedDocument::document>("Document"),
      jsonx::Field<&PreparedDocument::simulated>("Simulated"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const LogEntry*) {
  static const jsonx::Fields<LogEntry> fields{
      jsonx::Field<&LogEntry::order>("Order"),
      jsonx::Field<&LogEntry::doc, jsonx::ByteNumber>("Doc"),
      jsonx::Field<&LogEntry::printer>("Printer"),
      jsonx::Field<&LogEntry::station>("Station"),
      jsonx::Field<&LogEntry::copies>("Copies"),
      jsonx::Field<&LogEntry::item_index>("ItemIndex"),
      jsonx::Field<&LogEntry::charges>("Charges"),
      jsonx::Field<&LogEntry::label_produced_at>("LabelProducedAt"),
      jsonx::Field<&LogEntry::ok>("OK"),
      jsonx::Field<&LogEntry::error>("Error"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Record*) {
  static const jsonx::Fields<Record> fields{
      jsonx::Field<&Record::id>("ID"),
      jsonx::Field<&Record::at>("At"),
      jsonx::Embed<&Record::entry>(),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const PrinterMedia*) {
  static const jsonx::Fields<PrinterMedia> fields{
      jsonx::Field<&PrinterMedia::name>("Name"),
      jsonx::Field<&PrinterMedia::width_mm>("WidthMM"),
      jsonx::Field<&PrinterMedia::height_mm>("HeightMM"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const PrinterCapabilities*) {
  static const jsonx::Fields<PrinterCapabilities> fields{
      jsonx::Field<&PrinterCapabilities::media>("Media"),
      jsonx::Field<&PrinterCapabilities::default_media>("DefaultMedia"),
      jsonx::Field<&PrinterCapabilities::ready_media>("ReadyMedia"),
      jsonx::Field<&PrinterCapabilities::scaling>("Scaling"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const PrinterInfo*) {
  static const jsonx::Fields<PrinterInfo> fields{
      jsonx::Field<&PrinterInfo::capabilities>("Capabilities"),
      jsonx::Field<&PrinterInfo::name>("Name"),
      jsonx::Field<&PrinterInfo::is_default>("Default"),
      jsonx::Field<&PrinterInfo::model>("Model"),
      jsonx::Field<&PrinterInfo::media>("Media"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const Inventory*) {
  static const jsonx::Fields<Inventory> fields{
      jsonx::Field<&Inventory::configured>("Configured"),
      jsonx::Field<&Inventory::reachable>("Reachable"),
      jsonx::Field<&Inventory::simulated>("Simulated"),
      jsonx::Field<&Inventory::partial>("Partial"),
      jsonx::Field<&Inventory::problem>("Problem"),
      jsonx::Field<&Inventory::printers>("Printers"),
  };
  return fields;
}

}  // namespace kalvento::domain::printing
