/*
 * Derives a device's model profile from its identity and settings: whether capture filters are per
 * instance, how many video and audio capture filters to create, and whether the crossbar group is
 * registered. ComputeModelProfile scans the whole row table, and a later matching row replaces the
 * profile. AdjustProfile then applies per-model overrides driven by the manufacturer and variant
 * bytes, the release number and several Custom properties, in an order where a later step can undo
 * an earlier one. The family predicates at the end are plain model-list tests for other code to
 * use.
 */
#include "driver/core/ModelProfile.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool IsOneOf(ULONG model, std::initializer_list<ULONG> models) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

// Inclusive at both ends: MODEL(vid, firstPid) and MODEL(vid, lastPid) themselves match.
bool InRange(ULONG model, USHORT vid, USHORT firstPid, USHORT lastPid) {
    return model >= MODEL(vid, firstPid) && model <= MODEL(vid, lastPid);
}

// The vendor must match exactly, while only the masked bits of the product are compared. With mask
// 0xFFF, vendor 0x7E34 and product 0xF543 match {0x543}.
bool PidLowIn(const DEVICE_IDENTITY& id, USHORT vid, USHORT mask, std::initializer_list<USHORT> values) {
    return id.Vendor == vid &&
           std::find(values.begin(), values.end(), static_cast<USHORT>(id.Product & mask)) != values.end();
}

struct PROFILE_ROW {
    MODEL_PROFILE Profile;  // {multi, video, crossbar, encoder, audio}
    bool (*Matches)(const DEVICE_IDENTITY& id);
};

// Rows need not exclude each other. ComputeModelProfile keeps the last match, so row order decides
// the profile of any model that more than one row matches.
const PROFILE_ROW kProfileTable[] = {
    {{0, 1, 1, 0, 1},
     [](const DEVICE_IDENTITY& id) {
         const ULONG m = id.Model();
         // 7E31:6520 through 6526 inclusive, plus the listed boards. Each gets one video filter,
         // one audio filter and the crossbar group.
         return InRange(m, 0x7E31, 0x6520, 0x6526) ||
                IsOneOf(m, {MODEL(0x7E36, 0x0411), MODEL(0x7E35, 0x0195), MODEL(0x7E35, 0x01D4),
                            MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209), MODEL(0x7E31, 0xE100),
                            MODEL(0x7E31, 0xF100), MODEL(0x7E31, 0x5520), MODEL(0x7E31, 0x5521),
                            MODEL(0x7E37, 0x0400), MODEL(0x7E37, 0x0091), MODEL(0x7E45, 0x4008),
                            MODEL(0x7E31, 0x7230)});
     }},
    {{0, 1, 1, 0, 0}, [](const DEVICE_IDENTITY& id) { return id.Model() == MODEL(0x7E31, 0x652F); }},
    {{1, 1, 0, 0, 1},
     [](const DEVICE_IDENTITY& id) {
         const ULONG m = id.Model();
         // Besides the exact list, the masked tests take whole families in any top hex digit: 7E34
         // and 7E33 by their low 12 bits, and 7E31 by 0x530..0x53F, 0x5A0..0x5AF and 0x5F0..0x5FF.
         return IsOneOf(m, {MODEL(0x7E37, 0x0408), MODEL(0x7E31, 0xA100), MODEL(0x7E31, 0xB100),
                            MODEL(0x7E31, 0xB104), MODEL(0x7E31, 0xD530), MODEL(0x7E34, 0x0543),
                            MODEL(0x7E33, 0x004F), MODEL(0x7E33, 0x005E), MODEL(0x7E33, 0x0074),
                            MODEL(0x7E33, 0x0076), MODEL(0x7E3E, 0x7219), MODEL(0x7E42, 0x0901),
                            MODEL(0x7E3F, 0x7160), MODEL(0x7E3A, 0x2809), MODEL(0x7E3C, 0xA001),
                            MODEL(0x7E43, 0x7021), MODEL(0x7E43, 0x7022), MODEL(0x7E43, 0x7024),
                            MODEL(0x7E32, 0x0700), MODEL(0x7E32, 0x0701), MODEL(0x7E32, 0x0710),
                            MODEL(0x7E32, 0x0720), MODEL(0x7E32, 0x0750), MODEL(0x7E32, 0x0410),
                            MODEL(0x7E33, 0x0068), MODEL(0x7E33, 0x0075), MODEL(0x7E33, 0x1164)}) ||
                InRange(m, 0x7E31, 0xF530, 0xF533) || InRange(m, 0x7E31, 0xF535, 0xF539) ||
                PidLowIn(id, 0x7E34, 0xFFF, {0x543}) ||
                PidLowIn(id, 0x7E33, 0xFFF, {0x04F, 0x05E, 0x074, 0x076}) ||
                PidLowIn(id, 0x7E31, 0xFF0, {0x530, 0x5A0, 0x5F0});
     }},
    {{0, 0, 0, 0, 0},
     [](const DEVICE_IDENTITY& id) {
         // The all-zero row gives the same result as no matching row. For these models only the
         // MultiInstance flag can still change in the adjustments.
         return IsOneOf(id.Model(), {MODEL(0x7E31, 0x1510), MODEL(0x7E31, 0x1511), MODEL(0x7E31, 0x1512),
                                     MODEL(0x7E31, 0x1560), MODEL(0x7E31, 0x2500), MODEL(0x7E31, 0x2501),
                                     MODEL(0x7E34, 0x052A), MODEL(0x7E40, 0x5132), MODEL(0x7E31, 0x3960),
                                     MODEL(0x7E31, 0x396A), MODEL(0x7E45, 0x4001)});
     }},
    {{1, 1, 0, 0, 0},
     [](const DEVICE_IDENTITY& id) {
         const ULONG m = id.Model();
         // 0x6810..0x6813 are the same products that CustomCompanyOemVProperty places as video
         // filters.
         return IsOneOf(m, {MODEL(0x7E3A, 0x6801), MODEL(0x7E3A, 0x6804)}) ||
                InRange(m, 0x7E3A, 0x6810, 0x6813);
     }},
    {{1, 0, 0, 0, 1},
     [](const DEVICE_IDENTITY& id) {
         const ULONG m = id.Model();
         // 0x6814..0x6817 are the same products that CustomCompanyOemVProperty places as audio
         // filters.
         return IsOneOf(m, {MODEL(0x7E3A, 0x6802), MODEL(0x7E3A, 0x6805)}) ||
                InRange(m, 0x7E3A, 0x6814, 0x6817);
     }},
    {{1, 8, 0, 0, 8},
     [](const DEVICE_IDENTITY& id) {
         return IsOneOf(id.Model(), {MODEL(0x7E44, 0x8210), MODEL(0x7E44, 0x5851), MODEL(0x7E41, 0x0100),
                                     MODEL(0x7E32, 0x0370), MODEL(0x7E32, 0x0371), MODEL(0x7E32, 0x0380),
                                     MODEL(0x7E32, 0x0381)});
     }},
    {{1, 4, 0, 0, 4},
     [](const DEVICE_IDENTITY& id) {
         return IsOneOf(id.Model(), {MODEL(0x7E3B, 0x6010), MODEL(0x7E39, 0x0101), MODEL(0x7E3A, 0x5864)});
     }},
    {{1, 4, 0, 0, 0}, [](const DEVICE_IDENTITY& id) { return id.Model() == MODEL(0x7E3D, 0xA04C); }},
};

// c(x): 1 when x < 2, else min(x, 4).
UCHAR CloneCount(ULONG clone) {
    // Example: clone 0 or 1 gives 1, 3 gives 3, 9 gives 4.
    return static_cast<UCHAR>(clone < 2 ? 1 : std::min<ULONG>(clone, 4));
}

void SetBoth(MODEL_PROFILE& profile, UCHAR count) {
    profile.VideoFilterCount = count;
    profile.AudioFilterCount = count;
}

// The eight-channel row's models apart from the two 7E44 ones; AdjustProfile and IsHdCaptureFamily
// both test this group.
bool IsOemCaptureBoard(ULONG model) {
    return IsOneOf(model, {MODEL(0x7E41, 0x0100), MODEL(0x7E32, 0x0370), MODEL(0x7E32, 0x0371),
                           MODEL(0x7E32, 0x0380), MODEL(0x7E32, 0x0381)});
}

// Steps run in order, and some models meet more than one. The last three steps apply to any model,
// so a zero audio count from CustomCompanyOemCProperty overrides every earlier value.
void AdjustProfile(const CDevice* pDevice, const DEVICE_IDENTITY& id, MODEL_PROFILE& profile) {
    const ULONG model = id.Model();
    const ULONG clone = pDevice->CustomCloneFiltersProperty;
    const UCHAR manufacturer = id.Manufacturer;
    const UCHAR variant = id.ProductVariant & 0xF;

    // Manufacturer byte 20 or 21 lowers the table's eight video and eight audio filters to four
    // each.
    if (model == MODEL(0x7E44, 0x8210) && (manufacturer == 20 || manufacturer == 21)) {
        SetBoth(profile, 4);
    }
    if (model == MODEL(0x7E3D, 0xA04C)) {
        // Bit 0x20 is tested first, so a value with both bits set gives 4 audio filters, not 16.
        // The video count stays at the table's 4.
        if (pDevice->CustomSiliconTunerTypeProperty & 0x20) {
            profile.AudioFilterCount = 4;
        } else if (pDevice->CustomSiliconTunerTypeProperty & 0x02) {
            profile.AudioFilterCount = 16;
        }
    }
    if (model == MODEL(0x7E3F, 0x7160)) {
        // The clone count sets both counts, then manufacturer 25 removes all of the model's
        // capture filters.
        SetBoth(profile, CloneCount(clone));
        if (manufacturer == 25) {
            SetBoth(profile, 0);
        }
    }
    if (model == MODEL(0x7E39, 0x0101)) {
        // Manufacturer 0x85 gives five video and four audio filters regardless of clones. Variants
        // 5 and 7 follow the clone count 1..4. Any other variant takes 4, or 8 once the clone
        // property is 2 or more.
        if (manufacturer == 0x85) {
            profile.VideoFilterCount = 5;
            profile.AudioFilterCount = 4;
        } else if (variant == 5 || variant == 7) {
            SetBoth(profile, CloneCount(clone));
        } else {
            SetBoth(profile, clone < 2 ? 4 : 8);
        }
    }
    // With clone 0 or 1 the table's single video and audio filter stays. Otherwise both become
    // min(clone, 4): clone 6 gives 4.
    if (model == MODEL(0x7E3C, 0xA001) && clone > 1) {
        SetBoth(profile, static_cast<UCHAR>(std::min<ULONG>(clone, 4)));
    }
    if (IsOemCaptureBoard(model)) {
        // For variants 2 and 3 the low nibble of the manufacturer byte sets the count: 1, 11 or 12
        // give 4, 3 gives 1, and any other value gives 8. Example: 0x2B has low nibble 11 and
        // gives 4. Other variants follow the clone count.
        if (variant == 2 || variant == 3) {
            const UCHAR board = manufacturer & 0xF;
            SetBoth(profile, (board == 1 || board == 11 || board == 12) ? 4 : board == 3 ? 1 : 8);
        } else {
            SetBoth(profile, CloneCount(clone));
        }
    }
    if (model == MODEL(0x7E3A, 0x5864) && manufacturer == 0xB8) {
        SetBoth(profile, 8);
    }
    if (IsOneOf(model,
                {MODEL(0x7E3A, 0x6802), MODEL(0x7E3A, 0x6805), MODEL(0x7E44, 0x8210), MODEL(0x7E32, 0x0370),
                 MODEL(0x7E32, 0x0371), MODEL(0x7E32, 0x0380), MODEL(0x7E32, 0x0381)}) ||
        InRange(model, 0x7E3A, 0x6814, 0x6817)) {
        // Uses the full variant byte, not its low nibble, paired with the manufacturer byte. Any
        // listed pair zeroes both counts, overriding the counts set above for 8210 and the capture
        // boards.
        const UCHAR product = id.ProductVariant;
        if ((product == 0x73 && manufacturer == 0x0F) || (product == 0xF3 && manufacturer == 0x0F) ||
            (product == 0xF3 && manufacturer == 0x1F) || (product == 0x05 && manufacturer == 0xCF)) {
            SetBoth(profile, 0);
        }
    }
    // Release 0 together with manufacturer 0 removes all capture filters of these four models.
    if (IsOneOf(model, {MODEL(0x7E32, 0x0710), MODEL(0x7E32, 0x0720), MODEL(0x7E32, 0x0750),
                        MODEL(0x7E32, 0x0410)}) &&
        id.Release == 0 && manufacturer == 0) {
        SetBoth(profile, 0);
    }
    // Products whose low 12 bits are 0x53F keep their video filter but create no audio filter.
    if (id.Vendor == 0x7E31 && (id.Product & 0xFFF) == 0x53F) {
        profile.AudioFilterCount = 0;
    }
    // Any non-zero value forces per-instance filters, even for models whose row left MultiInstance
    // at 0.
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
    // Starts all zero, so a model that matches no row has no filters unless an adjustment adds
    // one.
    MODEL_PROFILE profile{};
    for (const PROFILE_ROW& row : kProfileTable) {
        if (row.Matches(id)) {
            profile = row.Profile;
        }
    }
    AdjustProfile(pDevice, id, profile);
    return profile;
}

// Wider than the profile table's masked tests: the 7E33 list also takes 0x068 and 0x075, 7E31 also
// takes 0x5C0..0x5CF, and 7E43 takes 7020..702F.
bool IsHdCaptureFamily(const DEVICE_IDENTITY& id) {
    const ULONG m = id.Model();
    return IsOneOf(m, {MODEL(0x7E3F, 0x7160), MODEL(0x7E39, 0x0101), MODEL(0x7E3C, 0xA001),
                       MODEL(0x7E42, 0x0901), MODEL(0x7E3E, 0x7219), MODEL(0x7E33, 0x1164),
                       MODEL(0x7E32, 0x0700), MODEL(0x7E32, 0x0701), MODEL(0x7E32, 0x0710),
                       MODEL(0x7E32, 0x0720), MODEL(0x7E32, 0x0750), MODEL(0x7E32, 0x0410)}) ||
           IsOemCaptureBoard(m) || PidLowIn(id, 0x7E34, 0xFFF, {0x543}) ||
           PidLowIn(id, 0x7E33, 0xFFF, {0x04F, 0x05E, 0x074, 0x076, 0x068, 0x075}) ||
           PidLowIn(id, 0x7E31, 0xFF0, {0x530, 0x5A0, 0x5C0, 0x5F0}) ||
           PidLowIn(id, 0x7E43, 0xFFF0, {0x7020});
}

bool IsHdAudioFamily(const DEVICE_IDENTITY& id) {
    const ULONG m = id.Model();
    // The HD audio family is the capture family minus the 7E43:702x products and these six 7E32
    // models; the exclusions are checked before falling through.
    if (id.Vendor == 0x7E43 && (id.Product & 0xFFF0) == 0x7020) {
        return false;
    }
    if (IsOneOf(m, {MODEL(0x7E32, 0x0700), MODEL(0x7E32, 0x0701), MODEL(0x7E32, 0x0710),
                    MODEL(0x7E32, 0x0720), MODEL(0x7E32, 0x0750), MODEL(0x7E32, 0x0410)})) {
        return false;
    }
    return IsHdCaptureFamily(id);
}

bool IsSdDecoderModel(ULONG model) {
    return InRange(model, 0x7E31, 0x6520, 0x6526) ||
           IsOneOf(model, {MODEL(0x7E36, 0x0411), MODEL(0x7E35, 0x0195), MODEL(0x7E35, 0x01D4),
                           MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209)});
}
