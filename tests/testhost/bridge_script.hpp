#pragma once
// window.__QVSQL__ for a page served by the test host: commands go to /invoke, events arrive
// from /events. A failed command rejects with the plain message string, as in the app window.
// With `--services`, `services` carries the outside addresses the page uses instead of its
// build settings; the app window's bridge never has that member.
#include <string_view>

namespace testhost {

inline constexpr std::string_view kBridgeScript = R"JS(
(() => {
  const handlers = new Map();
  let events = null;
  const connect = () => {
    if (events) return;
    events = new EventSource("/events");
    events.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
    };
  };
  window.__QVSQL__ = {
    async invoke(cmd, args = {}) {
      const response = await fetch("/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const envelope = await response.json();
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    },
    listen(event, handler) {
      connect();
      if (!handlers.has(event)) handlers.set(event, new Set());
      const wrapped = (payload) => handler(payload);
      handlers.get(event).add(wrapped);
      return Promise.resolve(() => handlers.get(event)?.delete(wrapped));
    },
    appVersion() {
      return "@VERSION@";
    },
  };
  const services = @SERVICES@;
  if (services) window.__QVSQL__.services = services;
})();
)JS";

}  // namespace testhost
