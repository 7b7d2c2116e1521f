#include "internal/repository/prescriptions/codec.h"

#include <algorithm>
#include <charconv>

#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::repository::prescriptions {
namespace {

namespace dp = domain::prescriptions;

// A whole number as stored; a number beyond the range of counts reads as
// the nearer bound, anything else as 0.
std::int64_t Count(const jsonx::Value* v) {
  if (v == nullptr || !v->is_number()) return 0;
  const std::string& text = v->text();
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return text.starts_with('-') ? 0 : dp::kMaxAuditCount;
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

}  // namespace

errs::Result<std::vector<dp::AuditEntry>> DecodeAudit(std::string_view payload) {
  KV_ASSIGN_OR_RETURN(const jsonx::Value doc, jsonx::Parse(payload));
  if (!doc.is_object()) return errs::Fail(errs::New("the audit is not a JSON object"));
  std::vector<dp::AuditEntry> out;
  const jsonx::Value* entries = doc.Find("entries");
  if (entries == nullptr || !entries->is_array()) return out;
  for (const jsonx::Value& record : entries->array()) {
    if (!record.is_object()) continue;
    const jsonx::Value* at = record.Find("at");
    if (at == nullptr || !at->is_string()) continue;
    auto instant = clock::ParseRFC3339(at->text());
    if (!instant) continue;
    dp::AuditEntry entry{.at = *instant,
                         .found = Count(record.Find("found")),
                         .accepted = Count(record.Find("accepted")),
                         .reasons = {}};
    if (const jsonx::Value* reasons = record.Find("reasons");
        reasons != nullptr && reasons->is_object()) {
      for (const jsonx::Value::Member& m : reasons->object()) {
        if (m.value.is_number()) entry.reasons[dp::Reason(m.name)] = Count(&m.value);
      }
    }
    out.push_back(dp::SanitizeAuditEntry(entry));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const dp::AuditEntry& a, const dp::AuditEntry& b) { return a.at < b.at; });
  return out;
}

errs::Result<std::string> EncodeAudit(const std::vector<dp::AuditEntry>& entries) {
  jsonx::Writer w;
  w.BeginObject().Key("entries").BeginArray();
  for (const dp::AuditEntry& e : entries) {
    w.BeginObject();
    w.Key("at").String(clock::FormatRFC3339Nano(e.at));
    w.Key("found").Int(e.found);
    w.Key("accepted").Int(e.accepted);
    if (!e.reasons.empty()) {
      w.Key("reasons").BeginObject();
      for (const auto& [reason, count] : e.reasons) w.Key(reason.String()).Int(count);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
  return std::move(w).Finish();
}

}  // namespace kalvento::repository::prescriptions
