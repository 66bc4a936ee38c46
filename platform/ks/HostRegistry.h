// Links between the host's factory registry and its open filters (internal to the host).
#pragma once

#include "platform/ks/KsFilter.h"

namespace kv::ks::detail {

// True when `factory` was created for the functional device object of `device`.
bool FactoryBelongsTo(const KSFILTERFACTORY* factory, const KSDEVICE* device);
// Closes every still-open filter of `device`.
void CloseFiltersOf(const KSDEVICE* device);

}  // namespace kv::ks::detail
