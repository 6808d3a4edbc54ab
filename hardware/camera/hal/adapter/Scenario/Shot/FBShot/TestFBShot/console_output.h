// The program's standard output: whole pieces held in a buffer and written out together
// before each platform call and each wait for input.
#ifndef CONSOLE_OUTPUT_H
#define CONSOLE_OUTPUT_H

#include <cstddef>

// Pieces are held and written out by out_flush; write errors are not examined, and output
// that stdout no longer takes is dropped. out_format writes one piece of at most 255 bytes
// (a longer one is cut). A prompt still held when SIGUSR1 has stopped the console is left
// out.
void out_line(const char* text);
void out_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_prompt(const char* text);
void out_flush();

// Writes all of data to stdout, through interruptions, short writes and a non-blocking
// descriptor (it then waits in poll(2)); async-signal-safe. Gives up silently when stdout
// fails for good; when its reader has gone (EPIPE), out_gone is true from then on and
// nothing more is written.
void write_all(const char* data, size_t size);
bool out_gone();

#endif
