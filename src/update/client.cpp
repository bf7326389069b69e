/*
 * Runs the network steps of an update: check() walks the endpoints until one settles the question,
 * and download() streams the archive into memory while a verifier digests it. Both hand HttpClient
 * a sink that judges the head first and then takes the body chunk by chunk. A sink that returns
 * false ends the transfer without making get() fail, so the status and the sink's flags must be
 * read afterwards. The archive leaves download() only after the verifier's finish() has succeeded.
 */
#include "update/client.hpp"

#include "update/background_digest.hpp"
#include "update/bundle_location.hpp"
#include "update/manifest.hpp"
#include "update/messages.hpp"
#include "update/verify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace korvane::update {
namespace {

bool is_success(int status)
{
    return status >= 200 && status <= 299;
}

// Collects a manifest body, up to max_manifest_size.
class ManifestSink final : public ResponseSink {
public:
    std::string body;
    bool too_large = false;

    bool on_head(int status, std::optional<std::uint64_t> length) override
    {
        // Only a 2xx body is read, and one announced too large is not even
        // started.
        if (!is_success(status) || status == 204) return false;
        if (length && *length > max_manifest_size) {
            too_large = true;
            return false;
        }
        // Bounded by the test above; a body without an announced length is held to the limit in
        // on_body.
        if (length) body.reserve(static_cast<std::size_t>(*length));
        return true;
    }

    bool on_body(std::span<const std::uint8_t> chunk) override
    {
        // Tested before appending, so body never grows past the limit whatever the head announced.
        if (body.size() + chunk.size() > max_manifest_size) {
            too_large = true;
            return false;
        }
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    }
};

// Collects the archive while the verifier digests it. When the length is
// announced the buffer is reserved once and the digest runs on its own thread
// beside the transfer; a body longer than announced (or of unknown length)
// is digested inline.
class ArchiveSink final : public ResponseSink {
public:
    // Keeps references to the verifier and the callback, so both must outlive the sink.
    ArchiveSink(ArchiveVerifier& verifier, const ChunkCallback& on_chunk, std::uint64_t max_bytes)
        : m_verifier(verifier), m_on_chunk(on_chunk), m_max_bytes(max_bytes)
    {}

    ArchiveBytes buffer;
    bool out_of_memory = false;
    bool too_large = false;

    bool on_head(int status, std::optional<std::uint64_t> length) override
    {
        // Kept for on_body, which holds the body to this length and passes it on to the callback.
        m_length = length;
        if (!is_success(status)) return false;
        if (length && *length > m_max_bytes) {
            too_large = true;
            return false;
        }
        // A wrong or hostile length costs address space only: pages are
        // spent as bytes arrive.
        if (length && buffer.reserve(static_cast<std::size_t>(std::min(*length, max_reserved_archive))) &&
            m_verifier.digests_stream() && buffer.capacity() >= background_digest_minimum)
            start_background_digest();
        // A failed reservation is not fatal: append grows the buffer as bytes arrive, and without
        // m_digest each chunk is digested inline.
        return true;
    }

    // Each limit is compared with the room left rather than with a sum, so nothing wraps: every
    // earlier chunk passed the same test, which keeps buffer.size() at or below both. With a cap
    // of 100 and 90 bytes held, a chunk of 10 is accepted and one of 11 refused.
    bool on_body(std::span<const std::uint8_t> chunk) override
    {
        // The cap, and the announced length where there is one: a body
        // that goes on past either is not the archive.
        if (chunk.size() > m_max_bytes - buffer.size() || (m_length && chunk.size() > *m_length - buffer.size())) {
            too_large = true;
            return false;
        }
        // Can happen when the announced length is above max_reserved_archive, since no more than
        // that was asked for up front. Joining the thread first also keeps the verifier's input in
        // order and on one thread at a time.
        if (m_digest && chunk.size() > buffer.capacity() - buffer.size())
            m_digest.reset();  // the buffer is about to move: digest what is there, then go on inline
        if (!buffer.append(chunk)) {
            out_of_memory = true;
            return false;
        }
        // Published only after append has written the bytes, because the digest thread may read
        // them at once.
        if (m_digest)
            m_digest->publish(buffer.size());
        else
            m_verifier.absorb(buffer.bytes().last(chunk.size()));
        if (m_on_chunk) m_on_chunk(chunk.size(), m_length);
        return true;
    }

    // Every byte received has been digested.
    void finish_digest() { m_digest.reset(); }

private:
    static constexpr std::size_t background_digest_minimum = 1024 * 1024;

    // The digest thread holds `this` and the raw buffer address, so neither the sink nor its
    // memory may move while m_digest is set.
    void start_background_digest()
    {
        try {
            m_digest = std::make_unique<BackgroundDigest>(
                buffer.data(), buffer.capacity(),
                [this](std::span<const std::uint8_t> bytes) { m_verifier.absorb(bytes); });
        } catch (const std::system_error&) {
            // No thread to spare: digest inline.
        }
    }

    ArchiveVerifier& m_verifier;
    const ChunkCallback& m_on_chunk;
    std::uint64_t m_max_bytes;
    std::optional<std::uint64_t> m_length;
    std::unique_ptr<BackgroundDigest> m_digest;  // declared last: stops before the rest goes
};

std::string status_description(int status)
{
    const auto phrase = reason_phrase(status);
    return fmt::format(messages::download_status, status, phrase ? *phrase : messages::unknown_status);
}

}  // namespace

UpdateClient::UpdateClient(UpdateSettings settings, config::SemVer current_version, ClientOptions options,
                           std::filesystem::path bundle_location)
    : m_settings(std::move(settings)), m_current_version(std::move(current_version)), m_options(std::move(options)),
      m_bundle_location(std::move(bundle_location))
{}

// The bundle location is settled here, so an executable without a matching marker fails before any
// request is sent.
Result<UpdateClient> UpdateClient::build(UpdateSettings settings, const config::SemVer& current_version,
                                         std::string_view app_identifier, ClientOptions options)
{
    if (settings.endpoints.empty()) return fail(std::string(messages::no_endpoints));
    std::filesystem::path executable;
    if (options.executable_path) {
        executable = *options.executable_path;
    } else {
        KORVANE_TRY_ASSIGN(current, current_executable());
        executable = std::move(*current);
    }
    KORVANE_TRY_ASSIGN(location, linux_bundle_location(executable, app_identifier));
    return UpdateClient(std::move(settings), current_version, std::move(options), std::move(*location));
}

HttpOptions UpdateClient::http_options() const
{
    return HttpOptions{m_settings.insecure_transport, m_options.ca_file, m_options.stall_timeout};
}

// The first endpoint with a readable manifest decides, even when it offers nothing newer, and
// clears the errors of those before it. A status outside 2xx moves on without touching last_error:
// if one endpoint cannot be reached and the next answers 404, the connection error is returned; if
// all answer 404, the result is no_valid_release.
Result<std::optional<AvailableUpdate>> UpdateClient::check() const
{
    const std::string current_text = m_current_version.text();
    std::optional<Error> last_error;
    std::optional<Manifest> manifest;
    // One handle for every endpoint: its connection cache carries over.
    KORVANE_TRY_ASSIGN(http, HttpClient::create(http_options()));

    for (const url::Url& endpoint : m_settings.endpoints) {
        const std::string expanded = expand_endpoint(endpoint.serialize(), current_text, this_target);
        // An address that does not parse after expansion ends the whole check, unlike a failed
        // request, which moves on to the next endpoint.
        KORVANE_TRY_ASSIGN(request_url, url::parse(expanded));

        const std::string target = request_url->serialize();
        ManifestSink sink;
        auto exchange = http->get(target, messages::accept_manifest, sink);
        if (!exchange) {
            last_error = exchange.error();
            continue;
        }
        // The sink refuses such a body, but get() still succeeds, so the status has to be tested
        // here.
        if (!is_success(exchange->status)) continue;
        // Nothing to install: this ends the check at once, even if an earlier endpoint failed.
        if (exchange->status == 204) return std::optional<AvailableUpdate>();
        if (sink.too_large) {
            last_error = Error{fmt::format(messages::manifest_too_large, target, max_manifest_size / (1024 * 1024))};
            continue;
        }
        auto read = read_manifest(sink.body);
        if (!read) {
            last_error = read.error();
            continue;
        }
        last_error.reset();
        manifest = std::move(*read);
        break;
    }
    if (last_error) return std::unexpected(*last_error);
    if (!manifest) return fail(std::string(messages::no_valid_release));

    // Comes before select_archive, so a manifest that lacks this platform is an error only when
    // its version would be offered.
    if (!is_update(m_current_version, manifest->version, m_settings.allow_downgrades))
        return std::optional<AvailableUpdate>();
    KORVANE_TRY_ASSIGN(archive, select_archive(*manifest, this_target));

    return std::optional<AvailableUpdate>(AvailableUpdate{
        .current_version = current_text,
        .version = manifest->version.text(),
        .date = manifest->pub_date,
        .notes = std::move(manifest->notes),
        .download_url = std::move(archive->url),
        .signature = std::move(archive->signature),
        .raw_json = std::move(manifest->raw),
        .settings = m_settings,
        .bundle_location = m_bundle_location,
    });
}

Result<ArchiveBytes> UpdateClient::download(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                            const FinishedCallback& on_finished) const
{
    // The transport switch comes from the update, not from m_settings, so the download follows the
    // settings carried by the offer.
    KORVANE_TRY_ASSIGN(http, HttpClient::create(HttpOptions{update.settings.insecure_transport, m_options.ca_file,
                                                            m_options.stall_timeout}));
    // Declared before the sink and so destroyed after it: on an early return the digest thread may
    // still feed the verifier until the sink has joined it.
    ArchiveVerifier verifier(verify_request(update));
    ArchiveSink sink(verifier, on_chunk, m_options.max_archive_bytes);
    const std::string url = update.download_url.serialize();
    KORVANE_TRY_ASSIGN(exchange, http->get(url, messages::accept_archive, sink));
    if (!is_success(exchange->status)) return fail(status_description(exchange->status));
    // Must come before the buffer is verified or moved out, as the digest thread may still be
    // reading it and feeding the verifier.
    sink.finish_digest();
    if (sink.too_large) return fail(fmt::format(messages::archive_too_large, url, m_options.max_archive_bytes));
    if (sink.out_of_memory) return fail(fmt::format(messages::archive_out_of_memory, sink.buffer.size()));
    // Reports the end of the transfer, not acceptance: verification can still fail after this
    // call.
    if (on_finished) on_finished();
    KORVANE_TRY(verifier.finish(sink.buffer));
    // The buffer is a member, which a return does not move by itself, and ArchiveBytes cannot be
    // copied.
    return std::move(sink.buffer);
}

VerifyRequest verify_request(const AvailableUpdate& update)
{
    return VerifyRequest{update.signature, update.settings.pubkey, update.version,
                         update.settings.require_signed_version};
}

Result<void> verify(const AvailableUpdate& update, std::span<const std::uint8_t> archive)
{
    return verify(archive, verify_request(update));
}

Result<ArchiveEntry> select_archive(const Manifest& manifest, const Target& platform)
{
    // A flat entry is returned without looking at `platform`.
    if (const auto* flat = std::get_if<ArchiveEntry>(&manifest.archives)) return *flat;
    const auto& entries = std::get<PlatformEntries>(manifest.archives);
    // The order of platform.keys is the preference: when two keys both have entries, the earlier
    // one wins.
    for (const std::string_view key : platform.keys)
        if (const auto it = entries.find(key); it != entries.end()) return it->second;
    return fail(fmt::format(messages::no_fallback_platform, describe_keys(platform)));
}

}  // namespace korvane::update
