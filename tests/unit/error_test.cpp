// KORVANE_TRY and KORVANE_TRY_ASSIGN: a failure goes up unchanged and stops
// the caller; a success lets it go on with the value.

#include "error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

Result<void> step(bool ok, std::vector<std::string>& trace, std::string name)
{
    trace.push_back(name);
    if (!ok) return fail(name + " failed");
    return {};
}

Result<int> number(bool ok, int value)
{
    if (!ok) return fail("no number");
    return value;
}

// Runs three steps; the trace shows which ran.
Result<void> three_steps(bool first, bool second, bool third, std::vector<std::string>& trace)
{
    KORVANE_TRY(step(first, trace, "first"));
    KORVANE_TRY(step(second, trace, "second"));
    KORVANE_TRY(step(third, trace, "third"));
    trace.push_back("done");
    return {};
}

TEST(ErrorTry, StopsAtTheFirstFailureAndPassesItUpUnchanged)
{
    struct Case {
        const char* name;
        bool first, second, third;
        std::vector<std::string> trace;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {"all succeed", true, true, true, {"first", "second", "third", "done"}, ""},
        {"first fails", false, true, true, {"first"}, "first failed"},
        {"second fails", true, false, true, {"first", "second"}, "second failed"},
        {"third fails", true, true, false, {"first", "second", "third"}, "third failed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> trace;
        const Result<void> result = three_steps(c.first, c.second, c.third, trace);
        EXPECT_EQ(trace, c.trace) << c.name;
        if (c.error.empty())
            EXPECT_TRUE(result.has_value()) << c.name;
        else
            EXPECT_EQ(result, std::unexpected(Error{c.error})) << c.name;
    }
}

Result<std::string> sum_text(bool first_ok, bool second_ok)
{
    KORVANE_TRY_ASSIGN(a, number(first_ok, 2));
    KORVANE_TRY_ASSIGN(b, number(second_ok, 40));
    return std::to_string(*a + *b);
}

TEST(ErrorTry, AssignGivesTheValueOrReturnsTheError)
{
    EXPECT_EQ(sum_text(true, true), "42");
    EXPECT_EQ(sum_text(false, true), std::unexpected(Error{"no number"}));
    EXPECT_EQ(sum_text(true, false), std::unexpected(Error{"no number"}));
}

// The value of a try may be used for its effect only, and the error type
// need not be Error: the enclosing function returns the same one.
std::expected<int, std::unique_ptr<std::string>> move_only_error(bool ok)
{
    if (!ok) return std::unexpected(std::make_unique<std::string>("owned"));
    return 1;
}

std::expected<void, std::unique_ptr<std::string>> forward_move_only(bool ok)
{
    KORVANE_TRY(move_only_error(ok));
    KORVANE_TRY_ASSIGN(value, move_only_error(ok));
    if (*value != 1) return std::unexpected(std::make_unique<std::string>("wrong value"));
    return {};
}

TEST(ErrorTry, MovesTheErrorSoMoveOnlyErrorsPassUp)
{
    EXPECT_TRUE(forward_move_only(true).has_value());
    const auto failed = forward_move_only(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(*failed.error(), "owned");
}

// A try is one statement: it fits an unbraced if/else.
Result<int> branch(bool take, bool ok)
{
    if (take)
        KORVANE_TRY(number(ok, 1));
    else
        return 0;
    return 1;
}

TEST(ErrorTry, IsOneStatement)
{
    EXPECT_EQ(branch(false, false), 0);
    EXPECT_EQ(branch(true, true), 1);
    EXPECT_EQ(branch(true, false), std::unexpected(Error{"no number"}));
}

}  // namespace
}  // namespace korvane
