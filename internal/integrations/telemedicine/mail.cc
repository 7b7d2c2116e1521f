#include "internal/integrations/telemedicine/mail.h"

#include <date/date.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <system_error>

#include "internal/integrations/telemedicine/contract.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"
#include "internal/platform/httpx/reply.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::integrations::telemedicine {
namespace {

namespace cm = domain::customermail;

// Where the customer follows a parcel. Only paths and query keys are fixed
// by the carriers' links; the hosts are chosen once here.
struct TrackingSites {
  std::string_view dhl_origin;
  std::string_view go_origin;
  std::string_view apomap_root;
  std::string_view apomap_host;
};
constexpr TrackingSites kTracking{
    .dhl_origin = "https://www.dhl.de",
    .go_origin = "https://www.general-overnight.com",
    .apomap_root = "https://www.apomap.de/",
    .apomap_host = "www.apomap.de",
};
constexpr std::string_view kDhlPath = "/de/privatkunden/pakete-empfangen/verfolgen.html";
constexpr std::string_view kGoPath = "/deu_de/sendungsverfolgung.html";

std::vector<std::string_view> TabsOf(std::string_view kind) {
  if (kind == kMailKindReservation) return {"order_status", "order_delivery"};
  if (kind == kMailKindPrescription) return {"prescription_status"};
  return {};
}

// One placeholder: the match's bounds and the trimmed inner name.
struct Placeholder {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view name;
};

// The leftmost shortest "{{…}}" with at least one character inside, from
// pos on. A later start cannot match when this one finds no closing pair.
bool NextPlaceholder(std::string_view text, std::size_t pos, Placeholder& out) {
  const std::size_t open = text.find("{{", pos);
  if (open == std::string_view::npos) return false;
  const std::size_t close = text.find("}}", open + 3);
  if (close == std::string_view::npos) return false;
  out.begin = open;
  out.end = close + 2;
  out.name = textfold::TrimSpace(text.substr(open + 2, close - open - 2));
  return true;
}

std::string NumberText(std::string_view lexeme) {
  const std::string owned(lexeme);
  char* end = nullptr;
  const double v = std::strtod(owned.c_str(), &end);
  if (end != owned.c_str() + owned.size() || !std::isfinite(v)) return owned;
  char buf[512];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return owned;
  return std::string(buf, ptr);
}

const jsonx::Value* MemberAt(const jsonx::Value& object, std::string_view path) {
  const jsonx::Value* at = &object;
  while (true) {
    if (!at->is_object()) return nullptr;
    const std::size_t dot = path.find('.');
    at = at->Find(path.substr(0, dot));
    if (at == nullptr) return nullptr;
    if (dot == std::string_view::npos) return at;
    path.remove_prefix(dot + 1);
  }
}

bool IsObjectWithMembers(const jsonx::Value* v) {
  return v != nullptr && v->is_object() && !v->object().empty();
}

std::string Salutation(const jsonx::Value& record) {
  const std::string name(textfold::TrimSpace(ValueAt(record, "customer.firstName") + " " +
                                             ValueAt(record, "customer.lastName")));
  const std::string salutation = ValueAt(record, "customer.salutation");
  if (salutation == "male") return "Sehr geehrter Herr " + name;
  if (salutation == "female") return "Sehr geehrte Frau " + name;
  return "Hallo " + name;
}

std::string DeliveryAddress(const jsonx::Value& record) {
  const jsonx::Value* customer = MemberAt(record, "customer");
  const jsonx::Value* extra = MemberAt(record, "customer.addAdress");
  static const jsonx::Value kNone;
  const jsonx::Value& a = IsObjectWithMembers(extra) ? *extra : (customer ? *customer : kNone);
  std::string out =
      ValueAt(a, "firstName") + " " + ValueAt(a, "lastName") + "\n" + ValueAt(a, "street") + "\n";
  const std::string street_add = ValueAt(a, "streetAdd");
  if (!street_add.empty()) out += street_add + "\n";
  return out + ValueAt(a, "plz") + " " + ValueAt(a, "city");
}

std::string PharmacyStreet(const jsonx::Value& pharmacy) {
  std::string street = ValueAt(pharmacy, "street");
  const std::string add = ValueAt(pharmacy, "streetAdd");
  if (!add.empty()) street += " - " + add;
  return street;
}

std::string PickupBranch(const jsonx::Value& record, const jsonx::Value& pharmacy) {
  const jsonx::Value* branch = MemberAt(record, "pickupBranch");
  if (branch != nullptr && branch->is_object()) {
    return ValueAt(*branch, "name") + "\n" + ValueAt(*branch, "street") + "\n" +
           ValueAt(*branch, "plz") + " " + ValueAt(*branch, "city");
  }
  return ValueAt(pharmacy, "officialName") + "\n" + PharmacyStreet(pharmacy) + "\n" +
         ValueAt(pharmacy, "plz") + " " + ValueAt(pharmacy, "city");
}

std::string TrackingLink(std::string_view origin, std::string_view path, std::string_view key,
                         const std::string& number) {
  if (number.empty()) return "";
  return MailLink(std::string(origin) + std::string(path) + "?" + std::string(key) + "=" +
                      urlx::QueryEscape(number),
                  number);
}

bool ParsePlainDate(std::string_view v, clock::Instant& out) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::string_view fields[3] = {v.substr(0, 4), v.substr(5, 2), v.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    for (char ch : fields[i]) {
      if (ch < '0' || ch > '9') return false;
    }
    std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), parts[i]);
  }
  const date::year_month_day ymd{date::year(parts[0]), date::month(static_cast<unsigned>(parts[1])),
                                 date::day(static_cast<unsigned>(parts[2]))};
  if (!ymd.ok()) return false;
  auto day = clock::FromCivil({.year = parts[0], .month = parts[1], .day = parts[2]}, clock::UTC());
  if (!day) return false;
  out = *day;
  return true;
}

// The code point of a numeric reference's digits ("#39", "#x27").
bool NumericEntity(std::string_view ref, char32_t& out) {
  int base = 10;
  ref.remove_prefix(1);
  if (!ref.empty() && (ref[0] == 'x' || ref[0] == 'X')) {
    base = 16;
    ref.remove_prefix(1);
  }
  if (ref.empty() || ref.size() > 8) return false;
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), v, base);
  if (ec != std::errc() || ptr != ref.data() + ref.size()) return false;
  if (!utf8::ValidRune(v) || v == 0) return false;
  out = v;
  return true;
}

}  // namespace

errs::Error MailFault() {
  return apperr::New("partner.unexpected_response").Wrap(kErrMailUnresolved);
}

errs::Result<std::vector<cm::Template>> CatalogueItems(const std::vector<MailCatalogueRow>& rows,
                                                       std::string_view kind) {
  const std::vector<std::string_view> tabs = TabsOf(kind);
  if (tabs.empty()) return errs::Fail(MailFault());
  std::vector<cm::Template> out;
  std::set<std::string, std::less<>> keys;
  for (const MailCatalogueRow& row : rows) {
    if (std::find(tabs.begin(), tabs.end(), row.tab) == tabs.end()) continue;
    if (textfold::TrimSpace(row.key).empty() || !keys.insert(row.key).second ||
        textfold::TrimSpace(row.name).empty() || row.subject.size() > kMaxMailSubjectBytes ||
        row.template_text.size() > kMaxMailTextBytes) {
      return errs::Fail(MailFault());
    }
    out.push_back(cm::Template{
        .id = row.key,
        .key = row.key,
        .name = row.name,
        .subject = row.subject,
        .text = row.customised ? row.template_text : WrapMailBlocks(row.template_text),
    });
  }
  return out;
}

std::string WrapMailBlocks(std::string_view text) {
  std::string out;
  bool open = false;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view raw =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!first) out += '\n';
    first = false;
    const std::string_view line = textfold::TrimSpace(raw);
    if (!line.empty()) {
      const bool starts = line.starts_with("<p");
      const bool ends = line.size() >= 4 && line.ends_with("</p>");
      if (starts) open = true;
      if (ends) open = false;
      if (open || starts || ends) {
        out += line;
      } else {
        out += "<p>";
        out += line;
        out += "</p>";
      }
    } else if (open) {
      out += "<br/>";
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

errs::Result<std::string> RenderMailText(std::string_view tmpl, const MailValues& values) {
  if (tmpl.find("<%") != std::string_view::npos) return errs::Fail(MailFault());
  std::string out;
  std::size_t pos = 0;
  Placeholder p;
  const auto append = [&out](std::string_view piece) {
    if (out.size() + piece.size() > kMaxMailTextBytes) return false;
    out += piece;
    return true;
  };
  while (NextPlaceholder(tmpl, pos, p)) {
    const auto value = values.find(p.name);
    if (value == values.end()) return errs::Fail(MailFault());
    if (!append(tmpl.substr(pos, p.begin - pos)) || !append(value->second)) {
      return errs::Fail(MailFault());
    }
    pos = p.end;
  }
  if (!append(tmpl.substr(pos))) return errs::Fail(MailFault());
  if (out.find("{{") != std::string::npos || out.find("}}") != std::string::npos) {
    return errs::Fail(MailFault());
  }
  return out;
}

errs::Result<MailContent> RenderMailContent(std::string_view subject, std::string_view text,
                                            const MailValues& values) {
  KV_ASSIGN_OR_RETURN(std::string rendered_subject, RenderMailText(subject, values));
  MailContent out;
  out.subject = DecodeHtmlEntities(rendered_subject);
  if (out.subject.size() > kMaxMailSubjectBytes) return errs::Fail(MailFault());
  KV_ASSIGN_OR_RETURN(out.text, RenderMailText(text, values));
  return out;
}

bool HasMailPlaceholder(std::string_view text, std::string_view name) {
  Placeholder p;
  for (std::size_t pos = 0; NextPlaceholder(text, pos, p); pos = p.end) {
    if (p.name == name) return true;
  }
  return false;
}

MailValues BuildMailValues(const jsonx::Value& record, const jsonx::Value& pharmacy,
                           std::string_view origin) {
  const auto at = [&record](std::string_view path) { return ValueAt(record, path); };
  const auto ph = [&pharmacy](std::string_view path) { return ValueAt(pharmacy, path); };
  MailValues v;
  v["SALUTATION"] = httpx::HTMLEscape(Salutation(record));
  v["ORDER_NR"] = httpx::HTMLEscape(at("orderNr"));
  v["ORDER_DATE"] = MailDate(at("createdAt"));
  v["AMOUNT"] = MailAmount(at("amount"));
  v["DELIVER_ADRESS"] = httpx::HTMLEscape(DeliveryAddress(record));
  std::string address =
      ph("officialName") + ", " + PharmacyStreet(pharmacy) + ", " + ph("plz") + " " + ph("city");
  v["PHARMACY.ADRESS"] = httpx::HTMLEscape(address);
  v["PHARMACY.PICKUP_BRANCH"] = httpx::HTMLEscape(PickupBranch(record, pharmacy));
  v["PICKUP_BRANCH"] = v["PHARMACY.PICKUP_BRANCH"];
  v["PHARMACY.BANKACCOUNT"] =
      httpx::HTMLEscape(ph("bank") + "\nBIC: " + ph("bic") + "\nIBAN: " + ph("iban"));
  v["PHARMACY.BANKACCOUNTNAME"] = httpx::HTMLEscape(ph("account_owner"));
  v["PHARMACY.TELEFON"] = httpx::HTMLEscape(ph("telefon"));
  v["PHARMACY.SUPPORTTIME"] = httpx::HTMLEscape(ph("supportTime"));
  v["PHARMACY.OPENINGTIME"] = httpx::HTMLEscape(ph("openingTime"));
  v["PHARMACY.OFFICIALNAME"] = httpx::HTMLEscape(ph("officialName"));
  const std::string email = ph("email");
  v["PHARMACY.EMAIL"] = email.empty() ? std::string()
                                      : "<a href=\"mailto:" + httpx::HTMLEscape(email) + "\">" +
                                            httpx::HTMLEscape(email) + "</a>";
  v["PHARMACY.REVIEWLINK"] = MailLink(ph("googleReviewLink"), "hier");
  v["CUSTOMER.FIRSTNAME"] = httpx::HTMLEscape(at("customer.firstName"));
  v["CUSTOMER.LASTNAME"] = httpx::HTMLEscape(at("customer.lastName"));
  v["TELEMED_NAME"] = httpx::HTMLEscape(at("tele_med_partner"));
  v["PRESCRIPTION_NUM"] = httpx::HTMLEscape(at("partnerId"));
  v["UNZER_PAYLINK"] = MailLink(at("paymentProvider.UNZER.redirectUrl"), "hier");
  const std::string token = at("token");
  v["ORDER_CONFIRM_LINK"] =
      token.empty()
          ? std::string()
          : MailLink(std::string(origin) + "/confirm-order?token=" + urlx::QueryEscape(token),
                     "hier");
  v["DHL_TRACKING_LINK"] =
      TrackingLink(kTracking.dhl_origin, kDhlPath, "piececode", at("shipment.DHL.shipmentNo"));
  v["DHL_EXPRESS_TRACKING_LINK"] = TrackingLink(kTracking.dhl_origin, kDhlPath, "piececode",
                                                at("shipment.DHL_EXPRESS.shipmentTrackingNumber"));
  v["GO_TRACKING_LINK"] =
      TrackingLink(kTracking.go_origin, kGoPath, "reference", at("shipment.GO.hwbNumber"));
  const std::string apomap = at("shipment.APOMAP.id");
  v["APOMAP_TRACKING_INFO"] =
      apomap.empty() ? std::string()
                     : "Der Status der Sendung kann auf <a clicktracking=off href=\"" +
                           httpx::HTMLEscape(kTracking.apomap_root) + "\" target=\"_blank\">" +
                           httpx::HTMLEscape(kTracking.apomap_host) +
                           "</a> verfolgt werden. Dafür wird die Tracking-ID " +
                           httpx::HTMLEscape(apomap) + " und die Empfänger-Postleitzahl benötigt.";
  return v;
}

std::string ValueAt(const jsonx::Value& object, std::string_view path) {
  const jsonx::Value* v = MemberAt(object, path);
  if (v == nullptr) return "";
  switch (v->kind()) {
    case jsonx::Value::Kind::kString:
      return v->text();
    case jsonx::Value::Kind::kNumber:
      return NumberText(v->text());
    case jsonx::Value::Kind::kBool:
      return v->bool_value() ? "true" : "false";
    case jsonx::Value::Kind::kNull:
    case jsonx::Value::Kind::kArray:
    case jsonx::Value::Kind::kObject:
      return "";
  }
  return "";
}

std::string MailLink(std::string_view address, std::string_view text) {
  auto u = urlx::Parse(address);
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https")) return "";
  return "<a clicktracking=off href=\"" + httpx::HTMLEscape(u->String()) + "\">" +
         httpx::HTMLEscape(text) + "</a>";
}

std::string MailDate(std::string_view value) {
  if (value.empty()) return "";
  clock::Instant t;
  if (auto parsed = clock::ParseRFC3339(value)) {
    t = *parsed;
  } else if (!ParsePlainDate(value, t)) {
    return "";
  }
  const clock::Civil c = clock::ToCivil(t, PharmacyZone());
  return format::Sprintf("%02d.%02d.%04d", c.day, c.month, c.year);
}

std::string MailAmount(std::string_view value) {
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || (value.starts_with('+') && digits.starts_with('-'))) return "";
  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(v)) return "";
  const std::string fixed = format::Sprintf("%.2f", v);
  std::string_view rest = fixed;
  std::string out;
  if (rest.starts_with('-')) {
    out += '-';
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  out += ',';
  out += rest.substr(point + 1);
  return out + "\u00a0€";
}

std::string DecodeHtmlEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00a0"},
  };
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out += text.substr(pos, amp - pos);
    const std::size_t semi = text.find(';', amp + 1);
    bool decoded = false;
    if (semi != std::string_view::npos && semi - amp <= 12) {
      const std::string_view ref = text.substr(amp + 1, semi - amp - 1);
      char32_t cp = 0;
      if (ref.starts_with('#') && NumericEntity(ref, cp)) {
        utf8::AppendRune(out, cp);
        decoded = true;
      } else {
        for (const auto& [name, value] : kNamed) {
          if (ref == name) {
            out += value;
            decoded = true;
            break;
          }
        }
      }
    }
    if (decoded) {
      pos = semi + 1;
    } else {
      out += '&';
      pos = amp + 1;
    }
  }
  if (pos < text.size()) out += text.substr(pos);
  return out;
}

}  // namespace kalvento::integrations::telemedicine
