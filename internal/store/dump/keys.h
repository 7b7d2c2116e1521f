#pragma once

// What the installation's master key adds to a dump, so that a file edited
// by someone without the key is refused although its digest was computed
// again. The digest of the format is unkeyed and a sealed payload is bound
// to its scope and collection, not to its row; so, with the keys:
//
// - the writer heads the file with kFormat, which promises a mac, and adds
//   "mac" to the trailer: HMAC-SHA256, under a key derived from the master
//   key, over the trailer's digest, counts and key ids, so it covers every
//   byte before the trailer too, the head's promise included. Rows stay as
//   they were.
// - the reader checks that mac, that every sealed document opens under the
//   scope and collection of its row, and that every protocol entry opens,
//   names the reference its token stands for and hashes to its own chain
//   hash from the chain's start. A payload sealed under another master key
//   is kErrForeignKey, not a mismatch.
//
// A file without a mac cannot show that no document was left out or that
// two documents of one collection did not trade payloads. One of kFormat
// without it is refused by every reader, as changed; one of the earlier
// format without it is refused by a reader with keys, as a format that
// cannot vouch for itself.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/store/cipher.h"

namespace kalvento::store::dump {

// A payload of the file, or its trailer, names a master key other than the
// one the reader was given.
inline const errs::Error kErrForeignKey =
    errs::New("dump: the file is sealed under another installation's key");

// The trailer's members that its mac covers.
struct TrailerFacts {
  std::int64_t documents = 0;
  std::int64_t indexes = 0;
  std::int64_t journal_rows = 0;
  const std::vector<std::string>& key_ids;
  std::string_view digest;
};

class Keys {
 public:
  // The keys of the installation whose master secret this is (32 bytes or
  // more; the bytes are not kept).
  static errs::Result<std::shared_ptr<const Keys>> FromMasterKey(std::string_view master_key);

  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // The master key's id, as the trailer's key ids spell it.
  const std::string& key_id() const { return key_id_; }
  // The store's sealing under the master key.
  const Cipher& cipher() const { return *cipher_; }
  // 64 lowercase hexadecimal digits.
  std::string TrailerMac(const TrailerFacts& facts) const;

 private:
  Keys(std::string key_id, std::string_view mac_key, std::shared_ptr<const Cipher> cipher)
      : key_id_(std::move(key_id)), mac_(mac_key), cipher_(std::move(cipher)) {}

  std::string key_id_;
  ossl::HMACKey mac_;
  std::shared_ptr<const Cipher> cipher_;
};

}  // namespace kalvento::store::dump
