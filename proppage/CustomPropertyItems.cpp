/*
 * Adapts the page code's item reads and writes onto the filter's ICustomProperty interface. Each
 * call forwards the item id, buffer and direction, then turns the HRESULT back into an NTSTATUS.
 */
#include "proppage/CustomPropertyItems.h"

namespace kv::proppage {

namespace {

// The pages only ask whether a request succeeded.
NTSTATUS StatusOf(HRESULT hr) {
    // Success maps to STATUS_SUCCESS. Any failure keeps its code with bit 28 cleared, so an
    // HRESULT made from an NTSTATUS by setting that bit yields the original status again.
    return SUCCEEDED(hr) ? STATUS_SUCCESS : static_cast<NTSTATUS>(static_cast<ULONG>(hr) & ~0x10000000U);
}

}  // namespace

CustomPropertyItems::CustomPropertyItems(ICustomProperty* property) : m_pProperty(property) {
    // The reference taken here is released in the destructor, so `property` must stay non-null and
    // valid for this object's whole life.
    m_pProperty->AddRef();
}

CustomPropertyItems::~CustomPropertyItems() {
    m_pProperty->Release();
}

NTSTATUS CustomPropertyItems::AccessProperty(ULONG id, void* value, bool set) {
    return StatusOf(m_pProperty->AccessProperty(id, value, set ? 1 : 0));
}

NTSTATUS CustomPropertyItems::AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) {
    return StatusOf(m_pProperty->AccessPropertyBuffer(id, buffer, length, set ? 1 : 0));
}

}  // namespace kv::proppage
