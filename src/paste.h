// paste: pasted bytes put in at once. The editor ends as typing the same
// bytes one by one would leave it, with the same trace, but the lines array
// grows once, the bytes between two line breaks go in at once, and each
// part of the line the paste breaks is copied once; nothing is drawn.
#ifndef WUX_PASTE_H
#define WUX_PASTE_H

#include <cstddef>

#include "editor.h"

// Inserts pasted bytes at the cursor, each line break (CR or LF) as Enter and
// every other byte as typed text, with the trace of typing them; draws
// nothing: the caller redraws the screen once the paste is in.
void paste_bytes(editor* e, const char* bytes, size_t n);

#endif
