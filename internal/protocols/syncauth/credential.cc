#include "internal/protocols/syncauth/credential.h"

#include "internal/platform/jsonx/writer.h"

namespace kalvento::syncauth {

Credential New(std::string_view text) { return Credential::Of(text); }

void JsonWrite(jsonx::Writer& w, const Credential&) { w.Null(); }

}  // namespace kalvento::syncauth
