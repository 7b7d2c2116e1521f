// Every mounted route of the composed runtime, asked with a valid request
// by a signed-in pharmacist, once in the demonstration and once on a
// pharmacy's own installation: none answers internal.unavailable or
// internal.not_implemented because a part was left unwired. The few that
// answer so by design are listed with the reason; a route mounted without a
// request here, or a request for a route no longer mounted, fails the sweep.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/wiring/live_rig_test_support.h"
#include "internal/services/accounts/accountstest/sync_service.h"

namespace kalvento::app::wiring {
namespace {

// One request of the sweep; "{order}", "{key}", "{batch}", "{consumable}",
// "{room}", "{account}", "{station}" in the target and the body are the
// world's values.
struct Call {
  std::string method;
  std::string target;
  std::string body;
  std::string content_type = "application/json";
};

// The routes that answer unavailable by design, with the reason.
struct Exempt {
  std::string pattern;
  std::string reason;
};

// The server edition answers for no workstation of its own.
const std::vector<Exempt> kServerExempt = {
    {"GET /api/v1/workstation", "a server has no workstation of its own to describe"},
    {"GET /api/v1/workstation/print-profile",
     "the print profile of a workstation lives on that workstation"},
    {"PUT /api/v1/workstation/print-profile",
     "the print profile of a workstation lives on that workstation"},
};

// What a demonstration leaves out on purpose.
const std::vector<Exempt> kDemonstrationExempt = {
    {"POST /api/v1/auth/password", "the demonstration account has no password to change"},
    {"POST /api/v1/orders/{orderNumber}/approval", "a demonstration approves no order intake"},
    {"POST /api/v1/orders/refresh", "a demonstration keeps no office cache to read again"},
    {"POST /api/v1/prescriptions/assignment-preview",
     "a demonstration assigns no prescription to a shop order"},
    {"PUT /api/v1/prescriptions/assignment",
     "a demonstration assigns no prescription to a shop order"},
};

// Every mounted route's requests, by pattern.
std::map<std::string, std::vector<Call>> Requests() {
  const std::string order = R"({"orderNumber":"{order}"})";
  return {
      {"GET /api/v1/health", {{"GET", "/api/v1/health", ""}}},
      {"GET /api/v1/version", {{"GET", "/api/v1/version", ""}}},
      {"GET /api/v1/data-changes", {{"GET", "/api/v1/data-changes", ""}}},
      {"GET /api/v1/info", {{"GET", "/api/v1/info", ""}}},
      // The installation routes serve an installation before its set-up.
      {"POST /api/v1/installation/server", {{"POST", "/api/v1/installation/server", "{}"}}},
      {"POST /api/v1/installation/resume", {{"POST", "/api/v1/installation/resume", "{}"}}},
      {"POST /api/v1/installation/network/begin",
       {{"POST", "/api/v1/installation/network/begin", "{}"}}},
      {"POST /api/v1/installation/network/prepare",
       {{"POST", "/api/v1/installation/network/prepare", "{}"}}},
      {"POST /api/v1/installation/network/poll",
       {{"POST", "/api/v1/installation/network/poll", "{}"}}},
      {"POST /api/v1/installation/network/redeem",
       {{"POST", "/api/v1/installation/network/redeem", "{}"}}},
      {"POST /api/v1/installation/network/renew",
       {{"POST", "/api/v1/installation/network/renew", "{}"}}},
      {"POST /api/v1/installation/network/abandon",
       {{"POST", "/api/v1/installation/network/abandon", "{}"}}},
      {"POST /api/v1/auth/login",
       {{"POST", "/api/v1/auth/login", R"({"email":"nobody@example.org","password":"x"})"}}},
      // Asked last, by the sweep itself.
      {"POST /api/v1/auth/logout", {}},
      {"GET /api/v1/auth/session", {{"GET", "/api/v1/auth/session", ""}}},
      {"GET /api/v1/accounts", {{"GET", "/api/v1/accounts", ""}}},
      {"POST /api/v1/accounts/refresh", {{"POST", "/api/v1/accounts/refresh", ""}}},
      {"POST /api/v1/auth/password",
       {{"POST", "/api/v1/auth/password",
         R"({"password":"wrong-password","newPassword":"Neues-Passwort-2025!"})"}}},
      {"GET /api/v1/account", {{"GET", "/api/v1/account", ""}}},
      {"PATCH /api/v1/account", {{"PATCH", "/api/v1/account", R"({"displayName":"Dr. Marta"})"}}},
      {"PUT /api/v1/account/avatar",
       {{"PUT", "/api/v1/account/avatar", accounts::accountstest::PNGHead(64, 64), "image/png"}}},
      // A picture is stored first: the service knows no other.
      {"GET /api/v1/account/avatar",
       {{"PUT", "/api/v1/account/avatar", accounts::accountstest::PNGHead(64, 64), "image/png"},
        {"GET", "/api/v1/account/avatar", ""}}},
      {"DELETE /api/v1/account/avatar", {{"DELETE", "/api/v1/account/avatar", ""}}},
      {"GET /api/v1/devices", {{"GET", "/api/v1/devices", ""}}},
      {"PUT /api/v1/devices", {{"PUT", "/api/v1/devices", "{}"}}},
      {"GET /api/v1/diagnostics/faults", {{"GET", "/api/v1/diagnostics/faults", ""}}},
      {"GET /api/v1/help/error-codes", {{"GET", "/api/v1/help/error-codes", ""}}},
      {"POST /api/v1/orders/{orderNumber}/approval",
       {{"POST", "/api/v1/orders/{order}/approval", R"({"password":"wrong-password"})"}}},
      {"GET /api/v1/orders/details", {{"GET", "/api/v1/orders/details?orderNumber={order}", ""}}},
      {"GET /api/v1/orders/lookup", {{"GET", "/api/v1/orders/lookup?q=1", ""}}},
      {"GET /api/v1/orders", {{"GET", "/api/v1/orders", ""}}},
      {"POST /api/v1/orders/refresh", {{"POST", "/api/v1/orders/refresh", ""}}},
      {"POST /api/v1/orders/status",
       {{"POST", "/api/v1/orders/status",
         R"({"room":"office","orderNumber":"{order}","status":"onhold_other"})"}}},
      {"POST /api/v1/orders/bulk-status",
       {{"POST", "/api/v1/orders/bulk-status",
         R"({"room":"office","orderNumbers":["{order}"],"targetStatus":"onhold_other"})"}}},
      {"POST /api/v1/orders/park",
       {{"POST", "/api/v1/orders/park", R"({"orderNumbers":["{order}"]})"}}},
      {"POST /api/v1/orders/search",
       {{"POST", "/api/v1/orders/search", R"({"query":"a","pageSize":10})"}}},
      {"GET /api/v1/orders/search/{jobId}", {{"GET", "/api/v1/orders/search/job-1", ""}}},
      {"DELETE /api/v1/orders/search/{jobId}", {{"DELETE", "/api/v1/orders/search/job-1", ""}}},
      {"GET /api/v1/orders/locks", {{"GET", "/api/v1/orders/locks", ""}}},
      {"POST /api/v1/orders/locks/claim",
       {{"POST", "/api/v1/orders/locks/claim",
         R"({"orderNumber":"{order}","stationId":"{station}"})"}}},
      {"POST /api/v1/orders/locks/renew",
       {{"POST", "/api/v1/orders/locks/renew",
         R"({"orderNumber":"{order}","stationId":"{station}"})"}}},
      {"POST /api/v1/orders/locks/release",
       {{"POST", "/api/v1/orders/locks/release",
         R"({"orderNumber":"{order}","stationId":"{station}"})"}}},
      {"POST /api/v1/orders/cancel",
       {{"POST", "/api/v1/orders/cancel", R"({"entries":[{"orderNumber":"{order}"}]})"}}},
      {"GET /api/v1/orders/invoice", {{"GET", "/api/v1/orders/invoice?orderNumber={order}", ""}}},
      {"GET /api/v1/orders/order-confirmation",
       {{"GET", "/api/v1/orders/order-confirmation?orderNumber={order}", ""}}},
      {"GET /api/v1/orders/prescription",
       {{"GET", "/api/v1/orders/prescription?orderNumber={order}", ""}}},
      {"GET /api/v1/prescriptions/document",
       {{"GET", "/api/v1/prescriptions/document?id=rx-1", ""}}},
      {"GET /api/v1/workstation", {{"GET", "/api/v1/workstation", ""}}},
      {"GET /api/v1/workstation/print-profile", {{"GET", "/api/v1/workstation/print-profile", ""}}},
      {"PUT /api/v1/workstation/print-profile",
       {{"PUT", "/api/v1/workstation/print-profile", "{}"}}},
      {"GET /api/v1/stations/filling-profile",
       {{"GET", "/api/v1/stations/filling-profile?stationId={station}", ""}}},
      {"PUT /api/v1/stations/filling-profile",
       {{"PUT", "/api/v1/stations/filling-profile", R"({"stationId":"{station}"})"}}},
      {"GET /api/v1/rooms", {{"GET", "/api/v1/rooms", ""}}},
      {"GET /api/v1/rooms/{room}/config", {{"GET", "/api/v1/rooms/{room}/config", ""}}},
      {"PUT /api/v1/rooms/{room}/config", {{"PUT", "/api/v1/rooms/{room}/config", "{}"}}},
      {"GET /api/v1/rooms/{room}/orders", {{"GET", "/api/v1/rooms/{room}/orders", ""}}},
      {"GET /api/v1/rooms/{room}/printers", {{"GET", "/api/v1/rooms/{room}/printers", ""}}},
      {"GET /api/v1/rooms/{room}/print-policy", {{"GET", "/api/v1/rooms/{room}/print-policy", ""}}},
      {"GET /api/v1/prescriptions", {{"GET", "/api/v1/prescriptions", ""}}},
      {"POST /api/v1/prescriptions/availability",
       {{"POST", "/api/v1/prescriptions/availability", R"({"ids":["rx-1"]})"}}},
      {"POST /api/v1/prescriptions/confirm",
       {{"POST", "/api/v1/prescriptions/confirm", R"({"id":"rx-1"})"}}},
      {"POST /api/v1/prescriptions/status",
       {{"POST", "/api/v1/prescriptions/status", R"({"id":"rx-1","status":"accepted"})"}}},
      {"POST /api/v1/prescriptions/assignment-preview",
       {{"POST", "/api/v1/prescriptions/assignment-preview",
         R"({"prescriptionId":"rx-1","orderNumber":"{order}"})"}}},
      {"PUT /api/v1/prescriptions/assignment",
       {{"PUT", "/api/v1/prescriptions/assignment",
         R"({"version":"1","prescriptionId":"rx-1","orderNumber":"{order}"})"}}},
      {"GET /api/v1/prescriptions/automation", {{"GET", "/api/v1/prescriptions/automation", ""}}},
      {"GET /api/v1/prescriptions/auto-preview",
       {{"GET", "/api/v1/prescriptions/auto-preview", ""}}},
      {"POST /api/v1/scan", {{"POST", "/api/v1/scan", R"({"code":"{order}"})"}}},
      {"POST /api/v1/scan/weight", {{"POST", "/api/v1/scan/weight", order}}},
      {"GET /api/v1/scan/captures/{captureId}", {{"GET", "/api/v1/scan/captures/cap-1", ""}}},
      {"POST /api/v1/scan/captures/{captureId}/cancel",
       {{"POST", "/api/v1/scan/captures/cap-1/cancel", ""}}},
      {"GET /api/v1/protocols", {{"GET", "/api/v1/protocols", ""}}},
      {"GET /api/v1/protocols/{orderNumber}", {{"GET", "/api/v1/protocols/{order}", ""}}},
      {"GET /api/v1/protocol-chain", {{"GET", "/api/v1/protocol-chain", ""}}},
      {"POST /api/v1/protocols/releases",
       {{"POST", "/api/v1/protocols/releases",
         R"({"orderNumbers":["{order}"],"password":"wrong-password"})"}}},
      {"POST /api/v1/protocols/{orderNumber}/release",
       {{"POST", "/api/v1/protocols/{order}/release", R"({"password":"wrong-password"})"}}},
      {"POST /api/v1/protocols/{orderNumber}/qes/prepare",
       {{"POST", "/api/v1/protocols/{order}/qes/prepare", "{}"}}},
      {"POST /api/v1/protocols/{orderNumber}/qes/finish",
       {{"POST", "/api/v1/protocols/{order}/qes/finish", "{}"}}},
      {"GET /api/v1/scale", {{"GET", "/api/v1/scale", ""}}},
      {"GET /api/v1/scale/weight", {{"GET", "/api/v1/scale/weight", ""}}},
      {"POST /api/v1/scale/tare", {{"POST", "/api/v1/scale/tare", ""}}},
      {"POST /api/v1/scale/zero", {{"POST", "/api/v1/scale/zero", ""}}},
      {"POST /api/v1/scale/place", {{"POST", "/api/v1/scale/place", R"({"grams":5})"}}},
      {"GET /api/v1/scale/ports", {{"GET", "/api/v1/scale/ports", ""}}},
      {"POST /api/v1/scale/sniff", {{"POST", "/api/v1/scale/sniff", R"({"port":"/dev/null"})"}}},
      {"GET /api/v1/qes-station", {{"GET", "/api/v1/qes-station", ""}}},
      {"GET /api/v1/qes-station/identify", {{"GET", "/api/v1/qes-station/identify", ""}}},
      {"POST /api/v1/qes-station/sign",
       {{"POST", "/api/v1/qes-station/sign", R"({"payload":"AAEC","pin":"123456"})"}}},
      {"POST /api/v1/shipping/labels",
       {{"POST", "/api/v1/shipping/labels", R"({"orderNumber":"{order}","weightGrams":250})"}}},
      {"GET /api/v1/shipping/labels/{orderNumber}",
       {{"GET", "/api/v1/shipping/labels/{order}", ""}}},
      {"GET /api/v1/shipping/shipments/{orderNumber}",
       {{"GET", "/api/v1/shipping/shipments/{order}", ""}}},
      {"POST /api/v1/shipping/operators",
       {{"POST", "/api/v1/shipping/operators", R"({"operator":"Anna"})"}}},
      {"GET /api/v1/shipping/operators", {{"GET", "/api/v1/shipping/operators", ""}}},
      {"POST /api/v1/shipping/recovery", {{"POST", "/api/v1/shipping/recovery", ""}}},
      {"DELETE /api/v1/shipping/recovery/{orderNumber}",
       {{"DELETE", "/api/v1/shipping/recovery/{order}", ""}}},
      {"GET /api/v1/staff", {{"GET", "/api/v1/staff", ""}}},
      {"PUT /api/v1/staff/{accountId}/pin",
       {{"PUT", "/api/v1/staff/{account}/pin", R"({"pin":"4711","positions":["pharmacist"]})"}}},
      {"POST /api/v1/staff/checkin",
       {{"POST", "/api/v1/staff/checkin", R"({"pin":"4711","stationId":"{station}"})"}}},
      {"GET /api/v1/inventory/stock", {{"GET", "/api/v1/inventory/stock", ""}}},
      {"GET /api/v1/inventory/products", {{"GET", "/api/v1/inventory/products", ""}}},
      {"GET /api/v1/inventory/products/stock",
       {{"GET", "/api/v1/inventory/products/stock?productId=p-1", ""}}},
      {"POST /api/v1/inventory/products/availability",
       {{"POST", "/api/v1/inventory/products/availability",
         R"({"productId":"p-1","available":true})"}}},
      {"POST /api/v1/inventory/products/stock-adjustment",
       {{"POST", "/api/v1/inventory/products/stock-adjustment",
         R"({"productId":"p-1","deltaGrams":1})"}}},
      {"GET /api/v1/inventory/reorder", {{"GET", "/api/v1/inventory/reorder", ""}}},
      {"GET /api/v1/inventory/expiry", {{"GET", "/api/v1/inventory/expiry", ""}}},
      {"GET /api/v1/inventory/expiry.csv", {{"GET", "/api/v1/inventory/expiry.csv", ""}}},
      {"GET /api/v1/filling/batches", {{"GET", "/api/v1/filling/batches?productId=p-1", ""}}},
      {"GET /api/v1/analytics", {{"GET", "/api/v1/analytics", ""}}},
      {"GET /api/v1/analytics/daily-performance",
       {{"GET", "/api/v1/analytics/daily-performance", ""}}},
      {"POST /api/v1/analytics/daily-performance/fill",
       {{"POST", "/api/v1/analytics/daily-performance/fill?day=2025-03-01", ""}}},
      {"POST /api/v1/analytics/daily-performance/fill-range",
       {{"POST", "/api/v1/analytics/daily-performance/fill-range?from=2025-03-01&to=2025-03-02",
         ""}}},
      {"POST /api/v1/analytics/daily-performance/fill-jobs",
       {{"POST", "/api/v1/analytics/daily-performance/fill-jobs?from=2025-03-01&to=2025-03-02",
         ""}}},
      {"GET /api/v1/analytics/insights", {{"GET", "/api/v1/analytics/insights", ""}}},
      {"GET /api/v1/data-freshness",
       {{"GET", "/api/v1/data-freshness", ""}, {"GET", "/api/v1/data-freshness?view=jobs", ""}}},
      // Asked before the sweep, while the caches are as the first pass left
      // them.
      {"POST /api/v1/data-freshness/refresh", {}},
      {"GET /api/v1/analytics/staff/status", {{"GET", "/api/v1/analytics/staff/status", ""}}},
      {"POST /api/v1/analytics/staff/password",
       {{"POST", "/api/v1/analytics/staff/password", R"({"newPassword":"Auswertung-2025!"})"}}},
      {"POST /api/v1/analytics/staff",
       {{"POST", "/api/v1/analytics/staff", R"({"password":"Auswertung-2025!"})"}}},
      {"GET /api/v1/consumables", {{"GET", "/api/v1/consumables", ""}}},
      {"POST /api/v1/consumables",
       {{"POST", "/api/v1/consumables", R"({"name":"Beutel","pricePerUnit":0.1,"perOrder":1})"}}},
      {"PATCH /api/v1/consumables/{id}",
       {{"PATCH", "/api/v1/consumables/{consumable}", R"({"notes":"geprüft"})"}}},
      {"DELETE /api/v1/consumables/{id}", {{"DELETE", "/api/v1/consumables/{consumable}", ""}}},
      {"/api/v1/batch-production", {{"GET", "/api/v1/batch-production", ""}}},
      {"/api/v1/batch-production/{batchNumber}", {{"GET", "/api/v1/batch-production/{batch}", ""}}},
      {"/api/v1/batch-production/{batchNumber}/weights",
       {{"PUT", "/api/v1/batch-production/{batch}/weights", R"({"weighedAmountsMg":[1000]})"}}},
      {"/api/v1/batch-production/{batchNumber}/sales",
       {{"POST", "/api/v1/batch-production/{batch}/sales", "{}"}}},
      {"/api/v1/batch-production/{batchNumber}/release",
       {{"POST", "/api/v1/batch-production/{batch}/release", R"({"password":"wrong-password"})"}}},
      {"/api/v1/batch-production/{batchNumber}/documents/{document}",
       {{"GET", "/api/v1/batch-production/{batch}/documents/label", ""}}},
      {"/api/v1/batch-production/coverage",
       {{"POST", "/api/v1/batch-production/coverage", R"({"batchNumbers":["{batch}"]})"}}},
      {"/api/v1/batch-production/fulfilment",
       {{"POST", "/api/v1/batch-production/fulfilment", R"({"batchNumber":"{batch}"})"}}},
      {"/api/v1/batch-production/products", {{"GET", "/api/v1/batch-production/products", ""}}},
      {"/api/v1/batch-production/operators", {{"GET", "/api/v1/batch-production/operators", ""}}},
      {"/api/v1/batch-production/releases",
       {{"POST", "/api/v1/batch-production/releases",
         R"({"batchNumbers":["{batch}"],"password":"wrong-password"})"}}},
      {"/api/v1/batch-production/{batchNumber}/qes/prepare",
       {{"POST", "/api/v1/batch-production/{batch}/qes/prepare", "{}"}}},
      {"/api/v1/batch-production/{batchNumber}/qes/finish",
       {{"POST", "/api/v1/batch-production/{batch}/qes/finish", "{}"}}},
      {"GET /api/v1/product-types", {{"GET", "/api/v1/product-types", ""}}},
      {"POST /api/v1/product-types",
       {{"POST", "/api/v1/product-types", R"({"productName":"Sweep Flos"})"}}},
      {"GET /api/v1/product-types/{key}", {{"GET", "/api/v1/product-types/{key}", ""}}},
      {"POST /api/v1/product-types/{key}/release",
       {{"POST", "/api/v1/product-types/{key}/release", R"({"password":"wrong-password"})"}}},
      {"POST /api/v1/product-types/{key}/qes/prepare",
       {{"POST", "/api/v1/product-types/{key}/qes/prepare", "{}"}}},
      {"POST /api/v1/product-types/{key}/qes/finish",
       {{"POST", "/api/v1/product-types/{key}/qes/finish", "{}"}}},
      {"GET /api/v1/product-types/{key}/superseded",
       {{"GET", "/api/v1/product-types/{key}/superseded", ""}}},
      {"GET /api/v1/product-types/{key}/documents/{document}",
       {{"GET", "/api/v1/product-types/{key}/documents/plausibility", ""}}},
      {"POST /api/v1/product-types/{key}/documents/{document}",
       {{"POST", "/api/v1/product-types/{key}/documents/inspection?print=1",
         R"({"stationId":"{station}"})"}}},
      {"DELETE /api/v1/product-types/{key}", {{"DELETE", "/api/v1/product-types/{key}", ""}}},
      {"GET /api/v1/session-policy", {{"GET", "/api/v1/session-policy", ""}}},
      {"PUT /api/v1/session-policy",
       {{"PUT", "/api/v1/session-policy", R"({"idleTimeoutSeconds":900})"}}},
      {"GET /api/v1/settings", {{"GET", "/api/v1/settings", ""}}},
      {"PATCH /api/v1/settings",
       {{"PATCH", "/api/v1/settings", R"({"cannabis":{"weighTolerancePercent":1}})"}}},
      {"PATCH /api/v1/settings/daily-pharmacist",
       {{"PATCH", "/api/v1/settings/daily-pharmacist", R"({"name":"Dr. Marta Inhaberin"})"}}},
      {"POST /api/v1/settings/partner/test-api-key",
       {{"POST", "/api/v1/settings/partner/test-api-key", ""}}},
      {"POST /api/v1/settings/partner/test-login",
       {{"POST", "/api/v1/settings/partner/test-login", ""}}},
      {"POST /api/v1/settings/partner/sync-pharmacy",
       {{"POST", "/api/v1/settings/partner/sync-pharmacy", ""}}},
      {"GET /api/v1/logo", {{"GET", "/api/v1/logo", ""}}},
      {"POST /api/v1/logo/refresh", {{"POST", "/api/v1/logo/refresh", ""}}},
      {"GET /api/v1/mail-templates", {{"GET", "/api/v1/mail-templates?type=reservation", ""}}},
      {"GET /api/v1/print/status", {{"GET", "/api/v1/print/status", ""}}},
      {"GET /api/v1/print/printers", {{"GET", "/api/v1/print/printers", ""}}},
      {"GET /api/v1/print/test",
       {{"GET", "/api/v1/print/test?doctype=label&stationId={station}", ""}}},
      {"POST /api/v1/print/test",
       {{"POST", "/api/v1/print/test", R"({"doctype":"label","stationId":"{station}"})"}}},
      {"GET /api/v1/print/documents",
       {{"GET", "/api/v1/print/documents?doctype=label&orderNumber={order}&stationId={station}",
         ""}}},
      {"POST /api/v1/print/documents",
       {{"POST", "/api/v1/print/documents?print=1",
         R"({"doctype":"label","orderNumber":"{order}","stationId":"{station}"})"}}},
      {"POST /api/v1/print/batch",
       {{"POST", "/api/v1/print/batch",
         R"({"orderNumbers":["{order}"],"documents":["label"],"stationId":"{station}"})"}}},
      {"GET /api/v1/print/batch/{runId}", {{"GET", "/api/v1/print/batch/run-1", ""}}},
      {"GET /api/v1/print/log", {{"GET", "/api/v1/print/log", ""}}},
      {"POST /api/v1/print/log/{entryId}/reprint",
       {{"POST", "/api/v1/print/log/entry-1/reprint", R"({"stationId":"{station}"})"}}},
      // Set-up is done: the admission step refuses the two writes.
      {"GET /api/v1/setup/state", {{"GET", "/api/v1/setup/state", ""}}},
      {"POST /api/v1/setup/partner", {{"POST", "/api/v1/setup/partner", R"({"demo":true})"}}},
      {"POST /api/v1/setup/complete", {{"POST", "/api/v1/setup/complete", "{}"}}},
  };
}

// A value as a target carries it.
std::string Escaped(std::string_view value) {
  std::string out;
  for (const char ch : value) {
    if (ch == '[') {
      out += "%5B";
    } else if (ch == ']') {
      out += "%5D";
    } else if (ch == ' ') {
      out += "%20";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Replaced(std::string text, const std::map<std::string, std::string>& world,
                     bool in_target = false) {
  for (const auto& [name, raw] : world) {
    const std::string value = in_target ? Escaped(raw) : raw;
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The first value of a JSON member in a body, "" when none.
std::string FirstMember(std::string_view body, std::string_view member) {
  const std::string key = "\"" + std::string(member) + "\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + key.size();
  return std::string(body.substr(from, body.find('"', from) - from));
}

std::string CodeOf(std::string_view body) { return FirstMember(body, "code"); }

class RouteSweepTest : public testing::LiveRuntimeTest {
 protected:
  // The values the requests name: an order of the shop, the installation's
  // own product type, batch run, consumable and room, the signed-in
  // account and a station.
  std::map<std::string, std::string> World() {
    std::map<std::string, std::string> world{{"{station}", "tresen-1"}};
    const httpx::servertest::Answer orders = Ask("GET", "/api/v1/orders");
    world["{order}"] = FirstMember(orders.body, "orderNumber");
    if (world["{order}"].empty()) world["{order}"] = "A-1";
    Ask("POST", "/api/v1/product-types", R"({"productName":"Sweep Flos"})");
    world["{key}"] = "sweep flos";
    const httpx::servertest::Answer consumable =
        Ask("POST", "/api/v1/consumables", R"({"name":"Beutel","pricePerUnit":0.1,"perOrder":1})");
    world["{consumable}"] = FirstMember(consumable.body, "id");
    const httpx::servertest::Answer batches = Ask("GET", "/api/v1/batch-production");
    world["{batch}"] = FirstMember(batches.body, "batchNumber");
    if (world["{batch}"].empty()) world["{batch}"] = "HP-250301-01";
    const httpx::servertest::Answer rooms = Ask("GET", "/api/v1/rooms");
    world["{room}"] = FirstMember(rooms.body, "room");
    if (world["{room}"].empty()) world["{room}"] = "office";
    const httpx::servertest::Answer session = Ask("GET", "/api/v1/auth/session");
    world["{account}"] = FirstMember(session.body, "userId");
    return world;
  }

  // Asks every mounted route; the refusals that name an unwired part,
  // except the exempt ones, fail the sweep.
  void Sweep(const std::vector<Exempt>& exempt_lists) {
    std::map<std::string, std::string> exempt;
    for (const Exempt& e : exempt_lists) exempt[e.pattern] = e.reason;
    const std::map<std::string, std::vector<Call>> requests = Requests();
    const std::map<std::string, std::string> world = World();
    std::set<std::string> mounted;
    for (const std::string& pattern : built_->routes) {
      mounted.insert(pattern);
      SCOPED_TRACE(pattern);
      const auto found = requests.find(pattern);
      ASSERT_NE(found, requests.end()) << "a mounted route without a request in the sweep";
      for (const Call& call : found->second) {
        const std::string target = Replaced(call.target, world, true);
        SCOPED_TRACE(call.method + " " + target);
        const httpx::servertest::Answer a =
            AskAs(call.method, target, Replaced(call.body, world), call.content_type);
        const std::string code = CodeOf(a.body);
        const bool unwired = code == "internal.unavailable" || code == "internal.not_implemented";
        if (const auto reason = exempt.find(pattern); reason != exempt.end()) {
          EXPECT_TRUE(unwired) << "exempt (" << reason->second << ") but answered " << a.status
                               << " " << a.body;
          continue;
        }
        EXPECT_FALSE(unwired) << a.status << " " << a.body;
      }
    }
    for (const auto& [pattern, calls] : requests) {
      EXPECT_TRUE(mounted.contains(pattern)) << pattern << " is no longer mounted";
    }
    for (const auto& [pattern, reason] : exempt) {
      EXPECT_TRUE(mounted.contains(pattern)) << pattern << " is exempt but not mounted";
    }
    const httpx::servertest::Answer out = Ask("POST", "/api/v1/auth/logout");
    EXPECT_EQ(out.status, 204) << out.body;
  }
};

TEST_F(RouteSweepTest, TheDemonstrationAnswersEveryRoute) {
  ASSERT_NO_FATAL_FAILURE(Serve({.config = RuntimeConfig(true)}));
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  // The demonstration's shop keeps no archive to read again.
  const httpx::servertest::Answer refreshed = Ask("POST", "/api/v1/data-freshness/refresh");
  EXPECT_EQ(refreshed.status, 204) << refreshed.body;
  const httpx::servertest::Answer full = Ask("POST", "/api/v1/data-freshness/refresh?window=all");
  EXPECT_EQ(full.status, 400) << full.body;
  std::vector<Exempt> exempt = kServerExempt;
  exempt.insert(exempt.end(), kDemonstrationExempt.begin(), kDemonstrationExempt.end());
  Sweep(exempt);
}

TEST_F(RouteSweepTest, APharmacysOwnInstallationAnswersEveryRoute) {
  ASSERT_NO_FATAL_FAILURE(StartLive());
  // The caches are read once, as the first refresh pass reads them, and
  // the shop's archive once more.
  for (std::string_view target :
       {"/api/v1/data-freshness/refresh", "/api/v1/data-freshness/refresh?window=all"}) {
    SCOPED_TRACE(target);
    const httpx::servertest::Answer refreshed = Ask("POST", target);
    EXPECT_NE(CodeOf(refreshed.body), "internal.unavailable") << refreshed.body;
    EXPECT_NE(CodeOf(refreshed.body), "request.invalid_parameter") << refreshed.body;
  }
  Sweep(kServerExempt);
}

}  // namespace
}  // namespace kalvento::app::wiring
