#pragma once

// The scripts that connect the page to the window. The bridge runs in a
// world of its own, in the main frame only, and is the one place that can
// post to the window; the page script places the bound objects, the event
// subscription and the frame operations at window.kalvento and talks to the
// bridge through events on the document, whose details are JSON texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/protocols/window/window_options.h"

namespace kalvento::webview {

std::string BridgeScript();
// The page's window.kalvento for these bound objects.
std::string PageScript(const std::vector<window::BoundObject>& bound);
// Settles the page's call `id` with the window's answer envelope
// ({"ok":true,"value":…} or {"ok":false,"error":"…"}).
std::string ReplyScript(std::int64_t id, const std::string& envelope);
// Dispatches the event with its value (JSON text) to the page's
// subscribers; empty when the value is not JSON.
std::string EventScript(std::string_view name, const std::string& value);

}  // namespace kalvento::webview
