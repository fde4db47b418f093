// memcpy and memset for the freestanding build: the decoder copies a few
// bytes with memcpy, and the compiler may emit calls to both. Built with
// -fno-tree-loop-distribute-patterns so that these loops are not turned back
// into calls to themselves.
#include <string.h>

extern "C" void *memcpy(void *dest, const void *src, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    auto *s = static_cast<const unsigned char *>(src);
    while (n-- != 0)
        *d++ = *s++;
    return dest;
}

extern "C" void *memset(void *dest, int c, size_t n)
{
    auto *d = static_cast<unsigned char *>(dest);
    while (n-- != 0)
        *d++ = static_cast<unsigned char>(c);
    return dest;
}
