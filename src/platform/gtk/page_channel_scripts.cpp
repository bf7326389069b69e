#include "platform/gtk/page_channel_scripts.hpp"

namespace korvane::platform::gtk {

std::string channel_page_script(const std::vector<std::string>& names)
{
    // Channel names are identifiers (checked by the neutral side), so they
    // go into the script as they are.
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "'" : ",'") + name + "'";
    return R"JS((() => {
  const pending = new Map();
  let next = 0;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || typeof data.korvaneReply !== 'number') return;
    const waiting = pending.get(data.korvaneReply);
    if (!waiting) return;
    pending.delete(data.korvaneReply);
    if (data.ok) waiting.resolve(data.value); else waiting.reject(data.error);
  });
  const channels = {};
  for (const name of [)JS" +
           list + R"JS(]) {
    channels[name] = Object.freeze({
      postMessage(text) {
        return new Promise((resolve, reject) => {
          const id = ++next;
          pending.set(id, { resolve, reject });
          window.postMessage({ korvaneRequest: id, channel: name, body: String(text) }, '*');
        });
      },
    });
  }
  Object.defineProperty(window, 'korvaneChannels', { value: Object.freeze(channels), enumerable: false });
})();)JS";
}

std::string channel_relay_script()
{
    return R"JS((() => {
  const answer = (id, ok, payload) =>
    window.postMessage(ok ? { korvaneReply: id, ok: true, value: String(payload) }
                          : { korvaneReply: id, ok: false, error: String(payload) }, '*');
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || typeof data.korvaneRequest !== 'number') return;
    const handler = window.webkit && window.webkit.messageHandlers[data.channel];
    if (!handler) return answer(data.korvaneRequest, false, 'no channel ' + data.channel);
    handler.postMessage(String(data.body)).then(
      (value) => answer(data.korvaneRequest, true, value),
      (error) => answer(data.korvaneRequest, false, error && error.message !== undefined ? error.message : error));
  });
})();)JS";
}

}  // namespace korvane::platform::gtk
