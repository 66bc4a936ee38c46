// Property requests on filters, pins and nodes: the item a request names in the object's
// automation table, the checks made before its handler runs, and the handler call itself with a
// packet that tells the handler which object it serves.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/ks/FilterHost.h"
#include "platform/ks/KsPinProperties.h"
#include "platform/ks/KsProperty.h"
#include "platform/ks/PropertySupport.h"

namespace {

constexpr ULONG kNoNode = 0xFFFFFFFF;
constexpr ULONG kKnownRequests = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT |
                                 KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_RELATIONS |
                                 KSPROPERTY_TYPE_SERIALIZESET | KSPROPERTY_TYPE_UNSERIALIZESET |
                                 KSPROPERTY_TYPE_SERIALIZERAW | KSPROPERTY_TYPE_UNSERIALIZERAW |
                                 KSPROPERTY_TYPE_SERIALIZESIZE | KSPROPERTY_TYPE_DEFAULTVALUES;

// The object of each packet whose handler runs now, so that a handler can ask for it.
struct IrpTarget {
    IRP* irp;
    KSFILTER* filter;
    KSPIN* pin;
    ULONG node;
};

class IrpTargets {
  public:
    void Add(const IrpTarget& target) {
        std::lock_guard lock(m_lock);
        m_targets.push_back(target);
    }
    void Remove(const IRP* irp) {
        std::lock_guard lock(m_lock);
        std::erase_if(m_targets, [&](const IrpTarget& t) { return t.irp == irp; });
    }
    std::optional<IrpTarget> Find(const IRP* irp) {
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_targets.begin(), m_targets.end(),
                                  [&](const IrpTarget& t) { return t.irp == irp; });
        return found == m_targets.end() ? std::nullopt : std::optional(*found);
    }

  private:
    std::mutex m_lock;
    std::vector<IrpTarget> m_targets;
};

IrpTargets& Targets() {
    static IrpTargets targets;
    return targets;
}

// A device-control packet for one handler call, known to KsGet*FromIrp while it lives.
class HandlerIrp {
  public:
    HandlerIrp(const IrpTarget& target, void* request, ULONG requestLength, void* data, ULONG dataLength)
        : m_irp(IoAllocateIrp(1, FALSE)) {
        if (m_irp == nullptr) {
            return;
        }
        m_irp->CurrentLocation = 1;
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(m_irp);
        location->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        location->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_PROPERTY;
        location->Parameters.DeviceIoControl.InputBufferLength = requestLength;
        location->Parameters.DeviceIoControl.OutputBufferLength = dataLength;
        location->Parameters.DeviceIoControl.Type3InputBuffer = request;
        m_irp->AssociatedIrp.SystemBuffer = data;
        m_irp->IoStatus.Status = STATUS_SUCCESS;
        IrpTarget registered = target;
        registered.irp = m_irp;
        Targets().Add(registered);
    }
    ~HandlerIrp() {
        if (m_irp != nullptr) {
            Targets().Remove(m_irp);
            IoFreeIrp(m_irp);
        }
    }
    HandlerIrp(const HandlerIrp&) = delete;
    HandlerIrp& operator=(const HandlerIrp&) = delete;
    IRP* Get() const { return m_irp; }

  private:
    IRP* m_irp;
};

// The set of `table` that carries `set` and the first item of it with `id`; several sets with the
// same identifier are searched in table order.
struct Match {
    bool setFound = false;
    const KSPROPERTY_ITEM* item = nullptr;
};

Match FindItem(const KSAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    Match match;
    if (table == nullptr || table->PropertySets == nullptr) {
        return match;
    }
    // Items are laid out at the table's stride; one shorter than an item cannot be walked.
    const ULONG stride = table->PropertyItemSize == 0 ? sizeof(KSPROPERTY_ITEM) : table->PropertyItemSize;
    if (stride < sizeof(KSPROPERTY_ITEM)) {
        return match;
    }
    for (ULONG s = 0; s < table->PropertySetsCount; ++s) {
        const KSPROPERTY_SET& candidate = table->PropertySets[s];
        if (candidate.Set == nullptr || *candidate.Set != set) {
            continue;
        }
        match.setFound = true;
        const auto* base = reinterpret_cast<const UCHAR*>(candidate.PropertyItem);
        for (ULONG i = 0; base != nullptr && i < candidate.PropertiesCount; ++i) {
            const auto* item =
                reinterpret_cast<const KSPROPERTY_ITEM*>(base + static_cast<size_t>(stride) * i);
            if (item->PropertyId == id) {
                match.item = item;
                return match;
            }
        }
    }
    return match;
}

// The node table a topology request addresses, or the status that refuses it.
NTSTATUS NodeTable(const KSFILTER* filter, ULONG node, const KSAUTOMATION_TABLE** table) {
    const KSFILTER_DESCRIPTOR* descriptor = filter->Descriptor;
    if (descriptor == nullptr || descriptor->NodeDescriptors == nullptr ||
        node >= descriptor->NodeDescriptorsCount) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG stride =
        descriptor->NodeDescriptorSize == 0 ? sizeof(KSNODE_DESCRIPTOR) : descriptor->NodeDescriptorSize;
    if (stride < sizeof(KSNODE_DESCRIPTOR)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto* base = reinterpret_cast<const UCHAR*>(descriptor->NodeDescriptors);
    *table = reinterpret_cast<const KSNODE_DESCRIPTOR*>(base + static_cast<size_t>(stride) * node)
                 ->AutomationTable;
    return STATUS_SUCCESS;
}

// The relations of an item: a KSMULTIPLE_ITEM followed by the related properties.
NTSTATUS ReplyRelations(const KSPROPERTY_ITEM& item, void* data, ULONG dataLength, ULONG* returned) {
    const ULONG count = item.Relations == nullptr ? 0 : item.RelationsCount;
    const ULONGLONG needed = sizeof(KSMULTIPLE_ITEM) + static_cast<ULONGLONG>(count) * sizeof(KSPROPERTY);
    if (needed > 0xFFFFFFFFull) {
        return STATUS_INVALID_PARAMETER;
    }
    *returned = static_cast<ULONG>(needed);
    if (dataLength == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (dataLength < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(needed), count};
    std::memcpy(data, &header, sizeof(header));
    if (count != 0) {
        std::memcpy(static_cast<UCHAR*>(data) + sizeof(header), item.Relations, count * sizeof(KSPROPERTY));
    }
    return STATUS_SUCCESS;
}

struct Request {
    KSFILTER* filter;
    KSPIN* pin;
    std::unique_ptr<UCHAR[]> bytes;  // the caller's request, aligned for the handler
    ULONG length;
    void* data;
    ULONG dataLength;
};

NTSTATUS CallHandler(PFNKSHANDLER handler, const Request& request, ULONG node, ULONG preset,
                     ULONG* returned) {
    HandlerIrp irp({nullptr, request.filter, request.pin, node}, request.bytes.get(), request.length,
                   request.data, request.dataLength);
    if (irp.Get() == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp.Get()->IoStatus.Information = preset;
    const NTSTATUS status =
        handler(irp.Get(), reinterpret_cast<KSIDENTIFIER*>(request.bytes.get()), request.data);
    const ULONG_PTR information = irp.Get()->IoStatus.Information;
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        *returned = static_cast<ULONG>(std::min<ULONG_PTR>(information, 0xFFFFFFFF));
    } else if (NT_SUCCESS(status)) {
        // A handler cannot have returned more than the buffer it was given.
        *returned = static_cast<ULONG>(std::min<ULONG_PTR>(information, request.dataLength));
    }
    return status;
}

NTSTATUS Dispatch(const Request& request, ULONG* returned) {
    KSIDENTIFIER property;
    std::memcpy(&property, request.bytes.get(), sizeof(property));
    const bool topology = (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
    const ULONG kind = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    // Exactly one kind of request, and one this host knows.
    if (kind == 0 || (kind & (kind - 1)) != 0 || (kind & ~kKnownRequests) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const KSAUTOMATION_TABLE* table = nullptr;
    ULONG node = kNoNode;
    if (topology) {
        if (request.length < sizeof(KSP_NODE)) {
            *returned = sizeof(KSP_NODE);
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(&node, request.bytes.get() + offsetof(KSP_NODE, NodeId), sizeof(node));
        if (const NTSTATUS status = NodeTable(request.filter, node, &table); !NT_SUCCESS(status)) {
            return status;
        }
    } else if (request.pin != nullptr) {
        table = request.pin->Descriptor != nullptr ? request.pin->Descriptor->AutomationTable : nullptr;
    } else {
        table = request.filter->Descriptor != nullptr ? request.filter->Descriptor->AutomationTable : nullptr;
    }
    Match match = FindItem(table, property.Set, property.Id);
    if (!topology && request.pin == nullptr && match.item == nullptr) {
        // The host serves the standard sets of a filter (the pin set) where the minidriver's table
        // leaves an item out.
        const Match host = FindItem(&kv::ks::detail::HostFilterAutomation(), property.Set, property.Id);
        match.setFound = match.setFound || host.setFound;
        match.item = host.item;
    }
    if (kind == KSPROPERTY_TYPE_SETSUPPORT) {
        return match.setFound ? STATUS_SUCCESS : STATUS_NOT_FOUND;
    }
    if (match.item == nullptr) {
        return STATUS_NOT_FOUND;
    }
    const KSPROPERTY_ITEM& item = *match.item;
    const ULONG minProperty =
        std::max<ULONG>({item.MinProperty, sizeof(KSPROPERTY), topology ? ULONG{sizeof(KSP_NODE)} : 0});
    if (request.length < minProperty) {
        *returned = minProperty;
        return STATUS_BUFFER_TOO_SMALL;
    }
    switch (kind) {
        case KSPROPERTY_TYPE_GET:
        case KSPROPERTY_TYPE_SET: {
            const PFNKSHANDLER handler =
                kind == KSPROPERTY_TYPE_GET ? item.GetPropertyHandler : item.SetPropertyHandler;
            if (handler == nullptr) {
                return STATUS_INVALID_DEVICE_REQUEST;
            }
            if (request.dataLength < item.MinData) {
                *returned = item.MinData;
                return STATUS_BUFFER_TOO_SMALL;
            }
            return CallHandler(handler, request, node, item.MinData, returned);
        }
        case KSPROPERTY_TYPE_BASICSUPPORT:
            if (item.SupportHandler != nullptr) {
                return CallHandler(item.SupportHandler, request, node, 0, returned);
            }
            return kv::ks::ReplyBasicSupport(item, request.data, request.dataLength, returned);
        case KSPROPERTY_TYPE_RELATIONS:
            return ReplyRelations(item, request.data, request.dataLength, returned);
        default:
            // Serialisation and default values are not offered by this host.
            return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace

KSFILTER* KsGetFilterFromIrp(IRP* irp) {
    const auto target = Targets().Find(irp);
    return target ? target->filter : nullptr;
}

KSPIN* KsGetPinFromIrp(IRP* irp) {
    const auto target = Targets().Find(irp);
    return target ? target->pin : nullptr;
}

ULONG KsGetNodeIdFromIrp(IRP* irp) {
    const auto target = Targets().Find(irp);
    return target ? target->node : kNoNode;
}

namespace kv::ks {

NTSTATUS DispatchProperty(KSFILTER* filter, KSPIN* pin, const void* request, ULONG requestLength, void* data,
                          ULONG dataLength, ULONG* returned) {
    if (returned == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *returned = 0;
    if ((filter == nullptr && pin == nullptr) || (dataLength != 0 && data == nullptr) ||
        (requestLength != 0 && request == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (requestLength < sizeof(KSPROPERTY)) {
        *returned = sizeof(KSPROPERTY);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Handlers wait on the control mutex and on the hardware.
    kv::irql::AssertCanWait("DispatchProperty");
    // The handler reads the request through its layouts: an exact, aligned copy, so that reading
    // past what the caller sent is caught rather than served from its neighbours.
    Request copy{filter,        pin,  std::make_unique_for_overwrite<UCHAR[]>(requestLength),
                 requestLength, data, dataLength};
    std::memcpy(copy.bytes.get(), request, requestLength);
    ULONG answered = 0;
    const NTSTATUS status = CallUnderFilterControl(filter, pin, [&](KSFILTER* owner) {
        copy.filter = owner;
        return Dispatch(copy, &answered);
    });
    *returned = answered;
    return status;
}

}  // namespace kv::ks
