// The data-range lists the pin templates point at. Lists are driver-global and shared: an edit of
// a list entry reaches every filter whose pin uses that list, and the latest edit decides it.
#pragma once

#include "driver/streaming/RangeCatalogue.h"

inline constexpr ULONG SD_RANGE_LIST_CAPACITY = 28;
inline constexpr ULONG SHORT_RANGE_LIST_CAPACITY = 14;
inline constexpr ULONG HD_RANGE_LIST_CAPACITY = 56;
inline constexpr ULONG SHARED_AUDIO_LIST_CAPACITY = 8;

// Capture pin of the video capture template: the SD list; model adjustments rewrite it.
extern const KSDATARANGE* g_SdRangeList[SD_RANGE_LIST_CAPACITY];
// Capture and preview pins of the capture/preview pin pair.
extern const KSDATARANGE* g_ShortRangeList[SHORT_RANGE_LIST_CAPACITY];
// Capture pins of the alternative pin arrays.
extern const KSDATARANGE* g_HdRangeList[HD_RANGE_LIST_CAPACITY];
// Audio capture pin of the video capture template and of the audio capture template.
extern const KSDATARANGE* g_SharedAudioList[SHARED_AUDIO_LIST_CAPACITY];
extern const KSDATARANGE* g_VbiRangeList[2];
extern const KSDATARANGE* g_AnalogVideoRangeList[1];
extern const KSDATARANGE* g_AnalogAudioRangeList[1];

// The two synthesized customized-resolution records (525-line, 625-line); the last filter
// creation or standard refresh that uses them decides their size.
extern KS_DATARANGE_VIDEO g_CustomVideoRange525;
extern KS_DATARANGE_VIDEO g_CustomVideoRange625;

// Puts every list back to its built-in entries (the start of a device's model adjustments).
void ResetRangeLists();

// The writable entries behind a pin's DataRanges pointer; Entries is null for a list that is not
// one of the driver's.
struct MUTABLE_RANGE_LIST {
    const KSDATARANGE** Entries;
    ULONG Capacity;
};
MUTABLE_RANGE_LIST MutableRangeList(const KSDATARANGE* const* list);

// A 525-line / 625-line pair of one subtype and size, e.g. {YUY2, 720x480, 720x576}.
struct RANGE_PAIR {
    const KSDATARANGE* Range525;
    const KSDATARANGE* Range625;
};
RANGE_PAIR VideoRangePair(VIDEO_SUBTYPE subtype, LONG width, LONG height525, LONG height625,
                          VIDEO_LAYOUT layout = LayoutVideoInfo);

// Writes `count` entries from `ranges` at the start of the list; false (nothing written) when the
// list is not the driver's or too short.
bool WriteRangeEntries(const KSDATARANGE* const* list, const KSDATARANGE* const* ranges, ULONG count);
