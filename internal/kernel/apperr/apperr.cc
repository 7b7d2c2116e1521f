/*
 * Builds faults as shared nodes and finds them again inside error chains. The constructors named
 * after a status pass through Guarded, which checks the code's registered status before calling
 * New. WithParams and Wrap build a new Fault from the old one's fields, so handles already given
 * out keep their content.
 */
#include "internal/kernel/apperr/apperr.h"

#include <algorithm>
#include <initializer_list>

#include "internal/kernel/apperr/coded_node.h"
#include "internal/platform/format/format.h"

namespace kalvento::apperr {
namespace {

// Checks at the call site that a code is registered with a status the
// constructor stands for, so a wrong code fails in the first test that runs
// it rather than as a wrong answer to a client. (That it is registered at all
// the type already guarantees.)
Error Guarded(std::string_view label, Code code, std::initializer_list<int> allowed) {
  const int status = code.Status();
  // Invalid allows {400, 422}, so a code registered as 404 is not found in the list and throws.
  if (std::find(allowed.begin(), allowed.end(), status) == allowed.end()) {
    throw errs::Panic(format::Sprintf("apperr.%s: %q is registered as %d, not %v", label,
                                      code.String(), status, std::vector<int>(allowed)));
  }
  return New(code);
}

}  // namespace

std::string Fault::Message() const {
  std::string text = "apperr: " + std::string(code_.String());
  // A cause that is itself a fault brings its own prefix, as in "apperr: order.not_found: apperr:
  // order.ambiguous".
  if (cause_) text += ": " + cause_.Message();
  return text;
}

bool Fault::Matches(const errs::Error& target) const {
  // The cast yields null for any other node type, so equal text alone does not match.
  const auto* other = dynamic_cast<const Fault*>(target.node());
  return other != nullptr && other->code_ == code_;
}

Error Error::WithParams(std::optional<Params> params) const {
  if (params && params->empty()) params.reset();
  return Error(std::make_shared<Fault>(code(), std::move(params), cause()));
}

// The earlier cause is replaced, not nested: after Wrap(a).Wrap(b) only b remains.
Error Error::Wrap(errs::Error cause) const {
  return Error(std::make_shared<Fault>(code(), params(), std::move(cause)));
}

Error New(Code code) { return Error(std::make_shared<Fault>(code, std::nullopt, errs::Error())); }

Error Unauthenticated(Code code) { return Guarded("Unauthenticated", code, {401}); }
Error Forbidden(Code code) { return Guarded("Forbidden", code, {403}); }
Error NotFound(Code code) { return Guarded("NotFound", code, {404}); }
Error Conflict(Code code) { return Guarded("Conflict", code, {409}); }
Error Invalid(Code code) { return Guarded("Invalid", code, {400, 422}); }

Error Internal(errs::Error cause) { return New("internal.error").Wrap(std::move(cause)); }

std::optional<Error> From(const errs::Error& err) {
  std::shared_ptr<const Fault> fault = errs::As<Fault>(err);
  if (!fault) return std::nullopt;
  return Error(std::move(fault));
}

bool HasCode(const errs::Error& err, Code code) {
  // One walk accepts both kinds, so position in the chain decides which node counts. A matching
  // code further down is ignored.
  const std::shared_ptr<const errs::Node> first = errs::FindNode(err, [](const errs::Node& n) {
    return dynamic_cast<const Fault*>(&n) != nullptr ||
           dynamic_cast<const CodedNode*>(&n) != nullptr;
  });
  if (const auto* fault = dynamic_cast<const Fault*>(first.get())) return fault->code() == code;
  // CodedNode does not derive from errs::Node; the cast works across to it when the node's class
  // inherits both.
  if (const auto* coded = dynamic_cast<const CodedNode*>(first.get())) {
    return coded->FaultCode() == code;
  }
  return false;
}

int StatusOf(const errs::Error& err) {
  // Without this early return an absent error would fall through to 500.
  if (!err) return 200;
  std::optional<Error> fault = From(err);
  return fault ? fault->Status() : 500;
}

}  // namespace kalvento::apperr
