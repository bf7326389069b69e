#include "platform/gtk/key_watch.hpp"

#include <array>

namespace korvane::platform::gtk {
namespace {

// The keys watched, as JavaScript and as the toolkit name them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> watched_keys{{
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
}};

}  // namespace

std::string key_watch_script()
{
    std::string names;
    for (const auto& [js, toolkit] : watched_keys)
        names += (names.empty() ? "" : ", ") + std::string(js) + ": '" + std::string(toolkit) + "'";
    // Only with Control, Alt or Super held: the arrows alone are the page's
    // and no shortcut's. The event is read again once its dispatch is over
    // (a timer runs after it), when every listener of the page has had it.
    return "(() => {\n  const names = { " + names + " };\n  const handler = '" + key_watch_handler + "';\n" +
           R"JS(  window.addEventListener('keydown', (event) => {
    const name = names[event.key];
    if (!name || !event.isTrusted || !(event.ctrlKey || event.altKey || event.metaKey)) return;
    const report = (event.ctrlKey ? 'c' : '') + (event.shiftKey ? 's' : '') + (event.altKey ? 'a' : '') +
                   (event.metaKey ? 'm' : '') + ':' + name;
    setTimeout(() => {
      if (!event.defaultPrevented) window.webkit.messageHandlers[handler].postMessage(report);
    }, 0);
  }, true);
})();)JS";
}

std::optional<KeyEvent> watched_key(std::string_view report)
{
    const auto colon = report.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = report.substr(colon + 1);
    bool known = false;
    for (const auto& [js, toolkit] : watched_keys) known = known || toolkit == name;
    if (!known) return std::nullopt;
    KeyEvent key{std::string(name)};
    std::string_view modifiers = report.substr(0, colon);
    // Each letter once, in the script's order.
    for (const auto& [letter, held] : std::array<std::pair<char, bool*>, 4>{
             {{'c', &key.control}, {'s', &key.shift}, {'a', &key.alt}, {'m', &key.super}}}) {
        if (!modifiers.empty() && modifiers.front() == letter) {
            *held = true;
            modifiers.remove_prefix(1);
        }
    }
    if (!modifiers.empty() || !(key.control || key.alt || key.super)) return std::nullopt;
    return key;
}

}  // namespace korvane::platform::gtk
