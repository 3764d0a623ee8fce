// trace: the diagnostic trace on standard error.
//
// What is traced is gathered in the process and written out by
// trace_flush(), which the front end calls before it waits for input and on
// every way out, so that the trace is complete whenever wux is idle or gone.
// If writing fails (a closed pipe, a full disk) the trace stops and editing
// goes on. A write that blocks (a pipe nobody reads) waits; a signal that
// ends wux meanwhile writes what is still held, as far as its time allows
// (trace_write_held). To a pipe the trace goes in whole lines, at most
// PIPE_BUF bytes at a time (a longer line in one write), which a pipe takes
// whole or not at all, so that no line is cut there.
#ifndef WUX_TRACE_H
#define WUX_TRACE_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "writes.h"

// Adds text to the trace.
void trace_bytes(std::string_view bytes);
void trace_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace_key(int code);  // the code in decimal, then a newline

// Writes out what the trace has gathered; false when the trace is broken.
bool trace_flush();
// While the screen is up on the terminal that standard error is too, the
// trace is held: nothing of it is written (it would land over the screen),
// and up to 1 MiB of it is kept, in order, for when the screen is put away
// (trace_let_go, then trace_flush); what is traced beyond that is counted,
// and a line says how many bytes were not kept ("wux: N more bytes of the
// trace were not kept (2>FILE keeps them)").
void trace_hold();
void trace_let_go();
// On a signal's way out: writes what the trace holds and has not written
// yet, as far as it goes before `d`, then the line for what was not kept or
// not written. Safe in a signal handler, wherever the
// main thread was stopped: the bytes of an unfinished trace call, or of a
// write under way, are neither lost nor written twice.
void trace_write_held(const deadline& d);
// True when everything traced so far ends with a newline (or nothing was
// traced): a message of its own can start right here.
bool trace_at_line_start();

// A trace line put together piece by piece, for the lines written on every
// key, where printf would cost more than the rest of the key.
struct trace_line {
    char bytes[128];
    size_t used = 0;
};

inline void trace_put_text(trace_line* line, std::string_view text)
{
    std::memcpy(line->bytes + line->used, text.data(), text.size());
    line->used += text.size();
}

inline void trace_put_int(trace_line* line, int value)
{
    auto end = std::to_chars(line->bytes + line->used, line->bytes + sizeof line->bytes, value).ptr;
    line->used = static_cast<size_t>(end - line->bytes);
}

inline void trace_bytes(const trace_line& line)
{
    trace_bytes(std::string_view(line.bytes, line.used));
}

#endif
