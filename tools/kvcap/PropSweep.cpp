// kvcap prop sweep: every item of every filter that carries the custom set, asked with get, set
// and basic support at value lengths around its minimum, with the statuses tabulated and every
// answer checked against the dispatch rules.
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/registry/RegistryHost.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/PropCommand.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace {

// An identifier the set does not have, to show the refusal of unknown items.
constexpr ULONG kUnknownItem = 1000;
// The fixed large length in every item's list, the same as support's default reply buffer.
constexpr ULONG kLargeBuffer = 4096;

struct Operation {
    const char* name;
    ULONG flags;
};
constexpr Operation kOperations[] = {
    {"get", KSPROPERTY_TYPE_GET}, {"set", KSPROPERTY_TYPE_SET}, {"support", KSPROPERTY_TYPE_BASICSUPPORT}};

// Lengths tried for one item, ascending and each once. Minimum 8 gives {0, 1, 7, 8, 9, 4096}.
// Minimum 0 gives {0, 1, 4096}, since minimum - 1 would wrap and is skipped. Minimum 1 gives {0,
// 1, 2, 4096}.
std::vector<ULONG> Lengths(ULONG minimum) {
    std::vector<ULONG> lengths = {0, 1, minimum, minimum + 1, kLargeBuffer};
    if (minimum > 0) {
        lengths.push_back(minimum - 1);
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// Strips the STATUS_ prefix and shortens BUFFER_TOO_SMALL so that rows stay narrow, e.g.
// "4:TOO_SMALL"; names without the prefix pass unchanged.
std::string ShortStatus(NTSTATUS status) {
    std::string name = StatusName(status);
    if (name.rfind("STATUS_", 0) == 0) {
        name.erase(0, 7);
    }
    return name == "BUFFER_TOO_SMALL" ? "TOO_SMALL" : name;
}

// What the dispatch rules demand of one answer; empty when it holds.
std::string Violation(const ItemShape& shape, const Operation& op, ULONG length, const PropReply& reply) {
    // An item counts as carried unless basic support said NOT_FOUND, and an uncarried one must
    // answer NOT_FOUND to every request. A success must not claim more bytes than the buffer
    // holds. Basic support is exempt from the direction rules. A get or set in an unserved
    // direction must get INVALID_DEVICE_REQUEST, and a served one below the minimum must get
    // TOO_SMALL naming it: minimum 8 at length 7 must return 8.
    const bool carried = shape.status != STATUS_NOT_FOUND;
    if (!carried) {
        return reply.status == STATUS_NOT_FOUND ? "" : "an item the filter does not carry was not refused";
    }
    if (NT_SUCCESS(reply.status) && reply.returned > length) {
        return "returned more bytes than the buffer holds";
    }
    const bool served = (shape.access & op.flags) != 0;
    if (op.flags != KSPROPERTY_TYPE_BASICSUPPORT && !served &&
        reply.status != STATUS_INVALID_DEVICE_REQUEST) {
        return "a direction without a handler was not refused";
    }
    if (op.flags != KSPROPERTY_TYPE_BASICSUPPORT && served && length < shape.minimum &&
        (reply.status != STATUS_BUFFER_TOO_SMALL || reply.returned != shape.minimum)) {
        return "a buffer below the minimum was not refused with the minimum";
    }
    return "";
}

// The sweep writes every item: a store of its own keeps the user's settings out of it.
class ScratchStore {
  public:
    // The store is moved only when `wanted`, that is when no --registry is given. If mkdtemp
    // fails, the directory stays empty, the sweep runs against the store as it was, and the
    // destructor does nothing.
    explicit ScratchStore(bool wanted) {
        if (!wanted) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "kvcap-sweep-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_directory = pattern;
            kv::registry::SetStoreDirectory(m_directory);
        }
    }
    // Unloads everything before detaching and deleting the directory; the removal's error code is
    // ignored, so the destructor does not throw.
    ~ScratchStore() {
        if (!m_directory.empty()) {
            kv::registry::UnloadAll();
            kv::registry::SetStoreDirectory({});
            std::error_code ignored;
            std::filesystem::remove_all(m_directory, ignored);
        }
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

  private:
    std::filesystem::path m_directory;
};

}  // namespace

// Runs only on emu: devices. `store` is declared before `device`, so the scratch store is in place
// before the device starts and is destroyed only after the device object is gone.
Outcome RunPropSweep(const GlobalOptions& options) {
    if (options.device.rfind("emu:", 0) != 0) {
        return Outcome::Usage("prop sweep writes every item of the set: it runs on emulated devices only");
    }
    ScratchStore store(options.registry.empty());
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    Outcome outcome = device->StartOutcome();
    Json filtersJson = Json::array();
    Json violations = Json::array();
    std::map<std::string, unsigned long> tally;
    unsigned long requests = 0;
    std::string text;
    if (outcome.Ok()) {
        // The filter handles close at the end of this block, before device->Close() below.
        PropFilters filters;
        std::vector<ULONG> ids = KnownItems();
        // Appended last so every filter's report ends with the refusal of an item the set does not
        // have.
        ids.push_back(kUnknownItem);
        for (PropFilter& filter : filters.All()) {
            Json filterJson;
            filterJson["index"] = filter.index;
            filterJson["path"] = filter.path;
            if (!filter.set) {
                filterJson["set"] = nullptr;
                filtersJson.push_back(filterJson);
                Appendf(text, "filter %lu: no custom property set\n",
                        static_cast<unsigned long>(filter.index));
                continue;
            }
            filterJson["set"] = kv::guid::ToString(*filter.set);
            Appendf(text, "filter %lu %s\n", static_cast<unsigned long>(filter.index), filter.path.c_str());
            Json items = Json::array();
            for (const ULONG id : ids) {
                // The probed shape decides both which lengths are tried and which rules Violation
                // applies.
                const ItemShape shape = ProbeItem(filter.handle, *filter.set, id);
                Json item;
                item["id"] = id;
                item["name"] = ItemName(id);
                item["carried"] = shape.status != STATUS_NOT_FOUND;
                item["access"] = AccessText(shape.access);
                item["minimum"] = shape.minimum;
                Appendf(text, "%5lu %-36s %-7s %5lu", static_cast<unsigned long>(id), ItemName(id).c_str(),
                        AccessText(shape.access).c_str(), static_cast<unsigned long>(shape.minimum));
                for (const Operation& op : kOperations) {
                    Json answers = Json::array();
                    Appendf(text, " | %s", op.name);
                    for (const ULONG length : Lengths(shape.minimum)) {
                        // No value is passed, so each set writes a zero-filled buffer of that
                        // length.
                        const PropReply reply =
                            SendProperty(filter.handle, *filter.set, id, op.flags, length);
                        ++requests;
                        // Statuses are tallied by their hex text; std::map prints them in
                        // ascending order of that text.
                        ++tally[Hex32(static_cast<ULONG>(reply.status))];
                        Json answer;
                        answer["length"] = length;
                        answer["status"] = Hex32(static_cast<ULONG>(reply.status));
                        answer["returned"] = reply.returned;
                        answers.push_back(answer);
                        Appendf(text, " %lu:%s", static_cast<unsigned long>(length),
                                ShortStatus(reply.status).c_str());
                        if (const std::string broken = Violation(shape, op, length, reply); !broken.empty()) {
                            Json v = answer;
                            v["filter"] = filter.index;
                            v["id"] = id;
                            v["op"] = op.name;
                            v["rule"] = broken;
                            violations.push_back(v);
                        }
                    }
                    item[op.name] = answers;
                }
                text += "\n";
                items.push_back(item);
            }
            filterJson["items"] = items;
            filtersJson.push_back(filterJson);
        }
    }
    // Any failure from the start, the sweep or the close replaces the whole report.
    outcome = FirstFailure(outcome, device->Close());
    if (!outcome.Ok()) {
        return outcome;
    }
    Json out;
    out["status"] = Hex32(violations.empty() ? STATUS_SUCCESS : static_cast<ULONG>(STATUS_UNSUCCESSFUL));
    out["requests"] = requests;
    out["statuses"] = tally;
    out["violations"] = violations;
    out["filters"] = filtersJson;
    Appendf(text, "%lu requests:", requests);
    for (const auto& [status, count] : tally) {
        Appendf(text, " %s x %lu", status.c_str(), count);
    }
    Appendf(text, "; %zu broke a dispatch rule", violations.size());
    PrintResultAsIs(options, out, text);
    // The report prints in full first, so the violations can be read before the run counts as
    // failed.
    if (!violations.empty()) {
        return Outcome::Failed(STATUS_UNSUCCESSFUL, std::to_string(violations.size()) +
                                                        " answers broke a dispatch rule (see violations)");
    }
    return Outcome::Success();
}

}  // namespace kvcap
