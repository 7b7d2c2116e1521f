#pragma once

// What the set-up tests share: faults read as their codes and field lists,
// and a completed record.

#include <string>
#include <variant>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/setup/config.h"

namespace kalvento::setup::fixtures {

// The first fault's code, or a marker naming the plain error; "ok" for a
// successful result.
using apperr::testing::CodeOf;

// "field code" for each field fault of a validation.failed.
inline std::vector<std::string> FieldFaults(const errs::Error& err) {
  std::vector<std::string> out{};
  auto fault = apperr::From(err);
  if (!fault || !fault->params()) return out;
  const apperr::ParamValue* fields = fault->params()->Find("fields");
  if (fields == nullptr) return out;
  for (const apperr::FieldError& f : std::get<apperr::Fields>(*fields)) {
    out.push_back(f.field.String() + " " + std::string(f.code.String()));
  }
  return out;
}

template <class T>
std::vector<std::string> FieldFaultsOf(const errs::Result<T>& result) {
  return result ? std::vector<std::string>{} : FieldFaults(result.error());
}

// The completed set-up of the pharmacy "nord", with an account link and a
// partner access that name no real host.
inline Config NordRecord() {
  Config c;
  c.identity = {tenant::MustParse("nord"), "Apotheke Nord"};
  c.language = "de";
  c.account = {"https://accounts.example/", "inst-1", ossl::SecretBytes("c2VjcmV0")};
  c.database = {"postgres", "postgres://db/kalvento"};
  c.pharmacy = {"Hauptstr. 1", "12345", "Berlin", "L-1", "Dr. Anna"};
  c.partner = {"key", {"https://dash.example", "a@example.org", ossl::SecretBytes("pw")}};
  return c;
}

}  // namespace kalvento::setup::fixtures
