// The physical device object on its own: URBs become control requests on the wire, requests the
// device never answers stay pending until cancelled, and nothing the caller or the device gets
// wrong is used unchecked.
#include <cstring>
#include <vector>

#include "platform/usb/UsbStatus.h"
#include "platform/usb/Usbd.h"
#include "tests/usb/usb_fixture.h"

namespace kv::usb::test {
namespace {

// Builds a one-byte IN vendor request to the device: bRequest 0, wValue 0, wIndex set to the
// register address, and the caller's byte as buffer. It traces as "CTRL C0 00 0000 <wIndex> 0001",
// where C0 marks device-to-host, vendor and device recipient. The caller's buffer must outlive the
// submitted URB.
URB VendorRead(std::uint8_t* buffer, USHORT registerAddress) {
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0, 0x00, 0, registerAddress, buffer, nullptr, 1,
                          nullptr);
    return urb;
}

TEST_F(UsbStackTest, UnansweredRequestStaysPendingUntilCancelled) {
    Plug();
    // A timeout count of 1 leaves the very next control request unanswered.
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    std::uint8_t value = 0;
    URB urb = VendorRead(&value, 0x0100);
    DirectRequest request(pdo);
    // The request does reach the wire, yet both the NTSTATUS and the URB status stay pending,
    // because no answer ever arrives.
    ASSERT_EQ(request.SubmitUrb(&urb), STATUS_PENDING);
    EXPECT_FALSE(request.Completed());
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_PENDING);
    EXPECT_EQ(Wire(), std::vector<std::string>{"CTRL C0 00 0000 0100 0001"});

    // Cancelling is the only way out of the pending state. It completes the IRP with
    // STATUS_CANCELLED and sets the URB to USBD_STATUS_CANCELED.
    EXPECT_TRUE(IoCancelIrp(request.Irp()));
    EXPECT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
}

TEST_F(UsbStackTest, RequestCancelledBeforeItIsSentCompletesCancelled) {
    Plug();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    std::uint8_t value = 0;
    URB urb = VendorRead(&value, 0x0100);
    DirectRequest request(pdo);
    // Cancels before submission. SubmitUrb still reports STATUS_PENDING, but by the time it
    // returns the IRP has already completed as cancelled.
    IoCancelIrp(request.Irp());
    EXPECT_EQ(request.SubmitUrb(&urb), STATUS_PENDING);
    EXPECT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_CANCELLED);
}

TEST_F(UsbStackTest, DeletingTheDeviceCompletesWhatIsPending) {
    Plug();
    emulator->InjectFault(kv::emu::Fault{kv::emu::FaultKind::ControlTimeout, 1});
    std::uint8_t value = 0;
    URB urb = VendorRead(&value, 0x0100);
    DirectRequest request(pdo);
    ASSERT_EQ(request.SubmitUrb(&urb), STATUS_PENDING);
    // Deleting the physical device object completes the still-pending request with
    // STATUS_DEVICE_NOT_CONNECTED and marks the URB USBD_STATUS_DEVICE_GONE. pdo is cleared
    // afterwards so nothing later in the test refers to the deleted object.
    DeletePhysicalDeviceObject(pdo);
    pdo = nullptr;
    EXPECT_TRUE(request.Completed());
    EXPECT_EQ(request.Status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

// The board behind the bridge, reduced to one register.
class OneRegisterBoard final : public kv::emu::VendorRequestHandler {
  public:
    // Request 0, device-to-host, with at least one byte of room copies the register into the first
    // byte and acknowledges 1 byte, however much room was offered. Request 1, host-to-device,
    // stores the low byte of wValue. Anything else stalls.
    kv::emu::Reply OnVendorRequest(const kv::emu::Setup& setup, std::span<std::uint8_t> data) override {
        if (setup.request == 0x00 && setup.DeviceToHost() && !data.empty()) {
            data[0] = m_value;
            return kv::emu::Reply::Ack(1);
        }
        if (setup.request == 0x01 && !setup.DeviceToHost()) {
            m_value = static_cast<std::uint8_t>(setup.value);
            return kv::emu::Reply::Ack();
        }
        return kv::emu::Reply::Stall();
    }

  private:
    // The starting register value, which the ReadFromTheBoard row expects to see.
    std::uint8_t m_value = 0x5A;
};

// One vendor-request row. board chooses whether OneRegisterBoard answers, function and flags shape
// the URB, and the last four fields are the expected NTSTATUS, URB status, final buffer length and
// single trace line.
struct VendorCase {
    const char* label;
    bool board;
    USHORT function;
    ULONG flags;
    UCHAR request;
    USHORT value;
    std::vector<std::uint8_t> data;  // sent, or the room to receive
    NTSTATUS status;
    USBD_STATUS usbdStatus;
    ULONG transferred;
    const char* wire;
};

class VendorRequestTest : public UsbStackTest, public ::testing::WithParamInterface<VendorCase> {};

TEST_P(VendorRequestTest, ReachesTheWireAsGiven) {
    const VendorCase& vendor = GetParam();
    Plug();
    if (vendor.board) {
        // Without a handler the emulator stalls every vendor request, which the rows with board
        // false rely on.
        emulator->SetVendorHandler(std::make_shared<OneRegisterBoard>());
    }
    // A copy, so the URB gets a writable buffer that stays alive for the whole submission.
    std::vector<std::uint8_t> data = vendor.data;
    URB urb{};
    // An empty row passes a null buffer with length 0 rather than a pointer into an empty vector.
    // wIndex is fixed at 0x0100, which is why every wire line shows 0100.
    UsbBuildVendorRequest(&urb, vendor.function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), vendor.flags,
                          0, vendor.request, vendor.value, 0x0100, data.empty() ? nullptr : data.data(),
                          nullptr, static_cast<ULONG>(data.size()), nullptr);
    DirectRequest request(pdo);
    EXPECT_EQ(request.SubmitUrb(&urb), vendor.status);
    EXPECT_EQ(urb.UrbHeader.Status, vendor.usbdStatus);
    // After completion TransferBufferLength holds the bytes actually moved, not the size
    // requested.
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, vendor.transferred);
    EXPECT_EQ(Wire(), std::vector<std::string>{vendor.wire});
}

// The rows show the following. A stalled request reports STATUS_UNSUCCESSFUL with
// USBD_STATUS_STALL_PID and 0 bytes. OUT data is traced even when the device stalls it. A read
// offering 4 bytes (wLength 0004) to a board that answers with 1 yields 1 transferred, with only
// 5A traced. A class request to an interface stalls even with the board installed. The last
// argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(Requests, VendorRequestTest,
                         ::testing::Values(VendorCase{"ReadWithoutBoardStalls",
                                                      false,
                                                      URB_FUNCTION_VENDOR_DEVICE,
                                                      USBD_TRANSFER_DIRECTION_IN,
                                                      0x00,
                                                      0,
                                                      {0},
                                                      STATUS_UNSUCCESSFUL,
                                                      USBD_STATUS_STALL_PID,
                                                      0,
                                                      "CTRL C0 00 0000 0100 0001"},
                                           VendorCase{"WriteWithDataStallsAndShowsTheBytes",
                                                      false,
                                                      URB_FUNCTION_VENDOR_DEVICE,
                                                      USBD_TRANSFER_DIRECTION_OUT,
                                                      0x07,
                                                      0x1234,
                                                      {0xAB, 0xCD},
                                                      STATUS_UNSUCCESSFUL,
                                                      USBD_STATUS_STALL_PID,
                                                      0,
                                                      "CTRL 40 07 1234 0100 0002 AB CD"},
                                           VendorCase{"ReadFromTheBoard",
                                                      true,
                                                      URB_FUNCTION_VENDOR_DEVICE,
                                                      USBD_TRANSFER_DIRECTION_IN,
                                                      0x00,
                                                      0,
                                                      {0, 0, 0, 0},
                                                      STATUS_SUCCESS,
                                                      USBD_STATUS_SUCCESS,
                                                      1,
                                                      "CTRL C0 00 0000 0100 0004 5A"},
                                           VendorCase{"WriteToTheBoard",
                                                      true,
                                                      URB_FUNCTION_VENDOR_DEVICE,
                                                      USBD_TRANSFER_DIRECTION_OUT,
                                                      0x01,
                                                      0x0020,
                                                      {},
                                                      STATUS_SUCCESS,
                                                      USBD_STATUS_SUCCESS,
                                                      0,
                                                      "CTRL 40 01 0020 0100 0000"},
                                           VendorCase{"ClassRequestToAnInterfaceStalls",
                                                      true,
                                                      URB_FUNCTION_CLASS_INTERFACE,
                                                      USBD_TRANSFER_DIRECTION_IN,
                                                      0x81,
                                                      0x0200,
                                                      {0, 0},
                                                      STATUS_UNSUCCESSFUL,
                                                      USBD_STATUS_STALL_PID,
                                                      0,
                                                      "CTRL A1 81 0200 0100 0002"}),
                         [](const ::testing::TestParamInfo<VendorCase>& entry) { return entry.param.label; });

TEST_F(UsbStackTest, DeviceSendingMoreThanAskedIsReportedAsBabble) {
    // Plug's second argument wraps the emulator backend. This interceptor answers every control
    // request as completed with 5 bytes more than wLength, which the emulator itself never does.
    Plug({}, [](std::shared_ptr<Backend> inner) {
        return std::make_shared<InterceptingBackend>(inner, [](const SetupPacket& setup) {
            return std::optional<ControlResult>(ControlResult{ControlStatus::Completed, setup.wLength + 5u});
        });
    });
    std::uint8_t value = 0;
    URB urb = VendorRead(&value, 0x0100);
    DirectRequest request(pdo);
    // Returning more than asked is reported as babble, with STATUS_UNSUCCESSFUL and 0 bytes
    // transferred, so none of the excess is handed to the caller.
    EXPECT_EQ(request.SubmitUrb(&urb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_BABBLE_DETECTED);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 0u);
}

TEST_F(UsbStackTest, RequestsTheStackCannotCarryAreRefusedWithoutTraffic) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Start produces its own traffic. Clearing the wire first lets the final check see only what
    // these URBs sent.
    ClearWire();
    struct Refused {
        const char* label;
        std::function<void(URB&)> build;
        USBD_STATUS usbdStatus;
    };
    // Static, so the captureless lambdas below can use it without capturing anything.
    static std::uint8_t buffer[4];
    const Refused refused[] = {
        {"IsochronousTransferWithoutPipe",
         [](URB& urb) {
             // The URB is zeroed, so the isochronous transfer carries a null pipe handle.
             urb.UrbHeader.Length = sizeof(_URB_ISOCH_TRANSFER);
             urb.UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
         },
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"FunctionTheStackDoesNotKnow",
         [](URB& urb) {
             urb.UrbHeader.Length = sizeof(_URB_HEADER);
             // 0x00FF matches no URB function the stack handles.
             urb.UrbHeader.Function = 0x00FF;
         },
         USBD_STATUS_INVALID_URB_FUNCTION},
        {"ResetOfAnUnknownPipe",
         [](URB& urb) {
             urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
             urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
             // A made-up handle that belongs to no configured pipe.
             urb.UrbPipeRequest.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(0x1234);
         },
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"ShortPipeRequest",
         [this](URB& urb) {
             // Uses a real pipe handle but a header 8 bytes short of _URB_PIPE_REQUEST. The length
             // check alone refuses it.
             urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST) - 8;
             urb.UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
             urb.UrbPipeRequest.PipeHandle = device->m_pUsbInterfaces[0]->Pipes[0].PipeHandle;
         },
         USBD_STATUS_INVALID_PARAMETER},
        {"SelectInterfaceWithoutConfiguration",
         [this](URB& urb) {
             urb.UrbHeader.Length = sizeof(_URB_SELECT_INTERFACE);
             urb.UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
             // Copies interface 3's stored information into the URB. Its configuration handle
             // stays zero, because the URB was zero-initialised.
             std::memcpy(&urb.UrbSelectInterface.Interface, device->m_pUsbInterfaces[3],
                         device->m_pUsbInterfaces[3]->Length);
         },
         USBD_STATUS_INVALID_PARAMETER},
        {"DescriptorLongerThanAControlTransfer",
         [](URB& urb) {
             // 0x10000 is one more than a control transfer's 16-bit wLength can express.
             UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                          USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, nullptr, 0x10000,
                                          nullptr);
         },
         USBD_STATUS_INVALID_PARAMETER},
        {"DescriptorWithoutBuffer",
         [](URB& urb) {
             // A length of 18 with no buffer to receive it.
             UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                          USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, nullptr, nullptr, 18, nullptr);
         },
         USBD_STATUS_INVALID_PARAMETER},
    };
    for (const Refused& entry : refused) {
        SCOPED_TRACE(entry.label);
        URB urb{};
        entry.build(urb);
        DirectRequest request(pdo);
        // Any error NTSTATUS is negative, so each refusal must at least fail. The URB status then
        // names the reason.
        EXPECT_LT(request.SubmitUrb(&urb), 0);
        EXPECT_EQ(urb.UrbHeader.Status, entry.usbdStatus);
    }
    // Every refusal happens before the wire. Not one of them is traced.
    EXPECT_TRUE(Wire().empty());
}

TEST_F(UsbStackTest, UnconfiguringDropsEveryHandle) {
    Plug();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ClearWire();
    URB urb{};
    // The URB is zeroed, so SELECT_CONFIGURATION carries no configuration descriptor. That
    // unconfigures the device, which the wire shows as SET_CONFIGURATION 0.
    urb.UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
    urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    DirectRequest unconfigure(pdo);
    EXPECT_EQ(unconfigure.SubmitUrb(&urb), STATUS_SUCCESS);
    EXPECT_EQ(Wire(), std::vector<std::string>{"CTRL 00 09 0000 0000 0000"});
    EXPECT_EQ(emulator->Configuration(), 0);
    // The pipes of the old configuration are gone.
    EXPECT_EQ(ResetPipe(device.get(), 0, 1), STATUS_INVALID_PARAMETER);
    // Selecting a setting on an interface of the dropped configuration fails. Neither this call
    // nor the ResetPipe above sends anything, because the wire still holds only the one line.
    EXPECT_EQ(SelectInterfaceSetting(device.get(), device->m_pUsbInterfaces[0], 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Wire().size(), 1u);
}

TEST_F(UsbStackTest, ControllerNameIsCutToTheUsableLengthWithoutOverrun) {
    Plug();
    constexpr ULONG kUsable = 20;
    // 64 bytes, every one set to 0xEE, so any write past the usable length shows up.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    auto* name = reinterpret_cast<USB_HUB_NAME*>(buffer.data());
    // The usable length is given twice: in the name header's ActualLength and in Argument2.
    name->ActualLength = kUsable;
    DirectRequest request(pdo);
    IO_STACK_LOCATION* next = request.Next();
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = name;
    next->Parameters.Others.Argument2 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(kUsable));
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_GET_CONTROLLER_NAME;
    ASSERT_EQ(request.Send(), STATUS_SUCCESS);

    const std::u16string full(kv::emu::kDefaultHostControllerName);
    // ActualLength comes back as the full size needed: a 4-byte length field plus the name and its
    // terminator at 2 bytes per character.
    EXPECT_EQ(name->ActualLength, 4 + (full.size() + 1) * 2);
    // Information reports only the 20 usable bytes. That is the 4-byte header and 8 characters,
    // which the memcmp of 16 name bytes below checks.
    EXPECT_EQ(request.Irp()->IoStatus.Information, kUsable);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 4, full.data(), kUsable - 4));
    // Nothing from byte 20 onward may change.
    for (std::size_t i = kUsable; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
    }
}

TEST_F(UsbStackTest, IdleNotificationWithoutCallbackIsRefused) {
    Plug();
    // Both the callback and its context are null. The request is refused as an invalid parameter.
    USB_IDLE_CALLBACK_INFO callback{nullptr, nullptr};
    DirectRequest request(pdo);
    IO_STACK_LOCATION* next = request.Next();
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION;
    next->Parameters.DeviceIoControl.InputBufferLength = sizeof(callback);
    next->Parameters.DeviceIoControl.Type3InputBuffer = &callback;
    EXPECT_EQ(request.Send(), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kv::usb::test
