#pragma once
// Memory blocks for pixels and streams. Small blocks come from the general heap; large ones are
// mapped whole on huge pages where the system has them (else with their pages made present at
// once: no fault per page when they are written), and the last large blocks released are kept and
// handed to the next request they fit, so that a viewer that decodes file after file reuses the
// memory of the pictures it let go. Safe to call from any thread.
//
// The decoder's own large pool blocks (jpeg/jmemnobs.cpp) come from the same mapping routine,
// MapAligned, but are never kept: they live for one decode, inside its memory budget, and are
// wanted zeroed (a fresh mapping reads as zero, so pre-zeroed coefficient arrays need no clearing),
// while a kept block holds old bytes. The blocks here outlive a decode (its BMP, a stream's
// bytes, a bitmap's pixels) and are written whole by their owner, so old bytes cost nothing.

#include <cstddef>
#include <cstdint>

namespace vindral {

// Blocks from this many bytes on are large: mapped, and kept for reuse when released.
inline constexpr size_t LargeBlockBytes = size_t(256) << 10;
// Whether large blocks are mapped, each starting 64 bytes after a huge-page boundary. Not under
// the address sanitizer, which sees heap blocks only: there they stay on the heap, so that a lost
// one is still reported.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool LargeBlocksMapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool LargeBlocksMapped = false;
#else
inline constexpr bool LargeBlocksMapped = true;
#endif
#else
inline constexpr bool LargeBlocksMapped = true;
#endif
// The most large blocks kept for reuse at a time.
inline constexpr int MaxKeptBlocks = 2;
// Bytes of a huge page: the boundary mapped blocks start on.
inline constexpr size_t HugePageBytes = size_t(2) << 20;

// A new private anonymous mapping of `length` bytes (a whole number of pages) that starts on a
// huge-page boundary, with the given protection (PROT_NONE: addresses reserved without memory);
// it reads as zero. nullptr when the system has no addresses or memory for it.
uint8_t* MapAligned(size_t length, int protection);

// A block of at least `bytes` bytes (none for 0: nullptr), its contents undefined; raises an
// Exception "Out of memory" when there is none.
uint8_t* AllocateBlock(size_t bytes);
// Makes `block` (nullptr: none yet) at least `bytes` long, keeping its first `used` bytes; the
// block may move. Raises an Exception "Out of memory" and leaves the block as it was on failure.
uint8_t* GrowBlock(uint8_t* block, size_t used, size_t bytes);
// Gives a block back (nullptr: nothing happens).
void ReleaseBlock(uint8_t* block) noexcept;
// The bytes a block can hold: at least what it was asked for.
size_t BlockCapacity(const uint8_t* block) noexcept;

// Gives every kept block back to the system.
void ReleaseKeptBlocks() noexcept;
// Bytes of the blocks kept for reuse, and how many they are.
size_t KeptBlockBytes() noexcept;
int KeptBlockCount() noexcept;

} // namespace vindral
