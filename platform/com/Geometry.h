// Rectangles, points and sizes in pixels, shared by the kernel-streaming video layouts (source and
// target rectangles of a format) and the window layer (window placement, page sizes), so that code
// which sees both has one definition of each.
#pragma once

#include "platform/kernel/NtTypes.h"

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct POINT {
    LONG x;
    LONG y;
};
static_assert(sizeof(POINT) == 8);

struct SIZE {
    LONG cx;
    LONG cy;
};
static_assert(sizeof(SIZE) == 8);
