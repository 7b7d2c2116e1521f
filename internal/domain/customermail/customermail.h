#pragma once

// Customer mails about orders. A status write or cancellation that was asked
// to mail the customer, and whose mail could not be prepared (the template
// was missing or did not render), did not happen at all: neither the mail nor
// the write went out. UnsentError marks that case, so a coordinator can skip
// the re-read that would confirm a write.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::customermail {

// A customer mail template as the partner platform keeps it: the subject and
// the HTML text hold placeholders, a name between double braces.
struct Template {
  std::string id{};
  std::string key{};
  std::string name{};
  std::string subject{};
  std::string text{};

  friend bool operator==(const Template&, const Template&) = default;
};

// The customer mail templates of the pharmacy the server serves, as the
// administration console reads them.
class ServerMailTemplates {
 public:
  virtual ~ServerMailTemplates() = default;
  virtual errs::Result<std::vector<Template>> MailTemplates(const ctx::Context& c,
                                                            std::string_view kind) = 0;
};

// The mail could not be prepared; nothing was sent or written. Its text is
// the cause's text and it unwraps to the cause.
class UnsentError final : public errs::Node {
 public:
  explicit UnsentError(errs::Error err) : err_(std::move(err)) {}

  std::string Message() const override { return err_.Message(); }
  std::span<const errs::Error> Causes() const override { return {&err_, 1}; }
  const errs::Error& Err() const { return err_; }

 private:
  errs::Error err_;
};

// An UnsentError over cause.
errs::Error Unsent(errs::Error cause);

// Whether err is, or wraps, an UnsentError.
bool IsUnsent(const errs::Error& err);

}  // namespace kalvento::domain::customermail
