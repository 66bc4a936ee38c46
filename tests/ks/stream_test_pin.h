// A small capture minidriver pin for the streaming tests: its Process clones the leading edge
// under the driver's own spin lock as a capture pin does, its SetDeviceState records the walk and
// refuses one step when told; and a client that queues read requests and waits for them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/Sync.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/PinStreaming.h"

namespace kv::streamtest {

// Given to the filter descriptor as its ReferenceGuid.
inline constexpr GUID kReference = MakeGuid("{6F814BE9-9AF6-43CF-9249-C0345A000311}");

// Lives in each clone's context area, which Process asks for as sizeof(FrameContext) bytes.
struct FrameContext {
    int index;  // the clone's creation order
};

using Transition = std::pair<KSSTATE, KSSTATE>;  // (to, from) as SetDeviceState sees them

// The minidriver's side. Process takes the leading edge under the driver's own spin lock, clones
// it and advances it, as a capture pin does.
struct StreamDriver {
    enum class Mode { Clone, Idle };  // Idle: Process answers STATUS_PENDING and takes nothing
    Mode mode = Mode::Clone;
    // Once clones reaches this count, Process stops cloning and returns STATUS_UNSUCCESSFUL.
    int cloneLimit = 1 << 30;
    // When set, Process calls KsPinAttemptProcessing while still holding the spin lock; a nested
    // Process then sets reentered.
    bool attemptInsideProcess = false;
    bool flushAtStop = false;  // on the way to STOP, complete every clone empty as a driver does
    // PinCreate copies it into the pin's StreamHeaderSize.
    ULONG streamHeaderSize = 128;
    // PinSetDeviceState answers STATUS_INSUFFICIENT_RESOURCES for this step, after recording it.
    Transition refuse{KSSTATE_STOP, KSSTATE_STOP};  // (to, from) refused; STOP from STOP never comes
    // Passed as the cancel callback of every clone Process creates.
    PFNKSSTREAMPOINTER cancel = nullptr;

    // Taken by Process at dispatch level and by CompleteClone and CompleteClones, so a walk of the
    // clone list never overlaps a Process call's cloning.
    KSPIN_LOCK lock{};
    // Guards processCalls, clones, transitions and events; changed is notified only at the end of
    // Process, so WaitUntil predicates are re-checked after each Process call.
    std::mutex mutex;
    std::condition_variable changed;
    int processCalls = 0;
    int clones = 0;
    std::vector<Transition> transitions;
    std::vector<std::string> events;
    // Count of Process calls in progress; any entry that finds it above zero sets reentered.
    std::atomic<int> inside{0};
    std::atomic<bool> reentered{false};
    // Set if a Process call ran at any level other than DISPATCH_LEVEL, which the pin's
    // dispatch-level processing flag asks for.
    std::atomic<bool> notAtDispatch{false};

    // The predicate is evaluated with mutex held.
    template <typename Predicate>
    void WaitUntil(Predicate done) {
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return done(); });
    }
    void Note(const std::string& event) {
        std::lock_guard hold(mutex);
        events.push_back(event);
    }
};
// Every callback dereferences it; the fixture sets it before the filter exists and clears it after
// the filters are released.
inline StreamDriver* g_driver = nullptr;

// Completes every outstanding clone with DataUsed `used` (or empty), oldest first.
inline void CompleteClones(KSPIN* pin, ULONG used) {
    // Deleting the head clone makes the next call return the following one, so clones complete
    // oldest first. Holding the driver's lock keeps Process from adding a clone during the loop.
    KIRQL old;
    KeAcquireSpinLock(&g_driver->lock, &old);
    while (KSSTREAM_POINTER* clone = KsPinGetFirstCloneStreamPointer(pin)) {
        clone->StreamHeader->DataUsed = used;
        KsStreamPointerUnlock(clone, FALSE);
        KsStreamPointerDelete(clone);
    }
    KeReleaseSpinLock(&g_driver->lock, old);
}

// Deletes the clone created `index`-th, after marking its buffer filled.
inline void CompleteClone(KSPIN* pin, int index) {
    // The loop stops right after the delete, because the deleted clone cannot give the next one.
    KIRQL old;
    KeAcquireSpinLock(&g_driver->lock, &old);
    for (KSSTREAM_POINTER* clone = KsPinGetFirstCloneStreamPointer(pin); clone != nullptr;
         clone = KsStreamPointerGetNextClone(clone)) {
        if (static_cast<FrameContext*>(clone->Context)->index == index) {
            clone->StreamHeader->DataUsed = clone->StreamHeader->FrameExtent;
            KsStreamPointerDelete(clone);
            break;
        }
    }
    KeReleaseSpinLock(&g_driver->lock, old);
}

inline NTSTATUS PinCreate(KSPIN* pin, IRP*) {
    pin->StreamHeaderSize = g_driver->streamHeaderSize;
    return STATUS_SUCCESS;
}

inline NTSTATUS PinClose(KSPIN*, IRP*) {
    g_driver->Note("close");
    return STATUS_SUCCESS;
}

// In Clone mode it clones the locked leading edge, advances the edge past it and unlocks it,
// returning the advance status; with no edge, a failed clone or the limit reached it returns
// STATUS_UNSUCCESSFUL. In Idle mode it returns STATUS_PENDING without touching the queue.
inline NTSTATUS PinProcess(KSPIN* pin) {
    StreamDriver& d = *g_driver;
    if (d.inside.fetch_add(1) != 0) {
        d.reentered = true;
    }
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        d.notAtDispatch = true;
    }
    NTSTATUS status = STATUS_PENDING;
    if (d.mode == StreamDriver::Mode::Clone) {
        // The plain at-DPC-level acquire suits Process running at DISPATCH_LEVEL, which the check
        // above records.
        KeAcquireSpinLockAtDpcLevel(&d.lock);
        KSSTREAM_POINTER* edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        KSSTREAM_POINTER* clone = nullptr;
        bool cloned = false;
        {
            // The index is taken under mutex together with the increment, so clones are numbered
            // 0, 1, 2 in creation order.
            std::lock_guard hold(d.mutex);
            cloned = edge != nullptr && d.clones < d.cloneLimit &&
                     NT_SUCCESS(KsStreamPointerClone(edge, d.cancel, sizeof(FrameContext), &clone));
            if (cloned) {
                static_cast<FrameContext*>(clone->Context)->index = d.clones++;
            }
        }
        if (cloned) {
            status = KsStreamPointerAdvance(edge);
            KsStreamPointerUnlock(edge, FALSE);
        } else {
            status = STATUS_UNSUCCESSFUL;
            if (edge != nullptr) {
                KsStreamPointerUnlock(edge, FALSE);
            }
        }
        if (d.attemptInsideProcess) {
            KsPinAttemptProcessing(pin, TRUE);
        }
        KeReleaseSpinLockFromDpcLevel(&d.lock);
    }
    {
        // Counted after all the work, so a waiter woken here sees this call's clone.
        std::lock_guard hold(d.mutex);
        ++d.processCalls;
    }
    d.changed.notify_all();
    d.inside.fetch_sub(1);
    return status;
}

// The step is recorded before the refusal check, so a refused step still appears in transitions
// and events.
inline NTSTATUS PinSetDeviceState(KSPIN* pin, KSSTATE to, KSSTATE from) {
    StreamDriver& d = *g_driver;
    {
        std::lock_guard hold(d.mutex);
        d.transitions.emplace_back(to, from);
        d.events.push_back(std::string("state ") + KsStateName(to));
    }
    if (Transition(to, from) == d.refuse) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Empties the clones before the pin reaches STOP, completing each one with DataUsed 0.
    if (to == KSSTATE_STOP && d.flushAtStop) {
        CompleteClones(pin, 0);
    }
    return STATUS_SUCCESS;
}

// Unlike the ranges of the property tests, SampleSize stays 0.
inline const KSDATARANGE kRange = [] {
    KSDATARANGE range{};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.SubFormat = FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();
inline const KSDATARANGE* const kRanges[1] = {&kRange};
// Create, Close, Process and SetDeviceState are set; every other slot is null.
inline const KSPIN_DISPATCH kPinDispatch = {PinCreate,         PinClose, PinProcess, nullptr, nullptr,
                                            PinSetDeviceState, nullptr,  nullptr,    nullptr, nullptr};
// One instance only, processed at dispatch level.
inline const KSPIN_DESCRIPTOR_EX kPin = [] {
    KSPIN_DESCRIPTOR_EX pin{};
    pin.Dispatch = &kPinDispatch;
    pin.PinDescriptor.DataRangesCount = 1;
    pin.PinDescriptor.DataRanges = kRanges;
    pin.PinDescriptor.DataFlow = KSPIN_DATAFLOW_OUT;
    pin.PinDescriptor.Communication = KSPIN_COMMUNICATION_BOTH;
    pin.Flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING;
    pin.InstancesPossible = 1;
    return pin;
}();
// No automation table, categories or nodes.
inline const KSFILTER_DESCRIPTOR kFilter = [] {
    KSFILTER_DESCRIPTOR filter{};
    filter.Version = KSFILTER_DESCRIPTOR_VERSION;
    filter.ReferenceGuid = &kReference;
    filter.PinDescriptorsCount = 1;
    filter.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    filter.PinDescriptors = &kPin;
    return filter;
}();

// A client's read requests: per request one header array and its buffers, and the order in
// which requests complete.
class Client {
  public:
    struct Request {
        // Stored as LONGLONG so every header starts on an 8-byte boundary.
        std::vector<LONGLONG> headers;  // count x headerSize bytes
        std::vector<std::vector<UCHAR>> buffers;
        ULONG headerSize = 0;
        // Header i begins i*headerSize bytes in; for example, with 128-byte headers, header 2
        // starts at byte 256.
        KSSTREAM_HEADER* Header(ULONG i) {
            return reinterpret_cast<KSSTREAM_HEADER*>(reinterpret_cast<UCHAR*>(headers.data()) +
                                                      i * headerSize);
        }
    };

    // m_requests is a std::list, so the returned reference stays valid while later requests are
    // made.
    Request& Make(ULONG headerSize, ULONG count, ULONG bufferSize = 64) {
        std::lock_guard hold(m_mutex);
        Request& request = m_requests.emplace_back();
        request.headerSize = headerSize;
        request.headers.assign(count * headerSize / sizeof(LONGLONG), 0);
        for (ULONG i = 0; i < count; ++i) {
            auto& buffer = request.buffers.emplace_back(bufferSize, UCHAR{0});
            KSSTREAM_HEADER* header = request.Header(i);
            header->Size = headerSize;
            header->FrameExtent = bufferSize;
            header->Data = buffer.data();
            header->DataUsed = 77;  // the host starts every read empty
        }
        return request;
    }

    // The completion callback may run on another thread; it appends under m_mutex and wakes
    // WaitFor, and id is what Order reports.
    NTSTATUS Submit(KSPIN* pin, Request& request, int id) {
        return kv::ks::SubmitReadStream(pin, request.Header(0), request.headerSize,
                                        static_cast<ULONG>(request.buffers.size()),
                                        [this, id](NTSTATUS status, ULONG bytes) {
                                            std::lock_guard hold(m_mutex);
                                            m_bytes.push_back(bytes);
                                            m_order.push_back(id);
                                            m_statuses.push_back(status);
                                            m_changed.notify_all();
                                        });
    }

    // Waits for a total count of completions from any requests, not for a particular id.
    void WaitFor(std::size_t completions) {
        std::unique_lock hold(m_mutex);
        m_changed.wait(hold, [&] { return m_order.size() >= completions; });
    }
    // Returns a copy taken under the lock.
    std::vector<int> Order() {
        std::lock_guard hold(m_mutex);
        return m_order;
    }
    std::vector<ULONG> Bytes() {
        std::lock_guard hold(m_mutex);
        return m_bytes;
    }
    std::vector<NTSTATUS> Statuses() {
        std::lock_guard hold(m_mutex);
        return m_statuses;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Request> m_requests;
    // Entry i of m_order, m_statuses and m_bytes belongs to the same completion.
    std::vector<int> m_order;
    std::vector<NTSTATUS> m_statuses;
    std::vector<ULONG> m_bytes;
};

class PinStreaming : public ::testing::Test {
  protected:
    // g_driver and the spin lock are ready before the factory and the filter exist, since pin
    // callbacks use both.
    void SetUp() override {
        g_driver = &driver;
        KeInitializeSpinLock(&driver.lock);
        device.FunctionalDeviceObject = &functional;
        device.PhysicalDeviceObject = &physical;
        KSFILTERFACTORY* factory = nullptr;
        ASSERT_EQ(
            KsCreateFilterFactory(&functional, &kFilter, nullptr, nullptr, 0, nullptr, nullptr, &factory),
            STATUS_SUCCESS);
        ASSERT_EQ(kv::ks::CreateFilter(&device, factory, &filter), STATUS_SUCCESS);
    }
    // Filters are released before g_driver is cleared, so any callback run during the release
    // still finds it.
    void TearDown() override {
        kv::ks::ReleaseDeviceFilters(&device);
        g_driver = nullptr;
    }

    // Opens pin 0 with a format copied from the pin's only range.
    KSPIN* OpenPin() {
        KSDATAFORMAT format = kRange;
        KSPIN* pin = nullptr;
        EXPECT_EQ(kv::ks::CreatePin(filter, 0, &format, sizeof(format), &pin), STATUS_SUCCESS);
        return pin;
    }
    int Clones() {
        std::lock_guard hold(driver.mutex);
        return driver.clones;
    }
    // The predicate is re-checked only when Process notifies.
    void WaitForClones(int count) {
        driver.WaitUntil([&] { return driver.clones >= count; });
    }

    StreamDriver driver;
    DEVICE_OBJECT physical{};
    DEVICE_OBJECT functional{};
    KSDEVICE device{};
    KSFILTER* filter = nullptr;
    Client client;
};

}  // namespace kv::streamtest
