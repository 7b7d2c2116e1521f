/*
 * Creates, parses, inspects and verifies X.509 certificates with OpenSSL. Both creating functions
 * go through Build, which fills an X509 and signs it, and then send its DER through ParseDER, so
 * created and received certificates pass the same checks. A Certificate shares ownership of its
 * X509, and its accessors read fields and extension flags from it. Failures become errors through
 * Check, which takes the reason from the thread's OpenSSL error queue; code that expects or
 * ignores a failure clears that queue, so that no stale entry turns up in a later message.
 */
#include "internal/platform/ossl/x509.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>

#include "internal/platform/ossl/library_error.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {
namespace {

// The free function is a template argument, so the deleter carries no state and a unique_ptr needs
// none passed to it.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees the names along with the stack, so a name that was pushed must not be freed on its own.
void FreeNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, FreeNames>>;

// Hands the certificate from its single owner to a shared one; the last copy of the shared pointer
// frees it.
std::shared_ptr<X509> Share(X509Ptr cert) {
  return std::shared_ptr<X509>(cert.release(), [](X509* x) { X509_free(x); });
}

// Belongs right behind the library call it judges: the reason is read from the error queue, which
// other calls can add to.
errs::Result<void> Check(bool ok, std::string_view operation) {
  if (!ok) return errs::Fail(internal::LibraryError(operation));
  return {};
}

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores
// a copy, so ext is freed here on success too; position -1 appends.
errs::Result<void> AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  KV_TRY(Check(ext != nullptr, "x509: extension"));
  return Check(X509_add_ext(cert, ext.get(), -1) == 1, "x509: add extension");
}

// Collects DNS names and IP addresses into one subject alternative name extension, not critical.
// With neither, the extension is left out rather than added empty.
errs::Result<void> AddAltNames(X509* cert, const CertificateTemplate& tmpl) {
  if (tmpl.dns_names.empty() && tmpl.ip_addresses.empty()) return {};
  NamesPtr names(sk_GENERAL_NAME_new_null());
  KV_TRY(Check(names != nullptr, "x509: alternative names"));
  // Ownership moves in two steps. Until GENERAL_NAME_set0_value the value and the name are
  // separate and both need freeing; after it the name owns the value, and after the push the stack
  // owns the name.
  const auto add = [&](int type, std::string_view bytes) -> errs::Result<void> {
    ASN1_STRING* value = type == GEN_DNS ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (value == nullptr || name == nullptr ||
        ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      // Both free functions accept null, so it does not matter which allocation failed.
      ASN1_STRING_free(value);
      GENERAL_NAME_free(name);
      return errs::Fail(internal::LibraryError("x509: alternative name"));
    }
    GENERAL_NAME_set0_value(name, type, value);
    // The push returns the new number of entries, so zero or less is a failure and the name is
    // still ours.
    if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
      GENERAL_NAME_free(name);
      return errs::Fail(internal::LibraryError("x509: alternative name"));
    }
    return {};
  };
  for (const std::string& dns : tmpl.dns_names) KV_TRY(add(GEN_DNS, dns));
  for (const std::string& ip : tmpl.ip_addresses) {
    if (ip.size() != 4 && ip.size() != 16) {
      return errs::Fail(errs::New("ossl: x509: an IP address has 4 or 16 bytes"));
    }
    KV_TRY(add(GEN_IPADD, ip));
  }
  return Check(
      X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
      "x509: add alternative names");
}

// A missing or unreadable time gives the clock's epoch instead of an error. timegm reads the
// fields as UTC; mktime would shift them by the local time zone.
Seconds ToSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return Seconds{};
  return Seconds(std::chrono::seconds(timegm(&tm)));
}

// OpenSSL decodes the extensions on first use and keeps the result in the certificate, hence the
// non-const pointer.
std::uint32_t Flags(X509* cert) { return X509_get_extension_flags(cert); }

}  // namespace

namespace {

// Appends an entry (-1) as a component of its own (0), so the order of calls is the order in the
// name. An empty country or organisation is left out; an empty common name is still handed to the
// library.
errs::Result<void> AddNameEntry(X509_NAME* name, int nid, std::string_view value) {
  if (value.empty() && nid != NID_commonName) return {};
  return Check(X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1,
               "x509: subject");
}

// Builds and signs the certificate; issuer nullptr means self-issued.
errs::Result<X509Ptr> Build(const CertificateTemplate& tmpl, EVP_PKEY* subject_key, X509* issuer,
                            EVP_PKEY* signer) {
  if (tmpl.serial.empty() || tmpl.serial.size() > 20) {
    return errs::Fail(errs::New("ossl: x509: a serial number has 1 to 20 bytes"));
  }
  X509Ptr cert(X509_new());
  KV_TRY(Check(cert != nullptr, "x509: new certificate"));
  KV_TRY(Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "x509: version"));

  // The bytes are an unsigned big-endian number, so leading zeros do not survive: 00 01 becomes
  // serial 1.
  BNPtr serial(BN_bin2bn(reinterpret_cast<const unsigned char*>(tmpl.serial.data()),
                         static_cast<int>(tmpl.serial.size()), nullptr));
  KV_TRY(Check(serial != nullptr, "x509: serial"));
  IntegerPtr serial_int(BN_to_ASN1_INTEGER(serial.get(), nullptr));
  KV_TRY(Check(serial_int != nullptr && X509_set_serialNumber(cert.get(), serial_int.get()) == 1,
               "x509: serial"));

  NamePtr subject(X509_NAME_new());
  KV_TRY(Check(subject != nullptr, "x509: subject"));
  // Country, organisation, common name: the string form lists them reversed.
  KV_TRY(AddNameEntry(subject.get(), NID_countryName, tmpl.country));
  KV_TRY(AddNameEntry(subject.get(), NID_organizationName, tmpl.organization));
  KV_TRY(AddNameEntry(subject.get(), NID_commonName, tmpl.common_name));
  KV_TRY(Check(X509_set_subject_name(cert.get(), subject.get()) == 1, "x509: subject"));
  // A self-issued certificate takes its own subject as issuer. The setters copy the name, so
  // subject remains owned here.
  X509_NAME* issuer_name = issuer != nullptr ? X509_get_subject_name(issuer) : subject.get();
  KV_TRY(Check(X509_set_issuer_name(cert.get(), issuer_name) == 1, "x509: issuer"));

  // ASN1_TIME_set chooses the encoding by year: UTCTime through 2049, GeneralizedTime from 2050.
  KV_TRY(Check(ASN1_TIME_set(X509_getm_notBefore(cert.get()),
                             static_cast<time_t>(tmpl.not_before.time_since_epoch().count())) &&
                   ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                                 static_cast<time_t>(tmpl.not_after.time_since_epoch().count())),
               "x509: validity"));
  KV_TRY(Check(X509_set_pubkey(cert.get(), subject_key) == 1, "x509: public key"));

  X509V3_CTX ctx;
  // Gives the extension builders the two certificates they may refer to: the subject key
  // identifier is computed from the new one, the authority key identifier is taken from the
  // issuer.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string constraints = tmpl.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE";
  // A path length counts only for a CA. With 0 the value is "critical,CA:TRUE,pathlen:0": such a
  // CA may issue end certificates but no CA below it.
  if (tmpl.is_ca && tmpl.max_path_len)
    constraints += ",pathlen:" + std::to_string(*tmpl.max_path_len);
  KV_TRY(AddExtension(cert.get(), &ctx, NID_basic_constraints, constraints.c_str()));
  // Zero leaves the extension out, which in X.509 means no restriction, not that nothing is
  // allowed.
  if (tmpl.key_usage != 0) {
    std::string usage = "critical";
    if (tmpl.key_usage & kKeyUsageDigitalSignature) usage += ",digitalSignature";
    if (tmpl.key_usage & kKeyUsageCertSign) usage += ",keyCertSign";
    if (tmpl.key_usage & kKeyUsageCRLSign) usage += ",cRLSign";
    KV_TRY(AddExtension(cert.get(), &ctx, NID_key_usage, usage.c_str()));
  }
  if (tmpl.ext_key_usage_server_auth) {
    KV_TRY(AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth"));
  }
  // "hash" digests the public key, so X509_set_pubkey must have run before this.
  KV_TRY(AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash"));
  if (issuer != nullptr) {
    // With "always" the call fails when the issuer has no subject key identifier, instead of
    // leaving the link out.
    KV_TRY(AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always"));
  }
  KV_TRY(AddAltNames(cert.get(), tmpl));

  // The signature covers everything set above, so it comes last: a later change would invalidate
  // it. X509_sign returns the signature's length, hence the comparison with zero.
  KV_TRY(Check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "x509: sign"));
  return cert;
}

using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
// Zeroes the number's memory before freeing it, which BN_free does not promise.
void FreeClearBN(BIGNUM* bn) { BN_clear_free(bn); }
using SecretBNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, FreeClearBN>>;

// A P-256 key with the private scalar drawn from rand.
errs::Result<PKeyPtr> P256KeyFrom(const RandomSource& rand) {
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  KV_TRY(Check(group != nullptr, "x509: curve"));
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  SecretBNPtr scalar;
  // A draw of 32 bytes lies outside [1, n-1] with a chance below 2^-32, so a
  // handful of draws is plenty; a source that keeps failing is broken.
  for (int attempt = 0; attempt < 64 && !scalar; ++attempt) {
    KV_ASSIGN_OR_RETURN(std::string bytes, rand(32));
    // The conversion below reads exactly 32 bytes, so a string of another length must not reach
    // it.
    if (bytes.size() != 32) {
      Wipe(bytes);
      return errs::Fail(errs::New("ossl: x509: the random source gave a short read"));
    }
    SecretBNPtr k(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), 32, nullptr));
    // The number has its own copy by now. Wiping before the check covers the path where the
    // conversion failed.
    Wipe(bytes);
    KV_TRY(Check(k != nullptr, "x509: private scalar"));
    // A draw outside the range is cleared when k goes out of scope, and the loop tries again.
    if (!BN_is_zero(k.get()) && BN_cmp(k.get(), order) < 0) scalar = std::move(k);
  }
  if (!scalar) {
    return errs::Fail(errs::New("ossl: x509: the random source gave no usable private scalar"));
  }
  PointPtr pub(EC_POINT_new(group.get()));
  // The scalar stands in the place that multiplies the curve's generator; no second point is
  // added.
  KV_TRY(Check(pub != nullptr && EC_POINT_mul(group.get(), pub.get(), scalar.get(), nullptr,
                                              nullptr, nullptr) == 1,
               "x509: public point"));
  // An uncompressed P-256 point is a format byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
  unsigned char point[65];
  const std::size_t point_len = EC_POINT_point2oct(
      group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr);
  KV_TRY(Check(point_len == sizeof point, "x509: public point"));

  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  KV_TRY(Check(bld != nullptr &&
                   OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                                   SN_X9_62_prime256v1, 0) == 1 &&
                   OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1 &&
                   OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point,
                                                    point_len) == 1,
               "x509: key parameters"));
  // The builder only refers to the scalar and the point until this call copies them, so both must
  // live at least this long.
  ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  KV_TRY(Check(params != nullptr && pctx != nullptr && EVP_PKEY_fromdata_init(pctx.get()) == 1 &&
                   EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) == 1,
               "x509: key from scalar"));
  return PKeyPtr(raw);
}

}  // namespace

// A null issuer makes the subject its own issuer and leaves out the authority key identifier. The
// signature comes from signer in either case.
errs::Result<Certificate> CreateCertificate(const CertificateTemplate& tmpl,
                                            const ECPrivateKey& subject_key,
                                            const Certificate* issuer, const ECPrivateKey& signer) {
  KV_ASSIGN_OR_RETURN(X509Ptr cert,
                      Build(tmpl, subject_key.native(),
                            issuer != nullptr ? issuer->native() : nullptr, signer.native()));
  // Read back through the parser, so a built certificate is exactly what a
  // reader of its DER sees.
  return Certificate::ParseDER(Certificate(Share(std::move(cert))).DER());
}

// The private key signs this one certificate and is freed on return. The caller gets the
// certificate alone, so nothing else can be signed with the key unless rand can repeat its bytes.
errs::Result<Certificate> CreateSelfSignedP256(const CertificateTemplate& tmpl,
                                               const RandomSource& rand) {
  if (!rand) return errs::Fail(errs::New("ossl: x509: no random source"));
  KV_ASSIGN_OR_RETURN(PKeyPtr key, P256KeyFrom(rand));
  KV_ASSIGN_OR_RETURN(X509Ptr cert, Build(tmpl, key.get(), nullptr, key.get()));
  return Certificate::ParseDER(Certificate(Share(std::move(cert))).DER());
}

errs::Result<Certificate> Certificate::ParseDER(std::string_view der) {
  if (der.empty() || der.size() > INT_MAX) {
    return errs::Fail(errs::New("ossl: x509: empty or oversized certificate"));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves p behind what it consumed. If one extra byte follows the certificate, p ends
  // one short of the end and the comparison below refuses the input.
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  KV_TRY(Check(cert != nullptr, "x509: parse certificate"));
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return errs::Fail(errs::New("ossl: x509: trailing data after certificate"));
  }
  // Asking for the flags makes OpenSSL decode the extensions now, so a broken one is found here
  // and not in a later accessor. The public key is null when it cannot be decoded or its algorithm
  // is unknown.
  if (X509_get_version(cert.get()) != X509_VERSION_3 || (Flags(cert.get()) & EXFLAG_INVALID) ||
      X509_get0_pubkey(cert.get()) == nullptr) {
    ERR_clear_error();
    return errs::Fail(errs::New("ossl: x509: malformed certificate"));
  }
  return Certificate(Share(std::move(cert)));
}

std::string Certificate::DER() const {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied out and must go back
  // through OPENSSL_free.
  const int n = i2d_X509(cert_.get(), &der);
  if (n <= 0) internal::LibraryPanic("x509: encode certificate");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// True when the basic constraints extension is present, whatever it says about being a CA.
bool Certificate::BasicConstraintsValid() const { return (Flags(cert_.get()) & EXFLAG_BCONS) != 0; }
bool Certificate::IsCA() const { return (Flags(cert_.get()) & EXFLAG_CA) != 0; }
bool Certificate::HasKeyUsage() const { return (Flags(cert_.get()) & EXFLAG_KUSAGE) != 0; }

unsigned Certificate::KeyUsageBits() const {
  // Without the extension OpenSSL reports every bit set, which would read as all usages listed.
  // Zero is returned instead, and HasKeyUsage tells a missing extension from one listing none of
  // the three usages mapped below.
  if (!HasKeyUsage()) return 0;
  const std::uint32_t ku = X509_get_key_usage(cert_.get());
  unsigned out = 0;
  if (ku & KU_DIGITAL_SIGNATURE) out |= kKeyUsageDigitalSignature;
  if (ku & KU_KEY_CERT_SIGN) out |= kKeyUsageCertSign;
  if (ku & KU_CRL_SIGN) out |= kKeyUsageCRLSign;
  return out;
}

bool Certificate::HasExtKeyUsage() const { return (Flags(cert_.get()) & EXFLAG_XKUSAGE) != 0; }

bool Certificate::AllowsServerAuth() const {
  // True only for an extension that lists the usage or "any". Verify is wider: there a certificate
  // without the extension passes.
  if (!HasExtKeyUsage()) return false;
  return (X509_get_extended_key_usage(cert_.get()) & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

Seconds Certificate::NotBefore() const { return ToSeconds(X509_get0_notBefore(cert_.get())); }
Seconds Certificate::NotAfter() const { return ToSeconds(X509_get0_notAfter(cert_.get())); }

std::string Certificate::CommonName() const {
  X509_NAME* name = X509_get_subject_name(cert_.get());
  // Searching from -1 starts at the first entry, so with several common names the first is
  // returned. Its bytes are given as stored, without converting the character set.
  const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

std::string Certificate::SubjectString() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) internal::LibraryPanic("x509: subject text");
  // RFC 2253 order puts the last entry first, so a subject made by Build starts with CN. Without
  // the MSB escape, bytes from 0x80 up stay UTF-8 instead of turning into \C3\A4 and the like.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  const int n = X509_NAME_print_ex(bio, X509_get_subject_name(cert_.get()), 0, flags);
  std::string out;
  if (n > 0) {
    char* data = nullptr;
    // data points into the BIO's own memory, so it has to be copied before BIO_free.
    const long len = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(len));
  }
  BIO_free(bio);
  ERR_clear_error();
  return out;
}

namespace {
// Picks the alternative names of one type, in certificate order. IP addresses come out as raw
// bytes. A certificate without the extension gives an empty list.
std::vector<std::string> AltNames(X509* cert, int type) {
  std::vector<std::string> out;
  NamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    int got = 0;
    const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &got));
    // The type is tested before value is used, because names of other types need not hold an
    // ASN1_STRING.
    if (got != type) continue;
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
  }
  return out;
}
}  // namespace

std::vector<std::string> Certificate::DNSNames() const { return AltNames(cert_.get(), GEN_DNS); }
std::vector<std::string> Certificate::IPAddresses() const {
  return AltNames(cert_.get(), GEN_IPADD);
}

// The magnitude in big-endian bytes without leading zeros. The sign is lost, and serial 0 gives an
// empty string, since its number takes no bytes.
std::string Certificate::Serial() const {
  BNPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert_.get()), nullptr));
  if (!bn) internal::LibraryPanic("x509: serial");
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
  BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Certificate::SerialHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert_.get());
  std::string out;
  // The unsigned type matters: as a signed char a byte from 0x80 up would give a negative index.
  for (const unsigned char b : Serial()) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  // Bytes 0a bc print as "0abc" and become "abc". Serial 0 has no bytes and so no digits, and is
  // written as "0". The sign missing from Serial() is put back from the ASN.1 type.
  const std::size_t first = out.find_first_not_of('0');
  out = first == std::string::npos ? "0" : out.substr(first);
  if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER && out != "0") out.insert(0, "-");
  return out;
}

// Equal names alone only show a self-issued certificate, so the signature is checked with the
// certificate's own key too. Differing names skip that costlier step.
bool Certificate::SelfSigned() const {
  X509* x = cert_.get();
  const bool ok = X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0 &&
                  X509_verify(x, X509_get0_pubkey(x)) == 1;
  ERR_clear_error();
  return ok;
}

// Compares the certificate's public key with the public part of key. A mismatch is an ordinary
// answer here, so the errors it queues are dropped.
bool Certificate::MatchesKey(const ECPrivateKey& key) const {
  const bool ok = X509_check_private_key(cert_.get(), key.native()) == 1;
  ERR_clear_error();
  return ok;
}

// Looks for a path from this certificate through any of the intermediates to one of the roots,
// valid at the given time. Intermediates only help to build the path and cannot end it. Neither a
// name nor a usage is asked for; Verify has those.
errs::Result<void> Certificate::VerifyChain(const std::vector<Certificate>& roots,
                                            const std::vector<Certificate>& intermediates,
                                            Seconds at) const {
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  X509_STORE_CTX* sctx = X509_STORE_CTX_new();
  // Once ok is false the loops add nothing more, and every path reaches the frees below, which
  // accept null.
  bool ok = store != nullptr && untrusted != nullptr && sctx != nullptr;
  for (const Certificate& root : roots) {
    if (ok) ok = X509_STORE_add_cert(store, root.native()) == 1;
  }
  for (const Certificate& link : intermediates) {
    // The stack borrows the certificates without taking a reference, so it is freed with
    // sk_X509_free, which leaves its elements alone. The store takes references of its own.
    if (ok) ok = sk_X509_push(untrusted, link.native()) > 0;
  }
  int verified = 0;
  int reason = X509_V_OK;
  if (ok && X509_STORE_CTX_init(sctx, store, native(), untrusted) == 1) {
    // Replaces the current time, so the result depends on `at` and not on when the check runs.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(sctx),
                               static_cast<time_t>(at.time_since_epoch().count()));
    verified = X509_verify_cert(sctx);
    // Read before the context is freed; the text looked up from it later is static.
    reason = X509_STORE_CTX_get_error(sctx);
  }
  X509_STORE_CTX_free(sctx);
  sk_X509_free(untrusted);
  X509_STORE_free(store);
  if (verified == 1) return {};
  return errs::Fail(errs::New(X509_verify_cert_error_string(reason)));
}

// Checks the certificate against a single root, with no intermediates to build a path from. An
// empty name skips the name check, and server_auth adds a pass over the finished chain.
errs::Result<void> Certificate::Verify(const Certificate& root, Seconds at, bool server_auth,
                                       std::string_view name) const {
  // The store is declared first so that the context, which refers to it, is destroyed before it.
  StorePtr store(X509_STORE_new());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  KV_TRY(Check(store && ctx && X509_STORE_add_cert(store.get(), root.native()) == 1 &&
                   X509_STORE_CTX_init(ctx.get(), store.get(), cert_.get(), nullptr) == 1,
               "x509: verify"));
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at.time_since_epoch().count()));
  if (!name.empty()) {
    // Without the first flag a certificate lacking DNS names could match by its common name. The
    // second refuses a wildcard that is part of a label, such as w*, while a whole-label * still
    // matches.
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An IP literal is matched against the IP alternative names only.
    const std::string text(name);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, text.c_str()) != 1) {
      ERR_clear_error();
      KV_TRY(Check(X509_VERIFY_PARAM_set1_host(param, text.data(), text.size()) == 1,
                   "x509: verify name"));
    }
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    const int code = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return errs::Fail(errs::Errorf("ossl: x509: verify: %s", X509_verify_cert_error_string(code)));
  }
  if (server_auth) {
    // Server authentication is decided by the extended key usages alone:
    // every certificate of the chain that lists some must allow it.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    // The chain runs from this certificate at index 0 up to the root and belongs to the context.
    // Certificates without extended key usages pass; a CA listing only client authentication fails
    // the whole chain.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* c = sk_X509_value(chain, i);
      if ((Flags(c) & EXFLAG_XKUSAGE) &&
          !(X509_get_extended_key_usage(c) & (XKU_SSL_SERVER | XKU_ANYEKU))) {
        return errs::Fail(errs::New("ossl: x509: verify: not valid for server authentication"));
      }
    }
  }
  return {};
}

}  // namespace kalvento::ossl
