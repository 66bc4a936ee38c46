/*
 * Runs one fuzz input against the whole driver through a device whose USB traffic the input bends.
 * The first byte splits the rest into two InputParts: HostileCable, wrapped around an emulated
 * device with a board attached, takes control-request fates from one and streaming-packet fates
 * from the other. The run creates a physical device object on that cable, starts a DeviceHost,
 * opens the first filter with a video output pin, streams a video and a VBI pin for a fixed
 * platform time while Buffers keeps two client reads queued on each, then stops, closes and
 * removes everything. The result names the first failed check: a buffer not given back, or pool
 * blocks left outstanding under either driver tag.
 */
#include "fuzz/device/HostileDeviceHarness.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/core/Device.h"
#include "driver/lifecycle/DriverEntry.h"
#include "emulator/DeviceConfig.h"
#include "emulator/UsbDevice.h"
#include "emulator/board/Board.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DbgPrint.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/DeviceHost.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/KsStream.h"
#include "platform/ks/PinStreaming.h"
#include "platform/registry/RegistryHost.h"
#include "platform/usb/EmulatedBackend.h"
#include "platform/usb/PhysicalDevice.h"

namespace kv::fuzz {

namespace {

// Platform time runs this much faster than real time: start-up settles and time-outs cost little,
// and a field still takes long enough for the transfers to carry it.
constexpr double kClockSpeed = 400.0;
// Platform time the pins stream before they stop.
constexpr LONGLONG kStreamTime100ns = 400LL * 10'000;
constexpr unsigned kMaxUnanswered = 2;
// A buffer the host holds longer than this (real time) after the pin stopped has been lost.
constexpr auto kGiveBackLimit = std::chrono::seconds(20);

// One part of the input, read by whichever thread the device is serving: control requests on
// the callers' threads, streaming intervals on the host controller's.
class InputPart {
  public:
    // Holds only a view of the caller's bytes, so the input must outlive the part.
    InputPart(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() {
        std::lock_guard lock(m_lock);
        return m_used >= m_size;
    }
    // Past the end every read yields 0 rather than failing, so the branches below always get a
    // value once Empty has been checked.
    std::uint8_t Byte() {
        std::lock_guard lock(m_lock);
        return m_used < m_size ? m_data[m_used++] : 0;
    }

  private:
    // Guards m_used, so the caller's thread and the host controller's thread each take distinct
    // bytes and never the same one twice.
    std::mutex m_lock;
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_used = 0;
};

// The cable between the USB stack and the emulated device, bent by the input: descriptors cut
// short or with bytes replaced, vendor requests refused, broken off, answered short, answered with
// input bytes or left unanswered, streaming packets damaged, cut, overrun or rewritten.
class HostileCable final : public kv::usb::Backend {
  public:
    HostileCable(std::shared_ptr<kv::usb::Backend> inner, InputPart& control, InputPart& stream)
        : m_inner(std::move(inner)), m_control(control), m_stream(stream) {}

    kv::usb::ControlResult ControlTransfer(const kv::usb::SetupPacket& setup,
                                           std::span<std::uint8_t> data) override {
        // Both tests follow the USB setup layout: bmRequestType 0x80 with bRequest 6 is a standard
        // GET_DESCRIPTOR from the device, and request-type bits 5 and 6 equal to 01 mark a vendor
        // request.
        const bool descriptor = setup.bmRequestType == 0x80 && setup.bRequest == 0x06;
        const bool vendor = (setup.bmRequestType & 0x60) == 0x40;
        // Any other request, and every request once the control part is used up, goes to the
        // device unchanged and costs no input.
        if ((!descriptor && !vendor) || m_control.Empty()) {
            return m_inner->ControlTransfer(setup, data);
        }
        const std::uint8_t fate = m_control.Byte();
        // Remainders 0 to 3 fall to default and pass the request through, so about half of the
        // fates leave the answer alone.
        switch (fate % 8) {
            case 4:
                return {kv::usb::ControlStatus::Stalled, 0};
            case 5:
                return {kv::usb::ControlStatus::Failed, 0};
            case 6: {
                // The device's answer, cut to a length from the input (even past what was asked).
                kv::usb::ControlResult result = m_inner->ControlTransfer(setup, data);
                // Byte() % (size + 2) ranges from 0 to size + 1. For an 18-byte request, a byte of
                // 19 reports 19 bytes (one more than asked), while 0, or an exhausted part,
                // reports an empty answer.
                result.bytes = std::min<std::size_t>(m_control.Byte() % (data.size() + 2), data.size() + 1);
                return result;
            }
            case 7: {
                // The device's answer with some bytes replaced by the input's.
                kv::usb::ControlResult result = m_inner->ControlTransfer(setup, data);
                // Between one and four replacements, each costing two further bytes: a position
                // taken modulo the buffer size and the new value.
                const unsigned count = 1 + m_control.Byte() % 4;
                for (unsigned i = 0; i < count && !data.empty(); ++i) {
                    data[m_control.Byte() % data.size()] = m_control.Byte();
                }
                return result;
            }
            default:
                if (fate == 0xFF && vendor && m_unanswered < kMaxUnanswered) {
                    ++m_unanswered;
                    return {kv::usb::ControlStatus::NoAnswer, 0};
                }
                return m_inner->ControlTransfer(setup, data);
        }
    }

    std::u16string HostControllerName() override { return m_inner->HostControllerName(); }

    kv::usb::StreamPacket StreamIn(const kv::usb::StreamInterval& interval,
                                   std::span<std::uint8_t> room) override {
        kv::usb::StreamPacket packet = m_inner->StreamIn(interval, room);
        // The device's packet is always fetched first, so the streaming timeline runs as usual;
        // empty packets pass untouched and cost no input.
        if (m_stream.Empty() || packet.bytes == 0) {
            return packet;
        }
        const std::uint8_t fate = m_stream.Byte();
        switch (fate % 8) {
            case 4:
                packet.status = kv::usb::StreamStatus::Error;
                packet.bytes = 0;
                break;
            case 5:
                // Keeps from 0 up to all of the packet's bytes; for a 100-byte packet, a byte of
                // 250 keeps 250 % 101 = 48.
                packet.bytes = m_stream.Byte() % (packet.bytes + 1);
                break;
            case 6: {
                // Bytes of the input over the packet's start, where the headers and markers are.
                const std::size_t count = std::min<std::size_t>(1 + m_stream.Byte() % 8, packet.bytes);
                for (std::size_t i = 0; i < count; ++i) {
                    room[i] = m_stream.Byte();
                }
                break;
            }
            case 7:
                // Only fate 0xFF (255 % 8 = 7) claims an overrun filling the whole room; the other
                // fates of remainder 7 rewrite one byte at an input-chosen position.
                if (fate == 0xFF) {
                    packet.status = kv::usb::StreamStatus::Overrun;
                    packet.bytes = room.size();
                } else {
                    room[m_stream.Byte() % packet.bytes] = m_stream.Byte();
                }
                break;
            default:
                break;
        }
        return packet;
    }

    void TransferCompleted(const kv::usb::CompletedTransfer& transfer) override {
        m_inner->TransferCompleted(transfer);
    }

  private:
    std::shared_ptr<kv::usb::Backend> m_inner;
    InputPart& m_control;
    InputPart& m_stream;
    unsigned m_unanswered = 0;
};

// The static's initializer runs once per process, even when several threads call this, so each
// later input reuses the same driver, clock speed and settings directory.
void OnceForTheProcess() {
    static const bool ready = [] {
        kv::dbg::SetSink({});
        kv::clock::SetSpeed(kClockSpeed);
        std::string pattern = (std::filesystem::temp_directory_path() / "kv3817-hostile-XXXXXX").string();
        // mkdtemp replaces the trailing X's in place; if it fails, the registry store keeps its
        // previous directory.
        if (::mkdtemp(pattern.data()) != nullptr) {
            kv::registry::SetStoreDirectory(pattern);
        }
        // Static, so the object handed to DriverEntry lives for the whole process.
        static DRIVER_OBJECT driverObject{};
        return NT_SUCCESS(DriverEntry(&driverObject, nullptr));
    }();
    (void)ready;
}

// The first output pin of the filter with ranges of `major`.
std::optional<ULONG> FindPin(const KSFILTER* filter, const GUID& major) {
    // Only each pin's first data range is compared with `major`; a pin whose later ranges match is
    // not found.
    const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
    for (ULONG id = 0; id < descriptor.PinDescriptorsCount; ++id) {
        const KSPIN_DESCRIPTOR& pin = descriptor.PinDescriptors[id].PinDescriptor;
        if (pin.DataFlow == KSPIN_DATAFLOW_OUT && pin.DataRangesCount > 0 &&
            pin.DataRanges[0]->MajorFormat == major) {
            return id;
        }
    }
    return std::nullopt;
}

// A pin of `major` created with the first of its ranges the pin takes.
KSPIN* CreatePinOf(KSFILTER* filter, const GUID& major) {
    // Each range is tried in order: the intersection writes a concrete format, and the first
    // format that CreatePin accepts wins and has the pin's clock set.
    const auto pinId = FindPin(filter, major);
    if (!pinId) {
        return nullptr;
    }
    const KSPIN_DESCRIPTOR& descriptor = filter->Descriptor->PinDescriptors[*pinId].PinDescriptor;
    for (ULONG i = 0; i < descriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = descriptor.DataRanges[i];
        // 128 LONGLONGs give 1024 bytes of 8-byte-aligned room for the intersected format.
        std::vector<LONGLONG> format(128, 0);
        ULONG size = 0;
        if (!NT_SUCCESS(kv::ks::IntersectPin(filter, *pinId, range, range->FormatSize,
                                             static_cast<ULONG>(format.size() * sizeof(LONGLONG)),
                                             format.data(), &size))) {
            continue;
        }
        KSPIN* pin = nullptr;
        if (NT_SUCCESS(kv::ks::CreatePin(filter, *pinId, format.data(), size, &pin))) {
            kv::ks::SetPinClock(pin, true);
            return pin;
        }
    }
    return nullptr;
}

// Client buffers queued on a pin and queued again as they come back, until told to stop.
class Buffers {
  public:
    Buffers(KSPIN* pin, ULONG bytes) : m_pin(pin) {
        // Rounded up to a multiple of 8 so the header fits exactly in a vector of LONGLONGs; a
        // size of 70 becomes 72.
        m_headerSize = std::max<ULONG>(pin->StreamHeaderSize, sizeof(KSSTREAM_HEADER));
        m_headerSize = (m_headerSize + 7) & ~7u;
        for (Slot& slot : m_slots) {
            slot.header.assign(m_headerSize / 8, 0);
            slot.data.assign(bytes, 0);
        }
        // Held while both slots are queued, so a completion arriving on another thread waits until
        // ++m_out has been counted and cannot decrement first.
        std::lock_guard lock(m_lock);
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            QueueLocked(i);
        }
    }
    // Stops queueing; true once every buffer came back.
    bool GiveBack() {
        std::unique_lock lock(m_lock);
        // Once m_requeue is false, each returning buffer is counted back but not queued again, so
        // m_out can only fall.
        m_requeue = false;
        // wait_for with a predicate returns the predicate's value, so false means the limit passed
        // with buffers still out.
        return m_back.wait_for(lock, kGiveBackLimit, [this] { return m_out == 0; });
    }

  private:
    struct Slot {
        std::vector<LONGLONG> header;
        std::vector<std::uint8_t> data;
    };
    // The caller must hold m_lock; the completion callback below calls it with the lock taken.
    void QueueLocked(std::size_t index) {
        Slot& slot = m_slots[index];
        std::fill(slot.header.begin(), slot.header.end(), 0);
        auto* header = reinterpret_cast<KSSTREAM_HEADER*>(slot.header.data());
        header->Size = m_headerSize;
        header->Data = slot.data.data();
        header->FrameExtent = static_cast<ULONG>(slot.data.size());
        // The completion's status and byte count are ignored: every return lowers m_out and, while
        // streaming continues, queues the same slot again.
        if (kv::ks::SubmitReadStream(m_pin, header, m_headerSize, 1, [this, index](NTSTATUS, ULONG) {
                std::lock_guard lock(m_lock);
                --m_out;
                if (m_requeue) {
                    QueueLocked(index);
                }
                m_back.notify_all();
            }) == STATUS_PENDING) {
            // Only a pending submission is counted, so a read the pin refuses at once drops that
            // slot from circulation and GiveBack does not wait for it.
            ++m_out;
        }
    }

    KSPIN* m_pin;
    ULONG m_headerSize = 0;
    std::mutex m_lock;
    std::condition_variable m_back;
    // Two slots per pin, so one read can stay queued while the other is being completed.
    std::vector<Slot> m_slots = std::vector<Slot>(2);
    std::size_t m_out = 0;
    bool m_requeue = true;
};

}  // namespace

std::string RunHostileDeviceInput(const std::uint8_t* data, std::size_t size) {
    OnceForTheProcess();
    // An input of 0 or 1 bytes leaves nothing to split.
    if (size < 2) {
        return {};
    }
    // The first byte splits the rest between the control answers and the stream packets.
    const std::size_t rest = size - 1;
    // data[0] sets the control share out of 255. With size 101, rest is 100, and a first byte of
    // 128 gives 128 * 100 / 255 = 50, so each part gets 50 bytes; 0 gives everything to the stream
    // and 255 everything to the control answers.
    const std::size_t split = std::min<std::size_t>(rest, data[0] * rest / 255);
    InputPart control(data + 1, split);
    InputPart stream(data + 1 + split, rest - split);

    // Counted before the device exists; the block below must free everything it causes to be
    // allocated.
    const SIZE_T contextBlocks = kv::pool::OutstandingBlocks(DEVICE_POOL_TAG);
    const SIZE_T driverBlocks = kv::pool::OutstandingBlocks(DRIVER_POOL_TAG);
    std::string problem;
    {
        // The device, board and cable live only in this block, so they are destroyed before the
        // pool counts are compared.
        kv::emu::DeviceConfig config;
        config.vendorId = 0x7E31;
        config.productId = 0x6522;
        config.serialNumber = u"0001";
        auto emulated = std::make_shared<kv::emu::UsbDevice>(config);
        auto board = kv::emu::AttachBoard(*emulated);
        auto cable = std::make_shared<HostileCable>(std::make_shared<kv::usb::EmulatedBackend>(emulated),
                                                    control, stream);
        DEVICE_OBJECT* pdo = kv::usb::CreatePhysicalDeviceObject(cable, "USB\\VID_7E31&PID_6522\\0001");
        NTSTATUS status = STATUS_SUCCESS;
        std::unique_ptr<kv::ks::DeviceHost> host = kv::ks::DeviceHost::Create(pdo, &status);
        if (host && NT_SUCCESS(host->Start())) {
            KSFILTER* filter = nullptr;
            // Keeps the first filter that both opens and has a video output pin; a filter that
            // opens without one is closed before the next factory is tried.
            for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(host->Device())) {
                if (NT_SUCCESS(kv::ks::CreateFilter(host->Device(), factory, &filter)) &&
                    FindPin(filter, KSDATAFORMAT_TYPE_VIDEO)) {
                    break;
                }
                if (filter != nullptr) {
                    kv::ks::CloseFilter(filter);
                    filter = nullptr;
                }
            }
            if (filter != nullptr) {
                // Either entry may be null; every later loop skips null pins.
                KSPIN* pins[] = {CreatePinOf(filter, KSDATAFORMAT_TYPE_VIDEO),
                                 CreatePinOf(filter, KSDATAFORMAT_TYPE_VBI)};
                std::vector<std::unique_ptr<Buffers>> buffers;
                for (KSPIN* pin : pins) {
                    if (pin != nullptr && NT_SUCCESS(kv::ks::SetPinState(pin, KSSTATE_RUN))) {
                        // Buffers only for pins that reached RUN; each client buffer holds 720 *
                        // 576 * 2 = 829,440 bytes.
                        buffers.push_back(std::make_unique<Buffers>(pin, 720 * 576 * 2));
                    }
                }
                // At a clock speed of 400, these 4,000,000 units of 100 ns (0.4 s of platform
                // time) take about 1 ms of real time.
                kv::clock::Sleep100ns(kStreamTime100ns);
                // Every pin leaves RUN before the first GiveBack, so no wait on one pin's buffers
                // runs while the other pin still streams.
                for (KSPIN* pin : pins) {
                    if (pin != nullptr) {
                        kv::ks::SetPinState(pin, KSSTATE_STOP);
                    }
                }
                for (auto& pinBuffers : buffers) {
                    if (!pinBuffers->GiveBack()) {
                        problem = "a client buffer was not given back after the pin stopped";
                    }
                }
                // Pins are closed only after their buffers are accounted for, then the filter that
                // owns them.
                for (KSPIN* pin : pins) {
                    if (pin != nullptr) {
                        kv::ks::ClosePin(pin);
                    }
                }
                kv::ks::CloseFilter(filter);
            }
        }
        // Removal runs even when Start or filter creation failed, and the host is destroyed before
        // the physical device object it was created on.
        if (host) {
            host->Remove();
        }
        host.reset();
        if (pdo != nullptr) {
            kv::usb::DeletePhysicalDeviceObject(pdo);
        }
    }
    // Only the first failed check is reported; a buffer not given back takes precedence over
    // either pool count.
    if (problem.empty() && kv::pool::OutstandingBlocks(DEVICE_POOL_TAG) != contextBlocks) {
        problem = "the device context's pool was not freed by the removal";
    }
    if (problem.empty() && kv::pool::OutstandingBlocks(DRIVER_POOL_TAG) != driverBlocks) {
        problem = "driver pool blocks outlived the removed device";
    }
    return problem;
}

}  // namespace kv::fuzz
