// Large buffers (backup archives of tens of megabytes) and how the kernel
// backs them.
#pragma once

#include <cstddef>

namespace platform {

// Asks for transparent huge pages over the whole 2 MiB pages inside
// [data, data + size): one fault then maps 2 MiB instead of 4 KiB, which
// matters under virtualisation, where each fault is costly. Only a hint:
// nothing happens for small buffers or where the kernel declines.
void PreferHugePages(void* data, size_t size);

}  // namespace platform
