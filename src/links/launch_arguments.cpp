/*
 * Packs a command line into a memory file before exec and unpacks it afterwards, with the
 * descriptor's number as the link between the two sides. The sending side must keep the returned
 * file open until exec, because the option holds nothing but that number. On the receiving side, a
 * check that fails leaves argc and argv untouched.
 */
#include "links/launch_arguments.hpp"

#include "system/memory_file.hpp"

#include <charconv>
#include <optional>

namespace korvane::links {

Result<PassedArguments> pass_launch_arguments(std::span<const std::string> arguments)
{
    std::string bytes;
    for (const auto& argument : arguments) {
        bytes += argument;
        bytes += '\0';
    }
    KORVANE_TRY_ASSIGN(file, system::sealed_memory_file("korvane-launch-arguments", bytes));
    KORVANE_TRY(system::keep_across_exec(file->get()));
    std::string option = std::string(launch_arguments_option) + std::to_string(file->get());
    return PassedArguments{std::move(*file), std::move(option)};
}

std::optional<std::vector<std::string>> decode_launch_arguments(std::string_view bytes)
{
    // The final NUL means find succeeds on every pass, so end + 1 stays in range. "a", NUL, NUL
    // gives "a" and "".
    if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> arguments;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        arguments.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return arguments;
}

void adopt_launch_arguments(int& argc, char**& argv)
{
    if (argc != 2 || argv[1] == nullptr) return;
    const std::string_view option(argv[1]);
    if (!option.starts_with(launch_arguments_option)) return;
    const std::string_view number = option.substr(launch_arguments_option.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    // The whole text must be a number: "7" passes, "7x" does not. Descriptors 0 to 2 are the
    // standard streams and must not be closed here.
    if (error != std::errc() || end != number.data() + number.size() || fd < 3) return;
    // Taken over whether or not it holds what we expect: it must not reach
    // the programs this one starts.
    const system::UniqueFd file(fd);
    const auto bytes = system::read_sealed_memory_file(file.get());
    if (!bytes) return;
    auto decoded = decode_launch_arguments(*bytes);
    if (!decoded) return;

    // Kept for the life of the process, as argv would be.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts = std::move(*decoded);
    pointers.clear();
    // Pointers are taken once texts has its final contents; changing it later could leave them
    // dangling.
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(texts.size());
    argv = pointers.data();
}

}  // namespace korvane::links
