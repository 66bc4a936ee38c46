// An emulated capture device started through the driver, its capture filter opened through the
// kernel-streaming host, and capture pins created, run and read as an application does: formats
// from the pins' own ranges, read-stream requests of client buffers, the host's state walk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "driver/streaming/PinContext.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/PinStreaming.h"
#include "tests/driver/device_fixture.h"

namespace capture_test {

using driver_test::Model;
using driver_test::PluggedDevice;

inline constexpr ULONG kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// A format kept 8-byte aligned.
struct FormatBytes {
    std::vector<LONGLONG> words;
    ULONG size = 0;
    KSDATAFORMAT* Get() { return reinterpret_cast<KSDATAFORMAT*>(words.data()); }
};

// The first output pin of the filter whose ranges are of `major` and whose category is `category`
// (any when null).
inline std::optional<ULONG> FindPin(const KSFILTER* filter, const GUID& major,
                                    const GUID* category = nullptr) {
    const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
    for (ULONG id = 0; id < descriptor.PinDescriptorsCount; ++id) {
        const KSPIN_DESCRIPTOR& pin = descriptor.PinDescriptors[id].PinDescriptor;
        if (pin.DataFlow == KSPIN_DATAFLOW_OUT && pin.DataRangesCount > 0 &&
            pin.DataRanges[0]->MajorFormat == major &&
            (category == nullptr || (pin.Category != nullptr && *pin.Category == *category))) {
            return id;
        }
    }
    return std::nullopt;
}

// The pin's own VideoInfo range of the size and FourCC, intersected, with `interval` as its rate.
inline std::optional<FormatBytes> VideoFormat(KSFILTER* filter, ULONG pinId, LONG width, LONG height,
                                              LONGLONG interval, ULONG fourcc = kYuy2) {
    const KSPIN_DESCRIPTOR& pin = filter->Descriptor->PinDescriptors[pinId].PinDescriptor;
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.DataRanges[i];
        if (range->Specifier != FORMAT_VideoInfo || range->FormatSize < sizeof(KS_DATARANGE_VIDEO)) {
            continue;
        }
        const auto* video = reinterpret_cast<const KS_DATARANGE_VIDEO*>(range);
        const KS_BITMAPINFOHEADER& bmi = video->VideoInfoHeader.bmiHeader;
        if (bmi.biWidth != width || bmi.biHeight != height || bmi.biCompression != fourcc) {
            continue;
        }
        FormatBytes format;
        format.words.assign(64, 0);
        const NTSTATUS status = kv::ks::IntersectPin(filter, pinId, range, range->FormatSize, 512,
                                                     format.words.data(), &format.size);
        if (!NT_SUCCESS(status)) {
            return std::nullopt;
        }
        reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(format.Get())->VideoInfoHeader.AvgTimePerFrame =
            interval;
        return format;
    }
    return std::nullopt;
}

// The VBI pin's range `index`, intersected.
inline std::optional<FormatBytes> VbiFormat(KSFILTER* filter, ULONG pinId, ULONG index) {
    const KSDATARANGE* range = filter->Descriptor->PinDescriptors[pinId].PinDescriptor.DataRanges[index];
    FormatBytes format;
    format.words.assign(64, 0);
    if (!NT_SUCCESS(kv::ks::IntersectPin(filter, pinId, range, range->FormatSize, 512, format.words.data(),
                                         &format.size))) {
        return std::nullopt;
    }
    return format;
}

// Client buffers of one pin, each queued as its own read-stream request and queued again when it
// comes back while the reader keeps going. Completed headers are kept in order.
// A started device's own threads hold pool blocks for a moment (a register poll's request), so
// the steady count is the least of a few samples, and a leak is a count that never comes back.
inline SIZE_T SteadyBlocks(ULONG tag) {
    SIZE_T least = kv::pool::OutstandingBlocks(tag);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        least = std::min(least, kv::pool::OutstandingBlocks(tag));
    }
    return least;
}

inline bool BlocksReturnTo(ULONG tag, SIZE_T steady) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kv::pool::OutstandingBlocks(tag) != steady) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Reader {
  public:
    struct Completed {
        KSSTREAM_HEADER header;
        KS_FRAME_INFO video;
        KS_VBI_FRAME_INFO vbi;
        std::vector<std::uint8_t> data;  // the first bytes filled, when asked to keep them
    };

    Reader(KSPIN* pin, ULONG frameSize, ULONG buffers, bool keepData = false)
        : m_pin(pin), m_frameSize(frameSize), m_keepData(keepData), m_slots(buffers) {
        m_headerSize =
            pin->StreamHeaderSize < sizeof(KSSTREAM_HEADER) ? sizeof(KSSTREAM_HEADER) : pin->StreamHeaderSize;
        m_headerSize = (m_headerSize + 7) & ~7u;
        for (Slot& slot : m_slots) {
            slot.header.assign(m_headerSize / 8, 0);
            slot.data.assign(frameSize, 0);
        }
    }
    ~Reader() { EXPECT_TRUE(WaitIdle()); }

    // Queues every buffer; false when the host refused one.
    bool Start(bool requeue = true) {
        std::lock_guard lock(m_lock);
        m_requeue = requeue;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (QueueLocked(i) != STATUS_PENDING) {
                return false;
            }
        }
        return true;
    }
    void StopRequeue() {
        std::lock_guard lock(m_lock);
        m_requeue = false;
    }
    // Waits until `count` buffers have completed (a hang guard of 60 s, not a time limit).
    bool WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, std::chrono::seconds(60), [&] { return m_completed.size() >= count; });
    }
    bool WaitIdle() {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, std::chrono::seconds(60), [&] { return m_outstanding == 0; });
    }
    std::vector<Completed> Frames() {
        std::lock_guard lock(m_lock);
        return m_completed;
    }

  private:
    struct Slot {
        std::vector<LONGLONG> header;
        std::vector<std::uint8_t> data;
    };

    NTSTATUS QueueLocked(size_t index) {
        Slot& slot = m_slots[index];
        std::fill(slot.header.begin(), slot.header.end(), 0);
        auto* header = reinterpret_cast<KSSTREAM_HEADER*>(slot.header.data());
        header->Size = m_headerSize;
        header->Data = slot.data.data();
        header->FrameExtent = m_frameSize;
        const NTSTATUS status = kv::ks::SubmitReadStream(
            m_pin, header, m_headerSize, 1, [this, index](NTSTATUS, ULONG) { OnComplete(index); });
        if (status == STATUS_PENDING) {
            ++m_outstanding;
        }
        return status;
    }

    void OnComplete(size_t index) {
        std::lock_guard lock(m_lock);
        Slot& slot = m_slots[index];
        const auto* header = reinterpret_cast<const KSSTREAM_HEADER*>(slot.header.data());
        Completed done{};
        done.header = *header;
        if (m_headerSize >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
            std::memcpy(&done.video, header + 1, sizeof(KS_FRAME_INFO));
        }
        if (m_headerSize >= sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO)) {
            std::memcpy(&done.vbi, header + 1, sizeof(KS_VBI_FRAME_INFO));
        }
        if (m_keepData) {
            done.data.assign(slot.data.begin(),
                             slot.data.begin() + std::min<size_t>(header->DataUsed, slot.data.size()));
        }
        m_completed.push_back(std::move(done));
        --m_outstanding;
        if (m_requeue) {
            QueueLocked(index);
        }
        m_done.notify_all();
    }

    KSPIN* m_pin;
    ULONG m_frameSize;
    ULONG m_headerSize = 0;
    bool m_keepData;
    std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<Slot> m_slots;
    std::vector<Completed> m_completed;
    size_t m_outstanding = 0;
    bool m_requeue = true;
};

// Waits until `done` holds; a hang guard of 60 s, not a time limit on the behaviour.
template <typename Condition>
bool WaitUntil(Condition done) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class CaptureTest : public driver_test::DriverTest {
  protected:
    // Plugs and starts the model, then opens its first filter with a video capture pin.
    void StartDevice(kv::emu::DeviceConfig config = Model(0x7E31, 0x6522)) {
        device = std::make_unique<PluggedDevice>(config);
        ASSERT_EQ(device->host->Start(), STATUS_SUCCESS);
        for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(device->host->Device())) {
            KSFILTER* opened = nullptr;
            if (!NT_SUCCESS(kv::ks::CreateFilter(device->host->Device(), factory, &opened))) {
                continue;
            }
            if (FindPin(opened, KSDATAFORMAT_TYPE_VIDEO, &PINNAME_VIDEO_CAPTURE)) {
                filter = opened;
                break;
            }
            kv::ks::CloseFilter(opened);
        }
        ASSERT_NE(filter, nullptr);
        // Frames at four times their real rate: enough to be quick, little enough for a busy machine.
        kv::clock::SetSpeed(4.0);
    }

    void TearDown() override {
        if (filter != nullptr) {
            kv::ks::CloseFilter(filter);
        }
        device.reset();
        driver_test::DriverTest::TearDown();
    }

    CDevice* Context() { return device->Context(); }

    // A video capture pin of 720 x 480 YUY2 at `interval`, with the platform clock.
    KSPIN* CreateVideoPin(LONGLONG interval = 333667, NTSTATUS expected = STATUS_SUCCESS) {
        const auto pinId = FindPin(filter, KSDATAFORMAT_TYPE_VIDEO, &PINNAME_VIDEO_CAPTURE);
        EXPECT_TRUE(pinId.has_value());
        auto format = VideoFormat(filter, *pinId, 720, 480, interval);
        EXPECT_TRUE(format.has_value());
        if (!pinId || !format) {
            return nullptr;
        }
        KSPIN* pin = nullptr;
        EXPECT_EQ(kv::ks::CreatePin(filter, *pinId, format->Get(), format->size, &pin), expected);
        if (pin != nullptr) {
            kv::ks::SetPinClock(pin, true);
        }
        return pin;
    }

    // A VBI pin of the first range that serves the decoder's standard.
    KSPIN* CreateVbiPin() {
        const auto pinId = FindPin(filter, KSDATAFORMAT_TYPE_VBI);
        EXPECT_TRUE(pinId.has_value());
        if (!pinId) {
            return nullptr;
        }
        const ULONG ranges = filter->Descriptor->PinDescriptors[*pinId].PinDescriptor.DataRangesCount;
        for (ULONG i = 0; i < ranges; ++i) {
            auto format = VbiFormat(filter, *pinId, i);
            KSPIN* pin = nullptr;
            if (format &&
                kv::ks::CreatePin(filter, *pinId, format->Get(), format->size, &pin) == STATUS_SUCCESS) {
                kv::ks::SetPinClock(pin, true);
                return pin;
            }
        }
        ADD_FAILURE() << "no VBI range serves the standard";
        return nullptr;
    }

    std::unique_ptr<PluggedDevice> device;
    KSFILTER* filter = nullptr;
};

}  // namespace capture_test
