/*
 * Covers the hand-over of a command line from a launcher to the application through an inherited
 * file descriptor. pass_launch_arguments stores the list in a file and gives an option naming its
 * number; adopt_launch_arguments finds that option in argv, swaps argc and argv for the stored
 * list and closes the file. If the option does not lead to such a file, argc and argv stay
 * untouched.
 */
#include "links/launch_arguments.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::links {
namespace {

bool is_open(int fd)
{
    // F_GETFD changes nothing and fails on a closed number, so it can probe a descriptor without
    // disturbing it.
    return ::fcntl(fd, F_GETFD) != -1;
}

std::vector<std::string> as_vector(int argc, char** argv)
{
    return {argv, argv + argc};
}

TEST(LaunchArguments, TheApplicationReadsTheLaunchersCommandLineAndClosesTheFile)
{
    const std::vector<std::string> launched = {"korvane-desktop", "korvane://auth/callback?token=AAAAAAAAAAAAAAAA", "",
                                               "x y", "caf\xe9"};
    auto passed = pass_launch_arguments(launched);
    ASSERT_TRUE(passed) << passed.error().description;
    // Inherited across exec, and the option names nothing but the number.
    EXPECT_EQ(::fcntl(passed->file.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(passed->option, std::string(launch_arguments_option) + std::to_string(passed->file.get()));
    EXPECT_EQ(passed->option.find("korvane://"), std::string::npos);

    // Without the release, the owner in `passed` would close the number a second time after
    // adopt_launch_arguments has closed it.
    const int fd = passed->file.release();  // as after exec: the application owns it
    std::string program = "/opt/korvane-desktop-app";
    char* argv_storage[] = {program.data(), passed->option.data(), nullptr};
    int argc = 2;
    char** argv = argv_storage;
    adopt_launch_arguments(argc, argv);
    EXPECT_EQ(as_vector(argc, argv), launched);
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_FALSE(is_open(fd));
}

TEST(LaunchArguments, ArgvStaysWhenNotStartedByTheLauncher)
{
    const int plain = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // not a sealed memory file
    ASSERT_GE(plain, 3);
    const std::string option = std::string(launch_arguments_option);
    const std::vector<std::vector<std::string>> rows = {
        {"app"},
        {"app", "https://studio.example/a"},
        {"app", option + std::to_string(plain)},
        {"app", option + "x3"},
        {"app", option + "1"},
        {"app", option},
        {"app", option + std::to_string(plain), "more"},
    };
    // The row is copied because argv needs writable text. Comparing argv with pointers.data()
    // below shows that the array itself was kept, not replaced by an equal one.
    for (auto row : rows) {
        SCOPED_TRACE(row.back());
        std::vector<char*> pointers;
        for (auto& text : row) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        int argc = static_cast<int>(row.size());
        char** argv = pointers.data();
        adopt_launch_arguments(argc, argv);
        EXPECT_EQ(argc, static_cast<int>(row.size()));
        EXPECT_EQ(argv, pointers.data());
    }
}

TEST(LaunchArguments, DecodingNeedsEachArgumentTerminated)
{
    // The explicit length keeps the embedded NULs: five bytes hold "a", an empty argument and "b",
    // each ended by its own NUL.
    EXPECT_EQ(decode_launch_arguments(std::string_view("a\0\0b\0", 5)), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(decode_launch_arguments(""), std::nullopt);
    EXPECT_EQ(decode_launch_arguments(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace korvane::links
