#include "internal/services/bootstrap/connection_document.h"

#include <charconv>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap {

const jsonx::FieldTable& JsonFields(const ServerConnectionDocument*) {
  static const jsonx::Fields<ServerConnectionDocument> fields{
      jsonx::Field<&ServerConnectionDocument::demo>("demo", jsonx::kOmitEmpty),
      jsonx::Field<&ServerConnectionDocument::format>("format"),
      jsonx::Field<&ServerConnectionDocument::version>("version"),
      jsonx::Field<&ServerConnectionDocument::origin>("origin"),
      jsonx::Field<&ServerConnectionDocument::ca_certificate_pem>("caCertificatePEM"),
  };
  return fields;
}

namespace {

enum Member : unsigned {
  kDemo = 1u << 0,
  kFormat = 1u << 1,
  kVersion = 1u << 2,
  kOrigin = 1u << 3,
  kCACertificate = 1u << 4,
};
constexpr unsigned kRequired = kFormat | kVersion | kOrigin | kCACertificate;

unsigned MemberOf(std::string_view name) {
  if (name == "demo") return kDemo;
  if (name == "format") return kFormat;
  if (name == "version") return kVersion;
  if (name == "origin") return kOrigin;
  if (name == "caCertificatePEM") return kCACertificate;
  return 0;
}

// Reads one member's value into the document; false for a value of
// another type.
bool ReadMember(jsonx::Reader& reader, unsigned member, ServerConnectionDocument& doc) {
  auto token = reader.Next();
  if (!token) return false;
  using jsonx::TokenKind;
  switch (member) {
    case kDemo:
      if (token->kind != TokenKind::kTrue && token->kind != TokenKind::kFalse) return false;
      doc.demo = token->kind == TokenKind::kTrue;
      return true;
    case kVersion: {
      if (token->kind != TokenKind::kNumber) return false;
      const std::string_view lexeme = token->text;
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
      if (ec != std::errc() || end != lexeme.data() + lexeme.size()) return false;
      doc.version = value;
      return true;
    }
    default: {
      if (token->kind != TokenKind::kString) return false;
      std::string text = reader.String(*token);
      (member == kFormat   ? doc.format
       : member == kOrigin ? doc.origin
                           : doc.ca_certificate_pem) = std::move(text);
      return true;
    }
  }
}

}  // namespace

errs::Result<ServerConnectionDocument> DecodeServerConnection(std::string_view document) {
  if (document.empty() || document.size() > kConnectionDocumentCap || !utf8::Valid(document)) {
    return errs::Fail(kErrInvalidProfile);
  }
  jsonx::ReadOptions options;
  options.max_bytes = kConnectionDocumentCap;
  jsonx::Reader reader(document, options);
  auto first = reader.Next();
  if (!first || first->kind != jsonx::TokenKind::kBeginObject) {
    return errs::Fail(kErrInvalidProfile);
  }
  ServerConnectionDocument doc;
  unsigned seen = 0;
  while (true) {
    auto token = reader.Next();
    if (!token) return errs::Fail(kErrInvalidProfile);
    if (token->kind == jsonx::TokenKind::kEndObject) break;
    if (token->kind != jsonx::TokenKind::kKey) return errs::Fail(kErrInvalidProfile);
    const unsigned member = MemberOf(reader.String(*token));
    if (member == 0 || (seen & member) != 0) return errs::Fail(kErrInvalidProfile);
    seen |= member;
    if (!ReadMember(reader, member, doc)) return errs::Fail(kErrInvalidProfile);
  }
  if ((seen & kRequired) != kRequired || doc.format != kConnectionFormat || doc.version != 1 ||
      !reader.Finish()) {
    return errs::Fail(kErrInvalidProfile);
  }
  return doc;
}

errs::Result<ParsedServerConnection> ParseServerConnectionStructure(std::string_view document) {
  KV_ASSIGN_OR_RETURN(ServerConnectionDocument doc, DecodeServerConnection(document));
  KV_TRY(ServerPublicOriginHost(doc.origin));
  KV_ASSIGN_OR_RETURN(ossl::Certificate ca, ParseServerCA(doc.ca_certificate_pem));
  return ParsedServerConnection{std::move(doc), std::move(ca)};
}

errs::Result<ServerConnection> ParseServerConnection(std::string_view document,
                                                     clock::Instant now) {
  if (clock::IsZero(now)) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(ParsedServerConnection parsed, ParseServerConnectionStructure(document));
  const auto at = std::chrono::floor<std::chrono::seconds>(now);
  if (!parsed.ca.Verify(parsed.ca, at, true, "")) return errs::Fail(kErrInvalidProfile);
  ServerConnection out;
  out.demo = parsed.document.demo;
  out.origin = std::move(parsed.document.origin);
  out.ca_certificate = std::move(parsed.document.ca_certificate_pem);
  return out;
}

errs::Result<std::string> ExportServerConnectionMode(const ServerListener& listener,
                                                     clock::Instant now, bool demo) {
  if (!listener.TLSConfig(now)) return errs::Fail(kErrInvalidProfile);
  ServerConnectionDocument doc;
  doc.demo = demo;
  doc.format = std::string(kConnectionFormat);
  doc.version = 1;
  doc.origin = listener.origin;
  doc.ca_certificate_pem = listener.ca_certificate_pem;
  auto json = jsonx::Encode(doc);
  if (!json || json->size() > kConnectionDocumentCap) return errs::Fail(kErrInvalidProfile);
  return std::move(*json);
}

}  // namespace kalvento::bootstrap
