#pragma once

// The values the settings repository's readers and side stores answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/staff/staff.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::repository::settings {

// The switches of the patient label, the filling protocol, the code on the
// label and the barcode on the prescription.
struct DocumentSwitches {
  bool label = true;
  bool protocol = true;
  bool barcode_on_label = true;
  bool barcode_on_prescription = false;
  friend bool operator==(const DocumentSwitches&, const DocumentSwitches&) = default;
};

// The head data of the filling protocol.
struct ProtocolDetails {
  std::string responsible_pharmacist{};
  std::string ha_number{};
  std::string default_packaging{};
  bool show_boveda = true;
  friend bool operator==(const ProtocolDetails&, const ProtocolDetails&) = default;
};

struct Letterhead {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string phone{};
  std::string email{};
  std::string logo_text{};

  bool Named() const { return !name.empty(); }
  // The place line: "ZIP City", or the city alone when it already begins
  // with the ZIP, or whichever of the two is set.
  std::string Place() const;
  friend bool operator==(const Letterhead&, const Letterhead&) = default;
};

struct EmployeeQuery {
  // Below 1: 100.
  int limit = 0;
  // The account id after which the page starts.
  std::string after{};
};

struct EmployeePage {
  std::vector<domain::staff::Entry> employees{};
  // Empty on the last page.
  std::string next_after{};
};

// The pharmacy's logo as fetched.
struct Logo {
  std::string content_type{};
  std::string body{};
  std::string source_url{};
  clock::Instant fetched_at{};
  friend bool operator==(const Logo&, const Logo&) = default;
};

}  // namespace kalvento::repository::settings
