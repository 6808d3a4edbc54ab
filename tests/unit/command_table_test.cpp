// The help screen's exact text for any table, and the table lookup.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "console_output.h"

namespace {

const char banner[] =
    "\n"
    "***********************************************************\n"
    "* Quorvel SingleShot CLI Test                                                  *\n"
    "* Current Support Commands                                *\n"
    "===========================================================\n"
    "help/h    [Help]\n"
    "exit/q    [Exit]\n";

int ignore(int, char**)
{
    return 0;
}

std::string help_screen(const CliCommand* table)
{
    testing::internal::CaptureStdout();
    write_help_screen(table);
    out_flush();
    return testing::internal::GetCapturedStdout();
}

TEST(HelpScreen, EmptyTableEndsWithExitLine)
{
    const CliCommand empty[] = {{nullptr, nullptr, nullptr}};
    EXPECT_EQ(help_screen(empty), banner);
}

TEST(HelpScreen, RowsFollowInTableOrder)
{
    const CliCommand table[] = {
        {"zoom", "zoom <level>", ignore}, {"af", "", ignore}, {nullptr, nullptr, nullptr}};
    EXPECT_EQ(help_screen(table), std::string(banner) + "zoom    [zoom <level>]\naf    []\n");
}

TEST(FindCommand, ExactCaseSensitiveFirstMatch)
{
    const CliCommand table[] = {{"cap", "first", ignore},
                                {"cap", "second", ignore},
                                {"Cap2", "", ignore},
                                {nullptr, nullptr, nullptr}};
    ASSERT_NE(find_command(table, "cap"), nullptr);
    EXPECT_STREQ(find_command(table, "cap")->usage, "first");
    EXPECT_EQ(find_command(table, "CAP"), nullptr);
    EXPECT_EQ(find_command(table, "ca"), nullptr);
    EXPECT_EQ(find_command(table, "cap "), nullptr);
    EXPECT_EQ(find_command(table, "cap2"), nullptr);
    EXPECT_EQ(find_command(table, ""), nullptr);
}

}  // namespace
