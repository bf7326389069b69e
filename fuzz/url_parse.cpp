// Parsing never crashes, and the serialization of every URL parsed is a fixed
// point: it parses again, to a URL that serializes the same way. Checked with
// no base and against special, file and non-special bases; and likewise for
// application/x-www-form-urlencoded.

#include "url/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace url = korvane::url;

[[noreturn]] void fault(const char* what, std::string_view a, std::string_view b)
{
    std::fprintf(stderr, "%s\n  first:  \"%.*s\"\n  second: \"%.*s\"\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

void check_fixed_point(const korvane::Result<url::Url>& parsed)
{
    if (!parsed) {
        if (parsed.error().description.empty() || parsed.error().description.find('\n') != std::string::npos)
            fault("a failure without a one-line reason", parsed.error().description, "");
        return;
    }
    const std::string href = parsed->href();
    const auto again = url::parse(href);
    if (!again) fault("serialization does not parse", href, again.error().description);
    if (again->href() != href) fault("serialization is not a fixed point", href, again->href());
    // Every getter and the origin work on whatever was parsed.
    const std::string parts = parsed->protocol() + parsed->username() + parsed->password() + parsed->host() +
                              parsed->hostname() + parsed->port() + parsed->pathname() + parsed->search() +
                              parsed->hash() + parsed->origin().serialize();
    const std::string without_fragment = parsed->serialize(url::Url::ExcludeFragment::yes);
    if (href.compare(0, without_fragment.size(), without_fragment) != 0)
        fault("serialization without fragment is no prefix", href, without_fragment);
    if (parts.size() > 4 * href.size() + 64) fault("getters longer than the URL", href, parts);
    // A tuple origin survives the round trip.
    const url::Origin origin = parsed->origin();
    if (!origin.is_opaque() && !(again->origin() == origin))
        fault("origin changes in the round trip", origin.serialize(), again->origin().serialize());
}

// The query and fragment setters keep the serialization a fixed point too.
void check_setters(const korvane::Result<url::Url>& parsed, std::string_view text)
{
    if (!parsed) return;
    url::Url changed = *parsed;
    changed.set_query(std::string(text));
    changed.set_fragment(std::string(text));
    check_fixed_point(changed);
    changed.set_query(std::nullopt);
    changed.set_fragment(std::nullopt);
    check_fixed_point(changed);
}

const url::Url& base(const char* text)
{
    auto parsed = url::parse(text);
    if (!parsed) std::abort();
    return *new url::Url(std::move(*parsed));  // lives for the whole run
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const url::Url& special_base = base("https://user:pw@studio.example:8443/a/b/c?q=1#f");
    static const url::Url& file_base = base("file:///C:/dir/file?q");
    static const url::Url& other_base = base("korvane://auth/callback/x?token=1");
    static const url::Url& opaque_base = base("korvane:auth?x#y");

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto plain = url::parse(input);
    check_fixed_point(plain);
    check_setters(plain, input);
    check_setters(special_base, input);
    check_setters(opaque_base, input);
    check_fixed_point(url::parse(input, special_base));
    check_fixed_point(url::parse(input, file_base));
    check_fixed_point(url::parse(input, other_base));
    check_fixed_point(url::parse(input, opaque_base));

    const auto pairs = url::parse_urlencoded(input);
    const std::string form = url::serialize_urlencoded(pairs);
    if (url::parse_urlencoded(form) != pairs) fault("form serialization does not parse back", input, form);
    if (url::serialize_urlencoded(url::parse_urlencoded(form)) != form) fault("form is not a fixed point", form, "");
    return 0;
}
