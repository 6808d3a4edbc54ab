// Trace of the calls that cross into the host stand-ins of the platform libraries.
#ifndef STAND_INS_TRACE_H
#define STAND_INS_TRACE_H

#include <string>

// Appends line and a line feed to the file named by FBSHOT_STUB_TRACE, in one write so
// that lines from both threads never mix. Does nothing when the variable is unset;
// a trace file that cannot be opened or written is ignored.
void trace_call(const std::string& line);

// Returns true when the environment variable name is set to exactly "1".
bool stand_in_flag(const char* name);

#endif
