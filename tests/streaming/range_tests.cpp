// The range catalogue, the range lists of the pin templates, their adjustments by model and
// settings, and the edits a new filter and a standard change make to the first ranges.
#include <string>

#include "driver/streaming/FilterDescriptors.h"
#include "driver/streaming/FilterEdits.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"
#include "platform/ks/KsGuids.h"
#include "tests/streaming/driver_device.h"

namespace streaming_test {
namespace {

// Treats any data range as a VideoInfo record. Describe and the tests also read ConfigCaps through
// it for VideoInfo2 and MPEG-2 ranges. That works because, in the KS headers, those records share
// the same leading fields up to and including ConfigCaps.
const KS_DATARANGE_VIDEO& AsVideo(const KSDATARANGE* range) {
    return *reinterpret_cast<const KS_DATARANGE_VIDEO*>(range);
}

// "720x480/525" for a VideoInfo range, "mpeg2 720x480/525", "vi2 1920x1080/625".
std::string Describe(const KSDATARANGE* range) {
    // A missing list entry prints as "null", so a vector comparison names the empty slot instead
    // of dereferencing it.
    if (range == nullptr) {
        return "null";
    }
    const auto& video = AsVideo(range);
    // Any standard other than 525 lines is labelled "/625", so these strings only tell the two
    // line systems apart.
    const auto lines = video.ConfigCaps.VideoStandard == KS_AnalogVideo_525_Lines ? "/525" : "/625";
    // Defaults to the VideoInfo header; the branch below switches to the VideoInfo2 layout, where
    // the bitmap header sits after the extra VideoInfo2 fields.
    const KS_BITMAPINFOHEADER* bmi = &video.VideoInfoHeader.bmiHeader;
    std::string prefix;
    // MPEG-2 ranges are read through KS_DATARANGE_VIDEO2 as well, because the MPEG-2 video info
    // header begins with a VideoInfo2 header. Only the prefix tells the two apart.
    if (range->Specifier == FORMAT_VideoInfo2 || range->Specifier == FORMAT_MPEG2Video) {
        bmi = &reinterpret_cast<const KS_DATARANGE_VIDEO2*>(range)->VideoInfoHeader.bmiHeader;
        prefix = range->Specifier == FORMAT_VideoInfo2 ? "vi2 " : "mpeg2 ";
    }
    // For example, a VideoInfo2 record of 1920 by 1080 on a 525-line standard yields "vi2
    // 1920x1080/525". A plain VideoInfo record of 720 by 576 on a 625-line standard yields
    // "720x576/625".
    return prefix + std::to_string(bmi->biWidth) + "x" + std::to_string(bmi->biHeight) + lines;
}

// Describes the ranges from index first onward and stops at DataRangesCount or after count
// entries, whichever comes first. With first 8 and count 2 it returns entries 8 and 9. The default
// count of ~0u means "to the end". A first past the end gives an empty vector.
std::vector<std::string> Offered(const KSPIN_DESCRIPTOR_EX& pin, ULONG first = 0, ULONG count = ~0u) {
    std::vector<std::string> out;
    for (ULONG i = first; i < pin.PinDescriptor.DataRangesCount && out.size() < count; ++i) {
        out.push_back(Describe(pin.PinDescriptor.DataRanges[i]));
    }
    return out;
}

const KSDATARANGE_AUDIO& AsAudio(const KSDATARANGE* range) {
    return *reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
}

// Formats only the maximum channels, bits and frequency, e.g. "2ch/16/48000"; the minimums are
// never compared. It reinterprets whatever it gets, so it is only fed ranges from audio pins.
std::string DescribeAudio(const KSDATARANGE* range) {
    const auto& a = AsAudio(range);
    return std::to_string(a.MaximumChannels) + "ch/" + std::to_string(a.MaximumBitsPerSample) + "/" +
           std::to_string(a.MaximumSampleFrequency);
}

// Unlike Offered, always describes every range the pin lists.
std::vector<std::string> OfferedAudio(const KSPIN_DESCRIPTOR_EX& pin) {
    std::vector<std::string> out;
    for (ULONG i = 0; i < pin.PinDescriptor.DataRangesCount; ++i) {
        out.push_back(DescribeAudio(pin.PinDescriptor.DataRanges[i]));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Catalogue

struct IntervalCase {
    // The key passed to FindVideoRange together with the size, line system and layout.
    VIDEO_SUBTYPE subtype;
    LONG width;
    LONG height;
    LINE_SYSTEM lines;
    VIDEO_LAYOUT layout;
    // Expected ConfigCaps.MinFrameInterval, in the same 100-nanosecond units as REFERENCE_TIME.
    LONGLONG min;
    LONGLONG max;
    // Expected AvgTimePerFrame of the record's own info header. It is checked on its own, not
    // against min and max.
    LONGLONG average;
};

class CatalogueIntervals : public ::testing::TestWithParam<IntervalCase> {};

// Each case looks the record up in the catalogue, then compares the interval bounds from
// ConfigCaps and the default interval from the info header of the case's layout.
TEST_P(CatalogueIntervals, FamilyDecidesTheFrameIntervals) {
    const IntervalCase& c = GetParam();
    const KSDATARANGE* range = FindVideoRange(c.subtype, c.width, c.height, c.lines, c.layout);
    ASSERT_NE(range, nullptr);
    const auto& caps = AsVideo(range).ConfigCaps;
    EXPECT_EQ(caps.MinFrameInterval, c.min);
    EXPECT_EQ(caps.MaxFrameInterval, c.max);
    // Reads the header through the record type that matches the requested layout, so a VideoInfo2
    // record is never read as a VideoInfo one.
    const REFERENCE_TIME average =
        c.layout == LayoutVideoInfo
            ? AsVideo(range).VideoInfoHeader.AvgTimePerFrame
            : reinterpret_cast<const KS_DATARANGE_VIDEO2*>(range)->VideoInfoHeader.AvgTimePerFrame;
    EXPECT_EQ(average, c.average);
}

// The intervals follow the record's family rather than its subtype alone. Full-size YUY2 at
// 720x480 spans 166666 to 333667 with a default of 166833, while 720x240 and 352x288 allow exactly
// one interval. The VideoInfo2 1920x1080 record spans 100000 to 400000.
INSTANTIATE_TEST_SUITE_P(
    Families, CatalogueIntervals,
    ::testing::Values(IntervalCase{SubtypeYUY2, 720, 480, Lines525, LayoutVideoInfo, 166666, 333667, 166833},
                      IntervalCase{SubtypeYUY2, 720, 576, Lines625, LayoutVideoInfo, 200000, 400000, 200000},
                      IntervalCase{SubtypeYUY2, 720, 240, Lines525, LayoutVideoInfo, 166833, 166833, 166833},
                      IntervalCase{SubtypeYUY2, 352, 288, Lines625, LayoutVideoInfo, 200000, 200000, 200000},
                      IntervalCase{SubtypeXVID, 704, 480, Lines525, LayoutVideoInfo, 333667, 333667, 166833},
                      IntervalCase{SubtypeH264, 704, 576, Lines625, LayoutVideoInfo, 400000, 400000, 200000},
                      IntervalCase{SubtypeYUY2, 720, 480, Lines525, LayoutVideoInfo2, 166666, 333667, 166833},
                      IntervalCase{SubtypeYUY2, 1920, 1080, Lines625, LayoutVideoInfo2, 100000, 400000,
                                   200000}));

// Checks each VideoInfo record for internal consistency. The MPEG-2 records are checked separately
// below, because they carry variable-size samples.
TEST(Catalogue, EveryVideoRecordDescribesExactlyOneFrameSize) {
    const RANGE_CATALOGUE_VIEW view = RangeCatalogue();
    // The catalogue must hold more than 126 VideoInfo records.
    ASSERT_GT(view.VideoInfoCount, 126u);  // at least the YUY2 sizes in both line systems
    for (ULONG i = 0; i < view.VideoInfoCount; ++i) {
        const KS_DATARANGE_VIDEO& r = view.VideoInfo[i];
        const KS_BITMAPINFOHEADER& bmi = r.VideoInfoHeader.bmiHeader;
        SCOPED_TRACE(Describe(&r.DataRange));
        EXPECT_EQ(r.DataRange.FormatSize, sizeof(KS_DATARANGE_VIDEO));
        EXPECT_EQ(r.DataRange.MajorFormat, KSDATAFORMAT_TYPE_VIDEO);
        EXPECT_EQ(r.DataRange.Specifier, FORMAT_VideoInfo);
        EXPECT_EQ(bmi.biSize, 40u);
        EXPECT_EQ(bmi.biPlanes, 1u);
        // The image size must be the full bitmap. For example, 720 x 480 at 16 bits is 720 * 480 *
        // 16 / 8 = 691200 bytes.
        EXPECT_EQ(bmi.biSizeImage, static_cast<ULONG>(bmi.biWidth * bmi.biHeight * bmi.biBitCount / 8));
        // Fixed-size samples carry exactly one image, so SampleSize must equal biSizeImage.
        EXPECT_EQ(r.DataRange.SampleSize, bmi.biSizeImage);
        EXPECT_EQ(r.bFixedSizeSamples, 1);
        EXPECT_EQ(r.bTemporalCompression, 0);
        // Only the input width and the maximum output height are tied to the bitmap here; the
        // other size caps are not checked.
        EXPECT_EQ(r.ConfigCaps.InputSize.cx, bmi.biWidth);
        EXPECT_EQ(r.ConfigCaps.MaxOutputSize.cy, bmi.biHeight);
        EXPECT_EQ(r.ConfigCaps.OutputGranularityX, 1);
        // No record may use a standard other than the 525- and 625-line families that Describe
        // knows.
        EXPECT_TRUE(r.ConfigCaps.VideoStandard == KS_AnalogVideo_525_Lines ||
                    r.ConfigCaps.VideoStandard == KS_AnalogVideo_625_Lines);
    }
    // MPEG-2 records announce no fixed sample size and use temporal compression; the test pins the
    // profile and level values stored in them.
    for (ULONG i = 0; i < view.Mpeg2VideoCount; ++i) {
        const KS_DATARANGE_MPEG2_VIDEO& r = view.Mpeg2Video[i];
        EXPECT_EQ(r.DataRange.FormatSize, sizeof(KS_DATARANGE_MPEG2_VIDEO));
        EXPECT_EQ(r.DataRange.SampleSize, 0u);
        EXPECT_EQ(r.bFixedSizeSamples, 0);
        EXPECT_EQ(r.bTemporalCompression, 1);
        EXPECT_EQ(r.VideoInfoHeader.dwProfile, 4u);
        EXPECT_EQ(r.VideoInfoHeader.dwLevel, 3u);
    }
}

// Each subtype's 720x480/525 record must carry its bit depth and compression code. The RGB
// subtypes use KS_BI_RGB rather than a FourCC.
TEST(Catalogue, BitDepthsAndCompressionBySubtype) {
    struct Case {
        VIDEO_SUBTYPE subtype;
        USHORT bits;
        ULONG compression;
    };
    for (const Case& c :
         {Case{SubtypeYUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
          Case{SubtypeYV12, 12, MAKEFOURCC('Y', 'V', '1', '2')}, Case{SubtypeRGB24, 24, KS_BI_RGB},
          Case{SubtypeRGB32, 32, KS_BI_RGB}, Case{SubtypeP210, 32, MAKEFOURCC('P', '2', '1', '0')},
          Case{SubtypeH264, 24, MAKEFOURCC('H', '2', '6', '4')}}) {
        const KSDATARANGE* range = FindVideoRange(c.subtype, 720, 480, Lines525);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(AsVideo(range).VideoInfoHeader.bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(AsVideo(range).VideoInfoHeader.bmiHeader.biCompression, c.compression);
    }
}

// The 625- and 525-line VBI records differ in buffer size. The 625 record's MinBitsPerSecond of
// 10368000 equals 25920 bytes * 8 bits * 50.
TEST(Catalogue, VbiAndAudioRecords) {
    const auto& vbi625 = *reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(VbiRange(Lines625));
    EXPECT_EQ(vbi625.VBIInfoHeader.StartLine, 6u);
    EXPECT_EQ(vbi625.VBIInfoHeader.EndLine, 23u);
    EXPECT_EQ(vbi625.VBIInfoHeader.BufferSize, 25920u);
    EXPECT_EQ(vbi625.ConfigCaps.MinBitsPerSecond, 10368000);
    EXPECT_EQ(vbi625.StreamDescriptionFlags, 0x10u);
    const auto& vbi525 = *reinterpret_cast<const KS_DATARANGE_VIDEO_VBI*>(VbiRange(Lines525));
    EXPECT_EQ(vbi525.VBIInfoHeader.BufferSize, 17280u);
    EXPECT_EQ(vbi525.ConfigCaps.MinFrameInterval, 166833);
    // The catalogue holds 27 PCM records; FindPcmRange takes channels, bits and frequency in that
    // order.
    EXPECT_EQ(RangeCatalogue().PcmCount, 27u);
    EXPECT_EQ(AsAudio(FindPcmRange(16, 16, 48000)).MaximumChannels, 16u);
    // A combination that has no record, here 2 channels at 8 bits and 44100, gives nullptr rather
    // than a near match.
    EXPECT_EQ(FindPcmRange(2, 8, 44100), nullptr);
    EXPECT_EQ(AnalogVideoRange()->FormatSize, sizeof(KS_DATARANGE_ANALOGVIDEO));
    // The analog audio range is a bare KSDATARANGE with no audio-specific tail.
    EXPECT_EQ(AnalogAudioRange()->FormatSize, sizeof(KSDATARANGE));
}

// Every built-in list must be full after a reset, with spot checks on what sits at fixed indices.
TEST(Catalogue, BuiltInListsAreComplete) {
    // Other tests rewrite these global lists, for example a standard refresh writes into
    // g_SdRangeList. Resetting first makes the expectations below independent of test order.
    ResetRangeLists();
    for (const KSDATARANGE* const* list : {&g_SdRangeList[0], &g_ShortRangeList[0], &g_HdRangeList[0]}) {
        const MUTABLE_RANGE_LIST mutableList = MutableRangeList(list);
        ASSERT_NE(mutableList.Entries, nullptr);
        // Every slot up to the list's capacity must hold a range, not just those a pin currently
        // counts.
        for (ULONG i = 0; i < mutableList.Capacity; ++i) {
            EXPECT_NE(mutableList.Entries[i], nullptr) << i;
        }
    }
    // Index 21 and index 27 show that the SD list still holds 625-line entries deep inside the
    // list.
    EXPECT_EQ(Describe(g_SdRangeList[0]), "720x480/525");
    EXPECT_EQ(Describe(g_SdRangeList[1]), "720x576/625");
    EXPECT_EQ(Describe(g_SdRangeList[21]), "160x144/625");
    EXPECT_EQ(Describe(g_SdRangeList[27]), "640x288/625");
    EXPECT_EQ(Describe(g_ShortRangeList[13]), "720x576/625");
    EXPECT_EQ(Describe(g_HdRangeList[18]), "vi2 1920x1080/525");
    // The shared audio list must have no empty entry.
    for (const KSDATARANGE* audio : g_SharedAudioList) {
        EXPECT_NE(audio, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Adjustments of the templates at start

struct ModelListCase {
    // Also becomes the test name suffix through the generator lambda at the end of the
    // instantiation.
    const char* name;
    Identity id;
    // Written to AnalogVideoDecoderStandardPalOnlyProperty before the adjustment runs.
    bool palOnly;
    std::vector<std::string> capture;  // the ranges the template's capture pin offers (first 4)
    // The full range count of the capture pin, whereas capture holds only its first four entries.
    ULONG captureCount;
    std::vector<std::string> audio;  // offered by the capture filter's audio pin
    // A count of 0 leaves the VBI pin with no ranges at all.
    ULONG vbiCount;
};

class ModelLists : public DriverTest, public ::testing::WithParamInterface<ModelListCase> {};

// The adjustment rewrites the global templates g_CaptureFilterPins and g_AudioFilterPins, and the
// test reads them back directly.
TEST_P(ModelLists, ModelAdjustmentsRewriteTheTemplates) {
    const ModelListCase& c = GetParam();
    DriverDevice device(c.id);
    // Set before the adjustment because the adjustment reads it from the settings.
    device.Settings().AnalogVideoDecoderStandardPalOnlyProperty = c.palOnly ? 1 : 0;
    AdjustPinTemplatesForModel(&device.Settings());
    const KSPIN_DESCRIPTOR_EX& capture = g_CaptureFilterPins[CapturePinVideo];
    EXPECT_EQ(capture.PinDescriptor.DataRangesCount, c.captureCount);
    EXPECT_EQ(Offered(capture, 0, 4), c.capture);
    EXPECT_EQ(OfferedAudio(g_CaptureFilterPins[CapturePinAudio]), c.audio);
    // The audio filter's capture pin must offer as many ranges as the capture filter's audio pin
    // does.
    EXPECT_EQ(g_AudioFilterPins[AudioFilterPinCapture].PinDescriptor.DataRangesCount, c.audio.size());
    EXPECT_EQ(g_CaptureFilterPins[CapturePinVbi].PinDescriptor.DataRangesCount, c.vbiCount);
}

// The decoder boards offer 8 ranges in one line system, chosen by the PAL-only setting or the
// board. Board 6521 offers 7 ranges. Board 6523 loses its VBI ranges, and board A100 switches
// audio to 1 channel at 8 bits and 8000. The encoder and 5864 boards lead with 704- and 352-wide
// ranges.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelLists,
    ::testing::Values(ModelListCase{"Plain",
                                    {0x7E31, 0xE100},
                                    false,
                                    {"720x480/525", "720x576/625", "720x480/525", "720x576/625"},
                                    28,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"Decoder525",
                                    {0x7E31, 0x6520},
                                    false,
                                    {"720x480/525", "704x480/525", "640x480/525", "360x240/525"},
                                    8,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"DecoderPalOnly",
                                    {0x7E31, 0x6522},
                                    true,
                                    {"720x576/625", "704x576/625", "640x576/625", "360x288/625"},
                                    8,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"Pal6521",
                                    {0x7E31, 0x6521},
                                    false,
                                    {"720x576/625", "704x576/625", "640x576/625", "360x288/625"},
                                    7,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"NoVbi6523",
                                    {0x7E31, 0x6523},
                                    false,
                                    {"720x480/525", "704x480/525", "640x480/525", "360x240/525"},
                                    8,
                                    {"2ch/16/48000"},
                                    0},
                      ModelListCase{"OldBoardMono8k",
                                    {0x7E31, 0xA100},
                                    false,
                                    {"720x480/525", "704x480/525", "640x480/525", "360x240/525"},
                                    8,
                                    {"1ch/8/8000"},
                                    2},
                      ModelListCase{"Xvid6010",
                                    {0x7E3B, 0x6010},
                                    false,
                                    {"704x480/525", "704x576/625", "352x240/525", "352x288/625"},
                                    10,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"EncoderA04C",
                                    {0x7E3D, 0xA04C},
                                    false,
                                    {"704x480/525", "704x576/625", "352x240/525", "352x288/625"},
                                    24,
                                    {"2ch/16/48000"},
                                    2},
                      ModelListCase{"Board5864",
                                    {0x7E3A, 0x5864},
                                    false,
                                    {"704x480/525", "704x576/625", "352x240/525", "352x288/625"},
                                    12,
                                    {"2ch/16/48000"},
                                    2}),
    [](const auto& param) { return std::string(param.param.name); });

// On the A04C encoder, entries 8 and 9 of the capture pin's 24 ranges are the two MPEG-2 records.
TEST_F(DriverTest, EncoderListEndsInMpeg2Ranges) {
    DriverDevice device({0x7E3D, 0xA04C});
    AdjustPinTemplatesForModel(&device.Settings());
    EXPECT_EQ(Offered(g_CaptureFilterPins[CapturePinVideo], 8, 2),
              (std::vector<std::string>{"mpeg2 720x480/525", "mpeg2 720x576/625"}));
}

// Both adjustments write the same global filter descriptor, so the second call must also undo the
// first call's reduction to 2 pins.
TEST_F(DriverTest, OldBoardsKeepTwoPinsAndModel0532BridgesItsAudioInput) {
    DriverDevice old({0x7E37, 0x0408});
    AdjustPinTemplatesForModel(&old.Settings());
    EXPECT_EQ(g_VideoCaptureFilterDescriptor.PinDescriptorsCount, 2u);
    DriverDevice bridge({0x7E34, 0x0532});
    AdjustPinTemplatesForModel(&bridge.Settings());
    // Board 0532 gets 5 pin descriptors back, and its analog audio input becomes a
    // BOTH-communication pin.
    EXPECT_EQ(g_VideoCaptureFilterDescriptor.PinDescriptorsCount, 5u);
    EXPECT_EQ(g_AudioFilterPins[AudioFilterPinAnalogIn].PinDescriptor.Communication,
              KSPIN_COMMUNICATION_BOTH);
}

struct SettingsListCase {
    const char* name;
    Identity id;
    // Runs on the device settings before both adjustments.
    std::function<void(CDevice&)> settings;
    ULONG captureCount;
    // Range count expected on the first capture preview pin template.
    ULONG alternativeCount;
    // The audio filter's capture pin ranges, described by DescribeAudio.
    std::vector<std::string> audioTemplate;
};

class SettingsLists : public DriverTest, public ::testing::WithParamInterface<SettingsListCase> {};

// Model adjustment runs first, then settings adjustment, so the settings edits start from the
// model-adjusted templates.
TEST_P(SettingsLists, SettingsAdjustmentsRewriteTheTemplates) {
    const SettingsListCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    AdjustPinTemplatesForModel(&device.Settings());
    AdjustPinTemplatesForSettings(&device.Settings());
    EXPECT_EQ(g_CaptureFilterPins[CapturePinVideo].PinDescriptor.DataRangesCount, c.captureCount);
    EXPECT_EQ(g_CapturePreviewPins[0].PinDescriptor.DataRangesCount, c.alternativeCount);
    EXPECT_EQ(OfferedAudio(g_AudioFilterPins[AudioFilterPinCapture]), c.audioTemplate);
}

// With the test platform flag, both pins shrink to 1 range, and OEM U gives 12 each. DirectSound
// patch 3 widens the audio template to four rates, with 48000 listed twice. Patch 2 adds an
// 8-channel entry only for the five-value identity. OEM Q on board 8210 yields seven audio
// entries.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsLists,
    ::testing::Values(SettingsListCase{"None", {0x7E31, 0xE100}, [](CDevice&) {}, 28, 14, {"2ch/16/48000"}},
                      SettingsListCase{"TestPlatform",
                                       {0x7E31, 0xE100},
                                       [](CDevice& d) { d.m_nTestManagerPlatform = 1; },
                                       1,
                                       1,
                                       {"2ch/16/48000"}},
                      SettingsListCase{"OemU",
                                       {0x7E31, 0xE100},
                                       [](CDevice& d) { d.CustomCompanyOemUProperty = 1; },
                                       12,
                                       12,
                                       {"2ch/16/48000"}},
                      SettingsListCase{"DirectSound3",
                                       {0x7E31, 0xE100},
                                       [](CDevice& d) { d.CustomAnalogAudioDirectSoundPatchProperty = 3; },
                                       28,
                                       14,
                                       {"2ch/16/48000", "2ch/16/48000", "2ch/16/44100", "2ch/16/32000"}},
                      SettingsListCase{"DirectSound2",
                                       {0x7E31, 0xE100},
                                       [](CDevice& d) { d.CustomAnalogAudioDirectSoundPatchProperty = 2; },
                                       28,
                                       14,
                                       {"2ch/16/48000"}},
                      SettingsListCase{"DirectSound2EightChannels",
                                       {0x7E31, 0xE100, 0xFA, 0x1C, 0x0E},
                                       [](CDevice& d) { d.CustomAnalogAudioDirectSoundPatchProperty = 2; },
                                       28,
                                       14,
                                       {"2ch/16/48000", "8ch/16/48000"}},
                      SettingsListCase{"OemQ8210",
                                       {0x7E44, 0x8210},
                                       [](CDevice& d) { d.CustomCompanyOemQProperty = 1; },
                                       28,
                                       14,
                                       {"1ch/16/48000", "2ch/16/48000", "2ch/16/44100", "2ch/16/32000",
                                        "1ch/16/48000", "2ch/16/16000", "1ch/16/16000"}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------
// Filter creation edits and the standard refresh

struct FirstRangesCase {
    const char* name;
    Identity id;
    // Written into AnalogVideoDecoderStandardProperty before Start. In these cases bit 0x10 puts
    // the 625-line range first, and bit 0x1 alone puts 525 first.
    ULONG standard;
    std::function<void(CDevice&)> settings;
    // The filter's own first two capture ranges; when count is 1, only one entry comes back.
    std::vector<std::string> first;  // ranges 0 and 1 of the new filter's capture pin
    ULONG count;
};

class FirstRanges : public DriverTest, public ::testing::WithParamInterface<FirstRangesCase> {};

// The order is read from the opened filter's own descriptor rather than from the global template,
// since filter creation edits its copy.
TEST_P(FirstRanges, NewFilterOrdersItsFirstRangesByStandard) {
    const FirstRangesCase& c = GetParam();
    DriverDevice device(c.id);
    device.Settings().AnalogVideoDecoderStandardProperty = c.standard;
    c.settings(device.Settings());
    // Settings must be in place before Start, because the test only reads them back through the
    // filter created afterward.
    ASSERT_TRUE(NT_SUCCESS(device.Start()));
    KSFILTER* filter = device.Open(0);
    ASSERT_NE(filter, nullptr);
    const KSPIN_DESCRIPTOR_EX& capture = filter->Descriptor->PinDescriptors[CapturePinVideo];
    EXPECT_EQ(Offered(capture, 0, 2), c.first);
    EXPECT_EQ(capture.PinDescriptor.DataRangesCount, c.count);
}

// Shared no-op for cases that need no extra settings.
const auto kNoSettings = [](CDevice&) {};

// When both 0x1 and 0x10 are set, PAL still comes first. The Skype patch cuts the pin to two
// 800x600 ranges, and U-stream on the HD board to one. A customized resolution with a zero width,
// or one of 65535 by 65535, falls back to the standard order.
INSTANTIATE_TEST_SUITE_P(
    Standards, FirstRanges,
    ::testing::Values(
        FirstRangesCase{"Ntsc", {0x7E31, 0xE100}, 0x1, kNoSettings, {"720x480/525", "720x576/625"}, 28},
        FirstRangesCase{"Pal", {0x7E31, 0xE100}, 0x10, kNoSettings, {"720x576/625", "720x480/525"}, 28},
        FirstRangesCase{
            "BothFamiliesPalWins", {0x7E31, 0xE100}, 0x11, kNoSettings, {"720x576/625", "720x480/525"}, 28},
        FirstRangesCase{"OemQ",
                        {0x7E31, 0xE100},
                        0x1,
                        [](CDevice& d) { d.CustomCompanyOemQProperty = 1; },
                        {"720x480/525", "720x576/625"},
                        28},
        FirstRangesCase{"OemR",
                        {0x7E31, 0xE100},
                        0x10,
                        [](CDevice& d) { d.CustomCompanyOemRProperty = 1; },
                        {"768x576/625", "768x480/525"},
                        28},
        FirstRangesCase{"Skype",
                        {0x7E31, 0xE100},
                        0x10,
                        [](CDevice& d) { d.CustomAnalogVideoSkypePatchProperty = 1; },
                        {"800x600/525", "800x600/625"},
                        2},
        FirstRangesCase{"CustomizedPal",
                        {0x7E31, 0xE100},
                        0x10,
                        [](CDevice& d) {
                            d.CustomAnalogVideoCustomizedResolutionAsDefaultProperty = 1;
                            // Width goes in the upper 16 bits and height in the lower 16 bits.
                            // (1280 << 16) | 720 is 83886800, which puts 1280x720 first.
                            d.CustomAnalogVideoCustomizedResolutionProperty = (1280u << 16) | 720;
                        },
                        {"1280x720/625", "1280x720/525"},
                        28},
        FirstRangesCase{"CustomizedWidthZero",
                        {0x7E31, 0xE100},
                        0x10,
                        [](CDevice& d) {
                            d.CustomAnalogVideoCustomizedResolutionAsDefaultProperty = 1;
                            // The upper half is zero, so the width is 0 and the customized entry
                            // is not used.
                            d.CustomAnalogVideoCustomizedResolutionProperty = 720;
                        },
                        {"720x576/625", "720x480/525"},
                        28},
        FirstRangesCase{"CustomizedBeyondFormatSizes",
                        {0x7E31, 0xE100},
                        0x10,
                        [](CDevice& d) {
                            d.CustomAnalogVideoCustomizedResolutionAsDefaultProperty = 1;
                            // Both halves are 65535, larger than any format size, so the standard
                            // order stays.
                            d.CustomAnalogVideoCustomizedResolutionProperty = 0xFFFFFFFF;
                        },
                        {"720x576/625", "720x480/525"},
                        28},
        FirstRangesCase{"HdOemP",
                        {0x7E3F, 0x7160},
                        0x1,
                        [](CDevice& d) { d.CustomCompanyOemPProperty = 1; },
                        {"720x480/525", "720x576/625"},
                        28},
        FirstRangesCase{"HdUStream",
                        {0x7E3F, 0x7160},
                        0x1,
                        [](CDevice& d) { d.CustomAnalogVideoUStreamPatchProperty = 1; },
                        {"720x480/525"},
                        1}),
    [](const auto& param) { return std::string(param.param.name); });

// A standard of 0 changes nothing. A new filter opened with it keeps the order left by the earlier
// 625-line filter, and a refresh with it leaves that order alone.
TEST_F(DriverTest, StandardZeroLeavesTheFirstRanges) {
    DriverDevice device({0x7E31, 0xE100});
    device.Settings().AnalogVideoDecoderStandardProperty = 0x10;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    // The first filter, opened with 0x10, puts the 625-line range first.
    device.Open(0);
    device.Settings().AnalogVideoDecoderStandardProperty = 0;
    KSFILTER* filter = device.Open(0);
    EXPECT_EQ(Offered(filter->Descriptor->PinDescriptors[CapturePinVideo], 0, 2),
              (std::vector<std::string>{"720x576/625", "720x480/525"}));
    // Refresh reads the current standard property, which is now 0.
    RefreshRangesForStandard(filter);
    EXPECT_EQ(Offered(filter->Descriptor->PinDescriptors[CapturePinVideo], 0, 2),
              (std::vector<std::string>{"720x576/625", "720x480/525"}));
}

// The customized first record carries the timing and sizes of its own standard, not those of the
// range it replaces.
TEST_F(DriverTest, CustomizedRecordCarriesItsOwnRates) {
    DriverDevice device({0x7E31, 0xE100});
    device.Settings().AnalogVideoDecoderStandardProperty = 0x10;
    device.Settings().CustomAnalogVideoCustomizedResolutionAsDefaultProperty = 1;
    device.Settings().CustomAnalogVideoCustomizedResolutionProperty = (1280u << 16) | 720;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = device.Open(0);
    const auto& first =
        AsVideo(filter->Descriptor->PinDescriptors[CapturePinVideo].PinDescriptor.DataRanges[0]);
    EXPECT_EQ(first.VideoInfoHeader.AvgTimePerFrame, 400000);
    EXPECT_EQ(first.ConfigCaps.VideoStandard, KS_AnalogVideo_625_Lines);
    // 1280 * 720 * 16 * 25 = 368640000.
    EXPECT_EQ(first.ConfigCaps.MinBitsPerSecond, 1280 * 720 * 16 * 25);
    // At 2 bytes per pixel, 1280 * 720 * 2 = 1843200.
    EXPECT_EQ(first.VideoInfoHeader.bmiHeader.biSizeImage, 1280u * 720 * 2);
}

// Ranges 2 and 3 depend on the animation clip flag of the active sub-channel. When the channel
// number falls outside the flag table, they stay 1920x1080.
TEST_F(DriverTest, HdOemPOffersUhdWithAnAnimationClip) {
    DriverDevice device({0x7E3F, 0x7160});
    device.Settings().CustomCompanyOemPProperty = 1;
    device.Settings().CustomAnalogActiveSubChannelNumberProperty = 2;
    // The flag is set for sub-channel 2, which matches the active channel set just above.
    device.Settings().CustomAnalogVideoAnimationClipProperty[2] = 1;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = device.Open(0);
    EXPECT_EQ(Offered(filter->Descriptor->PinDescriptors[CapturePinVideo], 2, 2),
              (std::vector<std::string>{"3840x2160/525", "3840x2160/625"}));
    device.Settings().CustomAnalogActiveSubChannelNumberProperty = 40;  // beyond the channel table
    // Opening again shows that each new filter re-reads the channel setting.
    filter = device.Open(0);
    EXPECT_EQ(Offered(filter->Descriptor->PinDescriptors[CapturePinVideo], 2, 2),
              (std::vector<std::string>{"1920x1080/525", "1920x1080/625"}));
}

struct AudioEditCase {
    const char* name;
    Identity id;
    // Applied before Start so that the audio filter is created with these settings.
    std::function<void(CDevice&)> settings;
    std::vector<std::string> offered;
};

class AudioEdits : public DriverTest, public ::testing::WithParamInterface<AudioEditCase> {};

// The audio capture filter is found by its GUID, and its capture pin is read from the filter's own
// descriptor.
TEST_P(AudioEdits, HdAudioBoardsEditTheirAudioPin) {
    const AudioEditCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* audio = device.OpenFirst(DriverGuidAudioCaptureFilter);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(OfferedAudio(audio->Descriptor->PinDescriptors[AudioFilterPinCapture]), c.offered);
}

// OEM T narrows the pin to 44100. DirectSound patch 1 and patch 3 both give four entries, with
// 48000 listed twice. Adding U-stream to patch 1 keeps a single 48000 entry. The four-value
// identity and board 7021 ignore OEM T.
INSTANTIATE_TEST_SUITE_P(
    Boards, AudioEdits,
    ::testing::Values(AudioEditCase{"OemT",
                                    {0x7E3F, 0x7160},
                                    [](CDevice& d) { d.CustomCompanyOemTProperty = 1; },
                                    {"2ch/16/44100"}},
                      AudioEditCase{"Patch3",
                                    {0x7E3F, 0x7160},
                                    [](CDevice& d) { d.CustomAnalogAudioDirectSoundPatchProperty = 3; },
                                    {"2ch/16/48000", "2ch/16/48000", "2ch/16/44100", "2ch/16/32000"}},
                      AudioEditCase{"Patch1",
                                    {0x7E3F, 0x7160},
                                    [](CDevice& d) { d.CustomAnalogAudioDirectSoundPatchProperty = 1; },
                                    {"2ch/16/48000", "2ch/16/48000", "2ch/16/44100", "2ch/16/32000"}},
                      AudioEditCase{"Patch1UStream",
                                    {0x7E3F, 0x7160},
                                    [](CDevice& d) {
                                        d.CustomAnalogAudioDirectSoundPatchProperty = 1;
                                        d.CustomAnalogVideoUStreamPatchProperty = 1;
                                    },
                                    {"2ch/16/48000"}},
                      AudioEditCase{"ExcludedVariant",
                                    {0x7E41, 0x0100, 0xA1, 0x02},
                                    [](CDevice& d) { d.CustomCompanyOemTProperty = 1; },
                                    {"2ch/16/48000"}},
                      AudioEditCase{"NotHdAudio",
                                    {0x7E43, 0x7021},
                                    [](CDevice& d) { d.CustomCompanyOemTProperty = 1; },
                                    {"2ch/16/48000"}}),
    [](const auto& param) { return std::string(param.param.name); });

struct RefreshCase {
    const char* name;
    Identity id;
    // Applied before Start, while the standard below is written only after the filter exists.
    std::function<void(CDevice&)> settings;
    ULONG standard;
    std::vector<std::string> first;
    ULONG count;
};

class Refresh : public DriverTest, public ::testing::WithParamInterface<RefreshCase> {};

// Writes the standard after the filter is open, then refresh rewrites the open filter's first
// ranges.
TEST_P(Refresh, StandardChangeRewritesTheFirstRanges) {
    const RefreshCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    ASSERT_TRUE(NT_SUCCESS(device.Start()));
    KSFILTER* filter = device.Open(0);
    device.Settings().AnalogVideoDecoderStandardProperty = c.standard;
    RefreshRangesForStandard(filter);
    const KSPIN_DESCRIPTOR_EX& capture = filter->Descriptor->PinDescriptors[CapturePinVideo];
    // Compares as many leading entries as the case lists. The decoder and 6521 cases check their
    // whole rewritten block.
    EXPECT_EQ(Offered(capture, 0, static_cast<ULONG>(c.first.size())), c.first);
    EXPECT_EQ(capture.PinDescriptor.DataRangesCount, c.count);
}

// The HD board keeps its 525-first pair even after a switch to 625. With OEM C the pair becomes
// 704-wide, and the Skype patch again leaves two 800x600 ranges.
INSTANTIATE_TEST_SUITE_P(
    Models, Refresh,
    ::testing::Values(
        RefreshCase{"Uyvy6010", {0x7E3B, 0x6010}, kNoSettings, 0x10, {"704x576/625", "704x480/525"}, 10},
        RefreshCase{"Yv125864", {0x7E3A, 0x5864}, kNoSettings, 0x1, {"704x480/525", "704x576/625"}, 12},
        RefreshCase{"DecoderToPal",
                    {0x7E31, 0x6520},
                    kNoSettings,
                    0x10,
                    {"720x576/625", "704x576/625", "640x576/625", "360x288/625", "352x288/625", "320x288/625",
                     "256x288/625", "176x144/625"},
                    8},
        RefreshCase{"PalBoard6521WritesEightOffersSeven",
                    {0x7E31, 0x6521},
                    kNoSettings,
                    0x1,
                    {"720x480/525", "704x480/525", "640x480/525", "360x240/525", "352x240/525", "320x240/525",
                     "256x240/525"},
                    7},
        RefreshCase{"DecoderSkype",
                    {0x7E31, 0x6520},
                    [](CDevice& d) { d.CustomAnalogVideoSkypePatchProperty = 1; },
                    0x10,
                    {"800x600/525", "800x600/625"},
                    2},
        RefreshCase{
            "HdKeepsItsPair", {0x7E3F, 0x7160}, kNoSettings, 0x10, {"720x480/525", "720x576/625"}, 28},
        RefreshCase{"OtherModelCandidatePair",
                    {0x7E31, 0xE100},
                    [](CDevice& d) { d.CustomCompanyOemCProperty = 1; },
                    0x10,
                    {"704x576/625", "704x480/525"},
                    28}),
    [](const auto& param) { return std::string(param.param.name); });

// The refresh rewrites the shared g_SdRangeList itself. On board 6521 it writes one entry past the
// seven ranges the pin offers, which this test reads back directly.
TEST_F(DriverTest, PalBoardRefreshReachesTheEighthEntry) {
    DriverDevice device({0x7E31, 0x6521});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = device.Open(0);
    device.Settings().AnalogVideoDecoderStandardProperty = 0x1;
    RefreshRangesForStandard(filter);
    EXPECT_EQ(Describe(g_SdRangeList[7]), "176x120/525");
}

}  // namespace
}  // namespace streaming_test
