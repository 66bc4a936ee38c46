/*
 * Works out, from a filter's reference GUID, which capture filter it is and which input channel it
 * serves. ClassifyFilter tries the video capture GUIDs first, then the audio capture GUIDs. Only
 * when the device has virtual capture enabled does it try the virtual video and audio GUIDs. The
 * first match sets Audio, Number and VirtualKind. AssignChannel then derives Channel and
 * EditsFollow from the model's filter scheme, the clone-filter count, and the product variant and
 * manufacturer of the device identity. No state is kept between calls.
 */
#include "driver/streaming/FilterClassification.h"

#include <algorithm>

#include "driver/core/DriverGuids.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/CaptureFilter.h"

namespace {

// Result of NumberOf: whether the GUID matched, and N, which is 0 when it did not.
struct NUMBERED {
    bool Matched;
    ULONG Number;
};

// The template GUID of `use` gives 1, instance GUID k gives k (k = 1..`last`).
NUMBERED NumberOf(const GUID& reference, USHORT use, ULONG last) {
    // The template GUID and instance GUID 1 both yield N = 1, so the two are treated as the same
    // filter.
    if (reference == DriverTemplateGuid(use)) {
        return {true, 1};
    }
    // A plain scan; with last = 0 only the template GUID can match.
    for (ULONG k = 1; k <= last; ++k) {
        if (reference == DriverInstanceGuid(use, k)) {
            return {true, k};
        }
    }
    return {false, 0};
}

// c(x, N): 0 when x < 2, else (N - 1) % min(x, 4).
ULONG CloneChannel(ULONG clone, ULONG number) {
    // Worked values: clone = 6, N = 7 gives 6 % 4 = 2; clone = 3, N = 5 gives 4 % 3 = 1; clone = 1
    // always gives 0.
    return clone < 2 ? 0 : (number - 1) % std::min<ULONG>(clone, 4);
}

// Every path starts from channel 0 with edits following; only the case of the model's scheme may
// change either.
void AssignChannel(const CDevice* pDevice, FILTER_CLASS& c) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    const ULONG clone = pDevice->CustomCloneFiltersProperty;
    // N counts from 1; every formula below stays within the 16 channels even for N = 0.
    const ULONG n = c.Number;
    // Only the low nibble of the product variant is tested below, so variant 0x12 behaves as 2.
    const ULONG variant = id.ProductVariant & 0xF;
    c.Channel = 0;
    c.EditsFollow = true;
    switch (ModelTraitsOf(id).FilterScheme) {
        case SchemeSiliconTuner:
            // With bit 0x02 of the tuner type, each audio filter gets its own channel (N = 3 gives
            // channel 2), while video filters stay on channel 0.
            if (c.Audio && (pDevice->CustomSiliconTunerTypeProperty & 0x02)) {
                c.Channel = (n - 1) & 0xF;
                c.EditsFollow = false;
            }
            break;
        case SchemeOemByManufacturer:
            // Manufacturers 20 and 21 cycle over four channels, so N = 5 gives 4 & 3 = 0.
            if (id.Manufacturer == 20 || id.Manufacturer == 21) {
                c.Channel = (n - 1) & 3;
                c.EditsFollow = false;
            }
            break;
        case SchemeCloneOrHidden:
            if (clone > 1) {
                c.Channel = (n - 1) % std::min<ULONG>(clone, 4);
            }
            break;
        case SchemeMultiBoard:
            // Manufacturer 0x85 cycles over five channels, so N = 6 gives 0. Variants 2 and 3 mask
            // to four channels, or to eight once there are two or more clone filters. Variants 5
            // and 7 use CloneChannel, and every other variant keeps 0.
            if (id.Manufacturer == 0x85) {
                c.Channel = (n - 1) % 5;
            } else if (variant == 2 || variant == 3) {
                c.Channel = (n - 1) & (clone < 2 ? 3 : 7);
            } else if (variant == 5 || variant == 7) {
                c.Channel = CloneChannel(clone, n);
            }
            break;
        case SchemeClone:
            c.Channel = CloneChannel(clone, n);
            break;
        case SchemeOemCaptureBoard:
            if (variant == 2 || variant == 3) {
                // Subtracting the device's first video filter instance number makes the channel
                // relative to this device: with first = 4, N = 5 gives (5 - 4 - 1) & 3 = 0.
                const ULONG first = pDevice->m_nFirstVideoFilterInstance;
                // The board is the low nibble of the manufacturer code. Boards 1, 11 and 12 use
                // four channels, board 3 always uses channel 0, and all others use eight.
                const ULONG board = id.Manufacturer & 0xF;
                if (board == 1 || board == 11 || board == 12) {
                    c.Channel = (n - first - 1) & 3;
                } else if (board == 3) {
                    c.Channel = 0;
                } else {
                    c.Channel = (n - first - 1) & 7;
                }
            } else {
                c.Channel = CloneChannel(clone, n);
            }
            break;
        case SchemeEightByManufacturer:
            // Only manufacturer 0xB8 gets eight channels, and its filters take no edits.
            if (id.Manufacturer == 0xB8) {
                c.Channel = (n - 1) & 7;
                c.EditsFollow = false;
            }
            break;
        case SchemeSingleVariant:
            // Variant 5 keeps channel 0 but takes no descriptor edits.
            if (variant == 5) {
                c.EditsFollow = false;
            }
            break;
        case SchemeFixed:
            break;
    }
}

}  // namespace

FILTER_CLASS ClassifyFilter(const CDevice* pDevice, const GUID& reference) {
    // Defaults: video, N = 0, not virtual, channel 0, edits follow. A GUID that matches nothing
    // keeps these values apart from what AssignChannel sets for N = 0.
    FILTER_CLASS c{false, 0, FILTER_VIRTUAL_NONE, 0, true};
    if (const NUMBERED video = NumberOf(reference, DriverGuidVideoCaptureFilter, DRIVER_GUID_MAX_INSTANCE);
        video.Matched) {
        c.Number = video.Number;
    } else if (const NUMBERED audio =
                   NumberOf(reference, DriverGuidAudioCaptureFilter, DRIVER_GUID_MAX_INSTANCE);
               audio.Matched) {
        c.Audio = true;
        c.Number = audio.Number;
    } else if (pDevice->CustomVirtualCaptureDeviceProperty != 0) {
        if (const NUMBERED vv = NumberOf(reference, DriverGuidVirtualVideoFilter, 4); vv.Matched) {
            c.Number = vv.Number;
            c.VirtualKind = FILTER_VIRTUAL_VIDEO;
        } else if (const NUMBERED va = NumberOf(reference, DriverGuidVirtualAudioFilter, 4); va.Matched) {
            c.Audio = true;
            c.Number = va.Number;
            c.VirtualKind = FILTER_VIRTUAL_AUDIO;
        }
    }
    // Runs for every outcome, including no match.
    AssignChannel(pDevice, c);
    return c;
}
