#include "internal/integrations/telemedicine/profile.h"

#include <re2/re2.h>

#include <vector>

#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {
namespace {

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

// "&nbsp;" and U+00A0 as blanks, runs of white space as one blank, ends
// trimmed.
std::string NormaliseFooterSpace(std::string text) {
  static const re2::RE2 nbsp("&nbsp;|\u00a0");
  static const re2::RE2 runs(R"(\s+)");
  re2::RE2::GlobalReplace(&text, nbsp, " ");
  re2::RE2::GlobalReplace(&text, runs, " ");
  return Trimmed(text);
}

// The first of the texts that is not blank, trimmed.
std::string FirstOf(std::string_view a, std::string_view b) {
  std::string first = Trimmed(a);
  return first.empty() ? Trimmed(b) : first;
}

// Kept when absolute (lower-case scheme), rooted at the origin when it
// starts with "/", else nothing.
std::string AbsoluteLogo(std::string_view origin, std::string_view address) {
  std::string logo = Trimmed(address);
  if (logo.starts_with("https://") || logo.starts_with("http://")) return logo;
  if (logo.starts_with("/")) return std::string(origin) + logo;
  return {};
}

std::string LogoOf(const jsonx::Value& logo) {
  const jsonx::Value* at = &logo;
  for (std::string_view member : {"data", "attributes", "url"}) {
    if (!at->is_object()) return {};
    at = at->Find(member);
    if (at == nullptr) return {};
  }
  return at->is_string() ? at->text() : std::string();
}

std::string FooterText(const jsonx::Value& footer) {
  if (!footer.is_array()) return {};
  std::vector<std::string> columns;
  for (const jsonx::Value& column : footer.array()) {
    const jsonx::Value* text = column.is_object() ? column.Find("column") : nullptr;
    if (text != nullptr && text->is_string()) columns.push_back(text->text());
  }
  std::string joined;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) joined += "\n";
    joined += columns[i];
  }
  return joined;
}

bool HasColumns(const jsonx::Value& footer) { return footer.is_array() && !footer.array().empty(); }

}  // namespace

const jsonx::Fields<PharmacyRecord>& PharmacyRecord::JsonFields() {
  using R = PharmacyRecord;
  static const jsonx::Fields<R> f{
      jsonx::Field<&R::id>("id"),
      jsonx::Field<&R::name>("name"),
      jsonx::Field<&R::official_name>("officialName"),
      jsonx::Field<&R::street>("street"),
      jsonx::Field<&R::zip>("zip"),
      jsonx::Field<&R::city>("city"),
      jsonx::Field<&R::phone>("phone"),
      jsonx::Field<&R::email>("email"),
      jsonx::Field<&R::logo>("logo"),
      jsonx::Field<&R::logo_url>("logoUrl"),
      jsonx::Field<&R::footer>("footer"),
  };
  return f;
}

FooterFields ParsePharmacyFooter(std::string_view text) {
  static const re2::RE2 phone_link(R"(\[([^\]]*?\d[^\]]*?)\]\(tel:)");
  static const re2::RE2 phone_bare(R"(tel:\+?([0-9]+))");
  static const re2::RE2 mail_link(R"(\[([^\]]+@[^\]]+)\]\(mailto:)");
  static const re2::RE2 mail_bare(R"(mailto:([^\s)]+))");
  static const re2::RE2 address(R"((?s)\*\*Adresse\*\*(.*?)(?:\*\*[A-Za-zÄÖÜäöü]|$))");
  static const re2::RE2 bullet(R"(^[*\-•]+)");
  static const re2::RE2 zip_city(R"(^(\d{5})\s+(.+)$)");

  FooterFields out;
  std::string found;
  if (re2::RE2::PartialMatch(text, phone_link, &found)) {
    out.phone = NormaliseFooterSpace(found);
  } else if (re2::RE2::PartialMatch(text, phone_bare, &found)) {
    out.phone = found;
  }
  if (re2::RE2::PartialMatch(text, mail_link, &found) ||
      re2::RE2::PartialMatch(text, mail_bare, &found)) {
    out.email = Trimmed(found);
  }
  std::string block;
  if (!re2::RE2::PartialMatch(text, address, &block)) return out;
  re2::RE2::GlobalReplace(&block, ":br", "\n");
  std::string_view rest = block;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string line = Trimmed(rest.substr(0, end));
    re2::RE2::Replace(&line, bullet, "");
    line = Trimmed(line);
    std::string zip, city;
    if (line.empty() || line == ":br") {
      // nothing to take
    } else if (re2::RE2::FullMatch(line, zip_city, &zip, &city)) {
      out.zip = zip;
      out.city = Trimmed(city);
    } else if (out.street.empty() && line.find_first_of("0123456789") != std::string::npos &&
               !line.contains("Telefon") && !line.contains('@')) {
      out.street = line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

PharmacyProfile ProfileOf(std::string_view origin, const PharmacyRecord& record) {
  PharmacyProfile p{
      .name = Trimmed(record.name.text),
      .official_name = Trimmed(record.official_name.text),
      .street = Trimmed(record.street.text),
      .zip = Trimmed(record.zip.text),
      .city = Trimmed(record.city.text),
      .phone = Trimmed(record.phone.text),
      .email = Trimmed(record.email.text),
  };
  std::string logo = Trimmed(LogoOf(record.logo));
  if (logo.empty()) logo = Trimmed(record.logo_url.text);
  p.logo_url = AbsoluteLogo(origin, logo);
  if (HasColumns(record.footer)) {
    const FooterFields footer = ParsePharmacyFooter(FooterText(record.footer));
    p.street = FirstOf(p.street, footer.street);
    p.zip = FirstOf(p.zip, footer.zip);
    p.city = FirstOf(p.city, footer.city);
    p.phone = FirstOf(p.phone, footer.phone);
    p.email = FirstOf(p.email, footer.email);
  }
  return p;
}

bool IdentifiedProfile(const PharmacyProfile& p) {
  return !textfold::TrimSpace(p.name).empty() || !textfold::TrimSpace(p.street).empty() ||
         !textfold::TrimSpace(p.city).empty();
}

errs::Result<PharmacyProfile> Vododedi::PharmacyProfile(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  telemedicine::PharmacyProfile profile;
  auto done = (*s)->sign_in.Gated(c, [&]() -> errs::Result<void> {
    profile = (*s)->state.conn.State().profile;
    return {};
  });
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return profile;
}

errs::Result<PharmacyProfile> Vododedi::RefreshPharmacyProfile(const ctx::Context& c,
                                                               const tenant::ID& pharmacy) {
  auto found = SessionOf(c, pharmacy);
  if (!found) return errs::Fail(UpstreamFault(found.error()));
  Session& s = (*found)->state;
  SignIn& sign_in = (*found)->sign_in;
  bool gated = false;
  // Copied while the gate is held: once it is given back another caller
  // may be signing in again.
  telemedicine::PharmacyProfile profile;
  auto done = sign_in.BackgroundGated(c, [&](const ctx::Context& hc) -> errs::Result<void> {
    gated = true;
    GateState& held = s.conn.State();
    const bool signed_in = held.logged_in;
    if (auto login = sign_in.Login(hc); !login) return errs::Fail(UpstreamFault(login.error()));
    if (!signed_in && IdentifiedProfile(held.profile)) {
      profile = held.profile;
      return {};
    }
    const std::string id = held.pharmacy_id;
    const telemedicine::PharmacyProfile last = held.profile;
    if (auto again = sign_in.DiscoverPharmacy(hc, true); !again) {
      held.pharmacy_id = id;
      held.profile = last;
      if (errs::Error err = hc.Err()) return errs::Fail(err);
      return errs::Fail(UpstreamFault(again.error()));
    }
    profile = held.profile;
    return {};
  });
  if (!done) return errs::Fail(gated ? done.error() : UpstreamFault(done.error()));
  return profile;
}

}  // namespace kalvento::integrations::telemedicine
