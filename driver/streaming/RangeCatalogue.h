// The catalogue of data-range records the pins offer. Every video size exists as a 525-line and a
// 625-line record; a record is found by subtype, layout, size and line system. Records are
// constant driver data shared by every list that names them.
#pragma once

#include "platform/ks/KsFormats.h"

enum VIDEO_SUBTYPE : UCHAR {
    SubtypeYUY2,
    SubtypeUYVY,
    SubtypeYV12,
    SubtypeNV12,
    SubtypeY41P,
    SubtypeRGB24,
    SubtypeRGB32,
    SubtypeYV24,
    SubtypeP010,
    SubtypeP210,
    SubtypeH264,
    SubtypeHEVC,
    SubtypeX264,
    SubtypeX265,
    SubtypeXVID,
};

enum LINE_SYSTEM : UCHAR { Lines525, Lines625 };

// The three video range layouts: KS_DATARANGE_VIDEO, KS_DATARANGE_VIDEO2, KS_DATARANGE_MPEG2_VIDEO.
enum VIDEO_LAYOUT : UCHAR { LayoutVideoInfo, LayoutVideoInfo2, LayoutMpeg2Video };

// Null when the catalogue holds no such record.
const KSDATARANGE* FindVideoRange(VIDEO_SUBTYPE subtype, LONG width, LONG height, LINE_SYSTEM lines,
                                  VIDEO_LAYOUT layout = LayoutVideoInfo);
const KSDATARANGE* FindPcmRange(ULONG channels, ULONG bits, ULONG rate);
const KSDATARANGE* VbiRange(LINE_SYSTEM lines);
const KSDATARANGE* AnalogVideoRange();
const KSDATARANGE* AnalogAudioRange();

// Every record of the catalogue, for enumeration by tests and tools.
struct RANGE_CATALOGUE_VIEW {
    const KS_DATARANGE_VIDEO* VideoInfo;
    ULONG VideoInfoCount;
    const KS_DATARANGE_VIDEO2* VideoInfo2;
    ULONG VideoInfo2Count;
    const KS_DATARANGE_MPEG2_VIDEO* Mpeg2Video;
    ULONG Mpeg2VideoCount;
    const KSDATARANGE_AUDIO* Pcm;
    ULONG PcmCount;
};
RANGE_CATALOGUE_VIEW RangeCatalogue();

// A 296-byte YUY2 range of any size, as the customized-resolution records are synthesized.
void BuildCustomVideoRange(KS_DATARANGE_VIDEO* record, LONG width, LONG height, LINE_SYSTEM lines);
