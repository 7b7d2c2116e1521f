#pragma once

// The wire forms of the print vocabulary, for the network print coordination
// and the hardware relay: one JSON object per record whose member names are
// the field names as written here, document kinds, papers, scales and
// orientations as their numbers, instants in RFC 3339 with fraction, bytes
// in padded standard base64, and a request's unset label date left out.

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::printing {

const jsonx::FieldTable& JsonFields(const Intent*);
const jsonx::FieldTable& JsonFields(const Request*);
const jsonx::FieldTable& JsonFields(const Plan*);
const jsonx::FieldTable& JsonFields(const Document*);
const jsonx::FieldTable& JsonFields(const Outcome*);
const jsonx::FieldTable& JsonFields(const DeviceJob*);
const jsonx::FieldTable& JsonFields(const Dispatch*);
const jsonx::FieldTable& JsonFields(const PreparedDocument*);
const jsonx::FieldTable& JsonFields(const LogEntry*);
const jsonx::FieldTable& JsonFields(const Record*);
// The printer inventory a workstation reports, lists written as arrays.
const jsonx::FieldTable& JsonFields(const PrinterMedia*);
const jsonx::FieldTable& JsonFields(const PrinterCapabilities*);
const jsonx::FieldTable& JsonFields(const PrinterInfo*);
const jsonx::FieldTable& JsonFields(const Inventory*);

}  // namespace kalvento::domain::printing
