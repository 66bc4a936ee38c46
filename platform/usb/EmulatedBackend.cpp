/*
 * Adapts the emulator's UsbDevice to the USB backend interface: setup packets and stream intervals
 * are copied field by field into the emulator's types, and its replies are mapped back onto
 * ControlStatus and StreamStatus. Completed streaming transfers go into the device's trace, and
 * the controller name is passed through.
 */
#include "platform/usb/EmulatedBackend.h"

namespace kv::usb {

EmulatedBackend::EmulatedBackend(std::shared_ptr<kv::emu::UsbDevice> device) : m_device(std::move(device)) {}

// Only Ack reports a byte count, the emulator's reply length; Gone, and any outcome outside the
// listed four, becomes Failed.
ControlResult EmulatedBackend::ControlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) {
    const kv::emu::Setup wire{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength};
    const kv::emu::Reply reply = m_device->Control(wire, data);
    switch (reply.outcome) {
        case kv::emu::Outcome::Ack:
            return ControlResult{ControlStatus::Completed, reply.length};
        case kv::emu::Outcome::Stall:
            return ControlResult{ControlStatus::Stalled, 0};
        case kv::emu::Outcome::NoAnswer:
            return ControlResult{ControlStatus::NoAnswer, 0};
        case kv::emu::Outcome::Gone:
            break;
    }
    return ControlResult{ControlStatus::Failed, 0};
}

StreamPacket EmulatedBackend::StreamIn(const StreamInterval& interval, std::span<std::uint8_t> room) {
    const kv::emu::InPacket packet =
        m_device->StreamIn(interval.endpoint, interval.microframe, interval.firstOfTransfer, room);
    // Length and end-of-message are carried whatever the status, so an Overrun reports the bytes
    // kept.
    StreamPacket result{StreamStatus::Data, packet.length, packet.endOfMessage};
    switch (packet.status) {
        case kv::emu::InStatus::Data:
            break;
        case kv::emu::InStatus::Error:
            result.status = StreamStatus::Error;
            break;
        case kv::emu::InStatus::Overrun:
            result.status = StreamStatus::Overrun;
            break;
        case kv::emu::InStatus::Stalled:
            result.status = StreamStatus::Stalled;
            break;
        case kv::emu::InStatus::Gone:
            result.status = StreamStatus::Gone;
            break;
    }
    return result;
}

void EmulatedBackend::TransferCompleted(const CompletedTransfer& transfer) {
    // The signed USBD status is cast to unsigned, keeping its bit pattern.
    m_device->Trace().RecordTransfer({transfer.isochronous, transfer.endpoint, transfer.packets,
                                      transfer.bytes, static_cast<std::uint32_t>(transfer.usbdStatus)});
}

std::u16string EmulatedBackend::HostControllerName() {
    return m_device->HostControllerName();
}

}  // namespace kv::usb
