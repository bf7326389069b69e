/*
 * Builds two scripts that together carry text from a page to WebKit message handlers and bring the
 * answers back. The page script turns a call into a numbered window message and keeps its promise
 * under that number. The relay script hears the message, passes the body to the named handler and
 * posts the result back with the same number, which settles the promise. Both embed the same size
 * test and error texts.
 */
#include "platform/gtk/page_channel_scripts.hpp"

#include <cstdio>

namespace korvane::platform::gtk {
namespace {

// A JavaScript string literal holding `text`.
std::string js_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// `const oversizeErrors = new Map([[name, error text], ...]); const
// maxSize = n;` and the
// size test both scripts share. A string's length in UTF-16 units is never
// more than its length in UTF-8 bytes, so a longer one is refused without
// looking at its text; a shorter one is counted, stopping past the limit.
std::string size_check(const std::vector<ChannelScriptEntry>& channels, std::size_t max_size)
{
    std::string errors;
    for (const auto& channel : channels)
        errors +=
            (errors.empty() ? "[" : ", [") + js_string(channel.name) + ", " + js_string(channel.oversize_error) + "]";
    // A UTF-16 unit takes at most three UTF-8 bytes, hence the quick acceptance. With a limit of
    // 10, 3 units pass at once and 11 are refused at once; 4 units are counted, so four two-byte
    // characters (8) pass and four three-byte ones (12) do not. A surrogate pair is two units but
    // four bytes, so the index skips its second half.
    return "  const oversizeErrors = new Map([" + errors + "]);\n  const maxSize = " + std::to_string(max_size) +
           ";\n" +
           R"JS(  const tooLarge = (text) => {
    if (text.length > maxSize) return true;
    if (text.length * 3 <= maxSize) return false;
    let bytes = 0;
    for (let i = 0; i < text.length && bytes <= maxSize; ++i) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) bytes += 1;
      else if (unit < 0x800) bytes += 2;
      else if (unit >= 0xd800 && unit < 0xdc00 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { bytes += 4; ++i; }
      else bytes += 3;
    }
    return bytes > maxSize;
  };
)JS";
}

}  // namespace

std::string channel_page_script(const std::vector<ChannelScriptEntry>& channels, std::size_t max_size)
{
    std::string list;
    for (const auto& channel : channels) list += (list.empty() ? "'" : ",'") + channel.name + "'";
    // Oversize text is rejected before it takes a number. A reply's entry is deleted before its
    // promise settles, so a second reply with that number is ignored; without a reply the promise
    // stays pending.
    return R"JS((() => {
  const pending = new Map();
  let next = 0;
)JS" + size_check(channels, max_size) +
           R"JS(  window.addEventListener('message', (event) => {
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
        const body = String(text);
        if (tooLarge(body)) return Promise.reject(oversizeErrors.get(name));
        return new Promise((resolve, reject) => {
          const id = ++next;
          pending.set(id, { resolve, reject });
          window.postMessage({ korvaneRequest: id, channel: name, body }, '*');
        });
      },
    });
  }
  Object.defineProperty(window, 'korvaneChannels', { value: Object.freeze(channels), enumerable: false });
})();)JS";
}

std::string channel_relay_script(const std::vector<ChannelScriptEntry>& channels, std::size_t max_size)
{
    // Both scripts listen on the same window, so the field names korvaneRequest and korvaneReply
    // tell the directions apart. A request may be posted without the page script, so the channel
    // name and size are tested here too. Each refusal is answered, so that the waiting promise
    // rejects rather than hangs.
    return R"JS((() => {
)JS" + size_check(channels, max_size) +
           R"JS(  const answer = (id, ok, payload) =>
    window.postMessage(ok ? { korvaneReply: id, ok: true, value: String(payload) }
                          : { korvaneReply: id, ok: false, error: String(payload) }, '*');
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || typeof data.korvaneRequest !== 'number') return;
    const handler = window.webkit && window.webkit.messageHandlers[data.channel];
    if (!handler || !oversizeErrors.has(data.channel))
      return answer(data.korvaneRequest, false, 'no channel ' + data.channel);
    const body = String(data.body);
    if (tooLarge(body)) return answer(data.korvaneRequest, false, oversizeErrors.get(data.channel));
    handler.postMessage(body).then(
      (value) => answer(data.korvaneRequest, true, value),
      (error) => answer(data.korvaneRequest, false, error && error.message !== undefined ? error.message : error));
  });
})();)JS";
}

}  // namespace korvane::platform::gtk
