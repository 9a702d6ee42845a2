// Buffers for the large, long-lived arrays of the stores and for scan
// results.
//
// Memory fresh from the kernel costs a page fault per 4 KiB page on first
// touch, and on a virtual machine a fault is dear: filling a few hundred
// megabytes page by page takes longer than the work that fills them. A
// buffer of at least kLargeBytes is therefore mapped on its own, aligned to
// 2 MiB and offered to the kernel for transparent huge pages
// (MADV_HUGEPAGE), which take one fault per 2 MiB where the kernel grants
// them; a smaller one comes from malloc. Either way it is released with
// free_buffer and the same size. A few released 2 MiB buffers and the last
// larger one are kept for reuse (see large_buffer.cpp).
//
// An arena that grows by 2 MiB chunks can have chunks faulted in ahead of
// need on a background thread ("vyk-prefault", prefault_chunks), so that
// filling them costs the arena's thread no page faults.
#pragma once

#include <cstddef>

namespace vyk {

inline constexpr size_t kLargeBytes = size_t{2} << 20;

// At least `bytes` bytes of uninitialised memory. Throws std::bad_alloc.
void* allocate_buffer(size_t bytes);

void free_buffer(void* buffer, size_t bytes);

// Asks that fresh 2 MiB buffers for `bytes` be faulted in and kept among the
// released ones, for the next allocations of kLargeBytes: an arena that
// expects to grow by that much soon calls it. Requests add up; the prefault
// thread (started on the first call) faults in one buffer for each whole
// kLargeBytes asked for, while fewer than the bound on kept buffers are
// kept. Those pages stay the process's until the buffers are taken. Never
// throws: a request that cannot be served is dropped.
void prefault_chunks(size_t bytes) noexcept;

// `buffer` (of `bytes`, or null) grown to at least `new_bytes`, its first
// `bytes` bytes kept; a large mapping grows by remapping, without a copy.
// Throws std::bad_alloc, leaving `buffer` as it was.
void* grow_buffer(void* buffer, size_t bytes, size_t new_bytes);

}  // namespace vyk
