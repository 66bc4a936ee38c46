/*
 * Builds the driver-global data-range lists at load and on each reset, and finds the writable
 * storage behind a list pointer. Each video list is filled from the range catalogue as a 525-line
 * record followed by its 625-line record. kLists ties every list to its capacity. MutableRangeList
 * looks a pin's DataRanges pointer up there, and WriteRangeEntries overwrites a prefix of that
 * list only when the pointer is registered and the count fits. A static initializer runs
 * ResetRangeLists once before any device start, and each later call restores the built-in entries.
 */
#include "driver/streaming/RangeLists.h"

#include <algorithm>
#include <initializer_list>

const KSDATARANGE* g_SdRangeList[SD_RANGE_LIST_CAPACITY];
const KSDATARANGE* g_ShortRangeList[SHORT_RANGE_LIST_CAPACITY];
const KSDATARANGE* g_HdRangeList[HD_RANGE_LIST_CAPACITY];
const KSDATARANGE* g_SharedAudioList[SHARED_AUDIO_LIST_CAPACITY];
const KSDATARANGE* g_VbiRangeList[2];
const KSDATARANGE* g_AnalogVideoRangeList[1];
const KSDATARANGE* g_AnalogAudioRangeList[1];
KS_DATARANGE_VIDEO g_CustomVideoRange525;
KS_DATARANGE_VIDEO g_CustomVideoRange625;

namespace {

// One row of a paired list: a subtype and width with the heights of its 525-line and 625-line
// records; Layout defaults to the VideoInfo header.
struct PAIR_SPEC {
    VIDEO_SUBTYPE Subtype;
    LONG Width;
    LONG Height525;
    LONG Height625;
    VIDEO_LAYOUT Layout = LayoutVideoInfo;
};

// Writes two entries per spec from the list's start, 525-line first. The lists are sized to twice
// their spec counts, so 14 SD specs fill all 28 SD entries and 7 short specs fill all 14.
template <size_t N>
void FillPairs(const KSDATARANGE* (&list)[N], std::initializer_list<PAIR_SPEC> pairs) {
    size_t at = 0;
    for (const PAIR_SPEC& p : pairs) {
        const RANGE_PAIR pair = VideoRangePair(p.Subtype, p.Width, p.Height525, p.Height625, p.Layout);
        list[at++] = pair.Range525;
        list[at++] = pair.Range625;
    }
}

// The SD list: pairs of 525-line then 625-line YUY2 ranges.
void ResetSdList() {
    FillPairs(g_SdRangeList, {{SubtypeYUY2, 720, 480, 576},
                              {SubtypeYUY2, 720, 480, 576},
                              {SubtypeYUY2, 704, 480, 576},
                              {SubtypeYUY2, 640, 480, 576},
                              {SubtypeYUY2, 360, 240, 288},
                              {SubtypeYUY2, 352, 240, 288},
                              {SubtypeYUY2, 320, 240, 288},
                              {SubtypeYUY2, 256, 240, 288},
                              {SubtypeYUY2, 180, 120, 144},
                              {SubtypeYUY2, 176, 120, 144},
                              {SubtypeYUY2, 160, 120, 144},
                              {SubtypeYUY2, 720, 240, 288},
                              {SubtypeYUY2, 704, 240, 288},
                              {SubtypeYUY2, 640, 240, 288}});
}

void ResetShortList() {
    FillPairs(g_ShortRangeList, {{SubtypeYUY2, 720, 480, 576},
                                 {SubtypeYUY2, 320, 240, 288},
                                 {SubtypeYUY2, 352, 240, 288},
                                 {SubtypeYUY2, 360, 240, 288},
                                 {SubtypeYUY2, 640, 480, 576},
                                 {SubtypeYUY2, 704, 480, 576},
                                 {SubtypeYUY2, 720, 480, 576}});
}

// The HD list: 1920x1080 in each subtype first, then the sizes per subtype; the second YUY2
// 1920x1080 pair is the VideoInfo2 record.
void ResetHdList() {
    std::initializer_list<PAIR_SPEC> head = {{SubtypeYUY2, 1920, 1080, 1080},
                                             {SubtypeYV12, 1920, 1080, 1080},
                                             {SubtypeNV12, 1920, 1080, 1080},
                                             {SubtypeRGB32, 1920, 1080, 1080}};
    // The 4 head pairs give 8 entries and the loop's 4 subtypes x 6 pairs give 48 more, 56 in all,
    // which is the HD capacity.
    size_t at = 0;
    auto put = [&](const PAIR_SPEC& p) {
        const RANGE_PAIR pair = VideoRangePair(p.Subtype, p.Width, p.Height525, p.Height625, p.Layout);
        g_HdRangeList[at++] = pair.Range525;
        g_HdRangeList[at++] = pair.Range625;
    };
    for (const PAIR_SPEC& p : head) {
        put(p);
    }
    for (VIDEO_SUBTYPE subtype : {SubtypeYUY2, SubtypeYV12, SubtypeNV12, SubtypeRGB32}) {
        put({subtype, 720, 480, 576});
        put({subtype, 800, 600, 600});
        put({subtype, 1024, 768, 768});
        put({subtype, 1280, 720, 720});
        put({subtype, 1920, 1080, 1080});
        put({subtype, 1920, 1080, 1080, subtype == SubtypeYUY2 ? LayoutVideoInfo2 : LayoutVideoInfo});
    }
}

// One stereo 48 kHz range offered; the rest are what the audio settings switch on.
void ResetSharedAudioList() {
    // Built in a local array and copied whole, so all 8 entries are rewritten on each reset.
    const KSDATARANGE* entries[SHARED_AUDIO_LIST_CAPACITY] = {
        FindPcmRange(2, 16, 48000), FindPcmRange(2, 16, 48000), FindPcmRange(2, 16, 44100),
        FindPcmRange(2, 16, 32000), FindPcmRange(1, 16, 48000), FindPcmRange(2, 16, 16000),
        FindPcmRange(1, 16, 16000), FindPcmRange(8, 16, 48000)};
    std::copy(std::begin(entries), std::end(entries), g_SharedAudioList);
}

// A registered list: its first element and how many entries it holds.
struct LIST_ENTRY {
    const KSDATARANGE** Entries;
    ULONG Capacity;
};

// The only lists MutableRangeList recognizes; the two custom video records are single ranges, not
// lists, and do not appear here.
const LIST_ENTRY kLists[] = {
    {g_SdRangeList, SD_RANGE_LIST_CAPACITY},
    {g_ShortRangeList, SHORT_RANGE_LIST_CAPACITY},
    {g_HdRangeList, HD_RANGE_LIST_CAPACITY},
    {g_SharedAudioList, SHARED_AUDIO_LIST_CAPACITY},
    {g_VbiRangeList, 2},
    {g_AnalogVideoRangeList, 1},
    {g_AnalogAudioRangeList, 1},
};

// The lists hold their built-in entries from load on, before any device starts.
const bool g_listsReady = (ResetRangeLists(), true);

}  // namespace

void ResetRangeLists() {
    ResetSdList();
    ResetShortList();
    ResetHdList();
    ResetSharedAudioList();
    // The VBI list holds the 625-line range first, then the 525-line one.
    g_VbiRangeList[0] = VbiRange(Lines625);
    g_VbiRangeList[1] = VbiRange(Lines525);
    g_AnalogVideoRangeList[0] = AnalogVideoRange();
    g_AnalogAudioRangeList[0] = AnalogAudioRange();
    // The custom records are rebuilt at their 720-wide base sizes, which undoes any size a filter
    // creation or standard refresh gave them.
    BuildCustomVideoRange(&g_CustomVideoRange525, 720, 480, Lines525);
    BuildCustomVideoRange(&g_CustomVideoRange625, 720, 576, Lines625);
}

// Matches by pointer identity only: a pointer to a copy of a list, or into the middle of one,
// gives {nullptr, 0}.
MUTABLE_RANGE_LIST MutableRangeList(const KSDATARANGE* const* list) {
    for (const LIST_ENTRY& entry : kLists) {
        if (entry.Entries == list) {
            return {entry.Entries, entry.Capacity};
        }
    }
    return {nullptr, 0};
}

// Two catalogue lookups with the same subtype, width and layout, one per line system.
RANGE_PAIR VideoRangePair(VIDEO_SUBTYPE subtype, LONG width, LONG height525, LONG height625,
                          VIDEO_LAYOUT layout) {
    return {FindVideoRange(subtype, width, height525, Lines525, layout),
            FindVideoRange(subtype, width, height625, Lines625, layout)};
}

bool WriteRangeEntries(const KSDATARANGE* const* list, const KSDATARANGE* const* ranges, ULONG count) {
    const MUTABLE_RANGE_LIST target = MutableRangeList(list);
    // A zero count on a known list writes nothing and still returns true; entries past count keep
    // their previous values.
    if (target.Entries == nullptr || count > target.Capacity) {
        return false;
    }
    std::copy(ranges, ranges + count, target.Entries);
    return true;
}
