#include "internal/platform/ossl/sha256.h"

#include <openssl/evp.h>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {

struct SHA256Hash::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Fetched once: initialising with EVP_sha256() would look the digest up in
// the provider tables (under a lock) on every reset.
const EVP_MD* FetchedSHA256() {
  static EVP_MD* const md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) internal::LibraryPanic("sha-256");
    return fetched;
  }();
  return md;
}

}  // namespace

std::string SHA256(std::string_view data) {
  // A context kept by each thread: a digest asked for by name would fetch
  // the algorithm from the provider tables and make a context every call,
  // costing many times the hashing of a short text.
  thread_local SHA256Hash hash;
  std::string out;
  hash.Update(data);
  hash.Finish(out);
  return out;
}

SHA256Hash::SHA256Hash() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) internal::LibraryPanic("sha-256");
  Reset();
}

SHA256Hash::SHA256Hash(SHA256Hash&&) noexcept = default;
SHA256Hash& SHA256Hash::operator=(SHA256Hash&&) noexcept = default;
SHA256Hash::~SHA256Hash() = default;

void SHA256Hash::Reset() {
  if (EVP_DigestInit_ex2(state_->ctx, FetchedSHA256(), nullptr) != 1) {
    internal::LibraryPanic("sha-256");
  }
}

void SHA256Hash::Update(std::string_view data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) {
    internal::LibraryPanic("sha-256");
  }
}

std::string SHA256Hash::Sum() const {
  State copy;
  copy.ctx = EVP_MD_CTX_new();
  std::string out(kSHA256Size, '\0');
  unsigned int len = 0;
  if (copy.ctx == nullptr || EVP_MD_CTX_copy_ex(copy.ctx, state_->ctx) != 1 ||
      EVP_DigestFinal_ex(copy.ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    internal::LibraryPanic("sha-256");
  }
  return out;
}

void SHA256Hash::Finish(std::string& out) {
  out.resize(kSHA256Size);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    internal::LibraryPanic("sha-256");
  }
  Reset();
}

}  // namespace kalvento::ossl
