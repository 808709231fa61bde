#pragma once
// glibc hands out every block of 128 KiB and more as a fresh mapping of its
// own at first and only then moves its limit up to the largest block freed,
// trimming the heap whenever its free top passes twice that. A program that
// works page by page through pictures of several MiB of changing sizes
// (renderings, their copies, comparison planes) so gets most of its blocks
// as new pages, each faulted in and cleared by the kernel again: in a
// compression run that is about a fifth of its time. Called once, early in
// main, this keeps blocks under 32 MiB in the heap and gives the heap's top
// back to the system only when more than 64 MiB of it is free, so freed
// pages are reused by the next page. Process-wide; false when glibc refuses.
namespace support {

bool keepLargeBlocksForReuse();

}  // namespace support
