#include "platform/usb/EmulatedBackend.h"

namespace kv::usb {

EmulatedBackend::EmulatedBackend(std::shared_ptr<kv::emu::UsbDevice> device) : m_device(std::move(device)) {}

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
    }
    return ControlResult{ControlStatus::Failed, 0};
}

std::u16string EmulatedBackend::HostControllerName() {
    return m_device->HostControllerName();
}

}  // namespace kv::usb
