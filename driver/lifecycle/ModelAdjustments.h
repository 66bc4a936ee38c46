// Start-time adjustments of the driver-global defaults and descriptors by model (before the
// settings load) and by settings (after it).
#pragma once

class CDevice;

void AdjustDescriptorsForModel(CDevice* pDevice);
void AdjustDescriptorsForSettings(CDevice* pDevice);
