// The streaming side of a pin as a minidriver sees it: the stream header that describes one client
// buffer (and the frame-information areas video and VBI headers carry behind it), the stream
// pointers that walk a pin's queue of client buffers, attempt-processing, and the reference clock.
//
// Queue rules: the leading edge is the oldest buffer not yet passed; a clone holds its buffer
// until it is deleted; a buffer completes to the client once the leading edge has passed it and
// no clone refers to it, and buffers complete in the order they were queued, so clones taken from
// the leading edge complete in their creation order. Every service here may be called at
// DISPATCH_LEVEL and under the minidriver's own spin lock: none of them calls back into the
// minidriver or the client.
#pragma once

#include <cstddef>

#include "platform/kernel/NtStatus.h"
#include "platform/kernel/NtTypes.h"
#include "platform/ks/KsFilter.h"
#include "platform/ks/KsFormats.h"

struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16);

struct KSSTREAM_HEADER {
    ULONG Size;  // bytes of this header including any extended area behind it
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;  // bytes of the buffer at Data
    ULONG DataUsed;     // bytes filled
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
static_assert(sizeof(KSSTREAM_HEADER) == 56);
static_assert(offsetof(KSSTREAM_HEADER, Data) == 40);

inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;
inline constexpr ULONG KSSTREAM_HEADER_OPTIONSF_LOOPEDDATA = 0x80000000;

// Extended area of a video stream header (header + this = 128 bytes).
struct KS_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    PVOID hDirectDraw;
    PVOID hSurfaceHandle;
    RECT DirectDrawRect;
    LONG lSurfacePitch;
    ULONG Reserved2;
    ULONG Reserved3;
    ULONG Reserved4;
};
static_assert(sizeof(KS_FRAME_INFO) == 72);

inline constexpr ULONG KS_VIDEO_FLAG_FRAME = 0x0000;
inline constexpr ULONG KS_VIDEO_FLAG_FIELD1 = 0x0001;
inline constexpr ULONG KS_VIDEO_FLAG_FIELD2 = 0x0002;

struct KS_TVTUNER_CHANGE_INFO {
    ULONG dwFlags;
    ULONG dwCountryCode;
    ULONG dwAnalogVideoStandard;
    ULONG dwChannel;
};
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16);

// Extended area of a VBI stream header (header + this = 144 bytes).
struct KS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG dwSamplingFrequency;
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
};
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88);

inline constexpr ULONG KS_VBI_FLAG_FIELD1 = 0x0001;
inline constexpr ULONG KS_VBI_FLAG_FIELD2 = 0x0002;
inline constexpr ULONG KS_VBI_FLAG_TVTUNER_CHANGE = 0x0010;
inline constexpr ULONG KS_VBI_FLAG_VBIINFOHEADER_CHANGE = 0x0020;

inline constexpr ULONG KSSTREAM_HEADER_SIZE_VIDEO = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
inline constexpr ULONG KSSTREAM_HEADER_SIZE_VBI = sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO);
static_assert(KSSTREAM_HEADER_SIZE_VIDEO == 128 && KSSTREAM_HEADER_SIZE_VBI == 144);

// Where a stream pointer stands in its buffer.
struct KSSTREAM_POINTER_OFFSET {
    UCHAR* Data;
    ULONG Count;      // bytes of the buffer
    ULONG Remaining;  // bytes from Data to the buffer's end
};

struct KSSTREAM_POINTER {
    PVOID Context;  // the clone's context area (null for the leading edge or a size of 0)
    KSPIN* Pin;
    KSSTREAM_HEADER* StreamHeader;    // the buffer's header; valid while the pointer has a buffer
    KSSTREAM_POINTER_OFFSET* Offset;  // OffsetOut for an output pin, OffsetIn for an input pin
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};

enum KSSTREAM_POINTER_STATE : LONG { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };

// Runs when the pin closes while a clone is still outstanding, before the minidriver's Close; the
// callback must delete the clone.
using PFNKSSTREAMPOINTER = void (*)(KSSTREAM_POINTER* streamPointer);

// The leading edge: the oldest buffer not yet passed, in the asked lock state; null when no buffer
// waits. There is one leading edge per pin; every call returns the same pointer.
KSSTREAM_POINTER* KsPinGetLeadingEdgeStreamPointer(KSPIN* pin, KSSTREAM_POINTER_STATE state);
// Locks a pointer on its buffer: STATUS_DEVICE_NOT_READY when it has none.
NTSTATUS KsStreamPointerLock(KSSTREAM_POINTER* streamPointer);
// Unlocks. `eject` on the leading edge passes its buffer (as Advance does, leaving the edge
// unlocked); on a clone it changes nothing more: the clone holds its buffer until deleted.
void KsStreamPointerUnlock(KSSTREAM_POINTER* streamPointer, BOOLEAN eject);
// Moves to the next buffer. The leading edge passes the buffer it stood on; a clone lets go of its
// buffer and holds the next. STATUS_DEVICE_NOT_READY when there is no next buffer: the leading
// edge is then unlocked and waits for the next buffer queued, a clone stays where it was.
NTSTATUS KsStreamPointerAdvance(KSSTREAM_POINTER* streamPointer);
// A second reference to the pointer's buffer, locked, with a zeroed context area of
// `contextSize` bytes (16-byte aligned). STATUS_DEVICE_NOT_READY when the pointer has no buffer,
// STATUS_INSUFFICIENT_RESOURCES when memory runs out.
NTSTATUS KsStreamPointerClone(KSSTREAM_POINTER* streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                              ULONG contextSize, KSSTREAM_POINTER** cloneStreamPointer);
// Deletes a clone; its buffer completes when no other reference holds it. The leading edge
// cannot be deleted (ignored).
void KsStreamPointerDelete(KSSTREAM_POINTER* streamPointer);
// Outstanding clones of the pin in creation order.
KSSTREAM_POINTER* KsPinGetFirstCloneStreamPointer(KSPIN* pin);
KSSTREAM_POINTER* KsStreamPointerGetNextClone(KSSTREAM_POINTER* streamPointer);

// Asks the host to call the pin's Process again. Process never runs inside this call (the caller
// may hold its own spin lock): it runs soon after on the pin's processing thread, once buffers
// wait at the leading edge and the pin is in a processing state. `asynchronous` is accepted for
// the platform's signature; processing is always deferred.
void KsPinAttemptProcessing(KSPIN* pin, BOOLEAN asynchronous);

// The reference clock: time in 100 ns units of platform time, never going backwards.
struct IKsReferenceClock {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual LONGLONG GetTime() = 0;
    virtual LONGLONG GetPhysicalTime() = 0;
    // The clock's step in 100 ns units.
    virtual LONGLONG GetResolution() = 0;

  protected:
    ~IKsReferenceClock() = default;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;

// The pin's reference clock with one reference the caller releases; STATUS_UNSUCCESSFUL and null
// when the pin has no clock (a preview pin in a graph without one).
NTSTATUS KsPinGetReferenceClockInterface(KSPIN* pin, PIKSREFERENCECLOCK* referenceClock);

// Convenience for the extended area behind a header of at least `sizeof(Header) + sizeof(Area)`.
template <typename Area>
Area* KsStreamHeaderExtension(KSSTREAM_HEADER* header) {
    if (header == nullptr || header->Size < sizeof(KSSTREAM_HEADER) + sizeof(Area)) {
        return nullptr;
    }
    return reinterpret_cast<Area*>(header + 1);
}

// The next state on the way from `from` to `to`: pins pass through every state in between
// (STOP <-> ACQUIRE <-> PAUSE <-> RUN); `from` itself when they are equal.
constexpr KSSTATE KsNextStateToward(KSSTATE from, KSSTATE to) {
    if (from == to) {
        return from;
    }
    return static_cast<KSSTATE>(from < to ? from + 1 : from - 1);
}

constexpr const char* KsStateName(KSSTATE state) {
    switch (state) {
        case KSSTATE_STOP:
            return "STOP";
        case KSSTATE_ACQUIRE:
            return "ACQUIRE";
        case KSSTATE_PAUSE:
            return "PAUSE";
        case KSSTATE_RUN:
            return "RUN";
    }
    return "?";
}
