/*
 * Validates serial-port messages and maps them to JSON: a request either lists ports or sniffs
 * one, and the result repeats that request with a port list or a report. Result::Valid starts from
 * the request, whose action decides which of the two may be present, then works down through the
 * ports or the report and its sniff results. The field tables do not call the Valid methods, so a
 * freshly decoded message has yet to be checked.
 */
#include "internal/protocols/scalecommission/contract.h"

#include <algorithm>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::scalecommission {
namespace {

constexpr std::size_t kMaxPortBytes = 1024;
constexpr std::size_t kMaxPorts = 128;
constexpr std::size_t kMaxDescriptionBytes = 4096;
constexpr std::int64_t kMaxScore = 1000;
constexpr std::size_t kMaxResults = 64;
constexpr std::size_t kMaxDialectBytes = 64;
constexpr std::int64_t kMaxBaudRate = 4'000'000;
constexpr std::size_t kMaxProbeBytes = 64;
constexpr std::size_t kMaxCommandHexBytes = 256;
// Upper bound for the number in SniffResult::bytes, not for the length of a string.
constexpr std::int64_t kMaxBytes = 2048;
constexpr std::size_t kMaxTextBytes = 600;
constexpr std::size_t kMaxHexBytes = 1800;
constexpr std::size_t kMaxLines = 10;
constexpr std::size_t kMaxLineBytes = 2048;
constexpr std::size_t kMaxErrorBytes = 4096;

// The "ports" member: left out when there are none, but present once read,
// so that a sniff result carrying an empty list is told from one without.
struct PresentList {
  using Ports = std::optional<std::vector<Port>>;
  static void Write(jsonx::Writer& w, const Ports& v) {
    jsonx::Write(w, v ? *v : std::vector<Port>{});
  }
  static errs::Result<void> Read(jsonx::Decoder& d, Ports& v) {
    // Runs before the read, so "ports":[] leaves an engaged optional with an empty vector, which
    // Result::Valid refuses in the answer to a sniff.
    v.emplace();
    return jsonx::Read(d, *v);
  }
  // An engaged but empty list is also left out when written, and so reads back as absent;
  // Result::Valid accepts both for a port listing.
  static bool Empty(const Ports& v) { return !v || v->empty(); }
};

bool ValidRate(std::int64_t rate) { return rate >= 1 && rate <= kMaxBaudRate; }

bool ValidSniffResult(const SniffResult& r) {
  return ValidRate(r.baud_rate) && r.probe.size() <= kMaxProbeBytes &&
         r.command_hex.size() <= kMaxCommandHexBytes && r.bytes >= 0 && r.bytes <= kMaxBytes &&
         r.text.size() <= kMaxTextBytes && r.hex.size() <= kMaxHexBytes &&
         r.lines.size() <= kMaxLines &&
         std::all_of(r.lines.begin(), r.lines.end(),
                     [](const std::string& line) { return line.size() <= kMaxLineBytes; }) &&
         r.error.size() <= kMaxErrorBytes;
}

bool ValidRankedPort(const Port& p) {
  // usable must agree with score: 0 goes with false, 1 to 1000 with true.
  return ValidPort(p.device) && p.description.size() <= kMaxDescriptionBytes && p.score >= 0 &&
         p.score <= kMaxScore && p.usable == (p.score > 0);
}

}  // namespace

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortBytes || !utf8::Valid(port)) return false;
  // Trimming must change nothing: " COM3" is refused, not repaired, so port names can be compared
  // as they stand.
  if (textfold::TrimSpace(port).size() != port.size()) return false;
  // Walks by character, not by byte: the control character U+0085 is stored as C2 85, but a byte
  // 85 may also belong to an ordinary character. The UTF-8 check above is what lets the loop step
  // by r.size.
  for (std::size_t at = 0; at < port.size();) {
    const utf8::Rune r = utf8::DecodeRune(port.substr(at));
    if (r.value <= 0x1f || (r.value >= 0x7f && r.value <= 0x9f)) return false;
    at += r.size;
  }
  return true;
}

bool Request::Valid() const {
  if (action == kActionPorts) return port.empty() && dialect.empty() && !sbi_only;
  if (action == kActionSniff) {
    // Without a dialect sbi_only may have either value; with kDialectPNJ it must be false, and
    // other dialects are refused.
    return ValidPort(port) && (dialect.empty() || (dialect == kDialectPNJ && !sbi_only));
  }
  return false;
}

bool Report::Valid() const {
  if (!ValidPort(port) || results.size() > kMaxResults || dialect.size() > kMaxDialectBytes) {
    return false;
  }
  // These outcomes carry no rate or dialect, while "matched" needs both, with the rate from 1 to
  // 4,000,000. An empty results list passes for each of the three.
  if (outcome == "noise" || outcome == "silent") {
    if (baud_rate != 0 || !dialect.empty()) return false;
  } else if (outcome == "matched") {
    if (!ValidRate(baud_rate) || dialect.empty()) return false;
  } else {
    return false;
  }
  return std::all_of(results.begin(), results.end(), ValidSniffResult);
}

bool Result::Valid() const {
  if (!request.Valid()) return false;
  if (request.action == kActionPorts) {
    if (report) return false;
    // A missing list counts as no ports found, since an empty one is left out of the JSON.
    const std::vector<Port> none;
    const std::vector<Port>& listed = ports ? *ports : none;
    return listed.size() <= kMaxPorts && std::all_of(listed.begin(), listed.end(), ValidRankedPort);
  }
  // Presence is tested before report is dereferenced. The ports must match as well: a report on
  // COM4 does not answer a request for COM3.
  return !ports && report && report->port == request.port && report->Valid();
}

const jsonx::Fields<Request>& Request::JsonFields() {
  using T = Request;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::action>("action"),
      jsonx::Field<&T::port>("port", jsonx::kOmitEmpty),
      jsonx::Field<&T::sbi_only>("sbiOnly", jsonx::kOmitEmpty),
      jsonx::Field<&T::dialect>("dialect", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<Port>& Port::JsonFields() {
  using T = Port;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::device>("device"),
      jsonx::Field<&T::description>("description"),
      jsonx::Field<&T::score>("score"),
      jsonx::Field<&T::usable>("usable"),
  };
  return fields;
}

const jsonx::Fields<SniffResult>& SniffResult::JsonFields() {
  using T = SniffResult;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::baud_rate>("baudRate"),
      jsonx::Field<&T::probe>("probe"),
      jsonx::Field<&T::command_hex>("commandHex"),
      jsonx::Field<&T::bytes>("bytes"),
      jsonx::Field<&T::text>("text"),
      jsonx::Field<&T::hex>("hex"),
      jsonx::Field<&T::lines>("lines"),
      jsonx::Field<&T::readable>("readable"),
      jsonx::Field<&T::error>("error"),
  };
  return fields;
}

const jsonx::Fields<Report>& Report::JsonFields() {
  using T = Report;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::port>("port"),          jsonx::Field<&T::outcome>("outcome"),
      jsonx::Field<&T::baud_rate>("baudRate"), jsonx::Field<&T::dialect>("dialect"),
      jsonx::Field<&T::results>("results"),
  };
  return fields;
}

const jsonx::Fields<Result>& Result::JsonFields() {
  using T = Result;
  static const jsonx::Fields<T> fields{
      jsonx::Embed<&T::request>(),
      jsonx::Field<&T::ports, PresentList>("ports", jsonx::kOmitEmpty),
      jsonx::Field<&T::report>("report", jsonx::kOmitEmpty),
  };
  return fields;
}

}  // namespace kalvento::scalecommission
