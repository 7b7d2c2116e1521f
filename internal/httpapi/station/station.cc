#include "internal/httpapi/station/station.h"

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "internal/domain/stations/station_id.h"
#include "internal/httpapi/body/media_type.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::station {
namespace {

const ctx::Key<std::string> kStationKey;

// One byte past the largest request body the API accepts, so that a cut body
// is recognisable as such (it does not parse).
constexpr std::size_t kReadAhead = (1u << 20) + 1;

// The body after the station lookup read ahead: the bytes read first, then
// the rest as received.
class RestoredBody final : public httpx::Body {
 public:
  RestoredBody(std::string head, std::unique_ptr<httpx::Body> rest)
      : head_(std::move(head)), rest_(std::move(rest)) {}

  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    if (pos_ < head_.size()) {
      const std::size_t n = std::min(buffer.size(), head_.size() - pos_);
      head_.copy(buffer.data(), n, pos_);
      pos_ += n;
      return n;
    }
    return rest_->Read(buffer);
  }
  void Close() override { rest_->Close(); }

 private:
  std::string head_;
  std::size_t pos_ = 0;
  std::unique_ptr<httpx::Body> rest_;
};

bool CarriesJSONBody(const httpx::Request& r) {
  if (r.body == nullptr || r.content_length == 0) return false;
  const errs::Result<std::string> media_type = body::ParseMediaType(r.header.Get("Content-Type"));
  return media_type.has_value() && *media_type == "application/json";
}

// Reads up to kReadAhead bytes; a read fault ends the read quietly.
std::string ReadAhead(httpx::Body& in) {
  std::string data;
  char buffer[16 * 1024];
  while (data.size() < kReadAhead) {
    const std::size_t want = std::min(sizeof buffer, kReadAhead - data.size());
    errs::Result<std::size_t> n = in.Read(std::span<char>(buffer, want));
    if (!n || *n == 0) break;
    data.append(buffer, *n);
  }
  return data;
}

std::string FromBody(httpx::Request& r) {
  std::string data = ReadAhead(*r.body);
  std::map<std::string, jsonx::Raw> members;
  const bool parsed = static_cast<bool>(jsonx::Decode(data, members));
  r.body = std::make_unique<RestoredBody>(std::move(data), std::move(r.body));
  if (!parsed) return "";
  const auto it = members.find("stationId");
  if (it == members.end() || it->second.text.empty() || it->second.text.front() != '"') return "";
  std::string id;
  if (!jsonx::Decode(it->second.text, id)) return "";
  return std::string(textfold::TrimSpace(id));
}

// Puts the request's own context back when the handler is done, so that
// outer middlewares see the request as they passed it on.
class ContextRestorer {
 public:
  explicit ContextRestorer(httpx::Request& r) : r_(r), saved_(r.context) {}
  ~ContextRestorer() { r_.context = saved_; }
  ContextRestorer(const ContextRestorer&) = delete;
  ContextRestorer& operator=(const ContextRestorer&) = delete;

 private:
  httpx::Request& r_;
  ctx::Context saved_;
};

}  // namespace

std::string From(const ctx::Context& c) {
  const std::string* id = c.Value(kStationKey);
  return id == nullptr ? std::string() : *id;
}

ctx::Context WithID(const ctx::Context& parent, std::string_view id) {
  return ctx::WithValue(parent, kStationKey, std::string(id));
}

std::string Named(httpx::Request& r) {
  std::string id(textfold::TrimSpace(r.header.Get("X-Station-Id")));
  if (id.empty() && CarriesJSONBody(r)) id = FromBody(r);
  return id;
}

httpx::Handler Resolve(httpx::Handler next) {
  return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::string id = Named(r);
    if (id.empty()) {
      next(w, r);
      return;
    }
    // Text that cannot name a station goes no further than here.
    if (auto parsed = domain::stations::ParseStationID(id); !parsed) {
      response::Error(w, apperr::Invalid("request.invalid_parameter")
                             .WithParams(apperr::ParameterParam("stationId"))
                             .Wrap(parsed.error()));
      return;
    }
    ContextRestorer restore(r);
    r.context = WithID(r.context, id);
    next(w, r);
  };
}

}  // namespace kalvento::httpapi::station
