#include "internal/domain/approvals/approvals.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::approvals {
namespace {

errs::Error Fault(std::string code, std::string_view field, int max = 0) {
  return errs::Error(std::make_shared<const Error>(std::move(code), std::string(field), max));
}

bool ControlOrFormat(char32_t r) {
  const int8_t type = u_charType(static_cast<UChar32>(r));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Control and format characters become spaces, white-space runs one blank,
// the ends trimmed, at most limit characters kept.
std::string Clean(std::string_view text, std::size_t limit) {
  std::string spaced;
  std::string_view rest = text;
  while (!rest.empty()) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.valid && ControlOrFormat(r.value)) {
      spaced.push_back(' ');
    } else {
      spaced.append(rest.substr(0, r.size));
    }
    rest.remove_prefix(r.size);
  }
  std::string joined;
  for (std::string_view piece : textfold::Fields(spaced)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return std::string(textfold::Prefix(joined, limit));
}

}  // namespace

std::string Error::Message() const { return format::Sprintf("approvals: %s (%s)", code_, field_); }

errs::Result<std::string> NormaliseIdentifier(std::string_view identifier, std::string_view field) {
  const std::string_view trimmed = textfold::TrimSpace(identifier);
  if (trimmed.empty()) return errs::Fail(Fault("approval.input_invalid", field));
  if (utf8::RuneCount(trimmed) > kMaxIdentifierLength) {
    return errs::Fail(
        Fault("approval.input_too_long", field, static_cast<int>(kMaxIdentifierLength)));
  }
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.valid && ControlOrFormat(r.value)) {
      return errs::Fail(Fault("approval.input_invalid", field));
    }
    rest.remove_prefix(r.size);
  }
  return std::string(trimmed);
}

errs::Result<std::vector<std::string>> NormaliseIdentifiers(
    const std::vector<std::string>& identifiers, std::string_view field) {
  if (identifiers.empty() || identifiers.size() > kMaxBatchSize) {
    return errs::Fail(Fault("approval.batch_size_invalid", field, static_cast<int>(kMaxBatchSize)));
  }
  std::vector<std::string> out;
  for (const std::string& raw : identifiers) {
    KV_ASSIGN_OR_RETURN(std::string id, NormaliseIdentifier(raw, field));
    if (std::find(out.begin(), out.end(), id) != out.end()) {
      return errs::Fail(Fault("approval.duplicate_identifier", field));
    }
    out.push_back(std::move(id));
  }
  return out;
}

namespace {

constexpr auto kMethods = enumtable::Of<Method>({
    {Method::kInternal, "internal"},
    {Method::kQES, "qes"},
    {Method::kDrawn, "drawn"},
});

}  // namespace

errs::Result<Method> ParseMethod(const std::optional<std::string>& method) {
  if (!method) return Method::kInternal;
  if (std::optional<Method> m = kMethods.Parse(*method)) return *m;
  return errs::Fail(Fault("approval.method_invalid", "method"));
}

BatchResult Run(const ctx::Context& c, const std::vector<std::string>& identifiers,
                const ApproveFunc& approve) {
  BatchResult result;
  for (const std::string& id : identifiers) {
    Outcome outcome{.identifier = id, .ok = false, .code = "approval.failed"};
    if (approve) {
      try {
        auto approval = approve(c, id);
        if (approval) {
          outcome.ok = true;
          outcome.code = Clean(approval->code, 64);
          outcome.error = Clean(approval->message, 500);
        }
      } catch (...) {
        // One record's failure never stops the others.
      }
    }
    if (outcome.ok) {
      ++result.signed_count;
    } else {
      ++result.failed_count;
    }
    result.outcomes.push_back(std::move(outcome));
  }
  return result;
}

errs::Result<void> Queue::Do(const ctx::Context& c, const tenant::ID& tenant,
                             const std::function<errs::Result<void>()>& work) {
  KV_TRY(tenant.Validate());
  if (!work) return errs::Fail(errs::New("approvals: there is no work to queue"));
  sync::MutexLock lock(mu_);
  Slot& slot = slots_[tenant.String()];
  const std::uint64_t ticket = slot.next_ticket++;
  slot.waiting.push_back(ticket);
  const errs::Error ended = ctx::Wait(c, lock, cv_, [&]() KV_REQUIRES(mu_) {
    return !slot.busy && slot.waiting.front() == ticket;
  });
  if (ended || c.Err()) {
    slot.waiting.erase(std::find(slot.waiting.begin(), slot.waiting.end(), ticket));
    cv_.NotifyAll();
    return errs::Fail(ended ? ended : c.Err());
  }
  slot.waiting.pop_front();
  slot.busy = true;
  lock.Unlock();
  errs::Result<void> result;
  try {
    result = work();
  } catch (...) {
    lock.Lock();
    slot.busy = false;
    cv_.NotifyAll();
    throw;
  }
  lock.Lock();
  slot.busy = false;
  cv_.NotifyAll();
  return result;
}

}  // namespace kalvento::domain::approvals
