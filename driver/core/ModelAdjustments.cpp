/*
 * Sets the driver-global ProcAmp defaults for the device's model and loads the standard-only flags
 * where the model needs them, then passes pin template adjustment to the streaming code. The
 * defaults are reset to the built-in values on each call, and each later check overwrites an
 * earlier one, so the last matching rule wins. AdjustDescriptorsForSettings only forwards to the
 * settings-based pin template pass.
 */
#include "driver/core/ModelAdjustments.h"

#include <algorithm>
#include <initializer_list>

#include "driver/core/Device.h"
#include "driver/core/Models.h"
#include "driver/core/ProcAmpDefaults.h"
#include "driver/core/SettingsStore.h"
#include "driver/streaming/TemplateAdjustments.h"

namespace {

bool IsOneOf(ULONG model, std::initializer_list<ULONG> models) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

constexpr PROCAMP_DEFAULTS kDecoderProcAmp = {128, 105, 128, 128, 16};
constexpr PROCAMP_DEFAULTS kPL4460ProcAmp = {116, 167, 128, 206, 128};
constexpr PROCAMP_DEFAULTS kOem8210ProcAmp = {120, 113, 128, 206, 128};

}  // namespace

// The standard-only flags and the ProcAmp defaults, which the settings load depends on, then the
// pin templates' range lists and counts. A later start of any device rewrites these driver-global
// values.
void AdjustDescriptorsForModel(CDevice* pDevice) {
    const ULONG model = ModelOf(pDevice);
    // Reset first, so that values chosen for a previously started model never carry over to a
    // model that matches no rule below.
    g_ProcAmpDefaults = kBuiltInProcAmpDefaults;

    // The two lists differ in 0x6521 and 0x6523. 0x6521 takes the decoder ProcAmp set without the
    // standard-only flags. 0x6523 loads the flags, and its defaults come from the PL4460 check
    // that follows.
    if (IsOneOf(model,
                {MODEL(0x7E37, 0x0408), MODEL(0x7E31, 0xA100), MODEL(0x7E31, 0xB100), MODEL(0x7E31, 0xB104),
                 MODEL(0x7E31, 0x6520), MODEL(0x7E31, 0x6522), MODEL(0x7E31, 0x6523), MODEL(0x7E31, 0x6524),
                 MODEL(0x7E31, 0x6525), MODEL(0x7E31, 0x6526), MODEL(0x7E36, 0x0411), MODEL(0x7E35, 0x0195),
                 MODEL(0x7E35, 0x01D4), MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209)})) {
        LoadStandardOnlyFlags(pDevice);
    }
    if (IsOneOf(model,
                {MODEL(0x7E37, 0x0408), MODEL(0x7E31, 0xA100), MODEL(0x7E31, 0xB100), MODEL(0x7E31, 0xB104),
                 MODEL(0x7E31, 0x6520), MODEL(0x7E31, 0x6521), MODEL(0x7E31, 0x6522), MODEL(0x7E31, 0x6524),
                 MODEL(0x7E31, 0x6525), MODEL(0x7E31, 0x6526), MODEL(0x7E36, 0x0411), MODEL(0x7E35, 0x0195),
                 MODEL(0x7E35, 0x01D4), MODEL(0x7E34, 0x0532), MODEL(0x7E38, 0x5209)})) {
        g_ProcAmpDefaults = kDecoderProcAmp;
    }
    if (model == MODEL(0x7E31, 0x6523)) {
        g_ProcAmpDefaults = kPL4460ProcAmp;
    }
    // The USB descriptor's iManufacturer byte picks the set. Other byte values, or a missing
    // descriptor, keep the built-in defaults.
    if (model == MODEL(0x7E44, 0x8210) && pDevice->m_pUsbDeviceDescriptor != nullptr) {
        const UCHAR manufacturer = pDevice->m_pUsbDeviceDescriptor->iManufacturer;
        if (manufacturer == 0x18 || manufacturer == 0x14) {
            g_ProcAmpDefaults = kOem8210ProcAmp;
        } else if (manufacturer == 0x19 || manufacturer == 0x15) {
            g_ProcAmpDefaults = kPL4460ProcAmp;
        }
    }
    // Runs after the ProcAmp choice, so the pin templates are adjusted once the defaults for this
    // model are in place.
    AdjustPinTemplatesForModel(pDevice);
}

void AdjustDescriptorsForSettings(CDevice* pDevice) {
    AdjustPinTemplatesForSettings(pDevice);
}
