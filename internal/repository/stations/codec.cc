#include "internal/repository/stations/codec.h"

#include <map>
#include <optional>
#include <utility>

#include "internal/domain/orders/status.h"
#include "internal/domain/stations/errors.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;

struct StationRecord {
  std::string label{};
  std::string room{};
  std::int64_t position = 0;

  static const jsonx::Fields<StationRecord>& JsonFields() {
    static const jsonx::Fields<StationRecord> fields{
        jsonx::Field<&StationRecord::label>("label"),
        jsonx::Field<&StationRecord::room>("room"),
        jsonx::Field<&StationRecord::position>("position"),
    };
    return fields;
  }
};

struct PrintConfigRecord {
  std::string device_media{};
  std::string printer{};
  std::string paper{};
  std::string scale{};
  std::string orientation{};

  static const jsonx::Fields<PrintConfigRecord>& JsonFields() {
    static const jsonx::Fields<PrintConfigRecord> fields{
        jsonx::Field<&PrintConfigRecord::device_media>("deviceMedia", jsonx::kOmitEmpty),
        jsonx::Field<&PrintConfigRecord::printer>("printer"),
        jsonx::Field<&PrintConfigRecord::paper>("paper"),
        jsonx::Field<&PrintConfigRecord::scale>("scale"),
        jsonx::Field<&PrintConfigRecord::orientation>("orientation"),
    };
    return fields;
  }
};

struct PrintProfileRecord {
  PrintConfigRecord default_config{};
  std::map<std::string, PrintConfigRecord> documents{};

  static const jsonx::Fields<PrintProfileRecord>& JsonFields() {
    static const jsonx::Fields<PrintProfileRecord> fields{
        jsonx::Field<&PrintProfileRecord::default_config>("default"),
        jsonx::Field<&PrintProfileRecord::documents>("documents", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct FillingProfileRecord {
  bool propose_batch = false;

  static const jsonx::Fields<FillingProfileRecord>& JsonFields() {
    static const jsonx::Fields<FillingProfileRecord> fields{
        jsonx::Field<&FillingProfileRecord::propose_batch>("proposeBatch"),
    };
    return fields;
  }
};

struct MailDefaultRecord {
  bool send_mail = false;
  bool send_bcc = false;

  static const jsonx::Fields<MailDefaultRecord>& JsonFields() {
    static const jsonx::Fields<MailDefaultRecord> fields{
        jsonx::Field<&MailDefaultRecord::send_mail>("sendMail"),
        jsonx::Field<&MailDefaultRecord::send_bcc>("sendBcc"),
    };
    return fields;
  }
};

// null stands for a map or list that is not set; an empty one is written
// as {} or [].
struct RoomConfigRecord {
  std::optional<bool> require_intake_approval{};
  std::optional<std::map<std::string, bool>> documents{};
  std::optional<std::vector<std::string>> statuses{};
  std::optional<std::map<std::string, std::string>> completion_statuses{};
  std::optional<std::map<std::string, MailDefaultRecord>> mail_defaults{};

  static const jsonx::Fields<RoomConfigRecord>& JsonFields() {
    static const jsonx::Fields<RoomConfigRecord> fields{
        jsonx::Field<&RoomConfigRecord::require_intake_approval>("requireIntakeApproval",
                                                                 jsonx::kOmitEmpty),
        jsonx::Field<&RoomConfigRecord::documents>("documents"),
        jsonx::Field<&RoomConfigRecord::statuses>("statuses"),
        jsonx::Field<&RoomConfigRecord::completion_statuses>("completionStatuses"),
        jsonx::Field<&RoomConfigRecord::mail_defaults>("mailDefaults"),
    };
    return fields;
  }
};

struct BindingRecord {
  std::string station{};
  static const jsonx::Fields<BindingRecord>& JsonFields() {
    static const jsonx::Fields<BindingRecord> fields{
        jsonx::Field<&BindingRecord::station>("station"),
    };
    return fields;
  }
};

struct ClaimRecord {
  std::string client{};
  static const jsonx::Fields<ClaimRecord>& JsonFields() {
    static const jsonx::Fields<ClaimRecord> fields{
        jsonx::Field<&ClaimRecord::client>("client"),
    };
    return fields;
  }
};

std::string Decimal(auto value) { return std::to_string(static_cast<int>(value)); }

// The stored text of a value that is known to encode (texts, booleans and
// whole numbers only).
template <class T>
std::string MustEncode(const T& record) {
  auto text = jsonx::Encode(record);
  if (!text)
    throw errs::Panic("stations: encoding a stored record failed: " + text.error().Message());
  return std::move(*text);
}

errs::Result<std::string> RoomKey(ds::Room room) {
  if (room == ds::Room::kNone) return std::string();
  if (!ds::Known(room)) return errs::Fail(ds::Malformed("room", Decimal(room)));
  return std::string(ds::String(room));
}

errs::Result<PrintConfigRecord> EncodeConfig(const ds::PrintConfig& c) {
  if (!ds::Known(c.paper)) return errs::Fail(ds::Malformed("paper", Decimal(c.paper)));
  if (!ds::Known(c.scale)) return errs::Fail(ds::Malformed("scale", Decimal(c.scale)));
  if (!ds::Known(c.orientation)) {
    return errs::Fail(ds::Malformed("orientation", Decimal(c.orientation)));
  }
  return PrintConfigRecord{.device_media = c.device_media,
                           .printer = c.printer,
                           .paper = std::string(ds::String(c.paper)),
                           .scale = std::string(ds::String(c.scale)),
                           .orientation = std::string(ds::String(c.orientation))};
}

errs::Result<ds::PrintConfig> DecodeConfig(const PrintConfigRecord& r) {
  KV_ASSIGN_OR_RETURN(const ds::PaperSize paper, ds::ParsePaperSize(r.paper));
  KV_ASSIGN_OR_RETURN(const ds::PrintScale scale, ds::ParsePrintScale(r.scale));
  KV_ASSIGN_OR_RETURN(const ds::PrintOrientation orientation,
                      ds::ParsePrintOrientation(r.orientation));
  return ds::PrintConfig{.device_media = r.device_media,
                         .printer = r.printer,
                         .paper = paper,
                         .scale = scale,
                         .orientation = orientation};
}

}  // namespace

errs::Result<std::string> EncodeStationRecord(const ds::Station& station, std::int64_t position) {
  KV_ASSIGN_OR_RETURN(std::string room, RoomKey(station.room));
  auto text = jsonx::Encode(
      StationRecord{.label = station.label, .room = std::move(room), .position = position});
  if (!text) {
    return errs::Fail(errs::Errorf("stations: encode %s: %w", station.id.String(), text.error()));
  }
  return std::move(*text);
}

errs::Result<EncodedStations> EncodeStations(std::span<const ds::Station> stations) {
  EncodedStations out;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const ds::Station& s = stations[i];
    if (s.id.IsZero()) return errs::Fail(ds::Required("id"));
    KV_TRY(RoomKey(s.room));
    std::string id = std::string(kStationPrefix) + s.id.String();
    if (!out.ids.insert(id).second) return errs::Fail(ds::Malformed("id", s.id.String()));
    KV_ASSIGN_OR_RETURN(std::string payload, EncodeStationRecord(s, static_cast<std::int64_t>(i)));
    out.writes.push_back(Write{.id = std::move(id), .payload = std::move(payload)});
  }
  return out;
}

errs::Result<DecodedStation> DecodeStation(std::string_view doc_id, std::string_view payload) {
  std::string_view rest = doc_id;
  if (rest.starts_with(kStationPrefix)) rest.remove_prefix(kStationPrefix.size());
  auto id = ds::ParseStationID(rest);
  if (!id) return errs::Fail(errs::Errorf("stations: record %q: %w", doc_id, id.error()));
  StationRecord record;
  if (auto decoded = jsonx::Decode(payload, record); !decoded) {
    return errs::Fail(errs::Errorf("stations: decode %q: %w", doc_id, decoded.error()));
  }
  ds::Room room = ds::Room::kNone;
  if (!record.room.empty()) {
    auto parsed = ds::ParseRoom(record.room);
    if (!parsed) return errs::Fail(errs::Errorf("stations: record %q: %w", doc_id, parsed.error()));
    room = *parsed;
  }
  return DecodedStation{
      .station = ds::Station{.id = std::move(*id), .label = std::move(record.label), .room = room},
      .position = record.position};
}

errs::Result<std::string> EncodePrintProfile(const ds::StationID& station,
                                             const ds::PrintProfile& profile) {
  if (station.IsZero()) return errs::Fail(ds::Required("id"));
  PrintProfileRecord record;
  KV_ASSIGN_OR_RETURN(record.default_config, EncodeConfig(profile.default_config));
  for (const auto& [doc, config] : profile.documents) {
    KV_ASSIGN_OR_RETURN(PrintConfigRecord r, EncodeConfig(config));
    if (!ds::Known(doc)) return errs::Fail(ds::Malformed("document", Decimal(doc)));
    record.documents.emplace(std::string(ds::String(doc)), std::move(r));
  }
  auto text = jsonx::Encode(record);
  if (!text)
    return errs::Fail(errs::Errorf("stations: encode %s: %w", station.String(), text.error()));
  return std::move(*text);
}

errs::Result<ds::PrintProfile> DecodePrintProfile(std::string_view doc_id,
                                                  std::string_view payload) {
  std::string_view rest = doc_id;
  if (rest.starts_with(kPrintProfilePrefix)) rest.remove_prefix(kPrintProfilePrefix.size());
  if (auto id = ds::ParseStationID(rest); !id) {
    return errs::Fail(errs::Errorf("stations: record %q: %w", doc_id, id.error()));
  }
  PrintProfileRecord record;
  if (auto decoded = jsonx::Decode(payload, record); !decoded) {
    return errs::Fail(errs::Errorf("stations: decode %q: %w", doc_id, decoded.error()));
  }
  ds::PrintProfile profile;
  auto fail = [&](const errs::Error& err) {
    return errs::Fail(errs::Errorf("stations: record %q: %w", doc_id, err));
  };
  auto def = DecodeConfig(record.default_config);
  if (!def) return fail(def.error());
  profile.default_config = std::move(*def);
  for (const auto& [name, r] : record.documents) {
    auto doc = ds::ParseDocument(name);
    if (!doc) return fail(doc.error());
    auto config = DecodeConfig(r);
    if (!config) return fail(config.error());
    profile.documents.emplace(*doc, std::move(*config));
  }
  return profile;
}

std::string EncodeFillingProfile(const ds::FillingProfile& profile) {
  return MustEncode(FillingProfileRecord{.propose_batch = profile.propose_batch});
}

errs::Result<ds::FillingProfile> DecodeFillingProfile(std::string_view payload) {
  FillingProfileRecord record;
  KV_TRY(jsonx::Decode(payload, record));
  return ds::FillingProfile{.propose_batch = record.propose_batch};
}

errs::Result<std::string> EncodeRoomConfig(const ds::SavedRoomConfig& config) {
  RoomConfigRecord record;
  record.require_intake_approval = config.require_intake_approval;
  if (config.documents) {
    record.documents.emplace();
    for (const auto& [doc, on] : *config.documents) {
      if (!ds::Known(doc)) return errs::Fail(ds::Malformed("document", Decimal(doc)));
      record.documents->emplace(std::string(ds::String(doc)), on);
    }
  }
  if (config.statuses) {
    record.statuses.emplace();
    for (const domain::orders::Status s : *config.statuses) {
      if (!s.IsKnown()) return errs::Fail(ds::Malformed("status", Decimal(s.code())));
      record.statuses->emplace_back(s.String());
    }
  }
  if (config.completion_statuses) {
    record.completion_statuses.emplace();
    for (const auto& [action, s] : *config.completion_statuses) {
      if (s != domain::orders::kStatusNone && !s.IsKnown()) {
        return errs::Fail(ds::Malformed("completionStatuses", action));
      }
      record.completion_statuses->emplace(action, std::string(s.String()));
    }
  }
  if (config.mail_defaults) {
    record.mail_defaults.emplace();
    for (const auto& [step, mail] : *config.mail_defaults) {
      record.mail_defaults->emplace(
          step, MailDefaultRecord{.send_mail = mail.send_mail, .send_bcc = mail.send_bcc});
    }
  }
  return jsonx::Encode(record);
}

errs::Result<ds::SavedRoomConfig> DecodeRoomConfig(std::string_view payload) {
  RoomConfigRecord record;
  if (auto decoded = jsonx::Decode(payload, record); !decoded) {
    return errs::Fail(errs::Errorf("stations: decode room configuration: %w", decoded.error()));
  }
  ds::SavedRoomConfig out;
  out.require_intake_approval = record.require_intake_approval;
  if (record.completion_statuses) {
    out.completion_statuses.emplace();
    for (const auto& [action, word] : *record.completion_statuses) {
      domain::orders::Status s = domain::orders::kStatusNone;
      if (!word.empty()) {
        auto parsed = domain::orders::ParseStatus(word);
        if (!parsed) {
          return errs::Fail(errs::Errorf("stations: room completion: %w", parsed.error()));
        }
        s = *parsed;
      }
      out.completion_statuses->emplace(action, s);
    }
  }
  if (record.mail_defaults) {
    out.mail_defaults.emplace();
    for (const auto& [step, mail] : *record.mail_defaults) {
      out.mail_defaults->emplace(
          step, ds::MailDefault{.send_mail = mail.send_mail, .send_bcc = mail.send_bcc});
    }
  }
  if (record.documents) {
    out.documents.emplace();
    for (const auto& [name, on] : *record.documents) {
      auto doc = ds::ParseDocument(name);
      if (!doc) return errs::Fail(errs::Errorf("stations: room configuration: %w", doc.error()));
      out.documents->emplace(*doc, on);
    }
  }
  if (record.statuses) {
    out.statuses.emplace();
    for (const std::string& word : *record.statuses) {
      auto parsed = domain::orders::ParseStatus(word);
      if (!parsed) {
        return errs::Fail(errs::Errorf("stations: room configuration: %w", parsed.error()));
      }
      out.statuses->push_back(*parsed);
    }
  }
  return out;
}

std::string EncodeBinding(std::string_view station) {
  return MustEncode(BindingRecord{.station = std::string(station)});
}

errs::Result<std::string> DecodeBinding(std::string_view payload) {
  BindingRecord record;
  KV_TRY(jsonx::Decode(payload, record));
  return std::move(record.station);
}

std::string EncodeClaim(std::string_view client) {
  return MustEncode(ClaimRecord{.client = std::string(client)});
}

errs::Result<std::string> DecodeClaim(std::string_view payload) {
  ClaimRecord record;
  KV_TRY(jsonx::Decode(payload, record));
  return std::move(record.client);
}

}  // namespace kalvento::repository::stations
