// demo_pictures.cpp - procedural pictures for the demo: strong colours and
// fine texture, so that the fold, the roll and its shading stand out.
#include "media/demo_pictures.h"
#include "base/picture.h"

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

// Adding 0.5 before the cast makes it round to nearest instead of down. The outer min keeps a full
// 255 from becoming 255.5, so the value is at most 255 when it is cut to a byte.
unsigned char clampByte(double v) { return static_cast<unsigned char>(std::min(255.0, std::clamp(v, 0.0, 255.0) + 0.5)); }

// Does no bounds test of its own: x and y must already lie inside the picture, which drawDigit
// checks for each pixel.
void put(Picture &p, int32_t x, int32_t y, double r, double g, double b)
{
    unsigned char *px = p.pixel(x, y);
    px[0] = clampByte(r);
    px[1] = clampByte(g);
    px[2] = clampByte(b);
}

// Digits 1 to 4, 5 x 7 cells, one string per row.
const char *const DIGITS[4][7] = {
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"####.", "....#", "....#", ".###.", "....#", "....#", "####."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
};

// Draws digit d (1..4) centred at (cx, cy), white with a dark outline.
void drawDigit(Picture &p, int d, int32_t cx, int32_t cy, int32_t cell)
{
    // Multiplying before halving loses at most half a pixel: for cell 45 the left half is 5 * 45 /
    // 2 = 112, where 45 / 2 * 5 would give 110.
    const int32_t x0 = cx - 5 * cell / 2, y0 = cy - 7 * cell / 2;
    // At least one pixel, since a cell of 2 or 3 would otherwise divide down to no outline.
    const int32_t outline = std::max(1, cell / 4);
    // The dark pass must finish for the whole digit before the white one starts. In a single pass
    // the grown square of a later cell would paint over the white of its neighbours.
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                // d indexes the table directly, so it must be 1 to 4.
                if (DIGITS[d - 1][row][col] != '#')
                    continue;
                const int32_t grow = pass == 0 ? outline : 0;
                // The grown square may reach past the picture when the digit is large for it, so
                // each pixel is tested before it is written.
                for (int32_t y = y0 + row * cell - grow; y < y0 + (row + 1) * cell + grow; ++y)
                    for (int32_t x = x0 + col * cell - grow; x < x0 + (col + 1) * cell + grow; ++x)
                        if (x >= 0 && y >= 0 && x < p.width && y < p.height) {
                            if (pass == 0)
                                put(p, x, y, 20, 10, 30);
                            else
                                put(p, x, y, 255, 255, 240);
                        }
            }
}

} // namespace

Picture demoFirstPicture(int32_t width, int32_t height)
{
    Picture p(width, height);
    const double w = width, h = height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Both run from 0 to just under 1, so the gradient has the same look at any size.
            const double u = x / w, v = y / h;
            // Sunset gradient crossed by diagonal stripes and a dot grid.
            double r = 250 - 40 * v, g = 90 + 120 * u * (1 - v), b = 60 + 150 * v;
            // Bands are w / 24 wide, measured along x + y, which makes them diagonal. At width
            // 1920 a band is 80: sums 0 to 79 are darkened, 80 to 159 are not.
            const bool stripe = static_cast<int>((x + y) / (w / 24)) % 2 == 0;
            if (stripe) {
                r *= 0.82;
                g *= 0.82;
                b *= 0.9;
            }
            // Both axes use the width's cell, so the grid is square whatever the aspect ratio. At
            // width 1920 a cell is 120 and the dot's radius is sqrt(1200), about 35 pixels.
            const double cell = w / 16;
            const double dx = std::fmod(x, cell) - cell / 2, dy = std::fmod(y, cell) - cell / 2;
            if (dx * dx + dy * dy < cell * cell / 12) {
                r = 255;
                g = 230;
                b = 60;
            }
            put(p, x, y, r, g, b);
        }
    // At height 1080 a cell is 45 pixels, so a digit is 225 by 315. The digits come after the
    // pixel loop so that they lie over the stripes and dots.
    const int32_t cell = std::max<int32_t>(2, height / 24);
    drawDigit(p, 1, width / 4, height / 4, cell);
    drawDigit(p, 2, 3 * width / 4, height / 4, cell);
    drawDigit(p, 3, 3 * width / 4, 3 * height / 4, cell);
    drawDigit(p, 4, width / 4, 3 * height / 4, cell);
    return p;
}

Picture demoSecondPicture(int32_t width, int32_t height)
{
    Picture p(width, height);
    const double w = width, h = height;
    const double cx = w * 0.5, cy = h * 0.5;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double dx = x - cx, dy = y - cy;
            // Both distances are divided by the height alone, which keeps the rings round in a
            // wide picture.
            const double d = std::sqrt(dx * dx + dy * dy) / h;
            // One ring spans 2 pi / 40, about 0.157 of the height, or some 170 pixels at 1080.
            const double ring = 0.5 + 0.5 * std::cos(d * 40);
            // The max keeps the divisor above zero for pictures narrower than 20 pixels.
            const bool check = (x / std::max<int32_t>(1, width / 20) + y / std::max<int32_t>(1, width / 20)) % 2 == 0;
            double r = 20 + 60 * ring, g = 120 + 100 * ring * (1 - d), b = 200 + 55 * (1 - ring);
            if (check) {
                r += 30;
                g -= 20;
            }
            put(p, x, y, r, g, b);
        }
    return p;
}

// The first frame sets the cell size, and as many rows and pixels are read from the others, so
// they must not be smaller. columns must be at least 1, as it is a divisor.
Picture contactSheet(const std::vector<Picture> &frames, int columns, int gap)
{
    if (frames.empty())
        return Picture();
    const int32_t fw = frames[0].width, fh = frames[0].height;
    // Rounds up, so a part-filled last row still counts: 7 frames in 3 columns give (7 + 2) / 3 =
    // 3 rows.
    const int rows = static_cast<int>((frames.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns));
    // One gap more than there are columns or rows, for the outer border on both sides.
    Picture sheet(columns * fw + (columns + 1) * gap, rows * fh + (rows + 1) * gap);
    std::fill(sheet.rgb.begin(), sheet.rgb.end(), static_cast<unsigned char>(40));
    for (size_t i = 0; i < frames.size(); ++i) {
        // With 3 columns, frame 4 goes to column 1 of row 1.
        const int32_t ox = gap + static_cast<int32_t>(i % static_cast<size_t>(columns)) * (fw + gap);
        const int32_t oy = gap + static_cast<int32_t>(i / static_cast<size_t>(columns)) * (fh + gap);
        for (int32_t y = 0; y < fh; ++y)
            std::copy_n(frames[i].pixel(0, y), static_cast<size_t>(fw) * 3, sheet.pixel(ox, oy + y));
    }
    return sheet;
}

} // namespace cli
