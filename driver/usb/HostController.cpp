// Host controller identification for the diagnostic log.
#include <cstddef>
#include <cstring>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "driver/usb/UsbRequest.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"

namespace {

// A zeroed USB_HUB_NAME record of this size always ends in a zero character, whatever the lower
// device writes into its usable part.
constexpr ULONG HOST_CONTROLLER_NAME_BUFFER = 261;
constexpr ULONG HOST_CONTROLLER_NAME_CHARACTERS =
    (HOST_CONTROLLER_NAME_BUFFER - offsetof(USB_HUB_NAME, HubName)) / sizeof(WCHAR);

constexpr WCHAR PCI_NAME_PREFIX[] = u"\\??\\PCI#VEN_";
constexpr ULONG PCI_NAME_PREFIX_LENGTH = 12;
constexpr ULONG PCI_VENDOR_ID_AT = 12;
constexpr ULONG PCI_DEVICE_ID_AT = 21;

// Any index at or past `length` reads as zero, which matches no prefix character and no hex digit,
// so the parsing below never reads beyond the characters it was given.
WCHAR CharacterAt(const WCHAR* pName, ULONG length, ULONG index) {
    return index < length ? pName[index] : 0;
}

// Anything that is not a hex digit counts as 0, so a malformed identifier yields a smaller value
// rather than an error.
ULONG HexDigit(WCHAR character) {
    if (character >= u'0' && character <= u'9') {
        return static_cast<ULONG>(character - u'0');
    }
    if (character >= u'A' && character <= u'F') {
        return static_cast<ULONG>(character - u'A' + 10);
    }
    if (character >= u'a' && character <= u'f') {
        return static_cast<ULONG>(character - u'a' + 10);
    }
    return 0;
}

// Each step shifts in one more digit, most significant first; "10DE" goes through 0x1, 0x10, 0x10D
// and ends as 0x10DE.
ULONG FourHexDigits(const WCHAR* pName, ULONG length, ULONG at) {
    ULONG value = 0;
    for (ULONG i = 0; i < 4; ++i) {
        value = (value << 4) | HexDigit(CharacterAt(pName, length, at + i));
    }
    return value;
}

// The name as UTF-8 for the narrow debug sink, up to its terminating zero.
void NarrowName(const WCHAR* pName, ULONG length, char* pText, SIZE_T textBytes) {
    SIZE_T used = 0;
    // A byte is kept only while a slot remains for the terminating zero, so a long name is cut
    // short but the text always ends in '\0'; `textBytes` must be at least 1.
    auto put = [&](unsigned value) {
        if (used + 1 < textBytes) {
            pText[used++] = static_cast<char>(value);
        }
    };
    for (ULONG i = 0; i < length && pName[i] != 0; ++i) {
        unsigned code = pName[i];
        // A high surrogate followed by a low one becomes one code point: 0xD83D 0xDE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is written as
        // a three-byte sequence of its own value.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && pName[i + 1] >= 0xDC00 &&
            pName[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (pName[i + 1] - 0xDC00u);
            ++i;
        }
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    // `used` never passes `textBytes - 1`, because `put` stops there, so this write always lands
    // inside the buffer.
    pText[used] = '\0';
}

}  // namespace

// The same buffer is passed as the system buffer and as the first argument, with its usable size
// as the second. The request packet is freed once the synchronous call returns, whatever its
// status.
NTSTATUS GetControllerName(CDevice* pDevice, USB_HUB_NAME* pName) {
    IRP* pIrp = AllocateLowerRequest(pDevice);
    if (pIrp == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    pIrp->AssociatedIrp.SystemBuffer = pName;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(pIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = pName;
    next->Parameters.Others.Argument2 =
        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(HOST_CONTROLLER_NAME_USABLE));
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME;
    const NTSTATUS status = CallLowerDriverSync(pDevice, pIrp);
    IoFreeIrp(pIrp);
    return status;
}

// Both identifiers are zeroed first, so a name that does not begin with the PCI prefix reports 0
// and 0.
void ParseHostControllerName(const WCHAR* pName, ULONG length, ULONG* pVendorId, ULONG* pDeviceId) {
    *pVendorId = 0;
    *pDeviceId = 0;
    for (ULONG i = 0; i < PCI_NAME_PREFIX_LENGTH; ++i) {
        if (CharacterAt(pName, length, i) != PCI_NAME_PREFIX[i]) {
            return;
        }
    }
    *pVendorId = FourHexDigits(pName, length, PCI_VENDOR_ID_AT);
    *pDeviceId = FourHexDigits(pName, length, PCI_DEVICE_ID_AT);
}

// The stored identifiers are cleared before any request, so every failure path leaves them at 0.
NTSTATUS IdentifyHostController(CDevice* pDevice) {
    pDevice->m_nHostControllerVendorId = 0;
    pDevice->m_nHostControllerDeviceId = 0;
    auto* pName = static_cast<USB_HUB_NAME*>(
        ExAllocatePoolWithTag(NonPagedPool, HOST_CONTROLLER_NAME_BUFFER, DRIVER_POOL_TAG));
    if (pName == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroing the whole record keeps the trailing characters zero, which is what makes the name
    // end in a zero character.
    std::memset(pName, 0, HOST_CONTROLLER_NAME_BUFFER);
    pName->ActualLength = HOST_CONTROLLER_NAME_USABLE;
    const NTSTATUS status = GetControllerName(pDevice, pName);
    if (!NT_SUCCESS(status)) {
        DbgPrint("GetControllerName : FAILED %x\n", static_cast<ULONG>(status));
        ExFreePoolWithTag(pName, DRIVER_POOL_TAG);
        return status;
    }
    const auto* pCharacters = reinterpret_cast<const WCHAR*>(reinterpret_cast<const UCHAR*>(pName) +
                                                             offsetof(USB_HUB_NAME, HubName));
    ULONG vendorId = 0;
    ULONG deviceId = 0;
    // Parsing looks at fixed positions within the 128 characters, so the length the lower device
    // reports is not consulted.
    ParseHostControllerName(pCharacters, HOST_CONTROLLER_NAME_CHARACTERS, &vendorId, &deviceId);
    pDevice->m_nHostControllerVendorId = vendorId;
    pDevice->m_nHostControllerDeviceId = deviceId;
    // Four bytes per character plus the terminator is 513 bytes. No character needs more than
    // three bytes, and a surrogate pair needs four for two characters, so the whole name always
    // fits.
    char text[HOST_CONTROLLER_NAME_CHARACTERS * 4 + 1];
    NarrowName(pCharacters, HOST_CONTROLLER_NAME_CHARACTERS, text, sizeof(text));
    DbgPrint("HostController VendorID=0x%X DeviceID=0x%X Name=\"%s\"\n", vendorId, deviceId, text);
    ExFreePoolWithTag(pName, DRIVER_POOL_TAG);
    return STATUS_SUCCESS;
}
