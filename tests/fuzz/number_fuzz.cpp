// Fuzz target: the two number readers against the C library's conversions, where those
// are defined, and against the saturation rules where they are not.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "number_read.h"

namespace {

void check_decimal(const char* text)
{
    errno = 0;
    long long expected = strtoll(text, nullptr, 10);
    if (expected > INT32_MAX)
        expected = INT32_MAX;
    if (expected < INT32_MIN)
        expected = INT32_MIN;
    if (read_decimal(text) != expected)
        __builtin_trap();
}

void check_hex(const char* text)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long converted = strtoull(text, &end, 16);
    bool range_error = errno == ERANGE;
    uint32_t value = 8;
    bool found = read_hex(text, &value);
    if (end == text) {
        // No number: the value is left alone.
        if (found || value != 8)
            __builtin_trap();
        return;
    }
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    unsigned long long magnitude = *p == '-' ? 0ull - converted : converted;
    uint32_t expected = range_error || magnitude > UINT32_MAX ? UINT32_MAX
                                                               : static_cast<uint32_t>(converted);
    if (!found || value != expected)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    check_decimal(text.c_str());
    check_hex(text.c_str());
    return 0;
}
