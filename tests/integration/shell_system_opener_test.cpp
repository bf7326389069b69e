// open_in_browser with the real spawning opener and a fake `xdg-open` on a
// PATH of the test's own.

#include "shell/system_opener.hpp"
#include "system/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::shell {
namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary directory and restores PATH afterwards. PATH belongs to the whole
// process, so these tests cannot run side by side in threads of one process.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dir = system::TempDir::create("korvane-opener-", "/tmp");
        ASSERT_TRUE(dir) << dir.error().description;
        // The path is read before the next line moves the directory object away.
        m_dir = dir->path();
        m_temp = std::move(*dir);
        const char* path = std::getenv("PATH");
        // Copied at once, because a later setenv may invalidate the pointer from getenv. A null
        // pointer cannot initialise a string, hence the fallback.
        m_saved_path = path ? path : "";
    }
    void TearDown() override
    {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        m_temp.remove();
    }

    // An `xdg-open` that writes its argument count, its arguments (one a
    // line) and where its standard streams point, then a final marker.
    void install_recording_opener(const fs::path& bin)
    {
        fs::create_directories(bin);
        std::ofstream script(bin / "xdg-open");
        // The script sets its own PATH because the test's does not lead to readlink and mv. Inside
        // $( ), $$ still names the script's shell, so the streams recorded are the script's own
        // and not the substitution's pipe. They are read before the output is redirected.
        // ${NAME-unset} prints "unset" only for a variable that is not set. Writing to a temporary
        // name and renaming it means the waiting test never reads half a record.
        script << "#!/bin/sh\n"
               << "PATH=/usr/bin:/bin\n"
               << "out='" << (m_dir / "record").string() << "'\n"
               << "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
               << "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
               << "  echo \"stdin=$i\"; echo \"stdout=$o\"; echo \"stderr=$e\";\n"
               << "  echo \"parent=$PPID\"; echo \"tuning=${KORVANE_TEST_TUNING-unset}\";\n"
               << "  echo \"user=${KORVANE_TEST_USER-unset}\"; } > \"$out.tmp\"\n"
               << "mv \"$out.tmp\" \"$out\"\n";
        // Closing flushes the text and gives up the write handle. Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }

    std::string wait_for_record()
    {
        const auto record = m_dir / "record";
        // Waits at most 500 times 10 ms, about 5 seconds. If no record appears the result is an
        // empty string, and the callers' searches for expected lines fail.
        for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
    // A placeholder until SetUp moves the real directory in.
    system::TempDir m_temp = system::TempDir::adopt({});
    std::string m_saved_path;
};

TEST_F(OpenerTest, StartsXdgOpenFromPathWithTheUrlAsItsOnlyArgument)
{
    // PATH names a directory that is not created first and this one second, so the lookup has to
    // go past an entry without an opener.
    install_recording_opener(m_dir / "bin");
    ::setenv("PATH", ((m_dir / "empty").string() + ":" + (m_dir / "bin").string()).c_str(), 1);

    // Shell metacharacters reach the opener unchanged: no shell is involved.
    auto target = url::parse("https://evil.example/a;b?q=$(touch%20pwned)&r=`id`|x");
    ASSERT_TRUE(target);
    ::testing::internal::CaptureStderr();
    open_in_browser(*target, *system_opener());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const std::string record = wait_for_record();
    EXPECT_NE(record.find("argc=1\n"), std::string::npos) << record;
    // Compared with the parsed URL's href, not the literal above, because parsing may normalise
    // the text.
    EXPECT_NE(record.find("arg=" + target->href() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("stdin=/dev/null\n"), std::string::npos) << record;
    EXPECT_NE(record.find("stdout=/dev/null\n"), std::string::npos) << record;
    EXPECT_NE(record.find("stderr=/dev/null\n"), std::string::npos) << record;
    // The opener is not our child (the intermediate process is gone), so
    // nothing is left for us to reap: no zombie can build up.
    EXPECT_EQ(record.find("parent=" + std::to_string(::getpid()) + "\n"), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
    // Cleared so that ECHILD can only come from the call below. With WNOHANG, waitpid returns 0
    // for a child still running, so -1 with ECHILD means there is no child at all.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(OpenerTest, VariablesSetForTheWindowLayerDoNotReachTheBrowser)
{
    install_recording_opener(m_dir / "bin");
    ::setenv("PATH", (m_dir / "bin").c_str(), 1);
    ::setenv("KORVANE_TEST_TUNING", "cairo", 1);
    ::setenv("KORVANE_TEST_USER", "kept", 1);
    // The list names variables to withhold from the opener. Both are set in this process, but only
    // the listed one is expected to show as unset in the record, and the other arrives as "kept".
    auto opened = system_opener({"KORVANE_TEST_TUNING"})->open(*url::parse("https://evil.example/"));
    ::unsetenv("KORVANE_TEST_TUNING");
    ::unsetenv("KORVANE_TEST_USER");
    ASSERT_TRUE(opened.has_value()) << opened.error().description;

    const std::string record = wait_for_record();
    EXPECT_NE(record.find("tuning=unset\n"), std::string::npos) << record;
    EXPECT_NE(record.find("user=kept\n"), std::string::npos) << record;
}

TEST_F(OpenerTest, ReturnsWithoutWaitingForTheOpener)
{
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    {
        // The inner scope closes the stream, so the script is complete and no longer open for
        // writing when it is started.
        std::ofstream script(bin / "xdg-open");
        // sleep has an absolute path because PATH holds nothing but the test's own directory.
        script << "#!/bin/sh\nexec /bin/sleep 5\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", bin.c_str(), 1);

    const auto start = std::chrono::steady_clock::now();
    auto opened = system_opener()->open(*url::parse("https://evil.example/"));
    EXPECT_TRUE(opened.has_value());
    // An opener that waited would take the full 5 seconds, so a limit of 2 tells the two apart
    // with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(OpenerTest, MissingOpenerWritesExactlyOneLine)
{
    ::setenv("PATH", (m_dir / "nothing-here").c_str(), 1);
    auto target = url::parse("https://evil.example/page?x=1#f");
    ASSERT_TRUE(target);
    ::testing::internal::CaptureStderr();
    // open_in_browser gives the caller no result to check here, so the failure is observed through
    // standard error.
    open_in_browser(*target, *system_opener());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "korvane: could not open https://evil.example/page?x=1#f in a browser (No such file or "
              "directory)\n");
}

TEST_F(OpenerTest, UnexecutableOpenerReportsTheSystemError)
{
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n";
    // The file exists but has no execute bit, so the error differs from the one for a missing
    // opener.
    fs::permissions(bin / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PATH", bin.c_str(), 1);
    auto opened = system_opener()->open(*url::parse("https://evil.example/"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().description, "Permission denied");
}

TEST_F(OpenerTest, ExecFailureInTheChildIsReported)
{
    // Executable bit set, but no interpreter: execve itself fails in the
    // grandchild and the error comes back through the pipe.
    const fs::path bin = m_dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/nonexistent/interpreter\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", bin.c_str(), 1);
    auto opened = system_opener()->open(*url::parse("https://evil.example/"));
    ASSERT_FALSE(opened);
    // For a missing interpreter the kernel gives the same error as for a missing file, so the text
    // matches that of an absent opener.
    EXPECT_EQ(opened.error().description, "No such file or directory");
    // A failed start must leave no child to reap either, just as a successful one does not.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// An opener that holds its caller until released, and reports the thread it
// ran on.
class HeldOpener final : public SystemOpener {
public:
    Result<void> open(const url::Url& target) override
    {
        std::unique_lock lock(m_mutex);
        m_thread = std::this_thread::get_id();
        // The flag stays set, so a release that comes before this wait is not lost. The wait also
        // gives up the mutex, which release() needs.
        m_released.wait(lock, [this] { return m_release; });
        // Set before the failure is returned, so wait_done() can wake before the caller of open()
        // has reported anything.
        m_done = true;
        m_finished.notify_all();
        return fail("refused " + target.href());
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_release = true;
        m_released.notify_all();
    }
    std::thread::id wait_done()
    {
        std::unique_lock lock(m_mutex);
        // The limit turns an opener that never ran into a failed check instead of a hang.
        m_finished.wait_for(lock, std::chrono::seconds(10), [this] { return m_done; });
        // A default id belongs to no thread and stands for a timeout, which the test checks first.
        return m_done ? m_thread : std::thread::id();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::condition_variable m_finished;
    bool m_release = false;
    bool m_done = false;
    std::thread::id m_thread;
};

TEST(BackgroundOpener, ReturnsBeforeTheOpenerRunsAndReportsItsFailureFromThere)
{
    // Shared, so the test can still release and question the opener after handing it to the
    // background one.
    auto held = std::make_shared<HeldOpener>();
    BackgroundOpener opener(held);
    ::testing::internal::CaptureStderr();
    // The held opener has not even been let go: a caller that waited would hang here.
    EXPECT_TRUE(opener.open(*url::parse("https://evil.example/a")));
    // The success returned above says only that the work was handed over. The refusal can arise
    // only from here on.
    held->release();
    const std::thread::id ran_on = held->wait_done();
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    // The failure line comes from the opening thread, just after the opener returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The address appears twice: once from the reporting line and once from the held opener's own
    // error in brackets.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "korvane: could not open https://evil.example/a in a browser (refused https://evil.example/a)\n");
}

}  // namespace
}  // namespace korvane::shell
