// The byte-string operations driven by the fuzz input, checked against
// std::string and the capacities the module promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "dynstr.h"
#include "test_strings.h"

namespace {

// Compares length, exact capacity and bytes, so growing by too much fails as surely as losing a
// byte.
void check(const dynstr& s, const std::string& model, uint32_t capacity)
{
    CHECK(s.len == model.size());
    CHECK(s.capacity == capacity);
    CHECK(s.len <= s.capacity);
    CHECK(content(s) == model);
}

}  // namespace

// Each round takes one byte to pick an operation, applies it to both the dynstr and the model, and
// compares the two at the end of the round. Operands come from the same input and read as zeros
// once it runs out, so a round cut short still completes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader in{data, size};
    dynstr s = str_new();
    std::string model;
    // The capacity expected of s, tracked by hand because std::string grows by its own rule. It
    // starts at 1 for a new string and never goes down here, so removing and popping must keep the
    // storage.
    uint32_t capacity = 1;
    while (!in.done()) {
        switch (in.byte() % 9) {
        case 0: {  // append a zero-terminated piece
            char chars[16] = {};
            size_t n = in.byte() % 16;
            for (size_t i = 0; i < n; ++i)
                chars[i] = static_cast<char>(in.byte());
            chars[15] = 0;
            str_push_str(&s, chars);
            // Like the call under test, this stops at the first zero byte: input bytes 'a', 0, 'b'
            // append only "a".
            model += chars;
            // An append grows to the exact new length and only when it has to: capacity 4 with
            // length 3 plus 5 bytes gives 8, while plus 1 byte stays at 4.
            capacity = std::max<uint32_t>(capacity, static_cast<uint32_t>(model.size()));
            break;
        }
        case 1: {  // append raw bytes, zero bytes included
            char bytes[16];
            size_t n = in.byte() % 16;
            for (size_t i = 0; i < n; ++i)
                bytes[i] = static_cast<char>(in.byte());
            str_push_bytes(&s, bytes, n);
            model.append(bytes, n);
            capacity = std::max<uint32_t>(capacity, static_cast<uint32_t>(model.size()));
            break;
        }
        case 2: {
            // Read as signed so that negative positions are tried too: the word 0xFFFF becomes -1,
            // which must be refused.
            int pos = static_cast<int16_t>(in.word());
            char ch = static_cast<char>(in.byte());
            int r = str_insert(&s, pos, ch);
            // Inserting at the length itself is allowed and appends; removal below has no byte
            // there and must refuse it.
            if (pos >= 0 && static_cast<size_t>(pos) <= model.size()) {
                CHECK(r == 0);
                // A single byte grows a full string by exactly one. From capacity 1, the first
                // insert fits and the second makes it 2.
                if (model.size() == capacity)
                    ++capacity;
                model.insert(model.begin() + pos, ch);
            } else {
                CHECK(r == -1);
            }
            break;
        }
        case 3: {
            int pos = static_cast<int16_t>(in.word());
            int r = str_remove(&s, pos);
            if (pos >= 0 && static_cast<size_t>(pos) < model.size()) {
                CHECK(r == 0);
                model.erase(model.begin() + pos);
            } else {
                CHECK(r == -1);
            }
            break;
        }
        case 4: {
            char ch = static_cast<char>(in.byte());
            CHECK(str_push(&s, ch) == 0);
            if (model.size() == capacity)
                ++capacity;
            model += ch;
            break;
        }
        case 5: {
            char got = str_pop(&s);
            // Popping an empty string must return 0 and leave it unchanged. A stored zero byte
            // returns the same value, so the model's length tells the two cases apart.
            if (model.empty()) {
                CHECK(got == 0);
            } else {
                CHECK(got == model.back());
                model.pop_back();
            }
            break;
        }
        case 6: {  // a slice, checked and released
            // Both ends fall in 0 to the length, the length included, and may come in reverse
            // order: from 4 to 2 must give an empty piece of capacity 0.
            int from = in.byte() % (model.size() + 1);
            int to = in.byte() % (model.size() + 1);
            dynstr piece = str_slice(&s, from, to);
            std::string want = to > from ? model.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)) : "";
            check(piece, want, static_cast<uint32_t>(want.size()));
            str_dealloc(&piece);
            break;
        }
        case 7: {  // merged with itself and with a slice; sources untouched
            int cut = in.byte() % (model.size() + 1);
            dynstr tail = str_slice(&s, cut, static_cast<int>(model.size()));
            dynstr joined = str_merge(&s, &tail);
            // With "abcd" and a cut of 1 the result is "abcdbcd", its capacity exactly 7.
            std::string want = model + model.substr(static_cast<size_t>(cut));
            check(joined, want, static_cast<uint32_t>(want.size()));
            str_dealloc(&joined);
            str_dealloc(&tail);
            break;
        }
        case 8: {  // split at a separator from the input
            char sep = static_cast<char>(in.byte());
            int count = -1;
            dynstr* array = str_split(&s, &count, sep);
            const owned_lines pieces(array, count);
            int want = 0;
            size_t at = 0;
            // Walks the model for the expected pieces. Empty ones are skipped, so "a,,b" split at
            // a comma gives just "a" and "b". The last piece ends at the length, which puts at one
            // past it and ends the loop.
            while (at <= model.size()) {
                size_t next = model.find(sep, at);
                if (next == std::string::npos)
                    next = model.size();
                if (next > at) {
                    // Checked before indexing, so that too few pieces fail here instead of reading
                    // past the array.
                    CHECK(want < count);
                    check(pieces[want], model.substr(at, next - at), static_cast<uint32_t>(next - at));
                    ++want;
                }
                at = next + 1;
            }
            CHECK(want == count);
            break;
        }
        }
        check(s, model, capacity);
    }
    str_dealloc(&s);
    return 0;
}
