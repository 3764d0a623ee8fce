// input: the bytes read from the terminal turned into events: keys as curses
// would return them, the text of a bracketed paste, and key sequences that
// no binding knows. Nothing here reads the terminal: the reader is fed
// bytes, so that it can be tested and fuzzed on its own.
#ifndef WUX_INPUT_H
#define WUX_INPUT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A key sequence of the terminal description and the code curses gives it
// (the terminal session takes them from curses).
struct key_binding {
    std::string bytes;
    int code;
};

enum class input_kind {
    key,          // `key` holds a key code, as curses would return it
    paste_text,   // `text` holds bytes from inside a bracketed paste
    paste_start,  // the paste's start marker
    paste_end,    // the paste's end marker
    dropped,      // a key sequence no binding knows, read and thrown away
    need_bytes,   // nothing can be decided before more bytes come
};

struct input_event {
    input_kind kind;
    int key = 0;              // for key
    std::string_view text{};  // for paste_text: valid until the next feed
};

// Bytes read from the terminal and not yet taken as events.
struct input_reader {
    const std::vector<key_binding>* keys;
    std::string bytes{};
    size_t start = 0;            // bytes before this are taken
    bool in_paste = false;       // between the paste markers
    bool paste_stalled = false;  // the paste's bytes stopped coming before its end
    bool dropping = false;       // the rest of a sequence too long for any key is dropped as it comes
};

// The most bytes a key sequence no binding knows may take (ESC, [ or O, its
// parameter and intermediate bytes): no key is longer. A longer one is
// dropped, and the rest of its parameter bytes with its final byte as they
// come, so that a broken or hostile sender costs time in proportion to what
// it sends, and memory it cannot grow.
inline constexpr size_t longest_sequence = 256;

input_reader reader_new(const std::vector<key_binding>* keys);
void reader_feed(input_reader* r, const char* bytes, size_t n);
// Bytes fed and not yet taken.
size_t reader_pending(const input_reader* r);

// Takes the next event from the bytes fed so far. `nothing_follows` says
// that no more bytes will come in time (the escape delay ran out, or input
// ended): then a sequence cut short is taken as the single bytes it has so
// far, and a paste's text is taken to its last byte.
input_event reader_next_event(input_reader* r, bool nothing_follows);

// No byte of the paste under way has come for the quiet time: it ends with
// what came (the bytes pending are its text, then its end), and the bytes
// after that are keys again. A paste that never sends its end marker cannot
// hold the editor.
void reader_end_stalled_paste(input_reader* r);

// Calls act(event) for each event the bytes fed so far give, until the
// reader needs more bytes or act returns false; returns false in that case.
template <typename F>
bool reader_take_events(input_reader* r, bool nothing_follows, F act)
{
    for (;;) {
        input_event ev = reader_next_event(r, nothing_follows);
        if (ev.kind == input_kind::need_bytes)
            return true;
        if (!act(ev))
            return false;
    }
}

#endif
