/*
 * Lays out a page's controls in three columns. Each group box starts a block holding the controls
 * after it, controls before any box form an unboxed first block, and each block goes into the
 * column whose bottom is currently highest. Inside a block, controls fill two slots a row under
 * the box's title row. Never-shown controls join no block and all get the same fixed rectangle at
 * the top-left of the first column.
 */
#include "proppage/GroupedLayout.h"

#include <algorithm>
#include <array>

namespace kv::proppage {

namespace {

constexpr LONG kMargin = 8;
constexpr LONG kRow = 20;
constexpr LONG kColumns = 3;

struct Block {
    std::vector<size_t> members;  // indices into the dialog's controls; the first may be the box
    bool boxed = false;
};

}  // namespace

std::vector<RECT> GroupedRects(const Dialog& dialog, LONG width, LONG height,
                               const std::set<int>& neverShown) {
    const auto& controls = dialog.Controls();
    std::vector<RECT> rects(controls.size(), RECT{0, 0, 0, 0});
    std::vector<Block> blocks;
    // Three columns and four margins share the width: 600 gives (600 - 32) / 3 = 189 per column.
    const LONG columnWidth = (width - kMargin * (kColumns + 1)) / kColumns;
    for (size_t i = 0; i < controls.size(); ++i) {
        if (neverShown.contains(controls[i].id)) {
            // Out of sight for good: a place of its own inside the dialog, under what is shown.
            rects[i] = RECT{kMargin, kMargin, kMargin + columnWidth, kMargin + kRow};
            continue;
        }
        // An unboxed block is only opened for controls that come before the first group box.
        if (controls[i].kind == ControlKind::GroupBox || blocks.empty()) {
            blocks.push_back({});
            blocks.back().boxed = controls[i].kind == ControlKind::GroupBox;
        }
        blocks.back().members.push_back(i);
    }
    std::array<LONG, kColumns> bottoms{};
    bottoms.fill(kMargin);
    for (const Block& block : blocks) {
        const size_t items = block.members.size() - (block.boxed ? 1 : 0);
        const LONG rows = static_cast<LONG>((items + 1) / 2);
        // A box with five members has four items, so two rows: 20 for the title + 40 + 6 = 66.
        const LONG blockHeight = (block.boxed ? kRow : 0) + rows * kRow + 6;
        // min_element returns the first minimum, so ties go to the leftmost column.
        const auto column =
            static_cast<size_t>(std::min_element(bottoms.begin(), bottoms.end()) - bottoms.begin());
        const LONG left = kMargin + static_cast<LONG>(column) * (columnWidth + kMargin);
        const LONG top = bottoms[column];
        size_t slot = 0;
        for (size_t member : block.members) {
            if (block.boxed && member == block.members.front()) {
                rects[member] = RECT{left, std::min(top, height - kRow), left + columnWidth,
                                     std::min(top + blockHeight, height)};
                continue;
            }
            // With a 189 column, half is 88: the two slots start at left + 6 and left + 94, each
            // 84 wide.
            const LONG half = (columnWidth - 12) / 2;
            const LONG x = left + 6 + static_cast<LONG>(slot % 2) * half;
            const LONG y = top + (block.boxed ? kRow : 0) + static_cast<LONG>(slot / 2) * kRow;
            // A page with more than fits keeps its last rows on the bottom edge.
            const LONG row = std::min(y, height - kRow);
            rects[member] = RECT{x, row, x + half - 4, row + kRow - 2};
            ++slot;
        }
        // Clamped to the page height; once every column reaches it, later blocks all start at the
        // bottom edge.
        bottoms[column] = std::min(top + blockHeight + kMargin, height);
    }
    return rects;
}

// Built on first call and kept for the program's lifetime, so the returned reference stays valid.
const std::set<int>& DevicePageNeverShown() {
    static const std::set<int> ids = {
        33003, 33004, 33005, 33006, 33007, 33008, 33020, 33021, 33022, 33024,  // other inputs
        31050, 31051, 31052, 31053, 31054, 31055, 31056, 31057, 31058,         // deinterlace levels
        19155, 19156, 19157, 19158,                                            // deinterlace modes
        19011, 31059, 31060, 31061, 31062,                                     // denoise
        19124, 35003, 1135,  1136,                                             // VBI lines
        36010, 31066, 31067, 31068,                                            // transfer pipe
        1130,  1122,  40010,                                                   // camera, MCU
    };
    return ids;
}

}  // namespace kv::proppage
