/*
 * Works out the number a device's capture filter takes. It starts from the caller's index i and
 * lets each matching rule replace it in turn: board-table numbers and board-group positions for
 * 7E31 products around 0x5A0, fixed positions inside a four-product group under
 * CustomCompanyOemVProperty, and counter-based numbers when CustomCompanyOemXProperty is above 1.
 * A device matched by several rules ends with the last rule's number. g_BoardIdTable and the
 * counter set passed in keep their contents between calls, so a result depends on the order in
 * which devices and filters are numbered.
 */
#include "driver/core/InstanceNumbering.h"

#include <iterator>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverGlobals.h"
#include "platform/kernel/DbgPrint.h"

// Driver-wide counter set, all zero at load; FilterInstanceNumber works on whichever set its
// caller passes in.
OEMX_COUNTERS g_OemXCounters = {};

namespace {

// The board table maps board ids to numbers; a board seen first takes the first free entry.
ULONG BoardTableNumber(const CDevice* pDevice, ULONG i) {
    // The first pass reuses an entry already holding this board index, so a board seen again gets
    // the same number. The second pass claims the first entry holding -1. Example: with table {7,
    // -1, ...}, board 7 gives 0, and board 9 is written into entry 1 and gives 1.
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
    // All 32 entries hold other boards: the caller's index i is returned unchanged.
    return i;
}

// Boards answering as 0x5A0/0x5AB take the position of their board index within a group of four.
ULONG BoardGroupNumber(const CDevice* pDevice, ULONG i) {
    // Low two bits of the board index 1, 2, 3, 0 map to positions 0, 1, 2, 3. With
    // CustomCompanyOemWProperty non-zero the position is returned as is; otherwise it is placed
    // inside i's group of four. Example: i = 9 with board index 6 gives (9 & ~3) + 1 = 9; board
    // index 4 gives 9 | 3 = 11.
    const bool fixed = pDevice->CustomCompanyOemWProperty != 0;
    switch (pDevice->m_nBoardIndex & 3) {
        case 1:
            return fixed ? 0 : (i & ~3u);
        case 2:
            return fixed ? 1 : (i & ~3u) + 1;
        case 3:
            return fixed ? 2 : (i & ~3u) + 2;
        default:
            return fixed ? 3 : (i | 3u);
    }
}

// A code matches when code & Mask equals one of the first ValueCount entries of Values; the number
// is then that counter's current value plus Base.
struct OEMX_RULE {
    ULONG Mask;
    ULONG Values[5];
    ULONG ValueCount;
    ULONG Counter;  // 0-based index into the counters
    ULONG Base;
};

const OEMX_RULE kOemXRules[] = {
    {0xFFFF0FFF, {0x7E32055A, 0x7E32055F}, 2, 0, 0},
    {0xFFFF0FFF, {0x7E320550, 0x7E320553, 0x7E320556, 0x7E32055C, 0x7E32055D}, 5, 1, 16},
    {0xFFFF0FFF, {0x7E320554, 0x7E32055B}, 2, 2, 32},
    {0x00FF0FFF, {0x4071B}, 1, 3, 0},
    {0x00FF0FFF, {0x4071D}, 1, 4, 16},
    {0x00FF0FFF, {0x1071F}, 1, 5, 32},
    {0x00FF0FFF, {0x4071A}, 1, 6, 48},
    {0x00FF0FFF, {0x4071C}, 1, 7, 56},
};

// The last matching rule, or null.
const OEMX_RULE* OemXRule(ULONG code) {
    // Every rule and value is tested without stopping early, so when several rules match, the one
    // latest in the table wins.
    const OEMX_RULE* found = nullptr;
    for (const OEMX_RULE& rule : kOemXRules) {
        for (ULONG v = 0; v < rule.ValueCount; ++v) {
            if ((code & rule.Mask) == rule.Values[v]) {
                found = &rule;
            }
        }
    }
    return found;
}

}  // namespace

ULONG FilterInstanceNumber(CDevice* pDevice, FILTER_NUMBERING_KIND kind, ULONG i, OEMX_COUNTERS& counters) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    ULONG n = i;
    // The 0xFF0 mask ignores the top and bottom hex digits, so any 0x?5A? product of this vendor
    // gets a board-table number.
    if (id.Vendor == 0x7E31 && (id.Product & 0xFF0) == 0x5A0) {
        n = BoardTableNumber(pDevice, i);
        DbgPrint("%04X (%d -> %d)", id.Product, static_cast<int>(pDevice->m_nBoardIndex),
                 static_cast<int>(n));
    }
    // Only the exact low-12-bit values 0x5A0 and 0x5AB take group positions, which overwrite the
    // board-table number just taken; the table entry stays claimed.
    if (id.Vendor == 0x7E31 && ((id.Product & 0xFFF) == 0x5A0 || (id.Product & 0xFFF) == 0x5AB)) {
        n = BoardGroupNumber(pDevice, i);
        DbgPrint("%04X (%d -> %d)", id.Product, static_cast<int>(pDevice->m_nBoardIndex),
                 static_cast<int>(n));
    }
    // Products first..first+3 take positions 0..3 inside i's group of four. Example: an audio
    // filter of product 0x6816 with i = 5 gives 4 + 2 = 6. Other products keep n.
    if (pDevice->CustomCompanyOemVProperty == 1) {
        const USHORT first = kind == NumberVideoFilter ? 0x6810 : 0x6814;
        if (id.Product >= first && id.Product <= first + 3) {
            n = (i & ~3u) + (id.Product - first);
        }
    }
    if (pDevice->CustomCompanyOemXProperty > 1) {
        if (const OEMX_RULE* rule = OemXRule(id.DescriptorCode())) {
            ULONG& counter = counters.Counter[rule->Counter];
            // Replaces every earlier result. Example: the first audio filter under a rule with
            // Base 16 takes 16 and leaves its counter at 1, so the next one takes 17.
            n = counter + rule->Base;
            // Video filters advance only the board counters (c4..c8), on the device's own copy.
            if (kind == NumberAudioFilter || rule->Counter >= 3) {
                counter += 1;
            }
        }
    }
    return n;
}
