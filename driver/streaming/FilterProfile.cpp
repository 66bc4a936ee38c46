/*
 * Works out how many video and audio filters a device exposes. ComputeModelProfile starts from the
 * default profile in the model table, and AdjustProfile then rewrites it in a fixed order: first
 * the model's filter scheme, then the two hide rules, then the audio and multi-instance overrides
 * from the device settings. Each later step overwrites whatever fields it sets, so the hide rules
 * beat the scheme and the audio overrides beat both.
 */
#include "driver/streaming/FilterProfile.h"

#include <algorithm>

namespace {

// c(x): 1 when x < 2, else min(x, 4).
UCHAR CloneCount(ULONG clone) {
    // Examples: a setting of 0 or 1 gives 1, 3 gives 3, and 9 is capped at 4.
    return static_cast<UCHAR>(clone < 2 ? 1 : std::min<ULONG>(clone, 4));
}

void SetBoth(MODEL_PROFILE& profile, UCHAR count) {
    profile.VideoFilterCount = count;
    profile.AudioFilterCount = count;
}

// Whether the variant bytes hide every filter of a model with HiddenByVariantBytes.
bool HiddenByVariantBytes(const DEVICE_IDENTITY& id) {
    const UCHAR product = id.ProductVariant;
    const UCHAR manufacturer = id.Manufacturer;
    return (product == 0x73 && manufacturer == 0x0F) || (product == 0xF3 && manufacturer == 0x0F) ||
           (product == 0xF3 && manufacturer == 0x1F) || (product == 0x05 && manufacturer == 0xCF);
}

void AdjustByScheme(const CDevice* pDevice, const DEVICE_IDENTITY& id, MODEL_FILTER_SCHEME scheme,
                    MODEL_PROFILE& profile) {
    const ULONG clone = pDevice->CustomCloneFiltersProperty;
    const UCHAR manufacturer = id.Manufacturer;
    // Only the low nibble of the product variant is used, in the MultiBoard and OemCaptureBoard
    // cases.
    const UCHAR variant = id.ProductVariant & 0xF;
    switch (scheme) {
        case SchemeOemByManufacturer:
            if (manufacturer == 20 || manufacturer == 21) {
                SetBoth(profile, 4);
            }
            break;
        case SchemeSiliconTuner:
            // Bit 0x20 is checked before bit 0x02. With neither bit set, the model's default audio
            // count stays.
            if (pDevice->CustomSiliconTunerTypeProperty & 0x20) {
                profile.AudioFilterCount = 4;
            } else if (pDevice->CustomSiliconTunerTypeProperty & 0x02) {
                profile.AudioFilterCount = 16;
            }
            break;
        case SchemeCloneOrHidden:
            // Manufacturer 25 hides both filter kinds whatever the clone setting is.
            SetBoth(profile, manufacturer == 25 ? 0 : CloneCount(clone));
            break;
        case SchemeMultiBoard:
            // On other variants, a clone setting of 0 or 1 gives 4 filters of each kind, and 2 or
            // more gives 8.
            if (manufacturer == 0x85) {
                profile.VideoFilterCount = 5;
                profile.AudioFilterCount = 4;
            } else if (variant == 5 || variant == 7) {
                SetBoth(profile, CloneCount(clone));
            } else {
                SetBoth(profile, clone < 2 ? 4 : 8);
            }
            break;
        case SchemeClone:
            // Unlike CloneCount, a setting of 0 or 1 keeps the model's default counts instead of
            // forcing 1.
            if (clone > 1) {
                SetBoth(profile, static_cast<UCHAR>(std::min<ULONG>(clone, 4)));
            }
            break;
        case SchemeOemCaptureBoard:
            if (variant == 2 || variant == 3) {
                const UCHAR board = manufacturer & 0xF;
                // Examples: manufacturer 0x1B gives board 11 and 4 filters, 0x13 gives board 3 and
                // 1 filter, and 0x12 gives board 2 and 8 filters.
                SetBoth(profile, (board == 1 || board == 11 || board == 12) ? 4 : board == 3 ? 1 : 8);
            } else {
                SetBoth(profile, CloneCount(clone));
            }
            break;
        case SchemeEightByManufacturer:
            if (manufacturer == 0xB8) {
                SetBoth(profile, 8);
            }
            break;
        case SchemeFixed:
        case SchemeSingleVariant:
            break;
    }
}

void AdjustProfile(const CDevice* pDevice, const DEVICE_IDENTITY& id, const MODEL_TRAITS& model,
                   MODEL_PROFILE& profile) {
    AdjustByScheme(pDevice, id, model.FilterScheme, profile);
    // This runs after the scheme, so it can zero counts the scheme has just raised.
    if (model.HiddenByVariantBytes && HiddenByVariantBytes(id)) {
        SetBoth(profile, 0);
    }
    if (model.HiddenWithoutRelease && id.Release == 0 && id.Manufacturer == 0) {
        SetBoth(profile, 0);
    }
    if (model.NoAudioFilter) {
        profile.AudioFilterCount = 0;
    }
    // MultiInstance is only ever set here, never cleared, so a nonzero model default survives a
    // zero setting.
    if (pDevice->CustomInstancesPossibleProperty != 0) {
        profile.MultiInstance = 1;
    }
    if (pDevice->CustomCompanyOemCProperty == 1) {
        profile.AudioFilterCount = 0;
    }
}

}  // namespace

MODEL_PROFILE ComputeModelProfile(const CDevice* pDevice) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    const MODEL_TRAITS& model = ModelTraitsOf(id);
    MODEL_PROFILE profile = model.Profile;
    AdjustProfile(pDevice, id, model, profile);
    return profile;
}
