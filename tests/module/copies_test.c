/* copies_test.c - the DLL's own memcpy and memmove (module/copies.c), linked
 * into this Windows program as into the DLL and run under Wine.
 *
 * For every length from 0 to 300 bytes and some long ones (a 3840-pixel row
 * and more), every start offset 0..7 of source and destination, copies
 * between separate buffers and moves inside one buffer with the destination
 * before, on and after the source by 1 to 70 bytes and by whole lengths:
 * the bytes written must be the source's as they were before the call, no
 * byte outside the destination may change, and both must return the
 * destination. The expectation is built byte by byte through volatile
 * pointers, so that the compiler cannot turn it into a call of the code
 * under test. Exit status 0 when every check passed; each failure is
 * printed (the first few).
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { GUARD = 80, MAX_LENGTH = 12000, BUFFER = 3 * MAX_LENGTH + 4 * GUARD };

static unsigned char buffer[BUFFER], expected[BUFFER], source[BUFFER];
static int failures, checks;

static void fill(unsigned char *p, size_t n, uint32_t seed)
{
    volatile unsigned char *v = p;
    for (size_t k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        v[k] = (unsigned char)(seed >> 24);
    }
}

static void copyBytes(unsigned char *to, const unsigned char *from, size_t n)
{
    volatile unsigned char *t = to;
    const volatile unsigned char *f = from;
    for (size_t k = 0; k < n; ++k)
        t[k] = f[k];
}

static int same(const unsigned char *a, const unsigned char *b, size_t n)
{
    const volatile unsigned char *x = a, *y = b;
    for (size_t k = 0; k < n; ++k)
        if (x[k] != y[k])
            return 0;
    return 1;
}

static void report(const char *what, size_t n, ptrdiff_t shift, size_t offset)
{
    if (++failures <= 10)
        printf("FAIL %s of %u bytes, destination %+d bytes from the source, offset %u\n", what, (unsigned)n,
               (int)shift, (unsigned)offset);
}

/* A move inside one buffer, destination = source + shift (|shift| <= n or
 * at most GUARD - 10), checked over the source, the destination and GUARD
 * bytes either side. */
static void checkMove(size_t n, ptrdiff_t shift, size_t offset)
{
    const size_t from = GUARD + MAX_LENGTH + offset;
    const size_t lo = from - n - GUARD, span = 3 * n + 2 * GUARD;
    fill(buffer + lo, span, (uint32_t)(n * 131 + (size_t)(shift + 1000) * 7 + offset));
    copyBytes(expected + lo, buffer + lo, span);
    copyBytes(source, buffer + from, n);
    copyBytes(expected + from + shift, source, n);
    void *result = memmove(buffer + from + shift, buffer + from, n);
    ++checks;
    if (result != buffer + from + shift || !same(buffer + lo, expected + lo, span))
        report("memmove", n, shift, offset);
}

/* A copy between separate buffers, each at its own offset, checked over the
 * destination and GUARD bytes either side. */
static void checkCopy(size_t n, size_t destOffset, size_t srcOffset)
{
    unsigned char *dest = buffer + GUARD + destOffset;
    const size_t span = n + 2 * GUARD;
    fill(buffer, span, (uint32_t)(n * 17 + destOffset * 3 + srcOffset));
    fill(source, n + srcOffset, (uint32_t)(n * 29 + srcOffset));
    copyBytes(expected, buffer, span);
    copyBytes(expected + GUARD + destOffset, source + srcOffset, n);
    void *result = memcpy(dest, source + srcOffset, n);
    ++checks;
    if (result != dest || !same(buffer, expected, span))
        report("memcpy", n, 0, destOffset * 8 + srcOffset);
}

int main(void)
{
    static const size_t LONG_LENGTHS[] = {511, 512, 513, 4095, 4096, 5760, 11520, MAX_LENGTH};
    size_t lengths[301 + sizeof LONG_LENGTHS / sizeof LONG_LENGTHS[0]];
    size_t count = 0;
    for (size_t n = 0; n <= 300; ++n)
        lengths[count++] = n;
    for (size_t k = 0; k < sizeof LONG_LENGTHS / sizeof LONG_LENGTHS[0]; ++k)
        lengths[count++] = LONG_LENGTHS[k];

    for (size_t i = 0; i < count; ++i) {
        const size_t n = lengths[i];
        for (size_t d = 0; d < 8; ++d)
            for (size_t s = 0; s < 8; ++s)
                checkCopy(n, d, s);
        for (size_t offset = 0; offset < 4; ++offset) {
            for (ptrdiff_t shift = -70; shift <= 70; ++shift)
                checkMove(n, shift, offset);
            checkMove(n, (ptrdiff_t)n, offset);
            checkMove(n, -(ptrdiff_t)n, offset);
            checkMove(n, (ptrdiff_t)n / 2, offset);
            checkMove(n, -(ptrdiff_t)n / 2, offset);
        }
    }
    printf("%d copies and moves checked, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
