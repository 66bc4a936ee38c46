// A consuming stream as the pins will be one: an assembly state, a pending list of frame contexts
// under a spin lock, and a semaphore released for each completed buffer. It queues its buffers,
// registers on a slot of a pipe and takes delivered buffers back in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "driver/core/Device.h"
#include "driver/usb/StreamEndpoint.h"

namespace kv::usb::test {

class StreamPin {
  public:
    struct Delivered {
        std::vector<std::uint8_t> bytes;  // the whole buffer
        ULONG filledSize;
        LONGLONG picture;
        bool discard;
    };

    StreamPin(ULONG capacity, ULONG buffers, ULONG carry = 0) : m_buffers(buffers) {
        m_assembly.nCapacity = capacity;
        KeInitializeSpinLock(&m_lock);
        KeInitializeSemaphore(&m_semaphore, 0, 0x7FFFFFFF);
        for (auto& buffer : m_buffers) {
            buffer.storage.assign(capacity, 0);
            buffer.frame.pBuffer = buffer.storage.data();
            FrameListPushTail(&m_pending, &buffer.frame);
        }
        if (carry != 0) {
            m_carry.assign(carry, 0);
            m_assembly.pCarryBuffer = m_carry.data();
            m_assembly.nCarryCapacity = carry;
        }
    }

    STREAM_ASSEMBLY& Assembly() { return m_assembly; }

    STREAM_SLOT_REGISTRATION Registration(PFN_STREAM_DEMULTIPLEXER demultiplexer) {
        return {&m_assembly, &m_lock, &m_pending, nullptr, &m_semaphore, demultiplexer};
    }

    // Waits for the next completed buffer (a hang guard of 30 s, not a time limit), copies it out
    // and queues it again.
    bool Take(Delivered& out) {
        LARGE_INTEGER timeout{};
        timeout.QuadPart = -300'000'000;
        if (KeWaitForSingleObject(&m_semaphore, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
            return false;
        }
        Buffer& buffer = m_buffers[m_next];
        m_next = (m_next + 1) % m_buffers.size();
        EXPECT_EQ(buffer.frame.bComplete, 1);
        out = {buffer.storage, buffer.frame.nFilledSize, buffer.frame.llPictureValue,
               buffer.frame.bDiscard != 0};
        buffer.frame = FRAME_CONTEXT{};
        buffer.frame.pBuffer = buffer.storage.data();
        KIRQL irql = PASSIVE_LEVEL;
        KeAcquireSpinLock(&m_lock, &irql);
        FrameListPushTail(&m_pending, &buffer.frame);
        KeReleaseSpinLock(&m_lock, irql);
        return true;
    }

  private:
    struct Buffer {
        std::vector<std::uint8_t> storage;
        FRAME_CONTEXT frame;
    };
    STREAM_ASSEMBLY m_assembly;
    KSPIN_LOCK m_lock;
    FRAME_LIST m_pending;
    KSEMAPHORE m_semaphore;
    std::vector<Buffer> m_buffers;
    std::vector<std::uint8_t> m_carry;
    std::size_t m_next = 0;
};

}  // namespace kv::usb::test
