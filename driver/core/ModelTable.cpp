/*
 * Holds the per-model traits table, the smaller lookup tables and the functions that read them.
 * The smaller tables cover input capabilities, ProcAmp sets, numbering rules and
 * release/manufacturer pairs. ModelTraitsOf walks kModels from the top and returns the first row
 * whose vendor matches and whose masked product equals the row's product, so exact rows stay ahead
 * of family rows and narrower masks ahead of wider ones. Trait sets are built from shared
 * constexpr bases through With. Unlike the profile table, the first match wins here, and a model
 * with no row gets kUnknownModel.
 */
#include "driver/core/ModelTable.h"

#include "driver/core/ProcAmpDefaults.h"

namespace {

struct MODEL_ROW {
    USHORT Vendor;
    USHORT Product;
    USHORT ProductMask;  // 0xFFFF for one model; narrower for a family of product IDs
    MODEL_TRAITS Traits;
};

// A full mask makes a row match exactly one product ID.
constexpr USHORT EXACT = 0xFFFF;

// Profiles {multi, video, crossbar, encoder, audio}.
constexpr MODEL_PROFILE kSingleWithCrossbar = {0, 1, 1, 0, 1};
constexpr MODEL_PROFILE kSingleNoAudio = {0, 1, 1, 0, 0};
constexpr MODEL_PROFILE kMultiSingle = {1, 1, 0, 0, 1};
constexpr MODEL_PROFILE kVideoOnly = {1, 1, 0, 0, 0};
constexpr MODEL_PROFILE kAudioOnly = {1, 0, 0, 0, 1};
constexpr MODEL_PROFILE kEightChannels = {1, 8, 0, 0, 8};
constexpr MODEL_PROFILE kFourChannels = {1, 4, 0, 0, 4};
constexpr MODEL_PROFILE kFourVideo = {1, 4, 0, 0, 0};

// The USB 2.0 standard-definition decoder boards (the capture path this driver carries).
constexpr MODEL_TRAITS kSdDecoder = {
    .Profile = kSingleWithCrossbar,
    .Decoder = DecoderAnalog,
    .Power = PowerStepBits,
    .ProcAmp = ProcAmpDecoder,
    .VideoRanges = VideoRangesDecoder,
    .AudioRanges = AudioRangesStereo48,
    .StandardRanges = StandardRangesDecoder,
    .SdDecoderBoard = true,
    .StandardOnlyFlags = true,
    .PollsWhileUnpowered = true,
    .LongAudioFrames = true,
    .VbiTailRepair = true,
};

// Takes the base by value, so the lambda edits a copy and the named base constant stays unchanged.
// Being constexpr, it lets each derived set be a compile-time constant.
constexpr MODEL_TRAITS With(MODEL_TRAITS traits, auto change) {
    change(traits);
    return traits;
}

// Used by 7E31:6520 and 6526.
constexpr MODEL_TRAITS kSdDecoderExpanders = With(kSdDecoder, [](auto& t) { t.Gpio = GpioI2cExpanders; });
// 7E31:6521 only; it differs from the base in its video ranges and in not loading standard-only
// flags.
constexpr MODEL_TRAITS kSdDecoderPal = With(kSdDecoder, [](auto& t) {
    t.VideoRanges = VideoRangesPal7;
    t.StandardOnlyFlags = false;
});
// Used only by 7E31:6523, the one SD decoder variant without the analog decoder.
constexpr MODEL_TRAITS kSdPl4460Alone = With(kSdDecoder, [](auto& t) {
    t.Decoder = DecoderPl4460;
    t.Pl4460 = Pl4460Alone;
    t.ProcAmp = ProcAmpPl4460;
    t.PollsWhileUnpowered = false;
    t.NoVbiPin = true;
});
// 7E31:6524: the analog decoder stays, with the PL4460 beside it.
constexpr MODEL_TRAITS kSdDecoderAndPl4460 = With(kSdDecoder, [](auto& t) {
    t.Pl4460 = Pl4460BesideDecoder;
    t.NoVbiPin = true;
});
// 7E31:6525, matching its composite-only row in kCapabilities.
constexpr MODEL_TRAITS kSdDecoderBridgeGpio = With(kSdDecoder, [](auto& t) {
    t.Gpio = GpioBridgeRegisters;
    t.NoSVideoInput = true;
});
// 7E34:0532 only.
constexpr MODEL_TRAITS kSdDecoderNoVbiRepair = With(kSdDecoder, [](auto& t) {
    t.VbiTailRepair = false;
    t.AnalogInBoth = true;
});

// The decoder board without audio filter.
constexpr MODEL_TRAITS kDecoderNoAudio = {
    .Profile = kSingleNoAudio,
    .Decoder = DecoderAnalog,
    .Power = PowerStepBits,
    .VbiTailRepair = true,
};

// The older decoder boards: power controller ramp, 8 kHz mono audio.
constexpr MODEL_TRAITS kOldDecoder = {
    .Profile = kMultiSingle,
    .Decoder = DecoderAnalog,
    .Power = PowerRampController,
    .ProcAmp = ProcAmpDecoder,
    .VideoRanges = VideoRangesDecoder,
    .AudioRanges = AudioRangesMono8TwoPins,
    .StandardRanges = StandardRangesDecoder,
    .StandardOnlyFlags = true,
    .VbiTailRepair = true,
};

// Only the profile is set, so these boards have no decoder traits.
constexpr MODEL_TRAITS kCrossbarOnly = {.Profile = kSingleWithCrossbar};
constexpr MODEL_TRAITS kMulti = {.Profile = kMultiSingle};
constexpr MODEL_TRAITS kMultiHd = {.Profile = kMultiSingle, .HdCapture = true, .HdAudio = true};
constexpr MODEL_TRAITS kMultiHdVideo = {.Profile = kMultiSingle, .HdCapture = true};
constexpr MODEL_TRAITS kHd = {.HdCapture = true, .HdAudio = true};
// Empty like kUnknownModel, so these models look the same as an unlisted one.
constexpr MODEL_TRAITS kPinless = {};
constexpr MODEL_TRAITS kHiddenAudio = {
    .Profile = kAudioOnly,
    .AudioRanges = AudioRangesStereo48ByVariant,
    .HiddenByVariantBytes = true,
};
// The eight-channel capture boards. 7E41:0100 uses it without the variant-byte hiding.
constexpr MODEL_TRAITS kOemCaptureBoard = {
    .Profile = kEightChannels,
    .FilterScheme = SchemeOemCaptureBoard,
    .HdCapture = true,
    .HdAudio = true,
    .HiddenByVariantBytes = true,
};

// Exact rows first: the first matching row wins, so a model named here overrides its family row.
const MODEL_ROW kModels[] = {
    {0x7E31, 0x6520, EXACT, kSdDecoderExpanders},
    {0x7E31, 0x6521, EXACT, kSdDecoderPal},
    {0x7E31, 0x6522, EXACT, kSdDecoder},
    {0x7E31, 0x6523, EXACT, kSdPl4460Alone},
    {0x7E31, 0x6524, EXACT, kSdDecoderAndPl4460},
    {0x7E31, 0x6525, EXACT, kSdDecoderBridgeGpio},
    {0x7E31, 0x6526, EXACT, kSdDecoderExpanders},
    {0x7E36, 0x0411, EXACT, kSdDecoder},
    {0x7E35, 0x0195, EXACT, kSdDecoder},
    {0x7E35, 0x01D4, EXACT, kSdDecoder},
    {0x7E34, 0x0532, EXACT, kSdDecoderNoVbiRepair},
    {0x7E38, 0x5209, EXACT, kSdDecoder},
    {0x7E31, 0x652F, EXACT, kDecoderNoAudio},
    {0x7E37, 0x0408, EXACT, kOldDecoder},
    {0x7E31, 0xA100, EXACT, kOldDecoder},
    {0x7E31, 0xB100, EXACT, kOldDecoder},
    {0x7E31, 0xB104, EXACT, kOldDecoder},

    {0x7E31, 0xE100, EXACT, kCrossbarOnly},
    {0x7E31, 0xF100, EXACT, kCrossbarOnly},
    {0x7E31, 0x5520, EXACT, kCrossbarOnly},
    {0x7E31, 0x5521, EXACT, kCrossbarOnly},
    {0x7E37, 0x0400, EXACT, kCrossbarOnly},
    {0x7E37, 0x0091, EXACT, kCrossbarOnly},
    {0x7E45, 0x4008, EXACT, kCrossbarOnly},
    {0x7E31, 0x7230, EXACT, kCrossbarOnly},

    {0x7E31, 0xD530, EXACT, kMultiHd},
    {0x7E34, 0x0543, EXACT, kMultiHd},
    {0x7E33, 0x004F, EXACT, kMultiHd},
    {0x7E33, 0x005E, EXACT, kMultiHd},
    {0x7E33, 0x0074, EXACT, kMultiHd},
    {0x7E33, 0x0076, EXACT, kMultiHd},
    {0x7E33, 0x0068, EXACT, kMultiHd},
    {0x7E33, 0x0075, EXACT, kMultiHd},
    {0x7E33, 0x1164, EXACT, kMultiHd},
    {0x7E3E, 0x7219, EXACT, kMultiHd},
    {0x7E42, 0x0901, EXACT, kMultiHd},
    {0x7E3F, 0x7160, EXACT, With(kMultiHd, [](auto& t) { t.FilterScheme = SchemeCloneOrHidden; })},
    {0x7E3C, 0xA001, EXACT, With(kMultiHd, [](auto& t) { t.FilterScheme = SchemeClone; })},
    {0x7E3A, 0x2809, EXACT,
     With(kMulti,
          [](auto& t) {
              // 7E3A:2809 keeps the single per-instance video and audio filter pair, adding its
              // own filter scheme and the YV12 standard ranges.
              t.FilterScheme = SchemeSingleVariant;
              t.StandardRanges = StandardRangesYv12;
          })},
    {0x7E43, 0x7021, EXACT, kMultiHdVideo},
    {0x7E43, 0x7022, EXACT, kMultiHdVideo},
    {0x7E43, 0x7024, EXACT, kMultiHdVideo},
    {0x7E32, 0x0700, EXACT, kMultiHdVideo},
    {0x7E32, 0x0701, EXACT, kMultiHdVideo},
    {0x7E32, 0x0710, EXACT, With(kMultiHdVideo, [](auto& t) { t.HiddenWithoutRelease = true; })},
    {0x7E32, 0x0720, EXACT, With(kMultiHdVideo, [](auto& t) { t.HiddenWithoutRelease = true; })},
    {0x7E32, 0x0750, EXACT, With(kMultiHdVideo, [](auto& t) { t.HiddenWithoutRelease = true; })},
    {0x7E32, 0x0410, EXACT, With(kMultiHdVideo, [](auto& t) { t.HiddenWithoutRelease = true; })},

    {0x7E31, 0x1510, EXACT, kPinless},
    {0x7E31, 0x1511, EXACT, kPinless},
    {0x7E31, 0x1512, EXACT, kPinless},
    {0x7E31, 0x1560, EXACT, kPinless},
    {0x7E31, 0x2500, EXACT, kPinless},
    {0x7E31, 0x2501, EXACT, kPinless},
    {0x7E34, 0x052A, EXACT, kPinless},
    {0x7E40, 0x5132, EXACT, kPinless},
    {0x7E31, 0x3960, EXACT, kPinless},
    {0x7E31, 0x396A, EXACT, kPinless},
    {0x7E45, 0x4001, EXACT, kPinless},

    {0x7E3A, 0x6801, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6804, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6810, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6811, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6812, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6813, EXACT, {.Profile = kVideoOnly}},
    {0x7E3A, 0x6802, EXACT, kHiddenAudio},
    {0x7E3A, 0x6805, EXACT, kHiddenAudio},
    {0x7E3A, 0x6814, EXACT, kHiddenAudio},
    {0x7E3A, 0x6815, EXACT, kHiddenAudio},
    {0x7E3A, 0x6816, EXACT, kHiddenAudio},
    {0x7E3A, 0x6817, EXACT, kHiddenAudio},

    {0x7E44,
     0x8210,
     EXACT,
     {.Profile = kEightChannels,
      .FilterScheme = SchemeOemByManufacturer,
      .ProcAmp = ProcAmpByManufacturer,
      .HiddenByVariantBytes = true,
      .OemQAudioRanges = true}},
    {0x7E44, 0x5851, EXACT, {.Profile = kEightChannels}},
    {0x7E41, 0x0100, EXACT, With(kOemCaptureBoard, [](auto& t) { t.HiddenByVariantBytes = false; })},
    {0x7E32, 0x0370, EXACT, kOemCaptureBoard},
    {0x7E32, 0x0371, EXACT, kOemCaptureBoard},
    {0x7E32, 0x0380, EXACT, kOemCaptureBoard},
    {0x7E32, 0x0381, EXACT, kOemCaptureBoard},

    {0x7E3B,
     0x6010,
     EXACT,
     {.Profile = kFourChannels, .VideoRanges = VideoRangesUyvyXvid, .StandardRanges = StandardRangesUyvy}},
    {0x7E39,
     0x0101,
     EXACT,
     {.Profile = kFourChannels, .FilterScheme = SchemeMultiBoard, .HdCapture = true, .HdAudio = true}},
    {0x7E3A,
     0x5864,
     EXACT,
     {.Profile = kFourChannels,
      .FilterScheme = SchemeEightByManufacturer,
      .VideoRanges = VideoRangesYv12H264,
      .StandardRanges = StandardRangesYv12}},
    {0x7E3D,
     0xA04C,
     EXACT,
     {.Profile = kFourVideo,
      .FilterScheme = SchemeSiliconTuner,
      .VideoRanges = VideoRangesUyvyYuy2H264,
      .StandardRanges = StandardRangesUyvy}},

    // Families, narrower masks first. 7E31:x530-x53F covers F530-F533 and F535-F539.
    {0x7E31, 0x053F, 0x0FFF, With(kMultiHd, [](auto& t) { t.NoAudioFilter = true; })},
    {0x7E31, 0x05A0, 0x0FFF,
     With(kMultiHd,
          [](auto& t) {
              // Exact low-12-bit 0x5A0 and 0x5AB take both numbering schemes, matching the two
              // tests in FilterInstanceNumber. The 0xFF0 family row below gives the rest of
              // 0x5A0..0x5AF only the board table.
              t.BoardTableNumbers = true;
              t.BoardGroupNumbers = true;
          })},
    {0x7E31, 0x05AB, 0x0FFF,
     With(kMultiHd,
          [](auto& t) {
              t.BoardTableNumbers = true;
              t.BoardGroupNumbers = true;
          })},
    {0x7E34, 0x0543, 0x0FFF, kMultiHd},
    {0x7E33, 0x004F, 0x0FFF, kMultiHd},
    {0x7E33, 0x005E, 0x0FFF, kMultiHd},
    {0x7E33, 0x0074, 0x0FFF, kMultiHd},
    {0x7E33, 0x0076, 0x0FFF, kMultiHd},
    {0x7E33, 0x0068, 0x0FFF, kHd},
    {0x7E33, 0x0075, 0x0FFF, kHd},
    {0x7E31, 0x0530, 0x0FF0, kMultiHd},
    {0x7E31, 0x05A0, 0x0FF0, With(kMultiHd, [](auto& t) { t.BoardTableNumbers = true; })},
    {0x7E31, 0x05F0, 0x0FF0, kMultiHd},
    {0x7E31, 0x05C0, 0x0FF0, kHd},
    {0x7E43, 0x7020, 0xFFF0, {.HdCapture = true}},
};

// ModelTraitsOf returns this by reference for unmatched models, so it lives at namespace scope
// like the rows.
const MODEL_TRAITS kUnknownModel = {};

// The same three sets that AdjustDescriptorsForModel writes into the driver-global defaults.
constexpr PROCAMP_DEFAULTS kDecoderProcAmp = {128, 105, 128, 128, 16};
constexpr PROCAMP_DEFAULTS kPl4460ProcAmp = {116, 167, 128, 206, 128};
constexpr PROCAMP_DEFAULTS kOemProcAmp = {120, 113, 128, 206, 128};

// Groups of four products whose filters take fixed positions under CustomCompanyOemVProperty.
constexpr USHORT kOemVFirstVideoProduct = 0x6810;
constexpr USHORT kOemVFirstAudioProduct = 0x6814;

// The same rules as FilterInstanceNumber uses. A rule with the 0x00FF0FFF mask ignores the top
// byte and the 12..15 bit digit.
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

// Clears the lowest hex digit and bits 12..15. Example: 0x7E32F54A masks to 0x7E320540 and so
// matches.
constexpr ULONG kOemYCodeMask = 0xFFFF0FF0;
constexpr ULONG kOemYHdCaptureCodes[] = {0x7E320540, 0x7E320550};

// (bcdDevice, iManufacturer) of the multi-channel models.
struct RELEASE_AND_MODEL_BYTE {
    USHORT Release;
    UCHAR Manufacturer;
};
// Matched only as exact pairs: the same release with another manufacturer byte does not count.
constexpr RELEASE_AND_MODEL_BYTE kMultiChannelModels[] = {
    {0xA001, 0x1E}, {0xA101, 0x1E}, {0xA201, 0x1E}, {0x0001, 0x1E}, {0x0101, 0x1E},
    {0x0201, 0x1E}, {0x1301, 0x1E}, {0x0002, 0x1E}, {0x0001, 0x1F}, {0xA001, 0x1F},
    {0x0101, 0x1F}, {0x1101, 0x1F}, {0x1201, 0x1F}, {0x0301, 0x1F}, {0x1301, 0x1F},
    {0x0401, 0x1F}, {0x0501, 0x1F}, {0x0601, 0x1F}, {0x0002, 0x1F}, {0x0102, 0x1F},
};

// (bcdDevice, iManufacturer) of the sub-models whose channels own one or two video pin indices
// (CustomInstancesPossibleProperty); every other model owns four per channel.
constexpr RELEASE_AND_MODEL_BYTE kSingleIndexChannels[] = {{0xC010, 45}};
constexpr RELEASE_AND_MODEL_BYTE kTwoIndexChannels[] = {
    {0x0A08, 43}, {0x0A08, 45}, {0xC008, 29}, {0xC008, 45}, {0xD008, 45},
};

// Linear scan for an exact pair. The template takes the array by reference, so each table's length
// is known without a separate count.
template <size_t N>
bool HasReleaseAndByte(const RELEASE_AND_MODEL_BYTE (&models)[N], const DEVICE_IDENTITY& identity) {
    for (const RELEASE_AND_MODEL_BYTE& model : models) {
        if (model.Release == identity.Release && model.Manufacturer == identity.Manufacturer) {
            return true;
        }
    }
    return false;
}

// bcdDevice values whose device key is built from the variant bytes.
constexpr USHORT kKeyedByVariantFirst = 0x6810;
constexpr USHORT kKeyedByVariantLast = 0x6817;
constexpr UCHAR kVariantKeyProduct = 0xC3;
constexpr USHORT kVariantKeyHighForProduct = 0x6816;
constexpr USHORT kVariantKeyHigh = 0x7E32;

// Input capabilities: {key, mask, video inputs, audio inputs}. Rows are searched in order, so an
// exact row ahead of its family row overrides it.
struct CAPABILITY_ROW {
    ULONG Key;
    ULONG Mask;
    INPUT_CAPABILITIES Inputs;
};
constexpr ULONG kExactKey = 0xFFFFFFFF;
// Matches the sixteen keys sharing all but the lowest hex digit, e.g. 0x7E316520..0x7E31652F.
constexpr ULONG kSixteenProducts = 0xFFFFFFF0;
constexpr ULONG kCompositeSVideo = (1u << 5) | (1u << 6);
constexpr ULONG kCompositeOnly = 1u << 5;
constexpr ULONG kLineIn = 1u << 1;
// Order matters: the 6525 and 652F rows come before the 6520 family row, which would otherwise
// give them both video inputs and line-in.
constexpr CAPABILITY_ROW kCapabilities[] = {
    {0x7E316525, kExactKey, {kCompositeOnly, kLineIn}},  // no S-video connector
    {0x7E31652F, kExactKey, {kCompositeSVideo, 0}},      // no audio path
    {0x7E316520, kSixteenProducts, {kCompositeSVideo, kLineIn}},
    {0x7E360411, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E350195, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E3501D4, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E340532, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E385209, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E370408, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E31A100, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E31B100, kExactKey, {kCompositeSVideo, kLineIn}},
    {0x7E31B104, kExactKey, {kCompositeSVideo, kLineIn}},
};

// Model bytes of the limited groups that capture at the full input rate.
constexpr bool IsFullRateModelByte(UCHAR modelByte) {
    // Every byte from 0x20 to 0x2F is full rate, in addition to the listed 0x4x values.
    if ((modelByte >> 4) == 2) {
        return true;
    }
    switch (modelByte) {
        case 0x42:
        case 0x43:
        case 0x45:
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4D:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A key that matches no row gets no video inputs and no audio inputs.
INPUT_CAPABILITIES InputCapabilitiesOf(ULONG deviceKey) {
    for (const CAPABILITY_ROW& row : kCapabilities) {
        if ((deviceKey & row.Mask) == row.Key) {
            return row.Inputs;
        }
    }
    return {0, 0};
}

// Bytes outside the capture-rate groups follow the input rate. Within the groups, the listed
// full-rate bytes capture at full rate and the rest use the pixel rate.
CAPTURE_RATE_RULE CaptureRateRuleOf(UCHAR modelByte) {
    if (!IsCaptureRateGroup(modelByte)) {
        return CaptureRateAsInput;
    }
    return IsFullRateModelByte(modelByte) ? CaptureRateFull : CaptureRateByPixelRate;
}

const MODEL_TRAITS& ModelTraitsOf(const DEVICE_IDENTITY& identity) {
    for (const MODEL_ROW& row : kModels) {
        // The vendor must match exactly; only the product is masked, so a family row never crosses
        // vendors.
        if (identity.Vendor == row.Vendor && (identity.Product & row.ProductMask) == row.Product) {
            return row.Traits;
        }
    }
    return kUnknownModel;
}

// Returns null for built-in models and for manufacturer-chosen models whose byte is not 0x14,
// 0x15, 0x18 or 0x19. Otherwise it points at one of the constant sets above, which live for the
// driver's lifetime.
const PROCAMP_DEFAULTS* ModelProcAmpDefaults(const DEVICE_IDENTITY& identity) {
    switch (ModelTraitsOf(identity).ProcAmp) {
        case ProcAmpDecoder:
            return &kDecoderProcAmp;
        case ProcAmpPl4460:
            return &kPl4460ProcAmp;
        case ProcAmpByManufacturer:
            if (identity.Manufacturer == 0x18 || identity.Manufacturer == 0x14) {
                return &kOemProcAmp;
            }
            if (identity.Manufacturer == 0x19 || identity.Manufacturer == 0x15) {
                return &kPl4460ProcAmp;
            }
            return nullptr;
        case ProcAmpBuiltIn:
            break;
    }
    // Reached for ProcAmpBuiltIn and for any value outside the listed cases.
    return nullptr;
}

// Example: an audio filter with product 0x6816 gives 2. A video filter with 0x6816 is outside
// 0x6810..0x6813 and gives -1.
LONG OemVPosition(USHORT product, bool audio) {
    const USHORT first = audio ? kOemVFirstAudioProduct : kOemVFirstVideoProduct;
    return product >= first && product <= first + 3 ? LONG{product} - first : -1;
}

// Keeps scanning after a match, so the rule latest in table order is returned. Null when no value
// of any rule matches.
const OEMX_RULE* OemXRuleOf(ULONG code) {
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

// Only the two listed masked codes qualify; every other code returns false.
bool OemYTakesHdCapturePins(ULONG descriptorCode) {
    const ULONG code = descriptorCode & kOemYCodeMask;
    for (ULONG candidate : kOemYHdCaptureCodes) {
        if (code == candidate) {
            return true;
        }
    }
    return false;
}

ULONG DeviceKeyOf(const DEVICE_IDENTITY& identity) {
    // Releases 0x6810..0x6817 build the key from the variant and manufacturer bytes under a fixed
    // high half: 0x6816 when the variant is 0xC3, 0x7E32 otherwise. Example: variant 0x05 with
    // manufacturer 0x2D gives 0x7E32052D. Any other release uses identity.Model().
    if (identity.Release >= kKeyedByVariantFirst && identity.Release <= kKeyedByVariantLast) {
        const ULONG high =
            identity.ProductVariant == kVariantKeyProduct ? kVariantKeyHighForProduct : kVariantKeyHigh;
        return (high << 16) | (ULONG{identity.ProductVariant} << 8) | identity.Manufacturer;
    }
    return identity.Model();
}

bool IsMultiChannelModel(const DEVICE_IDENTITY& identity) {
    return HasReleaseAndByte(kMultiChannelModels, identity);
}

// The single-index pairs are checked first. Example: release 0xC010 with manufacturer 45 gives 1,
// and 0xC008 with 45 gives 2. 0xC010 with 43 matches neither table and gives 4.
ULONG VideoPinIndicesPerChannel(const DEVICE_IDENTITY& identity) {
    if (HasReleaseAndByte(kSingleIndexChannels, identity)) {
        return 1;
    }
    return HasReleaseAndByte(kTwoIndexChannels, identity) ? 2 : 4;
}
