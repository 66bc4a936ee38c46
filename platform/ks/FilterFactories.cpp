// Filter factories and pinless registrations per device, and the graph builder's joins through
// mediums.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ks/FilterHost.h"
#include "platform/ks/HostRegistry.h"
#include "platform/ks/ObjectBag.h"

namespace {

using kv::ks::ObjectBag;

struct FactoryRecord {
    // The bag is told that this record owns it.
    FactoryRecord() : bag(ObjectBag::OwnerKind::Factory, this) {}
    KSFILTERFACTORY factory{};
    ObjectBag bag;
    DEVICE_OBJECT* deviceObject = nullptr;
    std::string referenceString;
    PFNKSFILTERFACTORYPOWER sleepCallback = nullptr;
    PFNKSFILTERFACTORYPOWER wakeCallback = nullptr;
};

struct PinlessRecord {
    DEVICE_OBJECT* deviceObject = nullptr;
    kv::ks::PinlessFilter filter;
};

// One process-wide table of factories and pinless registrations, guarded by lock.
struct Registry {
    std::mutex lock;
    // Held by unique_ptr so each record, and the KSFILTERFACTORY pointer handed out for it, keeps
    // its address when the vector grows or others are erased.
    std::vector<std::unique_ptr<FactoryRecord>> factories;
    // Held by value; PinlessFilters hands out copies.
    std::vector<PinlessRecord> pinless;
    // Starts at 1 so a pinless handle is never 0, the handle JoinByMediums gives endpoints of open
    // filters.
    ULONG nextPinlessHandle = 1;
};

Registry& Registered() {
    static Registry registry;
    return registry;
}

std::string ReferenceStringOf(const WCHAR* refString, const KSFILTER_DESCRIPTOR* descriptor) {
    if (refString != nullptr) {
        std::string narrow;
        for (const WCHAR* c = refString; *c != 0; ++c) {
            // Only ASCII is kept and any other unit becomes '?', so a name with one accented
            // letter keeps its length with a '?' in that place.
            narrow.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        }
        return narrow;
    }
    // Without a reference string, the descriptor's reference GUID is used as text, or GLOBAL when
    // it has none.
    return descriptor->ReferenceGuid != nullptr ? kv::guid::ToString(*descriptor->ReferenceGuid) : "GLOBAL";
}

// One end of a join: the pins of an open filter or of a pinless registration.
struct GraphNode {
    kv::ks::MediumEndpoint endpoint;
    // True only for KSPIN_DATAFLOW_OUT; every other flow is treated as an input end.
    bool output;
    KSPIN_MEDIUM medium;
};

void AddFilterPins(const KSFILTER* filter, std::vector<GraphNode>& nodes) {
    const KSFILTER_DESCRIPTOR* descriptor = filter->Descriptor;
    if (descriptor == nullptr || descriptor->PinDescriptors == nullptr) {
        return;
    }
    for (ULONG pin = 0; pin < descriptor->PinDescriptorsCount; ++pin) {
        const KSPIN_DESCRIPTOR& p = descriptor->PinDescriptors[pin].PinDescriptor;
        for (ULONG m = 0; p.Mediums != nullptr && m < p.MediumsCount; ++m) {
            // Adds one node per medium of each pin, so a pin with two mediums can join through
            // either. The endpoint names the filter and the pin index, with handle 0.
            nodes.push_back({{filter, 0, pin}, p.DataFlow == KSPIN_DATAFLOW_OUT, p.Mediums[m]});
        }
    }
}

}  // namespace

NTSTATUS KsCreateFilterFactory(DEVICE_OBJECT* deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               const WCHAR* refString, PVOID, ULONG, PFNKSFILTERFACTORYPOWER sleepCallback,
                               PFNKSFILTERFACTORYPOWER wakeCallback, KSFILTERFACTORY** filterFactory) {
    if (deviceObject == nullptr || descriptor == nullptr ||
        descriptor->Version != KSFILTER_DESCRIPTOR_VERSION) {
        return STATUS_INVALID_PARAMETER;
    }
    // The host steps through pin descriptors of its own size only.
    if (descriptor->PinDescriptorsCount != 0 &&
        (descriptor->PinDescriptors == nullptr ||
         descriptor->PinDescriptorSize != sizeof(KSPIN_DESCRIPTOR_EX))) {
        return STATUS_INVALID_PARAMETER;
    }
    // Filled before the lock is taken, since only the table update needs it.
    auto record = std::make_unique<FactoryRecord>();
    record->factory.FilterDescriptor = descriptor;
    record->factory.Bag = &record->bag;
    record->deviceObject = deviceObject;
    record->referenceString = ReferenceStringOf(refString, descriptor);
    record->sleepCallback = sleepCallback;
    record->wakeCallback = wakeCallback;
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    if (filterFactory != nullptr) {
        *filterFactory = &record->factory;
    }
    registry.factories.push_back(std::move(record));
    return STATUS_SUCCESS;
}

NTSTATUS KsRegisterFilterWithNoKSPins(DEVICE_OBJECT* deviceObject, const GUID* interfaceClassGuid,
                                      ULONG pinCount, const BOOL* pinDirection,
                                      const KSPIN_MEDIUM* mediumList, const GUID*) {
    if (deviceObject == nullptr || interfaceClassGuid == nullptr ||
        (pinCount != 0 && (pinDirection == nullptr || mediumList == nullptr))) {
        return STATUS_INVALID_PARAMETER;
    }
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    // A registration is kept per device and interface class; registering again replaces it.
    auto existing =
        std::find_if(registry.pinless.begin(), registry.pinless.end(), [&](const PinlessRecord& r) {
            return r.deviceObject == deviceObject && r.filter.Category == *interfaceClassGuid;
        });
    PinlessRecord record;
    record.deviceObject = deviceObject;
    // A replacement gets a fresh handle, so joins made earlier with the old handle no longer
    // match.
    record.filter.Handle = registry.nextPinlessHandle++;
    record.filter.Category = *interfaceClassGuid;
    for (ULONG pin = 0; pin < pinCount; ++pin) {
        // Output and Mediums are parallel, one entry per pin.
        record.filter.Output.push_back(pinDirection[pin] != 0);
        record.filter.Mediums.push_back(mediumList[pin]);
    }
    if (existing != registry.pinless.end()) {
        *existing = std::move(record);
    } else {
        registry.pinless.push_back(std::move(record));
    }
    return STATUS_SUCCESS;
}

namespace kv::ks {

std::vector<KSFILTERFACTORY*> FilterFactories(const KSDEVICE* device) {
    std::vector<KSFILTERFACTORY*> factories;
    if (device == nullptr) {
        return factories;
    }
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    for (const auto& record : registry.factories) {
        // Factories are matched by the functional device object they were created on, while
        // pinless registrations below are matched by the physical one.
        if (record->deviceObject == device->FunctionalDeviceObject) {
            factories.push_back(&record->factory);
        }
    }
    return factories;
}

std::string FactoryReferenceString(const KSFILTERFACTORY* factory) {
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    for (const auto& record : registry.factories) {
        if (&record->factory == factory) {
            return record->referenceString;
        }
    }
    // Returns an empty string for a factory not in the table.
    return {};
}

std::vector<PinlessFilter> PinlessFilters(const KSDEVICE* device) {
    std::vector<PinlessFilter> filters;
    if (device == nullptr) {
        return filters;
    }
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    for (const auto& record : registry.pinless) {
        if (record.deviceObject == device->PhysicalDeviceObject) {
            // Returns copies, so a later registration or release does not change what the caller
            // holds.
            filters.push_back(record.filter);
        }
    }
    return filters;
}

void ReleaseDeviceFilters(const KSDEVICE* device) {
    if (device == nullptr) {
        return;
    }
    // Open filters are closed before their factories leave the table and before the registry lock
    // is taken.
    detail::CloseFiltersOf(device);
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    std::erase_if(registry.factories,
                  [&](const auto& record) { return record->deviceObject == device->FunctionalDeviceObject; });
    std::erase_if(registry.pinless, [&](const PinlessRecord& record) {
        return record.deviceObject == device->PhysicalDeviceObject;
    });
}

std::vector<MediumJoin> JoinByMediums(const std::vector<const KSFILTER*>& filters) {
    std::vector<GraphNode> nodes;
    for (const KSFILTER* filter : filters) {
        // Null entries are skipped.
        if (filter != nullptr) {
            AddFilterPins(filter, nodes);
        }
    }
    {
        auto& registry = Registered();
        std::lock_guard lock(registry.lock);
        // Every pinless registration takes part, whatever device it belongs to. Its endpoint has a
        // null filter and the registration's own handle.
        for (const auto& record : registry.pinless) {
            for (ULONG pin = 0; pin < record.filter.Mediums.size(); ++pin) {
                nodes.push_back({{nullptr, record.filter.Handle, pin},
                                 record.filter.Output[pin],
                                 record.filter.Mediums[pin]});
            }
        }
    }
    std::vector<MediumJoin> joins;
    for (const GraphNode& from : nodes) {
        // Only output ends start a join, and an output whose medium set is GUID_NULL never joins.
        if (!from.output || from.medium.Set == GUID_NULL) {
            continue;
        }
        for (const GraphNode& to : nodes) {
            // Set and Id must both match, and Flags are not compared. Every matching input joins,
            // so an output medium {S, 3} facing two inputs with {S, 3} yields two joins. Pins of
            // the same filter are matched too.
            if (!to.output && to.medium.Set == from.medium.Set && to.medium.Id == from.medium.Id) {
                joins.push_back({from.endpoint, to.endpoint, from.medium});
            }
        }
    }
    // The cost grows with the square of the number of nodes, since each output is compared with
    // every node.
    return joins;
}

namespace detail {

bool FactoryBelongsTo(const KSFILTERFACTORY* factory, const KSDEVICE* device) {
    auto& registry = Registered();
    std::lock_guard lock(registry.lock);
    // device must not be null. The result is true only when the factory was created on this
    // device's functional device object and has not been released.
    return std::any_of(registry.factories.begin(), registry.factories.end(), [&](const auto& record) {
        return &record->factory == factory && record->deviceObject == device->FunctionalDeviceObject;
    });
}

}  // namespace detail

}  // namespace kv::ks
