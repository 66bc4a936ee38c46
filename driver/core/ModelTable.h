// The model table: one row per model (VID:PID, or a VID with a masked PID for a family), whose
// columns answer every "which model does what" question the driver asks. Code asks for a trait;
// no product ID appears outside ModelTable.cpp.
#pragma once

#include "driver/core/DeviceIdentity.h"

// Which filters a model exposes before the adjustments by variant bytes and settings.
struct MODEL_PROFILE {
    UCHAR MultiInstance;     // 1: every capture filter gets its own descriptor copy and number
    UCHAR VideoFilterCount;  // video capture filters to create
    UCHAR Crossbar;          // 1: register the crossbar, tuner and TV audio filters
    UCHAR EncoderFilter;     // never set by any model
    UCHAR AudioFilterCount;  // audio capture filters to create

    friend bool operator==(const MODEL_PROFILE&, const MODEL_PROFILE&) = default;
};

// The video chip at the decoder's I2C address.
enum MODEL_DECODER : UCHAR {
    DecoderNone,    // no analog path this driver programs
    DecoderAnalog,  // the analog video decoder
    DecoderPl4460,  // the PL4460 alone, answering where the decoder would
};

// The PL4460 variant: alone in the decoder's place (variant 0), or beside the decoder with its own
// address (variant 1).
enum MODEL_PL4460 : UCHAR { Pl4460None, Pl4460Alone, Pl4460BesideDecoder };

// How the analog path's power comes up at initialisation.
enum MODEL_POWER : UCHAR { PowerNone, PowerStepBits, PowerRampController };

// Where the board's GPIO lines are.
enum MODEL_GPIO : UCHAR { GpioNone, GpioI2cExpanders, GpioBridgeRegisters };

// The ProcAmp defaults a start installs.
enum MODEL_PROCAMP : UCHAR {
    ProcAmpBuiltIn,
    ProcAmpDecoder,
    ProcAmpPl4460,
    ProcAmpByManufacturer,  // chosen by the iManufacturer byte
};

// The video capture pin's range list at start.
enum MODEL_VIDEO_RANGES : UCHAR {
    VideoRangesTemplate,      // the template's own list
    VideoRangesDecoder,       // the eight decoder sizes of the 525- or 625-line system
    VideoRangesPal7,          // seven 625-line decoder sizes
    VideoRangesUyvyXvid,      // UYVY and XVID
    VideoRangesUyvyYuy2H264,  // UYVY, YUY2 and H264
    VideoRangesYv12H264,      // YV12, H264 and X264
};

// The audio capture pins' ranges at start.
enum MODEL_AUDIO_RANGES : UCHAR {
    AudioRangesTemplate,
    AudioRangesStereo48,           // PCM stereo 16-bit 48 kHz on both audio capture pins
    AudioRangesMono8TwoPins,       // PCM mono 8-bit 8 kHz, and a video filter of two pins
    AudioRangesStereo48ByVariant,  // stereo 48 kHz on the audio filter for some variant bytes
};

// What a change of video standard rewrites in a capture filter's video ranges.
enum MODEL_STANDARD_RANGES : UCHAR {
    StandardRangesPair,     // the candidate pair (HD capture models: their own edits)
    StandardRangesUyvy,     // the UYVY 704-wide pair
    StandardRangesYv12,     // the YV12 704-wide pair
    StandardRangesDecoder,  // the eight decoder sizes
};

// How the variant bytes and settings adjust the filter counts and pick each filter's channel.
enum MODEL_FILTER_SCHEME : UCHAR {
    SchemeFixed,
    SchemeSiliconTuner,         // audio filters by the silicon-tuner bits
    SchemeOemByManufacturer,    // four channels for iManufacturer 20 and 21
    SchemeCloneOrHidden,        // clone count; hidden for iManufacturer 25
    SchemeMultiBoard,           // five, four, eight or clone count by iManufacturer and variant
    SchemeClone,                // clone count when cloning
    SchemeOemCaptureBoard,      // board byte of iManufacturer, else clone count
    SchemeEightByManufacturer,  // eight channels for iManufacturer 0xB8
    SchemeSingleVariant,        // variant 5: one channel, no edits
};

struct MODEL_TRAITS {
    MODEL_PROFILE Profile = {};
    MODEL_FILTER_SCHEME FilterScheme = SchemeFixed;
    MODEL_DECODER Decoder = DecoderNone;
    MODEL_PL4460 Pl4460 = Pl4460None;
    MODEL_POWER Power = PowerNone;
    MODEL_GPIO Gpio = GpioNone;
    MODEL_PROCAMP ProcAmp = ProcAmpBuiltIn;
    MODEL_VIDEO_RANGES VideoRanges = VideoRangesTemplate;
    MODEL_AUDIO_RANGES AudioRanges = AudioRangesTemplate;
    MODEL_STANDARD_RANGES StandardRanges = StandardRangesPair;
    // The USB 2.0 decoder models: the crossbar without tuner, the audio crossbar follows the video
    // input their way.
    bool SdDecoderBoard = false;
    // Reads the standard-only flags before the settings load.
    bool StandardOnlyFlags = false;
    // The supervision thread follows the decoder's lock while the analog path is off.
    bool PollsWhileUnpowered = false;
    // No VBI pin (0 ranges, 0 instances).
    bool NoVbiPin = false;
    // The audio filter's analog input pin communicates both ways.
    bool AnalogInBoth = false;
    // Input 1 takes the composite routing too: the board has no S-video input.
    bool NoSVideoInput = false;
    bool HdCapture = false;  // HD capture family: the filter Create edits
    bool HdAudio = false;    // HD audio family: the audio range edits
    // Audio frames of 50 ms unless the DirectSound patch is on (audio framing and completer).
    bool LongAudioFrames = false;
    // The VBI completer repairs the tail of the VBI buffer (read by the VBI completer).
    bool VbiTailRepair = false;
    // No filters for some (iProduct, iManufacturer) pairs.
    bool HiddenByVariantBytes = false;
    // No filters when bcdDevice and iManufacturer are both 0.
    bool HiddenWithoutRelease = false;
    bool NoAudioFilter = false;
    // Seven audio ranges while CustomCompanyOemQProperty is set.
    bool OemQAudioRanges = false;
    // Filter numbers from the board table, and by board index within groups of four.
    bool BoardTableNumbers = false;
    bool BoardGroupNumbers = false;
};

// The row of `identity`; a model without a row has every trait at its default.
const MODEL_TRAITS& ModelTraitsOf(const DEVICE_IDENTITY& identity);
inline const MODEL_TRAITS& ModelTraitsOf(const CDevice* pDevice) {
    return ModelTraitsOf(IdentityOf(pDevice));
}

struct PROCAMP_DEFAULTS;
// The ProcAmp defaults of the model, or null to keep the built-in ones.
const PROCAMP_DEFAULTS* ModelProcAmpDefaults(const DEVICE_IDENTITY& identity);

// CustomCompanyOemVProperty: the position (0-3) of a product in its group of four video or audio
// filters, or -1. The rule keys on the product ID alone.
LONG OemVPosition(USHORT product, bool audio);

// CustomCompanyOemXProperty: the rule matching a descriptor code (the last that matches), or null.
struct OEMX_RULE {
    ULONG Mask;
    ULONG Values[5];
    ULONG ValueCount;
    ULONG Counter;  // 0-based index into the counters
    ULONG Base;
};
const OEMX_RULE* OemXRuleOf(ULONG descriptorCode);

// CustomCompanyOemYProperty: the descriptor codes whose video filter takes the HD capture pins
// without the VBI pin.
bool OemYTakesHdCapturePins(ULONG descriptorCode);

// The device key of the property set's device-information and capability items (VID:PID, or a
// key built from the variant bytes for bcdDevice 0x6810-0x6817).
ULONG DeviceKeyOf(const DEVICE_IDENTITY& identity);

// The multi-channel models, keyed by (bcdDevice, iManufacturer); read by the video input item of
// the property set.
bool IsMultiChannelModel(const DEVICE_IDENTITY& identity);

// With CustomInstancesPossibleProperty: how many video pin indices (1, 2 or 4) each channel owns,
// keyed by (bcdDevice, iManufacturer).
ULONG VideoPinIndicesPerChannel(const DEVICE_IDENTITY& identity);

// The product capability table of the device-information items, keyed by the device key: bit n of
// VideoInputs is input n of the video input item (0 HDMI, 1 DVI-D, 2 component, 3 VGA, 4 SDI,
// 5 composite, 6 S-video); AudioInputs bit 0 embedded, 1 line-in, 2 microphone, 3 line-in mixer,
// 4 microphone mixer. The first row whose masked key matches answers; no row gives 0 and 0.
struct INPUT_CAPABILITIES {
    ULONG VideoInputs;
    ULONG AudioInputs;
};
INPUT_CAPABILITIES InputCapabilitiesOf(ULONG deviceKey);

// How the capture-rate item limits the input frame rate, by the model byte (iManufacturer).
enum CAPTURE_RATE_RULE : UCHAR {
    CaptureRateAsInput,      // not one of the limited groups: the rate as detected
    CaptureRateFull,         // a limited group's full-rate models: the rate as detected
    CaptureRateByPixelRate,  // halved when pixels x rate exceed the bridge's budget
};
CAPTURE_RATE_RULE CaptureRateRuleOf(UCHAR modelByte);
// Whether the model byte belongs to the limited groups (high nibble 2 or 4), where
// CustomCompanyOemGProperty replaces the rule by a 30 frames-per-second cap.
inline bool IsCaptureRateGroup(UCHAR modelByte) {
    return (modelByte >> 4) == 2 || (modelByte >> 4) == 4;
}

// The PL4460 models run the deinterlace, denoise and demise choices in the chip as well.
inline bool HasPl4460Modes(const MODEL_TRAITS& traits) {
    return traits.Pl4460 != Pl4460None;
}
