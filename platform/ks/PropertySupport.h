// The basic-support reply the host gives for an item without a support handler (internal to the
// property dispatch).
#pragma once

#include "platform/ks/KsProperty.h"

namespace kv::ks {

// From the item's handlers and declared values: with no buffer STATUS_BUFFER_OVERFLOW and the
// full size; 1-3 bytes STATUS_BUFFER_TOO_SMALL (4 needed); 4 bytes up to a description, the access
// flags alone; up to the full size, the description alone (its DescriptionSize tells the full
// size); then the description followed by every members list.
NTSTATUS ReplyBasicSupport(const KSPROPERTY_ITEM& item, void* data, ULONG dataLength, ULONG* returned);
// The same reply for an item the host serves itself: its access flags and declared values.
NTSTATUS ReplyBasicSupport(ULONG access, const KSPROPERTY_VALUES* values, void* data, ULONG dataLength,
                           ULONG* returned);

}  // namespace kv::ks
