#pragma once

// The stored forms of the weighing journal: the protocol record (kind
// "weighing"), the capture receipt (kind "weighing-capture") and the note of
// the follow-up a weighing owes (kind "weighing-follow-up"). Stored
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
inline constexpr std::string_view kFollowUpKind = "weighing-follow-up";
inline constexpr std::string_view kFollowUpRefPrefix = "weighing-follow-up:";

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

// The note of what an order's weighing owes, filed beside its revision and
// filed again with nothing outstanding once that is done; the newest filing
// counts.
struct StoredFollowUp {
  std::string kind{};
  std::int64_t version = 0;
  std::string order{};
  std::int64_t revision = 0;
  // Empty once done.
  std::string outstanding{};
};

errs::Result<std::string> EncodeFollowUp(std::string_view order, int revision,
                                         std::string_view outstanding);
// Unreadable JSON is internal.error; the content is not checked here.
errs::Result<StoredFollowUp> DecodeFollowUp(std::string_view payload);

}  // namespace kalvento::repository::weighing
