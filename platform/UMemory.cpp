#include "platform/UMemory.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReturnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
    // glibc's own starting value; setting it stops the threshold from moving.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
