// The registry of pins' streaming states and the host's streaming calls for the client side.
#include <shared_mutex>
#include <unordered_map>

#include "platform/ks/PinStream.h"

namespace kv::ks::detail {

namespace {

// States are shared so that a caller holding one from StreamOf keeps it alive after its entry is
// erased.
struct Registry {
    std::shared_mutex lock;
    std::unordered_map<const KSPIN*, std::shared_ptr<PinStream>> streams;
};

Registry& Streams() {
    static Registry registry;
    return registry;
}

}  // namespace

std::shared_ptr<PinStream> StreamOf(const KSPIN* pin) {
    auto& registry = Streams();
    std::shared_lock lock(registry.lock);
    auto found = registry.streams.find(pin);
    return found == registry.streams.end() ? nullptr : found->second;
}

// Constructing a PinStream can throw; any exception becomes STATUS_INSUFFICIENT_RESOURCES with
// nothing registered. Attaching a pin again replaces its earlier state.
NTSTATUS AttachPinStream(KSPIN* pin) {
    try {
        auto stream = std::make_shared<PinStream>(pin);
        auto& registry = Streams();
        std::unique_lock lock(registry.lock);
        registry.streams[pin] = std::move(stream);
        return STATUS_SUCCESS;
    } catch (...) {
        // Memory or a thread could not be had.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

void BeginPinClose(const KSPIN* pin) {
    if (auto stream = StreamOf(pin)) {
        stream->BeginClose();
    }
}

// The stream gets its own shared_ptr so it can outlive the erase when the close comes from its
// completion thread. The entry is removed only after FinishClose returns.
void FinishPinClose(const KSPIN* pin) {
    auto stream = StreamOf(pin);
    if (!stream) {
        return;
    }
    stream->FinishClose(stream);
    auto& registry = Streams();
    std::unique_lock lock(registry.lock);
    registry.streams.erase(pin);
}

}  // namespace kv::ks::detail

namespace kv::ks {

NTSTATUS SubmitReadStream(KSPIN* pin, KSSTREAM_HEADER* headers, ULONG headerSize, ULONG count,
                          ReadCompletion done) {
    auto stream = detail::StreamOf(pin);
    if (!stream) {
        return STATUS_INVALID_PARAMETER;
    }
    return stream->Submit(headers, headerSize, count, std::move(done));
}

// The state is looked up under the filter's control mutex. Buffers still queued when this walk
// reaches STOP complete with STATUS_SUCCESS.
NTSTATUS SetPinState(KSPIN* pin, KSSTATE to) {
    return detail::WithPinControl(pin, [&] {
        auto stream = detail::StreamOf(pin);
        return stream ? stream->WalkTo(to, STATUS_SUCCESS) : STATUS_INVALID_PARAMETER;
    });
}

KSSTATE PinState(const KSPIN* pin) {
    auto stream = detail::StreamOf(pin);
    return stream ? stream->State() : KSSTATE_STOP;
}

// An unknown pin is ignored.
void SetPinClock(KSPIN* pin, bool hasClock) {
    if (auto stream = detail::StreamOf(pin)) {
        stream->SetClock(hasClock);
    }
}

}  // namespace kv::ks
