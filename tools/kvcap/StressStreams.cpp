/*
 * Runs the pins of a stress cycle the way an application would. PrepareStressFormats negotiates
 * one format per pin kind, StressPins copies those formats, and Open creates the filters and pins.
 * SetState or RunAll moves pins past STOP, which starts one reader thread per pin, and Close takes
 * everything down in order. Each CapturePin owns its CaptureStream, while the reader thread holds
 * only a raw pointer to it, so the stream must outlive the thread.
 */
#include "tools/kvcap/StressStreams.h"

#include "platform/ks/KsStream.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// Few buffers per pin: each one is out at the driver the whole run, and a cycle is short.
constexpr ULONG kBuffersPerPin = 3;

}  // namespace

Outcome PrepareStressFormats(const std::vector<std::string>& kinds, std::vector<CapturePin>& formats) {
    CaptureArgs args;
    args.pins = kinds;
    formats.clear();
    // There is one empty entry per kind, so PreparePins fills formats[i] for kinds[i].
    formats.resize(kinds.size());
    return PreparePins(args, formats);
}

// Only kind, format and alternatives are copied; handles, streams and threads stay empty until
// Open and StartReading fill them.
StressPins::StressPins(const std::vector<CapturePin>& formats) : m_pins(formats.size()) {
    for (std::size_t i = 0; i < formats.size(); ++i) {
        m_pins[i].kind = formats[i].kind;
        m_pins[i].format = formats[i].format;
        m_pins[i].alternatives = formats[i].alternatives;
    }
}

Outcome StressPins::Open() {
    return CreatePins(m_pins, m_filters);
}

void StressPins::StartReading(CapturePin& pin) {
    // A pin that is already reading keeps its stream, so going PAUSE then RUN starts nothing new.
    if (pin.stream) {
        return;
    }
    pin.stream = std::make_unique<CaptureStream>(pin.kind, pin.handle, HeaderSizeOf(pin.kind),
                                                 BufferBytesOf(pin), kBuffersPerPin, 0, nullptr, false);
    pin.stream->Queue();
    pin.reader = std::thread([stream = pin.stream.get()] {
        while (stream->Step()) {
        }
    });
}

NTSTATUS StressPins::SetState(std::size_t index, KSSTATE state) {
    CapturePin& pin = m_pins[index];
    if (pin.handle == client::kInvalidKsHandle) {
        return STATUS_INVALID_HANDLE;
    }
    const NTSTATUS status = kvcap::SetState(pin.handle, state);
    // Reading starts only once the device has accepted the state; STOP or a failed change leaves
    // the pin without a stream.
    if (NT_SUCCESS(status) && state != KSSTATE_STOP) {
        StartReading(pin);
    }
    return status;
}

NTSTATUS StressPins::RunAll() {
    NTSTATUS first = STATUS_SUCCESS;
    // Every pin is tried even after one fails; with statuses success, A, B the result is A.
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        const NTSTATUS status = SetState(i, KSSTATE_RUN);
        if (NT_SUCCESS(first) && !NT_SUCCESS(status)) {
            first = status;
        }
    }
    return first;
}

std::uint64_t StressPins::Delivered() const {
    std::uint64_t frames = 0;
    for (const CapturePin& pin : m_pins) {
        if (pin.stream) {
            frames += pin.stream->Totals().frames;
        }
    }
    return frames;
}

void StressPins::Close() {
    // Queueing ends and every pin is stopped before any reader is joined, and each stream is reset
    // only after its thread is joined. Handles go back to invalid, so a second Close, such as the
    // destructor's, finds nothing left to close.
    for (CapturePin& pin : m_pins) {
        if (pin.stream) {
            pin.stream->EndQueueing();
        }
    }
    for (CapturePin& pin : m_pins) {
        if (pin.handle != client::kInvalidKsHandle) {
            kvcap::SetState(pin.handle, KSSTATE_STOP);
        }
    }
    for (CapturePin& pin : m_pins) {
        if (pin.reader.joinable()) {
            pin.reader.join();
        }
        pin.stream.reset();
        if (pin.handle != client::kInvalidKsHandle) {
            client::CloseHandle(pin.handle);
            pin.handle = client::kInvalidKsHandle;
        }
    }
    for (auto& [reference, filter] : m_filters) {
        if (filter != client::kInvalidKsHandle) {
            client::CloseHandle(filter);
            filter = client::kInvalidKsHandle;
        }
    }
}

}  // namespace kvcap
