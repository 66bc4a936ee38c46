// The settings table: every registry value of the device's driver key, in load order. Rows whose
// registry name is a C++ identifier take it from the field itself, so name and field cannot drift
// apart.
#include <cstddef>

#include "driver/core/SettingsTable.h"

namespace {

// clang-format off
#define FIELD(field) offsetof(CDeviceSettings, field)

// Rows for values read before the settings load. The default column is 0 and no flags follow, so
// the kind ReadAtStart alone sets them apart from PERSISTENT rows. #field turns the member name
// into the registry name, so AT_START(CustomDriverTestManagerPlatformProperty) reads the value of
// exactly that name into the member of that name. Renaming the member therefore renames the
// registry value, and values already stored under the old name stop being read.
#define AT_START(field) \
    {#field, SETTING_SCHEME::DeviceWide, SETTING_KIND::ReadAtStart, 0, FIELD(field)}
// Device-wide rows that the catalog marks persistent, with def as the row's default, e.g. 128 for
// each camera-control row. A row that needs a flag cannot use this macro and must be written out
// in full.
#define PERSISTENT(field, def) \
    {#field, SETTING_SCHEME::DeviceWide, SETTING_KIND::Persistent, def, FIELD(field)}
// Device-wide values that are loaded but not saved; their SettingView.persistent is false, yet the
// catalog still lists them and FindSettingName still finds them.
#define LOAD_ONLY(field, def) \
    {#field, SETTING_SCHEME::DeviceWide, SETTING_KIND::LoadOnly, def, FIELD(field)}
// Load-only rows for 64-bit fields. SETTING_FLAG_WIDE makes DisplayValue read them through
// GetSettingFieldWide instead of the 32-bit accessor, so a count above 0xFFFFFFFF is listed whole.
// Their default is always 0.
#define LOAD_ONLY_WIDE(field) \
    {#field, SETTING_SCHEME::DeviceWide, SETTING_KIND::LoadOnly, 0, FIELD(field), SETTING_FLAG_WIDE}
// Persistent rows with the AudioLine scheme. ForEachSetting expands them by SettingCount into
// separate full names such as AnalogAudioMuteProperty3.
#define AUDIO_LINE(field, def) \
    {#field, SETTING_SCHEME::AudioLine, SETTING_KIND::Persistent, def, FIELD(field)}

// Offset of a tuner member inside the DigitalTuner block of CDeviceSettings; for example,
// Bandwidth sits at FIELD(DigitalTuner) + offsetof(DIGITAL_TUNER_SETTINGS, Bandwidth).
#define TUNER_FIELD(member) (FIELD(DigitalTuner) + offsetof(DIGITAL_TUNER_SETTINGS, member))
// Literal concatenation adds the prefix: TUNER("BandwidthProperty", ...) names
// "DigitalTunerBandwidthProperty", which is read per tuner under names such as
// DigitalTunerBandwidthPropertyA. kind is pasted after SETTING_KIND::, so it must be a kind name
// such as LoadOnly or Persistent.
#define TUNER(name, member, kind, def) \
    {"DigitalTuner" name, SETTING_SCHEME::DigitalTuner, SETTING_KIND::kind, def, TUNER_FIELD(member)}
// The four key words share the base name DigitalTunerEncryptKey and differ by offset and by the
// stringized index in the seventh field. For example, TUNER_KEY(2, ...) sits at EncryptKey + 2 *
// sizeof(ULONG) and carries "2". key is used both as a number and as text, so it must be a
// literal; a named constant would stringize as its identifier.
#define TUNER_KEY(key, def) \
    {"DigitalTunerEncryptKey", SETTING_SCHEME::DigitalTuner, SETTING_KIND::Persistent, def, \
     TUNER_FIELD(EncryptKey) + (key) * sizeof(ULONG), 0, #key}

// One row per member of a timing table, with the name built from literals: TIMING(1, RefreshRate)
// gives "#01#RefreshRate". The offset skips table whole tables of SETTING_TIMING_SLOTS slots, then
// goes to the member in the first slot: FIELD(TimingSlots) + 1 * SETTING_TIMING_SLOTS *
// sizeof(TIMING_SLOT) + offsetof(TIMING_SLOT, RefreshRate). table is also stringized, so it must
// be a literal.
#define TIMING(table, member) \
    {"#0" #table "#" #member, SETTING_SCHEME::TimingSlot, SETTING_KIND::Persistent, 0, \
     FIELD(TimingSlots) + (table) * SETTING_TIMING_SLOTS * sizeof(TIMING_SLOT) + offsetof(TIMING_SLOT, member)}

// Per-channel persistent rows: one field holds a value for each channel, and the row has a single
// default for all channels, e.g. 128 for gamma. The catalog lists each row as an array under its
// base name.
#define CHANNEL(field, def) \
    {#field, SETTING_SCHEME::PerChannel, SETTING_KIND::Persistent, def, FIELD(field)}
// Per-channel values that are loaded but not saved, with default 0.
#define CHANNEL_LOAD_ONLY(field) \
    {#field, SETTING_SCHEME::PerChannel, SETTING_KIND::LoadOnly, 0, FIELD(field)}
// The five ProcAmp rows (brightness, contrast, hue, saturation, sharpness) name a PROCAMP_DEFAULTS
// member in place of a literal default, so their default column is 0; Brightness, for one, has the
// built-in value 109 in that record. The empty string fills the seventh field so that the member
// pointer lands in its place. The remaining ProcAmp rows keep the literal 128.
#define CHANNEL_PROCAMP(field, member) \
    {#field, SETTING_SCHEME::PerChannel, SETTING_KIND::Persistent, 0, FIELD(field), 0, "", \
     &PROCAMP_DEFAULTS::member}
// Animation-clip locations are saved under one-digit names (CH0...); a value written under the
// two-digit name (CH00...), as older installers did, is still read when the one-digit one is absent.
#define CLIP_LOCATION(ch, what) \
    {"CustomAnalogVideoAnimationClipLocationsCH" #ch #what "Property", SETTING_SCHEME::PerChannel, \
     SETTING_KIND::Persistent, 0, FIELD(CustomAnalogVideoAnimationClipLocationsCH##ch##what##Property), 0, "", \
     nullptr, "CustomAnalogVideoAnimationClipLocationsCH0" #ch #what "Property"}

// Per-stream persistent rows, one value per stream, each listed as an array under its base name;
// def applies to every stream, e.g. 30 for CustomEncoderVideoGopProperty.
#define STREAM(field, def) \
    {#field, SETTING_SCHEME::PerStream, SETTING_KIND::Persistent, def, FIELD(field)}
// Per-stream values that are loaded but not saved, such as frame counters and crop values, with
// default 0.
#define STREAM_LOAD_ONLY(field) \
    {#field, SETTING_SCHEME::PerStream, SETTING_KIND::LoadOnly, 0, FIELD(field)}
// clang-format on

// The built-in key words of both digital tuners; only stored and reported.
constexpr ULONG kTunerKey0 = 0x4B563338;
// Each kTunerKeyN is the default of TUNER_KEY(N). Changing one changes what a device with no
// stored key loads and reports, and, because the key rows are Persistent, what the catalog marks
// for saving.
constexpr ULONG kTunerKey1 = 0x17A5C3E1;
constexpr ULONG kTunerKey2 = 0x5A0F96D2;
constexpr ULONG kTunerKey3 = 0xC3E1174B;

// The built-in key of the board-memory write; every tool that writes the board memory sends it.
constexpr ULONG kBoardMemoryWriteKey = 0x4B563817;

// Each start row is listed once at index 0 by ForEachSetting and still found by FindSettingName.
// All three have default 0 because AT_START passes none.
const SETTING_ROW kStartRows[] = {
    AT_START(AnalogVideoDecoderStandardNtscOnlyProperty),
    AT_START(AnalogVideoDecoderStandardPalOnlyProperty),
    AT_START(CustomDriverTestManagerPlatformProperty),
};

// Each row maps one member of the tuner block. The demodulation type and the signal readings are
// load-only; frequency, multiplier, bandwidth and the four key words are persistent. The key rows
// must stay within the EncryptKey array, since their offsets count ULONGs from its start.
const SETTING_ROW kTunerRows[] = {
    TUNER("DemodulationTypeProperty", DemodulationType, LoadOnly, 23),
    TUNER("CurrentFrequencyProperty", CurrentFrequency, Persistent, 545000),
    TUNER("FrequencyMultiplierProperty", FrequencyMultiplier, Persistent, 1000),
    TUNER("BandwidthProperty", Bandwidth, Persistent, 6),
    TUNER("SignalPresentProperty", SignalPresent, LoadOnly, 0),
    TUNER("SignalLockedProperty", SignalLocked, LoadOnly, 0),
    TUNER("SignalStrengthProperty", SignalStrength, LoadOnly, 0),
    TUNER("SignalQualityProperty", SignalQuality, LoadOnly, 0),
    TUNER("SignalSnrProperty", SignalSnr, LoadOnly, 0),
    TUNER("SignalBerProperty", SignalBer, LoadOnly, 0),
    TUNER("SignalPerProperty", SignalPer, LoadOnly, 0),
    TUNER("SignalUpdatingProperty", SignalUpdating, LoadOnly, 0),
    TUNER_KEY(0, kTunerKey0),
    TUNER_KEY(1, kTunerKey1),
    TUNER_KEY(2, kTunerKey2),
    TUNER_KEY(3, kTunerKey3),
};

// ForEachSetting visits every index that SettingCount gives a row, so only the AudioLine rows come
// out as several names. Rows written out in full carry flags the macros cannot pass:
// SETTING_FLAG_STRIP_PENDING on the two crossbar input rows, and SETTING_FLAG_PROCESSOR_WORD on
// CustomProcessorTechnologyProperty, which lists 0x00020105 as 0x0105 = 261. The field names are
// the registry names letter for letter, so respelling one loses the values stored under it.
const SETTING_ROW kDeviceRows[] = {
    // Camera control, video decoder, copy protection, crossbar, TV audio, audio lines, analog tuner.
    PERSISTENT(AnalogCameraControlPanProperty, 128),
    PERSISTENT(AnalogCameraControlTiltProperty, 128),
    PERSISTENT(AnalogCameraControlRollProperty, 128),
    PERSISTENT(AnalogCameraControlZoomProperty, 128),
    PERSISTENT(AnalogCameraControlExposureProperty, 128),
    PERSISTENT(AnalogCameraControlIrisProperty, 128),
    PERSISTENT(AnalogCameraControlFocusProperty, 128),
    PERSISTENT(AnalogVideoDecoderStandardProperty_AVS, 1),
    PERSISTENT(AnalogVideoDecoderStandardProperty, 1),
    PERSISTENT(AnalogVideoDecoderOutputEnableProperty, 1),
    PERSISTENT(AnalogVideoDecoderVCRTimingProperty, 1),
    LOAD_ONLY(AnalogVideoDecoderStatusProperty, 0),
    LOAD_ONLY(AnalogVideoDecoderStandardAutoProperty, 0),
    LOAD_ONLY(AnalogCopyProtMacrovisionProperty, 0),
    LOAD_ONLY(AnalogCopyProtCgmsaProperty, 0),
    LOAD_ONLY(AnalogCopyProtMarkEnableProperty, 1),
    {"AnalogCrossbarVideoInputProperty", SETTING_SCHEME::DeviceWide, SETTING_KIND::Persistent, 0,
     FIELD(AnalogCrossbarVideoInputProperty), SETTING_FLAG_STRIP_PENDING},
    {"AnalogCrossbarVideoInputAutoScanProperty", SETTING_SCHEME::DeviceWide, SETTING_KIND::Persistent, 0,
     FIELD(AnalogCrossbarVideoInputAutoScanProperty), SETTING_FLAG_STRIP_PENDING},
    PERSISTENT(AnalogCrossbarVideoInputAutoScanTimeOutProperty, 3000),
    PERSISTENT(AnalogCrossbarVideoInputAutoScanMaskProperty, 0),
    PERSISTENT(AnalogCrossbarVideoOutputProperty, 0),
    PERSISTENT(AnalogCrossbarAudioInputProperty, 3),
    PERSISTENT(AnalogCrossbarAudioOutputProperty, 1),
    PERSISTENT(AnalogTVAudioModeProperty, 66),
    AUDIO_LINE(AnalogAudioVolumeLevelProperty, 100),
    AUDIO_LINE(AnalogAudioMuteProperty, 0),
    PERSISTENT(AnalogTunerModeProperty, 1),
    PERSISTENT(AnalogTunerInputProperty, 0),
    PERSISTENT(AnalogTunerStandardProperty, 1),
    PERSISTENT(AnalogTunerCurrentFrequencyProperty, 55250000),
    PERSISTENT(AnalogTunerCountryProperty, 886),

    // Device-wide custom values, persistent.
    {"CustomProcessorTechnologyProperty", SETTING_SCHEME::DeviceWide, SETTING_KIND::Persistent, 0,
     FIELD(CustomProcessorTechnologyProperty), SETTING_FLAG_PROCESSOR_WORD},
    PERSISTENT(CustomSoftwareUILanguageProperty, 0),
    PERSISTENT(CustomMunaulUsbPipeSelectProperty, 0),
    PERSISTENT(CustomUsbSelectiveSuspendEnableProperty, 0),
    PERSISTENT(CustomPrintDebugInfoProperty, 0),
    PERSISTENT(CustomPowerSavingSupportProperty, 0),
    PERSISTENT(CustomSiliconTunerStandardProperty, 0),
    PERSISTENT(CustomSiliconTunerTypeProperty, 0),
    PERSISTENT(CustomAnalogVideoSwitchSpeedProperty, 1),
    PERSISTENT(CustomAnalogVideoSwitchLockMaskProperty, 1),
    PERSISTENT(CustomAnalogVideoSwitchChannelTablePropertyA, 0),
    PERSISTENT(CustomAnalogVideoSwitchChannelTablePropertyB, 0),
    PERSISTENT(CustomAnalogVideoSwitchChannelTablePropertyC, 0),
    PERSISTENT(CustomAnalogVideoSwitchResolutionTablePropertyA, 0),
    PERSISTENT(CustomAnalogVideoSwitchResolutionTablePropertyB, 0),
    PERSISTENT(CustomAnalogVideoSwitchResolutionTablePropertyC, 0),
    PERSISTENT(CustomAnalogVideoScaleOutputProperty, 0),
    PERSISTENT(CustomAnalogVideo720OutputProperty, 0),
    PERSISTENT(CustomAnalogVideoUStreamPatchProperty, 0),
    PERSISTENT(CustomAnalogVideoQueueBufferSizeProperty, 0),
    PERSISTENT(CustomAnalogVideoFlexibleFpsPatchProperty, 0),
    PERSISTENT(CustomAnalogVideoFlexibleResolutionPatchProperty, 0),
    PERSISTENT(CustomAnalogVideoVgaAspectRatioProperty, 0),
    PERSISTENT(CustomAnalogVideoVgaHActiveProperty, 640),
    PERSISTENT(CustomAnalogVideoPinTopologyProperty, 0),
    PERSISTENT(CustomAnalogVideoColorRangeProperty, 0),
    PERSISTENT(CustomAnalogVideoSogProperty, 0),
    PERSISTENT(CustomAnalogVideoDviYCbCrProperty, 0),
    PERSISTENT(CustomAnalogVideoCustomizedFrameRateInfosProperty, 0),
    PERSISTENT(CustomAnalogVideoCustomizedResolutionProperty, 0),
    PERSISTENT(CustomAnalogVideoCustomizedResolutionAsDefaultProperty, 0),
    PERSISTENT(CustomAnalogVideoVbiLinesEnableProperty, 0),
    PERSISTENT(CustomAnalogVideoVbiLinesProperty, 0),
    PERSISTENT(CustomAnalogVideoVbiTypeProperty, 0),
    PERSISTENT(CustomAnalogVideoVbiMixModeProperty, 0),
    PERSISTENT(CustomAnalogVideoSkypePatchProperty, 0),
    PERSISTENT(CustomAnalogVideoMaximalResolutionProperty, 0),
    PERSISTENT(CustomAnalogVideoInputEqProperty, 1),
    PERSISTENT(CustomAnalogVideoInputBandwidthProperty, 1),
    PERSISTENT(CustomAnalogVideoMultiSyncChannels2, 0),
    PERSISTENT(CustomAnalogVideoMultiSyncPositionX2, 0),
    PERSISTENT(CustomAnalogVideoMultiSyncPositionY2, 0),
    PERSISTENT(CustomAnalogVideoMultiSyncPixelFormat, 0),
    PERSISTENT(CustomAnalogVideoMultiSyncPixelFormatSequence, 0),
    PERSISTENT(CustomAnalogVideoMultiSyncParentType, 0),
    PERSISTENT(CustomAnalogVideoDirectDMAProperty, 0),
    PERSISTENT(CustomAnalogVideoSubEncoderEnableProperty, 0),
    PERSISTENT(CustomAnalogVideoHotPlugEnableProperty, 1),
    PERSISTENT(CustomAnalogVideoRGBColorConvertColorRangeProperty, 0),
    PERSISTENT(CustomAnalogVideoHVSyncDelayProperty, 0),
    PERSISTENT(CustomAnalogVideoNativeColorSpaceProperty, 0),
    PERSISTENT(CustomAnalogVideoNativeColorDeepProperty, 0),
    PERSISTENT(CustomAnalogVideoSeamlessSwitchProperty, 0),
    PERSISTENT(CustomAnalogVideoMaxChannelSizeProperty, 0),
    PERSISTENT(CustomAnalogVideoVbiTimeCodeLineProperty, 9),
    PERSISTENT(CustomAnalogVideoNosgLogoProperty, 0),
    PERSISTENT(CustomAnalogVideoNosgLogoDurationProperty, 0),
    PERSISTENT(CustomAnalogVideoBT2020toBT709Property, 0),
    PERSISTENT(CustomAnalogVideoOemFBT2020toBT709Property, 0),
    PERSISTENT(CustomAnalogVideoInterleavedPinConfigProperty, 0),
    PERSISTENT(CustomAnalogVideoSDILevelBSupportProperty, 0),
    PERSISTENT(CustomAnalogVideoSDIAudioeIgnorePhaseProperty, 0),
    PERSISTENT(CustomAnalogVideoSDITimecodeAccessProperty, 0),
    PERSISTENT(CustomAnalogVideoHDR2SDRProperty, 1),
    PERSISTENT(CustomAnalogVideoMultiChannelSupportProperty_Native, 0),
    PERSISTENT(CustomAnalogVideoMultiChannelMaskProperty, 0),
    PERSISTENT(CustomAnalogVideoMultiChannelMask2Property, 0),
    PERSISTENT(CustomAnalogVideoIdealTimestampProperty, 0),
    PERSISTENT(CustomAnalogVideoDirectMemoryModeProperty, 0),
    PERSISTENT(CustomAnalogVideoLoopThroughMuteProperty, 0),
    PERSISTENT(CustomAnalogVideoAutoBandwidthControlProperty, 1),
    PERSISTENT(CustomAnalogVideoVRRSupportProperty, 0),
    PERSISTENT(CustomAnalogVideoVRRResamplingProperty, 0),
    PERSISTENT(CustomAnalogVideoSdiHighFpsProperty, 0),
    PERSISTENT(CustomAnalogVideoNosgTimeoutMethodProperty, 0),
    PERSISTENT(CustomAnalogVideo5vPowerSupportProperty, 0),
    PERSISTENT(CustomAnalogAudioDirectSoundPatchProperty, 0),
    PERSISTENT(CustomAnalogAudioStereoSystemProperty, 2),
    PERSISTENT(CustomAnalogAudioVolumeProperty, 128),
    PERSISTENT(CustomAnalogAudioVolumeProperty_Extra, 128),
    PERSISTENT(CustomAnalogAudioPinTopologyProperty, 0),
    PERSISTENT(CustomAnalogAudioSampleFrequencyProperty, 48000),
    PERSISTENT(CustomAnalogAudioPassThroughProperty, 0),
    PERSISTENT(CustomAnalogActiveSubChannelNumberProperty, 0),
    PERSISTENT(CustomAnalogAudioFrameOutputSizeProperty, 0),
    PERSISTENT(CustomAnalogAudio8chI2sEnableProperty, 0),
    PERSISTENT(CustomEncoderVideoQueueBufferSizeProperty, 0),
    PERSISTENT(CustomOsdTextEnableProperty, 1),
    PERSISTENT(CustomOsdTextSequenceTypeProperty, 0),
    PERSISTENT(CustomSoftwareWatchdogDurationProperty, 180),
    PERSISTENT(CustomGpioDirectionProperty, 0),
    PERSISTENT(CustomGpioDataProperty, 0),
    PERSISTENT(CustomGpioSupportProperty, 0),
    PERSISTENT(CustomCloneFiltersProperty, 0),
    PERSISTENT(CustomSpecialCameraInputProperty, 0),
    PERSISTENT(CustomCrossbarEnableProperty, 0),
    PERSISTENT(CustomDebugPrintsProperty, 0),
    PERSISTENT(CustomCompanyMedicalProperty, 0),
    PERSISTENT(CustomEdidModeSelectProperty, 0),

    // Device-wide custom values, load-only.
    LOAD_ONLY(CustomSoftwareUIProperty, 2),
    LOAD_ONLY(CustomDeviceThermalStatusProperty, 0),
    LOAD_ONLY(CustomAnalogVideoSplitProperty, 1),
    LOAD_ONLY(CustomAnalogVideoResolutionProperty, 0),
    LOAD_ONLY(CustomAnalogVideoFrameRateProperty, 0),
    LOAD_ONLY(CustomAnalogVideoInterleavedProperty, 0),
    LOAD_ONLY(CustomAnalogVideoInputProperty, 0),
    LOAD_ONLY(CustomAnalogVideoDropCountProperty, 0),
    LOAD_ONLY(CustomAnalogVideoLockCountProperty, 0),
    LOAD_ONLY_WIDE(CustomAnalogVideoTotalOutputFrames),
    LOAD_ONLY(CustomAnalogVideoPinTopologyPropertyEx, 0),
    LOAD_ONLY(CustomAnalogVideoConnectionsProperty, 0),
    LOAD_ONLY(CustomAnalogVideoMultiSyncChannels1, 0),
    LOAD_ONLY(CustomAnalogVideoMultiSyncPositionX1, 0),
    LOAD_ONLY(CustomAnalogVideoMultiSyncPositionY1, 0),
    LOAD_ONLY(CustomAnalogVideoSdiSingalStatusProperty, 0),
    LOAD_ONLY(CustomAnalogVideoTimeCodeEnableProperty, 0),
    LOAD_ONLY(CustomAnalogVideoMixIntEnableProperty, 0),
    LOAD_ONLY(CustomAnalogVideoMultiChannelSupportProperty, 0),
    LOAD_ONLY(CustomAnalogVideoVRRResamplingFrameRateProperty, 0),
    LOAD_ONLY_WIDE(CustomAnalogAudioTotalOutputFrames),
    LOAD_ONLY_WIDE(CustomAnalogAudioTotalOutputBytes),
    LOAD_ONLY(CustomAnalogAudioDmaDisable, 0),
    LOAD_ONLY(CustomVirtualCaptureDeviceProperty, 0),
    LOAD_ONLY(CustomDriverTechnologyProperty, 0),
    LOAD_ONLY(CustomCloneFiltersStreamTypeProperty, 0xFFFFFFFF),
    LOAD_ONLY(CustomInstancesPossibleProperty, 0),
    LOAD_ONLY(CustomDebugBoardMemoryWriteKeyProperty, kBoardMemoryWriteKey),

    // OEM profile flags.
    LOAD_ONLY(CustomCompanyOemAProperty, 0),
    LOAD_ONLY(CustomCompanyOemBProperty, 0),
    LOAD_ONLY(CustomCompanyOemCProperty, 0),
    LOAD_ONLY(CustomCompanyOemDProperty, 0),
    LOAD_ONLY(CustomCompanyOemEProperty, 0),
    LOAD_ONLY(CustomCompanyOemFProperty, 0),
    LOAD_ONLY(CustomCompanyOemGProperty, 0),
    LOAD_ONLY(CustomCompanyOemHProperty, 0),
    LOAD_ONLY(CustomCompanyOemIProperty, 0),
    LOAD_ONLY(CustomCompanyOemJProperty, 0),
    LOAD_ONLY(CustomCompanyOemKProperty, 0),
    LOAD_ONLY(CustomCompanyOemLProperty, 0),
    LOAD_ONLY(CustomCompanyOemMProperty, 0),
    LOAD_ONLY(CustomCompanyOemNProperty, 0),
    LOAD_ONLY(CustomCompanyOemOProperty, 0),
    LOAD_ONLY(CustomCompanyOemPProperty, 0),
    LOAD_ONLY(CustomCompanyOemQProperty, 0),
    LOAD_ONLY(CustomCompanyOemRProperty, 0),
    LOAD_ONLY(CustomCompanyOemSProperty, 0),
    LOAD_ONLY(CustomCompanyOemTProperty, 0),
    LOAD_ONLY(CustomCompanyOemUProperty, 0),
    LOAD_ONLY(CustomCompanyOemVProperty, 0),
    LOAD_ONLY(CustomCompanyOemWProperty, 0),
    LOAD_ONLY(CustomCompanyOemXProperty, 0),
    LOAD_ONLY(CustomCompanyOemYProperty, 0),
};

// Two timing tables (0 and 1) with eleven members each, 22 rows in all. Each row covers one member
// across every slot of its table. A member added to TIMING_SLOT is neither loaded nor listed until
// it has a row for each table here.
const SETTING_ROW kTimingRows[] = {
    TIMING(0, ActivePixelsX), TIMING(0, ActivePixelsY), TIMING(0, FrontPorchX),  TIMING(0, FrontPorchY),
    TIMING(0, SyncWidthX),    TIMING(0, SyncWidthY),    TIMING(0, TotalPixelsX), TIMING(0, TotalPixelsY),
    TIMING(0, PolarityX),     TIMING(0, PolarityY),     TIMING(0, RefreshRate),  TIMING(1, ActivePixelsX),
    TIMING(1, ActivePixelsY), TIMING(1, FrontPorchX),   TIMING(1, FrontPorchY),  TIMING(1, SyncWidthX),
    TIMING(1, SyncWidthY),    TIMING(1, TotalPixelsX),  TIMING(1, TotalPixelsY), TIMING(1, PolarityX),
    TIMING(1, PolarityY),     TIMING(1, RefreshRate),
};

// The clip-location block gives channels 0 to 3 six rows each: base, Info, X, Y, W and H. Token
// pasting with an empty what gives CH0Property for both name and field. CLIP_LOCATION(1, Info)
// reads CustomAnalogVideoAnimationClipLocationsCH1InfoProperty, with CH01InfoProperty as its
// fallback. FindSettingName accepts both names, the fallback with the channel letter appended,
// e.g. ...CH01InfoPropertyA.
const SETTING_ROW kChannelRows[] = {
    CHANNEL(AnalogVideoProcAmpBacklightCompensationProperty, 128),
    CHANNEL_PROCAMP(AnalogVideoProcAmpBrightnessProperty, Brightness),
    CHANNEL(AnalogVideoProcAmpColorEnableProperty, 128),
    CHANNEL_PROCAMP(AnalogVideoProcAmpContrastProperty, Contrast),
    CHANNEL(AnalogVideoProcAmpGammaProperty, 128),
    CHANNEL_PROCAMP(AnalogVideoProcAmpHueProperty, Hue),
    CHANNEL_PROCAMP(AnalogVideoProcAmpSaturationProperty, Saturation),
    CHANNEL_PROCAMP(AnalogVideoProcAmpSharpnessProperty, Sharpness),
    CHANNEL(AnalogVideoProcAmpWhiteBalanceProperty, 128),
    CHANNEL(AnalogVideoProcAmpGainProperty, 128),
    CHANNEL(AnalogVideoProcAmpBrightnessProperty_R, 128),
    CHANNEL(AnalogVideoProcAmpBrightnessProperty_G, 128),
    CHANNEL(AnalogVideoProcAmpBrightnessProperty_B, 128),
    CHANNEL(AnalogVideoProcAmpContrastProperty_R, 128),
    CHANNEL(AnalogVideoProcAmpContrastProperty_G, 128),
    CHANNEL(AnalogVideoProcAmpContrastProperty_B, 128),
    CHANNEL(CustomAnalogVideoDeinterlaceTypeProperty, 1),
    CHANNEL(CustomAnalogVideoDemiseTypeProperty, 1),
    CHANNEL(CustomAnalogVideoDenoiseTypeProperty, 0),
    CHANNEL(CustomAnalogVideoDeboundaryTypeProperty, 0),
    CHANNEL(CustomAnalogVideoScaleTypeProperty, 0),
    CHANNEL(CustomAnalogVideoAutoPhaseTypeProperty, 0),
    CHANNEL(CustomAnalogVideoVerticalMirrorProperty, 0),
    CHANNEL(CustomAnalogVideoHorizontalMirrorProperty, 0),
    CHANNEL(CustomAnalogVideoSkipFrameRateProperty, 0),
    CHANNEL(CustomAnalogVideoAvgFrameRateProperty, 0),
    CHANNEL(CustomAnalogVideoRotateProperty, 0),
    CHANNEL(CustomAnalogVideoCropXProperty, 0),
    CHANNEL(CustomAnalogVideoCropYProperty, 0),
    CHANNEL(CustomAnalogVideoCropWProperty, 0),
    CHANNEL(CustomAnalogVideoCropHProperty, 0),
    CHANNEL(CustomAnalogVideo3DStereoFormatDetectEnableProperty, 0),
    CHANNEL(CustomAnalogVideo3DStereoLayoutOutputProperty, 0),
    CHANNEL(CustomAnalogVideo3DDualStreamLayoutOutputProperty, 0),
    CHANNEL(CustomAnalogVideoAnimationClipProperty, 0),
    CHANNEL(CustomAnalogVideoAnimationClipPixelFormatSequenceProperty, 0),
    CLIP_LOCATION(0, ),
    CLIP_LOCATION(0, Info),
    CLIP_LOCATION(0, X),
    CLIP_LOCATION(0, Y),
    CLIP_LOCATION(0, W),
    CLIP_LOCATION(0, H),
    CLIP_LOCATION(1, ),
    CLIP_LOCATION(1, Info),
    CLIP_LOCATION(1, X),
    CLIP_LOCATION(1, Y),
    CLIP_LOCATION(1, W),
    CLIP_LOCATION(1, H),
    CLIP_LOCATION(2, ),
    CLIP_LOCATION(2, Info),
    CLIP_LOCATION(2, X),
    CLIP_LOCATION(2, Y),
    CLIP_LOCATION(2, W),
    CLIP_LOCATION(2, H),
    CLIP_LOCATION(3, ),
    CLIP_LOCATION(3, Info),
    CLIP_LOCATION(3, X),
    CLIP_LOCATION(3, Y),
    CLIP_LOCATION(3, W),
    CLIP_LOCATION(3, H),
    CHANNEL(AnalogCrossbarVideoInputPropertys, 0),
    CHANNEL(AnalogCrossbarAudioInputPropertys, 0),
    CHANNEL(AnalogAudioPinTopologyPropertys, 0),
    CHANNEL_LOAD_ONLY(CustomAnalogVideoCloneOutputProperty),
    CHANNEL_LOAD_ONLY(CustomAnalogVideoAINativeOutputProperty),
    CHANNEL_LOAD_ONLY(CustomAnalogVideoMultiSyncChannels_Local),
    CHANNEL_LOAD_ONLY(CustomAnalogVideoMultiSyncPositionXs_Local),
    CHANNEL_LOAD_ONLY(CustomAnalogVideoMultiSyncPositionYs_Local),
};

// Defaults apply per stream, e.g. 4000000 for CustomEncoderVideoBitRateProperty and 8000 for
// CustomEncoderAudioFrequencyProperty. The bit rate row is written out in full because STREAM
// cannot pass SETTING_FLAG_KEEP_PENDING. The load-only rows at the end are counters and encoder
// crop values, which the catalog does not mark persistent.
const SETTING_ROW kStreamRows[] = {
    STREAM(AnalogVideoCompressionKeyframeRateProperty, 30),
    STREAM(AnalogVideoCompressionPfrmesPerKeyframeProperty, 3),
    STREAM(AnalogVideoCompressionQualityProperty, 5000),
    STREAM(CustomPreviewVideoResolutionProperty, 0),
    STREAM(CustomPreviewAudioSampleFrequencyProperty, 0),
    STREAM(CustomEncoderVideoFormatProperty, 0),
    STREAM(CustomEncoderVideoResolutionProperty, 0),
    STREAM(CustomEncoderVideoSkipFrameRateProperty, 0),
    STREAM(CustomEncoderVideoAvgFrameRateProperty, 0),
    STREAM(CustomEncoderVideoBitRateModeProperty, 0),
    STREAM(CustomEncoderVideoPeakBitRateProperty, 0),
    // The bit rate is saved as it stands, pending-change bit included.
    {"CustomEncoderVideoBitRateProperty", SETTING_SCHEME::PerStream, SETTING_KIND::Persistent, 4000000,
     FIELD(CustomEncoderVideoBitRateProperty), SETTING_FLAG_KEEP_PENDING},
    STREAM(CustomEncoderVideoTroughQualityProperty, 0),
    STREAM(CustomEncoderVideoQualityProperty, 6000),
    STREAM(CustomEncoderVideoGopProperty, 30),
    STREAM(CustomEncoderVideoQPStepProperty, 1),
    STREAM(CustomEncoderVideoKeyFrameProperty, 0),
    STREAM(CustomEncoderVideoBframesPerKeyframeProperty, 0),
    STREAM(CustomEncoderVideoProfileProperty, 0),
    STREAM(CustomEncoderVideoLevelProperty, 41),
    STREAM(CustomEncoderVideoEntropyProperty, 0),
    STREAM(CustomEncoderVideoMinQPProperty, 0),
    STREAM(CustomEncoderVideoMaxQPProperty, 0),
    STREAM(CustomEncoderVideoAspectRatioProperty, 0),
    STREAM(CustomEncoderAudioFormatProperty, 0),
    STREAM(CustomEncoderAudioFrequencyProperty, 8000),
    STREAM(CustomEncoderAudioBitRateProperty, 32000),
    STREAM(CustomMotionTemporalSensitivityProperty, 0),
    STREAM(CustomMotionSpatialSensitivityProperty, 0),
    STREAM(CustomMotionLevelSensitivityProperty, 0),
    STREAM(CustomMotionSpeedProperty, 0),
    STREAM_LOAD_ONLY(AnalogVideoCompressionOverrideKeyframeProperty),
    STREAM_LOAD_ONLY(CustomStreamDropCountsStatusProperty),
    STREAM_LOAD_ONLY(CustomPreviewVideoFrameCountsProperty),
    STREAM_LOAD_ONLY(CustomPreviewAudioFrameCountsProperty),
    STREAM_LOAD_ONLY(CustomEncoderVideoFrameCountsProperty),
    STREAM_LOAD_ONLY(CustomEncoderVideoCropXProperty),
    STREAM_LOAD_ONLY(CustomEncoderVideoCropYProperty),
    STREAM_LOAD_ONLY(CustomEncoderVideoCropWProperty),
    STREAM_LOAD_ONLY(CustomEncoderVideoCropHProperty),
};

// Groups the six row arrays. ForEachSetting and ForEachReadName walk the groups in this same
// order. Moving a row to another group therefore changes both its listing position and how the
// catalog expands it: as a single value, per tuner, per index or as an array.
const SETTINGS_TABLE kTable = {
    .StartRows = kStartRows,
    .TunerRows = kTunerRows,
    .DeviceRows = kDeviceRows,
    .TimingRows = kTimingRows,
    .ChannelRows = kChannelRows,
    .StreamRows = kStreamRows,
};

}  // namespace

// Returns the single static table, so the rows and their name strings live for the whole program
// and callers may keep references to rows and their Name pointers.
const SETTINGS_TABLE& GetSettingsTable() {
    return kTable;
}
