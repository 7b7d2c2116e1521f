#include "internal/protocols/webview/webviewtest/page_steps.h"

namespace kalvento::webview::webviewtest {

std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Fetch(const std::string& method, const std::string& path, const std::string& body) {
  std::string script = "const r = await fetch(" + Literal(path) + ", {method: " + Literal(method);
  if (!body.empty()) {
    script += ", headers: {'Content-Type': 'application/json'}, body: " + Literal(body);
  }
  return script + "}); return [r.status, await r.text()];";
}

std::string Shown(const std::string& selector) {
  return "(() => { const e = document.querySelector(" + Literal(selector) +
         "); return !!e && e.getClientRects().length > 0; })()";
}

std::string ButtonLabelled(const std::string& label, const std::string& within) {
  return "[...(" + within + ").querySelectorAll('button')].find((b) => b.innerText.includes(" +
         Literal(label) + ") && !b.disabled && b.getClientRects().length > 0)";
}

std::string Showing(Driver& d, const ctx::Context& c) {
  return d
      .Evaluate(c,
                "return location.pathname + ': ' + "
                "document.body.innerText.replace(/\\s+/g, ' ').slice(0, 600);")
      .value_or("(the page does not answer)");
}

::testing::AssertionResult Did(Driver& d, const ctx::Context& c, const errs::Result<void>& step) {
  if (step) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << step.error().Message() << "\n" << Showing(d, c);
}

errs::Result<void> Await(Driver& d, const ctx::Context& c, const std::string& body) {
  auto [bounded, cancel] = ctx::WithTimeout(c, kStepBound);
  return d.WaitUntil(bounded, body);
}

errs::Result<void> Act(Driver& d, const ctx::Context& c, const std::string& selector,
                       const std::string& action) {
  const std::string element = "const e = document.querySelector(" + Literal(selector) + ");";
  auto [bounded, cancel] = ctx::WithTimeout(c, kStepBound);
  KV_TRY(d.WaitUntil(bounded,
                     element + "return !!e && e.getClientRects().length > 0 && !e.disabled;"));
  KV_TRY(d.Evaluate(bounded, element + action));
  return {};
}

errs::Result<void> Click(Driver& d, const ctx::Context& c, const std::string& selector) {
  return Act(d, c, selector, "e.click();");
}

errs::Result<void> ClickLabelled(Driver& d, const ctx::Context& c, const std::string& label,
                                 const std::string& within) {
  auto [bounded, cancel] = ctx::WithTimeout(c, kStepBound);
  KV_TRY(d.WaitUntil(bounded, "return !!" + ButtonLabelled(label, within) + ";"));
  KV_TRY(d.Evaluate(bounded, ButtonLabelled(label, within) + ".click();"));
  return {};
}

errs::Result<void> Fill(Driver& d, const ctx::Context& c, const std::string& selector,
                        const std::string& value) {
  return Act(d, c, selector,
             "e.focus(); e.value = " + Literal(value) +
                 "; e.dispatchEvent(new Event('input', {bubbles: true}));"
                 "e.dispatchEvent(new Event('change', {bubbles: true}));");
}

errs::Result<void> Choose(Driver& d, const ctx::Context& c, const std::string& selector,
                          const std::string& value) {
  return Act(
      d, c, selector,
      "e.value = " + Literal(value) + "; e.dispatchEvent(new Event('change', {bubbles: true}));");
}

errs::Result<void> Settled(Driver& d, const ctx::Context& c) {
  KV_TRY(d.Evaluate(c,
                    "document.querySelectorAll('[data-sonner-toast] [data-close-button]')"
                    ".forEach((b) => b.click());"));
  KV_TRY(Await(d, c, "return !document.querySelector('[data-sonner-toast]');"));
  KV_TRY(d.Evaluate(c,
                    "await document.fonts.ready;"
                    "await Promise.all(document.getAnimations()"
                    ".filter((a) => a.effect?.getTiming().iterations !== Infinity)"
                    ".map((a) => a.finished.catch(() => {})));"
                    "await new Promise((r) => requestAnimationFrame(() => "
                    "requestAnimationFrame(r)));"));
  return {};
}

}  // namespace kalvento::webview::webviewtest
