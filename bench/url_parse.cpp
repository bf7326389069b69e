// Parsing speed of korvane::url::parse beside libcurl's URL API and GLib's
// g_uri_parse, on the same inputs:
//   - the absolute inputs (no base) of the web-platform-tests urltestdata
//     that all three parsers accept;
//   - 10,000 studio, checkout and sign-in URLs generated from a fixed seed.
// Each parser takes every URL of a corpus in turn; a round is timed as a
// whole, and the best of several rounds is reported as ns per URL and MB/s of
// input.
//
// usage: korvane_bench_url_parse <path to urltestdata.json> [rounds [parser]]
// (naming a parser, e.g. "korvane", times only that one: for profiling)

#include "url/url.hpp"
#include "wpt_data.hpp"

#include <curl/curl.h>
#include <fmt/core.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results alive so the compiler cannot drop the work.
volatile std::size_t sink = 0;

bool korvane_accepts(const std::string& input)
{
    auto url = korvane::url::parse(input);
    if (!url) return false;
    sink = sink + url->scheme().size() + url->has_opaque_path();
    return true;
}

// libcurl: one CURLU handle reused for every URL (a fresh handle per URL only
// adds an allocation); CURLU_NON_SUPPORT_SCHEME so that korvane: and other
// schemes curl was not built for are parsed too.
class CurlParser {
public:
    CurlParser() : m_handle(curl_url()) {}
    ~CurlParser() { curl_url_cleanup(m_handle); }
    CurlParser(const CurlParser&) = delete;
    CurlParser& operator=(const CurlParser&) = delete;

    bool accepts(const std::string& input)
    {
        return curl_url_set(m_handle, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }

private:
    CURLU* m_handle;
};

// GLib: g_uri_parse with G_URI_FLAGS_NONE gives a GUri with every component,
// as our parser gives a Url; the object is freed again.
bool glib_accepts(const std::string& input)
{
    GUri* uri = g_uri_parse(input.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    sink = sink + (g_uri_get_path(uri) != nullptr);
    g_uri_unref(uri);
    return true;
}

std::vector<std::string> wpt_corpus(const char* path, CurlParser& curl)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fmt::print(stderr, "url_parse: cannot read {}\n", path);
        std::exit(2);
    }
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json data;
    try {
        data = nlohmann::json::parse(korvane::wpt::replace_lone_surrogates(text.str()));
    } catch (const nlohmann::json::exception& e) {
        fmt::print(stderr, "url_parse: {}: {}\n", path, e.what());
        std::exit(2);
    }
    std::vector<std::string> corpus;
    for (const auto& c : data) {
        if (!c.is_object() || !c.contains("base") || !c.at("base").is_null()) continue;
        const std::string input = c.at("input").get<std::string>();
        if (input.find('\0') != std::string::npos) continue;  // C strings for curl and GLib
        if (korvane_accepts(input) && curl.accepts(input) && glib_accepts(input)) corpus.push_back(input);
    }
    return corpus;
}

// Realistic addresses: the studio (projects, scenes, assets, queries,
// fragments; sometimes a staging host with a port or percent-escapes), the
// payment provider's hosted checkout (long session ids and fragments) and
// sign-in links of the app's own scheme.
std::vector<std::string> generated_corpus(std::size_t count)
{
    std::mt19937_64 random(0x6b6f7276616e65);  // fixed seed: the same corpus every run
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto token = [&](std::size_t length, std::string_view alphabet) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(alphabet.size())]);
        return out;
    };
    constexpr std::string_view base62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::string_view base64url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    constexpr std::string_view hex = "0123456789abcdef";
    const std::vector<std::string> sections = {"projects", "scenes", "assets", "templates", "settings", "team"};
    const std::vector<std::string> tabs = {"timeline", "storyboard", "audio", "export", "comments"};
    const std::vector<std::string> names = {"Launch%20video", "intro-cut", "final_v2", "B%C3%BCro-tour", "teaser"};

    std::vector<std::string> corpus;
    corpus.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t kind = pick(100);
        std::string url;
        if (kind < 55) {
            url = pick(10) == 0 ? fmt::format("https://staging-{}.studio.korvane.app:8443", pick(20))
                                : std::string("https://studio.korvane.app");
            url += fmt::format("/{}/{}", sections[pick(sections.size())], token(12, base62));
            if (pick(2) == 0) url += fmt::format("/scenes/{}/{}", pick(400), names[pick(names.size())]);
            if (pick(3) != 0) url += fmt::format("?tab={}&zoom={}.{}", tabs[pick(tabs.size())], pick(4), pick(100));
            if (pick(4) == 0) url += fmt::format("&t={}", pick(100000));
            if (pick(5) == 0) url += fmt::format("#clip-{}", pick(5000));
        } else if (kind < 80) {
            url = fmt::format("https://checkout.stripe.com/c/pay/cs_live_{}", token(58, base62));
            url += "#" + token(120, base62);
        } else {
            url = fmt::format("korvane://auth/callback?token={}", token(43, base64url));
            if (pick(2) == 0) url += fmt::format("&state={}", token(32, hex));
        }
        corpus.push_back(std::move(url));
    }
    return corpus;
}

struct Figure {
    double ns_per_url;
    double mb_per_s;
};

// Best time of one pass over the corpus, in nanoseconds, kept per parser and
// corpus across rounds.
class Timing {
public:
    explicit Timing(const std::vector<std::string>& corpus) : m_corpus(corpus)
    {
        for (const auto& s : corpus) m_bytes += s.size();
        // Enough passes per round that a round takes some milliseconds.
        m_repeat = std::max<int>(1, static_cast<int>(100000 / std::max<std::size_t>(corpus.size(), 1)));
    }

    void round(const std::function<bool(const std::string&)>& parse)
    {
        const auto start = Clock::now();
        std::size_t accepted = 0;
        for (int k = 0; k < m_repeat; ++k)
            for (const auto& s : m_corpus) accepted += parse(s) ? 1 : 0;
        const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        sink = sink + accepted;
        m_best = std::min(m_best, elapsed / m_repeat);
    }

    Figure figure() const
    {
        return {m_best / static_cast<double>(m_corpus.size()), static_cast<double>(m_bytes) / (m_best / 1e9) / 1e6};
    }

private:
    const std::vector<std::string>& m_corpus;
    std::size_t m_bytes = 0;
    int m_repeat = 1;
    double m_best = std::numeric_limits<double>::max();
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "usage: {} <urltestdata.json> [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    {
        CurlParser curl;
        const auto wpt = wpt_corpus(argv[1], curl);
        const auto generated = generated_corpus(10000);
        for (const auto& s : generated) {
            if (!korvane_accepts(s) || !curl.accepts(s) || !glib_accepts(s)) {
                fmt::print(stderr, "url_parse: a generated URL is refused: {}\n", s);
                return 1;
            }
        }
        auto bytes = [](const std::vector<std::string>& c) {
            std::size_t n = 0;
            for (const auto& s : c) n += s.size();
            return n;
        };
        fmt::print("corpus A: {} WPT inputs (absolute, accepted by all three), {} bytes\n", wpt.size(), bytes(wpt));
        fmt::print("corpus B: {} generated studio, checkout and sign-in URLs, {} bytes\n", generated.size(),
                   bytes(generated));
        fmt::print("best of {} rounds; libcurl and GLib get C strings, korvane::url::parse a std::string\n\n", rounds);

        struct Candidate {
            std::string name;
            std::function<bool(const std::string&)> parse;
        };
        const std::vector<Candidate> candidates = {
            {"korvane::url::parse", korvane_accepts},
            {"libcurl curl_url_set (reused CURLU)", [&curl](const std::string& s) { return curl.accepts(s); }},
            {"GLib g_uri_parse (G_URI_FLAGS_NONE)", glib_accepts},
        };
        // Rounds go round the parsers in turn, so that a busy machine slows
        // all of them alike; each keeps its best round.
        const std::string only = argc > 3 ? argv[3] : "";
        std::vector<std::pair<Timing, Timing>> timings;
        for (std::size_t i = 0; i < candidates.size(); ++i) timings.emplace_back(Timing(wpt), Timing(generated));
        for (int r = 0; r < rounds; ++r) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (!only.empty() && candidates[i].name.find(only) == std::string::npos) continue;
                timings[i].first.round(candidates[i].parse);
                timings[i].second.round(candidates[i].parse);
            }
        }
        fmt::print("{:<38} {:>12} {:>10} {:>12} {:>10}\n", "parser", "A ns/URL", "A MB/s", "B ns/URL", "B MB/s");
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!only.empty() && candidates[i].name.find(only) == std::string::npos) continue;
            const Figure a = timings[i].first.figure();
            const Figure b = timings[i].second.figure();
            fmt::print("{:<38} {:>12.1f} {:>10.1f} {:>12.1f} {:>10.1f}\n", candidates[i].name, a.ns_per_url, a.mb_per_s,
                       b.ns_per_url, b.mb_per_s);
        }
    }
    curl_global_cleanup();
    return 0;
}
