#pragma once

// The settings document as the repository hands it out: the bytes of one
// JSON object and the store version they were read at (0: not stored yet,
// so saving creates it). The object check runs whenever a Document is made.
// Copies of a Document share its bytes, which never change.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::repository::settings {

class Document {
 public:
  // A copy of the bytes, which the caller may change freely.
  std::string JSON() const { return *raw_; }
  // The bytes themselves, shared by every copy of this document.
  const std::shared_ptr<const std::string>& Bytes() const { return raw_; }
  std::int64_t Version() const { return version_; }
  // The given JSON at this document's version.
  errs::Result<Document> With(std::string_view json) const;
  // These bytes at another version.
  Document At(std::int64_t version) const { return Document(raw_, version); }

 private:
  friend errs::Result<Document> NewDocumentAt(std::string_view json, std::int64_t version);
  Document(std::shared_ptr<const std::string> raw, std::int64_t version)
      : raw_(std::move(raw)), version_(version) {}

  // Never null.
  std::shared_ptr<const std::string> raw_;
  std::int64_t version_ = 0;
};

// validation.malformed unless json is one JSON object (null refused).
errs::Result<Document> NewDocument(std::string_view json);
errs::Result<Document> NewDocumentAt(std::string_view json, std::int64_t version);

// Whether json is one JSON object; the fault says why not.
errs::Result<void> CheckObject(std::string_view json);

}  // namespace kalvento::repository::settings
