// How `settings --set` names a value: the registry name as the driver reads it, or the plain name
// of a per-channel, per-stream or timing-slot setting with an index (NAME[3], NAME:3).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/kvcap/DriverModule.h"
#include "tools/kvcap/Outcome.h"

namespace kvcap {

struct SettingName {
    std::string base;  // the registry base name, in the driver's spelling
    ULONG count = 1;   // values under it: 1, or one per index
    char first = 'A';  // the index character of index 0
};

class SettingNames {
  public:
    // Every name the driver reads, from the module's catalogue.
    explicit SettingNames(const DriverModule& module);
    // The registry name `text` stands for; nothing, with `failure` saying why, when none.
    std::optional<std::string> Resolve(const std::string& text, Outcome& failure) const;

  private:
    const SettingName* FindBase(const std::string& name) const;
    std::vector<SettingName> m_names;
};

}  // namespace kvcap
