/*
 * Drives Fetcher over real TLS connections to a server on the loopback address. Open builds a
 * client whose resolver sends every host name to that address, whose address rule admits it, and
 * whose root is the test authority, so requests take the same path through the transport as in
 * production. The handlers then vary status, media type, bytes, size and redirects, and the tests
 * check the image or the kind of error that comes back. The last test swaps the address rule back
 * to show that loopback is refused.
 */
#include "internal/platform/imagefetch/imagefetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/png/png.h"

namespace kalvento::imagefetch {
namespace imagefetch_test {

using httpx::clienttest::Received;
using httpx::clienttest::Reply;
using httpx::clienttest::Response;
using httpx::clienttest::Server;

// Built on the first call and kept until the process ends, since every server and client here
// shares the one set. The servers are given its address, so it must outlive them.
const httpx::clienttest::Certificates& Certs() {
  static const auto* certs = new httpx::clienttest::Certificates(
      httpx::clienttest::MakeCertificates({"logo.test", "cdn.test"}));
  return *certs;
}

netaddr::Addr Loopback() { return netaddr::Parse("127.0.0.1").first; }

// The host name is ignored: logo.test and cdn.test reach the same listener, yet they remain
// different origins to the client.
transport::ResolveFunc Resolve() {
  return [](const ctx::Context&, std::string_view) -> errs::Result<std::vector<netaddr::Addr>> {
    return std::vector{Loopback()};
  };
}

// The test server's address stands in for a public one.
Fetcher Open() {
  // All three arguments are needed: the resolver leads to the server, the predicate admits an
  // address that is not public, and the authority's certificate lets the TLS handshake succeed.
  return Fetcher(transport::Transport::New(
      Resolve(), [](const netaddr::Addr& ip) { return ip == Loopback(); },
      *httpx::CertPool::FromPEM(Certs().ca_pem)));
}

// The host stays a name, not an address, because the certificate is issued for names.
std::string Url(const Server& s, const std::string& host, const std::string& path) {
  return "https://" + host + ":" + std::to_string(s.port()) + path;
}

// Two pixels of four bytes each fill the eight bytes of pix. The result is a complete PNG, so it
// can also be decoded after the fetch.
std::string RealPNG() {
  png::Image image = png::NewImage(2, 1);
  image.pix = {255, 0, 0, 255, 0, 0, 255, 128};
  return png::Encode(image);
}

TEST(ImageFetchTest, AcceptsAnAllowedImageWithItsTypeNormalised) {
  const std::string body = RealPNG();
  Server server({.tls = &Certs()}, [&](const Received&) {
    // The type is cut at ";" to " IMAGE/PNG", then trimmed and lower-cased to "image/png".
    return Reply{Response(200, {{"Content-Type", " IMAGE/PNG; x=y"}}, body)};
  });
  auto image = Open().Fetch(ctx::Background(), Url(server, "logo.test", "/logo.png"));
  ASSERT_TRUE(image) << image.error().Message();
  EXPECT_EQ(image->content_type, "image/png");
  EXPECT_EQ(image->body, body);
  ASSERT_TRUE(png::Decode(image->body));

  // Asserted before the index below, which needs one entry; it also shows that a plain fetch sends
  // a single request.
  ASSERT_EQ(server.received().size(), 1u);
  const Received got = server.received()[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/logo.png");
  EXPECT_EQ(got.header.Get("Accept"), "image/png,image/jpeg,image/webp");
  EXPECT_EQ(got.header.Get("User-Agent"), "Kalvento/1.0");
  EXPECT_TRUE(got.body.empty());
}

// Fetch checks status, then type, then bytes, and the first failure decides the error. That is why
// a 404 carrying a valid PNG is still reported as not served.
TEST(ImageFetchTest, AnswersByStatusTypeAndBytes) {
  // The length 12 is given because the literal holds zero bytes; without it the string would end
  // after "RIFF\x10", five bytes in.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBP", 12) + "VP8 ";
  struct Case {
    const char* name;
    int status;
    std::string content_type;
    std::string body;
    // Empty: the image is accepted with `normalised`.
    errs::Error want;
    std::string normalised = "";
    // Left empty where only the kind of error matters; the text is then not compared.
    std::string message = "";
  };
  // The cut rows stop one byte short of what is needed: 7 of the 8 signature bytes for PNG, 11 of
  // 12 for WebP.
  const Case cases[] = {
      {"jpeg", 200, "image/jpeg", "\xFF\xD8\xFF\xE0", errs::Error(), "image/jpeg"},
      {"webp", 200, "Image/WebP", webp, errs::Error(), "image/webp"},
      {"not found", 404, "image/png", RealPNG(), kErrNotServed, "",
       "imagefetch: the image was not served: answered 404"},
      {"no content", 204, "image/png", "", kErrNotServed},
      {"gif", 200, "image/gif", "GIF89a", kErrFormatNotAllowed, "",
       "imagefetch: the image format is not allowed: \"image/gif\""},
      {"no type", 200, "", RealPNG(), kErrFormatNotAllowed},
      {"svg", 200, "image/svg+xml", "<svg/>", kErrFormatNotAllowed},
      {"jpeg declared, png sent", 200, "image/jpeg", RealPNG(), kErrDataMismatch, "",
       "imagefetch: the image data do not match the declared format: \"image/jpeg\""},
      {"png cut inside its signature", 200, "image/png", RealPNG().substr(0, 7), kErrDataMismatch},
      {"jpeg too short", 200, "image/jpeg", "\xFF\xD8", kErrDataMismatch},
      {"webp without its tag", 200, "image/webp", std::string("RIFF\x10\0\0\0WAVE", 12),
       kErrDataMismatch},
      {"webp cut short", 200, "image/webp", webp.substr(0, 11), kErrDataMismatch},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Server server({.tls = &Certs()}, [&](const Received&) {
      std::vector<std::pair<std::string, std::string>> fields;
      // With an empty type the field is left out altogether, so the row tests an absent
      // Content-Type, not a blank one.
      if (!tc.content_type.empty()) fields.emplace_back("Content-Type", tc.content_type);
      return Reply{Response(tc.status, fields, tc.body)};
    });
    auto image = Open().Fetch(ctx::Background(), Url(server, "logo.test", "/i"));
    // A default-constructed error counts as no error, which marks the rows that expect an image.
    if (!tc.want) {
      ASSERT_TRUE(image) << image.error().Message();
      EXPECT_EQ(image->content_type, tc.normalised);
      EXPECT_EQ(image->body, tc.body);
      continue;
    }
    ASSERT_FALSE(image);
    // Compared with errs::Is because Fetch wraps the sentinel together with the status or the
    // media type.
    EXPECT_TRUE(errs::Is(image.error(), tc.want)) << image.error().Message();
    if (!tc.message.empty()) {
      EXPECT_EQ(image.error().Message(), tc.message);
    }
  }
}

TEST(ImageFetchTest, BodyCeilingIsFiveMebibytes) {
  for (const std::int64_t size : {kMaxImageBytes, kMaxImageBytes + 1}) {
    SCOPED_TRACE(size);
    std::string body = RealPNG();
    // Padding with zeros keeps the PNG signature in front, so the type check passes and size alone
    // decides. 5242880 bytes are accepted and 5242881 refused.
    body.resize(static_cast<std::size_t>(size), '\0');
    Server server({.tls = &Certs()}, [&](const Received&) {
      return Reply{Response(200, {{"Content-Type", "image/png"}}, body)};
    });
    auto image = Open().Fetch(ctx::Background(), Url(server, "logo.test", "/big"));
    if (size == kMaxImageBytes) {
      ASSERT_TRUE(image) << image.error().Message();
      EXPECT_EQ(image->body.size(), body.size());
    } else {
      ASSERT_FALSE(image);
      EXPECT_TRUE(errs::Is(image.error(), transport::kErrResponseTooLarge))
          << image.error().Message();
    }
  }
}

// "/r/N" on one host sends the client to "/r/N+1" on the other, so every
// hop crosses an origin; the chain ends with the image.
TEST(ImageFetchTest, FollowsUpToThreeRedirectsAcrossOrigins) {
  // Three hops use up kMaxRedirects exactly; the fourth is one too many.
  for (const int hops : {3, 4}) {
    SCOPED_TRACE(hops);
    const std::string body = RealPNG();
    // Declared before the server because the handler refers to it, and the number is known only
    // once the server is listening. It is set before the fetch, so no redirect carries port 0.
    std::uint16_t port = 0;
    Server server({.tls = &Certs()}, [&](const Received& r) {
      // Drops "/r/", so "/r/2" gives 2.
      const int n = std::stoi(r.target.substr(3));
      if (n >= hops) return Reply{Response(200, {{"Content-Type", "image/png"}}, body)};
      // With three hops the requests go to logo, cdn, logo and cdn, and the last one serves the
      // image.
      const std::string host = r.server_name == "logo.test" ? "cdn.test" : "logo.test";
      return Reply{Response(302, {{"Location", "https://" + host + ":" + std::to_string(port) +
                                                   "/r/" + std::to_string(n + 1)}})};
    });
    port = server.port();
    auto image = Open().Fetch(ctx::Background(), Url(server, "logo.test", "/r/0"));
    if (hops == 3) {
      ASSERT_TRUE(image) << image.error().Message();
      EXPECT_EQ(image->body, body);
    } else {
      ASSERT_FALSE(image);
      EXPECT_TRUE(errs::Is(image.error(), transport::kErrRedirectInvalid))
          << image.error().Message();
    }
  }
}

// The production address rule: a loopback target is never contacted.
TEST(ImageFetchTest, RefusesAddressesThatAreNotPublic) {
  Server server({.tls = &Certs()}, [&](const Received&) {
    return Reply{Response(200, {{"Content-Type", "image/png"}}, RealPNG())};
  });
  // The null predicate stands for the built-in address rule; resolver and root stay as in Open, so
  // the address is the only reason left to refuse.
  const Fetcher fetcher(
      transport::Transport::New(Resolve(), nullptr, *httpx::CertPool::FromPEM(Certs().ca_pem)));
  auto image = fetcher.Fetch(ctx::Background(), Url(server, "logo.test", "/logo.png"));
  ASSERT_FALSE(image);
  EXPECT_TRUE(errs::Is(image.error(), transport::kErrNotPublic)) << image.error().Message();
  // No connection at all shows that the address is checked before dialling, not after an answer
  // has arrived.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace imagefetch_test
}  // namespace kalvento::imagefetch
