/*
 * Works out which program to start once the bundle has been replaced, with which arguments, and
 * starts it. The running argv is first filtered by relaunch_arguments; the Linux and macOS
 * builders then pair the result with program paths, taking names from the bundle's marker or its
 * Info.plist where they can be read. Unreadable or unsuitable metadata yields no name, and the
 * builders go on to another path instead of failing. start_first takes the finished commands in
 * order and stops at the first that spawns.
 */
#include "update/relaunch.hpp"

#include "links/sign_in_link.hpp"
#include "system/spawn.hpp"
#include "update/bundle_location.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace korvane::update {
namespace {

namespace fs = std::filesystem;

char ascii_lower(char c)
{
    // Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
    // unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string> read_small_file(const fs::path& path)
{
    std::error_code code;
    // The size limit holds for both the marker and Info.plist, and is tested before anything is
    // read into memory. A failing size query sets code, so it ends here as well.
    if (!fs::is_regular_file(path, code) || fs::file_size(path, code) > bundle_marker_max_size || code)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string xml_unescape(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    // A single pass, so text produced by one replacement is not read again: &amp;lt; becomes &lt;
    // and not <. Numeric references and unknown entities are copied as they stand.
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.substr(i).starts_with(entity)) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

// When the argument parses as a URL its scheme alone decides; the prefix comparison below serves
// text the parser rejects.
bool is_sign_in_link(std::string_view argument)
{
    // As the link receiver of the new instance would read it: its URL parser
    // also drops tabs and line feeds anywhere in the text.
    if (const auto link = url::parse(argument)) return link->scheme() == links::sign_in_scheme;
    // Not a link it would take; one that begins like a sign-in link (after
    // the controls and spaces the parser would strip) may still hold a token.
    while (!argument.empty() && static_cast<unsigned char>(argument.front()) <= 0x20) argument.remove_prefix(1);
    constexpr std::string_view prefix = "korvane:";
    // Guards the indexing in the loop below, which reads as many characters as the prefix has.
    if (argument.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(argument[i]) != prefix[i]) return false;
    return true;
}

bool is_sign_in_callback(std::string_view argument)
{
    const auto address = url::parse(argument);
    if (!address) return false;
    const url::NameValueList pairs = url::parse_urlencoded(address->query_component().value_or(""));
    if (std::ranges::none_of(pairs, [](const auto& pair) { return pair.first == links::token_name; })) return false;
    // Decoding comes before lower-casing so that encoded letters are folded too: /%41b/ becomes
    // /Ab/, then /ab/, and loses its final slash to give /ab. A lone "/" is kept. For a match,
    // links::callback_path itself has to be lower-case and without a trailing slash.
    std::string path = url::percent_decode(address->pathname());
    for (char& c : path) c = ascii_lower(c);
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path == links::callback_path;
}

std::vector<std::string> relaunch_arguments(std::span<const std::string> running_argv)
{
    std::vector<std::string> out;
    // Starts at 1 to leave out the program path; an empty argv gives an empty list. Arguments are
    // judged one by one, so an option standing before a dropped link stays.
    for (std::size_t i = 1; i < running_argv.size(); ++i)
        if (!is_sign_in_link(running_argv[i]) && !is_sign_in_callback(running_argv[i])) out.push_back(running_argv[i]);
    return out;
}

std::optional<std::string> marker_executable(const fs::path& bundle_location)
{
    const auto content = read_small_file(bundle_location / bundle_marker_file);
    if (!content) return std::nullopt;
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
    // next check covers both cases.
    const nlohmann::json value = nlohmann::json::parse(*content, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("executable");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const std::string name = it->get<std::string>();
    // A plain file name inside the bundle, nothing else.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    // Having no slash matters to callers that join the name to the bundle path: an absolute path
    // would replace the bundle path in that join, and ".." would leave it.
    return name;
}

std::vector<LaunchCommand> linux_relaunch_candidates(const fs::path& bundle_location,
                                                     const fs::path& original_executable,
                                                     std::span<const std::string> running_argv)
{
    const std::vector<std::string> arguments = relaunch_arguments(running_argv);
    // Nothing is checked for existence here; start_first finds that out by trying. The marker may
    // name the launcher itself, in which case the same command is listed twice.
    std::vector<LaunchCommand> out{{bundle_location / launcher_name, arguments}};
    if (const auto named = marker_executable(bundle_location)) out.push_back({bundle_location / *named, arguments});
    out.push_back({original_executable, arguments});
    return out;
}

std::vector<std::string> macos_open_arguments(const fs::path& bundle, std::span<const std::string> running_argv)
{
    // -n asks for a new instance even while this one is still running, and what follows --args
    // goes to the application instead of being read by open.
    std::vector<std::string> out{"-n", bundle.native(), "--args"};
    for (std::string& argument : relaunch_arguments(running_argv)) out.push_back(std::move(argument));
    return out;
}

std::optional<fs::path> macos_bundle_of(const fs::path& executable)
{
    // Decided from the path text without touching the disk: /Applications/X.app/Contents/MacOS/x
    // gives /Applications/X.app.
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    // A relative Contents/MacOS/x has the right directory names but nothing before them to call
    // the bundle.
    if (contents.parent_path().empty()) return std::nullopt;
    return contents.parent_path();
}

std::optional<std::string> plist_bundle_executable(std::string_view plist)
{
    // A plain text search, not an XML parse: it takes the first occurrence of the key in exactly
    // this spelling and expects its value straight after it.
    constexpr std::string_view key = "<key>CFBundleExecutable</key>";
    const std::size_t at = plist.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = plist.substr(at + key.size());
    // Property lists normally put the value on its own indented line, so blanks and line ends
    // between key and value are skipped. Anything else before <string>, a comment included, gives
    // no name.
    while (!rest.empty() &&
           (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
        rest.remove_prefix(1);
    constexpr std::string_view open = "<string>";
    constexpr std::string_view close = "</string>";
    if (!rest.starts_with(open)) return std::nullopt;
    rest.remove_prefix(open.size());
    const std::size_t end = rest.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    std::string name = xml_unescape(rest.substr(0, end));
    // Tested on the unescaped text, the form in which the name is joined to the path.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return name;
}

LaunchCommand macos_fallback_command(const fs::path& executable, std::span<const std::string> running_argv)
{
    std::vector<std::string> arguments = relaunch_arguments(running_argv);
    // Falls through to the executable itself when the path is not in a bundle, the list cannot be
    // read or it names nothing usable. The arguments are moved in just one of the two returns, so
    // they are still whole at the last one.
    if (const auto bundle = macos_bundle_of(executable)) {
        if (const auto plist = read_small_file(*bundle / "Contents" / "Info.plist")) {
            if (const auto name = plist_bundle_executable(*plist))
                return {*bundle / "Contents" / "MacOS" / *name, std::move(arguments)};
        }
    }
    return {executable, std::move(arguments)};
}

namespace {

Result<pid_t> start_with(const LaunchCommand& command, std::optional<std::span<const std::string>> environment)
{
    // The program path goes in as argv[0], which relaunch_arguments dropped from the old argv.
    std::vector<std::string> argv{command.program.native()};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    // Its own session: the new instance outlives this one and its terminal
    // group. Descriptors 0-2 stay; everything else of ours is closed.
    const auto started = system::spawn(command.program.native(), argv,
                                       {.mode = system::SpawnMode::child,
                                        .new_session = true,
                                        .streams = system::StandardStreams::inherited,
                                        .environment = environment});
    // Putting the program in front tells the reader which candidate the reason belongs to, since
    // start_first_with keeps one failure.
    if (!started) return fail(command.program.native() + ": " + started.error().description);
    return started->pid;
}

Result<pid_t> start_first_with(std::span<const LaunchCommand> candidates,
                               std::optional<std::span<const std::string>> environment)
{
    // Returned as it is only when there are no candidates; otherwise it is overwritten by the
    // first attempt. Earlier failures are lost, and the caller sees the last one.
    Result<pid_t> last = fail("nothing to start");
    for (const LaunchCommand& candidate : candidates) {
        last = start_with(candidate, environment);
        if (last) return last;
    }
    return last;
}

}  // namespace

Result<pid_t> start_first(std::span<const LaunchCommand> candidates)
{
    // No value, as opposed to an empty list, stands for this process's own environment.
    return start_first_with(candidates, std::nullopt);
}

Result<pid_t> start_first(std::span<const LaunchCommand> candidates, std::span<const std::string> environment)
{
    // The list is handed on as a value even when it is empty, so an empty one does not turn into
    // the inherited environment.
    return start_first_with(candidates, environment);
}

}  // namespace korvane::update
