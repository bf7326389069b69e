// What the window shell keeps of the user's and hands to the user: website
// data places, downloads (names, folder, the series of numbered names, what
// stays on disk), notifications, the question before quitting while a
// download runs, and the application's own pages for a studio page that
// could not be shown. On the recording backend, with real files.

#include "platform/failure_pages.hpp"
#include "recording_platform.hpp"
#include "system/temp_dir.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using recording::RecordingApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds an environment lookup over a fixed map, so no test depends on the variables of the
// machine it runs on. An absent name gives nullopt while a name mapped to "" gives an empty
// string; the cases below use both, and they are different inputs to the code under test.
EnvironmentLookup environment(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // The map is keyed by std::string with the default ordering, which has no lookup by
        // string_view, hence the temporary string.
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Uses lstat, so a symbolic link would report itself and not its target. The mask 07777 drops the
// file type bits and leaves the permission and special bits, which is why results compare directly
// with values such as 0700. A failed lstat is recorded but does not stop the test.
mode_t mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Lists hidden entries too, so an exact match on the result also proves that no dot-named partial
// file is left. Directory iteration has no set order; the byte-wise sort gives one, and puts
// "report (1).pdf" before "report.pdf" because a space sorts below a dot.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, so only a comparison with non-empty text
// also shows that the file exists.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces existing content. The temporary stream is destroyed at the end of the statement, so the
// text is flushed and the file closed before the next step looks at it.
void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// ---- website data -----------------------------------------------------------

TEST(WebsiteData, PlacesFollowTheBaseDirectoriesUnderTheIdentifier)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string data;
        std::string cache;
    };
    // An empty XDG value is handled like a relative one: with XDG_CACHE_HOME set to "" the cache
    // falls back to /h/.cache. The last case shows that HOME is consulted only as a fallback.
    const Case cases[] = {
        {"both set", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d/app.id", "/c/app.id"},
        {"neither set", {{"HOME", "/h"}}, "/h/.local/share/app.id", "/h/.cache/app.id"},
        {"relative values are ignored",
         {{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
         "/h/.local/share/app.id",
         "/h/.cache/app.id"},
        {"no HOME needed when both are set",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
         "/d/app.id",
         "/c/app.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto places = website_data_places("app.id", environment(c.env));
        ASSERT_TRUE(places) << places.error().description;
        EXPECT_EQ(places->data_directory, c.data);
        EXPECT_EQ(places->cache_directory, c.cache);
        EXPECT_EQ(places->cookie_file, fs::path(c.data) / "cookies.sqlite");
    }
    // One base directory is not enough: the data place is known here, but without HOME or
    // XDG_CACHE_HOME the cache has no base, and the whole call fails.
    EXPECT_FALSE(website_data_places("app.id", environment({{"XDG_DATA_HOME", "/d"}})));
    // The identifier becomes one path component below the base directories, so empty names,
    // separators and a leading dot are refused even though HOME is usable.
    for (const char* bad : {"", "../x", "a/b", ".hidden"})
        EXPECT_FALSE(website_data_places(bad, environment({{"HOME", "/h"}}))) << bad;
}

TEST(WebsiteData, PreparedPlacesAreOwnerOnlyAndKeepWhatIsThere)
{
    auto root = system::TempDir::create("korvane-data-");
    ASSERT_TRUE(root);
    const fs::path home = root->path() / "home";
    fs::create_directories(home / ".local" / "share");
    // Set explicitly because create_directories is subject to the umask; without this the 0755
    // expected further down would depend on who runs the test.
    fs::permissions(home / ".local" / "share", fs::perms(0755));
    auto places = website_data_places("com.example.app", environment({{"HOME", home.string()}}));
    ASSERT_TRUE(places);
    ASSERT_TRUE(prepare_website_data(*places));
    EXPECT_EQ(mode_of(places->data_directory), 0700u);
    EXPECT_EQ(mode_of(places->cache_directory), 0700u);
    EXPECT_EQ(mode_of(home / ".cache"), 0700u);            // made here
    EXPECT_EQ(mode_of(home / ".local" / "share"), 0755u);  // the user's own, left alone
    EXPECT_EQ(mode_of(places->cookie_file), 0600u);

    // A second run: the store keeps its content; loose modes are tightened.
    write_file(places->cookie_file, "kept");
    // Loosens both the cookie file and the data directory, so the second run has something to
    // repair. Preparing therefore has to act on existing places too, not only on those it creates,
    // and must do so without truncating the file.
    fs::permissions(places->cookie_file, fs::perms(0644));
    fs::permissions(places->data_directory, fs::perms(0755));
    ASSERT_TRUE(prepare_website_data(*places));
    EXPECT_EQ(read_file(places->cookie_file), "kept");
    EXPECT_EQ(mode_of(places->cookie_file), 0600u);
    EXPECT_EQ(mode_of(places->data_directory), 0700u);

    // A link in the cookie file's place is not followed.
    fs::remove(places->cookie_file);
    // The link's target does not exist. An open that followed the link and created the file would
    // bring "elsewhere" into being, so the check that it is still absent shows that nothing was
    // written through the link, beyond the call merely reporting failure.
    fs::create_symlink(root->path() / "elsewhere", places->cookie_file);
    EXPECT_FALSE(prepare_website_data(*places));
    EXPECT_FALSE(fs::exists(root->path() / "elsewhere"));
}

// ---- download names ---------------------------------------------------------

TEST(DownloadNames, SuggestedNamesAreMadeSafe)
{
    // Several literals are split in two because a hex escape takes every hex digit after it:
    // "\x7f" directly followed by "d" would be read as one longer escape. Both slash styles count
    // as separators, leading dots are stripped, and whatever ends up empty becomes "download".
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\evil.exe", "evil.exe"},
        {".hidden", "hidden"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {"   ", "download"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"a\nb\tc\x7f"
         "d.txt",
         "abcd.txt"},
        {"line\xc2\x85"
         "break.txt",
         "linebreak.txt"},  // C1 control
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoicefdp.exe"},                                // right-to-left override
        {"caf\xc3\xa9 menu.pdf", "caf\xc3\xa9 menu.pdf"},  // kept as it is
        {"bad\xff"
         "byte.bin",
         "bad\xef\xbf\xbd"
         "byte.bin"},  // ill-formed: U+FFFD
        {"dir/", "download"},
        {"report (1).pdf", "report (1).pdf"},
    };
    for (const auto& [suggested, safe] : cases) EXPECT_EQ(safe_download_name(suggested), safe) << suggested;

    // 304 bytes in all. The result fills the limit exactly and still ends in ".pdf", so the cut is
    // taken from the stem and not from the end.
    const std::string long_name = std::string(300, 'x') + ".pdf";
    const std::string shortened = safe_download_name(long_name);
    EXPECT_EQ(shortened.size(), max_download_name_bytes);
    EXPECT_TRUE(shortened.ends_with("x.pdf"));
    // Cut at a code point boundary, never inside one.
    std::string accented(151, 'a');
    // Each é is two bytes, making 151 + 80 = 231 bytes. The odd run of "a" puts every later code
    // point boundary at an odd length, so a cut at an even length would split a character.
    for (int i = 0; i < 40; ++i) accented += "\xc3\xa9";
    const std::string wide = safe_download_name(accented);
    // 151 + 2 × 24 = 199; a 25th é would make 201. The result may thus be shorter than the limit,
    // since a character that does not fit whole is dropped.
    EXPECT_EQ(wide.size(), 199u);
    EXPECT_TRUE(text::is_valid_utf8(wide));
}

TEST(DownloadNames, TakenNamesAreNumberedBeforeTheExtension)
{
    struct Case {
        const char* name;
        unsigned number;
        const char* expected;
    };
    // Number 0 means the name as it is. The number goes before the extension, where ".tar.gz"
    // counts as one extension but ".final.jpg" does not, and at the very end when there is no
    // extension.
    const Case cases[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"},
        {"README", 2, "README (2)"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"photo.final.jpg", 1, "photo.final (1).jpg"},
        {"download", 3, "download (3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_download_name(c.name, c.number), c.expected) << c.name;
}

TEST(DownloadNames, TheFolderIsTheSystemsOrDownloadsInHome)
{
    const auto env = environment({{"HOME", "/home/u"}});
    EXPECT_EQ(*download_folder(fs::path("/home/u/Fetched"), env), "/home/u/Fetched");
    EXPECT_EQ(*download_folder(std::nullopt, env), "/home/u/Downloads");
    EXPECT_EQ(*download_folder(fs::path("/home/u"), env), "/home/u/Downloads");  // xdg-user-dirs: "not wanted"
    // As paths, "/home/u/" and "/home/u" compare unequal, so a plain comparison with HOME would
    // miss this form and save straight into the home directory.
    EXPECT_EQ(*download_folder(fs::path("/home/u/"), env), "/home/u/Downloads");
    EXPECT_EQ(*download_folder(fs::path("relative"), env), "/home/u/Downloads");
    // With neither a system folder nor HOME there is nothing to build a path from, and the call
    // fails instead of picking some other place.
    EXPECT_FALSE(download_folder(std::nullopt, environment({})));
}

// ---- downloads on disk ----------------------------------------------------------

class Downloads : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = system::TempDir::create("korvane-downloads-");
        ASSERT_TRUE(made);
        root.emplace(*std::move(made));
        // Only named here, not created: the first download has to make it, and tests that need
        // files in it beforehand call create_directories themselves.
        folder = root->path() / "Fetched";
        app.system_download_folder = folder;
    }

    // The web view writes `content` to where it was told.
    DownloadStart written(std::string_view suggested, std::string_view content)
    {
        // Plays the web view's part up to the end of the transfer. The download is still running
        // on return; the test decides its outcome by passing the returned id to finish_download or
        // fail_download.
        auto start = app.start_download(suggested);
        EXPECT_TRUE(start) << (start ? "" : start.error().description);
        // The fatal ASSERT macros need a function returning void, so a failed start is recorded
        // above and an empty DownloadStart is returned.
        if (!start) return {};
        write_file(start->destination, content);
        // A second file next to the destination comes and goes during the transfer, so that only
        // the destination is left when the download is reported as ended.
        write_file(start->destination.string() + ".wkdownload", "partial");
        fs::remove(start->destination.string() + ".wkdownload");
        return *start;
    }

    // Optional because creating the directory can fail and is therefore done in SetUp, where a
    // failure can be asserted on.
    std::optional<system::TempDir> root;
    fs::path folder;
    // Declared after root and so destroyed before it: the application goes first, while the
    // temporary directory still has its owner.
    RecordingApp app;
};

TEST_F(Downloads, ASavedDownloadGetsItsNameAndTheUserIsTold)
{
    const auto start = written("../report.pdf", "PDF");
    // Made when missing, owner-only; the file being written is hidden and
    // named after the download.
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(start.destination.parent_path(), folder);
    // The trailing dot matters: something follows the name, so the hidden file is not simply the
    // final name with a dot in front.
    EXPECT_TRUE(start.destination.filename().string().starts_with(".report.pdf."));
    EXPECT_EQ(app.downloads_running(), 1u);

    // The last two arguments are the bytes received and the bytes announced; 3 of 3 is a complete
    // download.
    app.finish_download(start.id, 3, 3);
    // Hidden names are listed as well, so this shows the partial file is gone and not just that
    // the final one has appeared.
    EXPECT_THAT(names_in(folder), ElementsAre("report.pdf"));
    EXPECT_EQ(read_file(folder / "report.pdf"), "PDF");
    EXPECT_EQ(app.downloads_running(), 0u);
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].notification.title, "report.pdf saved to Fetched");
    // Without an opener there is nothing to offer.
    EXPECT_THAT(app.notifications[0].notification.actions, IsEmpty());
}

TEST_F(Downloads, AnExistingFileIsNeverReplaced)
{
    fs::create_directories(folder);
    write_file(folder / "report.pdf", "mine");
    write_file(folder / "report (1).pdf", "mine too");
    // Two downloads of the same name run at once. Both contents survive to the end, so each must
    // have been given a destination of its own.
    const auto first = written("report.pdf", "new 1");
    const auto second = written("report.pdf", "new 2");
    // A file the user puts there while the download runs is kept as well.
    write_file(folder / "report (2).pdf", "appeared");
    // The final name is chosen on finishing, not on starting. The download started second ends
    // first, finds the plain name, (1) and (2) taken and gets (3); the one started first then gets
    // (4). Choosing at the start would have collided with the file that appeared in between.
    app.finish_download(second.id);
    app.finish_download(first.id);
    EXPECT_EQ(read_file(folder / "report.pdf"), "mine");
    EXPECT_EQ(read_file(folder / "report (1).pdf"), "mine too");
    EXPECT_EQ(read_file(folder / "report (2).pdf"), "appeared");
    EXPECT_EQ(read_file(folder / "report (3).pdf"), "new 2");
    EXPECT_EQ(read_file(folder / "report (4).pdf"), "new 1");
    EXPECT_THAT(names_in(folder),
                ElementsAre("report (1).pdf", "report (2).pdf", "report (3).pdf", "report (4).pdf", "report.pdf"));
    EXPECT_EQ(app.notifications.back().notification.title, "report (4).pdf saved to Fetched");
}

TEST_F(Downloads, AFailedOrCancelledDownloadLeavesNothingAndTouchesNothing)
{
    fs::create_directories(folder);
    write_file(folder / "report.pdf", "mine");
    const auto failed = written("report.pdf", "half");
    // Leaves the neighbouring partial file behind this time, as an interrupted transfer would, so
    // the cleanup has to remove it along with the destination.
    write_file(failed.destination.string() + ".wkdownload", "half");
    app.fail_download(failed.id, "Connection\nterminated", false);
    const auto cancelled = written("report.pdf", "half");
    // The last argument marks the end as the user's own cancel. The files are removed in the same
    // way, but no notification is added.
    app.fail_download(cancelled.id, "cancelled", true);
    EXPECT_THAT(names_in(folder), ElementsAre("report.pdf"));
    EXPECT_EQ(read_file(folder / "report.pdf"), "mine");
    // The failure is told, in one line; the cancel is the user's own doing.
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].notification.title, "report.pdf could not be downloaded");
    // The line break is shown as the four visible characters \x0A, which keeps the body on one
    // line without hiding that something was there.
    EXPECT_EQ(app.notifications[0].notification.body, "Connection\\x0Aterminated");
    // Cut short: the web view calls it finished, but fewer bytes came than
    // the answer announced.
    const auto short_one = written("report.pdf", "part");
    app.finish_download(short_one.id, 4, 4000);
    ASSERT_EQ(app.notifications.size(), 2u);
    EXPECT_EQ(app.notifications[1].notification.title, "report.pdf could not be downloaded");
    EXPECT_EQ(app.notifications[1].notification.body, "the connection ended after 4 of 4000 bytes");
    EXPECT_THAT(names_in(folder), ElementsAre("report.pdf"));
    // Removes the notification about the short download, so that the final count of one covers
    // only the first failure.
    app.notifications.pop_back();

    // Late or repeated reports of an ended download change nothing.
    app.finish_download(failed.id);
    // Reported as a real failure this time, which would add a notification if the id still counted
    // as running. An id is forgotten once its download has ended, whichever way that was.
    app.fail_download(cancelled.id, "again", false);
    EXPECT_EQ(app.notifications.size(), 1u);
}

TEST_F(Downloads, TheSavedNotificationOpensTheFileOrItsFolder)
{
    std::vector<std::string> opened;
    // Has to be set before the download finishes, because the saved notification is given its
    // actions when it is made.
    app.set_file_opener([&](const url::Url& target) { opened.push_back(target.href()); });
    // A space, "#" and "?" are all valid in a file name but have their own meaning in a URL.
    // Unescaped, "#" would start a fragment and the opener would be handed the wrong file.
    const auto start = written("notes #1?.txt", "x");
    app.finish_download(start.id);
    ASSERT_EQ(app.notifications.size(), 1u);
    const auto& shown = app.notifications[0];
    ASSERT_EQ(shown.notification.actions.size(), 2u);
    EXPECT_EQ(shown.notification.actions[0].id, "open");
    EXPECT_EQ(shown.notification.actions[0].label, "Open");
    EXPECT_EQ(shown.notification.actions[1].id, "show");
    EXPECT_EQ(shown.notification.actions[1].label, "Show in Folder");
    shown.chosen("open");
    shown.chosen("show");
    // An action id that is neither "open" nor "show" is ignored: three choices are made, yet only
    // two addresses are opened.
    shown.chosen("unknown");
    // The folder path goes in as it is, so this expects a temporary path without characters that
    // need percent-encoding.
    const std::string base = "file://" + folder.string();
    EXPECT_THAT(opened, ElementsAre(base + "/notes%20%231%3F.txt", base));
}

TEST_F(Downloads, AFolderThatCannotBeMadeFailsTheDownloadAndSaysSo)
{
    // A regular file stands where a parent directory is needed, so creating "file/below" fails
    // whatever rights the test runs with.
    write_file(root->path() / "file", "");
    app.system_download_folder = root->path() / "file" / "below";
    auto start = app.start_download("report.pdf");
    EXPECT_FALSE(start);
    // No id is handed out when starting fails, so no later report could tell the user;
    // start_download has to send the notification itself.
    ASSERT_EQ(app.notifications.size(), 1u);
    EXPECT_EQ(app.notifications[0].notification.title, "report.pdf could not be downloaded");
    EXPECT_THAT(app.notifications[0].notification.body, HasSubstr("below"));
}

TEST_F(Downloads, QuittingWhileADownloadRunsAsksFirst)
{
    WindowSettings settings;
    settings.label = "main";
    settings.title = "t";
    settings.content = *url::parse("https://studio.example/");
    settings.width = settings.height = 10;
    ASSERT_TRUE(app.create_window(std::move(settings)));
    const auto start = written("big.iso", "partial");

    // Keep Downloading (the default): nothing ends, nothing is cancelled.
    app.quit();
    // The question is looked for only after the dispatched work has run, as quit() need not act
    // within the call.
    app.run_dispatched();
    ASSERT_EQ(app.dialogs.size(), 1u);
    const auto& question = app.dialogs[0].dialog;
    EXPECT_EQ(question.title, messages::downloads_running_title);
    EXPECT_THAT(question.buttons, ElementsAre("Quit Anyway", "Keep Downloading"));
    EXPECT_EQ(question.default_button, 1u);
    EXPECT_EQ(app.dialogs[0].parent, "main");
    app.quit();  // a second request while the question is open adds nothing
    app.run_dispatched();
    EXPECT_EQ(app.dialogs.size(), 1u);
    // The first argument is the dialog's position in the recorded list, the second the button's
    // position: 1 is Keep Downloading, 0 is Quit Anyway.
    app.answer_dialog(0, 1);
    EXPECT_FALSE(app.quit_requested());
    EXPECT_EQ(app.downloads_cancelled, 0u);
    EXPECT_EQ(app.downloads_running(), 1u);

    // A restart asked for (after an update) waits when the user keeps
    // downloading; Escape counts as Keep Downloading.
    bool restarted = false;
    // The callback must not run until the application really ends. Keeping the download also drops
    // the request: the quit further down succeeds and restarted is still false.
    app.restart([&] { restarted = true; });
    app.run_dispatched();
    ASSERT_EQ(app.dialogs.size(), 2u);
    // No button index at all, which is how closing the dialog without a choice is reported.
    app.answer_dialog(1, std::nullopt);
    EXPECT_FALSE(app.quit_requested());

    // Quit Anyway: the download is cancelled and its file removed, then the
    // application ends.
    app.quit();
    app.run_dispatched();
    ASSERT_EQ(app.dialogs.size(), 3u);
    app.answer_dialog(2, 0);
    EXPECT_EQ(app.downloads_cancelled, 1u);
    EXPECT_TRUE(app.quit_requested());
    EXPECT_FALSE(fs::exists(start.destination));
    // The folder itself stays; only the unfinished file is taken away.
    EXPECT_THAT(names_in(folder), IsEmpty());
    EXPECT_FALSE(restarted);
}

TEST_F(Downloads, QuittingWithNoDownloadAsksNothing)
{
    const auto start = written("done.txt", "x");
    // A finished download no longer counts as running, so the quit goes through without a dialog.
    // Without this step the same quit would be held by the question.
    app.finish_download(start.id);
    app.quit();
    app.run_dispatched();
    EXPECT_THAT(app.dialogs, IsEmpty());
    EXPECT_TRUE(app.quit_requested());
}

// ---- closing asks the page ------------------------------------------------------

class Closing : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowSettings settings;
        settings.label = "main";
        settings.title = "t";
        settings.content = *url::parse("https://studio.example/");
        settings.width = settings.height = 10;
        // Looks the new window up again by its label to get the recording type, which has the
        // controls the tests need, such as user_stays and page_hangs.
        window = app.window((*app.create_window(std::move(settings)))->label());
        // Makes the page hold each close until the test answers with user_stays or user_leaves, or
        // lets the page hang.
        window->page_asks = true;
    }
    RecordingApp app;
    // Not owned by the fixture. The tests go on reading it after the window has closed, to check
    // is_open.
    recording::RecordingWindow* window = nullptr;
};

TEST_F(Closing, EveryWayOfClosingAsksThePageAndStayKeepsTheWindow)
{
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"quit", [&] { app.quit(); }},
        {"close", [&] { (void)window->close(); }},
        {"window manager", [&] { window->close_requested(); }},
        {"restart", [&] { app.restart([] {}); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        // Calls pile up over the whole loop, so each way of closing is judged only by those
        // recorded after this point.
        const auto before = app.calls().size();
        way();
        way();  // asked twice while the question is open: one question
        app.run_dispatched();
        auto calls = app.calls();
        EXPECT_THAT(std::vector(calls.begin() + static_cast<long>(before), calls.end()), ElementsAre("ask-close main"));
        // Staying also ends the pending question. If it did not, the next way in the loop would be
        // taken for a repeat and the page would not be asked again.
        window->user_stays();
        app.run_dispatched();
        EXPECT_TRUE(window->is_open());
        EXPECT_FALSE(app.quit_requested());
    }
}

TEST_F(Closing, LeaveEndsTheApplication)
{
    app.quit();
    app.run_dispatched();
    window->user_leaves();
    EXPECT_FALSE(window->is_open());
    EXPECT_TRUE(app.quit_requested());
}

TEST_F(Closing, APageThatStopsAnsweringCannotHoldAQuit)
{
    // A page that hangs while nobody is closing keeps its window.
    window->page_hangs();
    EXPECT_TRUE(window->is_open());
    // Asked to close, it never answers: the quit goes on without it.
    app.quit();
    app.run_dispatched();
    // The same event that was ignored above now closes the window, because a close is waiting for
    // the page's answer. An unanswered question thus counts as leave, not as stay.
    window->page_hangs();
    EXPECT_FALSE(window->is_open());
    EXPECT_TRUE(app.quit_requested());
}

TEST_F(Closing, AStayAfterANavigationAskedCallsNothingOff)
{
    // The page asked before a reload: no close was waiting.
    window->user_stays();
    // The earlier stay must leave no trace: if it were remembered as an answer, this quit would be
    // called off before the page had been asked.
    app.quit();
    app.run_dispatched();
    window->user_leaves();
    EXPECT_TRUE(app.quit_requested());
}

TEST_F(Closing, ARestartTheUserStayedForIsCalledOffUntilTheNextLaunch)
{
    int restarts = 0;
    app.restart([&] { ++restarts; });
    app.run_dispatched();
    // Staying discards the stored restart, not just this attempt. Were it kept, the close below
    // would end in a restart the user had already turned down.
    window->user_stays();
    // Later the user closes the window: the application ends, no restart.
    (void)window->close();
    window->user_leaves();
    app.run_dispatched();
    EXPECT_FALSE(app.quit_requested());  // the toolkit ends a loop without windows itself
    EXPECT_FALSE(window->is_open());
    // A new restart request is taken again.
    EXPECT_EQ(restarts, 0);
}

TEST_F(Downloads, ClosingTheLastWindowWhileADownloadRunsAsksFirst)
{
    WindowSettings settings;
    settings.label = "main";
    settings.title = "t";
    settings.content = *url::parse("https://studio.example/");
    settings.width = settings.height = 10;
    Window* window = *app.create_window(std::move(settings));
    written("big.iso", "partial");
    (void)window->close();
    // Unlike after quit(), no dispatched work is run first: closing the last window has put the
    // question by the time close() returns.
    ASSERT_EQ(app.dialogs.size(), 1u);
    EXPECT_EQ(app.dialogs[0].dialog.title, messages::downloads_running_title);
    app.answer_dialog(0, 1);  // Keep Downloading
    EXPECT_TRUE(window->is_open());
    EXPECT_EQ(app.downloads_running(), 1u);
    (void)window->close();  // asked again: the first question was answered
    ASSERT_EQ(app.dialogs.size(), 2u);
    // One answer does both jobs: it cancels the download and lets the waiting close go through.
    app.answer_dialog(1, 0);  // Quit Anyway
    EXPECT_FALSE(window->is_open());
    EXPECT_EQ(app.downloads_cancelled, 1u);
    EXPECT_EQ(app.downloads_running(), 0u);
}

// ---- the application's own pages ----------------------------------------------

TEST(FailurePages, EachKindSaysWhatHappenedInPlainWords)
{
    struct Case {
        LoadErrorKind kind;
        std::string_view explanation;
        bool retried;
    };
    const Case cases[] = {
        {LoadErrorKind::no_connection, messages::unreachable_no_connection, true},
        {LoadErrorKind::name_not_resolved, messages::unreachable_name_not_resolved, true},
        {LoadErrorKind::connection_refused, messages::unreachable_refused, true},
        {LoadErrorKind::certificate, messages::unreachable_certificate, false},
        {LoadErrorKind::network, messages::unreachable_other, true},
    };
    for (const auto& c : cases) {
        // The address is left empty on purpose. With one, the page would carry it on its button
        // and the check below for "http" would fail.
        const std::string page = load_failure_page(c.kind, "Could not connect: Connection refused", "");
        EXPECT_THAT(page, HasSubstr(std::string(messages::unreachable_title)));
        EXPECT_THAT(page, HasSubstr(std::string(c.explanation)));
        EXPECT_THAT(page, HasSubstr("Could not connect: Connection refused"));
        EXPECT_THAT(page, HasSubstr(">Try Again</button>"));
        EXPECT_EQ(retries_by_itself(c.kind), c.retried);
        EXPECT_TRUE(shows_own_page(c.kind));
        // The sentence about retrying appears exactly when the kind is retried, so the page never
        // promises a retry for a certificate failure.
        EXPECT_EQ(page.find(messages::unreachable_retrying) != std::string::npos, c.retried);
        EXPECT_THAT(page, Not(HasSubstr("http")));  // nothing loaded from anywhere
    }
}

TEST(FailurePages, TheButtonLoadsThePagesAddressWithoutItsFragment)
{
    // The document shown in the failed page's place does not have the page's
    // address as its location: the button carries it, escaped for the
    // attribute, so no address can end the attribute or add markup.
    struct Case {
        std::string address;
        std::string carried;
    };
    // The fragment goes, the query stays. In the last case a raw quote would close the attribute
    // and turn the rest into an event handler; as &quot; it remains part of the value.
    const Case cases[] = {
        {"https://studio.example/projects/7", "data-address=\"https://studio.example/projects/7\""},
        {"https://studio.example/a?b=1&c=2#part", "data-address=\"https://studio.example/a?b=1&amp;c=2\""},
        {"https://studio.example/\"onmouseover=\"x()<b>",
         "data-address=\"https://studio.example/&quot;onmouseover=&quot;x()&lt;b&gt;\""},
    };
    for (const auto& c : cases) {
        // The failure page and the crashed page are held to the same rules, since both carry the
        // address on their button.
        for (const std::string& page :
             {load_failure_page(LoadErrorKind::connection_refused, "", c.address), crashed_page(c.address)}) {
            EXPECT_THAT(page, HasSubstr(c.carried)) << c.address;
            EXPECT_THAT(page, HasSubstr("onclick=\"location.replace(this.dataset.address)\"")) << c.address;
            EXPECT_THAT(page, Not(HasSubstr("onmouseover=\""))) << c.address;
        }
    }
}

TEST(FailurePages, TheReasonIsOneEscapedLine)
{
    const std::string page = load_failure_page(LoadErrorKind::network, "<script>alert(1)</script>\nsecond & 'x'", "");
    EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;\\x0Asecond &amp; 'x'"));
    EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
    // An empty reason leaves out the whole element instead of showing an empty line.
    const std::string without = load_failure_page(LoadErrorKind::connection_refused, "", "");
    for (LoadErrorKind kind : {LoadErrorKind::refused_by_policy, LoadErrorKind::cancelled, LoadErrorKind::other})
        EXPECT_FALSE(shows_own_page(kind));
    EXPECT_THAT(without, Not(HasSubstr("class=\"reason\"")));
}

TEST(FailurePages, TheCrashedPageOffersReload)
{
    const std::string page = crashed_page("https://studio.example/work");
    EXPECT_THAT(page, HasSubstr(std::string(messages::crashed_title)));
    EXPECT_THAT(page, HasSubstr(">Reload</button>"));
}

// Adds nothing to the fixture; it gives these tests their own suite name on the same open window.
class OwnPages : public Closing {};

// Fills in what these tests have in common: a failure at the started stage with no certificate
// problems. The certificate test adds its own afterwards.
LoadFailure network_failure(std::string uri, LoadErrorKind kind, std::string reason)
{
    return LoadFailure{LoadStage::started, std::move(uri), kind, std::move(reason), "", {}};
}

TEST_F(OwnPages, AFailedLoadShowsWhyAtItsAddressAndIsRetriedUntilTheStudioAnswers)
{
    const std::string studio = "https://studio.example/projects/7";
    // The window does not show the page by itself: it returns a decision holding the HTML and the
    // address to show it under, and remembers the address for the retries.
    auto decision = window->load_failed(
        network_failure(studio, LoadErrorKind::connection_refused, "Could not connect: Connection refused"));
    ASSERT_EQ(decision.action, LoadFailureDecision::Action::show_own_page);
    EXPECT_EQ(decision.own_page.uri, studio);
    EXPECT_EQ(decision.own_page.html,
              load_failure_page(LoadErrorKind::connection_refused, "Could not connect: Connection refused", studio));
    EXPECT_EQ(window->failed_address()->href(), studio);
    // A commit right after a failure belongs to the own page and must not count as an answer.
    // Otherwise the failed address would be forgotten here and the retries would stop at once.
    window->load_committed();  // the own page itself
    ASSERT_EQ(window->timers.size(), 1u);
    EXPECT_EQ(window->timers[0].delay, std::chrono::seconds(3));

    // The retry loads the address; it fails again and waits longer.
    const auto loads = window->loads().size();
    window->fire_timer(0);
    ASSERT_EQ(window->loads().size(), loads + 1);
    EXPECT_EQ(window->loads().back(), studio);
    window->load_failed(network_failure(studio, LoadErrorKind::connection_refused, "again"));
    window->load_committed();
    ASSERT_EQ(window->timers.size(), 2u);
    EXPECT_EQ(window->timers[1].delay, std::chrono::seconds(6));

    // The network comes back: at once, and the pending timer is void.
    window->network_changed(false);
    // Losing the network starts no load; only its return does.
    EXPECT_EQ(window->loads().size(), loads + 1);
    window->network_changed(true);
    EXPECT_EQ(window->loads().size(), loads + 2);
    // This timer was set before the network came back. Firing it now must do nothing, or the
    // address would be loaded a second time while the new attempt is under way.
    window->fire_timer(1);
    EXPECT_EQ(window->loads().size(), loads + 2);

    // The studio answers: retries stop, and start from the beginning later.
    window->load_committed();
    // No failure came between the last load and this commit, so it is the studio's page: the
    // address is cleared, and a returning network has nothing to load.
    EXPECT_FALSE(window->failed_address());
    window->network_changed(true);
    EXPECT_EQ(window->loads().size(), loads + 2);
    window->load_failed(network_failure(studio, LoadErrorKind::no_connection, ""));
    // Back to 3 seconds instead of going on to 12, as the successful load reset the schedule.
    EXPECT_EQ(window->timers.back().delay, std::chrono::seconds(3));
}

TEST_F(OwnPages, CertificateFailuresAreNotRetriedAndSayWhy)
{
    LoadFailure failure = network_failure("https://studio.example/", LoadErrorKind::certificate, "");
    failure.certificate_problems = {CertificateProblem::unknown_issuer, CertificateProblem::expired};
    const auto decision = window->load_failed(failure);
    ASSERT_EQ(decision.action, LoadFailureDecision::Action::show_own_page);
    EXPECT_THAT(decision.own_page.html, HasSubstr(std::string(messages::unreachable_certificate)));
    // The problems are joined by "; " in the order they were given.
    EXPECT_THAT(decision.own_page.html, HasSubstr("the certificate is not signed by a trusted authority; "
                                                  "the certificate has expired"));
    EXPECT_THAT(window->timers, IsEmpty());
    const auto loads = window->loads().size();
    // Neither a timer nor the network's return loads the page again, as a new connection would not
    // change the certificate.
    window->network_changed(true);
    EXPECT_EQ(window->loads().size(), loads);
}

TEST_F(OwnPages, APageThatCrashesAgainWithinTheLimitGetsTheCrashedPage)
{
    const std::string page = "https://studio.example/work";
    const auto first = window->web_process_ended({ProcessEndReason::crashed, page});
    EXPECT_TRUE(first.reload);
    // The same page ends again straight after the automatic reload. Reloading each time could go
    // on forever, so the second end within the limit shows the own page and leaves the reload to
    // the user.
    const auto second = window->web_process_ended({ProcessEndReason::crashed, page});
    EXPECT_FALSE(second.reload);
    ASSERT_TRUE(second.own_page);
    EXPECT_EQ(second.own_page->html, crashed_page(page));
    EXPECT_EQ(second.own_page->uri, page);
    // Its commit is the own page's, not the page answering.
    window->load_committed();
}

TEST(FailurePages, RetriesWaitLongerEachTimeUpToAMinute)
{
    RetrySchedule schedule;
    std::vector<long> seconds;
    for (int i = 0; i < 8; ++i)
        seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(schedule.next()).count());
    // The wait doubles from 3 to 48; the next would be 96 and is held at 60.
    EXPECT_THAT(seconds, ElementsAre(3, 6, 12, 24, 48, 60, 60, 60));
    // Tries made at the upper limit are still counted, so the count keeps growing when the wait no
    // longer does.
    EXPECT_EQ(schedule.tries(), 8u);
    schedule.reset();
    EXPECT_EQ(schedule.next(), std::chrono::seconds(3));
}

}  // namespace
}  // namespace korvane::platform
