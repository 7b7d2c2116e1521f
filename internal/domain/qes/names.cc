/*
 * Supplies the text rules the signing flow relies on: qualified subjects, the moment format, the
 * comparison of signer names, and the assembly of a signature from the client's fields. Subjects
 * and moments formatted here enter the ticket message, so a change in either breaks tickets still
 * in use.
 */
#include <unicode/uchar.h>

#include <set>

#include "internal/domain/qes/qes.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/x509.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::qes {
namespace {

bool LetterOrDigit(char32_t r) { return u_isalpha(static_cast<UChar32>(r)) || u_isdigit(r); }

// Entries are lower case because Normalise looks words up after folding. A lone "h" is absent, as
// it may be an initial.
const std::set<std::string, std::less<>>& TitleWords() {
  static const std::set<std::string, std::less<>> kTitles = {"dr",  "prof", "med", "dent",
                                                             "rer", "nat",  "hc"};
  return kTitles;
}

// Reduces a name to its lower-case words without titles: "Prof. Dr. h.c. Eva Muster-Lang" becomes
// "eva muster lang". Word order is kept, so "Muster, Eva" and "Eva Muster" stay different.
std::string Normalise(std::string_view name) {
  const std::string lower = textfold::Lower(name);
  std::vector<std::string> words(1);
  std::string_view rest = lower;
  while (!rest.empty()) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (r.valid && LetterOrDigit(r.value)) {
      words.back().append(rest.substr(0, r.size));
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
    rest.remove_prefix(r.size);
  }
  // Empty input or a trailing separator leaves an open, empty last word.
  if (words.back().empty()) words.pop_back();
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Drops "h.c.", which was split into two words; "H. Weber" keeps its initial.
    if (words[i] == "h" && i + 1 < words.size() && words[i + 1] == "c") {
      ++i;
      continue;
    }
    if (TitleWords().contains(words[i])) continue;
    if (!out.empty()) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace

std::string Subject(std::string_view kind, std::string_view bare) {
  return std::string(textfold::TrimSpace(kind)) + ":" + std::string(textfold::TrimSpace(bare));
}

std::string FormatMoment(clock::Instant t) {
  using namespace std::chrono;
  // Flooring keeps the time of day non-negative before 1970 too: one millisecond before the epoch
  // gives 1969-12-31T23:59:59.999Z.
  const auto ms = floor<milliseconds>(t);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{ms - day};
  return format::Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                         static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                         tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                         tod.subseconds().count());
}

bool SameSigner(std::string_view name, std::string_view other) {
  const std::string a = Normalise(name);
  const std::string b = Normalise(other);
  // A name made only of titles and punctuation ("Dr. med.") names nobody:
  // it would otherwise match every approver.
  const auto titles_only = [](std::string_view raw, const std::string& normalised) {
    return normalised.empty() && !textfold::TrimSpace(raw).empty();
  };
  if (titles_only(name, a) || titles_only(other, b)) return false;
  // Past the titles test, an empty result means the name itself was blank.
  if (a.empty() || b.empty()) return true;
  return a == b;
}

// Each failure to decode or parse ends as an empty name, which Finish refuses unless the value is
// an accepted simulated one.
std::string Signature::CertificateName() const {
  if (!certificate || certificate->chain.empty()) return "";
  auto der = encoding::kStdBase64.DecodeStrict(certificate->chain.front());
  if (!der) return "";
  auto cert = ossl::Certificate::ParseDER(*der);
  if (!cert) return "";
  return std::string(textfold::TrimSpace(cert->CommonName()));
}

errs::Result<Signature> SignatureFrom(std::string_view value, std::string_view algorithm,
                                      const std::optional<Certificate>& certificate,
                                      std::string_view signer, clock::Instant signed_at) {
  if (textfold::TrimSpace(value).empty()) return errs::Fail(NewError("qes.failed"));
  Signature s;
  s.signed_by = std::string(signer);
  s.signed_at = signed_at;
  s.algorithm = std::string(textfold::TrimSpace(algorithm));
  if (s.algorithm.empty()) s.algorithm = std::string(kDefaultAlgorithm);
  s.type = std::string(kType);
  // Stored exactly as sent; trimming serves only the blank test above.
  s.value = std::string(value);
  if (certificate) s.certificate = *certificate;
  return s;
}

}  // namespace kalvento::domain::qes
