/*
 * Gives each pure virtual operation of the sign-in interface a body, so a test double can derive
 * from it, override just the calls its scenario makes and still be instantiable.
 */
#pragma once

// An account source for tests that need only one or two of its operations:
// every operation fails with "unused" until a test overrides it.

#include <string_view>
#include <vector>

#include "internal/services/signin/source.h"

namespace kalvento::signin::fixtures {

// The failure is a plain error and carries no API code. Sent through the sign-in translation it
// would become internal.error, and through the profile translation internal.unavailable, so a test
// that reaches an operation it did not override sees one of those or the text itself.
class UnusedSource : public AccountSource {
 public:
  errs::Result<void> ChangePassword(const ctx::Context&, const accounts::PasswordChange&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context&,
                                                    const profileauth::Credential&,
                                                    std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context&, const tenant::ID&, std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<Result> Probe(const ctx::Context&, const setup::AccountLink&,
                             const accounts::Credentials&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<accounts::Identity> Reauthenticate(const ctx::Context&,
                                                  const accounts::Reauthentication&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    return errs::Fail(errs::New("unused"));
  }
};

}  // namespace kalvento::signin::fixtures
