// Audio capture pin: intersection of PCM ranges, SetDataFormat with the pin's framing, and the
// dispatch that runs it as the other capture pins run (its delivery is in AudioCompleter).
#include <algorithm>
#include <cstring>

#include "driver/core/DeviceIdentity.h"
#include "driver/core/DriverGuids.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/AudioCompleter.h"
#include "driver/streaming/Negotiation.h"
#include "driver/streaming/NegotiationSupport.h"
#include "driver/streaming/PinDescriptor.h"
#include "driver/streaming/PinLifecycle.h"
#include "driver/streaming/PinProcess.h"
#include "driver/streaming/PinStateMachine.h"
#include "driver/streaming/PinTemplates.h"
#include "driver/streaming/RangeLists.h"
#include "platform/ks/KsGuids.h"

namespace {

// Reads a generic range as an audio range; each caller checks FormatSize against
// sizeof(KSDATARANGE_AUDIO) before calling it.
const KSDATARANGE_AUDIO& Audio(const KSDATARANGE* range) {
    return *reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
}

// Two closed ranges overlap when each starts no later than the other ends: ours 8000–48000 and the
// caller's 44100–96000 overlap, ours 8000–22050 and the caller's 44100–48000 do not.
bool Overlap(ULONG ourMin, ULONG ourMax, ULONG callerMin, ULONG callerMax) {
    return ourMax >= callerMin && callerMax >= ourMin;
}

// The PCM description is consistent: the block and byte rate follow from channels, bits and rate.
bool ConsistentPcm(const WAVEFORMATEX& wave) {
    // Worked in ULONG so channels times bits cannot overflow, and the byte rate is compared in 64
    // bits so the product cannot wrap: 16-bit stereo at 48000 needs a block of 4 and 192000 bytes
    // per second.
    const ULONG blockAlign = ULONG{wave.wBitsPerSample} * wave.nChannels / 8;
    return wave.nBlockAlign == blockAlign &&
           static_cast<unsigned long long>(wave.nAvgBytesPerSec) ==
               static_cast<unsigned long long>(blockAlign) * wave.nSamplesPerSec;
}

}  // namespace

// Builds one PCM format from the highest channels, rate and bits that both ranges allow, after
// checking headers, sizes and overlaps.
NTSTATUS AudioIntersectHandler(PVOID context, IRP*, KSP_PIN*, const KSDATARANGE* callerRange,
                               const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize) {
    if (DeviceOfFilterContext(context) == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // Equal sizes, and that of the audio range layout, before either is read as one.
    if (!SameFormatHeader(*callerRange, *ourRange) || callerRange->FormatSize != ourRange->FormatSize ||
        ourRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    const KSDATARANGE_AUDIO& caller = Audio(callerRange);
    const KSDATARANGE_AUDIO& ours = Audio(ourRange);
    // A caller asking for more channels than our maximum fails, and the sample rate and bit ranges
    // must each share at least one value.
    if (ours.MaximumChannels < caller.MaximumChannels ||
        !Overlap(ours.MinimumSampleFrequency, ours.MaximumSampleFrequency, caller.MinimumSampleFrequency,
                 caller.MaximumSampleFrequency) ||
        !Overlap(ours.MinimumBitsPerSample, ours.MaximumBitsPerSample, caller.MinimumBitsPerSample,
                 caller.MaximumBitsPerSample)) {
        return STATUS_NO_MATCH;
    }
    // Any non-success from the buffer-size handshake is returned as is, before anything is written
    // to data.
    const NTSTATUS status = FormatBufferHandshake(sizeof(KSDATAFORMAT_WAVEFORMATEX), bufferSize, dataSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KSDATAFORMAT_WAVEFORMATEX format{};
    // The header comes from our range, so the major format, subtype and specifier are ours; only
    // its size is changed to the full format's.
    format.DataFormat = *ourRange;
    format.DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
    WAVEFORMATEX& wave = format.WaveFormatEx;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    // Worked case: ours 2 channels, 48000 Hz, 16 bits; caller 2 channels, up to 48000 Hz, up to 16
    // bits. The result is 2 channels, 48000 Hz, 16 bits, block 4, 192000 bytes per second,
    // SampleSize 4.
    wave.nChannels = static_cast<USHORT>(std::min(ours.MaximumChannels, caller.MaximumChannels));
    wave.nSamplesPerSec = std::min(ours.MaximumSampleFrequency, caller.MaximumSampleFrequency);
    wave.wBitsPerSample =
        static_cast<USHORT>(std::min(ours.MaximumBitsPerSample, caller.MaximumBitsPerSample));
    wave.cbSize = 0;
    wave.nBlockAlign = static_cast<USHORT>(ULONG{wave.wBitsPerSample} * wave.nChannels / 8);
    wave.nAvgBytesPerSec = ULONG{wave.nBlockAlign} * wave.nSamplesPerSec;
    format.DataFormat.SampleSize = wave.nBlockAlign;
    std::memcpy(data, &format, sizeof(format));
    return STATUS_SUCCESS;
}

// Checks the pin's connection format against the chosen range, then sets the pin's framing from
// the frame size of its byte rate.
NTSTATUS AudioSetDataFormat(KSPIN* pin, const KSDATAFORMAT*, const KSMULTIPLE_ITEM*,
                            const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST*) {
    const CDevice* pDevice = DeviceOfPin(pin);
    if (pDevice == nullptr) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The format may only change while the pin is stopped.
    if (pin->DeviceState != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (format->FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX) ||
        dataRange->FormatSize < sizeof(KSDATARANGE_AUDIO) || !SameFormatHeader(*format, *dataRange)) {
        return STATUS_NO_MATCH;
    }
    WAVEFORMATEX wave;
    // Copies the WAVEFORMATEX that follows the KSDATAFORMAT header; the size check above
    // guarantees the bytes are there.
    std::memcpy(&wave, reinterpret_cast<const unsigned char*>(format) + sizeof(KSDATAFORMAT), sizeof(wave));
    const KSDATARANGE_AUDIO& range = Audio(dataRange);
    // The channel count must equal the range's maximum exactly, while rate and bits may lie
    // anywhere inside the range, and the block and byte rate must agree with them.
    if (wave.nChannels != range.MaximumChannels || wave.nSamplesPerSec < range.MinimumSampleFrequency ||
        wave.nSamplesPerSec > range.MaximumSampleFrequency ||
        wave.wBitsPerSample < range.MinimumBitsPerSample ||
        wave.wBitsPerSample > range.MaximumBitsPerSample || !ConsistentPcm(wave)) {
        return STATUS_NO_MATCH;
    }
    // 192000 bytes per second gives 1920 bytes (10 ms), or 9600 (50 ms) on the long-frame models
    // without the DirectSound patch; a rate below 100 (or 20) divides to 0 and is refused.
    const ULONG frameSize = AudioFrameSize(pDevice, wave.nAvgBytesPerSec);
    if (frameSize == 0) {
        return STATUS_NO_MATCH;
    }
    return SetPinFraming(pin, 32, frameSize);
}

// ---------------------------------------------------------------------------------------------
// Descriptor and dispatch layout

namespace {

NTSTATUS DispatchCreate(KSPIN* pin, IRP*) {
    return CreateAudioPin(pin);
}

NTSTATUS DispatchClose(KSPIN* pin, IRP*) {
    return CloseAudioPin(pin);
}

const KSPIN_DISPATCH kAudioCapturePinDispatch = {
    .Create = DispatchCreate,
    .Close = DispatchClose,
    .Process = ProcessCapturePin,
    .Reset = nullptr,
    .SetDataFormat = AudioSetDataFormat,
    .SetDeviceState = SetCapturePinState,
    .Connect = nullptr,
    .Disconnect = nullptr,
    .Clock = nullptr,
    .Allocator = nullptr,
};

const GUID kAudioCapturePinName = DriverTemplateGuid(DriverGuidAudioCapturePinName);

}  // namespace

const KSALLOCATOR_FRAMING_EX g_AudioFraming = MakeFraming(25, 1920);  // 10 ms of 48 kHz stereo 16-bit;

KSPIN_DESCRIPTOR_EX AudioCapturePinDescriptor() {
    // Output pin over the shared audio range list with g_AudioFraming and AudioIntersectHandler,
    // under the capture category and its own name GUID.
    return OutputPin(&kAudioCapturePinDispatch, g_SharedAudioList, 1, &PINNAME_CAPTURE, &kAudioCapturePinName,
                     &g_AudioFraming, AudioIntersectHandler);
}
