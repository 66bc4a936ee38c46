/*
 * Drives one fuzz input through the driver's USB register and I2C paths against an emulated board
 * and checks what comes back. The input picks a device model and then a sequence of at most 24
 * operations. FuzzedCable reads the same input to decide each vendor request's fate, so request
 * fates and operation parameters interleave in one byte stream. RunBoardInput builds the device
 * stack, starts USB and runs the operations. After each one it checks the result, the pool blocks
 * held, and the counts of requests and abort commands the cable saw; a final check after teardown
 * catches leaks across the run.
 */
#include "fuzz/board/BoardFuzzHarness.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/core/Device.h"
#include "driver/usb/RegisterAccess.h"
#include "driver/usb/Usb.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kv::fuzz {

namespace {

// Platform time runs this much faster than real time: a 5 s time-out costs 50 µs.
constexpr double kClockSpeed = 100000.0;
constexpr std::size_t kMaxOperations = 24;
constexpr unsigned kMaxUnanswered = 2;
// The most requests one operation may send: a write-then-read of 8 bytes each way with every
// wait at its bound is far below this.
constexpr std::size_t kMaxRequestsPerOperation = 12000;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Once every byte is used, Byte keeps returning 0, so operations still run to completion on a
    // short input.
    bool Empty() const { return m_used >= m_size; }
    std::uint8_t Byte() { return m_used < m_size ? m_data[m_used++] : 0; }
    std::uint16_t Word() {
        // The low byte is read in its own statement so the order of the two reads is fixed; in a
        // single expression that order would be unspecified.
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

// The cable between the USB stack and the emulated device: standard requests pass, vendor requests
// meet the fate the input gives them. Only the driver's thread sends vendor requests.
class FuzzedCable final : public kv::usb::Backend {
  public:
    FuzzedCable(std::shared_ptr<kv::usb::Backend> inner, Input& input)
        : m_inner(std::move(inner)), m_input(input) {}

    kv::usb::ControlResult ControlTransfer(const kv::usb::SetupPacket& setup,
                                           std::span<std::uint8_t> data) override {
        // Bits 5-6 of bmRequestType give the request type. Only the vendor type (0x40) meets the
        // input; other requests pass through without using input or being counted.
        if ((setup.bmRequestType & 0x60) != 0x40) {
            return m_inner->ControlTransfer(setup, data);
        }
        std::lock_guard lock(m_lock);
        ++m_requests;
        // Requests of this shape count as abort commands for the per-operation limit in
        // RunBoardInput.
        if (setup.bRequest == 0x01 && setup.wIndex == 0x200 && (setup.wValue & 0xFF) == 0x80) {
            ++m_aborts;
        }
        // Once the input is exhausted, every further vendor request reaches the board.
        if (m_input.Empty()) {
            return m_inner->ControlTransfer(setup, data);
        }
        const std::uint8_t fate = m_input.Byte();
        // Fates 4, 5 and 6 modulo 8 stall, fail or complete empty without touching the board,
        // while fates 0-3 reach it.
        switch (fate % 8) {
            case 4:
                return {kv::usb::ControlStatus::Stalled, 0};
            case 5:
                return {kv::usb::ControlStatus::Failed, 0};
            case 6:
                return {kv::usb::ControlStatus::Completed, 0};
            case 7: {
                // Bytes of the input instead of the board's: any length, even more than asked.
                const std::size_t length = m_input.Byte() % (data.size() + 2);
                for (std::size_t i = 0; i < std::min(length, data.size()); ++i) {
                    data[i] = m_input.Byte();
                }
                return {kv::usb::ControlStatus::Completed, length};
            }
            default:
                if (fate == 0xFF && m_unanswered < kMaxUnanswered) {
                    ++m_unanswered;
                    return {kv::usb::ControlStatus::NoAnswer, 0};
                }
                return m_inner->ControlTransfer(setup, data);
        }
    }
    std::u16string HostControllerName() override { return m_inner->HostControllerName(); }

    // Requests and abort commands since the last call.
    std::pair<std::size_t, std::size_t> TakeCounts() {
        std::lock_guard lock(m_lock);
        const auto counts = std::make_pair(m_requests, m_aborts);
        m_requests = 0;
        m_aborts = 0;
        return counts;
    }

  private:
    std::shared_ptr<kv::usb::Backend> m_inner;
    Input& m_input;
    std::mutex m_lock;
    std::size_t m_requests = 0;
    std::size_t m_aborts = 0;
    unsigned m_unanswered = 0;
};

// The first input byte picks one of these eight vendor and product ID pairs for the emulated
// device.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 8> kModels = {{
    {0x7E31, 0x6520},
    {0x7E31, 0x6522},
    {0x7E31, 0x6523},
    {0x7E31, 0x6524},
    {0x7E31, 0x6525},
    {0x7E37, 0x0408},
    {0x7E31, 0x6530},
    {0x7E3A, 0x6802},
}};

// A device stack as the driver starts it, torn down in the order the platform does.
struct Stack {
    std::shared_ptr<kv::emu::UsbDevice> device;
    std::shared_ptr<kv::emu::Board> board;
    std::shared_ptr<FuzzedCable> cable;
    DEVICE_OBJECT* pdo = nullptr;
    DEVICE_OBJECT fdo{};
    KSDEVICE ksDevice{};
    std::unique_ptr<CDevice> context;

    // When present, ReleaseUsb runs before the PDO is deleted, and both run before the members are
    // destroyed in reverse declaration order: context first, then the cable and board, with the
    // device last.
    ~Stack() {
        if (context != nullptr) {
            ReleaseUsb(context.get());
        }
        if (pdo != nullptr) {
            kv::usb::DeletePhysicalDeviceObject(pdo);
        }
    }
};

std::string Describe(const char* operation, const char* problem) {
    return std::string(operation) + ": " + problem;
}

// One operation chosen by the input; empty when its result keeps the protocol's promises.
std::string RunOperation(Input& input, CDevice* pDevice, kv::emu::UsbDevice& device) {
    std::array<UCHAR, 16> first{};
    std::array<UCHAR, 16> second{};
    // choice % 10 picks the operation, and 9 runs the board-memory pattern.
    const std::uint8_t choice = input.Byte();
    switch (choice % 10) {
        case 0:
            WriteRegister(pDevice, input.Word(), input.Byte());
            return {};
        case 1:
            ReadRegister(pDevice, input.Word());
            return {};
        case 2:
            WriteDecoderRegister(pDevice, input.Byte(), input.Byte());
            return {};
        case 3: {
            const LONG value = ReadDecoderRegister(pDevice, input.Byte());
            // A decoder read may return -1 or a byte value; anything else is reported.
            return value < -1 || value > 0xFF ? Describe("ReadDecoderRegister", "result out of range") : "";
        }
        case 4:
            WritePL4460Register(pDevice, input.Byte(), input.Byte());
            return {};
        case 5: {
            const UCHAR slave = input.Byte();
            const ULONG length1 = input.Byte() % 9;
            const ULONG length2 = input.Byte() % 9;
            for (UCHAR& byte : first) {
                byte = input.Byte();
            }
            // Both lengths run from 0 to 8, within the 16-byte arrays, and a zero first length
            // passes no buffer at all.
            I2cWrite(pDevice, slave, length1 != 0 ? first.data() : nullptr, length1, second.data(), length2);
            return {};
        }
        case 6: {
            const UCHAR slave = input.Byte();
            const ULONG writeLength = input.Byte() % 9;
            const ULONG readLength = input.Byte() % 9;
            for (ULONG i = 0; i < writeLength; ++i) {
                first[i] = input.Byte();
            }
            // Bytes past the read length must stay as they were.
            second.fill(0xA5);
            const UCHAR result =
                I2cWriteRead(pDevice, slave, first.data(), writeLength, second.data(), readLength);
            // Only 0, 1 and 0xFF count as valid I2cWriteRead results.
            if (result != 0 && result != 1 && result != 0xFF) {
                return Describe("I2cWriteRead", "result out of range");
            }
            if (std::any_of(second.begin() + readLength, second.end(),
                            [](UCHAR byte) { return byte != 0xA5; })) {
                return Describe("I2cWriteRead", "wrote past the read buffer");
            }
            return {};
        }
        case 7: {
            std::vector<UCHAR> buffer(input.Byte() % 65, 0x5A);
            const UCHAR request = input.Byte();
            const USHORT value = input.Word();
            const USHORT index = input.Word();
            const BOOLEAN in = (input.Byte() & 1) != 0 ? TRUE : FALSE;
            ULONG transferred = 0;
            const NTSTATUS status = VendorRequest(pDevice, request, value, index, buffer.data(),
                                                  static_cast<ULONG>(buffer.size()), in, &transferred);
            // Buffers run from 0 to 64 bytes. The transferred count may not exceed the buffer, and
            // a failed request must report zero bytes.
            if (transferred > buffer.size() || (!NT_SUCCESS(status) && transferred != 0)) {
                return Describe("VendorRequest", "transferred length out of range");
            }
            return {};
        }
        case 8: {
            // The board's own faults come and go.
            const std::uint8_t fault = input.Byte();
            // fault % 3 picks between clearing all faults, a busy fault with value 1, and a
            // no-acknowledge fault whose value is the next input byte.
            if (fault % 3 == 0) {
                device.ClearFaults();
            } else if (fault % 3 == 1) {
                device.InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cBusy, 1});
            } else {
                device.InjectFault(kv::emu::Fault{kv::emu::FaultKind::I2cNoAcknowledge, input.Byte()});
            }
            return {};
        }
        default: {
            // The maintenance pattern of a board-memory read: write protection around an EEPROM read.
            const UCHAR address[] = {0x00, static_cast<UCHAR>(0x80 + 4 * (input.Byte() % 4))};
            UCHAR bytes[4] = {};
            WriteRegister(pDevice, 0x001, 0x00);
            // The read sits between the two writes to 0x001, and both writes run even when the
            // read fails.
            const UCHAR result = I2cWriteRead(pDevice, 0xA0, address, 2, bytes, 4);
            WriteRegister(pDevice, 0x001, 0x01);
            return result != 0 && result != 1 && result != 0xFF
                       ? Describe("I2cWriteRead", "result out of range")
                       : "";
        }
    }
}

}  // namespace

std::string RunBoardInput(const std::uint8_t* data, std::size_t size) {
    // Platform time is sped up and debug output goes to an empty sink before anything is built.
    kv::clock::SetSpeed(kClockSpeed);
    kv::dbg::SetSink({});
    Input input(data, size);
    const auto& [vendorId, productId] = kModels[input.Byte() % kModels.size()];
    // Pool blocks are counted before the stack exists, so the final check covers the device's
    // whole lifetime.
    const SIZE_T blocksBefore = kv::pool::OutstandingBlocks();
    {
        // The stack lives in this block so its destructor has run before the final leak check. An
        // early return inside the block still tears it down but skips that check.
        Stack stack;
        kv::emu::DeviceConfig config;
        config.vendorId = vendorId;
        config.productId = productId;
        stack.device = std::make_shared<kv::emu::UsbDevice>(config);
        stack.board = kv::emu::AttachBoard(*stack.device);
        stack.cable =
            std::make_shared<FuzzedCable>(std::make_shared<kv::usb::EmulatedBackend>(stack.device), input);
        // The PDO is built on the fuzzed cable, so every request the driver sends passes through
        // it.
        stack.pdo = kv::usb::CreatePhysicalDeviceObject(stack.cable, "USB\\VID_7E31&PID_6522\\FUZZ");
        stack.fdo.AttachedTo = stack.pdo;
        // The functional device object sits one level above the PDO in the stack.
        stack.fdo.StackSize = static_cast<signed char>(stack.pdo->StackSize + 1);
        stack.context = std::make_unique<CDevice>();
        stack.ksDevice.Context = stack.context.get();
        stack.ksDevice.FunctionalDeviceObject = &stack.fdo;
        stack.ksDevice.PhysicalDeviceObject = stack.pdo;
        stack.ksDevice.NextDeviceObject = stack.pdo;
        // The context, KS device and device objects are cross-linked before StartUsb is called.
        stack.context->m_pKsDevice = &stack.ksDevice;
        if (!NT_SUCCESS(StartUsb(&stack.ksDevice))) {
            return "the USB start failed on standard requests alone";
        }
        // Counts from the start are discarded, so the limits apply to each operation alone.
        stack.cable->TakeCounts();
        // Operations stop after 24 or when the input runs out, whichever comes first.
        for (std::size_t operation = 0; operation < kMaxOperations && !input.Empty(); ++operation) {
            const SIZE_T held = kv::pool::OutstandingBlocks();
            std::string problem = RunOperation(input, stack.context.get(), *stack.device);
            const auto [requests, aborts] = stack.cable->TakeCounts();
            // Each operation must leave the pool with the same number of blocks it found. The
            // first problem found ends the run.
            if (problem.empty() && kv::pool::OutstandingBlocks() != held) {
                problem = "an operation leaked pool blocks";
            }
            if (problem.empty() && requests > kMaxRequestsPerOperation) {
                problem = "an operation sent " + std::to_string(requests) + " requests";
            }
            // One abort per time-out, and an operation times out at most once; the board-memory
            // pattern and the fault switch send none of their own.
            if (problem.empty() && aborts > 1) {
                problem = "an operation aborted " + std::to_string(aborts) + " times";
            }
            if (!problem.empty()) {
                return problem;
            }
        }
    }
    // After teardown, every block taken during the run must have been freed.
    if (kv::pool::OutstandingBlocks() != blocksBefore) {
        return "pool blocks leaked across the run";
    }
    return {};
}

}  // namespace kv::fuzz
