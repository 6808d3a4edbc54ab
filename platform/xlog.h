// Declaration of the platform's record-based system log call.
#ifndef PLATFORM_XLOG_H
#define PLATFORM_XLOG_H

// Platform log priorities; the driver logs only at error priority.
enum { XLOG_PRIO_ERROR = 6 };

// Log buffer 0 is the main log.
enum { XLOG_BUF_MAIN = 0 };

// One log message: its tag, its printf-style format and its priority, kept in static
// storage and handed to the log call by address.
struct xlog_record {
    const char* tag_str;
    const char* fmt_str;
    int prio;
};

// Writes one entry to log buffer bufid, formatting the record's format with the further
// arguments. Returns a negative value when the entry could not be written.
extern "C" int __xlog_buf_printf(int bufid, const struct xlog_record* rec, ...);

#endif
