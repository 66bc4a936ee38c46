// Format negotiation of the output pins: intersections of the caller's range with ours (the
// buffer-size handshake, equality tests, the produced formats) and SetDataFormat with its framing.
#include <cstring>
#include <vector>

#include "driver/core/DriverGuids.h"
#include "driver/streaming/Negotiation.h"
#include "driver/streaming/PinTemplates.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/KsGuids.h"
#include "tests/streaming/driver_device.h"

namespace streaming_test {
namespace {

// A range or format as bytes, 8-byte aligned.
struct Bytes {
    // The bytes live in LONGLONG words so a copied range or format starts 8-byte aligned and can
    // be cast to the KS structures. `size` is the byte count handed to the callee, and it may be
    // smaller than what `words` holds.
    std::vector<LONGLONG> words;
    ULONG size = 0;

    // Rounds up to whole words and zeroes them first, so any tail bytes past `size` read as zero.
    // For example, the 82-byte audio range takes 11 words (88 bytes), and its last 6 bytes are
    // zero.
    static Bytes Of(const void* data, ULONG size) {
        Bytes b;
        b.size = size;
        b.words.assign((size + 7) / 8, 0);
        std::memcpy(b.words.data(), data, size);
        return b;
    }
    // Reinterprets the start of the buffer with no size check, so the chosen layout has to fit
    // inside `words`.
    template <typename T>
    T* As() {
        return reinterpret_cast<T*>(words.data());
    }
    KSDATAFORMAT* Header() { return As<KSDATAFORMAT>(); }
};

// Reads the range exactly as the opened filter announces it on `pin`, with no bounds check on
// `pin` or `index`.
const KSDATARANGE* RangeOf(const KSFILTER* filter, ULONG pin, ULONG index) {
    return filter->Descriptor->PinDescriptors[pin].PinDescriptor.DataRanges[index];
}

// Copies `FormatSize` bytes, so a test can edit the caller's range without touching the filter's
// own range.
Bytes CopyOfRange(const KSFILTER* filter, ULONG pin, ULONG index) {
    const KSDATARANGE* range = RangeOf(filter, pin, index);
    return Bytes::Of(range, range->FormatSize);
}

// Holds the status from `IntersectPin`, the size it reported (the size needed, or the size
// written) and the bytes of the produced format.
struct Outcome {
    NTSTATUS status;
    ULONG size;
    Bytes format;
};

// Allocates bufferSize/8+1 words, so 152 becomes 20 words and 0 still becomes 1 word. A
// `bufferSize` of 0 passes a null data pointer, which is the size-query form of the handshake.
Outcome Intersect(KSFILTER* filter, ULONG pin, Bytes& caller, ULONG bufferSize = 1024) {
    Outcome out{STATUS_UNSUCCESSFUL, 0, {}};
    out.format.words.assign(bufferSize / 8 + 1, 0);
    out.status = kv::ks::IntersectPin(filter, pin, caller.words.data(), caller.size, bufferSize,
                                      bufferSize == 0 ? nullptr : out.format.words.data(), &out.size);
    // Trims the format to the reported size, so `CreatePin` later receives exactly the length the
    // intersection produced.
    out.format.size = out.size;
    return out;
}

// Reads the first framing item of the pin's own descriptor. Tests compare it with the filter's
// template to see whether the pin framing was resized.
const KS_FRAMING_ITEM& Framing(const KSPIN* pin) {
    return pin->Descriptor->AllocatorFraming->FramingItem[0];
}

// Inherits `DriverTest`, so the driver globals are reset before each test.
class Negotiation : public DriverTest {
  protected:
    // 7E31:E100: template video and audio capture filters.
    KSFILTER* OpenVideo(DriverDevice& device) { return device.OpenFirst(DriverGuidVideoCaptureFilter); }
};

// Index of the SD list range 640x480/525 (pair 3).
constexpr ULONG kRange640x480 = 6;

// `settings` runs before `Start`, because `Start` applies the settings adjustments to the
// templates. `size` is the expected `FormatSize` of the produced format.
struct HandshakeCase {
    const char* name;
    Identity id;
    std::function<void(CDevice&)> settings;
    ULONG pin;
    ULONG range;
    ULONG size;
};

class Handshake : public Negotiation, public ::testing::WithParamInterface<HandshakeCase> {};

// Walks the three-step handshake. A zero buffer gets `STATUS_BUFFER_OVERFLOW` with the needed
// size, a buffer 8 bytes short gets `STATUS_BUFFER_TOO_SMALL` with the same size, and an exact
// buffer succeeds. For VideoInfo the three buffer sizes are 0, 144 and 152.
TEST_P(Handshake, ZeroBufferAsksForTheFormatSize) {
    const HandshakeCase& c = GetParam();
    DriverDevice device(c.id);
    c.settings(device.Settings());
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, c.pin, c.range);
    const Outcome none = Intersect(filter, c.pin, caller, 0);
    EXPECT_EQ(none.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(none.size, c.size);
    // Taking 8 off keeps the short buffer a whole number of words for the sizes that are multiples
    // of 8. For the audio case it is 82-8=74.
    const Outcome shortBuffer = Intersect(filter, c.pin, caller, c.size - 8);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer.size, c.size);
    Outcome full = Intersect(filter, c.pin, caller, c.size);
    EXPECT_EQ(full.status, STATUS_SUCCESS);
    EXPECT_EQ(full.size, c.size);
    EXPECT_EQ(full.format.Header()->FormatSize, c.size);
}

// A no-op for the cases that run on the default settings.
const auto kNoSettings = [](CDevice&) {};

// The expected sizes per layout are 152 for VideoInfo, 176 for VideoInfo2, 200 for MPEG-2, 82 for
// audio and 112 for VBI. The VideoInfo2 case needs the OEM Y setting on 7E3F:7160 and uses range
// 18. The MPEG-2 case uses range 8 of the encoder.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Handshake,
    ::testing::Values(HandshakeCase{"VideoInfo", {0x7E31, 0xE100}, kNoSettings, CapturePinVideo, 0, 152},
                      HandshakeCase{"VideoInfo2",
                                    {0x7E3F, 0x7160},
                                    [](CDevice& d) { d.CustomCompanyOemYProperty = 1; },
                                    CapturePinVideo,
                                    18,
                                    176},
                      HandshakeCase{"Mpeg2Video", {0x7E3D, 0xA04C}, kNoSettings, CapturePinVideo, 8, 200},
                      HandshakeCase{"Audio", {0x7E31, 0xE100}, kNoSettings, CapturePinAudio, 0, 82},
                      HandshakeCase{"Vbi", {0x7E31, 0xE100}, kNoSettings, CapturePinVbi, 0, 112}),
    [](const auto& param) { return std::string(param.param.name); });

// Caller ranges derived from one of ours, with one change, against a VideoInfo and an MPEG-2 pin.
struct VideoCase {
    // The same `change` is applied to both callers. `videoInfo` and `mpeg2` are the expected
    // statuses on each pin, because the two pins do not compare the same fields.
    const char* name;
    std::function<void(Bytes&)> change;
    NTSTATUS videoInfo;
    NTSTATUS mpeg2;
};

class VideoMatch : public Negotiation, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(VideoMatch, EqualityOfTheDefiningFields) {
    const VideoCase& c = GetParam();
    // Both devices live in one test with no `ResetDriverGlobals` between them. The encoder's
    // `Start` therefore advances the counters from where the first device left them.
    DriverDevice sd({0x7E31, 0xE100});
    ASSERT_EQ(sd.Start(), STATUS_SUCCESS);
    KSFILTER* videoInfo = OpenVideo(sd);
    Bytes caller = CopyOfRange(videoInfo, CapturePinVideo, kRange640x480);
    c.change(caller);
    EXPECT_EQ(Intersect(videoInfo, CapturePinVideo, caller).status, c.videoInfo);

    DriverDevice encoder({0x7E3D, 0xA04C});
    ASSERT_EQ(encoder.Start(), STATUS_SUCCESS);
    KSFILTER* mpeg2 = OpenVideo(encoder);
    Bytes mpegCaller = CopyOfRange(mpeg2, CapturePinVideo, 12);  // H264 640x480/525
    c.change(mpegCaller);
    EXPECT_EQ(Intersect(mpeg2, CapturePinVideo, mpegCaller).status, c.mpeg2);
}

// A changed frame-interval bound or temporal-compression flag is refused only by the VideoInfo
// pin, and the MPEG-2 pin still matches. Subtype, major type, width and size changes are refused
// by both pins.
INSTANTIATE_TEST_SUITE_P(
    Fields, VideoMatch,
    ::testing::Values(
        VideoCase{"Unchanged", [](Bytes&) {}, STATUS_SUCCESS, STATUS_SUCCESS},
        VideoCase{"OtherFrameIntervalBound",
                  [](Bytes& b) { b.As<KS_DATARANGE_VIDEO>()->ConfigCaps.MaxFrameInterval += 1; },
                  STATUS_NO_MATCH, STATUS_SUCCESS},
        VideoCase{"OtherTemporalFlag",
                  [](Bytes& b) { b.As<KS_DATARANGE_VIDEO>()->bTemporalCompression ^= 1; }, STATUS_NO_MATCH,
                  STATUS_SUCCESS},
        VideoCase{"OtherSubtype", [](Bytes& b) { b.Header()->SubFormat = KSDATAFORMAT_SUBTYPE_RGB24; },
                  STATUS_NO_MATCH, STATUS_NO_MATCH},
        VideoCase{"OtherMajorType", [](Bytes& b) { b.Header()->MajorFormat = KSDATAFORMAT_TYPE_AUDIO; },
                  STATUS_NO_MATCH, STATUS_NO_MATCH},
        VideoCase{"OtherWidth",
                  [](Bytes& b) {
                      // `Specifier` tells the two layouts apart. The bitmap header sits at a
                      // different offset in a VideoInfo range than in an MPEG-2 range, so the
                      // width is written where each layout keeps it.
                      if (b.Header()->Specifier == FORMAT_VideoInfo) {
                          b.As<KS_DATARANGE_VIDEO>()->VideoInfoHeader.bmiHeader.biWidth = 641;
                      } else {
                          b.As<KS_DATARANGE_MPEG2_VIDEO>()->VideoInfoHeader.hdr.bmiHeader.biWidth = 641;
                      }
                  },
                  STATUS_NO_MATCH, STATUS_NO_MATCH},
        VideoCase{"LargerThanOurs",
                  [](Bytes& b) { b.Header()->FormatSize += 8, b.size += 8, b.words.push_back(0); },
                  STATUS_NO_MATCH, STATUS_NO_MATCH},
        // A header that claims a video range but is only 64 bytes long is refused, not read past.
        VideoCase{"HeaderOnly", [](Bytes& b) { b.Header()->FormatSize = sizeof(KSDATAFORMAT), b.size = 64; },
                  STATUS_NO_MATCH, STATUS_NO_MATCH}),
    [](const auto& param) { return std::string(param.param.name); });

// The image is 640x480 at 2 bytes per pixel, so both `SampleSize` and `biSizeImage` are 614400.
// `AvgTimePerFrame` is 166833 hundred-nanosecond units, about 16.7 ms per frame.
TEST_F(Negotiation, VideoInfoFormatCarriesTheImageSize) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinVideo, kRange640x480);
    Outcome out = Intersect(filter, CapturePinVideo, caller);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    const auto* format = out.format.As<KS_DATAFORMAT_VIDEOINFOHEADER>();
    EXPECT_EQ(format->DataFormat.FormatSize, 152u);
    EXPECT_EQ(format->DataFormat.SampleSize, 640u * 480 * 2);
    EXPECT_EQ(format->VideoInfoHeader.bmiHeader.biSizeImage, 640u * 480 * 2);
    EXPECT_EQ(format->VideoInfoHeader.bmiHeader.biWidth, 640);
    EXPECT_EQ(format->VideoInfoHeader.AvgTimePerFrame, 166833);
    EXPECT_EQ(format->DataFormat.Specifier, FORMAT_VideoInfo);
}

// Calls the handler directly to hand it our own range edited to a top-down height of -480. The
// image size must still come out positive: 640*480*2 = 614400.
TEST_F(Negotiation, TopDownPictureHasThePositiveImageSize) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes ours = CopyOfRange(filter, CapturePinVideo, kRange640x480);
    ours.As<KS_DATARANGE_VIDEO>()->VideoInfoHeader.bmiHeader.biHeight = -480;
    // The caller is a copy of the edited range, so both sides carry the same negative height and
    // no other field differs.
    Bytes caller = ours;
    // 152 bytes is exactly the VideoInfo format size, so the handler needs no size query.
    alignas(8) unsigned char buffer[152];
    ULONG size = 0;
    ASSERT_EQ(VideoIntersectHandler(filter, nullptr, nullptr, caller.Header(), ours.Header(), sizeof(buffer),
                                    buffer, &size),
              STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(buffer)->VideoInfoHeader.bmiHeader.biSizeImage,
              640u * 480 * 2);
}

// Each iteration builds and starts a new device. The reset inside the loop gives each one counters
// from 0, because the fixture resets only once per test.
TEST_F(Negotiation, VideoInfo2FollowsTheInterleavedSetting) {
    for (ULONG interleaved : {0u, 1u}) {
        ResetDriverGlobals();
        DriverDevice device({0x7E3F, 0x7160});
        device.Settings().CustomCompanyOemYProperty = 1;
        device.Settings().CustomAnalogVideoInterleavedProperty = interleaved;
        ASSERT_EQ(device.Start(), STATUS_SUCCESS);
        KSFILTER* filter = OpenVideo(device);
        Bytes caller = CopyOfRange(filter, CapturePinVideo, 18);
        Outcome out = Intersect(filter, CapturePinVideo, caller);
        ASSERT_EQ(out.status, STATUS_SUCCESS);
        const auto* format = out.format.As<KS_DATAFORMAT_VIDEOINFOHEADER2>();
        // The interlace flags are 5 when the interleaved setting is on and 0 when it is off. The
        // image size is 1920*1080*2 = 4147200 either way.
        EXPECT_EQ(format->VideoInfoHeader2.dwInterlaceFlags, interleaved ? 5u : 0u);
        EXPECT_EQ(format->VideoInfoHeader2.bmiHeader.biSizeImage, 1920u * 1080 * 2);
    }
}

// Pairs the profile and level settings with the `dwProfile` and `dwLevel` expected in the MPEG-2
// header.
struct EncoderCase {
    ULONG profile;
    ULONG level;
    ULONG dwProfile;
    ULONG dwLevel;
};

class EncoderSettings : public Negotiation, public ::testing::WithParamInterface<EncoderCase> {};

// Only index 0 of the per-channel profile and level arrays is set. The bit rate of 12000000, the
// image size of 640*480*3 = 921600 and the `SampleSize` of 0 stay fixed whatever the settings.
TEST_P(EncoderSettings, Mpeg2FormatTakesProfileAndLevelOfChannelZero) {
    const EncoderCase& c = GetParam();
    DriverDevice device({0x7E3D, 0xA04C});
    device.Settings().CustomEncoderVideoProfileProperty[0] = c.profile;
    device.Settings().CustomEncoderVideoLevelProperty[0] = c.level;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinVideo, 12);
    Outcome out = Intersect(filter, CapturePinVideo, caller);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    const auto& mpeg = out.format.As<KS_DATAFORMAT_MPEG2VIDEO>()->MpegVideoInfoHeader2;
    EXPECT_EQ(mpeg.dwProfile, c.dwProfile);
    EXPECT_EQ(mpeg.dwLevel, c.dwLevel);
    EXPECT_EQ(mpeg.hdr.dwBitRate, 12000000u);
    EXPECT_EQ(mpeg.hdr.bmiHeader.biSizeImage, 640u * 480 * 3);
    EXPECT_EQ(out.format.Header()->SampleSize, 0u);
}

// Profile 1 gives 2 with or without the 0x08000000 bit, and profiles 0, 3 and 7 all give 4. Levels
// 41 with that bit and 99 both give 12.
INSTANTIATE_TEST_SUITE_P(Table, EncoderSettings,
                         ::testing::Values(EncoderCase{1, 9, 2, 1}, EncoderCase{2, 10, 3, 0},
                                           EncoderCase{0, 31, 4, 9}, EncoderCase{1 | 0x08000000, 52, 2, 16},
                                           EncoderCase{7, 41 | 0x08000000, 4, 12},
                                           EncoderCase{3, 99, 4, 12}));

// `change` edits the caller's audio range. The channel, block-align and byte-rate fields are
// checked only when `status` is a success.
struct AudioCase {
    const char* name;
    std::function<void(KSDATARANGE_AUDIO&)> change;
    NTSTATUS status;
    USHORT channels;
    USHORT blockAlign;
    ULONG bytesPerSecond;
};

class AudioMatch : public Negotiation, public ::testing::WithParamInterface<AudioCase> {};

// Caller maximums can lower ours. Same gives 2 channels × 2 bytes = block 4, and 192000 bytes/s is
// 48000 blocks a second. Mono halves this to block 2 and 96000.
TEST_P(AudioMatch, CallerMaximumsLowerOurs) {
    const AudioCase& c = GetParam();
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinAudio, 0);
    c.change(*caller.As<KSDATARANGE_AUDIO>());
    Outcome out = Intersect(filter, CapturePinAudio, caller);
    ASSERT_EQ(out.status, c.status);
    if (NT_SUCCESS(c.status)) {
        WAVEFORMATEX wave;
        // The WAVEFORMATEX follows the 64-byte KSDATAFORMAT header. Its 18 bytes end at 82, which
        // is the audio format size, and `memcpy` reads them without relying on alignment.
        std::memcpy(&wave, reinterpret_cast<unsigned char*>(out.format.words.data()) + 64, sizeof(wave));
        EXPECT_EQ(wave.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wave.nChannels, c.channels);
        EXPECT_EQ(wave.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wave.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(wave.cbSize, 0u);
    }
}

// A wider rate span of 8000 to 96000 still yields 192000, but a caller maximum of 47999 cannot
// reach 48000 and fails. Asking for 8 channels, 8 bits only, or a `FormatSize` of 84 instead of 82
// also fails.
INSTANTIATE_TEST_SUITE_P(
    Requests, AudioMatch,
    ::testing::Values(AudioCase{"Same", [](KSDATARANGE_AUDIO&) {}, STATUS_SUCCESS, 2, 4, 192000},
                      AudioCase{"Mono", [](KSDATARANGE_AUDIO& r) { r.MaximumChannels = 1; }, STATUS_SUCCESS,
                                1, 2, 96000},
                      AudioCase{"WiderRates",
                                [](KSDATARANGE_AUDIO& r) {
                                    r.MinimumSampleFrequency = 8000;
                                    r.MaximumSampleFrequency = 96000;
                                },
                                STATUS_SUCCESS, 2, 4, 192000},
                      AudioCase{"LowerMaximumRate",
                                [](KSDATARANGE_AUDIO& r) {
                                    r.MinimumSampleFrequency = 8000;
                                    r.MaximumSampleFrequency = 47999;
                                },
                                STATUS_NO_MATCH, 0, 0, 0},
                      AudioCase{"MoreChannels", [](KSDATARANGE_AUDIO& r) { r.MaximumChannels = 8; },
                                STATUS_NO_MATCH, 0, 0, 0},
                      AudioCase{"EightBitsOnly",
                                [](KSDATARANGE_AUDIO& r) {
                                    r.MinimumBitsPerSample = 8;
                                    r.MaximumBitsPerSample = 8;
                                },
                                STATUS_NO_MATCH, 0, 0, 0},
                      AudioCase{"OtherSize", [](KSDATARANGE_AUDIO& r) { r.DataRange.FormatSize = 84; },
                                STATUS_NO_MATCH, 0, 0, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Negotiation, VbiFormatCopiesOurLines) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinVbi, 0);
    Outcome out = Intersect(filter, CapturePinVbi, caller);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    const auto* format = out.format.As<KS_DATAFORMAT_VBIINFOHEADER>();
    EXPECT_EQ(format->VBIInfoHeader.StartLine, 6u);
    EXPECT_EQ(format->VBIInfoHeader.BufferSize, 25920u);
    // Another start line is another range; so is a caller range shorter than the layout.
    caller.As<KS_DATARANGE_VIDEO_VBI>()->VBIInfoHeader.StartLine = 7;
    EXPECT_EQ(Intersect(filter, CapturePinVbi, caller).status, STATUS_NO_MATCH);
    // The full range is copied, then both the declared size and the passed size are cut to 200
    // bytes, below the range's own length.
    Bytes shortRange = CopyOfRange(filter, CapturePinVbi, 0);
    shortRange.Header()->FormatSize = 200;
    shortRange.size = 200;
    EXPECT_EQ(Intersect(filter, CapturePinVbi, shortRange).status, STATUS_NO_MATCH);
}

// ---------------------------------------------------------------------------------------------
// SetDataFormat

// Intersects with range `index` of `pin` and creates the pin with the format that came out.
NTSTATUS CreateWithRange(KSFILTER* filter, ULONG pin, ULONG index, KSPIN** created,
                         const std::function<void(Bytes&)>& change = {}) {
    // The caller starts as our own range, so the intersection normally succeeds. `change` edits
    // the produced format, not the caller, before the pin is created.
    Bytes caller = CopyOfRange(filter, pin, index);
    Outcome out = Intersect(filter, pin, caller);
    // A failed intersection returns before `CreatePin`, so `*created` is left as the caller set
    // it.
    if (!NT_SUCCESS(out.status)) {
        return out.status;
    }
    if (change) {
        change(out.format);
    }
    return kv::ks::CreatePin(filter, pin, out.format.words.data(), out.format.size, created);
}

// A queue setting of 0 keeps the template's 10 frames, and 4 gives 4 frames. The frame size is
// 614400 in both cases and the stepping is 0. Globals are reset per iteration because each
// iteration starts a new device.
TEST_F(Negotiation, VideoFramingIsTenFramesOfTheImage) {
    for (ULONG queued : {0u, 4u}) {
        ResetDriverGlobals();
        DriverDevice device({0x7E31, 0xE100});
        device.Settings().CustomAnalogVideoQueueBufferSizeProperty = queued;
        ASSERT_EQ(device.Start(), STATUS_SUCCESS);
        KSFILTER* filter = OpenVideo(device);
        KSPIN* pin = nullptr;
        ASSERT_EQ(CreateWithRange(filter, CapturePinVideo, kRange640x480, &pin), STATUS_SUCCESS);
        EXPECT_EQ(Framing(pin).Frames, queued == 0 ? 10u : queued);
        EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, 640u * 480 * 2);
        EXPECT_EQ(Framing(pin).PhysicalRange.MinFrameSize, 640u * 480 * 2);
        EXPECT_EQ(Framing(pin).FramingRange.Range.Stepping, 0u);
        // The filter's own pin descriptor keeps the template framing.
        EXPECT_EQ(filter->Descriptor->PinDescriptors[CapturePinVideo].AllocatorFraming->FramingItem[0].Frames,
                  10u);
    }
}

// A `biSizeImage` of 614402 no longer equals 640*480*2, so `CreatePin` refuses it and no pin is
// returned.
TEST_F(Negotiation, VideoFormatWithAnotherImageSizeIsRefused) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    KSPIN* pin = nullptr;
    EXPECT_EQ(
        CreateWithRange(filter, CapturePinVideo, kRange640x480, &pin,
                        [](Bytes& f) {
                            f.As<KS_DATAFORMAT_VIDEOINFOHEADER>()->VideoInfoHeader.bmiHeader.biSizeImage += 2;
                        }),
        STATUS_NO_MATCH);
    EXPECT_EQ(pin, nullptr);
}

// The MPEG-2 image size must be nonzero and at most 640*480*3 = 921600, so 0 and 921601 fail. An
// accepted 200000 becomes the pin's maximum frame size.
TEST_F(Negotiation, Mpeg2FormatBuffersAreBoundedByThePicture) {
    DriverDevice device({0x7E3D, 0xA04C});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    KSPIN* pin = nullptr;
    const auto imageSize = [](ULONG size) {
        return [size](Bytes& f) {
            f.As<KS_DATAFORMAT_MPEG2VIDEO>()->MpegVideoInfoHeader2.hdr.bmiHeader.biSizeImage = size;
        };
    };
    EXPECT_EQ(CreateWithRange(filter, CapturePinVideo, 12, &pin, imageSize(0)), STATUS_NO_MATCH);
    EXPECT_EQ(CreateWithRange(filter, CapturePinVideo, 12, &pin, imageSize(640 * 480 * 3 + 1)),
              STATUS_NO_MATCH);
    ASSERT_EQ(CreateWithRange(filter, CapturePinVideo, 12, &pin, imageSize(200000)), STATUS_SUCCESS);
    EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, 200000u);
}

// The intersection and `CreatePin` apply different rules to the same stereo range. Mono comes out
// of the intersection (as in `AudioMatch` Mono) but is refused as a connection format.
TEST_F(Negotiation, MonoFromTheStereoRangeIsIntersectedButNotAccepted) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinAudio, 0);
    caller.As<KSDATARANGE_AUDIO>()->MaximumChannels = 1;
    Outcome out = Intersect(filter, CapturePinAudio, caller);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    KSPIN* pin = nullptr;
    EXPECT_EQ(kv::ks::CreatePin(filter, CapturePinAudio, out.format.words.data(), out.size, &pin),
              STATUS_NO_MATCH);
}

// `patch` is the DirectSound patch setting and `frameSize` is the expected maximum frame size in
// bytes.
struct AudioFramingCase {
    const char* name;
    Identity id;
    ULONG patch;
    ULONG frameSize;
};

class AudioFraming : public Negotiation, public ::testing::WithParamInterface<AudioFramingCase> {};

// Opens the separate audio capture filter and its capture pin, not the video filter's audio pin.
// 1920 bytes is 10 ms at 192000 bytes/s, and 9600 is 50 ms. The 6520 model gets 50 ms unless the
// patch setting is 2.
TEST_P(AudioFraming, ThirtyTwoFramesOfTenOrFiftyMilliseconds) {
    const AudioFramingCase& c = GetParam();
    DriverDevice device(c.id);
    device.Settings().CustomAnalogAudioDirectSoundPatchProperty = c.patch;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = device.OpenFirst(DriverGuidAudioCaptureFilter);
    // `OpenFirst` returns null when no factory has that use, so the test stops here instead of
    // dereferencing it.
    ASSERT_NE(filter, nullptr);
    KSPIN* pin = nullptr;
    ASSERT_EQ(CreateWithRange(filter, AudioFilterPinCapture, 0, &pin), STATUS_SUCCESS);
    EXPECT_EQ(Framing(pin).Frames, 32u);
    EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, c.frameSize);
}

INSTANTIATE_TEST_SUITE_P(Models, AudioFraming,
                         ::testing::Values(AudioFramingCase{"Plain", {0x7E31, 0xE100}, 0, 1920},
                                           AudioFramingCase{"Decoder", {0x7E31, 0x6520}, 0, 9600},
                                           AudioFramingCase{"DecoderPatched", {0x7E31, 0x6520}, 2, 1920}),
                         [](const auto& param) { return std::string(param.param.name); });

// Patches `nAvgBytesPerSec` inside the WAVEFORMATEX at offset 64. Zero and 0xFFFFFFFF are refused,
// and 192000, the rate the intersection produced, is accepted.
TEST_F(Negotiation, AudioFormatMustDescribeItsOwnByteRate) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    KSPIN* pin = nullptr;
    const auto byteRate = [](ULONG rate) {
        return [rate](Bytes& f) {
            auto* bytes = reinterpret_cast<unsigned char*>(f.words.data());
            std::memcpy(bytes + 64 + offsetof(WAVEFORMATEX, nAvgBytesPerSec), &rate, sizeof(rate));
        };
    };
    EXPECT_EQ(CreateWithRange(filter, CapturePinAudio, 0, &pin, byteRate(0)), STATUS_NO_MATCH);
    EXPECT_EQ(CreateWithRange(filter, CapturePinAudio, 0, &pin, byteRate(0xFFFFFFFF)), STATUS_NO_MATCH);
    EXPECT_EQ(CreateWithRange(filter, CapturePinAudio, 0, &pin, byteRate(192000)), STATUS_SUCCESS);
}

TEST_F(Negotiation, VbiFormatMustServeTheDecoderStandard) {
    struct Case {
        ULONG standard;
        // Each standard is accepted by one range: 0x10 by range 0, 0x1 and 0 by range 1. 0x1 with
        // range 0 and 0x11 with range 1 are refused.
        ULONG range;  // 0: 625-line, 1: 525-line
        NTSTATUS status;
    };
    for (const Case c :
         {Case{0x10, 0, STATUS_SUCCESS}, Case{0x1, 0, STATUS_NO_MATCH}, Case{0x1, 1, STATUS_SUCCESS},
          Case{0x11, 1, STATUS_NO_MATCH}, Case{0, 1, STATUS_SUCCESS}}) {
        // Reset per case, because each case starts a new device.
        ResetDriverGlobals();
        DriverDevice device({0x7E31, 0xE100});
        device.Settings().AnalogVideoDecoderStandardProperty = c.standard;
        ASSERT_EQ(device.Start(), STATUS_SUCCESS);
        KSFILTER* filter = OpenVideo(device);
        KSPIN* pin = nullptr;
        // On a mismatch the failure message names the standard and range of the failing case.
        EXPECT_EQ(CreateWithRange(filter, CapturePinVbi, c.range, &pin), c.status)
            << c.standard << "/" << c.range;
        // Framing is read only when a pin was created. It is 8 frames of 25920 bytes for range 0
        // and 17280 bytes for range 1.
        if (pin != nullptr) {
            EXPECT_EQ(Framing(pin).Frames, 8u);
            EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, c.range == 0 ? 25920u : 17280u);
        }
    }
}

// Under standard 0x10 range 0 would be accepted, so the refusal comes only from the buffer size of
// 1440 falling short of the 25920 the lines need.
TEST_F(Negotiation, VbiBufferMustHoldTheLines) {
    DriverDevice device({0x7E31, 0xE100});
    device.Settings().AnalogVideoDecoderStandardProperty = 0x10;
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    KSPIN* pin = nullptr;
    EXPECT_EQ(CreateWithRange(
                  filter, CapturePinVbi, 0, &pin,
                  [](Bytes& f) { f.As<KS_DATAFORMAT_VBIINFOHEADER>()->VBIInfoHeader.BufferSize = 1440; }),
              STATUS_NO_MATCH);
}

// Sets `KSSTATE_RUN` on the pin by hand. `SetPinDataFormat` then returns
// `STATUS_INVALID_DEVICE_STATE`, and the 152-byte format, the width of 640 and the framing all
// stay as they were. The state is put back to `STOP` before the device goes out of scope.
TEST_F(Negotiation, RunningVideoPinKeepsItsFormat) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    KSPIN* pin = nullptr;
    ASSERT_EQ(CreateWithRange(filter, CapturePinVideo, kRange640x480, &pin), STATUS_SUCCESS);
    const ULONG framedSize = Framing(pin).FramingRange.Range.MaxFrameSize;
    pin->DeviceState = KSSTATE_RUN;
    // The change is a stride of 1024 with the 640x480 picture kept in `rcSource` and `rcTarget`.
    Bytes wider = Bytes::Of(pin->ConnectionFormat, pin->ConnectionFormat->FormatSize);
    auto& vih = wider.As<KS_DATAFORMAT_VIDEOINFOHEADER>()->VideoInfoHeader;
    vih.bmiHeader.biWidth = 1024;
    vih.rcSource = {0, 0, 640, 480};
    vih.rcTarget = {0, 0, 640, 480};
    EXPECT_EQ(kv::ks::SetPinDataFormat(pin, wider.words.data(), wider.size), STATUS_INVALID_DEVICE_STATE);
    // A format too short for its layout fails the same way, unread.
    Bytes header = Bytes::Of(pin->ConnectionFormat, sizeof(KSDATAFORMAT));
    header.Header()->FormatSize = sizeof(KSDATAFORMAT);
    EXPECT_EQ(kv::ks::SetPinDataFormat(pin, header.words.data(), header.size), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(pin->ConnectionFormat->FormatSize, 152u);
    EXPECT_EQ(reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(pin->ConnectionFormat)
                  ->VideoInfoHeader.bmiHeader.biWidth,
              640);
    EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, framedSize);
    pin->DeviceState = KSSTATE_STOP;
}

// With 1 armed before `CreatePin` and set back to 0 right after, only allocations inside this one
// creation are affected. The creation returns `STATUS_UNSUCCESSFUL` and no pin.
TEST_F(Negotiation, FailedFramingCopyKeepsTheOldFraming) {
    DriverDevice device({0x7E31, 0xE100});
    ASSERT_EQ(device.Start(), STATUS_SUCCESS);
    KSFILTER* filter = OpenVideo(device);
    Bytes caller = CopyOfRange(filter, CapturePinVideo, kRange640x480);
    Outcome out = Intersect(filter, CapturePinVideo, caller);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    KSPIN* pin = nullptr;
    kv::pool::FailNthAllocationOnThisThread(1);
    EXPECT_EQ(kv::ks::CreatePin(filter, CapturePinVideo, out.format.words.data(), out.size, &pin),
              STATUS_UNSUCCESSFUL);
    kv::pool::FailNthAllocationOnThisThread(0);
    EXPECT_EQ(pin, nullptr);
    // The filter's pin still announces the template framing, untouched by the half-done edit...
    const KSALLOCATOR_FRAMING_EX* framing =
        filter->Descriptor->PinDescriptors[CapturePinVideo].AllocatorFraming;
    // The filter's descriptor must still point at the shared `g_VideoFraming`, with 10 frames and
    // 829440 bytes.
    ASSERT_EQ(framing, &g_VideoFraming);
    EXPECT_EQ(framing->FramingItem[0].Frames, 10u);
    EXPECT_EQ(framing->FramingItem[0].FramingRange.Range.MaxFrameSize, 829440u);
    // ...and the next creation sizes its own copy.
    ASSERT_EQ(kv::ks::CreatePin(filter, CapturePinVideo, out.format.words.data(), out.size, &pin),
              STATUS_SUCCESS);
    // The successful creation points its pin at a framing other than `g_VideoFraming`, sized
    // 614400. The shared template keeps 829440.
    EXPECT_NE(pin->Descriptor->AllocatorFraming, &g_VideoFraming);
    EXPECT_EQ(Framing(pin).FramingRange.Range.MaxFrameSize, 640u * 480 * 2);
    EXPECT_EQ(g_VideoFraming.FramingItem[0].FramingRange.Range.MaxFrameSize, 829440u);
}

}  // namespace
}  // namespace streaming_test
