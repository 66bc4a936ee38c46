// kvcap ctl --list | --get NAME | --set NAME=VALUE[,...] | --status.
#include "tools/kvcap/CtlCommand.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ks/KsStandardPinlessSets.h"
#include "platform/ks/KsStandardSets.h"
#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/Commands.h"
#include "tools/kvcap/CtlControls.h"
#include "tools/kvcap/PropRequests.h"
#include "tools/kvcap/StartedDevice.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

namespace client = kv::ks::client;

namespace {

// The first opened filter (and node) that answers the control.
std::optional<ControlRoute> FilterOf(PropFilters& filters, const Control& control) {
    // Each call walks the filter list again and sends probe requests. RunSet calls it once per
    // assignment, and RunStatusOf calls it once per control.
    return RouteOf(filters.All(), control);
}

// Standards and inputs print by name, and the lookups fall back to hex or "connector N" for
// unknown values. All other kinds print the value reinterpreted as unsigned, so a negative value
// shows as its unsigned 32-bit form.
std::string ValueText(const Control& control, LONG value) {
    switch (control.kind) {
        case ControlKind::Standard:
            return StandardName(static_cast<ULONG>(value));
        case ControlKind::Input:
            return ConnectorName(static_cast<ULONG>(value));
        default:
            return std::to_string(static_cast<ULONG>(value));
    }
}

// JSON gets the same name strings as ValueText for standards and inputs, and an unsigned number
// for every other kind.
Json ValueJson(const Control& control, LONG value) {
    if (control.kind == ControlKind::Standard || control.kind == ControlKind::Input) {
        return Json(ValueText(control, value));
    }
    return Json(static_cast<ULONG>(value));
}

Outcome RequestFailed(const std::string& what, NTSTATUS status) {
    return Outcome::Failed(status, what + ": " + StatusText(status));
}

// Lists only the controls some filter answers. Each row takes one of four layouts: a declared
// value list, a stepped range, the decoder standard without a range, or no range at all.
Outcome RunList(const GlobalOptions& options, PropFilters& filters) {
    Json controls = Json::array();
    std::string text = "name          filter  min     max     step  default  value\n";
    for (const Control& control : Controls()) {
        const auto filter = FilterOf(filters, control);
        if (!filter) {
            continue;
        }
        Json entry;
        entry["name"] = control.name;
        entry["filter"] = filter->filterIndex;
        if (filter->node) {
            entry["node"] = *filter->node;
        }
        LONG value = 0;
        // A failed read does not stop the listing. JSON records the status as value_status, and
        // the text column shows the status text.
        const NTSTATUS status = GetControl(*filter, control, &value);
        if (NT_SUCCESS(status)) {
            entry["value"] = ValueJson(control, value);
        } else {
            entry["value_status"] = Hex32(static_cast<ULONG>(status));
        }
        const std::string valueText = NT_SUCCESS(status) ? ValueText(control, value) : StatusText(status);
        const auto range = ReadDeclaredRange(*filter, control);
        // A declared value list wins over its derived bounds, so such controls show "one of ..."
        // rather than a minimum and maximum.
        if (range && !range->values.empty()) {
            std::string values;
            for (const LONG allowed : range->values) {
                values += (values.empty() ? "" : ",") + std::to_string(allowed);
            }
            entry["choices"] = values;
            if (range->defaultValue) {
                entry["default"] = *range->defaultValue;
            }
            Appendf(text, "%-13s %6lu  %-29s %-8s %s\n", control.name,
                    static_cast<unsigned long>(filter->filterIndex), ("one of " + values).c_str(),
                    range->defaultValue ? std::to_string(*range->defaultValue).c_str() : "-",
                    valueText.c_str());
        } else if (range) {
            entry["minimum"] = range->minimum;
            entry["maximum"] = range->maximum;
            entry["step"] = range->step;
            if (range->defaultValue) {
                entry["default"] = *range->defaultValue;
            }
            Appendf(text, "%-13s %6lu  %-7ld %-7ld %-5lu %-8s %s\n", control.name,
                    static_cast<unsigned long>(filter->filterIndex), static_cast<long>(range->minimum),
                    static_cast<long>(range->maximum), static_cast<unsigned long>(range->step),
                    range->defaultValue ? std::to_string(*range->defaultValue).c_str() : "-",
                    valueText.c_str());
        } else if (control.kind == ControlKind::Standard) {
            // ReadDeclaredRange gives nothing for the decoder standard, so its choices come from
            // the supported-standards mask in the decoder caps. If that request fails, the column
            // shows "one of" with no names.
            const StructReply caps =
                SendStruct(filter->handle, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS,
                           KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S));
            std::string names;
            if (NT_SUCCESS(caps.status)) {
                KSPROPERTY_VIDEODECODER_CAPS_S decoderCaps{};
                // SendStruct sizes the reply buffer from the requested length, so the bytes cover
                // the whole caps struct.
                std::memcpy(&decoderCaps, caps.bytes.data(), sizeof(decoderCaps));
                names = StandardNames(decoderCaps.StandardsSupported);
                entry["choices"] = names;
            }
            Appendf(text, "%-13s %6lu  %-38s %s\n", control.name,
                    static_cast<unsigned long>(filter->filterIndex), ("one of " + names).c_str(),
                    valueText.c_str());
        } else {
            // Inputs and frequencies have no declared range: the value alone.
            Appendf(text, "%-13s %6lu  %-38s %s\n", control.name,
                    static_cast<unsigned long>(filter->filterIndex), "", valueText.c_str());
        }
        controls.push_back(entry);
    }
    Json out;
    out["status"] = Hex32(STATUS_SUCCESS);
    out["controls"] = controls;
    // Drops the newline after the last row. The header line means text is never empty here.
    text.pop_back();
    PrintResultAsIs(options, out, text);
    return Outcome::Success();
}

Outcome RunGet(const GlobalOptions& options, PropFilters& filters, const std::string& name) {
    const Control* control = FindControl(name);
    if (control == nullptr) {
        return Outcome::Usage("ctl --get " + name + ": no such control (kvcap ctl --list names them)");
    }
    const auto filter = FilterOf(filters, *control);
    if (!filter) {
        return Outcome::NotSupported(name + ": no filter of the device carries this control");
    }
    LONG value = 0;
    // A failed read aborts --get, unlike --list, which reports the status and goes on.
    if (const NTSTATUS status = GetControl(*filter, *control, &value); !NT_SUCCESS(status)) {
        return RequestFailed("ctl --get " + name, status);
    }
    Json out;
    out["status"] = Hex32(STATUS_SUCCESS);
    out["name"] = name;
    out["value"] = ValueJson(*control, value);
    PrintResultAsIs(options, out, name + "=" + ValueText(*control, value));
    return Outcome::Success();
}

// One parsed NAME=VALUE: the table entry, the name as typed, and the value already converted to a
// standard bit, a connector type or a number.
struct Assignment {
    const Control* control;
    std::string name;
    LONG value;
};

// Every NAME=VALUE is checked before the first is sent.
Outcome ParseAssignments(const std::string& text, std::vector<Assignment>& assignments) {
    std::size_t start = 0;
    // The `<=` lets the loop reach the empty item after a trailing comma. That item has no '=', so
    // "brightness=5," and "a=1,,b=2" are rejected as usage errors.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            return Outcome::Usage("ctl --set " + item + ": expected NAME=VALUE");
        }
        const std::string name = item.substr(0, equals);
        const std::string valueText = item.substr(equals + 1);
        const Control* control = FindControl(name);
        if (control == nullptr) {
            return Outcome::Usage("ctl --set " + name + ": no such control (kvcap ctl --list names them)");
        }
        LONG value = 0;
        // Parse failures keep their own message, prefixed with the subcommand.
        if (Outcome parsed = ParseControlValue(*control, valueText, value); !parsed.Ok()) {
            parsed.reason = "ctl --set " + parsed.reason;
            return parsed;
        }
        // Repeated names are kept and later sent in order, so "hue=1,hue=2" leaves hue at 2 when
        // both sets succeed.
        assignments.push_back({control, name, value});
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return Outcome::Success();
}

// Sets the controls in the given order. It stops at the first control no filter answers or at the
// first failed set; sets already sent stay applied, and nothing is printed.
Outcome RunSet(const GlobalOptions& options, PropFilters& filters,
               const std::vector<Assignment>& assignments) {
    Json done = Json::array();
    std::string text;
    for (const Assignment& assignment : assignments) {
        const auto filter = FilterOf(filters, *assignment.control);
        if (!filter) {
            return Outcome::NotSupported(assignment.name + ": no filter of the device carries this control");
        }
        if (const NTSTATUS status = SetControl(*filter, *assignment.control, assignment.value);
            !NT_SUCCESS(status)) {
            return RequestFailed(
                "ctl --set " + assignment.name + "=" + ValueText(*assignment.control, assignment.value),
                status);
        }
        Json entry;
        entry["name"] = assignment.name;
        entry["value"] = ValueJson(*assignment.control, assignment.value);
        done.push_back(entry);
        text += assignment.name + "=" + ValueText(*assignment.control, assignment.value) + "\n";
    }
    Json out;
    out["status"] = Hex32(STATUS_SUCCESS);
    out["set"] = done;
    text.pop_back();
    PrintResultAsIs(options, out, text);
    return Outcome::Success();
}

Outcome RunStatusOf(const GlobalOptions& options, PropFilters& filters) {
    // The "standard" entry is in the control table, so this pointer is non-null, and its route
    // finds the decoder filter.
    const Control* standard = FindControl("standard");
    const auto filter = FilterOf(filters, *standard);
    if (!filter) {
        return Outcome::NotSupported("no filter of the device carries the video decoder");
    }
    LONG value = 0;
    if (const NTSTATUS status = GetControl(*filter, *standard, &value); !NT_SUCCESS(status)) {
        return RequestFailed("decoder standard", status);
    }
    // The standard comes from its own item. Line count and lock come from the decoder status item
    // on the same filter.
    const StructReply reply =
        SendStruct(filter->handle, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                   KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S));
    if (!NT_SUCCESS(reply.status)) {
        return RequestFailed("decoder status", reply.status);
    }
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    std::memcpy(&status, reply.bytes.data(), sizeof(status));
    Json out;
    out["status"] = Hex32(STATUS_SUCCESS);
    out["standard"] = StandardName(static_cast<ULONG>(value));
    out["lines"] = status.NumberOfLines;
    // SignalLocked is reported as a raw hex word rather than as a boolean.
    out["locked"] = Hex32(status.SignalLocked);
    std::string text;
    Appendf(text, "decoder: standard %s, %lu lines, lock word %s",
            StandardName(static_cast<ULONG>(value)).c_str(), static_cast<unsigned long>(status.NumberOfLines),
            Hex32(status.SignalLocked).c_str());
    // The tuner's status where the device has one.
    const Control* frequency = FindControl("frequency");
    // Without a tuner the output is the decoder line alone. A tuner whose status request fails
    // fails the whole command, even though the decoder part succeeded.
    if (const auto tuner = FilterOf(filters, *frequency)) {
        const StructReply tunerReply = SendStruct(tuner->handle, PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS,
                                                  KSPROPERTY_TYPE_GET, sizeof(KSPROPERTY_TUNER_STATUS_S));
        if (!NT_SUCCESS(tunerReply.status)) {
            return RequestFailed("tuner status", tunerReply.status);
        }
        KSPROPERTY_TUNER_STATUS_S tunerStatus{};
        std::memcpy(&tunerStatus, tunerReply.bytes.data(), sizeof(tunerStatus));
        Json tunerJson;
        tunerJson["frequency"] = tunerStatus.CurrentFrequency;
        tunerJson["signal_strength"] = tunerStatus.SignalStrength;
        tunerJson["busy"] = tunerStatus.Busy;
        out["tuner"] = tunerJson;
        Appendf(text, "\ntuner: %lu Hz, signal strength %lu, busy %lu",
                static_cast<unsigned long>(tunerStatus.CurrentFrequency),
                static_cast<unsigned long>(tunerStatus.SignalStrength),
                static_cast<unsigned long>(tunerStatus.Busy));
    }
    PrintResultAsIs(options, out, text);
    return Outcome::Success();
}

}  // namespace

// The excludes pairs keep the four options apart, and require_option(1) makes one of them
// required.
CLI::App* AddCtlCommand(CLI::App& app, CtlArgs& args) {
    CLI::App* ctl =
        app.add_subcommand("ctl", "Start the device and list, get or set its standard controls by name");
    auto* list =
        ctl->add_flag("--list", args.list, "Every control with range, step, default and current value");
    auto* get = ctl->add_option("--get", args.get, "Print one control: NAME (brightness, standard, ...)");
    auto* set = ctl->add_option(
        "--set", args.set,
        "Set controls: NAME=VALUE[,NAME=VALUE] (standard by name: NTSC-M, PAL-B, ...; volume and "
        "mute set every channel)");
    auto* status =
        ctl->add_flag("--status", args.status,
                      "The decoder's standard, line count and lock; the tuner's frequency and signal");
    list->excludes(get, set, status);
    get->excludes(set, status);
    set->excludes(status);
    ctl->require_option(1);
    return ctl;
}

// Assignments are parsed before the device starts, so a malformed --set fails as a usage error
// without touching the device.
Outcome RunCtl(const GlobalOptions& options, const CtlArgs& args) {
    std::vector<Assignment> assignments;
    if (!args.set.empty()) {
        if (Outcome parsed = ParseAssignments(args.set, assignments); !parsed.Ok()) {
            return parsed;
        }
    }
    Outcome failure;
    auto device = StartedDevice::StartForClientCalls(options, failure);
    if (!device) {
        return failure;
    }
    // Close still runs when the start outcome or the command fails. Its result is combined with
    // the command's outcome by FirstFailure.
    Outcome outcome = device->StartOutcome();
    if (outcome.Ok()) {
        // Constructed only after the device reports a good start. Every Run function routes
        // controls through this object.
        PropFilters filters;
        if (args.list) {
            outcome = RunList(options, filters);
        } else if (args.status) {
            outcome = RunStatusOf(options, filters);
        } else if (!args.get.empty()) {
            outcome = RunGet(options, filters, args.get);
        } else {
            // None of the other three is set, so --set is the option given, and its assignments
            // were parsed above.
            outcome = RunSet(options, filters, assignments);
        }
    }
    return FirstFailure(outcome, device->Close());
}

}  // namespace kvcap
