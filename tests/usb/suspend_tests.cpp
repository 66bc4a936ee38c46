// Selective suspend: the idle notification, its callback asking for D1, and the wake-up to D0
// that ends the notification.
#include <mutex>
#include <vector>

#include "platform/usb/Urb.h"
#include "platform/usb/UsbStatus.h"
#include "platform/usb/Usbd.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {
namespace {

// The idle callback runs on the USB stack's worker once the device has been quiet; the platform
// clock runs slower here so that the worker's turn always comes well within the five seconds.
constexpr double kSuspendClockSpeed = 10.0;

NTSTATUS OnPowerPassedDown(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Stands in for the host that owns the device stack: records the power requests for the PDO,
// tells the driver's context and passes each one down to the PDO as the platform does.
class PowerHost {
  public:
    PowerHost(DEVICE_OBJECT* pdo, CDevice* device) : m_pdo(pdo), m_device(device) {
        kv::power::RegisterHandler(pdo, &PowerHost::OnRequest, this);
    }
    ~PowerHost() {
        kv::power::Drain();
        kv::power::UnregisterHandler(m_pdo);
    }
    PowerHost(const PowerHost&) = delete;
    PowerHost& operator=(const PowerHost&) = delete;

    std::vector<DEVICE_POWER_STATE> States() {
        kv::power::Drain();
        std::lock_guard lock(m_lock);
        return m_states;
    }

  private:
    static void OnRequest(DEVICE_OBJECT* pdo, DEVICE_POWER_STATE state, PVOID context) {
        auto* self = static_cast<PowerHost*>(context);
        {
            std::lock_guard lock(self->m_lock);
            self->m_states.push_back(state);
        }
        self->m_device->m_nDevicePowerState = state;
        IRP* irp = IoAllocateIrp(pdo->StackSize, FALSE);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_POWER;
        next->MinorFunction = IRP_MN_SET_POWER;
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State.DeviceState = state;
        IoSetCompletionRoutine(irp, OnPowerPassedDown, &done, TRUE, TRUE, TRUE);
        IoCallDriver(pdo, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        IoFreeIrp(irp);
    }

    DEVICE_OBJECT* m_pdo;
    CDevice* m_device;
    std::mutex m_lock;
    std::vector<DEVICE_POWER_STATE> m_states;
};

TEST_F(UsbStackTest, IdleDeviceSuspendsAndTheWakeUpEndsTheNotification) {
    kv::clock::SetSpeed(kSuspendClockSpeed);
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PowerHost host(pdo, device.get());
    const SIZE_T held = kv::pool::OutstandingBlocks();

    EXPECT_EQ(SubmitIdleRequest(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(host.States(), std::vector<DEVICE_POWER_STATE>{PowerDeviceD1});
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD1);
    // The notification stays with the USB stack while the device is suspended.
    EXPECT_GT(kv::pool::OutstandingBlocks(), held);

    const LONGLONG started = kv::clock::Now100ns();
    EXPECT_EQ(WakeDevice(device.get()), STATUS_SUCCESS);
    EXPECT_GE(kv::clock::Now100ns() - started, 1'280'000);
    EXPECT_EQ(host.States(), (std::vector<DEVICE_POWER_STATE>{PowerDeviceD1, PowerDeviceD0}));
    EXPECT_EQ(device->m_nDevicePowerState, PowerDeviceD0);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);

    // Armed again after the wake-up.
    EXPECT_EQ(SubmitIdleRequest(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(WakeDevice(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
}

TEST_F(UsbStackTest, SecondIdleRequestWhileOneIsPendingIsRefused) {
    kv::clock::SetSpeed(kSuspendClockSpeed);
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PowerHost host(pdo, device.get());
    const SIZE_T held = kv::pool::OutstandingBlocks();
    ASSERT_EQ(SubmitIdleRequest(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(SubmitIdleRequest(device.get()), STATUS_DEVICE_BUSY);
    EXPECT_EQ(WakeDevice(device.get()), STATUS_SUCCESS);
    EXPECT_EQ(host.States(), (std::vector<DEVICE_POWER_STATE>{PowerDeviceD1, PowerDeviceD0}));
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);
}

TEST_F(UsbStackTest, BusyDeviceNeverIdlesAndTheNotificationIsCancelledAfterTheTimeOut) {
    kv::clock::SetSpeed(kSuspendClockSpeed);
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PowerHost host(pdo, device.get());
    const SIZE_T held = kv::pool::OutstandingBlocks();

    // A request the device leaves unanswered keeps it busy.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    URB urb{};
    std::uint8_t value = 0;
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0, 0x00, 0, 0x0100, &value, nullptr, 1, nullptr);
    DirectRequest outstanding(pdo);
    ASSERT_EQ(outstanding.SubmitUrb(&urb), STATUS_PENDING);

    const LONGLONG started = kv::clock::Now100ns();
    EXPECT_EQ(SubmitIdleRequest(device.get()), STATUS_IO_TIMEOUT);
    EXPECT_GE(kv::clock::Now100ns() - started, -USB_REQUEST_TIMEOUT);
    EXPECT_TRUE(host.States().empty());
    EXPECT_EQ(kv::pool::OutstandingBlocks(), held);

    IoCancelIrp(outstanding.Irp());
    EXPECT_TRUE(outstanding.Completed());
}

}  // namespace
}  // namespace kv::usb::test
