/*
 * Talks to the signature agent over HTTP and turns its JSON into a signature result, a signer's
 * name or a release error. NewAgent checks the origin once and derives both endpoint addresses
 * from it. SignRelease and SignerName then share one path through Exchange, which sends the
 * request, bounds the answer and parses it. Fault codes go through AgentCodeError whether they
 * arrive with status 200 or another one.
 */
#include "internal/integrations/release/agent.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "internal/integrations/release/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 give where char is signed.
std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool LoopbackLiteral(const std::string& host) {
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6, kLoopback, 16) == 0;
  }
  return false;
}

errs::Result<urlx::URL> CheckOrigin(std::string_view raw) {
  const std::string_view origin = textfold::TrimSpace(raw);
  if (origin.empty()) {
    return errs::Fail(errs::Errorf("%w: no signature agent address", kErrUnusableConfiguration));
  }
  auto url = urlx::Parse(origin);
  if (!url) {
    return errs::Fail(
        errs::Errorf("%w: the signature agent address is unreadable", kErrUnusableConfiguration));
  }
  if (url->host.empty()) {
    return errs::Fail(
        errs::Errorf("%w: the signature agent address has no host", kErrUnusableConfiguration));
  }
  // The search for # in the raw text also catches an address that ends in a bare #, whose parsed
  // fragment is empty.
  if (!url->raw_query.empty() || url->force_query || !url->fragment.empty() ||
      !url->raw_fragment.empty() || origin.find('#') != std::string_view::npos) {
    return errs::Fail(errs::Errorf("%w: the signature agent address must be a bare origin",
                                   kErrUnusableConfiguration));
  }
  const std::string scheme = Folded(url->scheme);
  if (scheme == "http") {
    // Plain http would carry the token and the payload unencrypted, so it is allowed only where
    // the traffic stays on this computer.
    if (!LoopbackLiteral(url->Hostname())) {
      return errs::Fail(errs::Errorf("%w: %q is not loopback, so it must be https",
                                     kErrUnusableConfiguration, url->host));
    }
  } else if (scheme != "https") {
    return errs::Fail(errs::Errorf("%w: the signature agent address must be http or https, got %q",
                                   kErrUnusableConfiguration, url->scheme));
  }
  return *std::move(url);
}

// Takes the address by value because it rewrites it. A path of /agent/ loses its trailing slash
// and becomes /agent/sign; an empty path becomes /sign. raw_path is cleared so that the encoded
// form of the old path does not stand beside the new one.
std::string Endpoint(urlx::URL url, std::string_view element) {
  std::string path = url.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  url.path = path + "/" + std::string(element);
  url.raw_path.clear();
  return url.String();
}

class ClientDoer final : public Doer {
 public:
  explicit ClientDoer(httpx::ClientOptions options) : client_(std::move(options)) {}
  errs::Result<httpx::ClientResponse> Do(const ctx::Context& c,
                                         httpx::ClientRequest request) override {
    return client_.Do(c, std::move(request));
  }

 private:
  httpx::Client client_;
};

// Closes the answer body on every path.
struct BodyCloser {
  httpx::Body* body;
  // A null pointer is allowed, since Exchange builds the guard before it checks that the response
  // has a body.
  ~BodyCloser() {
    if (body != nullptr) body->Close();
  }
};

}  // namespace

// An unknown or empty code falls through to kErrAgentRefused, so a refusal without a code still
// yields an error.
errs::Error AgentCodeError(std::string_view code) {
  std::string key(textfold::TrimSpace(code));
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (key == "NO_HBA" || key == "AMBIGUOUS_HBA") return kErrNoCard;
  if (key == "NO_KEY" || key == "NO_PKCS11") return kErrAgentNoCardStack;
  if (key == "PIN_ABORTED") return kErrPINCancelled;
  if (key == "PIN_BLOCKED") return kErrCardBlocked;
  return kErrAgentRefused;
}

errs::Result<AgentAnswer> ParseAgentAnswer(std::string_view body) {
  jsonx::ReadOptions options;
  options.max_depth = 16;
  options.max_bytes = kMaxAgentAnswerBytes;
  auto doc = jsonx::Parse(body, options);
  if (!doc || !doc->is_object()) return errs::Fail(kErrAgentUnreadable);
  AgentAnswer a;
  for (const jsonx::Value::Member& m : doc->object()) {
    const std::string key = Folded(m.name);
    const jsonx::Value& v = m.value;
    // A null member leaves the field at its default, so "ok": null reads as false rather than as a
    // wrong type.
    if (v.is_null()) continue;
    auto text = [&](std::string& out) {
      if (!v.is_string()) return false;
      out = v.text();
      return true;
    };
    auto flag = [&](bool& out) {
      if (!v.is_bool()) return false;
      out = v.bool_value();
      return true;
    };
    bool ok = true;
    if (key == "ok") {
      ok = flag(a.ok);
    } else if (key == "ready") {
      ok = flag(a.ready);
    } else if (key == "code") {
      ok = text(a.code);
    } else if (key == "value") {
      ok = text(a.value);
    } else if (key == "alg") {
      ok = text(a.alg);
    } else if (key == "certsubject") {
      ok = text(a.cert_subject);
    } else if (key == "certserial") {
      ok = text(a.cert_serial);
    } else if (key == "digestb64") {
      ok = text(a.digest_b64);
    } else if (key == "certchain") {
      ok = v.is_array();
      std::vector<std::string> chain;
      for (std::size_t i = 0; ok && i < v.array().size(); ++i) {
        const jsonx::Value& entry = v.array()[i];
        if (entry.is_null()) {
          // A null entry becomes an empty string, keeping the positions of the entries after it.
          chain.emplace_back();
          continue;
        }
        ok = entry.is_string();
        if (ok) chain.push_back(entry.text());
      }
      if (ok) a.cert_chain = std::move(chain);
    }
    if (!ok) return errs::Fail(kErrAgentUnreadable);
  }
  return a;
}

// Splitting and unescaping happen in one pass: CN=Muster\, Erika,O=Praxis gives the parts
// "CN=Muster, Erika" and "O=Praxis". A backslash at the very end has nothing to escape and is kept
// as it is.
errs::Result<std::string> CommonNameOf(std::string_view dn) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < dn.size(); ++i) {
    const char ch = dn[i];
    if (ch == '\\' && i + 1 < dn.size()) {
      parts.back().push_back(dn[++i]);
    } else if (ch == ',' || ch == '+') {
      parts.emplace_back();
    } else {
      parts.back().push_back(ch);
    }
  }
  for (const std::string& part : parts) {
    const std::size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    if (Folded(textfold::TrimSpace(std::string_view(part).substr(0, eq))) != "cn") continue;
    const std::string_view value = textfold::TrimSpace(std::string_view(part).substr(eq + 1));
    if (!value.empty()) return std::string(value);
  }
  return errs::Fail(kErrCertificateNoSigner);
}

errs::Result<std::unique_ptr<const Agent>> NewAgent(std::string_view origin,
                                                    ossl::SecretBytes token,
                                                    std::shared_ptr<Doer> http,
                                                    std::chrono::nanoseconds timeout) {
  KV_ASSIGN_OR_RETURN(const urlx::URL url, CheckOrigin(origin));
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultAgentTimeout;
  if (!http) {
    KV_ASSIGN_OR_RETURN(http, NewHTTPDoer());
  }
  // make_unique cannot reach the private constructor, while this friend function can. The object
  // stays non-const until its fields are filled and is handed out as const.
  std::unique_ptr<Agent> agent(new Agent());
  agent->endpoint_ = Endpoint(url, "sign");
  agent->identify_ = Endpoint(url, "identify");
  agent->token_ = std::move(token);
  agent->http_ = std::move(http);
  agent->timeout_ = timeout;
  return std::unique_ptr<const Agent>(std::move(agent));
}

errs::Result<std::unique_ptr<Doer>> NewHTTPDoer(std::string_view roots_pem) {
  httpx::ClientOptions options;
  if (!roots_pem.empty()) {
    auto pool = httpx::CertPool::FromPEM(roots_pem);
    if (!pool) {
      return errs::Fail(errs::Errorf("%w: the signature agent's roots: %w",
                                     kErrUnusableConfiguration, pool.error()));
    }
    options.roots = *std::move(pool);
  }
  return std::unique_ptr<Doer>(std::make_unique<ClientDoer>(std::move(options)));
}

// A null body means GET without content, any other POST. Status 200 gives the parsed answer even
// when its ok is false, so the callers must check ok; any other status gives an error.
errs::Result<AgentAnswer> Agent::Exchange(const ctx::Context& c, const std::string& url,
                                          const std::string* body) const {
  auto request = httpx::NewClientRequest(body ? "POST" : "GET", url,
                                         body ? std::optional<std::string>(*body) : std::nullopt);
  if (!request) {
    return errs::Fail(errs::Errorf("%w: the request could not be built", kErrAgentUnreadable));
  }
  request->header.Set("Accept", "application/json");
  if (body != nullptr) request->header.Set("Content-Type", "application/json");
  if (!token_.empty()) request->header.Set("X-Sign-Token", token_.view());
  auto response = http_->Do(c, *std::move(request));
  if (!response) return errs::Fail(kErrAgentUnreachable);
  BodyCloser closer{response->body.get()};
  if (!response->body) return errs::Fail(kErrAgentUnreadable);
  auto text = httpx::ReadAll(*response->body, kMaxAgentAnswerBytes);
  if (!text) {
    // A context that ended while the body was read is no answer at all.
    if (c.Err()) return errs::Fail(kErrAgentUnreachable);
    return errs::Fail(kErrAgentUnreadable);
  }
  if (response->status == 200) return ParseAgentAnswer(*text);
  // The body of an error status may be a web page instead of JSON; it then counts as a plain
  // refusal, not as an unreadable answer.
  auto refused = ParseAgentAnswer(*text);
  if (!refused) return errs::Fail(kErrAgentRefused);
  return errs::Fail(AgentCodeError(refused->code));
}

errs::Result<bp::QESResult> Agent::SignRelease(const ctx::Context& c,
                                               std::string_view payload) const {
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  std::string body = "{\"payload\":";
  jsonx::AppendString(body, payload, jsonx::StringMode::kEscapeHTML);
  body += "}";
  auto [sc, cancel] = ctx::WithTimeout(c, timeout_);
  auto answer = Exchange(sc, endpoint_, &body);
  // Exchange has read the whole body by now, so ending the derived context loses nothing.
  cancel();
  if (!answer) return errs::Fail(answer.error());
  if (!answer->ok) return errs::Fail(AgentCodeError(answer->code));
  if (textfold::TrimSpace(answer->value).empty()) return errs::Fail(kErrAgentNoSignature);
  // The digest is taken over payload as passed in, not over its escaped JSON form, so the agent
  // must hash the decoded text. An answer without a digest skips the comparison.
  const std::string_view digest = textfold::TrimSpace(answer->digest_b64);
  if (!digest.empty() &&
      !ossl::ConstantTimeEqual(digest, encoding::kStdBase64.Encode(ossl::SHA256(payload)))) {
    return errs::Fail(kErrAgentPayloadMismatch);
  }
  bp::QESResult out;
  out.value = answer->value;
  out.algorithm = std::string(textfold::TrimSpace(answer->alg));
  out.container = bp::SignatureContainer::kRawPKCS11;
  // One certificate field is enough to require a signer: a serial without a subject asks
  // CommonNameOf for the name in an empty text and fails with kErrCertificateNoSigner. With none
  // of the three, the result has neither signer name nor certificate.
  if (!answer->cert_subject.empty() || !answer->cert_serial.empty() ||
      !answer->cert_chain.empty()) {
    KV_ASSIGN_OR_RETURN(out.signer_name, CommonNameOf(answer->cert_subject));
    out.certificate = bp::Certificate{.subject = answer->cert_subject,
                                      .serial = answer->cert_serial,
                                      .chain = answer->cert_chain};
  }
  return out;
}

errs::Result<std::string> Agent::SignerName(const ctx::Context& c) const {
  // The timeout given to NewAgent governs signing only; identifying has its own 5 seconds.
  auto [ic, cancel] = ctx::WithTimeout(c, kAgentIdentifyTimeout);
  auto answer = Exchange(ic, identify_, nullptr);
  cancel();
  if (!answer) return errs::Fail(answer.error());
  if (!answer->ok) return errs::Fail(AgentCodeError(answer->code));
  if (answer->ready) return CommonNameOf(answer->cert_subject);
  // An answer that is ok but not ready gets the same error as the codes NO_KEY and NO_PKCS11.
  return errs::Fail(kErrAgentNoCardStack);
}

}  // namespace kalvento::integrations::release
