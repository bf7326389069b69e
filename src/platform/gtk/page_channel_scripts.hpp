#pragma once

// The page side of the message channels. WebKit gives script message
// handlers to every frame of the world they are registered in, and tells the
// host nothing about the frame that sent a message; so the handlers live in
// a world of their own that only the top-level document enters, through the
// relay script below, and the page's own world gets a small object that
// talks to the relay with window.postMessage to itself. A message from any
// other window (an embedded frame's postMessage to its parent) is not from
// `window` and is ignored on both sides.
//
// Both scripts refuse a message larger than the channel's limit at once,
// with the channel's error text: the page object before it posts, the relay
// (which a page can reach with a postMessage of its own) before it hands the
// text to WebKit, which would copy it into the application.

#include <cstddef>
#include <string>
#include <vector>

namespace korvane::platform::gtk {

inline constexpr const char* channel_world = "korvane-channels";

struct ChannelScriptEntry {
    std::string name;            // an identifier (checked by the neutral side)
    std::string oversize_error;  // any text
};

// The page's world: window.korvaneChannels.<name>.postMessage(text) -> Promise.
std::string channel_page_script(const std::vector<ChannelScriptEntry>& channels, std::size_t max_size);

// The channel world: forwards requests to the handlers and answers back.
std::string channel_relay_script(const std::vector<ChannelScriptEntry>& channels, std::size_t max_size);

}  // namespace korvane::platform::gtk
