/*
 * Creates a device's filter factories in a fixed order: video capture filters, then audio capture
 * filters, then the pinless filters when the profile or the crossbar property asks for them.
 * ComputeModelProfile supplies the counts. Each factory uses either the shared template descriptor
 * or a per-instance slot whose descriptor copy, variants and reference GUID are set first, plus a
 * virtual twin when virtual capture is on. Instance numbers start from the global next-instance
 * counters, which AdvanceFilterInstanceCounters moves forward afterwards. The first failing
 * creation stops everything, and its status is returned.
 */
#include "driver/streaming/FilterFactories.h"

#include "driver/core/DriverGlobals.h"
#include "driver/core/ModelTable.h"
#include "driver/streaming/FilterAutomation.h"
#include "driver/streaming/FilterDescriptors.h"
#include "driver/streaming/FilterProfile.h"
#include "driver/streaming/InstanceNumbering.h"
#include "driver/streaming/PinlessFilters.h"
#include "platform/kernel/DbgPrint.h"

namespace {

NTSTATUS CreateFactory(const CDevice* pDevice, const KSFILTER_DESCRIPTOR* descriptor) {
    // Only the descriptor is passed; the factory keeps a pointer to it, which is why every
    // descriptor lives in global storage.
    return KsCreateFilterFactory(pDevice->m_pKsDevice->FunctionalDeviceObject, descriptor, nullptr, nullptr,
                                 0, nullptr, nullptr, nullptr);
}

void SetCategories(KSFILTER_DESCRIPTOR& descriptor, const CATEGORY_SET& set) {
    descriptor.Categories = set.Categories;
    descriptor.CategoriesCount = set.Count;
}

// The OEM and patch variants of a per-instance video filter.
void ApplyVideoVariants(const CDevice* pDevice, KSFILTER_DESCRIPTOR& descriptor) {
    // The Skype patch swaps in the capture-and-preview pins and the Skype category set.
    if (pDevice->CustomAnalogVideoSkypePatchProperty) {
        descriptor.PinDescriptors = g_CapturePreviewPins;
        descriptor.PinDescriptorsCount = CAPTURE_PREVIEW_PIN_COUNT;
        SetCategories(descriptor, g_SkypeVideoCategories);
        DbgPrint("--------------------------------------> [SKYPE.VIDEO]\n");
    }
    if (pDevice->CustomCompanyOemYProperty) {
        // OEM Y replaces any pins chosen above, the Skype ones included, with a full capture
        // table: HD or HD-with-VBI, chosen by the descriptor code.
        descriptor.PinDescriptors = OemYTakesHdCapturePins(IdentityOf(pDevice).DescriptorCode())
                                        ? g_HdCaptureFilterPins
                                        : g_HdVbiCaptureFilterPins;
        descriptor.PinDescriptorsCount = CAPTURE_FILTER_PIN_COUNT;
    }
    if (pDevice->CustomCompanyOemEProperty) {
        descriptor.AutomationTable = g_FilterAutomationTables.VideoCaptureAlternate;
        DbgPrint("--------------------------------------> [OEM.E.VIDEO]\n");
    }
    // Category precedence is D, then B, then A. B gives capture-only categories only when A is set
    // as well. Any of these replaces the Skype categories.
    if (pDevice->CustomCompanyOemDProperty == 1) {
        SetCategories(descriptor, g_CaptureOnlyCategories);
        DbgPrint("--------------------------------------> [OEM.D.VIDEO]\n");
    } else if (pDevice->CustomCompanyOemBProperty == 1) {
        if (pDevice->CustomCompanyOemAProperty == 1) {
            SetCategories(descriptor, g_CaptureOnlyCategories);
        }
        DbgPrint("--------------------------------------> [OEM.B.VIDEO]\n");
    } else if (pDevice->CustomCompanyOemAProperty == 1) {
        SetCategories(descriptor, g_CaptureOnlyCategories);
        DbgPrint("--------------------------------------> [OEM.A.VIDEO]\n");
    }
}

void ApplyAudioVariants(const CDevice* pDevice, KSFILTER_DESCRIPTOR& descriptor) {
    // For audio, E wins over D: with E set, D's capture-only categories are not applied. B and A
    // only log.
    if (pDevice->CustomCompanyOemEProperty) {
        descriptor.AutomationTable = g_FilterAutomationTables.AudioCaptureAlternate;
        DbgPrint("--------------------------------------> [OEM.E.AUDIO]\n");
    } else if (pDevice->CustomCompanyOemDProperty == 1) {
        SetCategories(descriptor, g_CaptureOnlyCategories);
        DbgPrint("--------------------------------------> [OEM.D.AUDIO]\n");
    } else if (pDevice->CustomCompanyOemBProperty == 1) {
        DbgPrint("--------------------------------------> [OEM.B.AUDIO]\n");
    } else if (pDevice->CustomCompanyOemAProperty == 1) {
        DbgPrint("--------------------------------------> [OEM.A.AUDIO]\n");
    }
}

// The status after a filter loop: that of its last factory (or the one carried in), and whether a
// factory creation failed, which ends the whole operation.
struct CREATION {
    NTSTATUS Status;
    bool Failed;
};

CREATION CreateVideoFilters(CDevice* pDevice, const MODEL_PROFILE& profile, NTSTATUS status) {
    // With a single-instance profile and no Skype patch, every factory shares
    // g_VideoCaptureFilterDescriptor and its template reference GUID.
    const bool templatePath = profile.MultiInstance == 0 && pDevice->CustomAnalogVideoSkypePatchProperty == 0;
    // The video loop numbers on a copy of the OEM counters; the audio loop advances the real ones.
    OEMX_COUNTERS counters = g_OemXCounters;
    const ULONG first = g_nNextVideoFilterInstance;
    // i counts global video instances from this device's first; with first = 4 and two filters, i
    // takes 4 and 5.
    for (ULONG i = first; i < first + profile.VideoFilterCount; ++i) {
        if (templatePath) {
            status = CreateFactory(pDevice, &g_VideoCaptureFilterDescriptor);
        } else {
            const ULONG n = FilterInstanceNumber(pDevice, NumberVideoFilter, i, counters);
            // Numbers past the table share its slots modulo 128, as their reference GUIDs do.
            VIDEO_FILTER_SLOT& slot = g_VideoFilterSlots[n % FILTER_SLOTS];
            // Each slot is refreshed from the template, so variants written for an earlier device
            // do not carry over.
            slot.Descriptor = g_VideoCaptureFilterDescriptor;
            ApplyVideoVariants(pDevice, slot.Descriptor);
            slot.ReferenceGuid = DriverSlotGuid(DriverGuidVideoCaptureFilter, n);
            slot.Descriptor.ReferenceGuid = &slot.ReferenceGuid;
            status = CreateFactory(pDevice, &slot.Descriptor);
            if (NT_SUCCESS(status) && pDevice->CustomVirtualCaptureDeviceProperty) {
                VIDEO_FILTER_SLOT& virtualSlot = g_VirtualVideoFilterSlots[n % FILTER_SLOTS];
                virtualSlot.Descriptor = slot.Descriptor;
                // The twin copies the variant descriptor but gets virtual GUID (n & 3) + 1, so n =
                // 6 gives instance 3, inside the range ClassifyFilter recognises. It is only
                // created after the main factory succeeds.
                virtualSlot.ReferenceGuid = DriverInstanceGuid(DriverGuidVirtualVideoFilter, (n & 3) + 1);
                virtualSlot.Descriptor.ReferenceGuid = &virtualSlot.ReferenceGuid;
                status = CreateFactory(pDevice, &virtualSlot.Descriptor);
            }
        }
        if (!NT_SUCCESS(status)) {
            return {status, true};
        }
    }
    return {status, false};
}

CREATION CreateAudioFilters(CDevice* pDevice, const MODEL_PROFILE& profile, NTSTATUS status) {
    const bool templatePath =
        profile.MultiInstance == 0 && pDevice->CustomAnalogAudioDirectSoundPatchProperty == 0;
    const ULONG first = g_nNextAudioFilterInstance;
    for (ULONG i = first; i < first + profile.AudioFilterCount; ++i) {
        if (templatePath) {
            status = CreateFactory(pDevice, &g_AudioCaptureFilterDescriptor);
        } else {
            const ULONG n = FilterInstanceNumber(pDevice, NumberAudioFilter, i, g_OemXCounters);
            AUDIO_FILTER_SLOT& slot = g_AudioFilterSlots[n % FILTER_SLOTS];
            slot.Descriptor = g_AudioCaptureFilterDescriptor;
            ApplyAudioVariants(pDevice, slot.Descriptor);
            // Topology is added only with the DirectSound patch and without OEM E; the input pin's
            // GUID carries the slot number n.
            if (pDevice->CustomAnalogAudioDirectSoundPatchProperty &&
                pDevice->CustomCompanyOemEProperty == 0) {
                GiveAudioTopology(slot, g_AudioFilterPins);
                NameAudioInputPin(slot, DriverSlotGuid(DriverGuidAnalogAudioInputPin, n));
            }
            slot.ReferenceGuid = DriverSlotGuid(DriverGuidAudioCaptureFilter, n);
            slot.Descriptor.ReferenceGuid = &slot.ReferenceGuid;
            status = CreateFactory(pDevice, &slot.Descriptor);
            if (NT_SUCCESS(status) && pDevice->CustomVirtualCaptureDeviceProperty) {
                AUDIO_FILTER_SLOT& virtualSlot = g_VirtualAudioFilterSlots[n % FILTER_SLOTS];
                // The virtual audio twin starts from the bare template, not the variant copy, and
                // always gets topology built on the virtual pins.
                virtualSlot.Descriptor = g_AudioCaptureFilterDescriptor;
                GiveAudioTopology(virtualSlot, g_VirtualAudioFilterPins);
                virtualSlot.ReferenceGuid = DriverInstanceGuid(DriverGuidVirtualAudioFilter, (n & 3) + 1);
                virtualSlot.Descriptor.ReferenceGuid = &virtualSlot.ReferenceGuid;
                status = CreateFactory(pDevice, &virtualSlot.Descriptor);
            }
        }
        if (!NT_SUCCESS(status)) {
            return {status, true};
        }
    }
    return {status, false};
}

}  // namespace

NTSTATUS CreateFilterFactories(CDevice* pDevice, NTSTATUS provisional) {
    const MODEL_PROFILE profile = ComputeModelProfile(pDevice);
    // Without the Skype patch the crossbar must feed the capture filter before it runs.
    g_CaptureFilterPins[CapturePinAnalogVideoIn].InstancesNecessary =
        pDevice->CustomAnalogVideoSkypePatchProperty == 0 ? 1 : 0;
    // Recorded before creation, so classification can make channels relative to this device's
    // first video filter.
    pDevice->m_nFirstVideoFilterInstance = g_nNextVideoFilterInstance;

    // If no factory is created at all, provisional comes back unchanged.
    const CREATION video = CreateVideoFilters(pDevice, profile, provisional);
    if (video.Failed) {
        return video.Status;
    }
    const CREATION audio = CreateAudioFilters(pDevice, profile, video.Status);
    if (audio.Failed) {
        return audio.Status;
    }
    if (profile.Crossbar || pDevice->CustomCrossbarEnableProperty != 0) {
        return CreatePinlessFilters(pDevice, audio.Status);
    }
    return audio.Status;
}

// Must follow CreateFilterFactories, which reads the counters as its starting numbers. It uses the
// same profile computation, so it moves each counter past exactly the instances just numbered.
void AdvanceFilterInstanceCounters(CDevice* pDevice) {
    const MODEL_PROFILE profile = ComputeModelProfile(pDevice);
    g_nNextVideoFilterInstance += profile.VideoFilterCount;
    g_nNextAudioFilterInstance += profile.AudioFilterCount;
}
