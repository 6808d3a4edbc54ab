// Reads command arguments as the 32-bit device's atoi and scanf("%x") read them, with
// overflow defined: decimal saturates at the int range, hexadecimal at ffffffff.
#include <cstdint>

#include "number_read.h"

namespace {

// White space as the C locale's isspace sees it.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Skips white space and an optional sign; tells whether the sign was a minus.
const char* skip_space_and_sign(const char* p, bool* negative)
{
    while (is_space(*p))
        p++;
    *negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    return p;
}

}  // namespace

// Text without digits reads as 0.
int32_t read_decimal(const char* text)
{
    bool negative;
    const char* p = skip_space_and_sign(text, &negative);
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Returns false, leaving *value alone, when the text holds no hexadecimal number.
// "0x" without digits after it reads as the number 0.
bool read_hex(const char* text, uint32_t* value)
{
    bool negative;
    const char* p = skip_space_and_sign(text, &negative);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0)
        p += 2;
    if (hex_digit(*p) < 0)
        return false;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (int digit; (digit = hex_digit(*p)) >= 0; p++) {
        magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
        if (magnitude > UINT32_MAX) {
            overflow = true;
            magnitude = UINT32_MAX;
        }
    }
    if (overflow)
        *value = UINT32_MAX;
    else
        *value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return true;
}
