/*
 * Chooses a filter's instance number. It starts from the position i, then applies up to four rules
 * in order: board table, board group, OemV position, OemX counter. Each rule that applies replaces
 * the number from the rules before it. The board table is driver-wide and grows the first time a
 * board is seen; the OemX counters are passed in by reference and advanced here.
 */
#include "driver/streaming/InstanceNumbering.h"

#include <iterator>

#include "driver/core/DriverGlobals.h"
#include "driver/core/ModelTable.h"
#include "platform/kernel/DbgPrint.h"

OEMX_COUNTERS g_OemXCounters = {};

namespace {

// The board table maps board ids to numbers; a board seen first takes the first free entry.
ULONG BoardTableNumber(const CDevice* pDevice, ULONG i) {
    // A board already in the table keeps its entry index; otherwise it claims the first slot
    // holding -1.
    const LONG board = static_cast<LONG>(pDevice->m_nBoardIndex);
    for (ULONG a = 0; a < std::size(g_BoardIdTable); ++a) {
        if (g_BoardIdTable[a] == board) {
            return a;
        }
    }
    for (ULONG a = 0; a < std::size(g_BoardIdTable); ++a) {
        if (g_BoardIdTable[a] == -1) {
            g_BoardIdTable[a] = board;
            return a;
        }
    }
    // When the table is full and the board is new, the number falls back to the position i.
    return i;
}

// Board-group models take the position of their board index within a group of four.
ULONG BoardGroupNumber(const CDevice* pDevice, ULONG i) {
    const bool fixed = pDevice->CustomCompanyOemWProperty != 0;
    switch (pDevice->m_nBoardIndex & 3) {
        case 1:
            // Example: i = 6 with board index 5 (low bits 1) gives 4, the start of i's group of
            // four. With the OemW setting the result is fixed at 0, whatever i is.
            return fixed ? 0 : (i & ~3u);
        case 2:
            return fixed ? 1 : (i & ~3u) + 1;
        case 3:
            return fixed ? 2 : (i & ~3u) + 2;
        default:
            return fixed ? 3 : (i | 3u);
    }
}

}  // namespace

ULONG FilterInstanceNumber(CDevice* pDevice, FILTER_NUMBERING_KIND kind, ULONG i, OEMX_COUNTERS& counters) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    const MODEL_TRAITS& model = ModelTraitsOf(id);
    ULONG n = i;
    if (model.BoardTableNumbers) {
        n = BoardTableNumber(pDevice, i);
        DbgPrint("%04X (%d -> %d)", id.Product, static_cast<int>(pDevice->m_nBoardIndex),
                 static_cast<int>(n));
    }
    if (model.BoardGroupNumbers) {
        n = BoardGroupNumber(pDevice, i);
        DbgPrint("%04X (%d -> %d)", id.Product, static_cast<int>(pDevice->m_nBoardIndex),
                 static_cast<int>(n));
    }
    if (pDevice->CustomCompanyOemVProperty == 1) {
        const LONG position = OemVPosition(id.Product, kind == NumberAudioFilter);
        if (position >= 0) {
            // A negative position leaves the earlier number unchanged. Otherwise the position is
            // added to the start of i's group of four, e.g. i = 9 with position 2 gives 10.
            n = (i & ~3u) + static_cast<ULONG>(position);
        }
    }
    if (pDevice->CustomCompanyOemXProperty > 1) {
        if (const OEMX_RULE* rule = OemXRuleOf(id.DescriptorCode())) {
            ULONG& counter = counters.Counter[rule->Counter];
            // The counter is read before it is advanced, so the first filter under a rule gets
            // exactly rule->Base.
            n = counter + rule->Base;
            // Video filters advance only the board counters (c4..c8), on the device's own copy.
            if (kind == NumberAudioFilter || rule->Counter >= 3) {
                counter += 1;
            }
        }
    }
    return n;
}
