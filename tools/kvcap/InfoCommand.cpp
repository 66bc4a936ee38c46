// kvcap info: every filter the started device exposes, as the graph builder sees it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/ks/KsGuids.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/FilterView.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// One entry per filter factory. When set, `pinless` points into RunInfo's pinless list and marks a
// filter shown by its registered mediums instead of its pin descriptors.
struct ListedFilter {
    KSFILTERFACTORY* factory = nullptr;
    KSFILTER* filter = nullptr;  // open while the joins are computed
    // The CreateFilter result is kept even on failure, so the JSON shows why a filter could not be
    // opened.
    NTSTATUS openStatus = STATUS_UNSUCCESSFUL;
    const kv::ks::PinlessFilter* pinless = nullptr;
};

bool InCategories(const KSFILTER_DESCRIPTOR& descriptor, const GUID& category) {
    for (ULONG i = 0; descriptor.Categories != nullptr && i < descriptor.CategoriesCount; ++i) {
        if (descriptor.Categories[i] == category) {
            return true;
        }
    }
    return false;
}

// Builds one pin per registered medium, numbered by position, with Output giving the direction at
// the same index. These pins have no communication, framing or ranges, which Text checks for
// before printing.
Json PinlessPins(const kv::ks::PinlessFilter& pinless) {
    Json pins = Json::array();
    for (size_t pin = 0; pin < pinless.Mediums.size(); ++pin) {
        const KSPIN_MEDIUM& medium = pinless.Mediums[pin];
        pins.push_back(
            {{"id", pin},
             {"direction", pinless.Output[pin] ? "out" : "in"},
             {"mediums", Json::array({{{"set", kv::guid::ToString(medium.Set)}, {"id", medium.Id}}})}});
    }
    return pins;
}

// The kind is judged from the factory's template descriptor. Reference GUID, categories and pins
// come from the open filter's copy when one exists.
Json FilterJson(size_t index, const ListedFilter& listed) {
    const KSFILTER_DESCRIPTOR& templateDescriptor = *listed.factory->FilterDescriptor;
    // An open filter shows its own descriptor copy, with the edits its creation made.
    const KSFILTER_DESCRIPTOR& descriptor =
        listed.filter != nullptr ? *listed.filter->Descriptor : templateDescriptor;
    Json out;
    out["index"] = index;
    out["kind"] = FilterKind(templateDescriptor);
    out["reference_guid"] = GuidJson(descriptor.ReferenceGuid);
    Json categories = Json::array();
    for (ULONG i = 0; descriptor.Categories != nullptr && i < descriptor.CategoriesCount; ++i) {
        categories.push_back(kv::guid::ToString(descriptor.Categories[i]));
    }
    out["categories"] = std::move(categories);
    out["open_status"] = Hex32(static_cast<ULONG>(listed.openStatus));
    Json pins = Json::array();
    // A filter matched to a pinless registration lists the registered mediums even when it opened
    // successfully.
    if (listed.pinless != nullptr) {
        pins = PinlessPins(*listed.pinless);
    } else {
        for (ULONG pin = 0; descriptor.PinDescriptors != nullptr && pin < descriptor.PinDescriptorsCount;
             ++pin) {
            pins.push_back(PinJson(pin, descriptor.PinDescriptors[pin]));
        }
    }
    out["pins"] = std::move(pins);
    return out;
}

// Index of the listed filter an endpoint of a join belongs to.
std::optional<size_t> EndpointFilter(const std::vector<ListedFilter>& filters,
                                     const kv::ks::MediumEndpoint& end) {
    for (size_t i = 0; i < filters.size(); ++i) {
        // An endpoint with a filter pointer matches an open filter that is not pinless. An
        // endpoint without one matches a pinless entry by its handle.
        const bool same =
            end.Filter != nullptr
                ? filters[i].filter == end.Filter && filters[i].pinless == nullptr
                : filters[i].pinless != nullptr && filters[i].pinless->Handle == end.PinlessHandle;
        if (same) {
            return i;
        }
    }
    return std::nullopt;
}

Json JoinsJson(const std::vector<ListedFilter>& filters) {
    // Only open, non-pinless filters are passed to JoinByMediums, yet pinless entries can still
    // appear as join endpoints through their handles.
    std::vector<const KSFILTER*> open;
    for (const ListedFilter& f : filters) {
        if (f.filter != nullptr && f.pinless == nullptr) {
            open.push_back(f.filter);
        }
    }
    Json joins = Json::array();
    for (const kv::ks::MediumJoin& join : kv::ks::JoinByMediums(open)) {
        const auto from = EndpointFilter(filters, join.Output);
        const auto to = EndpointFilter(filters, join.Input);
        if (!from || !to) {
            continue;  // a registration of another device
        }
        joins.push_back({{"from", {{"filter", *from}, {"pin", join.Output.PinId}}},
                         {"to", {{"filter", *to}, {"pin", join.Input.PinId}}},
                         {"medium", {{"set", kv::guid::ToString(join.Medium.Set)}, {"id", join.Medium.Id}}}});
    }
    return joins;
}

void AppendRange(std::string& text, const Json& range, size_t index) {
    // Keys are optional because ranges of different layouts emit different fields. A width always
    // comes with a height, and channels with bits and rate.
    Appendf(text, "      range %zu: %s", index, range["subtype_name"].get<std::string>().c_str());
    if (range.contains("width")) {
        Appendf(text, " %dx%d", range["width"].get<int>(), range["height"].get<int>());
    }
    if (range.contains("standard")) {
        Appendf(text, " standard %s interval %lld..%lld",
                Hex32(range["standard"].get<unsigned long>()).c_str(), range["min_interval"].get<long long>(),
                range["max_interval"].get<long long>());
    }
    if (range.contains("avg_interval")) {
        Appendf(text, " avg %lld", range["avg_interval"].get<long long>());
    }
    if (range.contains("size")) {
        Appendf(text, " size %lu", range["size"].get<unsigned long>());
    }
    if (range.contains("channels")) {
        Appendf(text, " %lu ch %lu bit %lu Hz", range["channels"].get<unsigned long>(),
                range["bits"].get<unsigned long>(), range["rate"].get<unsigned long>());
    }
    Appendf(text, "\n");
}

std::string Text(const Json& out) {
    std::string text;
    Appendf(text, "start status: %s\n", out["start_status"].get<std::string>().c_str());
    for (const Json& filter : out["filters"]) {
        Appendf(
            text, "filter %zu: %s %s\n", filter["index"].get<size_t>(),
            filter["kind"].get<std::string>().c_str(),
            filter["reference_guid"].is_null() ? "-" : filter["reference_guid"].get<std::string>().c_str());
        for (const Json& category : filter["categories"]) {
            Appendf(text, "  category %s\n", category.get<std::string>().c_str());
        }
        for (const Json& pin : filter["pins"]) {
            Appendf(text, "  pin %zu: %s", pin["id"].get<size_t>(),
                    pin["direction"].get<std::string>().c_str());
            // Only descriptor-based pins carry a communication field, so pinless pins print just
            // their id, direction and mediums.
            if (pin.contains("communication")) {
                Appendf(text, " %s possible %lu necessary %lu",
                        pin["communication"].get<std::string>().c_str(), pin["possible"].get<unsigned long>(),
                        pin["necessary"].get<unsigned long>());
            }
            for (const Json& medium : pin["mediums"]) {
                Appendf(text, " medium %s:%s", medium["set"].get<std::string>().c_str(),
                        Hex32(medium["id"].get<unsigned long>()).c_str());
            }
            if (pin.contains("framing") && !pin["framing"].is_null()) {
                Appendf(text, " framing %lu x %lu", pin["framing"]["frames"].get<unsigned long>(),
                        pin["framing"]["frame_size"].get<unsigned long>());
            }
            Appendf(text, "\n");
            if (pin.contains("ranges")) {
                for (size_t r = 0; r < pin["ranges"].size(); ++r) {
                    AppendRange(text, pin["ranges"][r], r);
                }
            }
        }
    }
    for (const Json& join : out["joins"]) {
        Appendf(text, "join: filter %zu pin %zu -> filter %zu pin %zu\n",
                join["from"]["filter"].get<size_t>(), join["from"]["pin"].get<size_t>(),
                join["to"]["filter"].get<size_t>(), join["to"]["pin"].get<size_t>());
    }
    // Only the final newline is dropped, so the inner line breaks stay.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

CLI::App* AddInfoCommand(CLI::App& app) {
    return app.add_subcommand("info", "Start the device and list its filters, pins, ranges and medium joins");
}

// Starts the device and opens every filter factory. It describes all filters and their medium
// joins, closes the filters and then the device, and prints the result.
Outcome RunInfo(const GlobalOptions& options) {
    Outcome failure;
    auto device = StartedDevice::Start(options, failure);
    if (!device) {
        return failure;
    }
    const auto pinless = kv::ks::PinlessFilters(device->Device());
    std::vector<ListedFilter> filters;
    for (KSFILTERFACTORY* factory : kv::ks::FilterFactories(device->Device())) {
        ListedFilter listed;
        listed.factory = factory;
        // The loop does not stop at a match, so when several pinless registrations share the
        // factory's categories, the last one wins.
        for (const auto& registration : pinless) {
            if (InCategories(*factory->FilterDescriptor, registration.Category)) {
                listed.pinless = &registration;
            }
        }
        // Creation is tried for every factory, pinless ones included, and a failure is only
        // recorded.
        listed.openStatus = kv::ks::CreateFilter(device->Device(), factory, &listed.filter);
        // The entry is copied into the vector. Its pinless pointer stays valid because the pinless
        // list lives until this function returns.
        filters.push_back(listed);
    }
    Json out;
    out["device"] = options.device;
    out["start_status"] = Hex32(static_cast<ULONG>(device->StartStatus()));
    Json list = Json::array();
    for (size_t i = 0; i < filters.size(); ++i) {
        list.push_back(FilterJson(i, filters[i]));
    }
    out["filters"] = std::move(list);
    // Joins are computed while the filters are still open, because endpoints are matched by their
    // open KSFILTER pointers.
    out["joins"] = JoinsJson(filters);
    // Filters are closed before the device is, and only those that were opened.
    for (const ListedFilter& listed : filters) {
        if (listed.filter != nullptr) {
            kv::ks::CloseFilter(listed.filter);
        }
    }
    // FirstFailure combines the start outcome with the close result, and the combined status is
    // both printed and returned.
    const Outcome outcome = FirstFailure(device->StartOutcome(), device->Close());
    PrintResult(options, out, Text(out), outcome.status);
    return outcome;
}

}  // namespace kvcap
