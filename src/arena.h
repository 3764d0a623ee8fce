// arena: where the bytes of the strings live.
//
// The loaded text and the line buffers a split makes are carved from large
// mappings one after the other, with no header (a buffer's size is its
// string's capacity), so that ten million short lines cost their bytes and
// not a heap chunk each. Every other buffer comes from malloc, and so does
// everything when the system refuses a mapping. Growing and releasing work
// on every string buffer, whichever made it: the newest buffer of a mapping
// grows in place, any other arena buffer that grows moves to malloc; a
// released buffer that is the newest gives its room back, and a mapping
// with no buffer left is room again from its start.
//
// Memcheck and AddressSanitizer are told of each arena buffer as a block of
// its own, so that one never released still shows as lost (memcheck) and a
// read past its end or after its release still fails (both).
#ifndef WUX_ARENA_H
#define WUX_ARENA_H

#include <cstddef>

// n bytes (n > 0) for a new string buffer, from the arena.
char* arena_alloc(size_t n);
// Grows a string buffer from `old_size` to `new_size` bytes (new_size >=
// old_size), keeping its content; the buffer may move.
char* arena_grow(char* data, size_t old_size, size_t new_size);
// arena_grow that also moves the `tail` bytes at data + at up by `by`
// bytes, opening a gap there (at + tail <= old_size, at + tail + by <=
// new_size): when the buffer must move, its bytes are copied to their new
// places in one pass.
char* arena_grow_with_gap(char* data, size_t old_size, size_t new_size, size_t at, size_t tail, size_t by);
// Releases a string buffer of `size` bytes (null is accepted). The whole
// pages of a released arena buffer go back to the system.
void arena_release(char* data, size_t size);

// Room for `count` buffers of `bytes` bytes in all, carved at once from one
// mapping, for buffers that several threads make at the same time: each
// makes its buffers, one after another from a start it was given, with
// arena_run_buffer. The room for buffer i starts where buffer i - 1's
// arena_run_buffer says the next one goes. Null when the system gives no
// mapping: the buffers are then made one by one with arena_alloc.
char* arena_alloc_run(size_t count, size_t bytes);
// Makes the n bytes at p (n > 0, inside a run) a buffer of their own, and
// returns where the next buffer of the run starts. Safe on several threads
// at once.
char* arena_run_buffer(char* p, size_t n);

// Whether the address space left to wux (under RLIMIT_AS) has room for `n`
// bytes more.
bool arena_address_space_for(size_t n);
// Reserves one mapping with room for a text of about `text_size` bytes, so
// that a text loaded next grows in place however large it is. Called once,
// before a load whose size is known; a small text needs none.
void arena_reserve(size_t text_size);

/* ---------- growing a buffer over bytes already behind it ---------- */

// Whether `data` is the newest buffer of its mapping, which grows in place.
bool arena_is_newest(const char* data);
// Free bytes behind `data` when it is the newest buffer of its mapping; 0
// for any other buffer.
size_t arena_room_behind(const char* data);
// Bytes [from, from + n) become writable, or belong to no buffer again
// (closed). Bytes inside the buffer (`data`, `size` bytes) keep their marks:
// only the room behind it changes.
void arena_open_room(const char* data, size_t size, char* from, size_t n);
void arena_close_room(const char* data, size_t size, char* from, size_t n);
// Grows the newest buffer of a mapping in place from `old_size` to
// `new_size` bytes over bytes that were written into the room behind it
// (opened first); they keep what they hold. The caller has made sure that
// the room is there.
void arena_grow_over(char* data, size_t old_size, size_t new_size);
// Moves a buffer of `size` bytes and what was written behind it (`keep`
// bytes from `data` in all) to an empty mapping with at least `room` bytes,
// where it is the newest buffer; returns its new place, or null, with
// nothing moved, when the system gives no mapping.
char* arena_move(char* data, size_t size, size_t keep, size_t room);

/* ---------- giving memory back ---------- */

// Gives back the memory of bytes [from, to) of a buffer whose owner will
// only release it, never read it again: the whole pages of an arena buffer
// serve the buffers made next (they are moved under the part of a mapping
// that new buffers reach), any other pages go back to the system. At most
// `waiting_max` bytes of given-back pages wait for new buffers; older ones
// go back to the system.
void arena_give_back(char* from, char* to, size_t waiting_max);

#endif
