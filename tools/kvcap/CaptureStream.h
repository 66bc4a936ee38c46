// One pin of kvcap capture, driven through the client calls only: its client buffers queued as
// read-stream requests on its handle, each completed buffer recorded and written, the buffers
// queued again until the capture ends, and the buffers still out collected after the stop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ks/client/KsClient.h"
#include "tools/kvcap/CaptureFiles.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

// One completed buffer as --frames-json lists it.
struct CaptureRecord {
    ULONG index = 0;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    ULONG flags = 0;
    ULONG dataUsed = 0;
    LONGLONG pictureNumber = 0;
    LONGLONG dropCount = 0;
    ULONG vbiFlags = 0;
};

struct CaptureTotals {
    ULONG frames = 0;  // buffers with data
    unsigned long long bytes = 0;
    ULONG empty = 0;  // DataUsed 0
    ULONG discontinuities = 0;
    std::optional<LONGLONG> firstTime;
    std::optional<LONGLONG> minDelta;
    std::optional<LONGLONG> maxDelta;
};

class CaptureStream {
  public:
    // `kind` is video, vbi or audio; `limit` the buffers with data to keep (0: no limit).
    CaptureStream(std::string kind, kv::ks::client::KsHandle pin, ULONG headerSize, ULONG frameSize,
                  ULONG buffers, ULONG limit, std::unique_ptr<FrameWriter> writer, bool keepRecords);

    const std::string& Kind() const { return m_kind; }
    kv::ks::client::KsHandle Handle() const { return m_pin; }

    // Sees every completed buffer with its data, on the reading thread; set before Queue.
    using Observer = std::function<void(const CaptureRecord& record, const std::uint8_t* data)>;
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    // Queues every buffer; a failure ends the stream before it started.
    NTSTATUS Queue();
    // Waits for the oldest buffer, records and writes it, and queues it again while the stream
    // keeps going; false once no buffer is out any more.
    bool Step();
    // Queues no buffer again from now on; the pin's stop then completes the ones still out.
    void EndQueueing() { m_queueing = false; }

    bool ReachedLimit() const { return m_limit != 0 && Totals().frames >= m_limit; }
    // When the last buffer completed, for the stall guard.
    std::chrono::steady_clock::time_point LastCompletion() const;
    CaptureTotals Totals() const;
    std::vector<CaptureRecord> Records() const;
    // The first failure of a request or a write (success when none).
    Outcome Failure() const;
    // Completes the output file.
    Outcome FinishFile();

  private:
    struct Buffer {
        std::vector<LONGLONG> header;
        std::vector<std::uint8_t> data;
        std::unique_ptr<kv::ks::client::KsOverlapped> done;
        bool out = false;
    };
    NTSTATUS QueueBuffer(Buffer& buffer);
    void Record(const Buffer& buffer);

    std::string m_kind;
    kv::ks::client::KsHandle m_pin;
    ULONG m_headerSize;
    ULONG m_frameSize;
    ULONG m_limit;
    std::unique_ptr<FrameWriter> m_writer;
    bool m_keepRecords;
    Observer m_observer;
    std::vector<Buffer> m_buffers;
    std::size_t m_next = 0;
    std::atomic<bool> m_queueing{true};
    ULONG m_completed = 0;

    mutable std::mutex m_lock;
    CaptureTotals m_totals;
    std::vector<CaptureRecord> m_records;
    std::optional<LONGLONG> m_lastTime;
    std::chrono::steady_clock::time_point m_lastCompletion = std::chrono::steady_clock::now();
    Outcome m_failure;
};

}  // namespace kvcap
