// The per-pipe demultiplexers: each takes one packet of a completed transfer and advances the
// consuming streams' assembly, filling the buffers at the heads of their pending lists.
#pragma once

#include "driver/core/StreamAssembly.h"

// Packet header of the video pipe: byte 0 bit 7 ends a field, bit 6 marks the second field.
inline constexpr ULONG VIDEO_PACKET_HEADER = 4;
inline constexpr UCHAR VIDEO_HEADER_MARKER = 0x80;
inline constexpr UCHAR VIDEO_HEADER_SECOND_FIELD = 0x40;

// How fields make frames: never complete (0), one field a frame (1), two fields a frame (2).
ULONG VideoUnitKind(ULONG outputWidth, ULONG frameSize);

// Video pipe (slots 0 and 3): field data with the VBI lines first, a marker packet per field.
void DemultiplexVideo(STREAM_ASSEMBLY* const* ppStreams, const UCHAR* pData, ULONG nLength,
                      UCHAR* const* ppBuffers, DEMUX_OUTPUT* pOutput, CDevice* pDevice);

// Audio pipe (slot 1): PCM cut into the stream's buffers, the rest of a packet carried over.
void DemultiplexAudio(STREAM_ASSEMBLY* const* ppStreams, const UCHAR* pData, ULONG nLength,
                      UCHAR* const* ppBuffers, DEMUX_OUTPUT* pOutput, CDevice* pDevice);
