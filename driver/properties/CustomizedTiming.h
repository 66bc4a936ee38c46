// The customized timing table item: two tables (HDMI/DVI, VGA) of ten entries in the device's
// settings, a driver-wide selection of the entry a get returns, and the custom row of the
// driver-wide analog mode table that a VGA entry rewrites.
#pragma once

#include "platform/ks/KsProperty.h"

// The custom row of the analog (VGA) mode table, shared by all devices.
struct ANALOG_MODE_ROW {
    LONG TotalH;
    LONG TotalV;
    LONG OffsetH;  // total - front porch - active
    LONG OffsetV;
    LONG ActiveH;
    LONG ActiveV;
    LONG Refresh;
    LONG Polarity;  // 2 for positive horizontal + 1 for positive vertical
    LONG SyncWidthV;
    LONG SyncWidthH;
    LONG Reserved[9];  // the rest of the table's 19-word rows; nothing sets them here
};
static_assert(sizeof(ANALOG_MODE_ROW) == 19 * 4);

ANALOG_MODE_ROW CustomAnalogModeRow();

NTSTATUS GetCustomizedTiming(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
NTSTATUS SetCustomizedTiming(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData);
