/*
 * Builds the service's errors and ties each to a general fault with the same code. The three
 * factories wrap an Error in a shared node, and its constructor derives the fault once from the
 * code, field and id. Matching and extraction are then passed on to that stored fault, while the
 * message text comes from the Error's own members.
 */
#include "internal/domain/consumables/error.h"

#include <utility>

#include "internal/platform/format/format.h"

namespace kalvento::domain::consumables {
namespace {

apperr::Field Lookup(std::string_view name) {
  auto field = apperr::FieldByName(name);
  // An unregistered name is a programming mistake, so it throws instead of returning an error.
  if (!field) throw errs::Panic(format::Sprintf("consumables: wire field %q is missing", name));
  return *field;
}

// The fault this error stands for: the code with "field" or "id" as
// parameter. An id the parameter rules refuse is left out; the code still
// tells the client what went wrong.
errs::Error FaultOf(apperr::Code code, const apperr::Field& field, const std::string& id) {
  apperr::Error fault = apperr::New(code);
  // A set field wins over the id; the parameter then carries the field's name and no id.
  if (!field.IsZero()) return fault.WithParams(apperr::WithField(field, std::nullopt));
  if (!id.empty()) {
    auto params = apperr::NewParams({{"id", id}});
    if (params) return fault.WithParams(*params);
  }
  return fault;
}

}  // namespace

// The fault is built from the members, not from the moved-from parameters. Members are initialised
// in the order the class declares them, so fault_ must stay declared after the other three.
Error::Error(apperr::Code code, apperr::Field field, std::string id)
    : code_(code),
      field_(std::move(field)),
      id_(std::move(id)),
      fault_(FaultOf(code_, field_, id_)) {}

std::string Error::Message() const {
  if (code_ == apperr::Code("resource.not_found")) {
    return format::Sprintf("consumables: no item %q", id_);
  }
  if (code_ == apperr::Code("validation.out_of_range")) {
    return format::Sprintf("consumables: %s is out of range", field_.String());
  }
  // Every code other than the two above ends here, so a new code needs its own branch to get a
  // fitting text.
  return format::Sprintf("consumables: %s is required", field_.String());
}

bool Error::Matches(const errs::Error& target) const { return fault_.node()->Matches(target); }

std::shared_ptr<const errs::Node> Error::Extract(
    const std::function<bool(const errs::Node&)>& want) const {
  // Only the fault's node is offered to want; a null result means that it did not fit.
  return want(*fault_.node()) ? fault_.shared_node() : nullptr;
}

errs::Error NoItem(std::string id) {
  // The zero field makes FaultOf go on to the id.
  return errs::Error(
      std::make_shared<Error>(apperr::Code("resource.not_found"), apperr::Field(), std::move(id)));
}

errs::Error Required(const apperr::Field& field) {
  return errs::Error(std::make_shared<Error>(apperr::Code("validation.required"), field, ""));
}

errs::Error OutOfRange(const apperr::Field& field) {
  return errs::Error(std::make_shared<Error>(apperr::Code("validation.out_of_range"), field, ""));
}

const apperr::Field& NameField() {
  // Looked up on the first call and kept, so the returned reference stays valid until the program
  // ends.
  static const apperr::Field field = Lookup("name");
  return field;
}

const apperr::Field& PricePerUnitField() {
  static const apperr::Field field = Lookup("pricePerUnit");
  return field;
}

const apperr::Field& PerOrderField() {
  static const apperr::Field field = Lookup("perOrder");
  return field;
}

}  // namespace kalvento::domain::consumables
