// The number readers against the C library's own conversions, where those are defined.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "number_read.h"

namespace {

// Every text here has a value that fits 32 bits, so strtol gives the same answer whether long is 4
// or 8 bytes and the cast loses nothing.
TEST(ReadDecimal, InRangeMatchesStrtol)
{
    for (const char* text : {"0", "7", "-7", "+7", " \t\n\v\f\r42", "12abc", "-2147483648",
                             "2147483647", "0009", "-0", "1 2", "3\r"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_decimal(text), static_cast<int32_t>(strtol(text, nullptr, 10)));
    }
}

// Expected values are written out because strtol with an 8-byte long would return 2147483648
// unclamped. No digits gives 0, one sign at most is taken, and a digit must follow it directly.
TEST(ReadDecimal, NoDigitsAndOverflow)
{
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"", 0},           {"abc", 0},         {"-", 0},
                 {"+-1", 0},        {"- 1", 0},         {"2147483648", 2147483647},
                 {"-2147483649", INT32_MIN},            {"99999999999999999999999", 2147483647},
                 {"-99999999999999999999999", INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_decimal(c.text), c.value);
    }
}

// Each end of each digit range, and the characters just outside it, which end the number.
TEST(ReadDecimal, DigitRangeEnds)
{
    // In ASCII '/' comes just before '0' and ':' just after '9'. 214748364 is the largest value
    // that can take any further digit from 0 to 7; 21474836470 is ten times the maximum, so it
    // clamps.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"0", 0},
                 {"9", 9},
                 {"90", 90},
                 {"09", 9},
                 {"-9", -9},
                 {"1/", 1},
                 {"1:", 1},
                 {"/1", 0},
                 {":1", 0},
                 {"214748364", 214748364},
                 {"2147483646", 2147483646},
                 {"-2147483647", -2147483647},
                 {"21474836470", 2147483647},
                 {"-21474836480", INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_decimal(c.text), c.value);
    }
}

TEST(ReadHex, DigitRangeEnds)
{
    // The neighbours of the letter ranges are '@' and 'G', '`' and 'g'. A minus sign wraps modulo
    // 2^32: "-a" is 2^32 - 10, or 0xfffffff6. With "0x/" the result is 0, as no digit follows the
    // prefix.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"0", 0x0}, {"9", 0x9}, {"a", 0xa}, {"f", 0xf},
                 {"A", 0xa}, {"F", 0xf}, {"0x0", 0x0}, {"0x05", 0x5},
                 {"0x9", 0x9}, {"0xa", 0xa}, {"0xA", 0xa}, {"0xf", 0xf},
                 {"0xF", 0xf}, {"0Xf", 0xf}, {"9a", 0x9a}, {"fA", 0xfa},
                 {"F0", 0xf0}, {"a9", 0xa9}, {"1/", 0x1}, {"1:", 0x1},
                 {"1@", 0x1}, {"1G", 0x1}, {"1`", 0x1}, {"1g", 0x1},
                 {"0x/", 0x0}, {"0x:", 0x0}, {"0x@", 0x0}, {"0xG", 0x0},
                 {"0x`", 0x0}, {"0xg", 0x0}, {"-a", 0xfffffff6}, {"-0xF", 0xfffffff1},
                 {"fffffff", 0xfffffff}, {"0xfffffffF", 0xffffffff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 8, so a reader that returned true without storing a value would fail.
        uint32_t value = 8;
        EXPECT_TRUE(read_hex(c.text, &value));
        EXPECT_EQ(value, c.value);
    }
    // Just outside each range: no number at all.
    for (const char* text : {"/", ":", "@", "G", "`", "g", "x", "X"}) {
        SCOPED_TRACE(text);
        uint32_t value = 8;
        EXPECT_FALSE(read_hex(text, &value));
        // On failure the caller's value must be left as it was.
        EXPECT_EQ(value, 8u);
    }
}

TEST(ReadHex, InRangeMatchesStrtoul)
{
    // "-ffffffff" wraps to 1, and "0x0x5" stops at the second x and gives 0.
    for (const char* text : {"0", "1f", "1F", "0x10", "0X10", "-1", "-0x5", "+ab", " \t\r-2",
                             "ffffffff", "-ffffffff", "12g", "0x0x5"}) {
        SCOPED_TRACE(text);
        uint32_t value = 8;
        ASSERT_TRUE(read_hex(text, &value));
        // The cast keeps the low 32 bits, so negated texts agree even where unsigned long has 8
        // bytes.
        EXPECT_EQ(value, static_cast<uint32_t>(strtoul(text, nullptr, 16)));
    }
}

TEST(ReadHex, NoNumberPrefixOnlyAndOverflow)
{
    for (const char* text : {"", "zz", "-", "+", "x5", "- 1", "+-1"}) {
        SCOPED_TRACE(text);
        uint32_t value = 8;
        EXPECT_FALSE(read_hex(text, &value));
        EXPECT_EQ(value, 8u);
    }
    // A bare prefix counts as the number 0. Overflow still returns true and stores all ones, with
    // the sign ignored: "-100000000" gives the same as "100000000". The caller can't tell either
    // from "ffffffff".
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"0x", 0},          {"0xg", 0},          {"-0x", 0},
                 {"100000000", ~0u}, {"-100000000", ~0u}, {"0x123456789abcdef0123", ~0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 8;
        EXPECT_TRUE(read_hex(c.text, &value));
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
