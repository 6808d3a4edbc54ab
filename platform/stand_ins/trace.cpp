// The stand-ins' settings, read from the environment once, and what each call does with them:
// the trace line in the file named by FBSHOT_STUB_TRACE, and the fault of FBSHOT_STUB_FAULT.
#include "trace.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const char* const fault_calls[] = {
    "SensorHal::createInstance",
    "SensorHal::prepare",
    "SensorHal::control",
    "SensorHal::start",
    "SensorHal::stop",
    "SensorHal::release",
    "Ormix_facebeauty::Ormix_facebeauty",
    "Ormix_facebeauty::setFaceMetadata",
    "Ormix_facebeauty::sendCommand",
};

enum FaultAction { FAULT_NONE, FAULT_ABORT, FAULT_HANG, FAULT_SIGUSR1, FAULT_INVALID };

const struct {
    const char* name;
    FaultAction action;
} fault_actions[] = {
    {"abort", FAULT_ABORT},
    {"hang", FAULT_HANG},
    {"sigusr1", FAULT_SIGUSR1},
};

struct Settings {
    const char* trace_path;  // null when not tracing
    const char* log_formats_path;  // null when the log call's formats are not recorded
    bool no_sensor;
    bool shot_threads;
    const char* fault_call;  // one of fault_calls, when fault_action is an action
    FaultAction fault_action;
};

Settings settings;
pthread_once_t settings_read = PTHREAD_ONCE_INIT;

// Parses "CALL:ACTION"; anything else, but an empty value, is FAULT_INVALID.
void read_fault(const char* value)
{
    settings.fault_action = FAULT_NONE;
    if (value == nullptr || value[0] == '\0')
        return;
    settings.fault_action = FAULT_INVALID;
    const char* colon = strrchr(value, ':');
    if (colon == nullptr || colon == value || colon[-1] == ':')
        return;
    size_t call_length = static_cast<size_t>(colon - value);
    for (const char* call : fault_calls) {
        if (strlen(call) != call_length || strncmp(call, value, call_length) != 0)
            continue;
        for (const auto& action : fault_actions) {
            if (strcmp(action.name, colon + 1) == 0) {
                settings.fault_call = call;
                settings.fault_action = action.action;
            }
        }
    }
}

void read_settings()
{
    const char* path = getenv("FBSHOT_STUB_TRACE");
    settings.trace_path = path != nullptr && path[0] != '\0' ? path : nullptr;
    const char* formats = getenv("FBSHOT_STUB_LOG_FORMATS");
    settings.log_formats_path = formats != nullptr && formats[0] != '\0' ? formats : nullptr;
    const char* no_sensor = getenv("FBSHOT_STUB_NO_SENSOR");
    settings.no_sensor = no_sensor != nullptr && strcmp(no_sensor, "1") == 0;
    const char* shot_threads = getenv("FBSHOT_STUB_SHOT_THREADS");
    settings.shot_threads = shot_threads != nullptr && strcmp(shot_threads, "1") == 0;
    const char* fault = getenv("FBSHOT_STUB_FAULT");
    read_fault(fault);
    if (settings.fault_action == FAULT_INVALID) {
        char message[1024];
        size_t length = 0;
        auto add = [&](const char* text) {
            size_t size = strnlen(text, sizeof message - 2 - length);
            memcpy(message + length, text, size);
            length += size;
        };
        add("FBSHOT_STUB_FAULT is CALL:ACTION, with CALL one of");
        for (const char* call : fault_calls) {
            add(" ");
            add(call);
        }
        add(" and ACTION one of abort, hang, sigusr1; not: ");
        // Shown on one line whatever it holds: other control bytes become '?'.
        size_t shown_from = length;
        add(fault);
        for (size_t i = shown_from; i < length; i++) {
            if (static_cast<unsigned char>(message[i]) < ' ' || message[i] == '\x7f')
                message[i] = '?';
        }
        message[length++] = '\n';
        ssize_t ignored = write(STDERR_FILENO, message, length);
        (void)ignored;
        _exit(2);
    }
}

const Settings& current()
{
    pthread_once(&settings_read, read_settings);
    return settings;
}

// Appends the trace line of call in one write, so that lines from both threads never mix.
void write_trace(const char* path, const char* call, int serial, const char* format,
                 va_list args)
{
    char line[4096];
    const char* op = strstr(call, "::");
    size_t length;
    if (serial != 0 && op != nullptr)
        length = static_cast<size_t>(snprintf(line, sizeof line, "%.*s#%d%s",
                                              static_cast<int>(op - call), call, serial, op));
    else
        length = static_cast<size_t>(snprintf(line, sizeof line, "%s", call));
    if (format != nullptr && length + 1 < sizeof line) {
        line[length++] = ' ';
        int more = vsnprintf(line + length, sizeof line - length, format, args);
        if (more > 0)
            length += static_cast<size_t>(more);
    }
    if (length > sizeof line - 2)
        length = sizeof line - 2;
    line[length++] = '\n';
    // Opened per line with O_APPEND: each line lands whole at the end, from any thread.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, length);
    (void)ignored;
    close(fd);
}

}  // namespace

void enter_call(const char* call, int serial, const char* args_format, ...)
{
    const Settings& s = current();
    if (s.trace_path != nullptr) {
        va_list args;
        va_start(args, args_format);
        write_trace(s.trace_path, call, serial, args_format, args);
        va_end(args);
    }
    if (s.fault_action == FAULT_NONE || strcmp(call, s.fault_call) != 0)
        return;
    switch (s.fault_action) {
    case FAULT_ABORT:
        abort();
    case FAULT_HANG:
        for (;;)
            pause();
    case FAULT_SIGUSR1:
        kill(getpid(), SIGUSR1);
        break;
    default:
        break;
    }
}

bool tracing_calls()
{
    return current().trace_path != nullptr;
}

bool no_sensor_wanted()
{
    return current().no_sensor;
}

bool shot_threads_wanted()
{
    return current().shot_threads;
}

void record_log_format(const char* format)
{
    const char* path = current().log_formats_path;
    if (path == nullptr || format == nullptr)
        return;
    // The bytes and their terminating zero in one write, as the trace writes its lines.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, format, strlen(format) + 1);
    (void)ignored;
    close(fd);
}
