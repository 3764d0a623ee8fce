#include "input.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

constexpr char esc = '\x1b';
constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_stop = "\x1b[201~";

// The binding that `in` starts with, as curses' key tree finds it: the
// shortest whole sequence at the start of `in`; or, when there is none,
// whether `in` is a proper prefix of some sequence.
struct binding_match {
    int code;  // 0 when no sequence matched
    size_t length;
    bool partial;
};

binding_match find_binding(const std::vector<key_binding>& keys, std::string_view in)
{
    binding_match found{0, 0, false};
    for (const key_binding& k : keys) {
        std::string_view seq = k.bytes;
        if (seq.empty() || seq[0] != in[0])
            continue;
        if (in.starts_with(seq)) {
            if (found.code == 0 || seq.size() < found.length)
                found = binding_match{k.code, seq.size(), found.partial};
        } else if (seq.starts_with(in)) {
            found.partial = true;
        }
    }
    return found;
}

// The bytes of a control sequence after ESC [ or ESC O: parameter and
// intermediate bytes, then one final byte.
bool is_csi_middle(char byte)
{
    auto b = static_cast<unsigned char>(byte);
    return b >= 0x20 && b <= 0x3f;
}

bool is_csi_final(char byte)
{
    auto b = static_cast<unsigned char>(byte);
    return b >= 0x40 && b <= 0x7e;
}

// Takes n bytes of the reader's input.
void consume(input_reader* r, size_t n)
{
    r->start += n;
}

input_event make_event(input_kind kind, int key = 0, std::string_view text = {})
{
    return input_event{.kind = kind, .key = key, .text = text};
}

// Inside a paste every byte is text up to the end marker. A tail of the
// input that may be the start of the end marker waits for the next bytes.
input_event next_paste_event(input_reader* r, std::string_view in, bool nothing_follows)
{
    size_t at = in.find(paste_stop);
    if (at == 0) {
        consume(r, paste_stop.size());
        r->in_paste = false;
        r->paste_stalled = false;
        return make_event(input_kind::paste_end);
    }
    if (r->paste_stalled && at == std::string_view::npos) {
        if (in.empty()) {
            r->in_paste = false;
            r->paste_stalled = false;
            return make_event(input_kind::paste_end);
        }
        nothing_follows = true;  // a tail like the start of an end marker is text too
    }
    size_t text = at == std::string_view::npos ? in.size() : at;
    if (at == std::string_view::npos && !nothing_follows) {
        for (size_t k = std::min(in.size(), paste_stop.size() - 1); k > 0; --k)
            if (in.ends_with(paste_stop.substr(0, k))) {
                text = in.size() - k;
                break;
            }
    }
    if (text == 0)
        return make_event(input_kind::need_bytes);
    consume(r, text);
    return make_event(input_kind::paste_text, 0, in.substr(0, text));
}

// The rest of a sequence that was too long: its parameter and
// intermediate bytes and its final byte are dropped as they come. Nothing
// when the bytes at hand end it without being part of it.
std::optional<input_event> drop_rest(input_reader* r, std::string_view in)
{
    size_t i = 0;
    while (i < in.size() && is_csi_middle(in[i]))
        ++i;
    if (i < in.size()) {
        r->dropping = false;
        if (is_csi_final(in[i]))
            ++i;
    }
    if (i == 0)
        return std::nullopt;
    consume(r, i);
    return make_event(input_kind::dropped);
}

// A mouse report, which wux never asks for but a terminal sends while a
// program that ended without turning mouse tracking off left it on: ESC [ M
// and three bytes (the X10 form), or ESC [ < and its parameters through M or
// m (the SGR form). Dropped whole; a report cut short by the end of what
// comes is dropped as far as it goes, one too long for any report as it
// comes. Nothing when `in` starts with neither form.
std::optional<input_event> mouse_report(input_reader* r, std::string_view in, bool nothing_follows)
{
    constexpr std::string_view x10 = "\x1b[M";
    constexpr std::string_view sgr = "\x1b[<";
    size_t end = 0;
    if (in.starts_with(x10)) {
        end = x10.size() + 3;
    } else if (in.starts_with(sgr)) {
        end = sgr.size();
        while (end < in.size() && (std::isdigit(static_cast<unsigned char>(in[end])) != 0 || in[end] == ';')) {
            if (++end == longest_sequence) {
                consume(r, end);
                r->dropping = true;  // longer than any report: the rest goes as it comes
                return make_event(input_kind::dropped);
            }
        }
        if (end < in.size() && in[end] != 'M' && in[end] != 'm')
            return std::nullopt;  // no report: taken as any other sequence is
        ++end;
    } else {
        return std::nullopt;
    }
    if (end > in.size() && !nothing_follows)
        return make_event(input_kind::need_bytes);
    consume(r, std::min(end, in.size()));
    return make_event(input_kind::dropped);
}

// ESC [ or ESC O starts a control sequence; one that no binding knows is
// read to its final byte and dropped whole, or, once it is longer than any
// key, dropped as it comes. Nothing when `in` does not start one.
std::optional<input_event> unknown_sequence(input_reader* r, std::string_view in, bool nothing_follows)
{
    if (in[0] == esc && in.size() == 1 && !nothing_follows)
        return make_event(input_kind::need_bytes);
    if (in[0] != esc || in.size() < 2 || (in[1] != '[' && in[1] != 'O'))
        return std::nullopt;
    size_t i = 2;
    while (i < in.size() && i < longest_sequence && is_csi_middle(in[i]))
        ++i;
    if (i == longest_sequence) {
        consume(r, i);
        r->dropping = true;
        return make_event(input_kind::dropped);
    }
    if (i == in.size() && !nothing_follows)
        return make_event(input_kind::need_bytes);
    if (i < in.size() && is_csi_final(in[i])) {
        consume(r, i + 1);
        return make_event(input_kind::dropped);
    }
    return std::nullopt;
}

}  // namespace

input_reader reader_new(const std::vector<key_binding>* keys)
{
    return input_reader{.keys = keys};
}

void reader_feed(input_reader* r, const char* bytes, size_t n)
{
    r->bytes.erase(0, r->start);
    r->start = 0;
    r->bytes.append(bytes, n);
}

void reader_end_stalled_paste(input_reader* r)
{
    r->paste_stalled = r->in_paste;
}

size_t reader_pending(const input_reader* r)
{
    return r->bytes.size() - r->start;
}

input_event reader_next_event(input_reader* r, bool nothing_follows)
{
    std::string_view in(r->bytes.data() + r->start, reader_pending(r));
    if (r->in_paste)
        return next_paste_event(r, in, nothing_follows);
    if (in.empty())
        return make_event(input_kind::need_bytes);
    if (r->dropping) {
        if (const std::optional<input_event> dropped = drop_rest(r, in))
            return *dropped;
    }
    if (in.starts_with(paste_start)) {
        consume(r, paste_start.size());
        r->in_paste = true;
        return make_event(input_kind::paste_start);
    }
    if (paste_start.starts_with(in) && !nothing_follows)
        return make_event(input_kind::need_bytes);
    const binding_match found = find_binding(*r->keys, in);
    if (found.code != 0) {
        consume(r, found.length);
        return make_event(input_kind::key, found.code);
    }
    if (found.partial && !nothing_follows)
        return make_event(input_kind::need_bytes);
    if (const std::optional<input_event> report = mouse_report(r, in, nothing_follows))
        return *report;
    if (const std::optional<input_event> seq = unknown_sequence(r, in, nothing_follows))
        return *seq;
    // Any other byte is its own key, as curses returns it: a carriage return
    // reads as a newline.
    auto byte = static_cast<unsigned char>(in[0]);
    consume(r, 1);
    return make_event(input_kind::key, byte == '\r' ? '\n' : byte);
}
