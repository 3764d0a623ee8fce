// Editors for the tests: built from a text, read back, released.
#ifndef WUX_TEST_EDITORS_H
#define WUX_TEST_EDITORS_H

#include <string>
#include <vector>

#include "editor.h"

// An editor built from `text` (drawn on the current screen).
editor editor_of(const std::string& text);
// The editor's lines as strings.
std::vector<std::string> lines_of(const editor& e);
// Whether the `n` slots behind the last line are spare slots, as a join
// leaves them: each an empty string with a buffer of one byte of its own.
bool holds_spare_slots(const editor& e, uint32_t n);
// Releases an editor's lines and its array.
void release(editor& e);

#endif
