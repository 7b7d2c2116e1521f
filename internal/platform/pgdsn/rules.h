#pragma once

// The character and host rules behind the connection-string checks; used only
// inside this component.

#include <string_view>

namespace kalvento::pgdsn {

// Whether the host is this machine without any name lookup: a loopback IP
// literal (127.0.0.0/8, ::1 or 127.0.0.0/8 mapped into IPv6) without zone, or
// "localhost" in any letter case.
bool LoopbackHost(std::string_view host);

// Whether the host is an IP literal without zone, or a DNS name of at most 253
// characters (an optional trailing dot included) whose labels have 1 to 63
// ASCII letters, digits and hyphens and neither begin nor end with a hyphen.
bool ValidHost(std::string_view host);

// Whether the UTF-8 text holds a code point U+0000..U+001F or U+007F..U+009F.
bool HasControl(std::string_view text);

}  // namespace kalvento::pgdsn
