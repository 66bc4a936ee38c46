// What a custom property handler needs from its request: the device and the capture filter it was
// sent to, the value buffer's length and the returned length, unaligned word access to the value
// buffer, the per-channel entry an item addresses, and the bracket that keeps the supervision
// thread off the board while a handler programs it.
#pragma once

#include <cstring>

#include "driver/core/Device.h"
#include "driver/core/SharedFields.h"
#include "platform/ks/KsProperty.h"

class CCaptureFilter;

// The device of the filter the request went to; null when the filter has no device.
CDevice* DeviceOfRequest(IRP* pIrp);
// The capture filter object of the request; null on any other filter (tuner, crossbar...).
CCaptureFilter* CaptureFilterOfRequest(IRP* pIrp);
// The reference GUID of the request's filter, or null.
const GUID* FilterReferenceOfRequest(IRP* pIrp);

// The caller's value buffer length, and the returned length (preset to the item's data size).
ULONG ValueLength(IRP* pIrp);
inline void SetReturned(IRP* pIrp, ULONG bytes) {
    pIrp->IoStatus.Information = bytes;
}

// Value buffers carry no alignment promise.
inline ULONG ReadWord(const void* pData, ULONG index = 0) {
    ULONG value = 0;
    std::memcpy(&value, static_cast<const UCHAR*>(pData) + 4 * index, sizeof(value));
    return value;
}
inline void WriteWord(void* pData, ULONG value, ULONG index = 0) {
    std::memcpy(static_cast<UCHAR*>(pData) + 4 * index, &value, sizeof(value));
}

// The sub-channel every C-scope item addresses (CustomAnalogActiveSubChannelNumberProperty).
inline ULONG SubChannel(const CDevice* pDevice) {
    return LoadShared(pDevice->CustomAnalogActiveSubChannelNumberProperty);
}
// Multi-channel mode: M-scope items also address the sub-channel's entry.
inline bool InMultiChannelMode(const CDevice* pDevice) {
    return LoadShared(pDevice->CustomAnalogVideoMultiChannelSupportProperty) != 0;
}

// The entry `index` of a per-channel table, or null when the index lies outside it: such a
// request addresses no entry (a get answers 0, a set changes nothing).
template <typename T, size_t N>
T* TableEntry(T (&table)[N], ULONG index) {
    return index < N ? &table[index] : nullptr;
}

// The channel numbers a capture filter's context gives the F, F0 and F32 scopes; an unknown filter
// gives a channel outside every table.
inline constexpr ULONG NO_CHANNEL = 0xFFFFFFFF;
ULONG FilterChannel(IRP* pIrp);    // F: the filter's channel, low 4 bits
ULONG FilterFirstWord(IRP* pIrp);  // F0: the filter context's first word, low 4 bits
ULONG FilterChannel32(IRP* pIrp);  // F32: the filter's channel as it is

// Stops the supervision thread for the lifetime of the object (hardware items).
class CBoardAccess {
  public:
    explicit CBoardAccess(CDevice* pDevice);
    ~CBoardAccess();
    CBoardAccess(const CBoardAccess&) = delete;
    CBoardAccess& operator=(const CBoardAccess&) = delete;

  private:
    CDevice* m_pDevice;
};

// Value flags of the per-channel words.
inline constexpr ULONG FLAG_CHOSEN = SETTING_PENDING_CHANGE;  // e: set ORs it in
inline constexpr ULONG MASK_M = SETTING_VALUE_MASK;           // m: get clears bits 27 and 31
inline constexpr ULONG MASK_M27 = ~SETTING_PENDING_CHANGE;    // m27: get clears bit 27
inline constexpr ULONG MASK_NONE = 0xFFFFFFFF;
