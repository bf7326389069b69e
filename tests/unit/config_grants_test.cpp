// The page permission data and how a grant would be matched.

#include "config/app_context.hpp"
#include "config/grants.hpp"

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

TEST(ResolvedGrants, NothingIsGranted)
{
    auto context = build_app_context();
    ASSERT_TRUE(context.has_value());
    // Checks the grants made on their own and those inside the built context, so the two cannot
    // drift apart.
    for (const ResolvedGrants& grants : {make_resolved_grants(), context->grants}) {
        EXPECT_TRUE(grants.allowed_commands.empty());
        EXPECT_TRUE(grants.denied_commands.empty());
        EXPECT_TRUE(grants.command_scopes.empty());
        EXPECT_TRUE(grants.global_scopes.empty());
    }
    EXPECT_EQ(context->permission_catalog.application, ApplicationEntry::absent);
    // Vector equality makes the order of the names part of what is checked, not only their
    // presence.
    EXPECT_EQ(context->permission_catalog.facilities,
              (std::vector<std::string>{"bridge", "event", "deep-link", "dialog", "updater"}));
}

TEST(ResolvedGrants, AGrantMatchesLabelsAndOriginAndADenialWins)
{
    // Matches only a remote request from this one origin in window "main", in any web view.
    const CommandGrant studio_main{
        .origin = GrantOrigin::remote,
        .remote_origins = {"https://studio.example"},
        .window_labels = {"main"},
        .web_view_labels = {"*"},
        .scope = std::nullopt,
    };
    const CommandGrant local_any{
        .origin = GrantOrigin::local,
        .remote_origins = {},
        .window_labels = {"*"},
        .web_view_labels = {"*"},
        .scope = std::nullopt,
    };
    ResolvedGrants grants;
    grants.allowed_commands["plugin:a|x"] = {studio_main, local_any};
    grants.allowed_commands["plugin:a|y"] = {studio_main};
    // The studio grant for this command is in both lists. The studio request therefore matches an
    // allowance and a denial, and the expected answer is false.
    grants.denied_commands["plugin:a|y"] = {local_any, studio_main};

    // The requests after this one each change something about it: the window label, the port
    // (which makes another origin), or the origin text. The last has matching labels for the local
    // grant, but its remote kind keeps that grant from applying.
    const GrantRequest studio{"main", "main", "https://studio.example", GrantOrigin::remote};
    const GrantRequest other_window{"second", "main", "https://studio.example", GrantOrigin::remote};
    const GrantRequest other_origin{"main", "main", "https://studio.example:8443", GrantOrigin::remote};
    const GrantRequest local{"other", "other", "null", GrantOrigin::local};
    const GrantRequest null_remote{"main", "main", "null", GrantOrigin::remote};

    // The final three cases show that command names match exactly: an unknown name, another letter
    // case and a bare prefix are refused, since a command with no entry is not allowed.
    const struct {
        const char* command;
        const GrantRequest& request;
        bool allowed;
    } cases[] = {
        {"plugin:a|x", studio, true},  {"plugin:a|x", other_window, false}, {"plugin:a|x", other_origin, false},
        {"plugin:a|x", local, true},   {"plugin:a|x", null_remote, false},  {"plugin:a|y", studio, false},
        {"plugin:a|z", studio, false}, {"plugin:a|X", studio, false},       {"plugin:a", studio, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.request.origin));
        EXPECT_EQ(is_command_allowed(grants, c.command, c.request), c.allowed);
    }
    // A request that passes with the table above must fail with the shipped grants, which are
    // empty.
    EXPECT_FALSE(is_command_allowed(make_resolved_grants(), "plugin:a|x", studio));
}

}  // namespace
}  // namespace korvane::config
