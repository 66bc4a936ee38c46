/*
 * Turns --ctl NAME=VALUE@SECONDS texts into changes sorted by time, finds the filter that carries
 * each control once the device has started, and makes each change when the capture's elapsed time
 * reaches it. Parse runs first, then Open, which must succeed before Apply because Apply
 * dereferences the route that only Open fills in; Close drops the filters. Each change is made at
 * most once, with madeAt marking it, and Report lists every change with both of its times in
 * seconds.
 */
#include "tools/kvcap/CaptureControls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tools/kvcap/CommandText.h"
#include "tools/kvcap/StatusNames.h"

namespace kvcap {

Outcome CaptureControls::Parse(const std::vector<std::string>& texts, CaptureControls& controls) {
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        const std::size_t at = text.rfind('@');
        if (equals == std::string::npos || at == std::string::npos || at < equals) {
            return Outcome::Usage("--ctl " + text + ": expected NAME=VALUE@SECONDS");
        }
        Change change;
        const std::string name = text.substr(0, equals);
        change.control = FindControl(name);
        if (change.control == nullptr) {
            return Outcome::Usage("--ctl " + name + ": no such control (kvcap ctl --list names them)");
        }
        // text keeps NAME=VALUE without the time, in the form that the messages and the report
        // show.
        change.text = text.substr(0, at);
        if (Outcome parsed =
                ParseControlValue(*change.control, text.substr(equals + 1, at - equals - 1), change.value);
            !parsed.Ok()) {
            parsed.reason = "--ctl " + parsed.reason;
            return parsed;
        }
        const std::string secondsText = text.substr(at + 1);
        char* end = nullptr;
        const double seconds = std::strtod(secondsText.c_str(), &end);
        if (secondsText.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
            seconds > 1e6) {
            return Outcome::Usage("--ctl " + text + ": SECONDS must be a number from 0 to 1000000");
        }
        // Seconds become 100-ns units: 2.5 gives 25000000.
        change.at = static_cast<LONGLONG>(seconds * 1e7);
        controls.m_changes.push_back(change);
    }
    // Made in time order; changes at the same second keep the order given.
    std::stable_sort(controls.m_changes.begin(), controls.m_changes.end(),
                     [](const Change& a, const Change& b) { return a.at < b.at; });
    return Outcome::Success();
}

Outcome CaptureControls::Open() {
    if (m_changes.empty()) {
        return Outcome::Success();
    }
    m_filters = std::make_unique<PropFilters>();
    for (Change& change : m_changes) {
        change.route = RouteOf(m_filters->All(), *change.control);
        if (!change.route) {
            return Outcome::NotSupported(std::string("--ctl ") + change.control->name +
                                         ": no filter of the device carries this control");
        }
    }
    return Outcome::Success();
}

Outcome CaptureControls::Apply(LONGLONG elapsed) {
    for (Change& change : m_changes) {
        if (change.madeAt || change.at > elapsed) {
            continue;
        }
        // The change is marked as made before the request goes out, so a refused change is not
        // tried again on a later call.
        change.madeAt = elapsed;
        if (const NTSTATUS status = SetControl(*change.route, *change.control, change.value);
            !NT_SUCCESS(status)) {
            return Outcome::Failed(status,
                                   "--ctl " + change.text + ": the device refused it: " + StatusText(status));
        }
    }
    return Outcome::Success();
}

Json CaptureControls::Report() const {
    Json changes = Json::array();
    for (const Change& change : m_changes) {
        Json entry;
        entry["set"] = change.text;
        // Converted back to seconds, so 25000000 reads as 2.5.
        entry["at"] = static_cast<double>(change.at) / 1e7;
        if (change.madeAt) {
            entry["made_at"] = static_cast<double>(*change.madeAt) / 1e7;
        }
        changes.push_back(entry);
    }
    return changes;
}

}  // namespace kvcap
