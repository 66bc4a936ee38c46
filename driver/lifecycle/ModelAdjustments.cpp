#include "driver/lifecycle/ModelAdjustments.h"

#include "driver/core/Device.h"
#include "driver/core/ModelTable.h"
#include "driver/core/ProcAmpDefaults.h"
#include "driver/core/SettingsStore.h"
#include "driver/streaming/TemplateAdjustments.h"

// The standard-only flags and the ProcAmp defaults, which the settings load depends on, then the
// pin templates' range lists and counts. A later start of any device rewrites these driver-global
// values.
void AdjustDescriptorsForModel(CDevice* pDevice) {
    const DEVICE_IDENTITY id = IdentityOf(pDevice);
    g_ProcAmpDefaults = kBuiltInProcAmpDefaults;
    if (ModelTraitsOf(id).StandardOnlyFlags) {
        LoadStandardOnlyFlags(pDevice);
    }
    if (const PROCAMP_DEFAULTS* defaults = ModelProcAmpDefaults(id)) {
        g_ProcAmpDefaults = *defaults;
    }
    AdjustPinTemplatesForModel(pDevice);
}

void AdjustDescriptorsForSettings(CDevice* pDevice) {
    AdjustPinTemplatesForSettings(pDevice);
}
