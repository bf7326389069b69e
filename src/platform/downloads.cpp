#include "platform/downloads.hpp"

#include "system/private_files.hpp"
#include "text/utf8.hpp"

#include <string>

namespace korvane::platform {
namespace {

// Code points that would change how the name reads or where it goes: C0 and
// C1 controls, DEL, the line and paragraph separators and the bidirectional
// controls (a right-to-left override can make "exe.pdf" read as a PDF).
bool unwanted(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x200e && c <= 0x200f) ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Decodes one code point of valid UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
    i += length;
    return c;
}

bool is_space(char c)
{
    return c == ' ';
}

// Where the extension starts ("report.pdf": at ".pdf"; "a.tar.gz": at
// ".tar.gz"); npos when there is none.
std::size_t extension_start(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    if (dot >= 4 && name.substr(dot - 4, 4) == ".tar" && name.size() - dot <= 5) return dot - 4;
    return dot;
}

// Cuts `text` to at most `bytes`, at a code point boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

std::filesystem::path without_trailing_separator(std::filesystem::path path)
{
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string safe_download_name(std::string_view suggested)
{
    const std::string text = text::decode_utf8_lossy(suggested);
    const std::size_t slash = text.find_last_of("/\\");
    const std::string_view last =
        slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);

    std::string kept;
    for (std::size_t i = 0; i < last.size();) {
        const std::size_t from = i;
        if (!unwanted(next_code_point(last, i))) kept.append(last.substr(from, i - from));
    }
    // No hidden file and no surrounding blanks.
    std::size_t begin = 0;
    while (begin < kept.size() && (kept[begin] == '.' || is_space(kept[begin]))) ++begin;
    std::size_t end = kept.size();
    while (end > begin && is_space(kept[end - 1])) --end;
    std::string name = kept.substr(begin, end - begin);
    if (name.empty()) return std::string(fallback_download_name);

    if (name.size() > max_download_name_bytes) {
        const std::size_t at = extension_start(name);
        const std::string extension = at != std::string::npos && name.size() - at <= 20 ? name.substr(at) : "";
        name = std::string(utf8_prefix(name, max_download_name_bytes - extension.size())) + extension;
    }
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned number)
{
    if (number == 0) return std::string(name);
    const std::size_t at = extension_start(name);
    const std::string_view stem = at == std::string_view::npos ? name : name.substr(0, at);
    const std::string_view extension = at == std::string_view::npos ? std::string_view() : name.substr(at);
    return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

Result<std::filesystem::path> download_folder(const std::optional<std::filesystem::path>& system_folder,
                                              const EnvironmentLookup& environment)
{
    const auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/') {
        if (system_folder && system_folder->is_absolute()) return *system_folder;
        return fail(std::string(no_home_error));
    }
    const std::filesystem::path home_path = without_trailing_separator(*home);
    // xdg-user-dirs names the home directory itself for a folder the user
    // does not want: downloads still get a folder of their own.
    if (system_folder && system_folder->is_absolute() && without_trailing_separator(*system_folder) != home_path)
        return without_trailing_separator(*system_folder);
    return home_path / "Downloads";
}

Result<DownloadStart> DownloadFolder::begin(std::string_view suggested_name)
{
    std::error_code ignored;
    if (!std::filesystem::is_directory(m_folder, ignored)) KORVANE_TRY(system::make_private_directories(m_folder));
    std::string name = safe_download_name(suggested_name);
    // Hidden, and named after the download, so that a user who looks sees
    // what it is; removed or renamed when the download ends.
    KORVANE_TRY_ASSIGN(temporary, system::create_unique_file(m_folder, "." + name + ".", ".part"));
    const DownloadId id = m_next++;
    m_running.emplace(id, Running{std::move(name), *temporary});
    return DownloadStart{id, *temporary};
}

Result<std::filesystem::path> DownloadFolder::finish(DownloadId id)
{
    const auto found = m_running.find(id);
    if (found == m_running.end()) return fail("no such download");
    const Running running = found->second;
    m_running.erase(found);
    for (unsigned number = 0; number < 10000; ++number) {
        const std::filesystem::path target = m_folder / numbered_download_name(running.name, number);
        auto moved = system::move_without_replacing(running.temporary, target);
        if (!moved) {
            system::remove_file(running.temporary);
            return std::unexpected(moved.error());
        }
        if (*moved == system::MoveOutcome::moved) return target;
    }
    system::remove_file(running.temporary);
    return fail("every name for " + running.name + " is taken");
}

void DownloadFolder::abandon(DownloadId id)
{
    const auto found = m_running.find(id);
    if (found == m_running.end()) return;
    system::remove_file(found->second.temporary);
    system::remove_file(found->second.temporary.string() + std::string(web_view_partial_suffix));
    m_running.erase(found);
}

std::optional<std::string> DownloadFolder::name_of(DownloadId id) const
{
    const auto found = m_running.find(id);
    if (found == m_running.end()) return std::nullopt;
    return found->second.name;
}

std::vector<DownloadId> DownloadFolder::running_ids() const
{
    std::vector<DownloadId> ids;
    for (const auto& [id, running] : m_running) ids.push_back(id);
    return ids;
}

}  // namespace korvane::platform
