// Stream endpoints: per (interface, pipe) a fixed ring of USB transfers kept in flight while any
// consuming stream is started, each completion cut into packets for the pipe's demultiplexer and
// re-submitted. Up to 32 consuming streams (slots) share one pipe. Start, stop, run, pause and
// release run at PASSIVE_LEVEL under the pin's serialisation.
#pragma once

#include "driver/core/StreamAssembly.h"
#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

class CDevice;

// Spare bytes before and after each transfer area; the demultiplexers may look past the data.
inline constexpr ULONG STREAM_BUFFER_MARGIN = 3072;
inline constexpr ULONG STREAM_MAX_TRANSFERS = 16;

struct STREAM_GEOMETRY {
    ULONG nTransfers;
    // Isochronous packets, or bulk units of MaxP, per transfer.
    ULONG nPackets;
};

// Transfers in flight and packets per transfer for a pipe of the given type.
STREAM_GEOMETRY StreamGeometry(ULONG interfaceIndex, ULONG pipeIndex, USBD_PIPE_TYPE pipeType);

// Selects the interface's highest alternate setting (up to 5), then adds the slot to the pipe's
// endpoint, creating it at the first registration. STATUS_INSUFFICIENT_RESOURCES for an interface
// the device does not have, STATUS_UNSUCCESSFUL for a pipe the setting does not have.
NTSTATUS RegisterStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot,
                            const STREAM_SLOT_REGISTRATION& registration);

// Marks the slot started; the first start in D0 allocates and submits the endpoint's transfers.
// STATUS_UNSUCCESSFUL (nothing left allocated) when an allocation fails.
NTSTATUS StartStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot);

// The slot receives data while paused or running.
void RunStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot);
void PauseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot);

// Stops the slot's data; the last started slot cancels every transfer, waits for all of them to
// end and frees them.
void StopStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot);

// Removes the slot; the last release frees the endpoint and returns the interface to setting 0.
NTSTATUS ReleaseStreamSlot(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex, ULONG slot);

// Transfers of the pipe still with the USB stack (0 without an endpoint).
LONG PendingStreamTransfers(CDevice* pDevice, ULONG interfaceIndex, ULONG pipeIndex);

// The packet walk of a completed transfer: cuts the URB's packets out of `pBuffer` (the transfer
// area, `transferLength` bytes) with every reported length checked, and calls `visit` per packet.
using PFN_STREAM_PACKET = void (*)(PVOID pContext, const UCHAR* pData, ULONG nLength);
void WalkStreamPackets(const URB* pUrb, BOOLEAN isochronous, ULONG maxPacket, ULONG packets,
                       const UCHAR* pBuffer, ULONG transferLength, PFN_STREAM_PACKET visit, PVOID pContext);
