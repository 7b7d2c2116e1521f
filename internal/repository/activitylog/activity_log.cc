#include "internal/repository/activitylog/activity_log.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "internal/platform/jsonx/writer.h"
#include "internal/platform/logx/byte_words.h"
#include "internal/platform/logx/time_text.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::repository::activitylog {
namespace {

// Printable ASCII throughout, as nearly every field is: clean at one look
// per eight bytes.
bool PrintableWord(std::uint64_t w) {
  namespace words = logx::bytewords;
  return !words::AnyHigh(w) && !words::AnyBelow(w, 0x20) && !words::AnyEqual(w, 0x7f);
}

bool PrintableASCII(std::string_view text) {
  return logx::bytewords::AllPlain(
      text, [](std::uint64_t w) { return PrintableWord(w); },
      [](unsigned char b) { return b >= 0x20 && b < 0x7f; });
}

// Printable ASCII without the bytes a JSON string escapes ('"', '\\' and,
// as the log escapes HTML, '<', '>' and '&'): written as it is.
bool JSONPlainWord(std::uint64_t w) {
  namespace words = logx::bytewords;
  return PrintableWord(w) && !words::AnyEqual(w, '"') && !words::AnyEqual(w, '\\') &&
         !words::AnyEqual(w, '<') && !words::AnyEqual(w, '>') && !words::AnyEqual(w, '&');
}

bool JSONPlain(std::string_view text) {
  return logx::bytewords::AllPlain(
      text, [](std::uint64_t w) { return JSONPlainWord(w); },
      [](unsigned char b) {
        return b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
      });
}

// Valid UTF-8 without C0 or C1 controls or DEL.
bool CleanText(std::string_view text) {
  if (PrintableASCII(text)) return true;
  if (!utf8::Valid(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// The fault list is read by people: a path the ring keeps escaped (a route
// pattern such as "GET /api/v1/orders/{number}" among them) is shown as it
// was requested, unless decoding it would bring back bytes that do not
// belong on a screen.
std::string ShownPath(const std::string& kept) {
  errs::Result<std::string> decoded = urlx::PathUnescape(kept);
  if (!decoded || !CleanText(*decoded)) return kept;
  return *std::move(decoded);
}

// The line is written in place, in the JSON writer's byte forms (its
// strings escaped as jsonx::AppendString escapes them, HTML characters
// included); member names are plain ASCII that needs no escape.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  if (!JSONPlain(value)) {
    out += ",\"";
    out += key;
    out += "\":";
    jsonx::AppendString(out, value, jsonx::StringMode::kEscapeHTML);
    return;
  }
  // Nearly every member: one growth of the line and one copy of each part.
  const std::size_t at = out.size();
  const std::size_t size = at + key.size() + value.size() + 6;
  // The size asked for is returned, not the one handed in: a growing
  // string may hand in its whole new capacity.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += at;
    *p++ = ',';
    *p++ = '"';
    p = std::copy(key.begin(), key.end(), p);
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    p = std::copy(value.begin(), value.end(), p);
    *p = '"';
    return size;
  });
}

void AppendOptional(std::string& out, std::string_view key, std::string_view value) {
  if (!value.empty()) AppendMember(out, key, value);
}

void AppendActivityLine(std::string& out, const domain::monitoring::ActivityEvent& e) {
  out += "{\"time\":\"";
  logx::AppendRFC3339Nano(out, e.time);
  out += '"';
  AppendOptional(out, "requestId", e.request_id);
  AppendOptional(out, "userId", e.user_id);
  AppendOptional(out, "role", e.role);
  AppendOptional(out, "tenant", e.tenant_id);
  AppendOptional(out, "deviceId", e.device_id);
  AppendMember(out, "method", e.method);
  AppendOptional(out, "route", e.route);
  out += ",\"status\":";
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, e.status).ptr);
  AppendOptional(out, "code", e.code);
  out += '}';
}

}  // namespace

bool ValidActivityEvent(const domain::monitoring::ActivityEvent& e) {
  if (clock::IsZero(e.time)) return false;
  if (e.status < 100 || e.status > 599) return false;
  if (e.method.empty()) return false;
  if (e.route.find('?') != std::string::npos || e.route.find('#') != std::string::npos) {
    return false;
  }
  struct Limit {
    const std::string& text;
    std::size_t max;
  };
  const Limit limits[] = {{e.request_id, 256}, {e.user_id, 256}, {e.role, 256},  {e.tenant_id, 256},
                          {e.device_id, 256},  {e.method, 32},   {e.route, 512}, {e.code, 128}};
  for (const Limit& l : limits) {
    if (l.text.size() > l.max || !CleanText(l.text)) return false;
  }
  return true;
}

errs::Result<std::string> ActivityLine(const domain::monitoring::ActivityEvent& e) {
  std::string line;
  AppendActivityLine(line, e);
  return line;
}

errs::Result<void> ActivityLog::Record(const domain::monitoring::ActivityEvent& event) {
  const auto fail = [this](errs::Error err) -> errs::Result<void> {
    sync::MutexLock lock(mu_);
    last_error_ = err;
    return errs::Fail(std::move(err));
  };
  if (!ValidActivityEvent(event)) {
    // A closed log says so first, whatever it was handed.
    const bool closed = [this] {
      sync::MutexLock lock(mu_);
      return file_ == nullptr || closed_;
    }();
    return fail(closed ? logfile::kErrFileClosed : kErrInvalidActivity);
  }
  if (file_ == nullptr) return fail(logfile::kErrFileClosed);
  // Encoded outside the file's lock into a buffer the file wipes once the
  // line is copied in.
  auto written = file_->WriteEncoded([&event](std::string& out) {
    AppendActivityLine(out, event);
    out.push_back('\n');
  });
  if (!written) return fail(written.error());
  return {};
}

errs::Result<void> ActivityLog::Health() const {
  sync::MutexLock lock(mu_);
  if (last_error_) return errs::Fail(last_error_);
  return {};
}

errs::Result<void> ActivityLog::Close() {
  sync::MutexLock lock(mu_);
  if (file_ == nullptr || closed_) return {};
  closed_ = true;
  if (auto closed = file_->Close(); !closed) {
    last_error_ = closed.error();
    return closed;
  }
  return {};
}

std::string ActivityLog::Path() const { return file_ == nullptr ? "" : file_->Path(); }

errs::Result<std::unique_ptr<ActivityLog>> OpenActivityLog(const std::string& log_dir) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<logfile::LogFile> file,
                      logfile::LogFile::OpenBuffered(log_dir, kActivityLogName, /*strict=*/true));
  return std::make_unique<ActivityLog>(std::move(file));
}

errs::Result<void> RuntimeActivity::Record(const domain::monitoring::ActivityEvent& event) {
  if (open_error_) return errs::Fail(open_error_);
  if (log_ == nullptr) return errs::Fail(logfile::kErrFileClosed);
  return log_->Record(event);
}

errs::Result<void> RuntimeActivity::Health() const {
  if (open_error_) return errs::Fail(open_error_);
  if (log_ == nullptr) return errs::Fail(logfile::kErrFileClosed);
  return log_->Health();
}

errs::Result<void> RuntimeActivity::Close() {
  if (log_ == nullptr) return {};
  return log_->Close();
}

std::unique_ptr<RuntimeActivity> OpenRuntimeActivity(const logx::Logger& logger,
                                                     const std::string& log_dir) {
  auto log = OpenActivityLog(log_dir);
  if (!log) {
    logger.Error("activity recording unavailable", "code", "internal.unavailable");
    return std::make_unique<RuntimeActivity>(nullptr, log.error());
  }
  return std::make_unique<RuntimeActivity>(std::move(*log), errs::Error());
}

std::vector<domain::monitoring::FaultEntry> FaultRing::Recent(const tenant::ID& tenant, int limit) {
  std::vector<domain::monitoring::FaultEntry> out;
  if (ring_ == nullptr) return out;
  for (const domain::monitoring::Entry& e : ring_->Entries(tenant, limit)) {
    out.push_back(domain::monitoring::FaultEntry{.at = clock::FormatRFC3339(e.at),
                                                 .method = e.method,
                                                 .path = ShownPath(e.path),
                                                 .error = e.error});
  }
  return out;
}

void FaultRing::Record(const tenant::ID& tenant, std::string_view method, std::string_view path,
                       std::string_view code) {
  if (ring_ == nullptr) return;
  ring_->Record(tenant, domain::monitoring::Fault{.method = std::string(method),
                                                  .path = std::string(path),
                                                  .code = std::string(code),
                                                  .message = ""});
}

std::vector<domain::monitoring::FaultEntry> ActivityFaults::Recent(const tenant::ID& tenant,
                                                                   int limit) {
  std::vector<domain::monitoring::FaultEntry> entries;
  if (ring_ != nullptr) entries = ring_->Recent(tenant, limit);
  if (tenant.IsZero() || limit <= 0 || !health_ || health_()) return entries;
  std::vector<domain::monitoring::FaultEntry> out;
  out.push_back(
      domain::monitoring::FaultEntry{.at = clock::FormatRFC3339(now_ ? now_() : clock::Now()),
                                     .method = "WRITE",
                                     .path = std::string(kActivityLogName),
                                     .error = "Error (internal.unavailable)"});
  for (std::size_t i = 0; i < entries.size() && out.size() < static_cast<std::size_t>(limit); ++i) {
    out.push_back(std::move(entries[i]));
  }
  return out;
}

void ActivityFaults::Record(const tenant::ID& tenant, std::string_view method,
                            std::string_view path, std::string_view code) {
  if (ring_ != nullptr) ring_->Record(tenant, method, path, code);
}

}  // namespace kalvento::repository::activitylog
