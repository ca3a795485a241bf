/* consumer.c FIRST.ppm SECOND.ppm PROGRESS OUT.ppm - a program built against
 * an installed libfourpeel (pkg-config or find_package), as a user builds
 * one: the README's call on two binary PPMs, the frame written as a PPM. */
#include <stdio.h>
#include <stdlib.h>

#include "fourpeel_view.h"
#include "fourpeel_yuv.h" /* every public header builds as C */

static unsigned char *readPpm(const char *path, int *w, int *h)
{
    FILE *f = fopen(path, "rb");
    int max = 0;
    unsigned char *pixels = NULL;
    if (f && fscanf(f, "P6 %d %d %d", w, h, &max) == 3 && max == 255 && fgetc(f) != EOF && *w > 0 && *h > 0) {
        const size_t n = (size_t)*w * (size_t)*h * 3;
        pixels = malloc(n);
        if (pixels && fread(pixels, 1, n, f) != n) {
            free(pixels);
            pixels = NULL;
        }
    }
    if (f)
        fclose(f);
    return pixels;
}

int main(int argc, char **argv)
{
    int w = 0, h = 0, w2 = 0, h2 = 0;
    if (argc != 5)
        return 2;
    unsigned char *a = readPpm(argv[1], &w, &h), *b = readPpm(argv[2], &w2, &h2);
    if (!a || !b || w != w2 || h != h2) {
        fprintf(stderr, "consumer: cannot read two PPMs of one size\n");
        return 1;
    }
    unsigned char *out = malloc((size_t)w * h * 3);
    if (!out || !fourpeelRender(a, b, out, w, h, w * 3, FOURPEEL_COLOR3, (float)atof(argv[3]),
                                FOURPEEL_DIR_FORWARD | FOURPEEL_START_TOP_LEFT)) {
        fprintf(stderr, "consumer: fourpeelRender refused the pictures\n");
        return 1;
    }
    FILE *f = fopen(argv[4], "wb");
    if (!f || fprintf(f, "P6\n%d %d\n255\n", w, h) < 0 || fwrite(out, 1, (size_t)w * h * 3, f) != (size_t)w * h * 3 ||
        fclose(f) != 0) {
        fprintf(stderr, "consumer: cannot write %s\n", argv[4]);
        return 1;
    }
    free(a);
    free(b);
    free(out);
    return 0;
}
