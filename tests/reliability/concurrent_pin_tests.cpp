// Pins created at the same moment on different filters of one device: each creation finds its own
// place in the device's pin bookkeeping, none is pushed out by another, and a refusal when every
// place is taken is the only failure.
#include <atomic>
#include <set>
#include <thread>

#include "tests/streaming/capture_fixture.h"

namespace capture_test {
namespace {

TEST_F(CaptureTest, VbiPinsCreatedTogetherOnManyFiltersKeepTheirPlaces) {
    StartDevice();
    constexpr int kFilters = PIN_STACK_DEPTH + 4;
    // More filters of the factory the capture filter came from.
    KSFILTERFACTORY* factory = nullptr;
    for (KSFILTERFACTORY* candidate : kv::ks::FilterFactories(device->host->Device())) {
        KSFILTER* opened = nullptr;
        if (NT_SUCCESS(kv::ks::CreateFilter(device->host->Device(), candidate, &opened))) {
            if (factory == nullptr && FindPin(opened, KSDATAFORMAT_TYPE_VBI)) {
                factory = candidate;
            }
            kv::ks::CloseFilter(opened);
        }
    }
    ASSERT_NE(factory, nullptr);
    std::vector<KSFILTER*> filters(kFilters, nullptr);
    for (KSFILTER*& opened : filters) {
        ASSERT_EQ(kv::ks::CreateFilter(device->host->Device(), factory, &opened), STATUS_SUCCESS);
    }
    const auto pinId = FindPin(filter, KSDATAFORMAT_TYPE_VBI);
    ASSERT_TRUE(pinId.has_value());
    // The range of the decoder's standard.
    std::optional<ULONG> range;
    const ULONG ranges = filter->Descriptor->PinDescriptors[*pinId].PinDescriptor.DataRangesCount;
    for (ULONG i = 0; i < ranges && !range; ++i) {
        auto format = VbiFormat(filters[0], *pinId, i);
        KSPIN* pin = nullptr;
        if (format &&
            kv::ks::CreatePin(filters[0], *pinId, format->Get(), format->size, &pin) == STATUS_SUCCESS) {
            kv::ks::ClosePin(pin);
            range = i;
        }
    }
    ASSERT_TRUE(range.has_value());
    std::vector<FormatBytes> formats;
    for (KSFILTER* opened : filters) {
        auto format = VbiFormat(opened, *pinId, *range);
        ASSERT_TRUE(format.has_value());
        formats.push_back(*format);
    }
    for (int round = 0; round < 4; ++round) {
        std::vector<KSPIN*> pins(kFilters, nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kFilters; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready < kFilters) {
                }
                if (kv::ks::CreatePin(filters[i], *pinId, formats[i].Get(), formats[i].size, &pins[i]) !=
                    STATUS_SUCCESS) {
                    pins[i] = nullptr;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::set<const PIN_CONTEXT*> created;
        for (KSPIN* pin : pins) {
            if (pin != nullptr) {
                created.insert(PinContextOf(pin));
            }
        }
        std::set<const PIN_CONTEXT*> kept;
        for (const PIN_CONTEXT* context : Context()->m_pVbiPins) {
            if (context != nullptr) {
                kept.insert(context);
            }
        }
        // The pins that could be made: one per place, every one of them in its place.
        EXPECT_EQ(created.size(), PIN_STACK_DEPTH) << "round " << round;
        EXPECT_EQ(kept, created) << "round " << round;
        for (KSPIN* pin : pins) {
            if (pin != nullptr) {
                kv::ks::ClosePin(pin);
            }
        }
        EXPECT_EQ(Context()->m_pVbiPins[0], nullptr);
    }
    for (KSFILTER* opened : filters) {
        kv::ks::CloseFilter(opened);
    }
}

}  // namespace
}  // namespace capture_test
