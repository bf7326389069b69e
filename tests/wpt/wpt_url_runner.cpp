// Runs web-platform-tests URL data files against korvane::url:
//   urltestdata form: {"input", "base", "href", "protocol", ...} or {"failure": true}
//   toascii form:     {"input", "output"} (output null for failure)
//   percent-encoding form: {"input", "output": {encoding: text}} (UTF-8 only)
// Each file's form is told by its entries. Ends with "N passed, M failed";
// exits non-zero when a case fails that is not a known failure.

#include "url/url.hpp"
#include "wpt_data.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace url = korvane::url;

// Cases that Debian 12's ICU cannot pass (see README.md, "URL conformance"):
// ICU 72 carries the IDNA mapping data of Unicode 15.0, and these inputs
// depend on changes made in Unicode 15.1 and 16.0. Keyed as the report prints
// them.
const std::set<std::string> known_failures = {
    R"(toascii "look\u180eout.net")",  // U+180E: disallowed in 15.0, ignored since
    R"(toascii "look\u206bout.net")",  // U+206B: disallowed in 15.0, ignored since
    R"(toascii "\u04c0.com")",         // U+04C0: disallowed in 15.0, valid in 16.0
    R"(toascii "\ud87e\udc68.com")",   // U+2F868: disallowed in 15.0, mapped to U+36FC in 16.0
    R"(toascii "\u2183.com")",         // U+2183: disallowed in 15.0, valid in 16.0
    R"(toascii "\u1e9e.com")",         // U+1E9E: mapped to "ss" in 15.0, to U+00DF since 15.1
    R"(toascii "\u1e9e.foo.com")",
};

struct Tally {
    int passed = 0;
    int failed = 0;
    int unexpected = 0;
};

std::string quoted(const std::string& s)
{
    return json(s).dump(-1, ' ', true);
}

void report(Tally& tally, const std::string& key, const std::vector<std::string>& problems)
{
    if (problems.empty()) {
        ++tally.passed;
        if (known_failures.count(key)) std::cout << "NOTE known failure now passes: " << key << "\n";
        return;
    }
    ++tally.failed;
    const bool known = known_failures.count(key) != 0;
    if (!known) ++tally.unexpected;
    std::cout << (known ? "KNOWN FAIL " : "FAIL ") << key << "\n";
    for (const auto& p : problems) std::cout << "    " << p << "\n";
}

void check(std::vector<std::string>& problems, const char* what, const std::string& got, const std::string& expected)
{
    if (got != expected)
        problems.push_back(std::string(what) + ": got " + quoted(got) + ", expected " + quoted(expected));
}

// url/url-constructor.any.js and url-origin.any.js: new URL(input, base).
void run_urltestdata_case(Tally& tally, const json& c)
{
    const std::string input = c.at("input").get<std::string>();
    std::vector<std::string> problems;
    std::string key = "url " + quoted(input);
    korvane::Result<url::Url> parsed = std::unexpected(korvane::Error{"no base"});
    if (c.contains("base") && c.at("base").is_string()) {
        const std::string base_text = c.at("base").get<std::string>();
        key += " base " + quoted(base_text);
        auto base = url::parse(base_text);
        if (base)
            parsed = url::parse(input, *base);
        else
            parsed = std::unexpected(base.error());
    } else {
        parsed = url::parse(input);
    }
    if (c.value("failure", false)) {
        if (parsed) problems.push_back("expected failure, got " + quoted(parsed->href()));
        report(tally, key, problems);
        return;
    }
    if (!parsed) {
        problems.push_back("failed: " + parsed.error().description);
        report(tally, key, problems);
        return;
    }
    const url::Url& u = *parsed;
    check(problems, "href", u.href(), c.at("href").get<std::string>());
    if (c.contains("origin")) check(problems, "origin", u.origin().serialize(), c.at("origin").get<std::string>());
    check(problems, "protocol", u.protocol(), c.at("protocol").get<std::string>());
    check(problems, "username", u.username(), c.at("username").get<std::string>());
    check(problems, "password", u.password(), c.at("password").get<std::string>());
    check(problems, "host", u.host(), c.at("host").get<std::string>());
    check(problems, "hostname", u.hostname(), c.at("hostname").get<std::string>());
    check(problems, "port", u.port(), c.at("port").get<std::string>());
    check(problems, "pathname", u.pathname(), c.at("pathname").get<std::string>());
    check(problems, "search", u.search(), c.at("search").get<std::string>());
    if (c.contains("searchParams")) {
        const auto params = url::serialize_urlencoded(url::parse_urlencoded(u.query_component().value_or("")));
        check(problems, "searchParams", params, c.at("searchParams").get<std::string>());
    }
    check(problems, "hash", u.hash(), c.at("hash").get<std::string>());
    // The serialization is a fixed point of the parser.
    if (auto again = url::parse(u.href()); !again || again->href() != u.href())
        problems.push_back("href does not parse back to itself");
    report(tally, key, problems);
}

// url/toascii.window.js: new URL("https://" + input + "/x").
void run_toascii_case(Tally& tally, const json& c)
{
    const std::string input = c.at("input").get<std::string>();
    std::vector<std::string> problems;
    const std::string key = "toascii " + quoted(input);
    auto parsed = url::parse("https://" + input + "/x");
    if (c.at("output").is_null()) {
        if (parsed) problems.push_back("expected failure, got " + quoted(parsed->href()));
    } else if (!parsed) {
        problems.push_back("failed: " + parsed.error().description);
    } else {
        const std::string output = c.at("output").get<std::string>();
        check(problems, "host", parsed->host(), output);
        check(problems, "hostname", parsed->hostname(), output);
        check(problems, "pathname", parsed->pathname(), "/x");
        check(problems, "href", parsed->href(), "https://" + output + "/x");
    }
    report(tally, key, problems);
}

// url/percent-encoding.window.js: the input as a special URL's query and
// fragment; the query is encoded as the data says for UTF-8, the fragment
// always in UTF-8.
void run_percent_encoding_case(Tally& tally, const json& c)
{
    const auto& outputs = c.at("output");
    if (!outputs.contains("utf-8")) return;
    const std::string input = c.at("input").get<std::string>();
    std::vector<std::string> problems;
    const std::string key = "percent-encoding " + quoted(input);
    auto parsed = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    if (!parsed) {
        problems.push_back("failed: " + parsed.error().description);
    } else {
        check(problems, "search", parsed->search(), "?" + outputs.at("utf-8").get<std::string>());
        check(problems, "hash", parsed->hash(), "#" + url::utf8_percent_encode(input, url::EncodeSet::fragment));
    }
    report(tally, key, problems);
}

bool run_file(Tally& tally, const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "wpt_url_runner: cannot read " << path << "\n";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    json data;
    try {
        data = json::parse(korvane::wpt::replace_lone_surrogates(text.str()));
    } catch (const json::exception& e) {
        std::cerr << "wpt_url_runner: " << path << ": " << e.what() << "\n";
        return false;
    }
    if (!data.is_array()) {
        std::cerr << "wpt_url_runner: " << path << ": not a test list\n";
        return false;
    }
    const Tally before = tally;
    try {
        for (const auto& c : data) {
            if (!c.is_object()) continue;  // comments
            if (c.contains("output") && c.at("output").is_object())
                run_percent_encoding_case(tally, c);
            else if (c.contains("output"))
                run_toascii_case(tally, c);
            else
                run_urltestdata_case(tally, c);
        }
    } catch (const json::exception& e) {
        std::cerr << "wpt_url_runner: " << path << ": unexpected entry: " << e.what() << "\n";
        return false;
    }
    std::cout << path << ": " << (tally.passed - before.passed) << " passed, " << (tally.failed - before.failed)
              << " failed\n";
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: wpt_url_runner FILE...\n";
        return 2;
    }
    Tally tally;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = run_file(tally, argv[i]) && ok;
    std::cout << tally.passed << " passed, " << tally.failed << " failed\n";
    return ok && tally.unexpected == 0 ? 0 : 1;
}
