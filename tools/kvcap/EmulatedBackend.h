// The emulated device as the USB stack's backend: control transfers go to the device's default
// pipe as they would over the cable.
#pragma once

#include <memory>

#include "emulator/UsbDevice.h"
#include "platform/usb/Backend.h"

namespace kvcap {

class EmulatedBackend final : public kv::usb::Backend {
public:
    explicit EmulatedBackend(std::shared_ptr<kv::emu::UsbDevice> device) : m_device(std::move(device)) {}

    kv::usb::ControlResult ControlTransfer(const kv::usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        const kv::emu::Setup wire{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength};
        const kv::emu::Reply reply = m_device->Control(wire, data);
        switch (reply.outcome) {
            case kv::emu::Outcome::Ack:
                return {kv::usb::ControlStatus::Completed, reply.length};
            case kv::emu::Outcome::Stall:
                return {kv::usb::ControlStatus::Stalled, 0};
            case kv::emu::Outcome::NoAnswer:
                return {kv::usb::ControlStatus::NoAnswer, 0};
        }
        return {kv::usb::ControlStatus::Failed, 0};
    }

    std::u16string HostControllerName() override { return m_device->HostControllerName(); }

private:
    std::shared_ptr<kv::emu::UsbDevice> m_device;
};

}  // namespace kvcap
