// yuv.cpp - fourpeelRenderYuv: the frame fourpeelRender draws, drawn into
// YUV pictures.
//
// The decisions are the RGB renderer's own: this door follows the frame's
// plan (frame_plan.h: the ends, the direction, the quarters already peeled)
// and hands the quarter in motion to the quarter renderer with a sink
// (peelQuarterSink), so that every write arrives here as "these pixels show
// their own positions of this picture" or "this band pixel shows that
// position of the cover, less this shade". The positions are those of a
// picture laid out as the view door lays out a picture for the renderer
// (row 0 the bottom row shown unless the rows are mirrored, column 0 the
// left one unless the columns are), each row 2^shift positions long so that
// a position splits into its row and column with a shift and a mask.
//
// Each write is then carried out on the planes: luma sample for sample
// (shaded through a table of the 41 luma offsets), and the chroma of a
// pixel that is the top-left one of its chroma sample (as shown) with it.
// Every pixel is written exactly once by the plan's copies or the quarter's
// runs, and a band pixel only overrides what its run wrote, so the chroma
// left in a sample is the one of its top-left pixel's last write.
#include <cstddef>
#include <cstring>

#include "fourpeel_yuv.h"
#include "frame_plan.h"
#include "peel.h"

namespace {

using fourpeel::PeelSink;

// One picture's planes. Luma sample (x, y) lies at luma + y * lumaRow + x *
// lumaStep; chroma sample (cx, cy) at cb + cy * cbRow + cx * chromaStep, and
// likewise in cr. Packed layouts point all three into the one plane, whose
// groups of 4 bytes start at group.
struct Planes {
    unsigned char *luma, *cb, *cr, *group;
    ptrdiff_t lumaRow, cbRow, crRow;
    // The luma sample of renderer row r, column c: renderer + r * rendererRow
    // + c * rendererCol.
    unsigned char *renderer;
    ptrdiff_t rendererRow, rendererCol;
};

struct Door {
    Planes pic[3]; // the first picture, the second, the destination
    const Planes *cover, *reveal;
    int32_t w, h;
    int sx, sy;       // chroma halved across (1) or not (0), down likewise
    int sample;       // bytes a sample
    int lumaStep;     // bytes between luma samples of a row
    int chromaStep;   // bytes between chroma samples of a plane's row
    bool packed;      // Y and chroma interleaved in one plane, 8-bit
    bool interleaved; // Cb and Cr interleaved (NV12): one copy for both
    bool mirrorRows, mirrorCols;
    int32_t y0, y1;           // the rows drawn, as shown
    int32_t rowFrom, rowTo;   // the same in the renderer's count
    int shift;            // a renderer row is 2^shift positions long
    ptrdiff_t columnMask; // 2^shift - 1
    uint16_t lumaOffset[fourpeel::SHADE_SCALE + 1];

    // The shown position of a renderer position.
    void shown(ptrdiff_t position, int32_t &x, int32_t &y) const
    {
        const int32_t row = static_cast<int32_t>(position >> shift);
        const int32_t col = static_cast<int32_t>(position & columnMask);
        y = mirrorRows ? row : h - 1 - row;
        x = mirrorCols ? w - 1 - col : col;
    }
    bool chromaRow(int32_t y) const { return (y & ((1 << sy) - 1)) == 0; }
};

template <class T> T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T> void store(unsigned char *p, T v) { std::memcpy(p, &v, sizeof v); }

// Columns x0 .. x1 - 1 of shown row y from a picture, at their own
// positions: their luma, and the chroma samples whose top-left pixel is
// among them.
void copyRun(const Door &d, const Planes &src, int32_t y, int32_t x0, int32_t x1)
{
    if (x0 >= x1)
        return;
    const Planes &dst = d.pic[2];
    const ptrdiff_t yl = static_cast<ptrdiff_t>(y) * src.lumaRow, yd = static_cast<ptrdiff_t>(y) * dst.lumaRow;
    if (d.packed) {
        // A group of 4 bytes holds the luma of pixels 2p and 2p + 1 and the
        // chroma of both, drawn with pixel 2p. Whole groups in the middle
        // are one block.
        int32_t x = x0;
        if (x & 1) {
            dst.luma[yd + 2 * x] = src.luma[yl + 2 * x];
            ++x;
        }
        const int32_t groupsEnd = x1 & ~1;
        if (groupsEnd > x)
            std::memcpy(dst.group + yd + 2 * x, src.group + yl + 2 * x, static_cast<size_t>(groupsEnd - x) * 2);
        if ((x1 & 1) && x1 - 1 >= x) {
            const int32_t last = x1 - 1;
            dst.luma[yd + 2 * last] = src.luma[yl + 2 * last];
            dst.cb[yd + 2 * last] = src.cb[yl + 2 * last];
            dst.cr[yd + 2 * last] = src.cr[yl + 2 * last];
        }
        return;
    }
    std::memcpy(dst.luma + yd + static_cast<ptrdiff_t>(x0) * d.sample,
                src.luma + yl + static_cast<ptrdiff_t>(x0) * d.sample, static_cast<size_t>(x1 - x0) * d.sample);
    if (!d.chromaRow(y))
        return;
    const int32_t round = (1 << d.sx) - 1;
    const int32_t c0 = (x0 + round) >> d.sx, c1 = (x1 + round) >> d.sx;
    if (c0 >= c1)
        return;
    const ptrdiff_t cy = y >> d.sy, cx = static_cast<ptrdiff_t>(c0) * d.chromaStep;
    const size_t bytes = static_cast<size_t>(c1 - c0) * d.chromaStep;
    std::memcpy(dst.cb + cy * dst.cbRow + cx, src.cb + cy * src.cbRow + cx, bytes);
    if (!d.interleaved) // NV12's Cr samples went with the Cb ones
        std::memcpy(dst.cr + cy * dst.crRow + cx, src.cr + cy * src.crRow + cx, bytes);
}

// The chroma sample of pixel (x, y), the top-left pixel of its sample, from
// the sample of src that holds pixel (sxp, syp).
template <class T>
inline void putChroma(const Door &d, const Planes &src, int32_t x, int32_t y, int32_t sxp, int32_t syp)
{
    const Planes &dst = d.pic[2];
    const ptrdiff_t sy = syp >> d.sy, sx = static_cast<ptrdiff_t>(sxp >> d.sx) * d.chromaStep;
    const ptrdiff_t dy = y >> d.sy, dx = static_cast<ptrdiff_t>(x >> d.sx) * d.chromaStep;
    store<T>(dst.cb + dy * dst.cbRow + dx, load<T>(src.cb + sy * src.cbRow + sx));
    store<T>(dst.cr + dy * dst.crRow + dx, load<T>(src.cr + sy * src.crRow + sx));
}

void sinkRun(void *context, bool reveal, ptrdiff_t index, int64_t count)
{
    const Door &d = *static_cast<const Door *>(context);
    int32_t x, y;
    d.shown(index, x, y);
    // index is the run's lowest position: its leftmost pixel as shown unless
    // the columns are mirrored, then its rightmost.
    const int32_t n = static_cast<int32_t>(count);
    const int32_t x0 = d.mirrorCols ? x - n + 1 : x;
    copyRun(d, reveal ? *d.reveal : *d.cover, y, x0, x0 + n);
}

// A run of band pixels, all on one row: their luma first, then, on a row
// that holds chroma, the chroma of those that are the top-left pixel of a
// chroma sample.
template <class T>
void sinkBand(void *context, ptrdiff_t base, ptrdiff_t own, ptrdiff_t ownStep, const unsigned char *sources,
              const int32_t *offsets, const int32_t *shades, int n)
{
    const Door &d = *static_cast<const Door *>(context);
    int first = 0, last = n - 1;
    while (first <= last && sources[first] > 1)
        ++first;
    while (last > first && sources[last] > 1)
        --last;
    if (first > last)
        return;
    int32_t x0, y;
    d.shown(base + own + first * ownStep, x0, y);
    const int32_t dx = (d.mirrorCols ? -1 : 1) * (ownStep > 0 ? 1 : -1);
    const Planes &dst = d.pic[2];
    unsigned char *const lumaRow = dst.luma + static_cast<ptrdiff_t>(y) * dst.lumaRow;
    const Planes *pictures[2] = {d.cover, d.reveal};
    for (int k = first; k <= last; ++k) {
        if (sources[k] > 1)
            continue; // what the run put there stays
        const Planes &src = *pictures[sources[k]];
        const ptrdiff_t p = base + offsets[k];
        const T v = load<T>(src.renderer + (p >> d.shift) * src.rendererRow + (p & d.columnMask) * src.rendererCol);
        // The kernels give shades of 0 .. 40; the table is not left whatever they give.
        const int32_t shade = shades[k] < 0 ? 0 : shades[k] > fourpeel::SHADE_SCALE ? fourpeel::SHADE_SCALE : shades[k];
        const T off = static_cast<T>(d.lumaOffset[shade]);
        store<T>(lumaRow + static_cast<ptrdiff_t>(x0 + (k - first) * dx) * d.lumaStep,
                 static_cast<T>(v > off ? v - off : 0));
    }
    if (!d.chromaRow(y))
        return;
    const int32_t columnMask = (1 << d.sx) - 1;
    for (int k = first; k <= last; ++k) {
        const int32_t x = x0 + (k - first) * dx;
        if (sources[k] > 1 || (x & columnMask))
            continue;
        int32_t sxp, syp;
        d.shown(base + offsets[k], sxp, syp);
        putChroma<T>(d, *pictures[sources[k]], x, y, sxp, syp);
    }
}

// Renderer columns a .. b - 1 of renderer row r from a picture.
void copyRendererRun(const Door &d, const Planes &src, int32_t r, int32_t a, int32_t b)
{
    const int32_t y = d.mirrorRows ? r : d.h - 1 - r;
    if (d.mirrorCols)
        copyRun(d, src, y, d.w - b, d.w - a);
    else
        copyRun(d, src, y, a, b);
}

// The frame as its plan (frame_plan.h) lays it out: one picture whole, or
// the halves of each renderer row from the cover or the reveal, and the
// quarter in motion.
void drawFrame(Door &d, float progress, uint32_t flags)
{
    const int32_t w = d.w, h = d.h;
    const fourpeel::FramePlan plan = fourpeel::planFrame(w, h, progress, flags);
    if (plan.whole) {
        for (int32_t y = d.y0; y < d.y1; ++y)
            copyRun(d, d.pic[plan.whole - 1], y, 0, w);
        return;
    }
    d.cover = &d.pic[plan.coverIsSecond ? 1 : 0];
    d.reveal = &d.pic[plan.coverIsSecond ? 0 : 1];
    for (int32_t r = d.rowFrom; r < d.rowTo; ++r) {
        const int left = plan.left(r), right = plan.right(r); // 0 cover, 1 reveal, 2 moving
        if (left != 2)
            copyRendererRun(d, left == 1 ? *d.reveal : *d.cover, r, 0, plan.halfW);
        if (right != 2)
            copyRendererRun(d, right == 1 ? *d.reveal : *d.cover, r, plan.halfW, w);
    }
    if (plan.phase == 0)
        return;
    PeelPixels px;
    px.rowStep = static_cast<ptrdiff_t>(1) << d.shift;
    px.colStep = 1;
    px.bytes = 1;
    px.colourByte = 0;
    const PeelSink sink{&d, sinkRun, d.sample == 2 ? sinkBand<uint16_t> : sinkBand<uint8_t>};
    fourpeel::peelQuarterSink(plan.width, plan.height, plan.x0, plan.y0, plan.phasePercent, plan.curlDegrees,
                              plan.corner, px, sink, d.rowFrom, d.rowTo);
}

// A plane's bytes: `rows` rows of `rowBytes`, `step` apart from the first.
struct Span {
    uintptr_t low, size;
};

// Whether a plane is usable, and its span.
bool planeSpan(const unsigned char *p, ptrdiff_t step, int64_t rows, int64_t rowBytes, Span &span)
{
    if (!p || step < -static_cast<ptrdiff_t>(INT32_MAX) || step > INT32_MAX || rowBytes > INT32_MAX)
        return false;
    const int64_t magnitude = step < 0 ? -static_cast<int64_t>(step) : step;
    if ((rows > 1 && magnitude < rowBytes) || (rows - 1) * magnitude + rowBytes > static_cast<int64_t>(PTRDIFF_MAX))
        return false;
    const ptrdiff_t lowest = step < 0 ? static_cast<ptrdiff_t>(rows - 1) * step : 0;
    span.low = reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(lowest);
    span.size = static_cast<uintptr_t>((rows - 1) * magnitude + rowBytes);
    return true;
}

// Rows y0 .. y1 - 1 (as shown) of the frame; y0 = 0, y1 = height for all of
// it. Returns what fourpeelRenderYuvRows returns.
int32_t render(const FourpeelYuvPicture *first, const FourpeelYuvPicture *second, const FourpeelYuvPicture *dest,
               int32_t width, int32_t height, int32_t layout, int32_t depth, float progress, uint32_t flags,
               int32_t y0, int32_t y1)
{
    const uint32_t known = FOURPEEL_DIR_MASK | FOURPEEL_START_MASK | FOURPEEL_FULL_RANGE;
    if (!fourpeelYuvDepthValid(layout, depth) || (flags & ~known) != 0 || width < 0 || height < 0)
        return 0;
    if (y0 < 0 || y0 > y1 || y1 > height)
        return 0;
    if (width == 0 || height == 0)
        return 1;
    if (!first || !second || !dest)
        return 0;
    // Positions of the renderer's rows, 2^shift apart, must fit 31 bits.
    int shift = 0;
    while ((static_cast<int64_t>(1) << shift) < width)
        ++shift;
    if ((static_cast<int64_t>(height) << shift) > INT32_MAX)
        return 0;

    const int32_t planes = fourpeelYuvPlanes(layout);
    const FourpeelYuvPicture *pictures[3] = {first, second, dest};
    Span spans[3][3];
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < planes; ++k)
            if (!planeSpan(pictures[p]->plane[k], pictures[p]->rowStep[k], fourpeelYuvRows(layout, height, k),
                           fourpeelYuvRowBytes(layout, depth, width, k), spans[p][k]))
                return 0;
    for (int k = 0; k < planes; ++k)
        for (int p = 0; p < 2; ++p)
            for (int m = 0; m < planes; ++m) {
                const Span &a = spans[2][k], &b = spans[p][m];
                if (a.low < b.low + b.size && b.low < a.low + a.size)
                    return 0;
            }

    Door d;
    d.w = width;
    d.h = height;
    d.sx = layout == FOURPEEL_YUV444P ? 0 : 1;
    d.sy = layout == FOURPEEL_YUV420P || layout == FOURPEEL_NV12 ? 1 : 0;
    d.sample = depth > 8 ? 2 : 1;
    d.packed = planes == 1;
    d.interleaved = layout == FOURPEEL_NV12;
    d.lumaStep = d.packed ? 2 : d.sample;
    d.chromaStep = d.packed ? 4 : d.interleaved ? 2 * d.sample : d.sample;
    d.mirrorRows = (flags & FOURPEEL_START_BOTTOM_LEFT) != 0;
    d.mirrorCols = (flags & FOURPEEL_START_TOP_RIGHT) != 0;
    d.y0 = y0;
    d.y1 = y1;
    d.rowFrom = d.mirrorRows ? y0 : height - y1;
    d.rowTo = d.mirrorRows ? y1 : height - y0;
    d.shift = shift;
    d.columnMask = (static_cast<ptrdiff_t>(1) << shift) - 1;
    for (int p = 0; p < 3; ++p) {
        const FourpeelYuvPicture &pic = *pictures[p];
        Planes &pl = d.pic[p];
        if (d.packed) {
            const bool yFirst = layout == FOURPEEL_YUYV422;
            pl.group = pic.plane[0];
            pl.luma = pic.plane[0] + (yFirst ? 0 : 1);
            pl.cb = pic.plane[0] + (yFirst ? 1 : 0);
            pl.cr = pic.plane[0] + (yFirst ? 3 : 2);
            pl.lumaRow = pl.cbRow = pl.crRow = pic.rowStep[0];
        } else {
            pl.group = nullptr;
            pl.luma = pic.plane[0];
            pl.lumaRow = pic.rowStep[0];
            pl.cb = pic.plane[1];
            pl.cbRow = pic.rowStep[1];
            pl.cr = d.interleaved ? pic.plane[1] + d.sample : pic.plane[2];
            pl.crRow = d.interleaved ? pic.rowStep[1] : pic.rowStep[2];
        }
        // Renderer row 0 is the bottom row shown unless the rows are
        // mirrored, column 0 the left one unless the columns are.
        pl.rendererRow = d.mirrorRows ? pl.lumaRow : -pl.lumaRow;
        pl.rendererCol = d.mirrorCols ? -d.lumaStep : d.lumaStep;
        pl.renderer = pl.luma + (d.mirrorRows ? 0 : static_cast<ptrdiff_t>(height - 1) * pl.lumaRow) +
                      (d.mirrorCols ? static_cast<ptrdiff_t>(width - 1) * d.lumaStep : 0);
    }
    d.cover = &d.pic[0];
    d.reveal = &d.pic[1];
    // The shade's share of the luma's scale, rounded to nearest (s * L / 255
    // is never half way: 255 is odd).
    const int64_t scale = (flags & FOURPEEL_FULL_RANGE) ? (int64_t{1} << depth) - 1 : int64_t{219} << (depth - 8);
    for (int s = 0; s <= fourpeel::SHADE_SCALE; ++s)
        d.lumaOffset[s] = static_cast<uint16_t>((2 * s * scale + 255) / 510);
    if (y0 < y1)
        drawFrame(d, progress, flags & FOURPEEL_DIR_MASK);
    return 1;
}

} // namespace

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderYuv(const FourpeelYuvPicture *first,
                                                                const FourpeelYuvPicture *second,
                                                                const FourpeelYuvPicture *dest, int32_t width,
                                                                int32_t height, int32_t layout, int32_t depth,
                                                                float progress, uint32_t flags)
{
    return render(first, second, dest, width, height, layout, depth, progress, flags, 0, height < 0 ? 0 : height);
}

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderYuvRows(const FourpeelYuvPicture *first,
                                                                    const FourpeelYuvPicture *second,
                                                                    const FourpeelYuvPicture *dest, int32_t width,
                                                                    int32_t height, int32_t layout, int32_t depth,
                                                                    float progress, uint32_t flags, int32_t y0,
                                                                    int32_t y1)
{
    return render(first, second, dest, width, height, layout, depth, progress, flags, y0, y1);
}
