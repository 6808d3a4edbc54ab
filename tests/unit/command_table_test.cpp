// The help screen for any table, its fixed lines and then the table's, and the table lookup.
#include <gtest/gtest.h>

#include <string>

#include "commands.h"
#include "console_output.h"

namespace {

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

// The help screen's lines before the table's: the program's whole screen less its table's
// lines, which end it. Their text is the README's, with which the end-to-end tests compare it.
std::string fixed_lines()
{
    std::string rows;
    for (const CliCommand* c = cli_commands; c->name != nullptr; c++)
        rows += std::string(c->name) + "    [" + c->usage + "]\n";
    std::string whole = help_screen(cli_commands);
    if (whole.size() < rows.size() ||
        whole.compare(whole.size() - rows.size(), rows.size(), rows) != 0) {
        ADD_FAILURE() << "the help screen does not end with its table's lines:\n" << whole;
        return whole;
    }
    return whole.substr(0, whole.size() - rows.size());
}

TEST(HelpScreen, EmptyTableShowsTheFixedLinesAlone)
{
    const CliCommand empty[] = {{nullptr, nullptr, nullptr}};
    EXPECT_EQ(help_screen(empty), fixed_lines());
}

TEST(HelpScreen, RowsFollowInTableOrder)
{
    const CliCommand table[] = {
        {"zoom", "zoom <level>", ignore}, {"af", "", ignore}, {nullptr, nullptr, nullptr}};
    EXPECT_EQ(help_screen(table), fixed_lines() + "zoom    [zoom <level>]\naf    []\n");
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
