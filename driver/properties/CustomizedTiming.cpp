/*
 * Handles get and set of the customized timing item on a device's timing slots. A set either only
 * records a driver-wide selection (both indices negative) or writes the record into the addressed
 * slot; a valid entry in table 1 also rebuilds the shared analog mode row. A get returns the slot
 * named by the last selection. One lock guards the selection and the row, and CustomAnalogModeRow
 * hands out a copy taken under it.
 */
#include "driver/properties/CustomizedTiming.h"

#include <mutex>

#include "driver/properties/ItemTemplates.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

struct TIMING_SELECTION {
    ULONG Table;
    ULONG Entry;
};

// Driver-wide: the selection and the custom row are shared by every device, as the property
// page's tool expects; the lock keeps a row whole while two devices write it.
std::mutex g_timingLock;
TIMING_SELECTION g_selection = {0, 0};
ANALOG_MODE_ROW g_customRow = {};

CUSTOM_TIMING_RECORD ReadRecord(const void* pData) {
    CUSTOM_TIMING_RECORD record;
    std::memcpy(&record, pData, sizeof(record));
    return record;
}

void PrintRecord(const char* direction, const CUSTOM_TIMING_RECORD& r) {
    DbgPrint("| %s | I:%d J:%d | AP:%d.%d | FP:%d.%d | SW:%d.%d | TP:%d.%d | P:%d.%d | FPS:%d |", direction,
             r.Table, r.Entry, r.ActiveH, r.ActiveV, r.FrontPorchH, r.FrontPorchV, r.SyncWidthH, r.SyncWidthV,
             r.TotalH, r.TotalV, r.PolarityH, r.PolarityV, r.RefreshRate);
}

void RewriteCustomRow(const CUSTOM_TIMING_RECORD& r) {
    ANALOG_MODE_ROW row = {};
    row.TotalH = r.TotalH;
    row.TotalV = r.TotalV;
    // Offset is what remains of the total after the front porch and the active area: a total of
    // 1344, a porch of 24 and an active width of 1024 give 296.
    row.OffsetH = r.TotalH - r.FrontPorchH - r.ActiveH;
    row.OffsetV = r.TotalV - r.FrontPorchV - r.ActiveV;
    row.ActiveH = r.ActiveH;
    row.ActiveV = r.ActiveV;
    row.Refresh = r.RefreshRate;
    // Bit 1 marks positive horizontal and bit 0 positive vertical polarity, so both positive give
    // 3 and only vertical gives 1.
    row.Polarity = (r.PolarityH > 0 ? 2 : 0) + (r.PolarityV > 0 ? 1 : 0);
    row.SyncWidthV = r.SyncWidthV;
    row.SyncWidthH = r.SyncWidthH;
    {
        // The row is built in a local first, so the lock covers only the copy and a reader never
        // sees half a row.
        std::lock_guard lock(g_timingLock);
        g_customRow = row;
    }
    DbgPrint(">>>>>>>>>>>>>> TX:%d TY:%d | XO:%d YO:%d | AX:%d AY:%d | FPS:%d P:%d | SX:%d SY:%d", row.TotalH,
             row.TotalV, row.OffsetH, row.OffsetV, row.ActiveH, row.ActiveV, row.Refresh, row.Polarity,
             row.SyncWidthH, row.SyncWidthV);
}

// Negative indices (bit 15 set) only select; the table and entry fold into range otherwise.
ULONG Fold(SHORT value, ULONG count) {
    // Casting through USHORT keeps a negative value positive before the modulo: -1 becomes 65535,
    // and a count of 10 folds 13 to 3.
    return static_cast<ULONG>(static_cast<USHORT>(value)) % count;
}

NTSTATUS OnSet(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const CUSTOM_TIMING_RECORD record = ReadRecord(pData);
    // The returned size is set before the branch, so the select path and the write path both
    // report a full record.
    SetReturned(pIrp, sizeof(record));
    if (record.Table < 0 && record.Entry < 0) {
        std::lock_guard lock(g_timingLock);
        // Masking bit 15 turns the negative pair into plain indices: a Table of 0x8001 and an
        // Entry of 0x8002 select table 1, entry 2.
        g_selection = {static_cast<ULONG>(record.Table & 0x7FFF), static_cast<ULONG>(record.Entry & 0x7FFF)};
        return STATUS_SUCCESS;
    }
    const ULONG table = Fold(record.Table, SETTING_TIMING_TABLES);
    const ULONG entry = Fold(record.Entry, SETTING_TIMING_SLOTS);
    TIMING_SLOT& slot = pDevice->TimingSlots[table][entry];
    slot.ActivePixelsX = record.ActiveH;
    slot.ActivePixelsY = record.ActiveV;
    slot.FrontPorchX = record.FrontPorchH;
    slot.FrontPorchY = record.FrontPorchV;
    slot.SyncWidthX = record.SyncWidthH;
    slot.SyncWidthY = record.SyncWidthV;
    slot.TotalPixelsX = record.TotalH;
    slot.TotalPixelsY = record.TotalV;
    slot.PolarityX = record.PolarityH;
    slot.PolarityY = record.PolarityV;
    slot.RefreshRate = record.RefreshRate;
    // Only table 1 feeds the analog mode row, and only when the refresh rate and both active sizes
    // are set, so an empty entry leaves the row as it was.
    if (table == 1 && record.RefreshRate > 0 && record.ActiveH != 0 && record.ActiveV != 0) {
        RewriteCustomRow(record);
    }
    PrintRecord("SET", record);
    return STATUS_SUCCESS;
}

NTSTATUS OnGet(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    TIMING_SELECTION selection;
    {
        std::lock_guard lock(g_timingLock);
        selection = g_selection;
    }
    // The stored selection is folded again here, and the record reports the folded table and entry
    // that were actually read.
    const ULONG table = selection.Table % SETTING_TIMING_TABLES;
    const ULONG entry = selection.Entry % SETTING_TIMING_SLOTS;
    const TIMING_SLOT& slot = pDevice->TimingSlots[table][entry];
    const CUSTOM_TIMING_RECORD record = {
        static_cast<SHORT>(table), static_cast<SHORT>(entry), slot.ActivePixelsX, slot.ActivePixelsY,
        slot.FrontPorchX,          slot.FrontPorchY,          slot.SyncWidthX,    slot.SyncWidthY,
        slot.TotalPixelsX,         slot.TotalPixelsY,         slot.PolarityX,     slot.PolarityY,
        slot.RefreshRate,
    };
    std::memcpy(pData, &record, sizeof(record));
    SetReturned(pIrp, sizeof(record));
    PrintRecord("GET", record);
    return STATUS_SUCCESS;
}

}  // namespace

ANALOG_MODE_ROW CustomAnalogModeRow() {
    std::lock_guard lock(g_timingLock);
    return g_customRow;
}

NTSTATUS GetCustomizedTiming(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnGet>(pIrp, pRequest, pData);
}

NTSTATUS SetCustomizedTiming(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnSet>(pIrp, pRequest, pData);
}
