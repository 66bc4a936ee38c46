// The host's streaming side against a small capture minidriver pin: the queue of client buffers,
// the leading edge and clones, completion order, Process, the state walk, the stop flush, close
// and the reference clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsGuids.h"
#include "platform/ks/PinStreaming.h"

namespace {

constexpr GUID kReference = MakeGuid("{6F814BE9-9AF6-43CF-9249-C0345A000311}");

struct FrameContext {
    int index;  // the clone's creation order
};

using Transition = std::pair<KSSTATE, KSSTATE>;  // (to, from) as SetDeviceState sees them

// The minidriver's side. Process takes the leading edge under the driver's own spin lock, clones
// it and advances it, as a capture pin does.
struct StreamDriver {
    enum class Mode { Clone, Idle };  // Idle: Process answers STATUS_PENDING and takes nothing
    Mode mode = Mode::Clone;
    int cloneLimit = 1 << 30;
    bool attemptInsideProcess = false;
    bool flushAtStop = false;  // on the way to STOP, complete every clone empty as a driver does
    ULONG streamHeaderSize = 128;
    Transition refuse{KSSTATE_STOP, KSSTATE_STOP};  // (to, from) refused; STOP from STOP never comes
    PFNKSSTREAMPOINTER cancel = nullptr;

    KSPIN_LOCK lock{};
    std::mutex mutex;
    std::condition_variable changed;
    int processCalls = 0;
    int clones = 0;
    std::vector<Transition> transitions;
    std::vector<std::string> events;
    std::atomic<int> inside{0};
    std::atomic<bool> reentered{false};
    std::atomic<bool> notAtDispatch{false};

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
StreamDriver* g_driver = nullptr;

// Completes every outstanding clone with DataUsed `used` (or empty), oldest first.
void CompleteClones(KSPIN* pin, ULONG used) {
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
void CompleteClone(KSPIN* pin, int index) {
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

NTSTATUS PinCreate(KSPIN* pin, IRP*) {
    pin->StreamHeaderSize = g_driver->streamHeaderSize;
    return STATUS_SUCCESS;
}

NTSTATUS PinClose(KSPIN*, IRP*) {
    g_driver->Note("close");
    return STATUS_SUCCESS;
}

NTSTATUS PinProcess(KSPIN* pin) {
    StreamDriver& d = *g_driver;
    if (d.inside.fetch_add(1) != 0) {
        d.reentered = true;
    }
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
        d.notAtDispatch = true;
    }
    NTSTATUS status = STATUS_PENDING;
    if (d.mode == StreamDriver::Mode::Clone) {
        KeAcquireSpinLockAtDpcLevel(&d.lock);
        KSSTREAM_POINTER* edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        KSSTREAM_POINTER* clone = nullptr;
        bool cloned = false;
        {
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
        std::lock_guard hold(d.mutex);
        ++d.processCalls;
    }
    d.changed.notify_all();
    d.inside.fetch_sub(1);
    return status;
}

NTSTATUS PinSetDeviceState(KSPIN* pin, KSSTATE to, KSSTATE from) {
    StreamDriver& d = *g_driver;
    {
        std::lock_guard hold(d.mutex);
        d.transitions.emplace_back(to, from);
        d.events.push_back(std::string("state ") + KsStateName(to));
    }
    if (Transition(to, from) == d.refuse) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (to == KSSTATE_STOP && d.flushAtStop) {
        CompleteClones(pin, 0);
    }
    return STATUS_SUCCESS;
}

const KSDATARANGE kRange = [] {
    KSDATARANGE range{};
    range.FormatSize = sizeof(KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.SubFormat = FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();
const KSDATARANGE* const kRanges[1] = {&kRange};
const KSPIN_DISPATCH kPinDispatch = {PinCreate,         PinClose, PinProcess, nullptr, nullptr,
                                     PinSetDeviceState, nullptr,  nullptr,    nullptr, nullptr};
const KSPIN_DESCRIPTOR_EX kPin = [] {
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
const KSFILTER_DESCRIPTOR kFilter = [] {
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
        std::vector<LONGLONG> headers;  // count x headerSize bytes
        std::vector<std::vector<UCHAR>> buffers;
        ULONG headerSize = 0;
        KSSTREAM_HEADER* Header(ULONG i) {
            return reinterpret_cast<KSSTREAM_HEADER*>(reinterpret_cast<UCHAR*>(headers.data()) +
                                                      i * headerSize);
        }
    };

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

    void WaitFor(std::size_t completions) {
        std::unique_lock hold(m_mutex);
        m_changed.wait(hold, [&] { return m_order.size() >= completions; });
    }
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
    std::vector<int> m_order;
    std::vector<NTSTATUS> m_statuses;
    std::vector<ULONG> m_bytes;
};

class PinStreaming : public ::testing::Test {
  protected:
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
    void TearDown() override {
        kv::ks::ReleaseDeviceFilters(&device);
        g_driver = nullptr;
    }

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

}  // namespace

TEST_F(PinStreaming, BuffersCompleteInCloneCreationOrderWhateverOrderClonesAreDeleted) {
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    for (int id = 0; id < 4; ++id) {
        ASSERT_EQ(client.Submit(pin, client.Make(128, 1), id), STATUS_PENDING);
    }
    WaitForClones(4);

    CompleteClone(pin, 0);
    client.WaitFor(1);
    // Later buffers let go first still wait for the one before them.
    CompleteClone(pin, 3);
    CompleteClone(pin, 2);
    CompleteClone(pin, 1);
    client.WaitFor(4);
    EXPECT_EQ(client.Order(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

TEST_F(PinStreaming, CompletedHeadersCarryWhatTheMinidriverWrote) {
    driver.streamHeaderSize = 144;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Client::Request& request = client.Make(144, 2, 100);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(2);
    {
        KIRQL old;
        KeAcquireSpinLock(&driver.lock, &old);
        ULONG n = 0;
        for (KSSTREAM_POINTER* clone = KsPinGetFirstCloneStreamPointer(pin); clone != nullptr;
             clone = KsStreamPointerGetNextClone(clone), ++n) {
            EXPECT_EQ(clone->Offset, &clone->OffsetOut);
            EXPECT_EQ(clone->Offset->Data, request.buffers[n].data());
            EXPECT_EQ(clone->Offset->Count, 100u);
            EXPECT_EQ(clone->StreamHeader->DataUsed, 0u);
            clone->Offset->Data[0] = static_cast<UCHAR>(0xA0 + n);
            clone->StreamHeader->DataUsed = 50 + n;
            clone->StreamHeader->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
            auto* info = KsStreamHeaderExtension<KS_VBI_FRAME_INFO>(clone->StreamHeader);
            ASSERT_NE(info, nullptr);
            info->PictureNumber = 7 + n;
        }
        KeReleaseSpinLock(&driver.lock, old);
    }
    CompleteClones(pin, 60);
    client.WaitFor(1);
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_SUCCESS});
    EXPECT_EQ(client.Bytes(), std::vector<ULONG>{2 * 144});
    for (ULONG n = 0; n < 2; ++n) {
        KSSTREAM_HEADER* header = request.Header(n);
        EXPECT_EQ(header->DataUsed, 60u);
        EXPECT_EQ(header->OptionsFlags, KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_EQ(KsStreamHeaderExtension<KS_VBI_FRAME_INFO>(header)->PictureNumber, 7 + n);
        EXPECT_EQ(request.buffers[n][0], 0xA0 + n);
    }
}

TEST_F(PinStreaming, LeadingEdgeWalksTheQueueAndClonesHoldTheirBuffers) {
    driver.mode = StreamDriver::Mode::Idle;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    Client::Request& request = client.Make(128, 3);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);

    KSSTREAM_POINTER* edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->Pin, pin);
    EXPECT_EQ(edge->Context, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[0].data());
    KSSTREAM_POINTER* clone = nullptr;
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 40, &clone), STATUS_SUCCESS);
    ASSERT_NE(clone->Context, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(clone->Context) % 16, 0u);
    EXPECT_EQ(static_cast<UCHAR*>(clone->Context)[39], 0);
    KSSTREAM_POINTER* second = nullptr;
    ASSERT_EQ(KsStreamPointerClone(clone, nullptr, 0, &second), STATUS_SUCCESS);
    EXPECT_EQ(second->StreamHeader, clone->StreamHeader);
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), clone);
    EXPECT_EQ(KsStreamPointerGetNextClone(clone), second);
    EXPECT_EQ(KsStreamPointerGetNextClone(second), nullptr);

    EXPECT_EQ(KsStreamPointerAdvance(edge), STATUS_SUCCESS);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[1].data());
    // Ejecting passes buffer 1 untouched; the edge now stands unlocked on buffer 2.
    KsStreamPointerUnlock(edge, TRUE);
    edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, request.buffers[2].data());
    EXPECT_EQ(KsStreamPointerAdvance(edge), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_EQ(KsStreamPointerLock(edge), STATUS_DEVICE_NOT_READY);

    // A buffer queued later becomes the leading edge.
    Client::Request& later = client.Make(128, 1);
    ASSERT_EQ(client.Submit(pin, later, 1), STATUS_PENDING);
    edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader->Data, later.buffers[0].data());

    // Request 0 completes only once both clones of its first buffer are gone.
    KsStreamPointerDelete(clone);
    KsStreamPointerDelete(edge);  // not a clone: ignored
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(pin), second);
    KsStreamPointerDelete(second);
    client.WaitFor(1);
    EXPECT_EQ(client.Order(), std::vector<int>{0});
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    client.WaitFor(2);
    EXPECT_EQ(later.Header(0)->DataUsed, 0u);
}

TEST_F(PinStreaming, StopCompletesQueuedBuffersEmptyAndHeldOnesWhenLetGo) {
    driver.cloneLimit = 2;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Client::Request& request = client.Make(128, 4);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(2);

    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(client.Submit(pin, client.Make(128, 1), 1), STATUS_INVALID_DEVICE_STATE);
    // The two held buffers are still the minidriver's: it fills them after the stop.
    CompleteClones(pin, 30);
    client.WaitFor(1);
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_SUCCESS});
    const ULONG expected[4] = {30, 30, 0, 0};
    for (ULONG n = 0; n < 4; ++n) {
        EXPECT_EQ(request.Header(n)->DataUsed, expected[n]) << n;
    }
}

TEST_F(PinStreaming, ProcessRunsWhenBuffersArriveAndOnAttemptProcessingOnly) {
    driver.mode = StreamDriver::Mode::Idle;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(client.Submit(pin, client.Make(128, 1), 0), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(client.Submit(pin, client.Make(128, 1), 0), STATUS_PENDING);
    driver.WaitUntil([&] { return driver.processCalls == 1; });
    // STATUS_PENDING: the next call waits for the minidriver to ask.
    {
        std::lock_guard hold(driver.mutex);
        driver.mode = StreamDriver::Mode::Clone;
    }
    KsPinAttemptProcessing(pin, TRUE);
    WaitForClones(1);
    EXPECT_FALSE(driver.notAtDispatch);
    CompleteClones(pin, 1);
    client.WaitFor(1);
}

TEST_F(PinStreaming, ProcessIsNeverReenteredWhileThreadsQueueAndTheMinidriverCompletes) {
    driver.attemptInsideProcess = true;
    driver.flushAtStop = true;
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    constexpr int kThreads = 3;
    constexpr int kPerThread = 40;
    std::atomic<bool> stop{false};
    std::thread completer([&] {
        int completed = 0;
        while (completed < kThreads * kPerThread) {
            driver.WaitUntil([&] { return driver.clones > completed; });
            CompleteClone(pin, completed++);
            KsPinAttemptProcessing(pin, TRUE);
        }
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_EQ(client.Submit(pin, client.Make(128, 1), t * kPerThread + i), STATUS_PENDING);
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    completer.join();
    client.WaitFor(kThreads * kPerThread);
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

TEST_F(PinStreaming, StressQueueingAndCompletingFromSeveralThreadsWhileTheStateChanges) {
    driver.flushAtStop = true;
    KSPIN* pin = OpenPin();
    kv::ks::SetPinClock(pin, true);
    bool stopCompleter = false;
    std::thread completer([&] {
        int seen = 0;
        for (;;) {
            driver.WaitUntil([&] { return driver.clones > seen || stopCompleter; });
            {
                std::lock_guard hold(driver.mutex);
                if (stopCompleter) {
                    return;
                }
                seen = driver.clones;
            }
            CompleteClones(pin, 64);
            KsPinAttemptProcessing(pin, TRUE);
        }
    });
    std::thread toggler([&] {
        for (int round = 0; round < 30; ++round) {
            EXPECT_EQ(kv::ks::SetPinState(pin, round % 3 == 0 ? KSSTATE_PAUSE : KSSTATE_RUN), STATUS_SUCCESS);
            EXPECT_EQ(kv::ks::SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        }
    });
    std::atomic<std::size_t> accepted{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 3; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const NTSTATUS status = client.Submit(pin, client.Make(128, 1 + i % 2), t * 100 + i);
                if (status == STATUS_PENDING) {
                    ++accepted;
                } else {
                    EXPECT_EQ(status, STATUS_INVALID_DEVICE_STATE);
                }
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    toggler.join();
    // The last walk ended in STOP: everything accepted has completed or is on its way back.
    client.WaitFor(accepted.load());
    {
        std::lock_guard hold(driver.mutex);
        stopCompleter = true;
    }
    driver.changed.notify_all();
    completer.join();
    EXPECT_EQ(client.Order().size(), accepted.load());
    EXPECT_FALSE(driver.reentered);
    EXPECT_FALSE(driver.notAtDispatch);
}

struct WalkCase {
    KSSTATE from;
    KSSTATE to;
    Transition refuse;
    std::vector<Transition> expected;
    KSSTATE final;
};

TEST_F(PinStreaming, StateWalksThroughEveryStateBetweenAndStopsAtARefusal) {
    constexpr auto S = KSSTATE_STOP;
    constexpr auto A = KSSTATE_ACQUIRE;
    constexpr auto P = KSSTATE_PAUSE;
    constexpr auto R = KSSTATE_RUN;
    const Transition none{S, S};
    const WalkCase cases[] = {
        {S, R, none, {{A, S}, {P, A}, {R, P}}, R},
        {R, S, none, {{P, R}, {A, P}, {S, A}}, S},
        {A, R, none, {{P, A}, {R, P}}, R},
        {R, P, none, {{P, R}}, P},
        {P, A, none, {{A, P}}, A},
        {P, P, none, {}, P},
        {S, S, none, {}, S},
        {S, R, {P, A}, {{A, S}, {P, A}}, A},
        {R, S, {A, P}, {{P, R}, {A, P}}, P},
        {S, A, {A, S}, {{A, S}}, S},
    };
    for (const WalkCase& c : cases) {
        StreamDriver fresh;
        g_driver = &fresh;
        KSPIN* pin = OpenPin();
        ASSERT_EQ(kv::ks::SetPinState(pin, c.from), STATUS_SUCCESS);
        fresh.transitions.clear();
        fresh.refuse = c.refuse;
        const NTSTATUS status = kv::ks::SetPinState(pin, c.to);
        const std::string label = std::string(KsStateName(c.from)) + "->" + KsStateName(c.to);
        EXPECT_EQ(status, c.refuse == none ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES) << label;
        EXPECT_EQ(fresh.transitions, c.expected) << label;
        EXPECT_EQ(kv::ks::PinState(pin), c.final) << label;
        EXPECT_EQ(pin->DeviceState, c.final) << label;
        fresh.refuse = none;
        EXPECT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
        g_driver = &driver;
    }
    EXPECT_EQ(kv::ks::SetPinState(nullptr, KSSTATE_RUN), STATUS_INVALID_PARAMETER);
}

TEST_F(PinStreaming, CloseStopsThePinAndCancelsWhatTheMinidriverNeverTook) {
    driver.cloneLimit = 1;
    driver.cancel = [](KSSTREAM_POINTER* clone) {
        g_driver->Note("cancel");
        clone->StreamHeader->DataUsed = 5;
        KsStreamPointerDelete(clone);
    };
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    Client::Request& request = client.Make(128, 2);
    ASSERT_EQ(client.Submit(pin, request, 0), STATUS_PENDING);
    WaitForClones(1);
    ASSERT_EQ(kv::ks::ClosePin(pin), STATUS_SUCCESS);
    // Every completion has been delivered by the time the close returns.
    EXPECT_EQ(client.Statuses(), std::vector<NTSTATUS>{STATUS_CANCELLED});
    EXPECT_EQ(request.Header(0)->DataUsed, 5u);
    EXPECT_EQ(request.Header(1)->DataUsed, 0u);
    EXPECT_EQ(driver.events,
              (std::vector<std::string>{"state ACQUIRE", "state PAUSE", "state RUN", "state PAUSE",
                                        "state ACQUIRE", "state STOP", "cancel", "close"}));
}

TEST_F(PinStreaming, ReadRequestsAreCheckedAgainstThePinsHeaderSize) {
    KSPIN* pin = OpenPin();
    ASSERT_EQ(kv::ks::SetPinState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    struct Case {
        const char* name;
        ULONG headerSize;
        void (*edit)(KSSTREAM_HEADER&);
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"shorter than the pin asks", 120, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"shorter than a header", 48, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"not a multiple of 8", 132, nullptr, STATUS_INVALID_BUFFER_SIZE},
        {"Size differs from the stride", 128, [](KSSTREAM_HEADER& h) { h.Size = 56; },
         STATUS_INVALID_PARAMETER},
        {"no buffer behind an extent", 128, [](KSSTREAM_HEADER& h) { h.Data = nullptr; },
         STATUS_INVALID_PARAMETER},
        {"exact", 128, nullptr, STATUS_PENDING},
        {"longer", 136, nullptr, STATUS_PENDING},
    };
    for (const Case& c : cases) {
        Client::Request& request = client.Make(std::max<ULONG>(56, (c.headerSize + 7) / 8 * 8), 2);
        request.headerSize = c.headerSize;
        if (c.edit != nullptr) {
            c.edit(*request.Header(1));
        }
        EXPECT_EQ(client.Submit(pin, request, 0), c.expected) << c.name;
    }
    EXPECT_EQ(kv::ks::SubmitReadStream(pin, nullptr, 128, 1, nullptr), STATUS_INVALID_PARAMETER);
    KSSTREAM_HEADER header{};
    EXPECT_EQ(kv::ks::SubmitReadStream(pin, &header, 128, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kv::ks::SubmitReadStream(nullptr, &header, 128, 1, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(PinStreaming, ReferenceClockGivesPlatformTimeOnlyToPinsWithAClock) {
    KSPIN* pin = OpenPin();
    IKsReferenceClock* clock = reinterpret_cast<IKsReferenceClock*>(1);
    EXPECT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(clock, nullptr);

    kv::ks::SetPinClock(pin, true);
    ASSERT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_SUCCESS);
    ASSERT_NE(clock, nullptr);
    const LONGLONG before = kv::clock::Now100ns();
    LONGLONG previous = clock->GetTime();
    EXPECT_GE(previous, before);
    for (int i = 0; i < 1000; ++i) {
        const LONGLONG now = clock->GetTime();
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_LE(previous, kv::clock::Now100ns());
    EXPECT_EQ(clock->GetResolution(), 1);
    EXPECT_EQ(clock->Release(), 0u);

    kv::ks::SetPinClock(pin, false);
    EXPECT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_UNSUCCESSFUL);
}
