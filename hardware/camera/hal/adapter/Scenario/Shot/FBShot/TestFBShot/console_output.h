// The program's standard output: whole pieces held in a buffer and written out together
// before each platform call and each wait for input.
// A change to the hand-over of stdout changes its model, tests/model/handover.pml, in the
// same commit.
#ifndef CONSOLE_OUTPUT_H
#define CONSOLE_OUTPUT_H

#include <cstddef>

// Pieces are held and written out by out_flush, or first when the buffer has no room left;
// a piece larger than the buffer (4096 bytes) is written at once, whole, after what is
// held. out_format writes one piece of at most 255 bytes (a longer one is cut). An empty
// piece is nothing: it holds nothing, writes nothing. A prompt is left out when the SIGUSR1
// line has been handed over before its write begins and no piece has followed it, a prompt
// larger than the buffer too. Write errors other than those that say the reader has gone
// (out_gone) are not examined, and output that stdout no longer takes is dropped. A write
// that finds a non-blocking stdout full waits for room in poll(2) (in select(2) where poll
// cannot wait), trying the write again every 100 ms, so that a reader that has gone without
// a sign to poll (a socket peer's shutdown SHUT_RD) is noticed within that.
void out_line(const char* text);
void out_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_prompt(const char* text);
void out_flush();

// True once stdout's reader has gone for good (a write failed with EPIPE, ECONNRESET or EIO,
// or ENOTCONN on a stream socket, or a wait for input or for room saw it leave): nothing more
// is written from then on.
bool out_gone();

// Stdout in a wait for input: out_watch fills in watch for poll(2), so that a reader of
// stdout that leaves ends the wait (with fd -1, which poll passes over, once stdout takes no
// writes or tells nothing by its signs); out_watched then marks stdout gone when poll
// reported its reader gone (or stdout unusable). A pending error that is no reader gone (a
// datagram that found no receiver) is cleared, so that it does not end the next wait.
struct pollfd;
void out_watch(struct pollfd* watch);
void out_watched(const struct pollfd* watch);

// Where poll(2) cannot wait, the wait for input is a select(2) with the watch's fd in its
// read set, where it shows ready when in error or hung up, and also when it has data to
// read. Called when it showed ready: a pipe's or FIFO's write end is gone (it has nothing to
// read); any other stdout is left out of the waits from then on (out_watch), its reader
// noticed at its next write.
void out_selected();

// Hands the SIGUSR1 line (at most 32 bytes; a longer one is cut) to stdout, from a handler
// on any thread; async-signal-safe. Written at once when stdout is free, or else by the
// console right after the output it holds, so that it never lands inside another line.
// From then on a prompt not yet written is left out (above).
void out_signal_line(const char* text, size_t size);

// Called once the console's output is all out, before the process ends: waits while a
// handler writes the signal's line, then holds stdout for good, so that no line begins that
// the end of the process would cut short.
void out_finish();

#endif
