// keyloop: the key loop and the bindings of both modes. The loop brings the
// terminal up to date, waits for input, reads it in blocks, and hands each
// event the reader makes of it (a key, a paste) to the bindings: Normal
// mode knows i and q; Insert mode moves with the arrows, splits on Enter,
// deletes with Delete and Backspace, leaves with Esc, and inserts every
// other byte. A resize or a continue after a stop is taken between events.
#ifndef WUX_KEYLOOP_H
#define WUX_KEYLOOP_H

#include <cstdint>
#include <string>

#include "dynstr.h"
#include "editor.h"
#include "input.h"

// Builds the editor of `count` lines (an array of exactly that many slots,
// taken over) on the screen that screen_start started, and runs the key
// loop until q or the end of input.
void keyloop_run(dynstr* lines, uint32_t count);

// Acts on one key code. Returns false when the key ends the session (q in
// Normal mode).
bool handle_key(editor* e, int key);

// Acts on one input event: a key through handle_key; a paste's text is
// gathered in `paste` until its end marker and then goes in at once in
// Insert mode (nothing in Normal mode), with one redraw. Returns false when
// the event ends the session.
bool handle_event(editor* e, std::string* paste, const input_event& ev);
// The text of a paste gathered so far goes in (Insert mode) as it came: at
// its end marker, or when input ends before it.
void take_paste(editor* e, std::string* paste);

#endif
