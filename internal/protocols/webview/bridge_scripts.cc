#include "internal/protocols/webview/bridge_scripts.h"

#include "internal/platform/jsonx/writer.h"

namespace kalvento::webview {

std::string BridgeScript() {
  return R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kalvento;
  if (!handler) return;
  const failed = (text) => JSON.stringify({ ok: false, error: text });
  const reply = (id, answer) =>
    document.dispatchEvent(new CustomEvent('kalvento:reply', { detail: JSON.stringify({ id, answer }) }));
  // The window answers each call later with a reply of its own (ReplyScript).
  document.addEventListener('kalvento:call', (event) => {
    const request = event.detail;
    if (typeof request !== 'string') return;
    let id;
    try {
      id = JSON.parse(request).id;
    } catch {
      return;
    }
    if (!Number.isSafeInteger(id)) return;
    try {
      handler.postMessage(request);
    } catch (err) {
      reply(id, failed('internal.unavailable'));
    }
  });
})();
)js";
}

std::string PageScript(const std::vector<window::BoundObject>& bound) {
  jsonx::Writer objects(jsonx::WriteOptions{.strings = jsonx::StringMode::kEscapeHTML});
  objects.BeginArray();
  for (const window::BoundObject& object : bound) {
    objects.BeginArray().String(object.package).String(object.type).BeginArray();
    for (const window::BoundMethod& method : object.methods) objects.String(method.name);
    objects.EndArray().EndArray();
  }
  objects.EndArray();
  // Names are plain texts; the list always has a JSON form.
  const std::string list = std::move(objects).Finish().value();
  return "(() => {\n  'use strict';\n  const OBJECTS = " + list + ";\n" + R"js(
  if (window.kalvento) return;
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener('kalvento:reply', (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch {
      return;
    }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    let answer;
    try {
      answer = JSON.parse(reply.answer);
    } catch {
      answer = { ok: false, error: 'internal.unavailable' };
    }
    if (answer.ok === true) waiting.resolve(answer.value);
    else waiting.reject(typeof answer.error === 'string' ? answer.error : 'internal.unavailable');
  });
  document.addEventListener('kalvento:event', (event) => {
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    for (const callback of [...(listeners.get(message.name) || [])]) {
      try {
        callback(message.value);
      } catch (err) {
        console.error(err);
      }
    }
  });
  const call = (object, method, args) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(
        new CustomEvent('kalvento:call', { detail: JSON.stringify({ id, object, method, args }) }),
      );
    });
  const root = {};
  for (const [pkg, type, methods] of OBJECTS) {
    const object = {};
    for (const method of methods) object[method] = (...args) => call(pkg + '.' + type, method, args);
    root[pkg] = root[pkg] || {};
    root[pkg][type] = Object.freeze(object);
  }
  for (const pkg of Object.keys(root)) Object.freeze(root[pkg]);
  root.events = Object.freeze({
    on(name, callback) {
      if (typeof callback !== 'function') return () => undefined;
      const list = listeners.get(name) || [];
      list.push(callback);
      listeners.set(name, list);
      return () => {
        const now = listeners.get(name) || [];
        const at = now.indexOf(callback);
        if (at >= 0) now.splice(at, 1);
      };
    },
    off(name) {
      listeners.delete(name);
    },
  });
  root.frame = Object.freeze({
    reload() {
      void call('frame', 'reload', []).catch(() => undefined);
    },
    openExternal(url) {
      void call('frame', 'openExternal', [String(url)]).catch(() => undefined);
    },
    writeClipboard(text) {
      return call('frame', 'writeClipboard', [String(text)]);
    },
  });
  Object.defineProperty(window, 'kalvento', { value: Object.freeze(root), enumerable: false });
})();
)js";
}

namespace {

// Dispatches a document event whose detail is the JSON text of one object,
// as the page script reads it; empty when the writer failed.
std::string DispatchScript(std::string_view event, jsonx::Writer detail) {
  auto text = std::move(detail).Finish();
  if (!text) return {};
  std::string literal;
  jsonx::AppendString(literal, *text, jsonx::StringMode::kEscapeHTML);
  return "document.dispatchEvent(new CustomEvent('" + std::string(event) +
         "', { detail: " + literal + " }));";
}

}  // namespace

std::string ReplyScript(std::int64_t id, const std::string& envelope) {
  jsonx::Writer reply;
  reply.BeginObject().Key("id").Int(id).Key("answer").String(envelope).EndObject();
  return DispatchScript("kalvento:reply", std::move(reply));
}

std::string EventScript(std::string_view name, const std::string& value) {
  jsonx::Writer message;
  message.BeginObject().Key("name").String(name).Key("value").CompactValue(value).EndObject();
  return DispatchScript("kalvento:event", std::move(message));
}

}  // namespace kalvento::webview
