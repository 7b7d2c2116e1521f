#pragma once

// Expected failures of the whole system: a fault carries a registered wire
// code, optional parameters for the client and an optional cause. Faults are
// immutable and shared; they travel as errs::Error and are tested by code.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/apperr/field.h"
#include "internal/kernel/apperr/params.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::apperr {

// The node of a fault inside an error chain. It matches any other fault with
// the same code, whatever their parameters and causes.
class Fault final : public errs::Node {
 public:
  Fault(Code code, std::optional<Params> params, errs::Error cause)
      : code_(code), params_(std::move(params)), cause_(std::move(cause)) {}

  // "apperr: <code>", followed by ": <cause>" when there is a cause.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  bool Matches(const errs::Error& target) const override;

  Code code() const { return code_; }
  const std::optional<Params>& params() const { return params_; }
  const errs::Error& cause() const { return cause_; }

 private:
  Code code_;
  std::optional<Params> params_;
  errs::Error cause_;
};

// A handle to one fault. Cheap to copy; never changes after it is made.
class Error {
 public:
  static constexpr std::string_view kTypeName = "apperr::Error";

  Code code() const { return node_->code(); }
  // Absent when the fault has none.
  const std::optional<Params>& params() const { return node_->params(); }
  // The wrapped error; absent when none.
  errs::Error cause() const { return node_->cause(); }
  std::string Message() const { return node_->Message(); }
  // The registered status of the code.
  int Status() const { return code().Status(); }
  // True when target is a fault with the same code.
  bool Is(const errs::Error& target) const { return node_->Matches(target); }

  // Copies with the parameters (empty counts as none) or the cause replaced.
  Error WithParams(std::optional<Params> params) const;
  Error Wrap(errs::Error cause) const;

  // A made fault is always present.
  explicit operator bool() const { return true; }
  operator errs::Error() const { return errs::Error(node_); }  // NOLINT: faults are errors

 private:
  friend Error New(Code code);
  friend std::optional<Error> From(const errs::Error& err);
  explicit Error(std::shared_ptr<const Fault> node) : node_(std::move(node)) {}

  std::shared_ptr<const Fault> node_;
};

// A fault with the code and nothing else.
Error New(Code code);

// Faults whose code must be registered with a fitting status; a code
// registered with another status is a programming error and throws
// errs::Panic.
Error Unauthenticated(Code code);  // 401
Error Forbidden(Code code);        // 403
Error NotFound(Code code);         // 404
Error Conflict(Code code);         // 409
Error Invalid(Code code);          // 400 or 422

// internal.error wrapping cause (no cause when it is absent).
Error Internal(errs::Error cause = {});

// The first fault in err's chain (depth-first through every branch).
std::optional<Error> From(const errs::Error& err);
// Whether the first fault (or coded node, see coded_node.h) in err's chain has that code.
bool HasCode(const errs::Error& err, Code code);
// 200 without an error, 500 when the chain holds no fault, else the fault
// code's registered status.
int StatusOf(const errs::Error& err);

// Collects per-field faults while a request is checked and turns them into
// one validation.failed fault. Belongs to the one task that fills it.
class ValidationError {
 public:
  // Appends one field fault; parameters are kept as given. An entry that
  // breaks the rules of ValidateFields, or a 51st entry, throws errs::Panic.
  ValidationError& AddWithParams(const Field& field, Code code, std::optional<Params> params);
  ValidationError& Add(const Field& field, Code code);

  std::size_t Len() const { return fields_.size(); }
  const Fields& fields() const { return fields_; }
  // Nothing when nothing was collected; otherwise validation.failed with the
  // collected list as its "fields" parameter.
  std::optional<Error> Err() const;

 private:
  Fields fields_;
};

ValidationError NewValidation();

}  // namespace kalvento::apperr
