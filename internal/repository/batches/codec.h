#pragma once

// The stored forms of the collection "batches": run records, the run-number
// reservation of each charge and the fulfilment markers. Records are read
// leniently (unknown members ignored, missing ones empty); enumerations are
// stored as words of fixed vocabularies.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::batches {

inline constexpr std::string_view kReservationPrefix = "sequence:";
inline constexpr std::string_view kMarkerPrefix = "fulfilment:";
// The packages of each production day's runs and the mark that they were
// counted (totals.h).
inline constexpr std::string_view kTotalsPrefix = "packages:";

// The run's stored record; a value outside a vocabulary fails.
errs::Result<std::string> EncodeRun(const domain::batchproduction::Batch& batch);
// A stored run, checked: its kind, number, charge, day and words.
errs::Result<domain::batchproduction::Batch> DecodeRun(std::string_view payload);

std::string ReservationID(const domain::batchproduction::Charge& charge);
errs::Result<std::string> EncodeReservation(const domain::batchproduction::Charge& charge,
                                            std::int64_t reserved);
// The highest number reserved for the charge.
errs::Result<std::int64_t> DecodeReservation(std::string_view payload, std::string_view charge);

std::string MarkerID(const domain::batchproduction::FulfilmentKey& key);
errs::Result<std::string> EncodeMarker(const domain::batchproduction::FulfilmentRecord& record);
// The marker filed under `key`; one naming another key fails.
errs::Result<domain::batchproduction::FulfilmentRecord> DecodeMarker(
    std::string_view payload, const domain::batchproduction::FulfilmentKey& key);

// Whether the document id is a reservation, a marker or a day's total
// rather than a run.
bool IsBookkeeping(std::string_view id);

}  // namespace kalvento::repository::batches
