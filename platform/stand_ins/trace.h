// What every host stand-in call does first: its trace line, and the fault injected for it.
#ifndef STAND_INS_TRACE_H
#define STAND_INS_TRACE_H

// Starts the platform call named call ("SensorHal::prepare", "Ormix_facebeauty::sendCommand").
// When FBSHOT_STUB_TRACE names a file, appends the call's trace line to it: the name, with
// "#serial" after the class when serial is not 0, then the arguments formatted by
// args_format, if any, after a space; the arguments are formatted only then. A trace file
// that cannot be opened or written is ignored. Then does what FBSHOT_STUB_FAULT asks of
// this call: abort(), never return, or send SIGUSR1 to the process. An invalid
// FBSHOT_STUB_FAULT ends the process with status 2 and one line on stderr, at the first call.
void enter_call(const char* call, int serial, const char* args_format, ...)
    __attribute__((format(printf, 3, 4)));

// True when calls are being traced, for a caller whose arguments take work to format.
bool tracing_calls();

// Returns true when FBSHOT_STUB_NO_SENSOR is set to exactly "1".
bool no_sensor_wanted();

// Returns true when FBSHOT_STUB_SHOT_THREADS is set to exactly "1".
bool shot_threads_wanted();

// When FBSHOT_STUB_LOG_FORMATS names a file, appends to it format, the log call's format as
// handed to it, byte for byte with its terminating zero. A file that cannot be opened or
// written is ignored.
void record_log_format(const char* format);

#endif
