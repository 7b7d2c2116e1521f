#include "internal/services/server/serverinstallation/database_unavailable.h"

#include <array>
#include <memory>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/reply.h"

namespace kalvento::app::installation {
namespace {

struct DatabaseUnavailableRow {
  apperr::Code code;
  // The backend's own error that means the same, when there is one.
  const errs::Error* DatabaseBackendErrors::*backend_error;
  std::string_view explanation;
};

// First match wins: the setup-permission error also carries the
// runtime-contract error, so it must be asked first.
const std::array<DatabaseUnavailableRow, 4>& DatabaseUnavailableRows() {
  static const std::array<DatabaseUnavailableRow, 4> rows{{
      {"database.unreachable", nullptr,
       "Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden oder nicht erreichbar. Prüfen "
       "Sie, ob PostgreSQL läuft und die konfigurierte Datenbank erreichbar ist."},
      {"database.authentication_failed", nullptr,
       "Die Anmeldung an der PostgreSQL-Datenbank wurde abgelehnt. Prüfen Sie die konfigurierten "
       "Datenbank-Zugangsdaten und Berechtigungen."},
      {"database.setup_permissions", &DatabaseBackendErrors::setup_login,
       "Der PostgreSQL-Benutzer besitzt nicht die benötigten Berechtigungen für diese Datenbank. "
       "Prüfen Sie die Zugriffsrechte. Kalvento darf nicht mit einem Superuser oder einem "
       "Benutzer mit BYPASSRLS betrieben werden."},
      {"database.not_prepared", &DatabaseBackendErrors::runtime_contract,
       "Die PostgreSQL-Datenbank ist erreichbar, aber nicht für diesen Kalvento Server "
       "vorbereitet. Stellen Sie die zugehörige Datenbank aus einer geprüften Sicherung wieder "
       "her oder schließen Sie die Datenbankvorbereitung ab."},
  }};
  return rows;
}

}  // namespace

std::string NativeServerDatabaseUnavailablePage(std::string_view explanation) {
  std::string page =
      "<!doctype html>\n"
      "<html lang=\"de\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Kalvento Server · Datenbank nicht verfügbar</title>\n"
      "<style>\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#eef2ef;color:#1f2a24;font-family:system-ui,-apple-system,\"Segoe UI\","
      "sans-serif}\n"
      "main{box-sizing:border-box;max-width:38rem;width:100%;margin:1.5rem;padding:2rem;"
      "background:#fff;border-radius:12px;box-shadow:0 8px 24px rgba(31,42,36,.12)}\n"
      ".caption{margin:0;font-size:.8rem;letter-spacing:.06em;text-transform:uppercase;"
      "color:#5b6b61}\n"
      "h1{margin:.4rem 0 1rem;font-size:1.5rem}\n"
      ".alert{padding:.8rem 1rem;border-left:4px solid #b3261e;background:#fbeceb}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<main>\n"
      "<p class=\"caption\">Kalvento Server</p>\n"
      "<h1>Datenbank nicht verfügbar</h1>\n"
      "<p class=\"alert\" role=\"alert\">";
  page += httpx::HTMLEscape(explanation);
  page +=
      "</p>\n"
      "<p>Das Fenster bleibt geöffnet. Die Serverfunktionen sind bis zur Wiederherstellung der "
      "Verbindung nicht verfügbar.</p>\n"
      "<p><strong>Nach der Behebung</strong></p>\n"
      "<p>Beenden Sie Kalvento Server und öffnen Sie ihn erneut. Ihre gespeicherte Konfiguration "
      "bleibt erhalten.</p>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  return page;
}

std::optional<std::string> NativeServerDatabaseExplanation(const errs::Error& err,
                                                           const DatabaseBackendErrors& backend) {
  if (!err) return std::nullopt;
  const std::optional<apperr::Error> fault = apperr::From(err);
  for (const DatabaseUnavailableRow& row : DatabaseUnavailableRows()) {
    const bool by_fault = fault.has_value() && fault->code() == row.code;
    const errs::Error* own = row.backend_error != nullptr ? backend.*(row.backend_error) : nullptr;
    const bool by_backend = own != nullptr && errs::Is(err, *own);
    if (by_fault || by_backend) return std::string(row.explanation);
  }
  return std::nullopt;
}

httpx::Handler NativeServerDatabaseUnavailablePageHandler(std::string_view explanation) {
  auto page = std::make_shared<const std::string>(NativeServerDatabaseUnavailablePage(explanation));
  return httpx::Handler([page](httpx::ResponseWriter& w, httpx::Request& r) {
    httpx::Header& h = w.header();
    h.Set("Cache-Control", "no-store");
    h.Set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
          "form-action 'none'; base-uri 'none'");
    h.Set("X-Content-Type-Options", "nosniff");
    if (r.method == "GET" && r.url.path == "/") {
      h.Set("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(200);
      errs::Discard(w.Write(*page));  // a window that went away needs no page
      return;
    }
    h.Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(503);
    errs::Discard(w.Write("Server database unavailable"));  // as above
  });
}

}  // namespace kalvento::app::installation
