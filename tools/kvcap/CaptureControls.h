// kvcap capture --ctl NAME=VALUE@SECONDS: control changes made at given seconds of a running
// capture, in the capturing process, through the same requests as kvcap ctl.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/CtlControls.h"
#include "tools/kvcap/Outcome.h"
#include "tools/kvcap/PropRequests.h"

namespace kvcap {

class CaptureControls {
  public:
    // Reads every NAME=VALUE@SECONDS; a wrong one is a usage error before the device starts.
    static Outcome Parse(const std::vector<std::string>& texts, CaptureControls& controls);

    bool Empty() const { return m_changes.empty(); }
    // Opens the started device's filters and finds each control's filter.
    Outcome Open();
    // Makes every change whose second has come (`elapsed` in 100-ns units of capture time), in the
    // order given; the first refused change ends the capture.
    Outcome Apply(LONGLONG elapsed);
    // Closes the filters Open opened (before the device goes).
    void Close() { m_filters.reset(); }
    // Each change with the time it was asked for and made, for the capture's report.
    Json Report() const;

  private:
    struct Change {
        const Control* control = nullptr;
        std::string text;  // NAME=VALUE as given
        LONG value = 0;
        LONGLONG at = 0;  // 100-ns units
        std::optional<LONGLONG> madeAt;
        std::optional<ControlRoute> route;
    };
    std::vector<Change> m_changes;
    std::unique_ptr<PropFilters> m_filters;
};

}  // namespace kvcap
