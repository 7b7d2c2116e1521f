#pragma once

// The steps a window test takes in a page as a person would: wait until a
// control is shown and enabled, then click it, type into it or choose in
// it; wait for the page to be at rest before a snapshot; and say where the
// page is and what it shows when a step fails. Every step waits within a
// bound of its own, so a failed step still leaves a page that answers.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/webview/webviewtest/driver.h"

namespace kalvento::webview::webviewtest {

inline constexpr auto kStepBound = std::chrono::seconds(30);

// A JavaScript string literal of a text.
std::string Literal(const std::string& text);
// A page request through the window's scheme, answering [status, body text].
std::string Fetch(const std::string& method, const std::string& path, const std::string& body = "");
// A script expression: the element is in the page and shown.
std::string Shown(const std::string& selector);
// The first enabled button whose text holds `label`, as a script
// expression (undefined when there is none).
std::string ButtonLabelled(const std::string& label, const std::string& within = "document");

// Where the page is and what it shows.
std::string Showing(Driver& d, const ctx::Context& c);
// A step's outcome; a failed one says where the page is and what it shows.
::testing::AssertionResult Did(Driver& d, const ctx::Context& c, const errs::Result<void>& step);

// Waits within a step's bound until `body` answers true.
errs::Result<void> Await(Driver& d, const ctx::Context& c, const std::string& body);
// Waits until the element is shown and enabled, then runs `action` with it
// as `e` in the page.
errs::Result<void> Act(Driver& d, const ctx::Context& c, const std::string& selector,
                       const std::string& action);
errs::Result<void> Click(Driver& d, const ctx::Context& c, const std::string& selector);
// Clicks the first enabled button labelled so, once there is one.
errs::Result<void> ClickLabelled(Driver& d, const ctx::Context& c, const std::string& label,
                                 const std::string& within = "document");
// Types into a field as the views hear it: the value, then its events.
errs::Result<void> Fill(Driver& d, const ctx::Context& c, const std::string& selector,
                        const std::string& value);
// Chooses a value of a select.
errs::Result<void> Choose(Driver& d, const ctx::Context& c, const std::string& selector,
                          const std::string& value);
// Closes the notices of earlier steps and waits for the fonts and the
// finite animations, so that a snapshot shows the view itself at rest.
errs::Result<void> Settled(Driver& d, const ctx::Context& c);

}  // namespace kalvento::webview::webviewtest
