// The URB functions of the physical device object, each carried out as the standard or vendor
// control request it is on the wire.
#include <cstddef>
#include <optional>
#include <set>
#include <utility>

#include "platform/kernel/Clock.h"
#include "platform/usb/BusDevice.h"

namespace kv::usb {

namespace {

// A setup packet's wLength is 16 bits, so no data stage can be longer than this; the narrowing
// casts of the span size to std::uint16_t for wLength below rely on TransferBuffer enforcing it.
constexpr ULONG kMaxControlLength = 0xFFFF;

// The caller's transfer buffer as a span, or nothing when it cannot be used: too long for a
// control transfer, missing, or given only as an MDL (not supported by this stack).
std::optional<std::span<std::uint8_t>> TransferBuffer(PVOID buffer, ULONG length) {
    // A zero length passes even with a null buffer and yields an empty span, which Transfer sends
    // as a request with no data stage.
    if (length > kMaxControlLength || (length != 0 && buffer == nullptr)) {
        return std::nullopt;
    }
    return std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), length);
}

// Takes the caller's UrbHeader.Length as the URB's size. Every handler checks it before reading
// fields past the header, and SelectConfiguration also uses it to bound each interface record.
bool HasRoom(const URB* urb, std::size_t bytes) {
    return urb->UrbHeader.Length >= bytes;
}

}  // namespace

// Routes each URB function to its handler. Only isochronous and bulk or interrupt transfers leave
// the default control pipe; they go through StreamTransfer to m_host. A null URB is completed with
// nullptr for the URB, so no status is written into it, and any function not listed fails with
// USBD_STATUS_INVALID_URB_FUNCTION.
NTSTATUS BusDevice::SubmitUrb(IRP* irp, URB* urb) {
    if (urb == nullptr) {
        return Complete(irp, nullptr, USBD_STATUS_SUCCESS, STATUS_INVALID_PARAMETER);
    }
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return GetDescriptor(irp, urb);
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return SelectConfiguration(irp, urb);
        case URB_FUNCTION_SELECT_INTERFACE:
            return SelectInterface(irp, urb);
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            return ResetPipe(irp, urb);
        case URB_FUNCTION_ABORT_PIPE:
            return AbortPipe(irp, urb);
        case URB_FUNCTION_ISOCH_TRANSFER:
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return StreamTransfer(irp, urb);
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
            return VendorOrClassRequest(irp, urb);
        default:
            return Complete(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER);
    }
}

// Runs one control transfer through m_backend and maps its ControlStatus to a USBD status and an
// NT status. m_controlPipe serializes transfers so only one setup packet is on the wire at a time.
// m_lock is held only briefly around the in-flight count and the activity stamp, not during the
// backend call, so other handlers can still read m_pipes while a transfer waits.
BusDevice::TransferOutcome BusDevice::Transfer(const SetupPacket& setup, std::span<std::uint8_t> data) {
    {
        std::lock_guard lock(m_lock);
        ++m_transfersInFlight;
        m_lastActivity = kv::clock::Now100ns();
    }
    ControlResult result;
    {
        std::lock_guard pipe(m_controlPipe);
        result = m_backend->ControlTransfer(setup, data);
    }
    {
        std::lock_guard lock(m_lock);
        --m_transfersInFlight;
        m_lastActivity = kv::clock::Now100ns();
        // Waiters on m_changed are woken only after the count drops, so they see both the lower
        // in-flight count and the fresh activity time.
        m_changed.notify_all();
    }
    TransferOutcome outcome;
    switch (result.status) {
        case ControlStatus::Completed:
            // A Completed result reporting 10 bytes into an 8-byte span is treated as babble; in
            // that case the byte count is not taken from result.
            if (result.bytes > data.size()) {
                // More than the data stage had room for: the device babbled.
                outcome.usbdStatus = USBD_STATUS_BABBLE_DETECTED;
                outcome.status = STATUS_UNSUCCESSFUL;
            } else {
                outcome.bytes = result.bytes;
            }
            break;
        case ControlStatus::Stalled:
            outcome.usbdStatus = USBD_STATUS_STALL_PID;
            outcome.status = STATUS_UNSUCCESSFUL;
            break;
        // Nothing else is set here: Finish pends the IRP instead of completing it, and
        // GetDescriptor and VendorOrClassRequest then skip writing TransferBufferLength.
        case ControlStatus::NoAnswer:
            outcome.answered = false;
            break;
        case ControlStatus::Failed:
            outcome.usbdStatus = USBD_STATUS_DEV_NOT_RESPONDING;
            outcome.status = STATUS_UNSUCCESSFUL;
            break;
    }
    return outcome;
}

// This is the common exit for the control-pipe handlers. An unanswered transfer is pended as
// PendingKind::Urb, and anything else is completed with the statuses Transfer chose.
NTSTATUS BusDevice::Finish(IRP* irp, URB* urb, const TransferOutcome& outcome) {
    if (!outcome.answered) {
        return Pend(irp, urb, PendingKind::Urb);
    }
    return Complete(irp, urb, outcome.usbdStatus, outcome.status);
}

// Sends a standard GET_DESCRIPTOR to the device. The type goes in the high byte of wValue and the
// index in the low byte, so a string descriptor (type 0x03) at index 2 gives wValue 0x0302;
// LanguageId goes in wIndex. wLength is the whole caller buffer. On an answer,
// TransferBufferLength is rewritten to the bytes received; on a pended request it keeps the
// caller's value.
NTSTATUS BusDevice::GetDescriptor(IRP* irp, URB* urb) {
    if (!HasRoom(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    const auto data = TransferBuffer(request.TransferBuffer, request.TransferBufferLength);
    if (!data.has_value()) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    const SetupPacket setup{
        .bmRequestType = BMREQUEST_DEVICE_TO_HOST | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE,
        .bRequest = USB_REQUEST_GET_DESCRIPTOR,
        .wValue = static_cast<std::uint16_t>((request.DescriptorType << 8) | request.Index),
        .wIndex = request.LanguageId,
        .wLength = static_cast<std::uint16_t>(data->size()),
    };
    const TransferOutcome outcome = Transfer(setup, *data);
    if (outcome.answered) {
        request.TransferBufferLength = static_cast<ULONG>(outcome.bytes);
    }
    return Finish(irp, urb, outcome);
}

NTSTATUS BusDevice::VendorOrClassRequest(IRP* irp, URB* urb) {
    if (!HasRoom(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
    const auto data = TransferBuffer(request.TransferBuffer, request.TransferBufferLength);
    if (!data.has_value()) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    // Starts from a vendor request to the device and lets the function adjust type and recipient;
    // URB_FUNCTION_VENDOR_DEVICE falls to the default case and keeps both.
    UCHAR type = BMREQUEST_VENDOR;
    UCHAR recipient = BMREQUEST_TO_DEVICE;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_VENDOR_INTERFACE:
            recipient = BMREQUEST_TO_INTERFACE;
            break;
        case URB_FUNCTION_VENDOR_ENDPOINT:
            recipient = BMREQUEST_TO_ENDPOINT;
            break;
        case URB_FUNCTION_CLASS_DEVICE:
            type = BMREQUEST_CLASS;
            break;
        case URB_FUNCTION_CLASS_INTERFACE:
            type = BMREQUEST_CLASS;
            recipient = BMREQUEST_TO_INTERFACE;
            break;
        case URB_FUNCTION_CLASS_ENDPOINT:
            type = BMREQUEST_CLASS;
            recipient = BMREQUEST_TO_ENDPOINT;
            break;
        default:
            break;
    }
    // Direction comes from the URB's transfer flags, not from the function. For example,
    // CLASS_INTERFACE with USBD_TRANSFER_DIRECTION_IN set gives 0x80 | 0x20 | 0x01 = 0xA1, before
    // RequestTypeReservedBits are ORed in as given.
    const UCHAR direction = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0
                                ? BMREQUEST_DEVICE_TO_HOST
                                : BMREQUEST_HOST_TO_DEVICE;
    const SetupPacket setup{
        .bmRequestType =
            static_cast<std::uint8_t>(direction | type | recipient | request.RequestTypeReservedBits),
        .bRequest = request.Request,
        .wValue = request.Value,
        .wIndex = request.Index,
        .wLength = static_cast<std::uint16_t>(data->size()),
    };
    const TransferOutcome outcome = Transfer(setup, *data);
    if (outcome.answered) {
        request.TransferBufferLength = static_cast<ULONG>(outcome.bytes);
    }
    return Finish(irp, urb, outcome);
}

// Checks every interface record against the parsed configuration before anything is sent. It then
// sends SET_CONFIGURATION, followed by SET_INTERFACE for each non-default alternate setting. Only
// after all of them succeed does it replace the pipe state under m_lock. A null
// ConfigurationDescriptor means unconfigure.
NTSTATUS BusDevice::SelectConfiguration(IRP* irp, URB* urb) {
    // This is the offset of the first interface record; the URB must reach at least this far, and
    // later records follow back to back.
    constexpr std::size_t kFirstRecord = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    if (!HasRoom(urb, kFirstRecord)) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    _URB_SELECT_CONFIGURATION& request = urb->UrbSelectConfiguration;
    if (request.ConfigurationDescriptor == nullptr) {
        return Unconfigure(irp, urb);
    }
    ConfigurationLayout layout;
    const USBD_STATUS parsed = ConfigurationLayout::Parse(request.ConfigurationDescriptor, &layout);
    if (!USBD_SUCCESS(parsed)) {
        return Complete(irp, urb, parsed, STATUS_INVALID_PARAMETER);
    }
    // One interface record per interface of the configuration, each inside the URB, aligned, with
    // room for the pipes of the setting it asks for.
    std::vector<USBD_INTERFACE_INFORMATION*> records;
    std::set<UCHAR> numbers;
    std::size_t offset = kFirstRecord;
    auto* base = reinterpret_cast<UCHAR*>(urb);
    // Exactly InterfaceCount() records are expected. offset advances by each record's own Length,
    // so a 0x38-byte record at offset 0x40 puts the next one at 0x78, which is then checked again
    // for alignment and room.
    for (UCHAR i = 0; i < layout.InterfaceCount(); ++i) {
        auto* record = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
        // Rejects a record that is misaligned, whose fixed part or declared Length runs past
        // UrbHeader.Length, whose Length is shorter than the fixed part, or whose interface number
        // already appeared in an earlier record.
        if (offset % alignof(USBD_INTERFACE_INFORMATION) != 0 ||
            !HasRoom(urb, offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes)) ||
            record->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
            !HasRoom(urb, offset + record->Length) || !numbers.insert(record->InterfaceNumber).second) {
            return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        }
        const SettingLayout* setting = layout.Find(record->InterfaceNumber, record->AlternateSetting);
        if (setting == nullptr) {
            return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
        }
        // The record must have room for one pipe entry per endpoint of the chosen setting; a
        // record that is too small is reported as BUFFER_TOO_SMALL rather than as an invalid
        // parameter.
        if (record->Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(setting->endpoints.size()))) {
            return Complete(irp, urb, USBD_STATUS_BUFFER_TOO_SMALL, STATUS_BUFFER_TOO_SMALL);
        }
        records.push_back(record);
        offset += record->Length;
    }
    const SetupPacket setConfiguration{
        .bmRequestType = BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE,
        .bRequest = USB_REQUEST_SET_CONFIGURATION,
        .wValue = layout.ConfigurationValue(),
    };
    TransferOutcome outcome = Transfer(setConfiguration, {});
    for (std::size_t i = 0; i < records.size() && outcome.answered && NT_SUCCESS(outcome.status); ++i) {
        // SET_CONFIGURATION leaves each interface in alternate setting 0, so only non-zero
        // settings need their own SET_INTERFACE. The loop stops at the first failure or unanswered
        // transfer, and outcome then carries that result to Finish.
        if (records[i]->AlternateSetting != 0) {
            const SetupPacket setInterface{
                .bmRequestType = BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_INTERFACE,
                .bRequest = USB_REQUEST_SET_INTERFACE,
                .wValue = records[i]->AlternateSetting,
                .wIndex = records[i]->InterfaceNumber,
            };
            outcome = Transfer(setInterface, {});
        }
    }
    // Pipe state changes only if every request succeeded; a pended or failed outcome leaves
    // m_pipes as it was.
    if (outcome.answered && NT_SUCCESS(outcome.status)) {
        std::lock_guard lock(m_lock);
        // Transfers on the pipes of the old configuration end with their pipes.
        m_host.AbortPipes(m_pipes.AllPipes());
        request.ConfigurationHandle = m_pipes.Activate(std::move(layout));
        const ConfigurationLayout* active = m_pipes.Layout(request.ConfigurationHandle);
        for (USBD_INTERFACE_INFORMATION* record : records) {
            // Dereferences the result of Find without a null check, relying on each record having
            // matched a setting in the layout before that layout was moved into m_pipes.
            m_pipes.OpenInterface(*active->Find(record->InterfaceNumber, record->AlternateSetting), record);
        }
    }
    return Finish(irp, urb, outcome);
}

// SET_CONFIGURATION with wValue 0 returns the device to its unconfigured state. Only when that
// succeeds are all pipes aborted, the configuration dropped and the URB's handle cleared.
NTSTATUS BusDevice::Unconfigure(IRP* irp, URB* urb) {
    const SetupPacket setConfiguration{
        .bmRequestType = BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_DEVICE,
        .bRequest = USB_REQUEST_SET_CONFIGURATION,
        .wValue = 0,
    };
    const TransferOutcome outcome = Transfer(setConfiguration, {});
    if (outcome.answered && NT_SUCCESS(outcome.status)) {
        std::lock_guard lock(m_lock);
        m_host.AbortPipes(m_pipes.AllPipes());
        m_pipes.Deactivate();
        urb->UrbSelectConfiguration.ConfigurationHandle = nullptr;
    }
    return Finish(irp, urb, outcome);
}

NTSTATUS BusDevice::SelectInterface(IRP* irp, URB* urb) {
    constexpr std::size_t kRecord = offsetof(_URB_SELECT_INTERFACE, Interface);
    // The checks run in order: first that the fixed part of the record fits, so record.Length can
    // be read, then that the declared Length fits as well.
    if (!HasRoom(urb, kRecord + offsetof(USBD_INTERFACE_INFORMATION, Pipes))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    _URB_SELECT_INTERFACE& request = urb->UrbSelectInterface;
    USBD_INTERFACE_INFORMATION& record = request.Interface;
    if (record.Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
        !HasRoom(urb, kRecord + record.Length)) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    // The setting is copied out under m_lock so it stays usable after the lock is released for the
    // wire transfer, even if m_pipes changes meanwhile.
    std::optional<SettingLayout> setting;
    {
        std::lock_guard lock(m_lock);
        const ConfigurationLayout* layout = m_pipes.Layout(request.ConfigurationHandle);
        const SettingLayout* found =
            layout != nullptr ? layout->Find(record.InterfaceNumber, record.AlternateSetting) : nullptr;
        if (found != nullptr) {
            setting = *found;
        }
    }
    // A setting the configuration does not declare never reaches the device.
    if (!setting.has_value()) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    if (record.Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(setting->endpoints.size()))) {
        return Complete(irp, urb, USBD_STATUS_BUFFER_TOO_SMALL, STATUS_BUFFER_TOO_SMALL);
    }
    const SetupPacket setInterface{
        .bmRequestType = BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_INTERFACE,
        .bRequest = USB_REQUEST_SET_INTERFACE,
        .wValue = setting->alternateSetting,
        .wIndex = setting->interfaceNumber,
    };
    TransferOutcome outcome = Transfer(setInterface, {});
    // The handle is looked up again after the transfer. If it still names a layout, only this
    // interface's pipes are aborted before being reopened for the new setting.
    if (outcome.answered && NT_SUCCESS(outcome.status)) {
        std::lock_guard lock(m_lock);
        if (m_pipes.Layout(request.ConfigurationHandle) != nullptr) {
            m_host.AbortPipes(m_pipes.InterfacePipes(setting->interfaceNumber));
            m_pipes.OpenInterface(*setting, &record);
        } else {
            // The configuration changed while the request was on the wire.
            outcome.usbdStatus = USBD_STATUS_INVALID_PARAMETER;
            outcome.status = STATUS_INVALID_PARAMETER;
        }
    }
    return Finish(irp, urb, outcome);
}

// Looks up the pipe under m_lock and sends CLEAR_FEATURE with ENDPOINT_STALL, putting the endpoint
// address in wIndex; an unknown handle fails before anything is sent.
NTSTATUS BusDevice::ResetPipe(IRP* irp, URB* urb) {
    if (!HasRoom(urb, sizeof(_URB_PIPE_REQUEST))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    std::optional<EndpointLayout> endpoint;
    {
        std::lock_guard lock(m_lock);
        endpoint = m_pipes.FindPipe(urb->UrbPipeRequest.PipeHandle);
    }
    if (!endpoint.has_value()) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    }
    const SetupPacket clearHalt{
        .bmRequestType = BMREQUEST_HOST_TO_DEVICE | BMREQUEST_STANDARD | BMREQUEST_TO_ENDPOINT,
        .bRequest = USB_REQUEST_CLEAR_FEATURE,
        .wValue = USB_FEATURE_ENDPOINT_STALL,
        .wIndex = endpoint->address,
    };
    return Finish(irp, urb, Transfer(clearHalt, {}));
}

// Needs no wire traffic. Once the handle is known, m_host.AbortPipes is given that one pipe and
// the URB completes at once with success.
NTSTATUS BusDevice::AbortPipe(IRP* irp, URB* urb) {
    if (!HasRoom(urb, sizeof(_URB_PIPE_REQUEST))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    bool known = false;
    {
        std::lock_guard lock(m_lock);
        known = m_pipes.FindPipe(urb->UrbPipeRequest.PipeHandle).has_value();
    }
    if (!known) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    }
    m_host.AbortPipes({urb->UrbPipeRequest.PipeHandle});
    return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

// Checks only that the header and the pipe handle fit, then hands the IRP to m_host.Submit with a
// copy of the endpoint layout. Its return value is passed back unchanged, so m_host decides
// whether the IRP completes or pends.
NTSTATUS BusDevice::StreamTransfer(IRP* irp, URB* urb) {
    // The pipe handle sits at the same place in both transfer layouts.
    if (!HasRoom(urb, offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferFlags))) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    const USBD_PIPE_HANDLE pipe = urb->UrbBulkOrInterruptTransfer.PipeHandle;
    std::optional<EndpointLayout> endpoint;
    {
        std::lock_guard lock(m_lock);
        endpoint = m_pipes.FindPipe(pipe);
    }
    if (!endpoint.has_value()) {
        return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    }
    return m_host.Submit(irp, urb, pipe, *endpoint);
}

// Forwards an IRP's cancellation to m_host of the BusDevice behind deviceObject.
void BusDevice::StreamCancelRoutine(DEVICE_OBJECT* deviceObject, IRP* irp) {
    From(deviceObject)->m_host.Cancel(irp);
}

}  // namespace kv::usb
