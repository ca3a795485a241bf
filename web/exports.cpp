// exports.cpp - the module's one entry, fourpeelRender, comes from the
// renderer library; fourpeel_api.js calls it with these numbers written out,
// so the build stops if the header ever gives them other values.
#include "fourpeel_view.h"

static_assert(FOURPEEL_ALPHA_LAST == 2, "fourpeel_api.js: LAYOUT_ALPHA_LAST");
static_assert(FOURPEEL_DIR_FORWARD == 0x40000u && FOURPEEL_DIR_REVERSE == 0x80000u, "fourpeel_api.js: DIR_*");
static_assert(FOURPEEL_START_TOP_LEFT == 0x0u && FOURPEEL_START_TOP_RIGHT == 0x1u &&
                  FOURPEEL_START_BOTTOM_LEFT == 0x2u && FOURPEEL_START_BOTTOM_RIGHT == 0x3u,
              "fourpeel_api.js: START_CORNERS");
static_assert(sizeof(ptrdiff_t) == 4 && sizeof(float) == 4, "fourpeel_api.js passes the row step and progress as i32 and f32");
