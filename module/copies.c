/* copies.c - memcpy and memmove of the 32-bit DLL's own.
 *
 * A frame copies about one picture's worth of bytes: the rows of the clips,
 * the uncovered runs of the quarter in motion, the band's rows assembled in
 * a buffer; some thousands of copies of a few bytes to a few kilobytes. With
 * these two functions in the DLL the linker resolves the renderer's memcpy
 * and memmove (and the C runtime start-up's) to them instead of importing
 * msvcrt.dll's, so that the DLL's speed does not depend on the system's C
 * runtime. Wine's, for one, aligns the destination with single string moves
 * and then copies 16 bytes a step; a 1920x1080 frame takes 7-10 % less time
 * with these (docs/dll-speed.md).
 *
 * Both copy with the processor's string move, rep movsb, which processors
 * with fast string moves (every x86 processor since the P6 for large
 * blocks, at full width on those with ERMS) run at the speed of their widest
 * loads and stores, with no choice of instruction set to make. memmove
 * copies backwards, with the direction flag set for the one instruction and
 * cleared again as the calling convention requires, only where the
 * destination starts inside the source.
 */
#include <stddef.h>
#include <stdint.h>

void *memcpy(void *dest, const void *src, size_t n)
{
    void *d = dest;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
    if ((uintptr_t)dest - (uintptr_t)src >= n)
        return memcpy(dest, src, n); /* no byte is read after it is written */
    unsigned char *d = (unsigned char *)dest + n - 1;
    const unsigned char *s = (const unsigned char *)src + n - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory", "cc");
    return dest;
}
