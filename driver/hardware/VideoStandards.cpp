/*
 * Classifies a standard value by its single bit into the 60 Hz or the 50 Hz line class, and reads
 * the current standard setting from the device context without its flag bits.
 */
#include "driver/hardware/VideoStandards.h"

#include <bit>

#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"
#include "platform/ks/KsFormats.h"

STANDARD_CLASS StandardClassOf(ULONG standard) {
    if (std::popcount(standard) != 1) {
        return STANDARD_CLASS::None;
    }
    if ((standard & KS_AnalogVideo_525_Lines) != 0) {
        return STANDARD_CLASS::Hz60;
    }
    if ((standard & KS_AnalogVideo_625_Lines) != 0) {
        return STANDARD_CLASS::Hz50;
    }
    return STANDARD_CLASS::None;
}

ULONG CurrentVideoStandard(const CDevice* pDevice) {
    return LoadShared(pDevice->AnalogVideoDecoderStandardProperty) & SETTING_VALUE_MASK;
}
