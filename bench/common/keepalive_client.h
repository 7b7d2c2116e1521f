#pragma once

// A benchmark's HTTPS client that keeps its connection open between
// requests, as a workstation's browser does: the connection and its TLS
// handshake are paid once, not once a request. It verifies the server
// against the roots it is given and reads each answer's body into one
// buffer sized from its Content-Length. Used by one thread at a time.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvento::bench {

class KeepAliveClient {
 public:
  // address: "host:port" of the server; ca_pem: the roots its certificate
  // must chain to.
  KeepAliveClient(std::string_view address, const std::string& ca_pem)
      : tls_(boost::asio::ssl::context::tls_client) {
    const std::size_t colon = address.rfind(':');
    host_ = std::string(address.substr(0, colon));
    port_ = colon == std::string_view::npos ? "443" : std::string(address.substr(colon + 1));
    boost::system::error_code ec;
    tls_.add_certificate_authority(boost::asio::buffer(ca_pem), ec);
    tls_.set_verify_mode(boost::asio::ssl::verify_peer);
  }

  // Request fields beside the host and the cookie.
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // The body of the last answer read.
  const std::string& body() const { return body_; }
  // A field of the last answer read; empty when it had none.
  std::string field(std::string_view name) const {
    const auto it = fields_.find(boost::beast::string_view(name.data(), name.size()));
    return it == fields_.end() ? std::string() : std::string(it->value());
  }

  // GET of target with the cookie; true when the answer is 200 and its
  // whole body was read. A connection the server closed meanwhile is
  // opened again once.
  bool Get(const std::string& target, const std::string& cookie) {
    return Send(boost::beast::http::verb::get, target, cookie, "", 200);
  }

  // POST of a JSON body; true when the answer has the status wanted.
  bool Post(const std::string& target, const std::string& cookie, const std::string& json,
            int want) {
    return Send(boost::beast::http::verb::post, target, cookie, json, want);
  }

  // A request; true when its answer has the status wanted and its whole body
  // was read. A connection the server closed meanwhile is opened again
  // once (a request is sent again only when its connection failed before
  // an answer came).
  bool Send(boost::beast::http::verb verb, const std::string& target, const std::string& cookie,
            const std::string& body, int want) {
    const std::optional<int> status = Ask(verb, target, cookie, body, {});
    return status == want;
  }

  // A GET with more request fields, as a browser sends them (its
  // Accept-Encoding, the If-None-Match of the answer it holds): the answer's
  // status, whatever it is, or nothing when the connection failed.
  std::optional<int> Fetch(const std::string& target, const std::string& cookie,
                           const Fields& extra) {
    return Ask(boost::beast::http::verb::get, target, cookie, "", extra);
  }

 private:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

  std::optional<int> Ask(boost::beast::http::verb verb, const std::string& target,
                         const std::string& cookie, const std::string& body, const Fields& extra) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = !stream_;
      if (fresh && !Connect()) return std::nullopt;
      if (std::optional<int> status = Exchange(verb, target, cookie, body, extra)) return status;
      stream_.reset();
      if (fresh) return std::nullopt;
    }
    return std::nullopt;
  }

  bool Connect() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::resolver resolver(ioc_);
    const auto endpoints = resolver.resolve(host_, port_, ec);
    if (ec) return false;
    stream_.emplace(ioc_, tls_);
    stream_->set_verify_callback(boost::asio::ssl::host_name_verification(host_));
    boost::asio::connect(stream_->lowest_layer(), endpoints, ec);
    if (!ec) stream_->handshake(boost::asio::ssl::stream_base::client, ec);
    if (ec) stream_.reset();
    buffer_.clear();
    return !ec;
  }

  // The answer's status, or nothing when the connection failed.
  std::optional<int> Exchange(boost::beast::http::verb verb, const std::string& target,
                              const std::string& cookie, const std::string& body,
                              const Fields& extra) {
    namespace http = boost::beast::http;
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host_ + ":" + port_);
    request.set(http::field::cookie, cookie);
    for (const auto& [name, value] : extra) request.set(name, value);
    if (verb != http::verb::get) {
      request.set(http::field::content_type, "application/json");
      request.body() = body;
      request.prepare_payload();
    }
    boost::system::error_code ec;
    http::write(*stream_, request, ec);
    if (ec) return std::nullopt;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(*stream_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    if (!parser.get().keep_alive()) stream_.reset();
    const int status = parser.get().result_int();
    body_ = std::move(parser.get().body());
    fields_ = std::move(static_cast<boost::beast::http::fields&>(parser.get()));
    return status;
  }

  boost::asio::io_context ioc_{1};
  boost::asio::ssl::context tls_;
  std::string host_;
  std::string port_;
  std::optional<Stream> stream_;
  boost::beast::flat_buffer buffer_;
  std::string body_;
  boost::beast::http::fields fields_;
};

}  // namespace kalvento::bench
