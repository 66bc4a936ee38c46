// A device stack over an emulated capture device, started through the real USB transport: the
// emulator behind a physical device object, a functional device object and a KSDEVICE whose
// Context is a fresh CDevice. Runs the platform clock fast, collects debug output and checks on
// tear-down that the pool holds what it held before.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/Device.h"
#include "driver/usb/Usb.h"
#include "emulator/ControlTrace.h"
#include "emulator/UsbDevice.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Power.h"
#include "platform/kernel/Sync.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kv::usb::test {

// Platform time passes this much faster than real time in these tests.
inline constexpr double kTestClockSpeed = 1000.0;

// A backend in front of another that may answer some requests itself (a device that refuses
// what the emulator would accept); it keeps the requests it answered.
class InterceptingBackend final : public Backend {
  public:
    using Rule = std::function<std::optional<ControlResult>(const SetupPacket&)>;
    InterceptingBackend(std::shared_ptr<Backend> inner, Rule rule)
        : m_inner(std::move(inner)), m_rule(std::move(rule)) {}

    ControlResult ControlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) override {
        if (std::optional<ControlResult> answer = m_rule(setup)) {
            std::lock_guard lock(m_lock);
            m_intercepted.push_back(kv::emu::FormatControlRecord(
                {{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength}, {}}));
            return *answer;
        }
        return m_inner->ControlTransfer(setup, data);
    }
    std::u16string HostControllerName() override { return m_inner->HostControllerName(); }
    std::vector<std::string> Intercepted() const {
        std::lock_guard lock(m_lock);
        return m_intercepted;
    }

  private:
    std::shared_ptr<Backend> m_inner;
    Rule m_rule;
    mutable std::mutex m_lock;
    std::vector<std::string> m_intercepted;
};

class UsbStackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kv::clock::SetSpeed(kTestClockSpeed);
        m_previousSink = kv::dbg::SetSink([this](const std::string& line) {
            std::lock_guard lock(m_logLock);
            m_log.push_back(line);
        });
        m_blocksBefore = kv::pool::OutstandingBlocks();
    }

    void TearDown() override {
        Unplug();
        kv::pool::FailNthAllocation(0);
        kv::dbg::SetSink(std::move(m_previousSink));
        EXPECT_EQ(kv::pool::OutstandingBlocks(), m_blocksBefore) << "pool blocks leaked";
        kv::clock::SetSpeed(1.0);
    }

    // Builds the stack over an emulated device; `wrap` may put a backend in front of it.
    void Plug(kv::emu::DeviceConfig config = {},
              const std::function<std::shared_ptr<Backend>(std::shared_ptr<Backend>)>& wrap = nullptr) {
        emulator = std::make_shared<kv::emu::UsbDevice>(std::move(config));
        std::shared_ptr<Backend> backend = std::make_shared<EmulatedBackend>(emulator);
        if (wrap) {
            backend = wrap(backend);
        }
        pdo = CreatePhysicalDeviceObject(backend, "USB\\VID_7E31&PID_6522\\KV3817000001");
        fdo.AttachedTo = pdo;
        fdo.StackSize = static_cast<signed char>(pdo->StackSize + 1);
        device = std::make_unique<CDevice>();
        ksDevice.Context = device.get();
        ksDevice.FunctionalDeviceObject = &fdo;
        ksDevice.PhysicalDeviceObject = pdo;
        ksDevice.NextDeviceObject = pdo;
        device->m_pKsDevice = &ksDevice;
    }

    NTSTATUS Start() { return StartUsb(&ksDevice); }

    void Unplug() {
        if (pdo != nullptr) {
            kv::power::UnregisterHandler(pdo);
            kv::power::Drain();
        }
        if (device != nullptr) {
            ReleaseUsb(device.get());
        }
        if (pdo != nullptr) {
            kv::usb::DeletePhysicalDeviceObject(pdo);
            pdo = nullptr;
        }
        device.reset();
    }

    std::vector<std::string> Wire() const { return emulator->Trace().Lines(); }
    void ClearWire() { emulator->Trace().Clear(); }

    std::vector<std::string> Log() const {
        std::lock_guard lock(m_logLock);
        return m_log;
    }
    bool Logged(const std::string& line) const {
        const std::vector<std::string> log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    SIZE_T BlocksBefore() const { return m_blocksBefore; }

    std::shared_ptr<kv::emu::UsbDevice> emulator;
    DEVICE_OBJECT* pdo = nullptr;
    DEVICE_OBJECT fdo{};
    KSDEVICE ksDevice{};
    std::unique_ptr<CDevice> device;

  private:
    kv::dbg::Sink m_previousSink;
    mutable std::mutex m_logLock;
    std::vector<std::string> m_log;
    SIZE_T m_blocksBefore = 0;
};

}  // namespace kv::usb::test

namespace kv::usb::test {

// A request sent straight to a device object, outside the driver, so that a test can watch it
// stay pending and complete.
class DirectRequest {
  public:
    explicit DirectRequest(DEVICE_OBJECT* target)
        : m_target(target), m_irp(IoAllocateIrp(target->StackSize, FALSE)) {
        KeInitializeEvent(&m_done, NotificationEvent, FALSE);
    }
    ~DirectRequest() { IoFreeIrp(m_irp); }
    DirectRequest(const DirectRequest&) = delete;
    DirectRequest& operator=(const DirectRequest&) = delete;

    IO_STACK_LOCATION* Next() { return IoGetNextIrpStackLocation(m_irp); }

    // Sends the packet as prepared in Next().
    NTSTATUS Send() {
        IoSetCompletionRoutine(m_irp, &DirectRequest::OnComplete, &m_done, TRUE, TRUE, TRUE);
        return IoCallDriver(m_target, m_irp);
    }

    NTSTATUS SubmitUrb(URB* urb) {
        Next()->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        Next()->Parameters.Others.Argument1 = urb;
        Next()->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        return Send();
    }

    bool Completed() { return KeReadStateEvent(&m_done) != 0; }
    IRP* Irp() { return m_irp; }
    NTSTATUS Status() const { return m_irp->IoStatus.Status; }

  private:
    static NTSTATUS OnComplete(DEVICE_OBJECT*, IRP*, PVOID context) {
        KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    DEVICE_OBJECT* m_target;
    IRP* m_irp;
    KEVENT m_done;
};

}  // namespace kv::usb::test
