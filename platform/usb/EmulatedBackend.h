// The emulated capture device as a USB backend: what the physical device object sends down the
// cable reaches the emulator's device.
#pragma once

#include <memory>

#include "emulator/UsbDevice.h"
#include "platform/usb/Backend.h"

namespace kv::usb {

class EmulatedBackend final : public Backend {
  public:
    explicit EmulatedBackend(std::shared_ptr<kv::emu::UsbDevice> device);

    ControlResult ControlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) override;
    std::u16string HostControllerName() override;
    StreamPacket StreamIn(const StreamInterval& interval, std::span<std::uint8_t> room) override;
    void TransferCompleted(const CompletedTransfer& transfer) override;

    kv::emu::UsbDevice& Device() { return *m_device; }

  private:
    std::shared_ptr<kv::emu::UsbDevice> m_device;
};

}  // namespace kv::usb
