// Positions for a page whose controls come in groups (a group box followed by its members): each
// group a block of two controls a row, blocks stacked in the shortest of three columns. Controls
// the page never shows get an empty rectangle and take no room.
#pragma once

#include <set>
#include <vector>

#include "platform/ui/Window.h"
#include "proppage/PageModel.h"

namespace kv::proppage {

// One rectangle per control of `dialog`, in its order, within `width` x `height`.
std::vector<RECT> GroupedRects(const Dialog& dialog, LONG width, LONG height,
                               const std::set<int>& neverShown);

// The device page's controls that no action of the page shows.
const std::set<int>& DevicePageNeverShown();

}  // namespace kv::proppage
