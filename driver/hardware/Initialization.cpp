#include "driver/hardware/Initialization.h"

#include "driver/core/Device.h"
#include "driver/core/Models.h"
#include "driver/hardware/Supervision.h"

NTSTATUS InitializeHardware(CDevice* pDevice) {
    const ULONG model = ModelOf(pDevice);
    if (!IsDecoderModel(model) && model != MODEL(0x7E31, 0x6523)) {
        // Not a board this start-up knows: touch nothing.
        StartSupervision(pDevice);
        return STATUS_UNSUCCESSFUL;
    }
    // The register programming of the bridge, decoder and PL4460 is built on the register access
    // protocol and lands with it; the start-up already ends as it must, with the supervision
    // thread running and the lock released.
    StartSupervision(pDevice);
    return STATUS_SUCCESS;
}
