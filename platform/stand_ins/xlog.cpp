// Host stand-in for the platform's log call: writes each entry to stderr in the log's tag format.
#include "xlog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "trace.h"

namespace {

// The log's letter for a priority, as its readers show it.
char priority_letter(int prio)
{
    static const char letters[] = "??VDIWEF";
    return prio >= 0 && prio <= 7 ? letters[prio] : '?';
}

}  // namespace

// Records the format as handed (FBSHOT_STUB_LOG_FORMATS), then writes "<letter>/<tag>:
// <message>" to stderr in one write; adds a line feed when the message has none. Returns -1
// when the message cannot be formatted or written.
extern "C" int __xlog_buf_printf(int bufid, const struct xlog_record* rec, ...)
{
    (void)bufid;
    if (rec == nullptr || rec->fmt_str == nullptr)
        return -1;
    record_log_format(rec->fmt_str);
    va_list args;
    va_start(args, rec);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, rec->fmt_str, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return -1;
    }
    std::string message(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&message[0], message.size(), rec->fmt_str, again);
    va_end(again);
    message.resize(static_cast<size_t>(length));
    if (message.empty() || message.back() != '\n')
        message += '\n';

    std::string entry = std::string(1, priority_letter(rec->prio)) + "/" +
                        (rec->tag_str != nullptr ? rec->tag_str : "") + ": " + message;
    return write(STDERR_FILENO, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())
               ? 0
               : -1;
}
