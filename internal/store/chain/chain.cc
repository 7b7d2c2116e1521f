#include "internal/store/chain/chain.h"

#include "internal/store/errors.h"

namespace kalvento::store::chain {
namespace {

// The 8 bytes of v, big-endian.
struct BigEndian64 {
  explicit BigEndian64(std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
      bytes[i] = static_cast<char>(v & 0xff);
      v >>= 8;
    }
  }
  std::string_view view() const { return std::string_view(bytes, sizeof bytes); }
  char bytes[8];
};

void UpdateBigEndian64(ossl::SHA256Hash& h, std::uint64_t v) { h.Update(BigEndian64(v).view()); }

void HashField(ossl::SHA256Hash& h, std::string_view bytes) {
  UpdateBigEndian64(h, bytes.size());
  h.Update(bytes);
}

}  // namespace

const std::string& GenesisHash() {
  static const std::string genesis = ossl::SHA256(kJournalGenesisSeed);
  return genesis;
}

std::string ChainHash(std::string_view prev_hash, const tenant::ID& tenant, std::int64_t seq,
                      std::string_view ref, std::string_view payload, clock::Instant created_at) {
  std::string out;
  ChainHasher().Hash(prev_hash, tenant, seq, ref, payload, created_at, out);
  return out;
}

void ChainHasher::Hash(std::string_view prev_hash, const tenant::ID& tenant, std::int64_t seq,
                       std::string_view ref, std::string_view payload, clock::Instant created_at,
                       std::string& out) {
  h_.Update(kJournalDomainTag);
  HashField(h_, prev_hash);
  HashField(h_, tenant.String());
  UpdateBigEndian64(h_, static_cast<std::uint64_t>(seq));
  HashField(h_, ref);
  HashField(h_, payload);
  time_.clear();
  clock::AppendMicros(time_, created_at);
  HashField(h_, time_);
  h_.Finish(out);
}

std::string Frame(std::string_view ref, std::string_view payload) {
  std::string out(BigEndian64(ref.size()).view());
  out.reserve(8 + ref.size() + payload.size());
  out.append(ref);
  out.append(payload);
  return out;
}

errs::Result<UnframedView> UnframeView(std::string_view frame) {
  if (frame.size() < 8) {
    return errs::Fail(errs::Errorf("postgres: %w: journal entry too short", kErrChainBroken));
  }
  std::uint64_t len = 0;
  for (std::size_t i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(frame[i]);
  std::string_view rest = frame.substr(8);
  if (len > rest.size()) {
    return errs::Fail(errs::Errorf("postgres: %w: journal entry truncated", kErrChainBroken));
  }
  return UnframedView{.ref = rest.substr(0, len), .payload = rest.substr(len)};
}

errs::Result<Unframed> Unframe(std::string_view frame) {
  KV_ASSIGN_OR_RETURN(const UnframedView parts, UnframeView(frame));
  return Unframed{.ref = std::string(parts.ref), .payload = std::string(parts.payload)};
}

}  // namespace kalvento::store::chain
