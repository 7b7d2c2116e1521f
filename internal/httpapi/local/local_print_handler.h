#pragma once

// The workstation's own answer to the print routes that print: documents,
// batches and their progress, reprints and product-type documents are
// printed on the workstation's printers by its print flow, which works in
// step with the server. Previews (a document or product-type document not
// asked to print) are left to the server, which renders them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/products/key.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/stations/station_id.h"
#include "internal/httpapi/local/local_actor.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkprinting/local_print_service.h"

namespace kalvento::httpapi::local {

// The workstation's print flow (networkprinting/local_print_service.h).
using LocalPrintService = networkprinting::LocalPrintService;

// A recognised local print request.
struct LocalPrintRoute {
  // "document", "batch", "progress", "reprint" or "product".
  std::string name{};
  // The one method the route accepts.
  std::string method{};
  // The canonical escaped path: the decoded segments, each variable one
  // path-escaped.
  std::string path{};
  std::string key{};
  std::string document{};
  // The run id (progress) or the print-log entry id (reprint).
  std::string id{};
};

// The route of a path: every segment path-unescaped, none empty, "." or
// ".."; the literal segments matched exactly.
std::optional<LocalPrintRoute> LocalPrintPath(std::string_view path);

class LocalPrintHandler {
 public:
  // Whether the workstation answers the request here.
  bool Handles(const httpx::Request& r) const;
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const { handler_(w, r); }

 private:
  friend LocalPrintHandler NewLocalPrintHandler(LocalDeviceAuthority resolver,
                                                std::shared_ptr<const LocalPrintService> service);
  explicit LocalPrintHandler(httpx::Handler handler) : handler_(std::move(handler)) {}
  httpx::Handler handler_;
};

LocalPrintHandler NewLocalPrintHandler(LocalDeviceAuthority resolver,
                                       std::shared_ptr<const LocalPrintService> service);

}  // namespace kalvento::httpapi::local
