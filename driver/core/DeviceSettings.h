// Settings of the device context: one field per registry value of the device's driver key, named
// by that value. Values kept per input channel, per stream or per timing slot are arrays indexed by
// channel, stream or slot; the two digital tuners are two identical blocks. The registry names and
// defaults of every field live in the settings table (SettingsNames.cpp).
#pragma once

#include "platform/kernel/NtTypes.h"

using SHORT = std::int16_t;

// Every per-channel array has 16 entries, so valid channel indexes are 0 to 15; each such ULONG
// array takes 64 bytes.
inline constexpr ULONG SETTING_CHANNELS = 16;
// Per-stream arrays have 32 entries, indexes 0 to 31, counted apart from channels, so a stream
// index may exceed 15 while a channel index may not.
inline constexpr ULONG SETTING_STREAMS = 32;
// Bounds AnalogAudioVolumeLevelProperty and AnalogAudioMuteProperty: line n, 0 to 7, is the entry
// whose registry name ends in digit n.
inline constexpr ULONG SETTING_AUDIO_LINES = 8;
// DigitalTuner[0] is the block whose registry names end in A and DigitalTuner[1] the one ending in
// B.
inline constexpr ULONG SETTING_TUNERS = 2;
// EncryptKey[k] of tuner A maps to DigitalTunerEncryptKeyAk, so k runs 0 to 3; tuner B uses Bk.
inline constexpr ULONG SETTING_TUNER_KEYS = 4;
// First index of TimingSlots: table 0 maps to names starting #00#, table 1 to #01#.
inline constexpr ULONG SETTING_TIMING_TABLES = 2;
// Second index of TimingSlots; each of the 10 slots maps to one slot-letter suffix of the registry
// name.
inline constexpr ULONG SETTING_TIMING_SLOTS = 10;

// Bit 27 of a value marks a change made by an application that the supervision thread has still
// to apply; readers mask it off.
inline constexpr ULONG SETTING_PENDING_CHANGE = 0x08000000;
// Clears bit 27 and also bit 31, so 0x88000005 & SETTING_VALUE_MASK gives 0x00000005; a value with
// only bit 27 set over 5, 0x08000005, reads as 5 too.
inline constexpr ULONG SETTING_VALUE_MASK = 0x77FFFFFF;

// High half of the processor-technology word; the low half is CustomProcessorTechnologyProperty.
inline constexpr ULONG PROCESSOR_TECHNOLOGY_HIGH = 0x007F0000;
// Equals PROCESSOR_TECHNOLOGY_HIGH | 3, so the low half of the default word, value & 0xFFFF, is 3.
inline constexpr ULONG PROCESSOR_TECHNOLOGY_DEFAULT = 0x007F0003;

// One digital tuner: registry names DigitalTuner<Field>PropertyA (B for the second tuner) and
// DigitalTunerEncryptKeyA0..A3 (B0..B3).
struct DIGITAL_TUNER_SETTINGS {
    // Registry name of this field for tuner A follows the pattern DigitalTuner<Field>PropertyA,
    // giving DigitalTunerDemodulationTypePropertyA.
    ULONG DemodulationType = 0;
    // Kept as a plain 32-bit value beside FrequencyMultiplier; how they combine is left to the
    // code that reads them.
    ULONG CurrentFrequency = 0;
    ULONG FrequencyMultiplier = 0;
    ULONG Bandwidth = 0;
    // This and the signal fields after it are part of the same per-tuner block, so each tuner has
    // its own copy.
    ULONG SignalPresent = 0;
    ULONG SignalLocked = 0;
    ULONG SignalStrength = 0;
    ULONG SignalQuality = 0;
    ULONG SignalSnr = 0;
    ULONG SignalBer = 0;
    ULONG SignalPer = 0;
    ULONG SignalUpdating = 0;
    // Sixteen ULONGs make up one tuner block: twelve scalar fields plus four key words.
    ULONG EncryptKey[SETTING_TUNER_KEYS] = {};
};

// One entry of the customized timing tables: registry names #00#<Field> (table 0) and #01#<Field>
// (table 1), followed by the slot letter.
struct TIMING_SLOT {
    // Every member is a signed 16-bit SHORT, so each value must lie in -32768 to 32767.
    SHORT ActivePixelsX = 0;
    SHORT ActivePixelsY = 0;
    SHORT FrontPorchX = 0;
    SHORT FrontPorchY = 0;
    SHORT SyncWidthX = 0;
    SHORT SyncWidthY = 0;
    // Totals sit beside the active, front-porch and sync-width pairs, each kept as one X and one Y
    // value.
    SHORT TotalPixelsX = 0;
    SHORT TotalPixelsY = 0;
    SHORT PolarityX = 0;
    SHORT PolarityY = 0;
    // A single value per slot, unlike the X/Y pairs above it.
    SHORT RefreshRate = 0;
};
// Eleven SHORTs at 2 bytes each give 22 with no padding; adding or widening a member breaks this
// check, and the full table then takes 2 × 10 × 22 = 440 bytes.
static_assert(sizeof(TIMING_SLOT) == 22);

// CDevice inherits this struct, so code reaches these fields straight from a CDevice pointer, as
// CaptureFilterClose does with CustomCompanyOemPProperty. Constructing it sets every field to
// zero, DigitalTuner and TimingSlots included, because their element types zero their own members;
// nonzero defaults are not set here.
struct CDeviceSettings {
    // Read at start, before the load.
    ULONG AnalogVideoDecoderStandardNtscOnlyProperty = 0;
    // Kept beside AnalogVideoDecoderStandardNtscOnlyProperty in the group read at start.
    ULONG AnalogVideoDecoderStandardPalOnlyProperty = 0;
    // CDevice::m_nTestManagerPlatform holds this value as it stood at start, so later changes to
    // the field do not reach the copy.
    ULONG CustomDriverTestManagerPlatformProperty = 0;

    // Digital tuners A and B.
    DIGITAL_TUNER_SETTINGS DigitalTuner[SETTING_TUNERS];

    // Camera control.
    ULONG AnalogCameraControlPanProperty = 0;
    // Each camera-control value is one device-wide ULONG, not an array.
    ULONG AnalogCameraControlTiltProperty = 0;
    ULONG AnalogCameraControlRollProperty = 0;
    ULONG AnalogCameraControlZoomProperty = 0;
    ULONG AnalogCameraControlExposureProperty = 0;
    ULONG AnalogCameraControlIrisProperty = 0;
    ULONG AnalogCameraControlFocusProperty = 0;

    // Video decoder and copy protection.
    ULONG AnalogVideoDecoderStandardProperty_AVS = 0;
    // A separate field from AnalogVideoDecoderStandardProperty_AVS above; they are two registry
    // values.
    ULONG AnalogVideoDecoderStandardProperty = 0;
    ULONG AnalogVideoDecoderOutputEnableProperty = 0;
    ULONG AnalogVideoDecoderVCRTimingProperty = 0;
    ULONG AnalogVideoDecoderStatusProperty = 0;
    ULONG AnalogVideoDecoderStandardAutoProperty = 0;
    ULONG AnalogCopyProtMacrovisionProperty = 0;
    ULONG AnalogCopyProtCgmsaProperty = 0;
    ULONG AnalogCopyProtMarkEnableProperty = 0;

    // Crossbar, TV audio, audio lines 0-7 (registry names end in the digit), analog tuner.
    ULONG AnalogCrossbarVideoInputProperty = 0;
    // This and the two auto-scan fields after it are device-wide, unlike the per-channel crossbar
    // arrays further down.
    ULONG AnalogCrossbarVideoInputAutoScanProperty = 0;
    ULONG AnalogCrossbarVideoInputAutoScanTimeOutProperty = 0;
    ULONG AnalogCrossbarVideoInputAutoScanMaskProperty = 0;
    ULONG AnalogCrossbarVideoOutputProperty = 0;
    ULONG AnalogCrossbarAudioInputProperty = 0;
    ULONG AnalogCrossbarAudioOutputProperty = 0;
    ULONG AnalogTVAudioModeProperty = 0;
    ULONG AnalogAudioVolumeLevelProperty[SETTING_AUDIO_LINES] = {};
    // Same indexing as the volume array above: entry n is line n.
    ULONG AnalogAudioMuteProperty[SETTING_AUDIO_LINES] = {};
    ULONG AnalogTunerModeProperty = 0;
    ULONG AnalogTunerInputProperty = 0;
    ULONG AnalogTunerStandardProperty = 0;
    ULONG AnalogTunerCurrentFrequencyProperty = 0;
    ULONG AnalogTunerCountryProperty = 0;

    // The processor-technology word: high 16 bits 0x007F, low 16 bits the setting.
    ULONG CustomProcessorTechnologyProperty = 0;

    // Device-wide values, persistent.
    ULONG CustomSoftwareUILanguageProperty = 0;
    // The name is spelled as it stands because each field is named by its registry value.
    ULONG CustomMunaulUsbPipeSelectProperty = 0;
    ULONG CustomUsbSelectiveSuspendEnableProperty = 0;
    ULONG CustomPrintDebugInfoProperty = 0;
    ULONG CustomPowerSavingSupportProperty = 0;
    ULONG CustomSiliconTunerStandardProperty = 0;
    ULONG CustomSiliconTunerTypeProperty = 0;
    ULONG CustomAnalogVideoSwitchSpeedProperty = 0;
    ULONG CustomAnalogVideoSwitchLockMaskProperty = 0;
    ULONG CustomAnalogVideoSwitchChannelTablePropertyA = 0;
    ULONG CustomAnalogVideoSwitchChannelTablePropertyB = 0;
    ULONG CustomAnalogVideoSwitchChannelTablePropertyC = 0;
    ULONG CustomAnalogVideoSwitchResolutionTablePropertyA = 0;
    ULONG CustomAnalogVideoSwitchResolutionTablePropertyB = 0;
    ULONG CustomAnalogVideoSwitchResolutionTablePropertyC = 0;
    ULONG CustomAnalogVideoScaleOutputProperty = 0;
    ULONG CustomAnalogVideo720OutputProperty = 0;
    ULONG CustomAnalogVideoUStreamPatchProperty = 0;
    ULONG CustomAnalogVideoQueueBufferSizeProperty = 0;
    ULONG CustomAnalogVideoFlexibleFpsPatchProperty = 0;
    ULONG CustomAnalogVideoFlexibleResolutionPatchProperty = 0;
    ULONG CustomAnalogVideoVgaAspectRatioProperty = 0;
    ULONG CustomAnalogVideoVgaHActiveProperty = 0;
    ULONG CustomAnalogVideoPinTopologyProperty = 0;
    ULONG CustomAnalogVideoColorRangeProperty = 0;
    ULONG CustomAnalogVideoSogProperty = 0;
    ULONG CustomAnalogVideoDviYCbCrProperty = 0;
    ULONG CustomAnalogVideoCustomizedFrameRateInfosProperty = 0;
    ULONG CustomAnalogVideoCustomizedResolutionProperty = 0;
    ULONG CustomAnalogVideoCustomizedResolutionAsDefaultProperty = 0;
    ULONG CustomAnalogVideoVbiLinesEnableProperty = 0;
    ULONG CustomAnalogVideoVbiLinesProperty = 0;
    ULONG CustomAnalogVideoVbiTypeProperty = 0;
    ULONG CustomAnalogVideoVbiMixModeProperty = 0;
    ULONG CustomAnalogVideoSkypePatchProperty = 0;
    ULONG CustomAnalogVideoMaximalResolutionProperty = 0;
    ULONG CustomAnalogVideoInputEqProperty = 0;
    ULONG CustomAnalogVideoInputBandwidthProperty = 0;
    // The MultiSync "2" fields are in the persistent group, while the "1" fields further down are
    // load-only.
    ULONG CustomAnalogVideoMultiSyncChannels2 = 0;
    ULONG CustomAnalogVideoMultiSyncPositionX2 = 0;
    ULONG CustomAnalogVideoMultiSyncPositionY2 = 0;
    ULONG CustomAnalogVideoMultiSyncPixelFormat = 0;
    ULONG CustomAnalogVideoMultiSyncPixelFormatSequence = 0;
    ULONG CustomAnalogVideoMultiSyncParentType = 0;
    ULONG CustomAnalogVideoDirectDMAProperty = 0;
    ULONG CustomAnalogVideoSubEncoderEnableProperty = 0;
    ULONG CustomAnalogVideoHotPlugEnableProperty = 0;
    ULONG CustomAnalogVideoRGBColorConvertColorRangeProperty = 0;
    ULONG CustomAnalogVideoHVSyncDelayProperty = 0;
    ULONG CustomAnalogVideoNativeColorSpaceProperty = 0;
    ULONG CustomAnalogVideoNativeColorDeepProperty = 0;
    ULONG CustomAnalogVideoSeamlessSwitchProperty = 0;
    ULONG CustomAnalogVideoMaxChannelSizeProperty = 0;
    ULONG CustomAnalogVideoVbiTimeCodeLineProperty = 0;
    ULONG CustomAnalogVideoNosgLogoProperty = 0;
    ULONG CustomAnalogVideoNosgLogoDurationProperty = 0;
    ULONG CustomAnalogVideoBT2020toBT709Property = 0;
    ULONG CustomAnalogVideoOemFBT2020toBT709Property = 0;
    ULONG CustomAnalogVideoInterleavedPinConfigProperty = 0;
    ULONG CustomAnalogVideoSDILevelBSupportProperty = 0;
    ULONG CustomAnalogVideoSDIAudioeIgnorePhaseProperty = 0;
    ULONG CustomAnalogVideoSDITimecodeAccessProperty = 0;
    ULONG CustomAnalogVideoHDR2SDRProperty = 0;
    // Persistent, while the CustomAnalogVideoMultiChannelSupportProperty without _Native is in the
    // load-only group.
    ULONG CustomAnalogVideoMultiChannelSupportProperty_Native = 0;
    ULONG CustomAnalogVideoMultiChannelMaskProperty = 0;
    ULONG CustomAnalogVideoMultiChannelMask2Property = 0;
    ULONG CustomAnalogVideoIdealTimestampProperty = 0;
    ULONG CustomAnalogVideoDirectMemoryModeProperty = 0;
    ULONG CustomAnalogVideoLoopThroughMuteProperty = 0;
    ULONG CustomAnalogVideoAutoBandwidthControlProperty = 0;
    ULONG CustomAnalogVideoVRRSupportProperty = 0;
    ULONG CustomAnalogVideoVRRResamplingProperty = 0;
    ULONG CustomAnalogVideoSdiHighFpsProperty = 0;
    ULONG CustomAnalogVideoNosgTimeoutMethodProperty = 0;
    ULONG CustomAnalogVideo5vPowerSupportProperty = 0;
    ULONG CustomAnalogAudioDirectSoundPatchProperty = 0;
    ULONG CustomAnalogAudioStereoSystemProperty = 0;
    ULONG CustomAnalogAudioVolumeProperty = 0;
    // A separate registry value from CustomAnalogAudioVolumeProperty, not a second half of it.
    ULONG CustomAnalogAudioVolumeProperty_Extra = 0;
    ULONG CustomAnalogAudioPinTopologyProperty = 0;
    ULONG CustomAnalogAudioSampleFrequencyProperty = 0;
    ULONG CustomAnalogAudioPassThroughProperty = 0;
    ULONG CustomAnalogActiveSubChannelNumberProperty = 0;
    ULONG CustomAnalogAudioFrameOutputSizeProperty = 0;
    ULONG CustomAnalogAudio8chI2sEnableProperty = 0;
    ULONG CustomEncoderVideoQueueBufferSizeProperty = 0;
    ULONG CustomOsdTextEnableProperty = 0;
    ULONG CustomOsdTextSequenceTypeProperty = 0;
    ULONG CustomSoftwareWatchdogDurationProperty = 0;
    ULONG CustomGpioDirectionProperty = 0;
    ULONG CustomGpioDataProperty = 0;
    ULONG CustomGpioSupportProperty = 0;
    ULONG CustomCloneFiltersProperty = 0;
    ULONG CustomSpecialCameraInputProperty = 0;
    ULONG CustomCrossbarEnableProperty = 0;
    ULONG CustomDebugPrintsProperty = 0;
    ULONG CustomCompanyMedicalProperty = 0;
    ULONG CustomEdidModeSelectProperty = 0;

    // Device-wide values, load-only (status, counters, device-description flags).
    ULONG CustomSoftwareUIProperty = 0;
    ULONG CustomDeviceThermalStatusProperty = 0;
    ULONG CustomAnalogVideoSplitProperty = 0;
    ULONG CustomAnalogVideoResolutionProperty = 0;
    ULONG CustomAnalogVideoFrameRateProperty = 0;
    ULONG CustomAnalogVideoInterleavedProperty = 0;
    ULONG CustomAnalogVideoInputProperty = 0;
    ULONG CustomAnalogVideoDropCountProperty = 0;
    ULONG CustomAnalogVideoLockCountProperty = 0;
    // A 64-bit counter; CustomAnalogAudioTotalOutputFrames and CustomAnalogAudioTotalOutputBytes
    // are the other two.
    ULONGLONG CustomAnalogVideoTotalOutputFrames = 0;
    ULONG CustomAnalogVideoPinTopologyPropertyEx = 0;
    ULONG CustomAnalogVideoConnectionsProperty = 0;
    // Load-only counterpart of the persistent CustomAnalogVideoMultiSyncChannels2.
    ULONG CustomAnalogVideoMultiSyncChannels1 = 0;
    ULONG CustomAnalogVideoMultiSyncPositionX1 = 0;
    ULONG CustomAnalogVideoMultiSyncPositionY1 = 0;
    ULONG CustomAnalogVideoSdiSingalStatusProperty = 0;
    ULONG CustomAnalogVideoTimeCodeEnableProperty = 0;
    ULONG CustomAnalogVideoMixIntEnableProperty = 0;
    // Load-only; its persistent sibling carries the _Native suffix.
    ULONG CustomAnalogVideoMultiChannelSupportProperty = 0;
    ULONG CustomAnalogVideoVRRResamplingFrameRateProperty = 0;
    ULONGLONG CustomAnalogAudioTotalOutputFrames = 0;
    ULONGLONG CustomAnalogAudioTotalOutputBytes = 0;
    ULONG CustomAnalogAudioDmaDisable = 0;
    ULONG CustomVirtualCaptureDeviceProperty = 0;
    ULONG CustomDriverTechnologyProperty = 0;
    ULONG CustomCloneFiltersStreamTypeProperty = 0;
    // Last of the load-only device-wide group; the board-memory write key follows it.
    ULONG CustomInstancesPossibleProperty = 0;
    // The key that unlocks the board-memory write (compared with the write-enable word).
    ULONG CustomDebugBoardMemoryWriteKeyProperty = 0;

    // OEM profile flags, load-only (CustomCompanyMedicalProperty above is saved).
    ULONG CustomCompanyOemAProperty = 0;
    ULONG CustomCompanyOemBProperty = 0;
    ULONG CustomCompanyOemCProperty = 0;
    ULONG CustomCompanyOemDProperty = 0;
    ULONG CustomCompanyOemEProperty = 0;
    ULONG CustomCompanyOemFProperty = 0;
    ULONG CustomCompanyOemGProperty = 0;
    ULONG CustomCompanyOemHProperty = 0;
    ULONG CustomCompanyOemIProperty = 0;
    ULONG CustomCompanyOemJProperty = 0;
    ULONG CustomCompanyOemKProperty = 0;
    ULONG CustomCompanyOemLProperty = 0;
    ULONG CustomCompanyOemMProperty = 0;
    ULONG CustomCompanyOemNProperty = 0;
    ULONG CustomCompanyOemOProperty = 0;
    // CaptureFilterClose skips SaveSettings while this is non-zero; PinlessFilterClose saves
    // regardless.
    ULONG CustomCompanyOemPProperty = 0;
    ULONG CustomCompanyOemQProperty = 0;
    ULONG CustomCompanyOemRProperty = 0;
    ULONG CustomCompanyOemSProperty = 0;
    ULONG CustomCompanyOemTProperty = 0;
    ULONG CustomCompanyOemUProperty = 0;
    ULONG CustomCompanyOemVProperty = 0;
    ULONG CustomCompanyOemWProperty = 0;
    ULONG CustomCompanyOemXProperty = 0;
    ULONG CustomCompanyOemYProperty = 0;

    // Customized timing tables #00# and #01#, 10 slots each.
    TIMING_SLOT TimingSlots[SETTING_TIMING_TABLES][SETTING_TIMING_SLOTS];

    // Per-channel values, persistent.
    ULONG AnalogVideoProcAmpBacklightCompensationProperty[SETTING_CHANNELS] = {};
    // From here each field is a 16-entry per-channel array, so a single setting for channel c is
    // read as Field[c].
    ULONG AnalogVideoProcAmpBrightnessProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpColorEnableProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpContrastProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpGammaProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpHueProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpSaturationProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpSharpnessProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpWhiteBalanceProperty[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpGainProperty[SETTING_CHANNELS] = {};
    // The _R, _G and _B arrays hold separate per-channel values beside the plain brightness array;
    // the plain one is not derived from them.
    ULONG AnalogVideoProcAmpBrightnessProperty_R[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpBrightnessProperty_G[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpBrightnessProperty_B[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpContrastProperty_R[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpContrastProperty_G[SETTING_CHANNELS] = {};
    ULONG AnalogVideoProcAmpContrastProperty_B[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoDeinterlaceTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoDemiseTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoDenoiseTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoDeboundaryTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoScaleTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAutoPhaseTypeProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoVerticalMirrorProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoHorizontalMirrorProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoSkipFrameRateProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAvgFrameRateProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoRotateProperty[SETTING_CHANNELS] = {};
    // The four crop values of a channel form one rectangle as X, Y, W and H at the same index c.
    ULONG CustomAnalogVideoCropXProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoCropYProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoCropWProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoCropHProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideo3DStereoFormatDetectEnableProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideo3DStereoLayoutOutputProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideo3DDualStreamLayoutOutputProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipPixelFormatSequenceProperty[SETTING_CHANNELS] = {};
    // The four CH groups, CH0 to CH3, each have six per-channel arrays, so a value needs both the
    // group named in the field and the channel subscript: CH2's X for channel 5 is
    // CustomAnalogVideoAnimationClipLocationsCH2XProperty[5].
    ULONG CustomAnalogVideoAnimationClipLocationsCH0Property[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH0InfoProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH0XProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH0YProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH0WProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH0HProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1Property[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1InfoProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1XProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1YProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1WProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH1HProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2Property[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2InfoProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2XProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2YProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2WProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH2HProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3Property[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3InfoProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3XProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3YProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3WProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAnimationClipLocationsCH3HProperty[SETTING_CHANNELS] = {};
    // One entry per channel, beside the single device-wide AnalogCrossbarVideoInputProperty above.
    ULONG AnalogCrossbarVideoInputPropertys[SETTING_CHANNELS] = {};
    ULONG AnalogCrossbarAudioInputPropertys[SETTING_CHANNELS] = {};
    ULONG AnalogAudioPinTopologyPropertys[SETTING_CHANNELS] = {};

    // Per-channel values, load-only.
    ULONG CustomAnalogVideoCloneOutputProperty[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoAINativeOutputProperty[SETTING_CHANNELS] = {};
    // _Local per-channel arrays, apart from the device-wide MultiSync fields above.
    ULONG CustomAnalogVideoMultiSyncChannels_Local[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoMultiSyncPositionXs_Local[SETTING_CHANNELS] = {};
    ULONG CustomAnalogVideoMultiSyncPositionYs_Local[SETTING_CHANNELS] = {};

    // Per-stream values, persistent.
    ULONG AnalogVideoCompressionKeyframeRateProperty[SETTING_STREAMS] = {};
    ULONG AnalogVideoCompressionPfrmesPerKeyframeProperty[SETTING_STREAMS] = {};
    ULONG AnalogVideoCompressionQualityProperty[SETTING_STREAMS] = {};
    // Per-stream preview settings, kept apart from the encoder settings that follow.
    ULONG CustomPreviewVideoResolutionProperty[SETTING_STREAMS] = {};
    ULONG CustomPreviewAudioSampleFrequencyProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoFormatProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoResolutionProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoSkipFrameRateProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoAvgFrameRateProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoBitRateModeProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoPeakBitRateProperty[SETTING_STREAMS] = {};
    // CustomEncoderVideoBitRateModeProperty, CustomEncoderVideoPeakBitRateProperty and this one
    // are three separate per-stream values at the same index.
    ULONG CustomEncoderVideoBitRateProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoTroughQualityProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoQualityProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoGopProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoQPStepProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoKeyFrameProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoBframesPerKeyframeProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoProfileProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoLevelProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoEntropyProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoMinQPProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoMaxQPProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoAspectRatioProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderAudioFormatProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderAudioFrequencyProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderAudioBitRateProperty[SETTING_STREAMS] = {};
    // The four motion fields are per stream, like the encoder fields above them.
    ULONG CustomMotionTemporalSensitivityProperty[SETTING_STREAMS] = {};
    ULONG CustomMotionSpatialSensitivityProperty[SETTING_STREAMS] = {};
    ULONG CustomMotionLevelSensitivityProperty[SETTING_STREAMS] = {};
    ULONG CustomMotionSpeedProperty[SETTING_STREAMS] = {};

    // Per-stream values, load-only.
    ULONG AnalogVideoCompressionOverrideKeyframeProperty[SETTING_STREAMS] = {};
    // These per-stream counts are 32-bit, unlike the 64-bit device-wide totals.
    ULONG CustomStreamDropCountsStatusProperty[SETTING_STREAMS] = {};
    ULONG CustomPreviewVideoFrameCountsProperty[SETTING_STREAMS] = {};
    ULONG CustomPreviewAudioFrameCountsProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoFrameCountsProperty[SETTING_STREAMS] = {};
    // Per-stream encoder crop in X, Y, W, H order, separate from the per-channel crop arrays.
    ULONG CustomEncoderVideoCropXProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoCropYProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoCropWProperty[SETTING_STREAMS] = {};
    ULONG CustomEncoderVideoCropHProperty[SETTING_STREAMS] = {};
};
