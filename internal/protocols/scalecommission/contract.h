#pragma once

// The scale commissioning contract: the request to list a machine's serial
// ports or to sniff one of them, and its result, as they travel between the
// server and a workstation through the hardware relay. Both ends check them
// with the same rules: the relay before sending a request and before taking
// a result, the workstation before acting and before answering.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::scalecommission {

inline constexpr std::string_view kActionPorts = "ports";
inline constexpr std::string_view kActionSniff = "sniff";
inline constexpr std::string_view kDialectPNJ = "pnj";

struct Request {
  // "ports" or "sniff".
  std::string action{};
  // The port to sniff.
  std::string port{};
  // Sniff with the SBI sniffer only.
  bool sbi_only = false;
  // Empty, or "pnj" for the PNJ sniffer.
  std::string dialect{};

  bool Valid() const;
  static const jsonx::Fields<Request>& JsonFields();
  friend bool operator==(const Request&, const Request&) = default;
};

// One serial port, ranked.
struct Port {
  std::string device{};
  std::string description{};
  std::int64_t score = 0;
  bool usable = false;

  static const jsonx::Fields<Port>& JsonFields();
  friend bool operator==(const Port&, const Port&) = default;
};

// One probe at one rate, without the dialects' matches.
struct SniffResult {
  std::int64_t baud_rate = 0;
  std::string probe{};
  std::string command_hex{};
  std::int64_t bytes = 0;
  std::string text{};
  std::string hex{};
  std::vector<std::string> lines{};
  bool readable = false;
  std::string error{};

  static const jsonx::Fields<SniffResult>& JsonFields();
  friend bool operator==(const SniffResult&, const SniffResult&) = default;
};

struct Report {
  std::string port{};
  // "matched", "noise" or "silent".
  std::string outcome{};
  std::int64_t baud_rate = 0;
  std::string dialect{};
  std::vector<SniffResult> results{};

  bool Valid() const;
  static const jsonx::Fields<Report>& JsonFields();
  friend bool operator==(const Report&, const Report&) = default;
};

struct Result {
  // Its members stand at the top level of the result object.
  Request request{};
  // The answer to "ports". An empty list is not written, but a "ports"
  // member that was read counts as present, even when empty.
  std::optional<std::vector<Port>> ports{};
  // The answer to "sniff".
  std::optional<Report> report{};

  bool Valid() const;
  static const jsonx::Fields<Result>& JsonFields();
  friend bool operator==(const Result&, const Result&) = default;
};

// Not empty, at most 1024 bytes, no white space at either end, valid UTF-8
// without control characters (C0, DEL, C1).
bool ValidPort(std::string_view port);

}  // namespace kalvento::scalecommission
