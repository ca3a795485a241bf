/* win_bench.c - what one frame costs in fourpeel.dll, measured in a Windows
 * host (run under Wine on Linux).
 *
 * The host loads the DLL by file name, as a video editor does, and calls its
 * kuDLLApplyEffect. The figures are those of the native benchmark
 * (peel_bench.cpp): for each region size (the region fills a picture of the
 * same size) and direction, one iteration renders the 101 frames at progress
 * 0, 0.01, ..., 1, and the figure is the mean time per frame. Beside it, in
 * the same host:
 *   copy    the region copied once with one memcpy per row (the C runtime's,
 *           as the DLL's own copies are), the least any frame must do;
 *   copy2   the same from the first and the second clip in turn, so that
 *           three pictures pass through the caches as they do in a frame.
 * Every case runs once per round, the cases of a round in random order, and
 * the summary takes the fastest round of each: on a shared machine a run is
 * only ever slowed down.
 *
 * usage: win_bench [--dll FILE] [--rounds N] [--quick] [--offset BYTES]
 *   --dll FILE      the module to load (default fourpeel.dll, found beside
 *                   this program; give a path, such as two-lane\fourpeel.dll,
 *                   for another one of that name)
 *   --rounds N      rounds of every case (default 5)
 *   --quick         1920x1080 only (default also 1280x720 and 3840x2160)
 *   --offset BYTES  start each picture this many bytes past a page boundary
 *                   (default 16, where the native benchmark's large vectors
 *                   start)
 * The summary's rows read: region, direction, copy, frame, frame / copy,
 * copy2, frame / copy2 (times in milliseconds).
 *
 * It is built with the Windows tree and run by scripts/bench-dll, never as a
 * test: timings have no place in the test run.
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fourpeel.h"

enum { FRAMES = 101, MAX_SIZES = 3, MAX_ROUNDS = 1000 };

typedef int32_t(__cdecl *ApplyEffectFn)(int32_t apply, const EffFrame *frame);

/* The least time a measurement runs for; it repeats its iteration until
 * then, so that the timer's resolution and the first iteration's page
 * faults do not count. */
static const double MIN_SECONDS = 0.25;

typedef struct Scene {
    int32_t width, height, stride;
    unsigned char *first, *second, *dest;
    PictureHeader header;
} Scene;

static void *picture(size_t bytes, size_t offset)
{
    unsigned char *p = VirtualAlloc(NULL, bytes + offset, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == NULL) {
        fprintf(stderr, "win_bench: cannot allocate %lu bytes (error %lu)\n", (unsigned long)bytes,
                GetLastError());
        exit(1);
    }
    return p + offset;
}

static void makeScene(Scene *s, int32_t w, int32_t h, size_t offset)
{
    size_t bytes;
    uint32_t x = 12345;
    size_t k;
    s->width = w;
    s->height = h;
    s->stride = fourpeelStride(w);
    bytes = (size_t)s->stride * (size_t)h;
    s->first = picture(bytes, offset);
    s->second = picture(bytes, offset);
    s->dest = picture(bytes, offset);
    /* The native benchmark's pictures: two different, busy clips. */
    for (k = 0; k < bytes; ++k) {
        x = x * 1664525u + 1013904223u;
        s->first[k] = (unsigned char)(x >> 24);
        s->second[k] = (unsigned char)(x >> 16);
    }
    memset(s->dest, 0, bytes);
    memset(&s->header, 0, sizeof s->header);
    s->header.pictureWidth = w;
}

static double now(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)frequency.QuadPart;
}

enum Kind { COPY, COPY2, FORWARD, REVERSE, KINDS };

static ApplyEffectFn apply;

/* One iteration of a case; returns the frames it stands for. */
static int iterate(Scene *s, enum Kind kind, int *alternate)
{
    if (kind == COPY || kind == COPY2) {
        const unsigned char *src = kind == COPY2 && *alternate ? s->second : s->first;
        const size_t rowBytes = (size_t)s->width * 3;
        int32_t r;
        if (kind == COPY2)
            *alternate = !*alternate;
        for (r = 0; r < s->height; ++r)
            memcpy(s->dest + (ptrdiff_t)r * s->stride, src + (ptrdiff_t)r * s->stride, rowBytes);
        return 1;
    } else {
        EffFrame f;
        int k;
        memset(&f, 0, sizeof f);
        f.destPixels = s->dest;
        f.header = &s->header;
        f.firstPixels = s->first;
        f.secondPixels = s->second;
        f.flags = kind == FORWARD ? EFF_DIR_FORWARD : EFF_DIR_REVERSE;
        f.regionWidth = s->width;
        f.regionHeight = s->height;
        for (k = 0; k < FRAMES; ++k) {
            f.progress = (float)k / (FRAMES - 1);
            apply(1, &f);
        }
        return FRAMES;
    }
}

/* Mean seconds per frame of one measurement. */
static double measure(Scene *s, enum Kind kind)
{
    int alternate = 0;
    long frames = 0;
    double start, elapsed;
    iterate(s, kind, &alternate); /* warm-up: the caches as a run leaves them */
    start = now();
    do {
        frames += iterate(s, kind, &alternate);
        elapsed = now() - start;
    } while (elapsed < MIN_SECONDS);
    return elapsed / (double)frames;
}

static int usage(FILE *to, int status)
{
    fprintf(to, "usage: win_bench [--dll FILE] [--rounds N] [--quick] [--offset BYTES]\n"
                "Times kuDLLApplyEffect of FILE (default fourpeel.dll) over 101 progress values,\n"
                "forwards and backwards, beside a plain copy of the picture; prints the fastest\n"
                "of N rounds (default 5) at 1920x1080, 1280x720 and 3840x2160 (--quick: 1920x1080).\n");
    return status;
}

static int number(const char *text, long lo, long hi, long *out)
{
    char *end;
    long v = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < lo || v > hi)
        return 0;
    *out = v;
    return 1;
}

int main(int argc, char **argv)
{
    static const int32_t SIZES[MAX_SIZES][2] = {{1920, 1080}, {1280, 720}, {3840, 2160}};
    static const char *const NAMES[KINDS] = {"copy", "copy2", "forward", "reverse"};
    const char *dll = "fourpeel.dll";
    long rounds = 5, offset = 16;
    int sizes = MAX_SIZES, quick = 0;
    double best[MAX_SIZES][KINDS];
    Scene scenes[MAX_SIZES];
    int order[MAX_SIZES * KINDS];
    uint32_t rng = 2463534242u;
    HMODULE module;
    int a, i, k, round;

    for (a = 1; a < argc; ++a) {
        if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0)
            return usage(stdout, 0);
        if (strcmp(argv[a], "--quick") == 0) {
            quick = 1;
        } else if (strcmp(argv[a], "--dll") == 0 && a + 1 < argc) {
            dll = argv[++a];
        } else if (strcmp(argv[a], "--rounds") == 0 && a + 1 < argc) {
            if (!number(argv[++a], 1, MAX_ROUNDS, &rounds)) {
                fprintf(stderr, "win_bench: --rounds takes a number from 1 to %d, not '%s'\n", MAX_ROUNDS, argv[a]);
                return 2;
            }
        } else if (strcmp(argv[a], "--offset") == 0 && a + 1 < argc) {
            if (!number(argv[++a], 0, 4095, &offset)) {
                fprintf(stderr, "win_bench: --offset takes a number from 0 to 4095, not '%s'\n", argv[a]);
                return 2;
            }
        } else {
            fprintf(stderr, "win_bench: unknown or incomplete option '%s' (see --help)\n", argv[a]);
            return 2;
        }
    }
    if (quick)
        sizes = 1;

    module = LoadLibraryA(dll);
    if (module == NULL) {
        fprintf(stderr, "win_bench: cannot load %s (error %lu)\n", dll, GetLastError());
        return 1;
    }
    apply = (ApplyEffectFn)(void (*)(void))GetProcAddress(module, "kuDLLApplyEffect");
    if (apply == NULL) {
        fprintf(stderr, "win_bench: %s has no kuDLLApplyEffect\n", dll);
        return 1;
    }

    for (i = 0; i < sizes; ++i) {
        makeScene(&scenes[i], SIZES[i][0], SIZES[i][1], (size_t)offset);
        for (k = 0; k < KINDS; ++k)
            best[i][k] = 1e30;
    }
    for (round = 0; round < rounds; ++round) {
        const int cases = sizes * KINDS;
        for (i = 0; i < cases; ++i)
            order[i] = i;
        for (i = cases - 1; i > 0; --i) { /* a fresh random order every round */
            int j, t;
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            j = (int)(rng % (uint32_t)(i + 1));
            t = order[i];
            order[i] = order[j];
            order[j] = t;
        }
        for (i = 0; i < cases; ++i) {
            const int size = order[i] / KINDS, kind = order[i] % KINDS;
            const double t = measure(&scenes[size], (enum Kind)kind);
            if (t < best[size][kind])
                best[size][kind] = t;
        }
    }

    {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(module, path, sizeof path);
        printf("%s: mean time per frame over %d progress values (ms), the fastest of %ld rounds\n",
               length > 0 && length < sizeof path ? path : dll, FRAMES, rounds);
    }
    printf("%-10s %-8s %7s %7s %7s %7s %7s\n", "region", "dir", "copy", "frame", "ratio", "copy2", "ratio2");
    for (i = 0; i < sizes; ++i)
        for (k = FORWARD; k <= REVERSE; ++k) {
            char region[32];
            const double copy = best[i][COPY] * 1e3, copy2 = best[i][COPY2] * 1e3, frame = best[i][k] * 1e3;
            snprintf(region, sizeof region, "%dx%d", (int)SIZES[i][0], (int)SIZES[i][1]);
            printf("%-10s %-8s %7.3f %7.3f %6.2fx %7.3f %6.2fx\n", region, NAMES[k], copy, frame, frame / copy,
                   copy2, frame / copy2);
        }
    printf("ratio = frame / copy, ratio2 = frame / copy2 (the copy from the two clips in turn)\n");
    return 0;
}
