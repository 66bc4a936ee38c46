/*
 * Builds one constant catalogue of data-range records on first use and answers lookups into it.
 * Video records come from per-subtype size lists. KeysOf expands each list into deduplicated
 * subtype, size and line-system keys, BuildAll builds one record per key in the same order, and
 * Find maps a key's index back to its record, so each key vector must stay parallel to its record
 * vector. IntervalsOf, FillCaps, FillBitmap and FillHeader supply the pieces shared by the three
 * video layouts, while the PCM, VBI and analog ranges are built directly. Returned pointers point
 * into the static catalogue.
 */
#include "driver/streaming/RangeCatalogue.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/ks/KsGuids.h"

namespace {

// Compression goes to biCompression; BitCount goes to biBitCount and into all the size and
// bit-rate arithmetic.
struct SUBTYPE_INFO {
    GUID Guid;
    ULONG Compression;
    USHORT BitCount;
    bool Compressed;  // compressed and 10-bit subtypes run at the fixed frame rate
};

// Packs four characters into a FOURCC; FourccInfo turns it into both the subtype GUID and the
// compression code.
constexpr ULONG Fourcc(const char (&f)[5]) {
    return MAKEFOURCC(f[0], f[1], f[2], f[3]);
}
constexpr SUBTYPE_INFO FourccInfo(const char (&f)[5], USHORT bits, bool compressed) {
    return {FourccSubtype(Fourcc(f)), Fourcc(f), bits, compressed};
}

// Indexed by VIDEO_SUBTYPE.
constexpr SUBTYPE_INFO kSubtypes[] = {
    FourccInfo("YUY2", 16, false),
    FourccInfo("UYVY", 16, false),
    FourccInfo("YV12", 12, false),
    FourccInfo("NV12", 12, false),
    FourccInfo("Y41P", 12, false),
    {KSDATAFORMAT_SUBTYPE_RGB24, KS_BI_RGB, 24, false},
    {KSDATAFORMAT_SUBTYPE_RGB32, KS_BI_RGB, 32, false},
    FourccInfo("YV24", 24, false),
    FourccInfo("P010", 24, true),
    FourccInfo("P210", 32, true),
    FourccInfo("H264", 24, true),
    FourccInfo("HEVC", 24, true),
    FourccInfo("X264", 24, true),
    FourccInfo("X265", 24, true),
    FourccInfo("XVID", 24, true),
};
// Only the count is checked; each entry's position must still match its VIDEO_SUBTYPE value, since
// the builders index this table directly.
static_assert(std::size(kSubtypes) == SubtypeXVID + 1);

struct DIMENSIONS {
    LONG Width;
    LONG Height;
};

// Frame sizes per subtype; each exists as a 525-line and a 625-line record.
const std::initializer_list<DIMENSIONS> kYuy2Sizes = {
    {160, 120},   {160, 144},   {176, 120},   {176, 144},   {180, 120},   {180, 144},   {192, 144},
    {240, 160},   {256, 240},   {256, 288},   {320, 240},   {320, 288},   {352, 240},   {352, 288},
    {360, 240},   {360, 288},   {384, 240},   {384, 288},   {480, 360},   {480, 864},   {640, 240},
    {640, 288},   {640, 360},   {640, 480},   {640, 576},   {704, 240},   {704, 288},   {704, 480},
    {704, 576},   {720, 240},   {720, 288},   {720, 480},   {720, 576},   {720, 1280},  {768, 240},
    {768, 288},   {768, 480},   {768, 576},   {800, 480},   {800, 600},   {856, 480},   {960, 720},
    {1024, 576},  {1024, 768},  {1080, 1920}, {1152, 864},  {1280, 720},  {1280, 768},  {1280, 800},
    {1280, 960},  {1280, 1024}, {1360, 768},  {1400, 1050}, {1440, 900},  {1440, 1080}, {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {3840, 1024}, {3840, 2160}, {4096, 2160},
};
// Used for YV12, Y41P, both RGB subtypes and the H264, HEVC, X264 and X265 lists; its heights 240
// and 288 are the sizes that IntervalsOf gives a single fixed rate.
const std::initializer_list<DIMENSIONS> kSdSizes = {
    {320, 240}, {320, 288}, {352, 240}, {352, 288}, {360, 240}, {360, 288},
    {640, 240}, {640, 288}, {640, 480}, {640, 576}, {704, 240}, {704, 288},
    {704, 480}, {704, 576}, {720, 240}, {720, 288}, {720, 480}, {720, 576},
};
// Shares 640x480, 720x480 and 720x576 with kSdSizes; KeysOf drops the repeats where both lists are
// joined.
const std::initializer_list<DIMENSIONS> kHdSizes = {
    {640, 480},   {720, 480},   {720, 576},   {800, 600},   {1024, 768},  {1280, 720},
    {1280, 800},  {1280, 1024}, {1360, 768},  {1440, 900},  {1600, 1200}, {1680, 1050},
    {1920, 1080}, {1920, 1200}, {2560, 1440}, {3840, 2160}, {4096, 2160},
};
const std::initializer_list<DIMENSIONS> kXvidSizes = {{352, 240}, {352, 288}, {704, 240},
                                                      {704, 288}, {704, 480}, {704, 576}};

struct SIZE_SET {
    VIDEO_SUBTYPE Subtype;
    std::vector<DIMENSIONS> Sizes;
};

// Concatenates in order and keeps duplicates; KeysOf removes them.
std::vector<DIMENSIONS> Join(std::initializer_list<std::initializer_list<DIMENSIONS>> sets) {
    std::vector<DIMENSIONS> joined;
    for (const auto& set : sets) {
        joined.insert(joined.end(), set.begin(), set.end());
    }
    return joined;
}

// True for full-width single-field sizes such as 640x240 or 720x288; 320x240 is false because its
// width is under 640.
bool IsFieldSize(LONG width, LONG height) {
    return (height == 240 || height == 288) && width >= 640;
}

struct INTERVALS {
    LONGLONG Min;
    LONGLONG Max;
    LONGLONG Average;
};

// Intervals are in 100-ns units: 166833 is one 59.94 Hz field, 333667 one 29.97 Hz frame, and
// 200000 and 400000 the 50 Hz and 25 Hz equivalents. VideoInfo2 spans down to 83333 or 100000 for
// widths from 1280, otherwise 166666 or 200000. Compressed subtypes get one fixed frame interval,
// and single-field heights of the matching line system get one fixed field interval. Every other
// size spans field to frame interval.
INTERVALS IntervalsOf(const SUBTYPE_INFO& subtype, LONG width, LONG height, LINE_SYSTEM lines,
                      VIDEO_LAYOUT layout) {
    const bool l525 = lines == Lines525;
    if (layout == LayoutVideoInfo2) {
        const bool hd = width >= 1280;
        return l525 ? INTERVALS{hd ? 83333 : 166666, 333667, 166833}
                    : INTERVALS{hd ? 100000 : 200000, 400000, 200000};
    }
    if (subtype.Compressed) {
        return l525 ? INTERVALS{333667, 333667, 166833} : INTERVALS{400000, 400000, 200000};
    }
    // A 625-line record at height 240, or a 525-line one at 288, falls through to the full range.
    if (height == (l525 ? 240 : 288)) {
        return l525 ? INTERVALS{166833, 166833, 166833} : INTERVALS{200000, 200000, 200000};
    }
    return l525 ? INTERVALS{166666, 333667, 166833} : INTERVALS{200000, 400000, 200000};
}

// Width × height × bits per frame, times frames per second (10^7 / interval), computed in 64 bits
// and clamped to LONG. Example: YUY2 640x480 at 400000 gives 4915200 × 25 = 122880000; RGB32
// 3840x2160 at 200000 would be 13271040000 and is clamped to 0x7FFFFFFF.
LONG BitsPerSecond(LONG width, LONG height, USHORT bits, LONGLONG interval) {
    const unsigned long long rate = static_cast<unsigned long long>(width) *
                                    static_cast<unsigned long long>(height) * bits * 10'000'000ull /
                                    static_cast<unsigned long long>(interval);
    return static_cast<LONG>(std::min<unsigned long long>(rate, 0x7FFFFFFF));
}

// Bytes per frame; for example, YV12 at 640x480 is 640 × 480 × 12 / 8 = 460800.
ULONG ImageSize(LONG width, LONG height, USHORT bits) {
    return static_cast<ULONG>(static_cast<unsigned long long>(width) *
                              static_cast<unsigned long long>(height) * bits / 8);
}

// Offers exactly one size: input, cropping and output sizes all equal the frame size with
// granularity 1. The minimum bit rate comes from the longest interval and the maximum from the
// shortest.
void FillCaps(KS_VIDEO_STREAM_CONFIG_CAPS& caps, const GUID& specifier, LONG width, LONG height,
              LINE_SYSTEM lines, USHORT bits, const INTERVALS& intervals) {
    caps.guid = specifier;
    caps.VideoStandard = lines == Lines525 ? KS_AnalogVideo_525_Lines : KS_AnalogVideo_625_Lines;
    caps.InputSize = {width, height};
    caps.MinCroppingSize = {width, height};
    caps.MaxCroppingSize = {width, height};
    caps.CropGranularityX = 1;
    caps.CropGranularityY = 1;
    caps.CropAlignX = 1;
    caps.CropAlignY = 1;
    caps.MinOutputSize = {width, height};
    caps.MaxOutputSize = {width, height};
    caps.OutputGranularityX = 1;
    caps.OutputGranularityY = 1;
    caps.MinFrameInterval = intervals.Min;
    caps.MaxFrameInterval = intervals.Max;
    caps.MinBitsPerSecond = BitsPerSecond(width, height, bits, intervals.Max);
    caps.MaxBitsPerSecond = BitsPerSecond(width, height, bits, intervals.Min);
}

void FillBitmap(KS_BITMAPINFOHEADER& bmi, const SUBTYPE_INFO& subtype, LONG width, LONG height) {
    bmi.biSize = sizeof(KS_BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = subtype.BitCount;
    bmi.biCompression = subtype.Compression;
    bmi.biSizeImage = ImageSize(width, height, subtype.BitCount);
}

// FormatSize is the size of the whole layout record, not of the KSDATARANGE header alone.
template <typename Range>
void FillHeader(Range& range, const GUID& subtype, const GUID& specifier, ULONG sampleSize) {
    range.DataRange.FormatSize = sizeof(Range);
    range.DataRange.SampleSize = sampleSize;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.DataRange.SubFormat = subtype;
    range.DataRange.Specifier = specifier;
}

// Even compressed subtypes get fixed samples of width × height × BitCount / 8 bytes here, and the
// header bit rate is the minimum bit rate.
void BuildVideoInfo(KS_DATARANGE_VIDEO& r, VIDEO_SUBTYPE subtype, LONG width, LONG height,
                    LINE_SYSTEM lines) {
    const SUBTYPE_INFO& info = kSubtypes[subtype];
    const INTERVALS intervals = IntervalsOf(info, width, height, lines, LayoutVideoInfo);
    FillHeader(r, info.Guid, FORMAT_VideoInfo, ImageSize(width, height, info.BitCount));
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 0;
    FillCaps(r.ConfigCaps, FORMAT_VideoInfo, width, height, lines, info.BitCount, intervals);
    r.VideoInfoHeader.dwBitRate = static_cast<ULONG>(r.ConfigCaps.MinBitsPerSecond);
    r.VideoInfoHeader.AvgTimePerFrame = intervals.Average;
    FillBitmap(r.VideoInfoHeader.bmiHeader, info, width, height);
}

// Differs from BuildVideoInfo in the VideoInfo2 interval range and an aspect ratio of 16:9 from
// width 1280 and 4:3 below it, so 720x576 is 4:3.
void BuildVideoInfo2(KS_DATARANGE_VIDEO2& r, VIDEO_SUBTYPE subtype, LONG width, LONG height,
                     LINE_SYSTEM lines) {
    const SUBTYPE_INFO& info = kSubtypes[subtype];
    const INTERVALS intervals = IntervalsOf(info, width, height, lines, LayoutVideoInfo2);
    FillHeader(r, info.Guid, FORMAT_VideoInfo2, ImageSize(width, height, info.BitCount));
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 0;
    FillCaps(r.ConfigCaps, FORMAT_VideoInfo2, width, height, lines, info.BitCount, intervals);
    r.VideoInfoHeader.dwBitRate = static_cast<ULONG>(r.ConfigCaps.MinBitsPerSecond);
    r.VideoInfoHeader.AvgTimePerFrame = intervals.Average;
    const bool wide = width >= 1280;
    r.VideoInfoHeader.dwPictAspectRatioX = wide ? 16 : 4;
    r.VideoInfoHeader.dwPictAspectRatioY = wide ? 9 : 3;
    FillBitmap(r.VideoInfoHeader.bmiHeader, info, width, height);
}

// Sample size 0 with variable-size, temporally compressed samples. H264, the only subtype
// BuildCatalogue gives this layout, takes the compressed branch of IntervalsOf, so each record has
// one fixed frame interval.
void BuildMpeg2Video(KS_DATARANGE_MPEG2_VIDEO& r, VIDEO_SUBTYPE subtype, LONG width, LONG height,
                     LINE_SYSTEM lines) {
    const SUBTYPE_INFO& info = kSubtypes[subtype];
    const INTERVALS intervals = IntervalsOf(info, width, height, lines, LayoutMpeg2Video);
    FillHeader(r, info.Guid, FORMAT_MPEG2Video, 0);
    r.bFixedSizeSamples = 0;
    r.bTemporalCompression = 1;
    FillCaps(r.ConfigCaps, FORMAT_MPEG2Video, width, height, lines, info.BitCount, intervals);
    r.VideoInfoHeader.hdr.dwBitRate = static_cast<ULONG>(r.ConfigCaps.MinBitsPerSecond);
    r.VideoInfoHeader.hdr.AvgTimePerFrame = intervals.Average;
    r.VideoInfoHeader.hdr.dwPictAspectRatioX = width >= 1280 ? 16 : 4;
    r.VideoInfoHeader.hdr.dwPictAspectRatioY = width >= 1280 ? 9 : 3;
    FillBitmap(r.VideoInfoHeader.hdr.bmiHeader, info, width, height);
    r.VideoInfoHeader.dwProfile = 4;
    r.VideoInfoHeader.dwLevel = 3;
}

// One fixed format per record, with equal minimum and maximum; SampleSize is the block size, for
// example 2 channels × 16 bits / 8 = 4 bytes.
void BuildPcm(KSDATARANGE_AUDIO& r, ULONG channels, ULONG bits, ULONG rate) {
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.SampleSize = channels * bits / 8;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = FORMAT_WaveFormatEx;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = bits;
    r.MaximumBitsPerSample = bits;
    r.MinimumSampleFrequency = rate;
    r.MaximumSampleFrequency = rate;
}

// Raw 8-bit VBI at 1440 samples per line: 18 lines (6 to 23) for 625 and 12 lines (10 to 21) for
// 525, so one sample is 25920 or 17280 bytes.
void BuildVbi(KS_DATARANGE_VIDEO_VBI& r, LINE_SYSTEM lines) {
    const bool l625 = lines == Lines625;
    const ULONG lineCount = l625 ? 18 : 12;
    r.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO_VBI);
    r.DataRange.SampleSize = lineCount * 1440;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    r.bFixedSizeSamples = 1;
    r.bTemporalCompression = 1;
    r.StreamDescriptionFlags = 0x10;
    KS_VIDEO_STREAM_CONFIG_CAPS& caps = r.ConfigCaps;
    caps.guid = KSDATAFORMAT_SPECIFIER_VBI;
    caps.VideoStandard = l625 ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M;
    const SIZE input = {1440, static_cast<LONG>(lineCount)};
    caps.InputSize = input;
    caps.MinCroppingSize = input;
    caps.MaxCroppingSize = input;
    caps.CropGranularityX = 1;
    caps.CropGranularityY = 1;
    caps.CropAlignX = 1;
    caps.CropAlignY = 1;
    caps.MinOutputSize = input;
    caps.MaxOutputSize = input;
    caps.OutputGranularityX = 1;
    caps.OutputGranularityY = 1;
    // Fixed at one field interval. The bit rates equal bytes × 8 × fields: 25920 × 8 × 50 =
    // 10368000 and 17280 × 8 × 59 = 8156160.
    caps.MinFrameInterval = l625 ? 200000 : 166833;
    caps.MaxFrameInterval = caps.MinFrameInterval;
    caps.MinBitsPerSecond = l625 ? 10368000 : 8156160;
    caps.MaxBitsPerSecond = caps.MinBitsPerSecond;
    KS_VBIINFOHEADER& vbi = r.VBIInfoHeader;
    vbi.StartLine = l625 ? 6 : 10;
    vbi.EndLine = l625 ? 23 : 21;
    vbi.SamplingFrequency = 27000000;
    vbi.MinLineStartTime = 1000;
    vbi.MaxLineStartTime = 1300;
    vbi.ActualLineStartTime = 1100;
    vbi.ActualLineEndTime = 6300;
    vbi.VideoStandard = caps.VideoStandard;
    vbi.SamplesPerLine = 1440;
    vbi.StrideInBytes = 1440;
    vbi.BufferSize = lineCount * 1440;
}

struct VIDEO_KEY {
    VIDEO_SUBTYPE Subtype;
    LONG Width;
    LONG Height;
    LINE_SYSTEM Lines;
};

// Each key vector is parallel to the record vector before it, so keys[i] describes records[i]. vbi
// is indexed by the LINE_SYSTEM value.
struct CATALOGUE {
    std::vector<KS_DATARANGE_VIDEO> videoInfo;
    std::vector<VIDEO_KEY> videoInfoKeys;
    std::vector<KS_DATARANGE_VIDEO2> videoInfo2;
    std::vector<VIDEO_KEY> videoInfo2Keys;
    std::vector<KS_DATARANGE_MPEG2_VIDEO> mpeg2Video;
    std::vector<VIDEO_KEY> mpeg2VideoKeys;
    std::vector<KSDATARANGE_AUDIO> pcm;
    KS_DATARANGE_VIDEO_VBI vbi[2];
    KS_DATARANGE_ANALOGVIDEO analogVideo;
    KSDATARANGE analogAudio;
};

// Expands each size into a 525-line key and then a 625-line key, in set order, and skips any key
// already present. Example: YV12 joins kSdSizes and kHdSizes, so 640x480 appears twice but yields
// only two keys. The search is linear, so building takes time quadratic in the key count.
std::vector<VIDEO_KEY> KeysOf(const std::vector<SIZE_SET>& sets) {
    std::vector<VIDEO_KEY> keys;
    for (const SIZE_SET& set : sets) {
        for (const DIMENSIONS& size : set.Sizes) {
            for (LINE_SYSTEM lines : {Lines525, Lines625}) {
                const VIDEO_KEY key{set.Subtype, size.Width, size.Height, lines};
                const bool seen = std::any_of(keys.begin(), keys.end(), [&](const VIDEO_KEY& k) {
                    return k.Subtype == key.Subtype && k.Width == key.Width && k.Height == key.Height &&
                           k.Lines == key.Lines;
                });
                if (!seen) {
                    keys.push_back(key);
                }
            }
        }
    }
    return keys;
}

// Records are value-initialised in place, so their padding is zero and byte comparisons of
// configuration capabilities see only the fields.
template <typename Record, typename Build>
void BuildAll(std::vector<Record>& records, const std::vector<VIDEO_KEY>& keys, Build build) {
    records.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        build(records[i], keys[i].Subtype, keys[i].Width, keys[i].Height, keys[i].Lines);
    }
}

CATALOGUE BuildCatalogue() {
    // The empty braces zero the fields of the VBI and analog records, which are filled below only
    // in part.
    CATALOGUE c{};
    // UYVY: the YUY2 sizes without the full-width single fields and the odd and portrait sizes.
    std::vector<DIMENSIONS> uyvy;
    // Example: 640x240 (a field size), 180x120, 256x288 and 720x1280 (portrait) are left out,
    // while 320x240 and 3840x1024 stay.
    for (const DIMENSIONS& size : kYuy2Sizes) {
        const bool portrait = size.Height > size.Width;
        if (!IsFieldSize(size.Width, size.Height) && size.Width != 180 && size.Width != 256 && !portrait) {
            uyvy.push_back(size);
        }
    }
    // Two QCIF sizes placed ahead of the SD sizes in the H264, HEVC, X264 and X265 lists.
    const DIMENSIONS qcif[] = {{176, 120}, {176, 144}};
    c.videoInfoKeys = KeysOf({
        {SubtypeYUY2, Join({kYuy2Sizes})},
        {SubtypeUYVY, uyvy},
        {SubtypeYV12, Join({kSdSizes, kHdSizes})},
        {SubtypeNV12, Join({kHdSizes})},
        {SubtypeY41P, Join({kSdSizes})},
        {SubtypeRGB24, Join({kSdSizes, kHdSizes})},
        {SubtypeRGB32, Join({kSdSizes, kHdSizes})},
        {SubtypeYV24, Join({kHdSizes})},
        {SubtypeP010, Join({kHdSizes})},
        {SubtypeP210, Join({kHdSizes})},
        {SubtypeH264, Join({{qcif[0], qcif[1]}, kSdSizes, kHdSizes})},
        {SubtypeHEVC, Join({{qcif[0], qcif[1]}, kSdSizes, kHdSizes})},
        {SubtypeX264, Join({{qcif[0], qcif[1]}, kSdSizes})},
        {SubtypeX265, Join({{qcif[0], qcif[1]}, kSdSizes})},
        {SubtypeXVID, Join({kXvidSizes})},
    });
    BuildAll(c.videoInfo, c.videoInfoKeys, BuildVideoInfo);
    // VideoInfo2 holds only YUY2 at four sizes, which makes 8 records.
    c.videoInfo2Keys = KeysOf({{SubtypeYUY2, {{720, 480}, {720, 576}, {1280, 720}, {1920, 1080}}}});
    BuildAll(c.videoInfo2, c.videoInfo2Keys, BuildVideoInfo2);
    // The MPEG-2 video layout holds H264 at the 18 SD sizes plus 1280x720 and 1920x1080, which
    // makes 40 records.
    c.mpeg2VideoKeys = KeysOf({{SubtypeH264, Join({kSdSizes, {{1280, 720}, {1920, 1080}}})}});
    BuildAll(c.mpeg2Video, c.mpeg2VideoKeys, BuildMpeg2Video);

    // Builds 24 mono and stereo records at 8 and 16 bits and six rates, then three 16-bit extras:
    // stereo at 44.1 kHz, and 8 and 16 channels at 48 kHz, 27 in all. FindPcmRange returns the
    // first match in this order.
    for (ULONG channels : {1u, 2u}) {
        for (ULONG bits : {8u, 16u}) {
            for (ULONG rate : {8000u, 16000u, 24000u, 32000u, 40000u, 48000u}) {
                c.pcm.emplace_back();
                BuildPcm(c.pcm.back(), channels, bits, rate);
            }
        }
    }
    for (const auto& [channels, rate] :
         {std::pair{2u, 44100u}, std::pair{8u, 48000u}, std::pair{16u, 48000u}}) {
        c.pcm.emplace_back();
        BuildPcm(c.pcm.back(), channels, 16, rate);
    }
    // Indexed by the LINE_SYSTEM value, as VbiRange reads it.
    BuildVbi(c.vbi[Lines525], Lines525);
    BuildVbi(c.vbi[Lines625], Lines625);
    // The analog ranges carry only the header: a format type with no subformat, and SampleSize
    // left zero.
    c.analogVideo.DataRange.FormatSize = sizeof(KS_DATARANGE_ANALOGVIDEO);
    c.analogVideo.DataRange.MajorFormat = KSDATAFORMAT_TYPE_ANALOGVIDEO;
    c.analogVideo.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
    c.analogVideo.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_ANALOGVIDEO;
    c.analogAudio.FormatSize = sizeof(KSDATARANGE);
    c.analogAudio.MajorFormat = KSDATAFORMAT_TYPE_ANALOGAUDIO;
    c.analogAudio.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
    c.analogAudio.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return c;
}

// Built on the first call from any lookup and never changed afterwards, so pointers into its
// vectors stay valid for the driver's lifetime.
const CATALOGUE& Catalogue() {
    static const CATALOGUE catalogue = BuildCatalogue();
    return catalogue;
}

// A linear search of the keys; the matching index selects the record because BuildAll built the
// records in key order. Returns null when no key matches, for example UYVY at 640x240.
template <typename Record>
const KSDATARANGE* Find(const std::vector<Record>& records, const std::vector<VIDEO_KEY>& keys,
                        VIDEO_SUBTYPE subtype, LONG width, LONG height, LINE_SYSTEM lines) {
    for (size_t i = 0; i < keys.size(); ++i) {
        const VIDEO_KEY& k = keys[i];
        if (k.Subtype == subtype && k.Width == width && k.Height == height && k.Lines == lines) {
            return &records[i].DataRange;
        }
    }
    return nullptr;
}

}  // namespace

const KSDATARANGE* FindVideoRange(VIDEO_SUBTYPE subtype, LONG width, LONG height, LINE_SYSTEM lines,
                                  VIDEO_LAYOUT layout) {
    const CATALOGUE& c = Catalogue();
    switch (layout) {
        case LayoutVideoInfo:
            return Find(c.videoInfo, c.videoInfoKeys, subtype, width, height, lines);
        case LayoutVideoInfo2:
            return Find(c.videoInfo2, c.videoInfo2Keys, subtype, width, height, lines);
        case LayoutMpeg2Video:
            return Find(c.mpeg2Video, c.mpeg2VideoKeys, subtype, width, height, lines);
    }
    // A layout value outside the three cases gets null.
    return nullptr;
}

const KSDATARANGE* FindPcmRange(ULONG channels, ULONG bits, ULONG rate) {
    for (const KSDATARANGE_AUDIO& r : Catalogue().pcm) {
        if (r.MaximumChannels == channels && r.MaximumBitsPerSample == bits &&
            r.MaximumSampleFrequency == rate) {
            return &r.DataRange;
        }
    }
    return nullptr;
}

const KSDATARANGE* VbiRange(LINE_SYSTEM lines) {
    return &Catalogue().vbi[lines].DataRange;
}
const KSDATARANGE* AnalogVideoRange() {
    return &Catalogue().analogVideo.DataRange;
}
const KSDATARANGE* AnalogAudioRange() {
    return &Catalogue().analogAudio;
}

// The counts are the vector sizes; the pointers stay valid as long as the catalogue does.
RANGE_CATALOGUE_VIEW RangeCatalogue() {
    const CATALOGUE& c = Catalogue();
    return {c.videoInfo.data(),  static_cast<ULONG>(c.videoInfo.size()),
            c.videoInfo2.data(), static_cast<ULONG>(c.videoInfo2.size()),
            c.mpeg2Video.data(), static_cast<ULONG>(c.mpeg2Video.size()),
            c.pcm.data(),        static_cast<ULONG>(c.pcm.size())};
}

// The caller supplies the storage, and it is zeroed first so that padding and unset fields are
// zero, as in the catalogue's records.
void BuildCustomVideoRange(KS_DATARANGE_VIDEO* record, LONG width, LONG height, LINE_SYSTEM lines) {
    std::memset(record, 0, sizeof(*record));
    BuildVideoInfo(*record, SubtypeYUY2, width, height, lines);
    // The customized size is offered over the whole frame-rate range of its line system.
    const bool l525 = lines == Lines525;
    KS_VIDEO_STREAM_CONFIG_CAPS& caps = record->ConfigCaps;
    // Spans field to frame interval whatever the size, unlike the single-field case of
    // IntervalsOf.
    caps.MinFrameInterval = l525 ? 166833 : 200000;
    caps.MaxFrameInterval = l525 ? 333667 : 400000;
    const unsigned long long pixels16 =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 16;
    const auto clamp = [](unsigned long long v) {
        return static_cast<LONG>(std::min<unsigned long long>(v, 0x7FFFFFFF));
    };
    // The bit rates come from 16 bits per pixel at 29.97 and 59.94 (or 25 and 50) per second, not
    // from the intervals. Example: 720x480 at 525 lines is 5529600 × 29.97 = 165722112 minimum and
    // 331444224 maximum.
    caps.MinBitsPerSecond = clamp(pixels16 * (l525 ? 2997 : 2500) / 100);
    caps.MaxBitsPerSecond = clamp(pixels16 * (l525 ? 5994 : 5000) / 100);
    record->VideoInfoHeader.dwBitRate = static_cast<ULONG>(caps.MinBitsPerSecond);
    // The frame time is set to the longest interval, replacing the average that BuildVideoInfo
    // set.
    record->VideoInfoHeader.AvgTimePerFrame = l525 ? 333667 : 400000;
}
