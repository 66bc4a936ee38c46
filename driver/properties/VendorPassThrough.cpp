/*
 * Carries vendor requests from a property call to the device, keeps the latest reply for a later
 * read, and stores OSD picture parameters and paths for each filter channel. A set copies the
 * caller's data into the device's shared vendor buffer. It then issues the vendor request,
 * swallows it, clears the started flag or builds a reference reply in that same buffer. The get
 * reads the buffer back while the pending response length is nonzero. A picture parameter set
 * picks the channel's current slot, which the four path-piece sets then fill; each exported
 * function just returns On with its handler.
 */
#include "driver/properties/VendorPassThrough.h"

#include <algorithm>

#include "driver/properties/ItemTemplates.h"
#include "driver/usb/RegisterAccess.h"
#include "include/kv3817/CustomPropertySet.h"

namespace {

// Requests the pass-through swallows: commands of the capture application that older firmware
// took as a reset.
constexpr UCHAR kRemoveCommand[4] = {0xAA, 0x03, 0x12, 0x39};
constexpr UCHAR kIgnoredCommand[4] = {0xAB, 0x03, 0x12, 0x39};

// Needs at least four bytes of request data, so a shorter request never matches, even when stale
// bytes further on in the buffer would.
bool StartsWith(const UCHAR* pBuffer, ULONG length, const UCHAR (&prefix)[4]) {
    return length >= 4 && std::equal(prefix, prefix + 4, pBuffer);
}

// The response length is set from the IN flag before the swallow checks. A swallowed IN request
// therefore still leaves Length bytes pending, and a later read returns the request's own data
// from the buffer.
void Transfer(CDevice* pDevice, const CUSTOM_VENDOR_REQUEST& request) {
    CPropertyState& state = pDevice->m_PropertyState;
    const ULONG length = request.Length;
    state.m_nVendorResponseLength = (request.Flags & CUSTOM_VENDOR_FLAG_IN) != 0 ? length : 0;
    if (StartsWith(state.m_VendorBuffer, length, kRemoveCommand)) {
        DbgPrint("remove command aa031239\n");
        return;
    }
    if (StartsWith(state.m_VendorBuffer, length, kIgnoredCommand)) {
        DbgPrint("xxxxxxxxxxxxxxxxxxxxxxxxx ab031239\n");
        return;
    }
    // The access object stays alive until VendorRequest returns, so it spans the whole transfer.
    CBoardAccess access(pDevice);
    // A zero length passes no buffer; the last argument is TRUE exactly when an IN response is
    // expected.
    VendorRequest(pDevice, request.Request, request.Value, request.Index,
                  length != 0 ? state.m_VendorBuffer : nullptr, length,
                  state.m_nVendorResponseLength != 0 ? TRUE : FALSE);
}

// The data field holds at most 64 bytes and the record must carry them: a longer Length would
// read past the caller's record, so such a request is refused before anything changes.
NTSTATUS OnSetPassThrough(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // The record is copied out first, so the checks and the switch work on a local copy.
    CUSTOM_VENDOR_REQUEST request;
    std::memcpy(&request, pData, sizeof(request));
    const ULONG length = request.Length;
    // With the 64-byte limit, Length 65 is refused however large the caller's buffer is. Length 10
    // is refused when the value buffer ends before the tenth data byte.
    if (length > CUSTOM_VENDOR_DATA_MAX ||
        offsetof(CUSTOM_VENDOR_REQUEST, Data) + length > ValueLength(pIrp)) {
        DbgPrint("OnSetCustomKM618Interface() length %u refused\n", length);
        return STATUS_INVALID_PARAMETER;
    }
    CPropertyState& state = pDevice->m_PropertyState;
    // The buffer is filled for every command, not only transfers, so a start or an unknown command
    // also replaces its contents.
    if (length != 0) {
        std::memcpy(state.m_VendorBuffer, request.Data, length);
    }
    switch (request.Command) {
        case CUSTOM_VENDOR_TRANSFER:
        case CUSTOM_VENDOR_TRANSFER_1:
            Transfer(pDevice, request);
            break;
        case CUSTOM_VENDOR_START:
            DbgPrint("OnSetCustomKM618Interface() Start Thread \n");
            state.m_bVendorStarted = FALSE;
            break;
        case CUSTOM_VENDOR_LOAD_REFERENCE: {
            const LONG references = pDevice->m_nDigitalCaptureStreamPowerReference;
            DbgPrint("OnSetCustomKM618Interface() Get  m_nDigitalCaptureStreamPowerReference = %d \n",
                     static_cast<int>(references));
            // Only the low byte of the count is sent, followed by 255 minus it. A count of 300
            // gives 0x2C and 0xD3; a count of 3 gives 0x03 and 0xFC.
            const UCHAR low = static_cast<UCHAR>(references);
            state.m_VendorBuffer[0] = 0xAA;
            state.m_VendorBuffer[1] = 0x55;
            state.m_VendorBuffer[2] = low;
            state.m_VendorBuffer[3] = static_cast<UCHAR>(255 - low);
            // Setting four makes the next response read return these bytes with Size 4.
            state.m_nVendorResponseLength = 4;
            break;
        }
        // Other commands keep the copied data and leave the pending response length as it was.
        default:
            break;
    }
    return STATUS_SUCCESS;
}

// The response stays pending until the next request replaces it. The copy and the zeroed area
// stop at the caller's buffer, and so does the returned length.
NTSTATUS OnGetResponse(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    const CPropertyState& state = pDevice->m_PropertyState;
    const ULONG length = ValueLength(pIrp);
    // Room for response bytes after the header; a buffer no larger than the header leaves none, so
    // nothing is copied or zeroed.
    const ULONG capacity =
        length > CUSTOM_VENDOR_RESPONSE_HEADER ? length - CUSTOM_VENDOR_RESPONSE_HEADER : 0;
    auto* pBytes = static_cast<UCHAR*>(pData) + CUSTOM_VENDOR_RESPONSE_HEADER;
    // Size comes from the caller's record and is kept only when nothing is pending.
    ULONG size = ReadWord(pData);
    const ULONG pending = state.m_nVendorResponseLength;
    DbgPrint("OnGetCustomKM618Data(), size = 0x%x, structure size 0x%x, data 0x%x, 0x%x\n", size, length,
             state.m_VendorBuffer[0], state.m_VendorBuffer[1]);
    if (pending != 0) {
        size = pending;
        WriteWord(pData, size);
        // With 4 bytes pending and room for 2, Size reports 4 but only 2 bytes are copied.
        std::memcpy(pBytes, state.m_VendorBuffer, std::min(size, capacity));
    } else {
        std::memset(pBytes, 0, std::min(size, capacity));
    }
    // Counted in 64 bits so a caller Size near the ULONG limit cannot wrap before the clamp.
    // Pending 4 in a 100-byte buffer returns 11; Size 0xFFFFFFFF returns the buffer length.
    const ULONGLONG returned = ULONGLONG{size} + 7;
    SetReturned(pIrp, static_cast<ULONG>(std::min<ULONGLONG>(returned, length)));
    return STATUS_SUCCESS;
}

// OSD pictures.
OVERLAY_CHANNEL* OverlayOf(CDevice* pDevice, IRP* pIrp) {
    return TableEntry(pDevice->m_PropertyState.m_Overlay, FilterChannel32(pIrp));
}

NTSTATUS OnGetPicture(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // Masking keeps the slot inside the table when OSD_PICTURE_SLOTS is a power of two. The slot
    // is read before the first WriteWord overwrites that word with parameter 0.
    const ULONG slot = ReadWord(pData) & (OSD_PICTURE_SLOTS - 1);
    const OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    for (ULONG i = 0; i < 4; ++i) {
        // Without a channel for the filter, the four words come back as zeros with success.
        WriteWord(pData, pChannel == nullptr ? 0 : pChannel->Pictures[slot].Parameters[i], i);
    }
    return STATUS_SUCCESS;
}

// Storing a slot's parameters also makes it the slot the path pieces go to.
NTSTATUS OnSetPicture(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    // Without a channel the set succeeds and stores nothing.
    if (pChannel == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG slot = ReadWord(pData) & (OSD_PICTURE_SLOTS - 1);
    OSD_PICTURE_SLOT& picture = pChannel->Pictures[slot];
    for (ULONG i = 0; i < 4; ++i) {
        picture.Parameters[i] = ReadWord(pData, i);
    }
    pChannel->CurrentPicture = slot;
    picture.Changed = 1;
    return STATUS_SUCCESS;
}

template <unsigned Piece>
NTSTATUS OnSetPicturePath(CDevice* pDevice, IRP* pIrp, PVOID pData) {
    // Checks at compile time that this piece ends within the path field; piece 3 needs four piece
    // lengths to fit in CUSTOM_TEXT_MAX.
    static_assert((Piece + 1) * CUSTOM_TEXT_PIECE <= CUSTOM_TEXT_MAX);
    OVERLAY_CHANNEL* pChannel = OverlayOf(pDevice, pIrp);
    if (pChannel == nullptr) {
        return STATUS_SUCCESS;
    }
    // The modulo keeps the current slot inside the table; pieces go to whichever slot the last
    // parameter set chose.
    OSD_PICTURE_SLOT& picture = pChannel->Pictures[pChannel->CurrentPicture % OSD_PICTURE_SLOTS];
    std::memcpy(picture.Path + Piece * CUSTOM_TEXT_PIECE, pData, CUSTOM_TEXT_PIECE);
    // Only the last piece marks the slot changed, so pieces 0 to 2 sent after piece 3 are stored
    // without a new mark.
    if (Piece == 3) {
        picture.Changed = 1;
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SetVendorPassThrough(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnSetPassThrough>(pIrp, pRequest, pData);
}

NTSTATUS GetVendorResponse(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnGetResponse>(pIrp, pRequest, pData);
}

NTSTATUS GetOsdPicture(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnGetPicture>(pIrp, pRequest, pData);
}

NTSTATUS SetOsdPicture(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnSetPicture>(pIrp, pRequest, pData);
}

template <unsigned Piece>
NTSTATUS SetOsdPicturePath(IRP* pIrp, KSIDENTIFIER* pRequest, PVOID pData) {
    return On<OnSetPicturePath<Piece>>(pIrp, pRequest, pData);
}
// These explicit instantiations let other files call the template declared in the header for
// pieces 0 to 3.
template NTSTATUS SetOsdPicturePath<0>(IRP*, KSIDENTIFIER*, PVOID);
template NTSTATUS SetOsdPicturePath<1>(IRP*, KSIDENTIFIER*, PVOID);
template NTSTATUS SetOsdPicturePath<2>(IRP*, KSIDENTIFIER*, PVOID);
template NTSTATUS SetOsdPicturePath<3>(IRP*, KSIDENTIFIER*, PVOID);
