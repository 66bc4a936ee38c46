// The string tables of the device and receiver pages in English, simplified and traditional
// Chinese, and the ids of the labels those pages carry beside their controls.
#pragma once

#include <span>

#include "proppage/Captions.h"

namespace kv::proppage {

// The first two rows are the relabelled video inputs 1 and 2 ("1/COMPOSITE", "2/S-VIDEO").
std::span<const CaptionRow> DeviceCaptions();
std::span<const CaptionRow> ReceiverCaptions();

enum PageLabelId : int {
    kLabelHtotal = 19601,
    kLabelTableNum,
    kLabelTableActive,
    kLabelTableFrontPorch,
    kLabelTableSyncWidth,
    kLabelTableTotal,
    kLabelTablePolarity,
    kLabelTableRefresh,
    kLabelTableHorizontal,
    kLabelTableVertical,
    kLabelWriteHdmi,
    kLabelWriteDvi,
    kLabelWriteVga,
    kLabelReadHdmi,
    kLabelReadDvi,
    kLabelReadVga,
};

}  // namespace kv::proppage
