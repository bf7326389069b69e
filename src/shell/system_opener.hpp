#pragma once

// The operating system's opener: the program that hands a web address to the
// user's default browser. On Linux that is `xdg-open`.

#include "error.hpp"
#include "url/url.hpp"

#include <memory>
#include <string>
#include <vector>

namespace korvane::shell {

class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Starts the opener for `target` and returns at once; the error is the
    // system's description of why it could not be started.
    virtual Result<void> open(const url::Url& target) = 0;
};

// Starts `program` (looked up on PATH unless it contains a '/') with the URL
// as its only argument, detached as system/spawn.hpp describes: without a
// shell, standard streams on /dev/null, not our child, nothing waiting for it.
// `withheld` names environment variables that this process set for its own
// window layer; they are left out of the opener's environment so that they
// never reach the user's browser.
class SpawningOpener final : public SystemOpener {
public:
    explicit SpawningOpener(std::string program, std::vector<std::string> withheld = {})
        : m_program(std::move(program)), m_withheld(std::move(withheld))
    {}
    Result<void> open(const url::Url& target) override;

private:
    std::string m_program;
    std::vector<std::string> m_withheld;
};

// Starts `inner`'s opener on a thread of its own and returns at once: the
// opener forks (twice) a process as large as the window's, which holds the
// caller for a few hundred milliseconds on a loaded machine, and the caller
// is the main thread. A failure to start is written as open_in_browser
// writes it; the error returned is only that no thread could be started.
class BackgroundOpener final : public SystemOpener {
public:
    explicit BackgroundOpener(std::shared_ptr<SystemOpener> inner) : m_inner(std::move(inner)) {}
    Result<void> open(const url::Url& target) override;

private:
    std::shared_ptr<SystemOpener> m_inner;
};

// The platform's opener: `xdg-open` on Linux, without the variables in `withheld`.
std::shared_ptr<SystemOpener> system_opener(std::vector<std::string> withheld = {});

// Hands `target` to `opener`; when it cannot be started, writes the
// one-line message to standard error. Nothing else happens either way.
void open_in_browser(const url::Url& target, SystemOpener& opener);

}  // namespace korvane::shell
