// Format negotiation of the output pins: the intersect handlers that turn the caller's range and
// one of ours into a format, and the SetDataFormat operations that accept a connection format and
// size the pin's allocator framing. Bridges with the platform's signatures.
#pragma once

#include "platform/ks/KsFilter.h"

NTSTATUS VideoIntersectHandler(PVOID context, IRP* irp, KSP_PIN* pin, const KSDATARANGE* callerRange,
                               const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize);
NTSTATUS AudioIntersectHandler(PVOID context, IRP* irp, KSP_PIN* pin, const KSDATARANGE* callerRange,
                               const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize);
NTSTATUS VbiIntersectHandler(PVOID context, IRP* irp, KSP_PIN* pin, const KSDATARANGE* callerRange,
                             const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data, ULONG* dataSize);

NTSTATUS VideoSetDataFormat(KSPIN* pin, const KSDATAFORMAT* oldFormat,
                            const KSMULTIPLE_ITEM* oldAttributeList, const KSDATARANGE* dataRange,
                            const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS AudioSetDataFormat(KSPIN* pin, const KSDATAFORMAT* oldFormat,
                            const KSMULTIPLE_ITEM* oldAttributeList, const KSDATARANGE* dataRange,
                            const KSATTRIBUTE_LIST* attributeRange);
NTSTATUS VbiSetDataFormat(KSPIN* pin, const KSDATAFORMAT* oldFormat, const KSMULTIPLE_ITEM* oldAttributeList,
                          const KSDATARANGE* dataRange, const KSATTRIBUTE_LIST* attributeRange);
