#pragma once

// The stored forms of the weighing journal: the protocol record (kind
// "weighing") and the capture receipt (kind "weighing-capture"). Stored
// records are read leniently (unknown members ignored, missing ones empty);
// enumerations are stored as words.

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/weighing/record.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::weighing {

inline constexpr std::string_view kRecordKind = "weighing";
inline constexpr std::string_view kCaptureKind = "weighing-capture";
inline constexpr std::string_view kCaptureRefPrefix = "weighing-capture:";

// The stored protocol record; internal.error when it cannot be written.
errs::Result<std::string> EncodeRecord(const domain::weighing::Record& record);
// The record, nullopt for a payload of another kind, or internal.error with
// the particular failure as its cause.
errs::Result<std::optional<domain::weighing::Record>> DecodeRecord(std::string_view payload);

// A capture receipt as filed: the request, and the stored bytes of the
// record it produced (empty when cancelled). A receipt whose follow-up was
// outstanding is filed again once it is done; the newest filing counts.
struct StoredReceipt {
  std::string kind{};
  std::int64_t version = 0;
  domain::weighing::CaptureRequest request{};
  std::string record{};
  bool cancelled = false;
  // The follow-up still to be done; empty when none is.
  std::string outstanding{};
};

errs::Result<std::string> EncodeReceipt(const domain::weighing::CaptureRequest& request,
                                        std::string_view record, bool cancelled,
                                        std::string_view outstanding);
// Unreadable JSON is internal.error; the content is not checked here.
errs::Result<StoredReceipt> DecodeReceipt(std::string_view payload);

}  // namespace kalvento::repository::weighing
