#pragma once

// The stored forms of the shipping collections: the label record (a stored
// label, a bare claim or a receipt; the order is the document id) and the
// operator list record.

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::shipping {

// {"tracking","carrier","level","url"?,"pdf"?,"filename"?,"contentType"?,
// "createdAt","simulated"?,"unconfirmed"?,"receipt"?}: optional members left
// out when empty or false; the document in padded standard base64.
std::string EncodeLabel(const domain::shipping::Label& label);
// The label of the record stored under order. Read leniently: a missing,
// null or mistyped member keeps its default, an unknown carrier or level
// word reads as unknown / from order; only text that is not a JSON object
// fails.
errs::Result<domain::shipping::Label> DecodeLabel(std::string_view order, std::string_view payload);

// {"operators":[{"name","shipments","lastAt"},...]}.
std::string EncodeOperators(const std::vector<domain::shipping::OperatorRow>& rows);
// Leniently like DecodeLabel; rows that are not objects are skipped.
errs::Result<std::vector<domain::shipping::OperatorRow>> DecodeOperators(std::string_view payload);

}  // namespace kalvento::repository::shipping
