/*
 * Generates throw-away certificates, builds response text and runs two kinds of listening peer for
 * HTTP client tests. One server thread runs the io_context and only accepts; each accepted
 * connection gets its own thread, which does blocking I/O for a single request: optional TLS
 * handshake, read, record, handler, delay, write. These threads share the request log, the
 * connection count and the descriptor list under one mutex. Shutdown sets a flag, shuts the
 * sockets down and wakes the condition variable so that blocked calls end, then joins the accept
 * thread before the workers.
 */
#include "internal/platform/httpx/httpxtest/clienttest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>
#include <thread>

#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::clienttest {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("clienttest: ") + what);
}

std::string PemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string PemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher writes the key unencrypted, so it loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // The context lets symbolic values be computed: "hash" digests the key of `cert`, and "keyid"
  // copies the subject key identifier of `issuer`, which must therefore already carry one.
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, at the end for -1, so `ext` is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& common_name, long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity runs from one hour before now to 24 hours after it, so a peer whose clock is slightly
  // behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  // This pointer is into the certificate: adding an entry edits the subject in place, and the name
  // must not be freed separately.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

bool IsIP(const std::string& s) {
  in6_addr v6;
  in_addr v4;
  // Only bare addresses count: "::1" is an IP, while "[::1]" is not and would become a DNS entry.
  return inet_pton(AF_INET, s.c_str(), &v4) == 1 || inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

}  // namespace

Certificates MakeCertificates(const std::vector<std::string>& names) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  Check(ca_key != nullptr && leaf_key != nullptr, "key generation");

  X509* ca = NewCert(ca_key, "clienttest root", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca, ca, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names and extensions set above.
  Check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "root signature");

  X509* leaf = NewCert(leaf_key, names.empty() ? "server" : names.front(), 2);
  X509_set_issuer_name(leaf, X509_get_subject_name(ca));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (IsIP(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) AddExtension(leaf, ca, NID_subject_alt_name, san);
  AddExtension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf, ca, NID_ext_key_usage, "serverAuth");
  AddExtension(leaf, ca, NID_authority_key_identifier, "keyid");
  Check(X509_sign(leaf, ca_key, EVP_sha256()) > 0, "leaf signature");

  Certificates out{PemOf(ca), PemOf(leaf), PemOf(leaf_key)};
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
  return out;
}

std::string Response(int status, const std::vector<std::pair<std::string, std::string>>& fields,
                     std::string_view body, bool with_length) {
  // Response(200, {}, "hi") yields "HTTP/1.1 200 X", "Content-Length: 2", a blank line and "hi".
  // Without a length or transfer coding, the client finds the end of the body when the server
  // closes the connection.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : fields) {
    if (name == "Content-Length" || name == "Transfer-Encoding") with_length = false;
    out += name + ": " + value + "\r\n";
  }
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The handler, TLS context and port are set before the accept thread starts and only read
// afterwards, so they need no lock.
struct Server::State {
  Handler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<ssl::context> tls;
  std::thread accept_thread;
  std::uint16_t port = 0;

  mutable sync::Mutex mu;
  sync::CondVar stopped_cv;
  bool stopped KV_GUARDED_BY(mu) = false;
  std::vector<Received> received KV_GUARDED_BY(mu);
  int connections KV_GUARDED_BY(mu) = 0;
  // Descriptors of connections still being served, kept so that Stop can interrupt their blocking
  // calls.
  std::vector<int> fds KV_GUARDED_BY(mu);
  std::vector<std::thread> workers KV_GUARDED_BY(mu);

  void Accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      // Closing the acceptor lands here; with no new accept queued, run() has no work left and the
      // accept thread ends.
      if (ec) return;
      sync::MutexLock lock(mu);
      if (stopped) return;
      ++connections;
      // The handle is read before the socket is moved into the worker.
      fds.push_back(socket.native_handle());
      workers.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
      // Queues the next accept. Asio never runs the completion inside async_accept itself, so
      // holding `mu` here cannot deadlock.
      Accept();
    });
  }

  template <class Stream>
  void Exchange(Stream& stream, Received& got) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // The limit is 64 MiB (67108864 bytes); a larger body fails the read, and the request is
    // neither recorded nor answered.
    parser.body_limit(64 << 20);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& req = parser.get();
    got.method = std::string(req.method_string());
    got.target = std::string(req.target());
    for (const auto& f : req) {
      got.header.Add(std::string(f.name_string()), std::string(f.value()));
    }
    got.body = req.body();
    {
      sync::MutexLock lock(mu);
      // Recorded before the handler runs, so a request is visible in received() even while its
      // reply is delayed. The handler itself runs without the lock, possibly on several
      // connections at once.
      received.push_back(got);
    }
    Reply reply = handler(got);
    {
      sync::MutexLock lock(mu);
      // Waiting on the condition variable instead of sleeping lets Stop cut the delay short, in
      // which case nothing is sent.
      if (stopped_cv.WaitFor(lock, reply.delay, [this]() KV_REQUIRES(mu) { return stopped; }))
        return;
    }
    asio::write(stream, asio::buffer(reply.raw), ec);
    if (reply.hang) {
      sync::MutexLock lock(mu);
      stopped_cv.Wait(lock, [this]() KV_REQUIRES(mu) { return stopped; });
    }
  }

  void Serve(tcp::socket socket) {
    ServeOne(socket);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    // Forget the descriptor before it is closed, so that Stop never shuts
    // down a reused one.
    sync::MutexLock lock(mu);
    std::erase(fds, socket.native_handle());
  }

  void ServeOne(tcp::socket& socket) {
    Received got;
    if (!tls) return Exchange(socket, got);
    boost::system::error_code ec;
    // The stream only refers to the socket; Serve keeps ownership and closes it after removing its
    // descriptor from the list.
    ssl::stream<tcp::socket&> stream(socket, *tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    // Null when the client sent no server name; `server_name` then stays empty.
    if (const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
      got.server_name = sni;
    }
    Exchange(stream, got);
    stream.shutdown(ec);
  }

  void Stop() {
    {
      sync::MutexLock lock(mu);
      stopped = true;
      // Wakes workers blocked in a handshake, read or write; closing is left to each worker.
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_cv.NotifyAll();
    // The close is posted so that it runs on the accept thread, since an acceptor must not be used
    // from two threads at once.
    asio::post(ioc, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
    // Once this thread is joined no worker can be added, so the swap below catches them all.
    if (accept_thread.joinable()) accept_thread.join();
    std::vector<std::thread> all;
    {
      sync::MutexLock lock(mu);
      // Joining happens outside the lock because each worker needs `mu` to remove its descriptor
      // before it ends.
      all.swap(workers);
    }
    for (auto& t : all) t.join();
  }
};

Server::Server(const Options& options, Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  if (options.tls != nullptr) {
    state_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
    state_->tls->use_private_key(asio::buffer(options.tls->key_pem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address(options.address), options.port);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  // Read back from the socket, since port 0 lets the kernel choose.
  state_->port = state_->acceptor.local_endpoint().port();
  // An accept must be pending before run() starts, or run() would return at once for lack of work.
  state_->Accept();
  state_->accept_thread = std::thread([s = state_.get()] { s->ioc.run(); });
}

Server::~Server() { state_->Stop(); }

std::uint16_t Server::port() const { return state_->port; }

std::vector<Received> Server::received() const {
  sync::MutexLock lock(state_->mu);
  return state_->received;
}

int Server::connections() const {
  sync::MutexLock lock(state_->mu);
  return state_->connections;
}

Blackhole::Blackhole(const std::string& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // The address must be dotted IPv4 text; host names and IPv6 are rejected.
  Check(inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1, "blackhole address");
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  Check(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "blackhole bind");
  // With a backlog of zero one finished handshake fills the queue; the
  // kernel then drops further SYNs, so later connects neither succeed nor
  // fail for a while.
  Check(::listen(listener_, 0) == 0, "blackhole listen");
  filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes this handshake although nobody calls accept, and the connection holds its
  // place in the queue until the destructor closes it.
  Check(::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "blackhole fill");
}

Blackhole::~Blackhole() {
  ::close(filler_);
  ::close(listener_);
}

}  // namespace kalvento::httpx::clienttest
