#pragma once

// The weighing capture codec that the server and the workstation share: the
// weight and cancellation request records (whose member order is also the
// canonical form a capture digest is taken over), their strict reader, the
// canonical form with its digest, and the measurement a request names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/weighing/values.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/offset_instant.h"

namespace kalvento::domain::weighing {

struct WeighingItemRequest {
  std::optional<double> measured_grams;
  std::string batch_number;
  std::string batch_proposed;

  static const jsonx::Fields<WeighingItemRequest>& JsonFields();
};

// The target status and the customer-mail members, each left out when
// absent.
struct WeighingCompletionRequest {
  std::string status;
  std::optional<bool> send_mail;
  std::optional<bool> send_bcc;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;

  static const jsonx::Fields<WeighingCompletionRequest>& JsonFields();
};

struct WeighingRecordRequest {
  std::optional<WeighingCompletionRequest> completion;
  std::string order_number;
  std::string capture_id;
  std::string op;
  std::string station_token;
  jsonx::OffsetInstant confirmed_at;
  std::optional<std::int64_t> confirmed_age_ms;
  std::string source;
  double value = 0;
  std::string unit;
  bool stable = false;
  std::string stability;
  bool allow_replace = false;
  std::string packaging_material;
  std::string boveda;
  std::int64_t package_count = 0;
  std::string product_name;
  std::vector<WeighingItemRequest> items;

  static const jsonx::Fields<WeighingRecordRequest>& JsonFields();
};

struct WeighingCancelRequest {
  std::string request_digest;
  static const jsonx::Fields<WeighingCancelRequest>& JsonFields();
};

// request.invalid_parameter naming the member.
errs::Error WeighingInvalidParameter(std::string_view name);
// The request's source, mass and stability.
errs::Result<Measurement> WeighingMeasurementOf(const WeighingRecordRequest& in);

// The capture body reader: at most 1 MiB, one JSON object of valid UTF-8
// without a member name repeated in any letter case, unknown members
// refused, names matched without regard to case.
errs::Result<void> DecodeCaptureJSON(std::string_view body, WeighingRecordRequest& out);
errs::Result<void> DecodeCaptureJSON(std::string_view body, WeighingCancelRequest& out);
// The canonical form of the request and its SHA-256 in lower-case hex.
errs::Result<std::string> WeighingCanonicalForm(const WeighingRecordRequest& in);
errs::Result<std::string> WeighingRequestDigest(const WeighingRecordRequest& in);

}  // namespace kalvento::domain::weighing
