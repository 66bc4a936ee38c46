// kvcap compliance: the property sets of every filter of the device checked group by group.
#pragma once

#include "tools/kvcap/DeviceSession.h"

namespace CLI {
class App;
}

namespace kvcap {

CLI::App* AddComplianceCommand(CLI::App& app);
Outcome RunCompliance(const GlobalOptions& options);

}  // namespace kvcap
