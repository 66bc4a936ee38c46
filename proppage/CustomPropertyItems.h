// The pages' road to the driver when they run inside a property frame: ICustomProperty of the
// filter object, with its results turned back into kernel statuses for the page code.
#pragma once

#include "proppage/ICustomProperty.h"
#include "proppage/ItemPort.h"

namespace kv::proppage {

class CustomPropertyItems : public ItemPort {
  public:
    // Holds a reference to `property` for its lifetime.
    explicit CustomPropertyItems(ICustomProperty* property);
    ~CustomPropertyItems() override;
    CustomPropertyItems(const CustomPropertyItems&) = delete;
    CustomPropertyItems& operator=(const CustomPropertyItems&) = delete;

    NTSTATUS AccessProperty(ULONG id, void* value, bool set) override;
    NTSTATUS AccessPropertyBuffer(ULONG id, void* buffer, ULONG length, bool set) override;

  private:
    ICustomProperty* m_pProperty;
};

}  // namespace kv::proppage
