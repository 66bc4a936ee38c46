/*
 * Reads one pin's buffers through a ring of read-stream requests and keeps their totals. Queue
 * sends one request per buffer. Step, which the reading thread calls repeatedly, waits on the
 * oldest outstanding buffer, records it and sends it out again while queueing continues. Record
 * updates the totals and writes under m_lock, and the accessors copy state under the same lock so
 * that other threads can read it while the reader runs.
 */
#include "tools/kvcap/CaptureStream.h"

#include <algorithm>
#include <cstring>

#include "platform/ks/KsProperty.h"
#include "platform/ks/KsStream.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

using kv::ks::client::KsDeviceIoControl;
using kv::ks::client::KsOverlapped;

CaptureStream::CaptureStream(std::string kind, kv::ks::client::KsHandle pin, ULONG headerSize,
                             ULONG frameSize, ULONG buffers, ULONG limit, std::unique_ptr<FrameWriter> writer,
                             bool keepRecords)
    : m_kind(std::move(kind)),
      m_pin(pin),
      m_headerSize(headerSize),
      m_frameSize(frameSize),
      m_limit(limit),
      m_writer(std::move(writer)),
      m_keepRecords(keepRecords),
      m_buffers(buffers) {
    for (Buffer& buffer : m_buffers) {
        buffer.header.assign(headerSize / 8, 0);
        buffer.data.assign(frameSize, 0);
        buffer.done = std::make_unique<KsOverlapped>();
    }
}

NTSTATUS CaptureStream::QueueBuffer(Buffer& buffer) {
    // The header is cleared each time so that a previous completion's DataUsed, flags and frame
    // information cannot show up in the next one. The event is reset before the request so that
    // Wait does not return the old completion.
    std::fill(buffer.header.begin(), buffer.header.end(), 0);
    auto* header = reinterpret_cast<KSSTREAM_HEADER*>(buffer.header.data());
    header->Size = m_headerSize;
    header->Data = buffer.data.data();
    header->FrameExtent = m_frameSize;
    buffer.done->Reset();
    ULONG returned = 0;
    const NTSTATUS status = KsDeviceIoControl(m_pin, IOCTL_KS_READ_STREAM, nullptr, 0, header, m_headerSize,
                                              &returned, buffer.done.get());
    // A pending request counts as outstanding just like one that completed at once; only the first
    // refusal is kept in m_failure.
    buffer.out = status == STATUS_PENDING || NT_SUCCESS(status);
    if (!buffer.out) {
        std::lock_guard lock(m_lock);
        if (m_failure.Ok()) {
            m_failure = Outcome::Failed(
                status, m_kind + " pin: a read-stream request was refused: " + StatusText(status));
        }
    }
    return status;
}

NTSTATUS CaptureStream::Queue() {
    for (Buffer& buffer : m_buffers) {
        const NTSTATUS status = QueueBuffer(buffer);
        // The first refused buffer stops queueing. Buffers queued before it stay outstanding, and
        // Step still collects them.
        if (status != STATUS_PENDING && !NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

bool CaptureStream::Step() {
    // Buffers complete in the order they were queued: the oldest is always next.
    for (std::size_t tried = 0; tried < m_buffers.size(); ++tried) {
        Buffer& buffer = m_buffers[m_next];
        // A buffer that is not outstanding is passed over. A whole turn of the ring with none
        // outstanding returns false, which ends the reading thread.
        if (!buffer.out) {
            m_next = (m_next + 1) % m_buffers.size();
            continue;
        }
        const NTSTATUS status = buffer.done->Wait();
        buffer.out = false;
        if (NT_SUCCESS(status)) {
            Record(buffer);
        } else if (status != STATUS_CANCELLED) {
            std::lock_guard lock(m_lock);
            if (m_failure.Ok()) {
                m_failure = Outcome::Failed(
                    status, m_kind + " pin: a read-stream request ended " + StatusText(status));
            }
        }
        // A buffer is sent again only after a success, while queueing is on and the limit is not
        // yet reached; otherwise it stays idle. With 4 buffers, the ring then drains after at most
        // 4 more completions.
        if (m_queueing && NT_SUCCESS(status) && !ReachedLimit()) {
            QueueBuffer(buffer);
        }
        m_next = (m_next + 1) % m_buffers.size();
        return true;
    }
    return false;
}

void CaptureStream::Record(const Buffer& buffer) {
    const auto* header = reinterpret_cast<const KSSTREAM_HEADER*>(buffer.header.data());
    CaptureRecord record;
    record.index = m_completed++;
    record.time = header->PresentationTime.Time;
    record.duration = header->Duration;
    record.flags = header->OptionsFlags;
    // DataUsed is capped at the buffer size, so a larger reported value never leads to reading
    // past the data.
    record.dataUsed = std::min<ULONG>(header->DataUsed, m_frameSize);
    // VBI frame information is read only from a vbi pin's header that is long enough to hold it.
    // Otherwise, a header long enough for KS_FRAME_INFO supplies the picture number and drop
    // count; memcpy copies from the bytes after the header without assuming their alignment.
    if (m_headerSize >= sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO) && m_kind == "vbi") {
        KS_VBI_FRAME_INFO info;
        std::memcpy(&info, header + 1, sizeof(info));
        record.pictureNumber = info.PictureNumber;
        record.dropCount = info.DropCount;
        record.vbiFlags = info.dwFrameFlags;
    } else if (m_headerSize >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
        KS_FRAME_INFO info;
        std::memcpy(&info, header + 1, sizeof(info));
        record.pictureNumber = info.PictureNumber;
        record.dropCount = info.DropCount;
    }
    if (m_observer) {
        m_observer(record, buffer.data.data());
    }
    std::lock_guard lock(m_lock);
    m_lastCompletion = std::chrono::steady_clock::now();
    // Empty buffers and buffers past the frame limit are neither counted as frames nor written,
    // though they are still recorded.
    const bool keep = record.dataUsed != 0 && (m_limit == 0 || m_totals.frames < m_limit);
    if (record.dataUsed == 0) {
        ++m_totals.empty;
    }
    if ((record.flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0) {
        ++m_totals.discontinuities;
    }
    if (keep) {
        ++m_totals.frames;
        m_totals.bytes += record.dataUsed;
        if ((record.flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0) {
            if (!m_totals.firstTime) {
                m_totals.firstTime = record.time;
            }
            // Deltas are measured between kept frames with valid times: 0, 333333 and 666700 give
            // a minimum of 333333 and a maximum of 333367.
            if (m_lastTime) {
                const LONGLONG delta = record.time - *m_lastTime;
                m_totals.minDelta = std::min(m_totals.minDelta.value_or(delta), delta);
                m_totals.maxDelta = std::max(m_totals.maxDelta.value_or(delta), delta);
            }
            m_lastTime = record.time;
        }
        // Writing happens under the lock. Only the first write failure is kept, and counting goes
        // on after it.
        if (m_writer && !m_writer->Write(buffer.data.data(), record.dataUsed) && m_failure.Ok()) {
            m_failure = Outcome::File(STATUS_UNSUCCESSFUL, m_kind + " pin: writing the output file failed");
        }
    }
    if (m_keepRecords) {
        m_records.push_back(record);
    }
}

std::chrono::steady_clock::time_point CaptureStream::LastCompletion() const {
    std::lock_guard lock(m_lock);
    return m_lastCompletion;
}

CaptureTotals CaptureStream::Totals() const {
    std::lock_guard lock(m_lock);
    return m_totals;
}

std::vector<CaptureRecord> CaptureStream::Records() const {
    std::lock_guard lock(m_lock);
    return m_records;
}

Outcome CaptureStream::Failure() const {
    std::lock_guard lock(m_lock);
    return m_failure;
}

Outcome CaptureStream::FinishFile() {
    if (m_writer && !m_writer->Finish()) {
        return Outcome::File(STATUS_UNSUCCESSFUL, m_kind + " pin: the output file could not be completed");
    }
    return Outcome::Success();
}

}  // namespace kvcap
