#pragma once

// Print profiles as the workstation's routes read and answer them: the
// decoding of print settings from a JSON body into stations' profiles, and
// the views of a profile with the choices the user interface offers (the
// document kinds with their paper defaults, allowed papers and label
// legibility, and the paper, scale and orientation names).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/httpapi/printing/print_views.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::httpapi {

// One print setting as the client sends it. Absent and null names mean the
// value 0 of their vocabulary; "copies" is accepted and never looked at.
struct PrintConfigBody {
  std::string device_media{};
  std::string printer{};
  std::optional<std::string> paper{};
  jsonx::Value copies{};
  std::optional<std::string> scale{};
  std::optional<std::string> orientation{};

  static const jsonx::Fields<PrintConfigBody>& JsonFields();
};

// The setting decoded: the paper, then the scale, then the orientation must
// be names of their vocabulary, else request.invalid_parameter with the
// member as parameter (the parse error only as cause).
errs::Result<domain::stations::PrintConfig> PrintConfigOf(const PrintConfigBody& body);

// One station's profile as submitted.
struct PrintProfileInput {
  std::string station{};
  PrintConfigBody default_config{};
  // Profile document name to setting; absent for none.
  std::optional<std::map<std::string, PrintConfigBody>> documents{};
};

// The profiles by station, decoded in list order; the first refusal
// (request.invalid_parameter "station" for an invalid or repeated station,
// "documents" for a key that is no profile document, or the setting's)
// ends the decoding.
errs::Result<std::map<domain::stations::StationID, domain::stations::PrintProfile>> PrintProfilesOf(
    std::span<const PrintProfileInput> inputs);

struct PrintConfigView {
  std::string device_media;  // left out when empty
  std::string printer;
  std::string paper;
  std::string scale;
  std::string orientation;

  static const jsonx::Fields<PrintConfigView>& JsonFields();
};

struct PrintProfileView {
  std::string station;
  PrintConfigView default_config;
  // Keys in byte order; {} without per-document settings.
  std::map<std::string, PrintConfigView> documents;

  static const jsonx::Fields<PrintProfileView>& JsonFields();
};

struct PrintDocumentView {
  std::string key;
  // What the document resolves to under an empty profile.
  std::string paper;
  std::string scale;
  std::vector<std::string> papers;              // left out when empty
  std::vector<PrintLegibilityView> legibility;  // left out when empty

  static const jsonx::Fields<PrintDocumentView>& JsonFields();
};

// Everything a profile editor offers.
struct PrintAssignmentView {
  // By station identifier, ascending.
  std::vector<PrintProfileView> profiles;
  // The six profile documents in display order.
  std::vector<PrintDocumentView> documents;
  // Every paper size name, the empty name (none) first.
  std::vector<std::string> paper_sizes;
  std::vector<std::string> scales;
  std::vector<std::string> orientations;
};

PrintProfileView PrintProfileViewOf(const domain::stations::StationID& station,
                                    const domain::stations::PrintProfile& profile);
PrintDocumentView PrintDocumentViewOf(domain::stations::Document doc);
// For each allowed paper of the document and each scale mode, the label
// legibility where the print orchestration rates one; none for a document
// without allowed papers.
std::vector<PrintLegibilityView> PrintLegibilityViewOf(domain::stations::Document doc);
PrintAssignmentView PrintAssignmentViewOf(
    const std::map<domain::stations::StationID, domain::stations::PrintProfile>& profiles);

}  // namespace kalvento::httpapi
