// The custom property set's items by identifier range, each range in its own file; the set's
// table (CustomPropertyTable.cpp) joins them in this order.
#pragma once

#include "driver/properties/ItemTemplates.h"

extern const ITEM_RANGE g_DeviceItems;        // 0-41: device information
extern const ITEM_RANGE g_ReceiverItems;      // 200-249: receiver and video processing
extern const ITEM_RANGE g_AudioStatusItems;   // 250-299: audio, status and receiver options
extern const ITEM_RANGE g_TunerPreviewItems;  // 300-399: tuner, colour, preview, timings
extern const ITEM_RANGE g_EncoderItems;       // 400-452: encoder parameters
extern const ITEM_RANGE g_MultiDeviceItems;   // 500-633: filters, 3D, sync, animation clips
extern const ITEM_RANGE g_OverlayGpioItems;   // 700-942: reserved, direct memory, OSD, GPIO
extern const ITEM_RANGE g_MaintenanceItems;   // 950-999: maintenance and pass-through
