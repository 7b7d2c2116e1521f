#pragma once

// The avatar client of the sync service: reads, uploads and deletes the
// signed-in user's picture with the user's sync credential. Nothing is
// retried, no redirect is followed and every answer is read with a cap.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/protocols/syncauth/credential.h"

namespace kalvento::syncclient {

inline const errs::Error kErrUnusableConfiguration =
    errs::New("syncclient: unusable configuration");
inline const errs::Error kErrUploadTooLarge = errs::New("syncclient: avatar upload is too large");
inline const errs::Error kErrAnswerTooLarge = errs::New("syncclient: upstream answer is too large");
inline const errs::Error kErrAnswerInvalid = errs::New("syncclient: upstream answer is invalid");
inline const errs::Error kErrForeignOrigin =
    errs::New("syncclient: upstream answer came from another origin");

inline constexpr std::string_view kAvatarPath = "/api/v1/media/avatar";
inline constexpr std::size_t kMaxPictureBytes = 2097152;
inline constexpr std::size_t kMaxJSONBytes = 65536;

struct Response {
  httpx::ClientResponse answer;
  // The request that produced the answer; absent when not recorded.
  std::optional<urlx::URL> request_url;
};

class Doer {
 public:
  virtual ~Doer() = default;
  virtual errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest request) const = 0;
};

// An HTTP client that hands every answer back as it came, redirects
// included. Without roots the system's are trusted.
std::unique_ptr<const Doer> NewHTTPClient(std::optional<httpx::CertPool> roots = std::nullopt);

struct Avatar {
  std::string bytes;
  std::string content_type;  // always "image/png"
  std::string etag;
};

struct Upload {
  std::string sha256;
  std::string content_type;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// A refusal by the service.
class Fault : public errs::Node {
 public:
  Fault(int status, std::string code) : status_(status), code_(std::move(code)) {}
  int Status() const { return status_; }
  const std::string& Code() const { return code_; }
  std::string Message() const override;

 private:
  int status_;
  std::string code_;
};

namespace internal {
// The code of a refusal's body ("upstream.refused" when it names none).
std::string RefusalCode(std::string_view body);
// An upload answer, read strictly and checked.
errs::Result<Upload> ParseUpload(std::string_view body);
}  // namespace internal

// Immutable once built; safe for any number of threads.
class Client {
 public:
  // A bare https origin; without a Doer, NewHTTPClient(). Every call is
  // bounded by timeout (5 s when zero or negative).
  static errs::Result<Client> New(std::string_view origin, std::shared_ptr<const Doer> doer,
                                  std::chrono::nanoseconds timeout);

  errs::Result<Avatar> GetAvatar(const ctx::Context& c,
                                 const syncauth::Credential& credential) const;
  errs::Result<Upload> PutAvatar(const ctx::Context& c, const syncauth::Credential& credential,
                                 std::string_view picture) const;
  errs::Result<void> DeleteAvatar(const ctx::Context& c,
                                  const syncauth::Credential& credential) const;

  const std::string& origin() const { return origin_; }

 private:
  struct Call;
  errs::Result<Call> Do(const ctx::Context& c, std::string_view method,
                        const syncauth::Credential& credential,
                        std::optional<std::string> body) const;

  std::string avatar_url_;
  std::string origin_;
  std::shared_ptr<const Doer> doer_;
  std::chrono::nanoseconds timeout_{0};
};

}  // namespace kalvento::syncclient
