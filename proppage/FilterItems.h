// Custom property requests on an open filter handle: the 24-byte request with the set, the item
// and GET or SET, and the caller's buffer as the value in both directions.
#pragma once

#include "platform/ks/client/KsClient.h"
#include "proppage/ItemPort.h"

namespace kv::proppage {

class FilterItems : public ItemPort {
  public:
    // The handle stays the filter's: it is not closed here.
    explicit FilterItems(kv::ks::client::KsHandle filter) : m_filter(filter) {}

    NTSTATUS AccessProperty(ULONG id, void* value, bool set) override;
    NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) override;

  private:
    kv::ks::client::KsHandle m_filter;
};

}  // namespace kv::proppage
