// The navigation rule and the new-window rule, with a recording opener.

#include "shell/navigation.hpp"
#include "shell_recording.hpp"
#include "parsed_url.hpp"

#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

using testing::RecordingOpener;

using test_support::parsed;

// How a navigation can end: stays means allowed with the opener untouched, opened means refused
// and handed to the opener, dropped means refused with nothing opened.
enum class Expect { stays, opened, dropped };

// One table row. The target is kept as raw text and parsed in check_table, so a row can spell an
// address in a form the parser rewrites, such as an upper-case host or an explicit default port.
struct NavigationCase {
    const char* target;
    Expect expect;
};

// Runs each row through allow_navigation and checks two things together, the returned verdict and
// what the opener received. The verdict alone can't tell opened from dropped, since both return
// false.
void check_table(const NavigationScope& scope, std::initializer_list<NavigationCase> cases)
{
    for (const auto& c : cases) {
        // The expectations below are shared by all the rows, so the trace is what names the
        // failing address.
        SCOPED_TRACE(c.target);
        // A new opener for each row, so an address recorded for one row can't satisfy or break the
        // check of the next.
        RecordingOpener opener;
        const url::Url target = parsed(c.target);
        const bool allowed = allow_navigation(target, scope, opener);
        switch (c.expect) {
        case Expect::stays:
            EXPECT_TRUE(allowed);
            EXPECT_TRUE(opener.opened.empty());
            break;
        case Expect::opened:
            EXPECT_FALSE(allowed);
            // Compares with the parsed form, not the row's text, because the opener records
            // href(). Comparing whole vectors also demands exactly one open, so a second open of
            // the same address would fail.
            EXPECT_EQ(opener.opened, std::vector<std::string>{target.href()});
            break;
        case Expect::dropped:
            EXPECT_FALSE(allowed);
            EXPECT_TRUE(opener.opened.empty());
            break;
        }
    }
}

TEST(AllowNavigation, HttpsStudioWithCheckoutHost)
{
    // The studio address carries a path, a query and a fragment on purpose: the rows that stay
    // differ in all three, which shows that only scheme, host and port are compared. Port 443 is
    // the https default, so writing it out changes nothing, and a user name and password are not
    // part of an origin.
    const NavigationScope scope{parsed("https://studio.example/app/?x=1#f"), "checkout.example"};
    check_table(scope, {
                           // The studio's origin, whatever the path, query or fragment.
                           {"https://studio.example/", Expect::stays},
                           {"https://studio.example/other/page?q=2#sec", Expect::stays},
                           {"https://studio.example:443/", Expect::stays},
                           {"HTTPS://STUDIO.EXAMPLE/upper", Expect::stays},
                           {"https://user:pw@studio.example/", Expect::stays},
                           // Another scheme, port or host of the studio: out to the browser.
                           {"http://studio.example/", Expect::opened},
                           {"https://studio.example:8443/", Expect::opened},
                           {"https://sub.studio.example/", Expect::opened},
                           {"https://studio.example.evil.example/", Expect::opened},
                           {"https://evil.example/?next=https://studio.example/", Expect::opened},
                           // The checkout host over either scheme and any port; exact host only.
                           {"https://checkout.example/pay/cs_live_1?x=y", Expect::stays},
                           {"http://checkout.example/", Expect::stays},
                           {"https://checkout.example:8443/", Expect::stays},
                           {"https://CHECKOUT.example/", Expect::stays},
                           {"https://sub.checkout.example/", Expect::opened},
                           {"https://checkout.example.evil.example/", Expect::opened},
                           {"https://xcheckout.example/", Expect::opened},
                           // Always inside.
                           {"about:blank", Expect::stays},
                           {"about:srcdoc", Expect::stays},
                           {"data:text/html,<p>x</p>", Expect::stays},
                           {"blob:https://studio.example/0b7a1d9e-7a4b-4f7f-9d0e-0f6b0c1a2b3c", Expect::stays},
                           {"blob:https://evil.example/0b7a1d9e-7a4b-4f7f-9d0e-0f6b0c1a2b3c", Expect::stays},
                           {"korvane-app://localhost/index.html", Expect::stays},
                           // Other schemes: refused, nothing opened.
                           {"mailto:team@studio.example", Expect::dropped},
                           {"tel:+15551234567", Expect::dropped},
                           {"file:///etc/passwd", Expect::dropped},
                           {"korvane://auth/callback?token=abcdefghijklmnop", Expect::dropped},
                           {"ftp://studio.example/", Expect::dropped},
                           {"ws://studio.example/", Expect::dropped},
                           {"javascript:alert(1)", Expect::dropped},
                       });
}

TEST(AllowNavigation, HttpStudioOnAPort)
{
    const NavigationScope scope{parsed("http://127.0.0.1:8080/"), "localhost"};
    check_table(scope, {
                           {"http://127.0.0.1:8080/x?y#z", Expect::stays},
                           {"http://127.0.0.1/", Expect::opened},
                           {"http://127.0.0.1:8081/", Expect::opened},
                           {"https://127.0.0.1:8080/", Expect::opened},
                           {"http://2130706433:8080/", Expect::stays},  // the same IPv4 address
                           {"http://localhost:8080/", Expect::stays},   // the checkout host
                           {"https://localhost/", Expect::stays},
                           {"http://a.localhost:8080/", Expect::opened},
                       });
}

TEST(AllowNavigation, OpaqueStudioKeepsNoWebAddressInside)
{
    // A file address has an opaque origin, which equals no other, not even that of the same
    // address. So the studio's own page is not kept inside, and as file is not a web scheme it is
    // dropped and not opened. The checkout host is matched by itself and still works.
    const NavigationScope scope{parsed("file:///srv/studio/index.html"), "checkout.example"};
    check_table(scope, {
                           {"file:///srv/studio/index.html", Expect::dropped},
                           {"https://studio.example/", Expect::opened},
                           {"https://checkout.example/", Expect::stays},
                           {"about:blank", Expect::stays},
                       });
}

TEST(AllowNavigation, RefusedAddressStaysRefusedWhenTheOpenerFails)
{
    const NavigationScope scope{parsed("https://studio.example/"), "checkout.example"};
    RecordingOpener opener;
    // Makes each open report this text as its error. The address is still recorded first, but this
    // test looks only at the verdicts and at stderr.
    opener.failure = "No such file or directory";
    ::testing::internal::CaptureStderr();
    // The failed open must not turn the refusal into permission to load the page in the window. It
    // only leaves a message.
    EXPECT_FALSE(allow_navigation(parsed("https://evil.example/a"), scope, opener));
    // This scheme never reaches the opener, so it adds no message although the opener is set to
    // fail.
    EXPECT_FALSE(allow_navigation(parsed("mailto:a@b.example"), scope, opener));
    EXPECT_TRUE(allow_navigation(parsed("https://studio.example/b"), scope, opener));
    // Ends the capture and compares the whole text, so the single line also proves that the mailto
    // and studio addresses printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "korvane: could not open https://evil.example/a in a browser (No such file or directory)\n");
}

TEST(AllowNavigation, AServerRedirectLeadsOnlyToAWebAddress)
{
    // The same kind of scope as for page requests. The rows below differ from the plain table in
    // about, data, blob and korvane-app addresses, which a page may open itself but a redirect may
    // not lead to.
    const NavigationScope scope{parsed("https://studio.example/"), "checkout.example"};
    const struct {
        const char* target;
        Expect expect;
    } cases[] = {
        // A redirect within the studio, or to the checkout host, loads.
        {"https://studio.example/after-login", Expect::stays},
        {"https://checkout.example/pay", Expect::stays},
        // A redirect to a foreign web address goes to the browser.
        {"https://evil.example/", Expect::opened},
        {"http://studio.example/", Expect::opened},
        // Anything else is refused and nothing is opened, including the
        // schemes a page's own navigation may keep inside.
        {"javascript:alert(document.cookie)", Expect::dropped},
        {"data:text/html,<script>alert(1)</script>", Expect::dropped},
        {"file:///etc/passwd", Expect::dropped},
        {"about:blank", Expect::dropped},
        {"blob:https://studio.example/0b7a1d9e-7a4b-4f7f-9d0e-0f6b0c1a2b3c", Expect::dropped},
        {"korvane-app://localhost/index.html", Expect::dropped},
        {"korvane://auth/callback?token=abcdefghijklmnop", Expect::dropped},
    };
    // Shared by the rule across all rows, unlike the per-row openers in the loop, so the final
    // check sees the rule's opens in order.
    auto opener = std::make_shared<RecordingOpener>();
    const auto rule = arrival_navigation_rule(scope, opener);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Takes the opens of the direct call only, which keeps the count below at 0 or 1 and
        // leaves the shared opener to the rule.
        RecordingOpener own;
        const url::Url target = parsed(c.target);
        const bool allowed = allow_navigation(target, Arrival::server_redirect, scope, own);
        // Both opened and dropped rows are refusals, so only the opener's count on the next line
        // separates them.
        EXPECT_EQ(allowed, c.expect == Expect::stays);
        EXPECT_EQ(own.opened.size(), c.expect == Expect::opened ? 1u : 0u);
        // The built rule must agree with the direct call for the same arrival. Its own open, if
        // there is one, lands in the shared opener.
        EXPECT_EQ(rule(target, Arrival::server_redirect), allowed);
        // The same address as a request of the page itself keeps the plain rule.
        RecordingOpener plain;
        // For about:blank both sides are true here, though the redirect above was refused. The
        // separate opener keeps the comparison call out of the shared record.
        EXPECT_EQ(rule(target, Arrival::request), allow_navigation(target, scope, plain));
    }
    // Each foreign web address went out once as a redirect, once as a request.
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://evil.example/", "https://evil.example/",
                                                        "http://studio.example/", "http://studio.example/"}));
}

TEST(NewWindowRule, WebAddressesGoToTheBrowserAndNoWindowIsMade)
{
    // No scope is involved in this rule, so a studio or checkout address is treated like a foreign
    // one and only the scheme decides.
    const struct {
        const char* target;
        bool opened;
    } cases[] = {
        {"https://studio.example/page", true},  // studio pages too
        {"https://evil.example/", true},
        {"http://checkout.example/", true},
        {"about:blank", false},
        {"mailto:a@b.example", false},
        {"data:text/html,x", false},
        {"korvane-app://localhost/index.html", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        RecordingOpener opener;
        BrowserOpenLimit limit;
        // With a gesture present the limit doesn't hold back an open, so a row that opens nothing
        // can only be due to its scheme.
        refuse_new_window(parsed(c.target), platform::UserGesture::present, limit, opener);
        EXPECT_EQ(opener.opened.size(), c.opened ? 1u : 0u);
    }
}

// A clock the test moves by hand.
struct ManualClock {
    // Value-initialised, so the clock starts at its epoch. The first request without a gesture
    // must open even at that time.
    BrowserOpenLimit::Clock::time_point now{};
    std::function<BrowserOpenLimit::Clock::time_point()> source()
    {
        // Captures this and reads the field on each call, so later changes to now are seen. The
        // clock must therefore outlive, and stay at the same address as, whatever holds the
        // source.
        return [this] { return now; };
    }
};

TEST(BrowserOpenLimit, GesturesAlwaysOpenAndAFloodWithoutOneGetsOnePerInterval)
{
    using std::chrono::milliseconds;
    constexpr auto present = platform::UserGesture::present;
    constexpr auto absent = platform::UserGesture::absent;
    // The steps build on each other and must stay in order. Requests without a gesture open at 0,
    // 2000 and 4000 ms. If the click at 2 ms counted, 2000 would be only 1998 ms later and be
    // dropped; if the dropped request at 2500 counted, 4000 would be only 1500 ms later.
    const struct Step {
        milliseconds at;  // since the start
        platform::UserGesture gesture;
        bool opens;
    } steps[] = {
        {milliseconds(0), absent, true},      // the first request without a gesture opens
        {milliseconds(0), absent, false},     // the same instant: dropped
        {milliseconds(1), present, true},     // a click always opens...
        {milliseconds(2), present, true},     // ...each one
        {milliseconds(1999), absent, false},  // still within two seconds of the last open
        {milliseconds(2000), absent, true},   // two seconds on
        {milliseconds(2500), absent, false},  // the dropped one above did not move the window
        {milliseconds(3999), absent, false}, {milliseconds(4000), absent, true},
        {milliseconds(4001), present, true},  // gestures do not count against the others
        {milliseconds(60000), absent, true},
    };
    ManualClock clock;
    // One limiter for the whole table, because its memory of the last open is what is being
    // tested.
    BrowserOpenLimit limit(clock.source());
    const auto start = clock.now;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        // Set from the start and not added to the previous time, since each step gives its offset
        // from the beginning.
        clock.now = start + step.at;
        EXPECT_EQ(limit.allow(step.gesture), step.opens);
    }
}

TEST(NewWindowRule, AScriptFloodOpensOneAddressPerIntervalAndClicksOpenEach)
{
    ManualClock clock;
    auto opener = std::make_shared<RecordingOpener>();
    // The rule keeps the clock's source, so the clock is declared before it and outlives it.
    const platform::NewWindowRule rule = new_window_rule(opener, clock.source());
    // The clock stands still during the loop, so only address 0 opens and the other 99 are
    // dropped.
    for (int i = 0; i < 100; ++i)
        rule(parsed("https://flood.example/" + std::to_string(i)), platform::UserGesture::absent);
    // A refused address of another scheme uses up nothing.
    rule(parsed("mailto:a@b.example"), platform::UserGesture::absent);
    // The interval used up by address 0 is still running here, yet both clicks get through.
    rule(parsed("https://clicked.example/1"), platform::UserGesture::present);
    rule(parsed("https://clicked.example/2"), platform::UserGesture::present);
    // Moves on by exactly one interval, which is already enough: the limit ends at the boundary,
    // not after it.
    clock.now += BrowserOpenLimit::interval;
    rule(parsed("https://later.example/"), platform::UserGesture::absent);
    // Same instant as the open before it, so it is dropped and missing from the list below.
    rule(parsed("https://later.example/dropped"), platform::UserGesture::absent);
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://flood.example/0", "https://clicked.example/1",
                                                        "https://clicked.example/2", "https://later.example/"}));
}

TEST(NavigationRule, HoldsItsOwnCopiesAndSharesTheOpener)
{
    auto opener = std::make_shared<RecordingOpener>();
    // Declared outside the block so that both rules outlive the scope they were built from.
    platform::NavigationRule rule;
    platform::NewWindowRule new_window;
    {
        NavigationScope scope{parsed("https://studio.example/"), "checkout.example"};
        rule = navigation_rule(scope, opener);
        new_window = new_window_rule(opener);
        // Changes the scope after the rules were built. A rule holding a reference would now
        // accept changed.example and refuse studio.example, the reverse of what is expected below.
        scope.studio = parsed("https://changed.example/");
        scope.checkout_host = "changed.example";
    }
    EXPECT_TRUE(rule(parsed("https://studio.example/x")));
    EXPECT_TRUE(rule(parsed("https://checkout.example/x")));
    // Foreign to the copied scope, so it goes to the opener and becomes the first entry in the
    // list below.
    EXPECT_FALSE(rule(parsed("https://changed.example/x")));
    new_window(parsed("https://studio.example/y"), platform::UserGesture::present);
    // Entries from both rules in call order show that they write to the same opener and not to
    // copies of it.
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://changed.example/x", "https://studio.example/y"}));
}

}  // namespace
}  // namespace korvane::shell
