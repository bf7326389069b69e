// For bench/run-startup: prints the start-up and memory settings the app's
// GTK layer applies, one "name: value" a line; with --page-object-script,
// the app's document-start script instead, so that the floor program runs
// the very same one; with --fair-floor DIR, the floor options that make the
// floor do the app's whole web work (its scripts, as the app's own functions
// write them, in the app's order and worlds, its channel and reply handler,
// its own web context and scheme, its web view settings), the scripts
// written into DIR.
#include "build_settings.hpp"
#include "config/assets.hpp"
#include "platform/gtk/key_watch.hpp"
#include "platform/gtk/page_channel_scripts.hpp"
#include "platform/gtk/performance_settings.hpp"
#include "platform/page_channel.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/messages.hpp"
#include "shell/page_object.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

int print_fair_floor(const std::string& dir)
{
    using namespace korvane;
    const std::string channel(shell::bridge_channel);
    const std::string world = platform::gtk::channel_world;
    // The order the main window gives them to its view: the channels' scripts
    // first, then the document-start script that uses them.
    // The bridge channel as the main window declares it, with its size limit.
    const std::vector<platform::gtk::ChannelScriptEntry> channels = {
        {channel, std::string(shell::messages::invalid_request)}};
    const struct {
        std::string file, world, text;
    } scripts[] = {
        // The key watch first, as the view adds it, in its own world (the app
        // puts it into every frame; the bench's page has only the top one,
        // and no key is pressed, so its handler is not registered here).
        {dir + "/key-watch.js", platform::gtk::key_watch_world, platform::gtk::key_watch_script()},
        {dir + "/channel-page.js", "", platform::gtk::channel_page_script(channels, platform::max_page_message_size)},
        {dir + "/channel-relay.js", world,
         platform::gtk::channel_relay_script(channels, platform::max_page_message_size)},
        {dir + "/document-start.js", "", shell::main_window_script(build::version)},
    };
    for (const auto& script : scripts) {
        if (!write_file(script.file, script.text)) {
            std::fprintf(stderr, "cannot write %s\n", script.file.c_str());
            return 1;
        }
        if (script.world.empty())
            std::printf("--script=%s\n", script.file.c_str());
        else
            std::printf("--world-script=%s=%s\n", script.world.c_str(), script.file.c_str());
    }
    std::printf("--channel=%s=%s\n", channel.c_str(), world.c_str());
    std::printf("--own-context\n");
    std::printf("--scheme=%.*s\n", static_cast<int>(config::local_content_scheme.size()),
                config::local_content_scheme.data());
    // The web view settings the WebKit module sets besides the tuned ones
    // (those are printed by the plain mode and mapped by the runner).
    std::printf("--setting=enable-developer-extras=0\n");
    std::printf("--setting=javascript-can-open-windows-automatically=1\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "--page-object-script") {
        std::fputs(korvane::shell::page_object_script(korvane::build::version).c_str(), stdout);
        return 0;
    }
    if (argc > 2 && std::string_view(argv[1]) == "--fair-floor") return print_fair_floor(argv[2]);
    for (const auto& [name, value] : korvane::platform::gtk::performance_settings_in_use())
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    return 0;
}
