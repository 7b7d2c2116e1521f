#pragma once

// The JSON forms of the model: status and reason words as plain strings, and
// the persisted copies of prescriptions and catalogue rows, whose members
// are named exactly like their fields ("ID", "Name", ..., "Products", and
// "Raw" and "Present" inside a quantity).

#include "internal/domain/prescriptions/model.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {
class Writer;
class Decoder;
class FieldTable;
}  // namespace kalvento::jsonx

namespace kalvento::domain::prescriptions {

void JsonWrite(jsonx::Writer& w, const Status& s);
errs::Result<void> JsonRead(jsonx::Decoder& d, Status& s);
bool JsonEmpty(const Status& s);

void JsonWrite(jsonx::Writer& w, const Reason& r);
errs::Result<void> JsonRead(jsonx::Decoder& d, Reason& r);
bool JsonEmpty(const Reason& r);

const jsonx::FieldTable& JsonFields(const Quantity*);
const jsonx::FieldTable& JsonFields(const Item*);
const jsonx::FieldTable& JsonFields(const VododediProduct*);
const jsonx::FieldTable& JsonFields(const OrderProduct*);
const jsonx::FieldTable& JsonFields(const CatalogProduct*);
const jsonx::FieldTable& JsonFields(const Prescription*);

}  // namespace kalvento::domain::prescriptions
