#pragma once

// The journal's format: the frame that is sealed into each entry and the
// hash chain over the plaintext. Every stored chain depends on the two
// constants below; they are never changed.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::store::chain {

// Written first into every chain hash; names the format and its version.
inline constexpr std::string_view kJournalDomainTag = "kalvento-journal-v1";
static_assert(kJournalDomainTag.size() == 19);
// Its SHA-256 digest is the previous hash of every tenant's first entry.
inline constexpr std::string_view kJournalGenesisSeed = "kalvento-journal-genesis-v1";
static_assert(kJournalGenesisSeed.size() == 27);

// The blind-index field of references; frames are sealed under
// SealPurpose::Journal().
inline constexpr std::string_view kJournalRefField = "journal-ref";

// The previous hash of entry 1.
const std::string& GenesisHash();

// SHA-256 over the domain tag, the length-prefixed previous hash, tenant,
// the 8-byte big-endian seq, the length-prefixed reference, payload and
// creation time (27 characters, UTC, microseconds).
std::string ChainHash(std::string_view prev_hash, const tenant::ID& tenant, std::int64_t seq,
                      std::string_view ref, std::string_view payload, clock::Instant created_at);

// ChainHash for entry after entry on one thread: one hash state for all.
class ChainHasher {
 public:
  // ChainHash into out (its memory reused).
  void Hash(std::string_view prev_hash, const tenant::ID& tenant, std::int64_t seq,
            std::string_view ref, std::string_view payload, clock::Instant created_at,
            std::string& out);

 private:
  ossl::SHA256Hash h_;
  std::string time_;  // the creation time's text, its memory reused
};

// The plaintext that is sealed: the reference's 8-byte big-endian length,
// the reference, the payload.
std::string Frame(std::string_view ref, std::string_view payload);
struct Unframed {
  std::string ref;
  std::string payload;
};
// Fails with store::kErrChainBroken for a frame too short or truncated.
errs::Result<Unframed> Unframe(std::string_view frame);
// The same parts as views into frame.
struct UnframedView {
  std::string_view ref;
  std::string_view payload;
};
errs::Result<UnframedView> UnframeView(std::string_view frame);

}  // namespace kalvento::store::chain
