// The update client's registration: the compiled-in settings pass, and a feed
// address that is not https stops start-up with the key and the reason, which
// start-up reports with status 101.

#include "config/app_context.hpp"
#include "config/plugin_settings.hpp"
#include "recording_platform.hpp"
#include "update/facility.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace korvane::update {
namespace {

// Starts the update client's facility against a recording app that has not been started, then
// checks the outcome of initialise(). Accepted settings can be read back through settings(), while
// a refusal gives an Error that read_report() hands to config::report_start_failure(). That helper
// captures both the status and the printed text, so a test can compare the final report with the
// description it was built from.
std::string read_report(const Error& error, int& status)
{
    std::FILE* sink = std::tmpfile();
    status = config::report_start_failure(error, sink);
    // The report leaves the position at the end of the file, and a stream must be repositioned
    // between writing and reading.
    std::rewind(sink);
    std::string text(256, '\0');
    // Cuts the buffer to the bytes actually read. A report longer than 256 bytes would be
    // truncated and fail the exact comparison.
    text.resize(std::fread(text.data(), 1, text.size(), sink));
    std::fclose(sink);
    return text;
}

TEST(UpdateFacility, CompiledInSettingsPassAndAreKept)
{
    auto context = config::build_app_context();
    ASSERT_TRUE(context.has_value());
    UpdateClientFacility facility(context->plugin_settings(config::facility_names::updater));
    platform::recording::RecordingApp app{platform::recording::RecordingApp::NotStarted{}};
    auto outcome = facility.initialise(app);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
    EXPECT_EQ(*outcome, platform::Facility::Outcome::carry_on);
    ASSERT_TRUE(facility.settings().has_value());
    ASSERT_EQ(facility.settings()->endpoints.size(), 1u);
    EXPECT_EQ(facility.settings()->endpoints[0].scheme(), "https");
}

TEST(UpdateFacility, PlainHttpFeedStopsStartUpWithStatus101)
{
    struct Case {
        const char* name;
        nlohmann::json settings;
        bool passes;
    };
    // The rows share this key, passing ones included, so the endpoints and the switch alone decide
    // the result.
    const std::string key = "RWQ=";
    const Case cases[] = {
        {"http endpoint", {{"endpoints", {"http://packages.example/desktop/latest.json"}}, {"pubkey", key}}, false},
        {"second endpoint http",
         {{"endpoints", {"https://a.example/latest.json", "http://b.example/latest.json"}}, {"pubkey", key}},
         false},
        {"http allowed by the insecure switch",
         {{"endpoints", {"http://packages.example/latest.json"}},
          {"pubkey", key},
          {"dangerousInsecureTransportProtocol", true}},
         true},
        {"kebab-case insecure switch",
         {{"endpoints", {"http://packages.example/latest.json"}},
          {"pubkey", key},
          {"dangerous-insecure-transport-protocol", true}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateClientFacility facility(c.settings);
        platform::recording::RecordingApp app{platform::recording::RecordingApp::NotStarted{}};
        auto outcome = facility.initialise(app);
        // Stops the test on a mismatch, so error() below is read only from a refused outcome.
        ASSERT_EQ(outcome.has_value(), c.passes);
        if (c.passes) continue;
        const std::string& description = outcome.error().description;
        EXPECT_NE(description.find("plugins.updater"), std::string::npos) << description;
        EXPECT_NE(description.find("The configured updater endpoint must use a secure protocol like `https`."),
                  std::string::npos)
            << description;
        int status = 0;
        const std::string report = read_report(outcome.error(), status);
        EXPECT_EQ(status, 101);
        EXPECT_EQ(report, "Korvane failed to start: " + description + "\n");
    }
}

}  // namespace
}  // namespace korvane::update
