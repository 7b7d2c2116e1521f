// Merging a stored policy over the defaults. Every object is read member by
// member with a strict reader of its own, so a fault is reported with the
// path of the object or list where it was found, and a member name may appear
// only once in each object.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/workflow/policy.h"
#include "internal/domain/workflow/vocabulary.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::workflow {
namespace {

// The field is the dotted path given to the caller, for example "filling.payments.pickup".
errs::Error Invalid(std::string field) {
  return errs::Error(std::make_shared<ValidationError>(std::move(field)));
}

// Plain comparisons give the same answer in every locale and also hold for bytes above 0x7F, which
// are negative where char is signed.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the \u escape whose four digits start at text[at], or -1
// when they are missing or not hexadecimal.
int EscapeUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (!IsHex(text[i])) return -1;
    const char c = text[i];
    // IsHex has already passed, so anything above '9' is a letter, and setting bit 0x20 makes it
    // lower case: 'C' becomes 'c' and gives 12.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Four digits give at most 0xFFFF, so -1 cannot be mistaken for a unit. For "00e4" the steps
    // are 0, 0, 14 and 14 * 16 + 4 = 228.
    unit = unit * 16 + digit;
  }
  return unit;
}

// Whether every \u escape inside a string is well formed and every
// surrogate escape is part of a high-low pair. Strings are found by toggling
// at each quotation mark that is not escaped.
bool SurrogatesPaired(std::string_view text) {
  // Looks at escapes inside strings only and does not check the JSON itself; an unclosed string,
  // for instance, still returns true. The form of the objects is checked later in EachMember.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= text.size()) return false;
    if (text[i + 1] != 'u') {
      // Steps over the escaped character. Otherwise an escaped quotation mark would end the
      // string, and the second half of an escaped backslash followed by a plain u would look like
      // the start of a new escape.
      ++i;
      continue;
    }
    const int unit = EscapeUnit(text, i + 2);
    // A low surrogate in first place has no high one before it, so it is refused like a malformed
    // escape.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    // Moves from the backslash to the last hex digit; the loop's own increment then leaves the
    // escape.
    i += 5;
    if (unit < 0xD800 || unit > 0xDBFF) continue;
    // A high surrogate must be followed at once by a second escape; a plain character or the
    // closing quotation mark in between breaks the pair.
    if (i + 2 >= text.size() || text[i + 1] != '\\' || text[i + 2] != 'u') return false;
    // The first digit of the second escape is three places after the last digit of the first. A
    // malformed one gives -1, which the test for values below 0xDC00 refuses as well. The pair
    // D83D and DE00 passes.
    const int low = EscapeUnit(text, i + 3);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    // Skips the whole second escape, so that its low surrogate is not met again as an unpaired
    // one.
    i += 6;
  }
  return true;
}

using MemberFn = std::function<errs::Result<void>(const std::string& name, std::string_view raw)>;

// Reads raw as exactly one JSON object, handing each member's name and raw
// value to member in input order. A breach of the object's own form (not an
// object, a repeated name, a syntax fault, trailing data) fails with field;
// faults of member pass unchanged.
errs::Result<void> EachMember(std::string_view raw, const std::string& field,
                              const MemberFn& member) {
  jsonx::Reader reader(raw);
  auto open = reader.Next();
  // null, a list or a plain value is refused here, so a section cannot be reset by writing null.
  if (!open || open->kind != jsonx::TokenKind::kBeginObject) return errs::Fail(Invalid(field));
  std::set<std::string, std::less<>> seen;
  while (true) {
    auto token = reader.Next();
    if (!token) return errs::Fail(Invalid(field));
    if (token->kind == jsonx::TokenKind::kEndObject) break;
    if (token->kind != jsonx::TokenKind::kKey) return errs::Fail(Invalid(field));
    std::string name = reader.String(*token);
    if (!seen.insert(name).second) return errs::Fail(Invalid(field));
    // Takes the value as raw text, nested parts included. The handler opens a reader of its own on
    // it, which lets it report a longer path.
    auto value = reader.SkipValue();
    if (!value) return errs::Fail(Invalid(field));
    // Runs before the rest of the object has been read, so a handler may already have written to
    // its target when a later member fails. Merge makes up for this by returning its policy only
    // on success.
    KV_TRY(member(name, *value));
  }
  if (!reader.Finish()) return errs::Fail(Invalid(field));
  return {};
}

// Calls element with each element token of the array raw; anything else
// (null included) fails with field.
errs::Result<void> EachElement(std::string_view raw, const std::string& field,
                               const std::function<errs::Result<void>(std::string_view)>& element) {
  jsonx::Reader reader(raw);
  auto open = reader.Next();
  if (!open || open->kind != jsonx::TokenKind::kBeginArray) return errs::Fail(Invalid(field));
  while (true) {
    // Only a look ahead: an element has to be taken whole by SkipValue, so its first token must
    // not be consumed here.
    auto peek = reader.Peek();
    if (!peek) return errs::Fail(Invalid(field));
    if (peek->kind == jsonx::TokenKind::kEndArray) {
      // The closing bracket was only peeked at; it has to be consumed before Finish can tell
      // whether anything follows the list.
      KV_TRY(reader.Next());
      break;
    }
    auto value = reader.SkipValue();
    if (!value) return errs::Fail(Invalid(field));
    KV_TRY(element(*value));
  }
  if (!reader.Finish()) return errs::Fail(Invalid(field));
  return {};
}

// The text of a raw JSON string value; nothing for any other value.
std::optional<std::string> Text(std::string_view raw) {
  jsonx::Reader reader(raw);
  auto token = reader.Next();
  // An empty JSON string is a value and comes back as an empty text; null and numbers give
  // nothing.
  if (!token || token->kind != jsonx::TokenKind::kString || !reader.Finish()) return std::nullopt;
  return reader.String(*token);
}

// A list of words from the vocabulary, none twice; replaces the default.
errs::Result<std::vector<std::string>> WordList(std::string_view raw, const std::string& field,
                                                const std::vector<std::string>& vocabulary) {
  std::vector<std::string> words;
  KV_TRY(EachElement(raw, field, [&](std::string_view element) -> errs::Result<void> {
    auto word = Text(element);
    // Words must match the vocabulary exactly, including their case. The second search runs over
    // the words accepted so far, so a repeated word fails the list instead of being dropped.
    if (!word || std::find(vocabulary.begin(), vocabulary.end(), *word) == vocabulary.end() ||
        std::find(words.begin(), words.end(), *word) != words.end()) {
      return errs::Fail(Invalid(field));
    }
    words.push_back(std::move(*word));
    return {};
  }));
  // Keeps the order of the input. An empty array gives an empty list, which replaces the default
  // just as a filled one does.
  return words;
}

// The vocabularies of one section's two lists.
struct Lists {
  std::vector<std::string> statuses;
  std::vector<std::string> deliveries;
};

// out arrives with the defaults in it, so a member that is absent keeps its default.
// {"statuses":[]} empties the statuses and leaves the deliveries alone.
errs::Result<void> MergeSelection(std::string_view raw, const std::string& section,
                                  const Lists& allowed, Selection& out) {
  return EachMember(
      raw, section, [&](const std::string& name, std::string_view value) -> errs::Result<void> {
        if (name == "statuses") {
          KV_ASSIGN_OR_RETURN(out.statuses,
                              WordList(value, section + ".statuses", allowed.statuses));
          return {};
        }
        if (name == "deliveries") {
          KV_ASSIGN_OR_RETURN(out.deliveries,
                              WordList(value, section + ".deliveries", allowed.deliveries));
          return {};
        }
        // An unknown member is reported with the path of the section, as its name is not part of
        // any valid path.
        return errs::Fail(Invalid(section));
      });
}

// Works like MergeSelection, but the second list of this section holds actions and not deliveries,
// with a vocabulary of its own.
errs::Result<void> MergePrescriptions(std::string_view raw, PrescriptionSelection& out) {
  const std::string section = "prescriptionInbox";
  return EachMember(
      raw, section, [&](const std::string& name, std::string_view value) -> errs::Result<void> {
        if (name == "statuses") {
          KV_ASSIGN_OR_RETURN(out.statuses,
                              WordList(value, section + ".statuses", PrescriptionStatuses()));
          return {};
        }
        if (name == "actions") {
          KV_ASSIGN_OR_RETURN(out.actions,
                              WordList(value, section + ".actions", PrescriptionActions()));
          return {};
        }
        return errs::Fail(Invalid(section));
      });
}

errs::Result<void> MergePayments(std::string_view raw, Payments& out) {
  const std::string field = "filling.payments";
  return EachMember(raw, field,
                    [&](const std::string& name, std::string_view value) -> errs::Result<void> {
                      // Points to the rule that the name selects, so that one check below serves
                      // all four names.
                      std::string* rule = nullptr;
                      if (name == "pickup") {
                        rule = &out.pickup;
                      } else if (name == "machine") {
                        rule = &out.machine;
                      } else if (name == "shipping") {
                        rule = &out.shipping;
                      } else if (name == "unknown") {
                        rule = &out.unknown;
                      } else {
                        return errs::Fail(Invalid(field));
                      }
                      auto word = Text(value);
                      if (!word || !IsPaymentRule(*word)) {
                        // The name is one of the four known ones here, so it can go into the path:
                        // a bad rule for machine is reported as filling.payments.machine.
                        return errs::Fail(Invalid(field + "." + name));
                      }
                      *rule = std::move(*word);
                      return {};
                    });
}

errs::Result<std::vector<DeliveryPayment>> PaymentOverrides(std::string_view raw) {
  const std::string field = "filling.paymentOverrides";
  std::vector<DeliveryPayment> overrides;
  // The keys taken so far, kept for the whole list, so that two entries cannot set rules for the
  // same delivery.
  std::set<std::string, std::less<>> keys;
  KV_TRY(EachElement(raw, field, [&](std::string_view element) -> errs::Result<void> {
    // Tested before the element is read: exactly kMaxPaymentOverrides entries are accepted, and
    // one more fails the whole list.
    if (overrides.size() == kMaxPaymentOverrides) return errs::Fail(Invalid(field));
    // The optionals tell a missing member from an empty text. Both members are required, and their
    // order in the object does not matter.
    std::optional<std::string> delivery;
    std::optional<std::string> payment;
    KV_TRY(EachMember(element, field,
                      [&](const std::string& name, std::string_view value) -> errs::Result<void> {
                        std::optional<std::string>* target = nullptr;
                        if (name == "delivery") {
                          target = &delivery;
                        } else if (name == "payment") {
                          target = &payment;
                        } else {
                          return errs::Fail(Invalid(field));
                        }
                        *target = Text(value);
                        if (!*target) return errs::Fail(Invalid(field));
                        return {};
                      }));
    // Presence is tested first, because the later conditions read the values. The length limit
    // counts bytes and not characters.
    if (!delivery || !payment || delivery->size() > kMaxDeliveryBytes || !IsPaymentRule(*payment)) {
      return errs::Fail(Invalid(field));
    }
    // Duplicates are judged by this key and not by the text, so two spellings with the same key
    // cannot both stand.
    std::string key = DeliveryKey(*delivery);
    // A text that leaves no key is refused. The emptiness test comes first, as the insert moves
    // the key away.
    if (key.empty() || !keys.insert(std::move(key)).second) return errs::Fail(Invalid(field));
    // The delivery is stored as it was written; the key serves only for the comparison.
    overrides.push_back(
        DeliveryPayment{.delivery = std::move(*delivery), .payment = std::move(*payment)});
    return {};
  }));
  return overrides;
}

// The members are merged in two ways: payments is merged rule by rule, so naming only pickup keeps
// the other three defaults, while the lists, paymentOverrides among them, are replaced as a whole.
errs::Result<void> MergeFilling(std::string_view raw, FillingSelection& out) {
  const std::string section = "filling";
  return EachMember(
      raw, section, [&](const std::string& name, std::string_view value) -> errs::Result<void> {
        if (name == "statuses") {
          KV_ASSIGN_OR_RETURN(out.statuses,
                              WordList(value, section + ".statuses", FillingStatuses()));
        } else if (name == "deliveries") {
          KV_ASSIGN_OR_RETURN(out.deliveries,
                              WordList(value, section + ".deliveries", DeliveryClasses()));
        } else if (name == "payments") {
          KV_TRY(MergePayments(value, out.payments));
        } else if (name == "paymentOverrides") {
          KV_ASSIGN_OR_RETURN(out.payment_overrides, PaymentOverrides(value));
        } else {
          return errs::Fail(Invalid(section));
        }
        return {};
      });
}

}  // namespace

// Returns the defaults with the stored members laid over them, or an error for the first fault
// met; a policy merged halfway is not returned.
errs::Result<Policy> Merge(std::string_view stored) {
  // Checks the whole text before any member is read, so a bad byte or escape is reported as
  // "workflow" wherever it stands.
  if (!utf8::Valid(stored) || !SurrogatesPaired(stored)) return errs::Fail(Invalid("workflow"));
  Policy policy = Defaults();
  // A blank text means that nothing is stored and gives the defaults, as "{}" also does. A stored
  // null is not blank and fails in EachMember.
  if (textfold::TrimSpace(stored).empty()) return policy;
  KV_TRY(EachMember(
      stored, "workflow",
      [&](const std::string& name, std::string_view value) -> errs::Result<void> {
        if (name == "orderInbox") {
          return MergeSelection(value, name, {OrderInboxStatuses(), DeliveryClasses()},
                                policy.order_inbox);
        }
        if (name == "prescriptionInbox")
          return MergePrescriptions(value, policy.prescription_inbox);
        if (name == "filling") return MergeFilling(value, policy.filling);
        if (name == "pickup") {
          // The words allowed here and for shipping are listed in place. A word that another
          // section accepts is refused unless it is in these lists, so a new status or delivery
          // has to be added here as well.
          return MergeSelection(value, name,
                                {{"manufactured", "pickupready"}, {"pickup", "machine", "unknown"}},
                                policy.pickup);
        }
        if (name == "shipping") {
          return MergeSelection(value, name, {{"manufactured"}, {"shipping", "unknown"}},
                                policy.shipping);
        }
        // One unknown section name fails the whole merge; it is not skipped.
        return errs::Fail(Invalid("workflow"));
      }));
  return policy;
}

}  // namespace kalvento::domain::workflow
