#pragma once

// The consumables service's own fault: a code with the field or the item it
// is about. It also stands for the fault of the same code (apperr::From
// finds one with "field" or "id" as parameter), so callers that only know
// faults answer it with the code's status.

#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::consumables {

class Error final : public errs::Node {
 public:
  Error(apperr::Code code, apperr::Field field, std::string id);

  // "consumables: no item %q" for resource.not_found, "consumables: %s is
  // out of range" for validation.out_of_range, else "consumables: %s is
  // required".
  std::string Message() const override;
  // Any fault with the same code.
  bool Matches(const errs::Error& target) const override;
  std::shared_ptr<const errs::Node> Extract(
      const std::function<bool(const errs::Node&)>& want) const override;

  apperr::Code code() const { return code_; }
  // The wire name of the field at fault; zero when the fault is about an id.
  const apperr::Field& field() const { return field_; }
  // The item id at fault; empty when the fault is about a field.
  const std::string& id() const { return id_; }

 private:
  apperr::Code code_;
  apperr::Field field_;
  std::string id_;
  errs::Error fault_;
};

// resource.not_found about the id.
errs::Error NoItem(std::string id);
// validation.required about the field.
errs::Error Required(const apperr::Field& field);
// validation.out_of_range about the field.
errs::Error OutOfRange(const apperr::Field& field);

// The wire fields the service's faults name.
const apperr::Field& NameField();
const apperr::Field& PricePerUnitField();
const apperr::Field& PerOrderField();

}  // namespace kalvento::domain::consumables
