// The settings listing for tools, walked from the settings table.
#include "driver/core/SettingsCatalog.h"

#include <strings.h>
#include <cstdio>

#include "driver/core/SettingsTable.h"

namespace {

// Timing rows are read through LONG so that negative values stay negative. Wide rows go through
// the 64-bit accessor. All other rows stay unsigned, so 0xFFFFFFFF lists as 4294967295. The timing
// test comes first, so a timing row is never read as wide. The processor word keeps only its low
// 16 bits.
long long DisplayValue(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index) {
    if (row.Scheme == SETTING_SCHEME::TimingSlot) {
        return static_cast<LONG>(GetSettingField(settings, row, index));
    }
    if (row.Flags & SETTING_FLAG_WIDE) {
        return static_cast<long long>(GetSettingFieldWide(settings, row, index));
    }
    ULONG value = GetSettingField(settings, row, index);
    if (row.Flags & SETTING_FLAG_PROCESSOR_WORD) {
        value &= 0xFFFF;
    }
    return value;
}

// Tuner blocks and audio lines are listed value by value under their full names.
void VisitSingles(const CDeviceSettings& settings, const SETTING_ROW& row, ULONG index,
                  const std::function<void(const SettingView&)>& visit) {
    char name[SETTING_NAME_MAX];
    FormatSettingName(row, index, false, name);
    // The scheme is always DeviceWide, even for tuner rows and audio lines, because each value
    // here is its own entry under its full name.
    visit(SettingView{.name = name,
                      .scheme = SettingScheme::DeviceWide,
                      .persistent = row.Kind == SETTING_KIND::Persistent,
                      .values = {DisplayValue(settings, row, index)}});
}

void VisitArray(const CDeviceSettings& settings, const SETTING_ROW& row, SettingScheme scheme,
                const std::function<void(const SettingView&)>& visit) {
    // Produces one entry under the base name, with one value per index in index order.
    SettingView view{
        .name = row.Name, .scheme = scheme, .persistent = row.Kind == SETTING_KIND::Persistent, .values = {}};
    for (ULONG index = 0; index < SettingCount(row); ++index) {
        view.values.push_back(DisplayValue(settings, row, index));
    }
    visit(view);
}

// Every name the device reads, in load order.
template <typename Visit>
void ForEachReadName(Visit&& visit) {
    const SETTINGS_TABLE& table = GetSettingsTable();
    char name[SETTING_NAME_MAX];
    // The name buffer is reused for every visit, so visit must copy any name it keeps. A row with
    // a fallback yields two names per index; the fallback gets the letter 'A' + index, so index 2
    // gives ...CH01InfoPropertyC.
    const auto visitRow = [&](const SETTING_ROW& row) {
        for (ULONG index = 0; index < SettingCount(row); ++index) {
            FormatSettingName(row, index, false, name);
            visit(name);
            if (row.FallbackName != nullptr) {
                std::snprintf(name, sizeof(name), "%s%c", row.FallbackName, static_cast<char>('A' + index));
                visit(name);
            }
        }
    };
    for (const auto rows : {table.StartRows, table.TunerRows, table.DeviceRows, table.TimingRows,
                            table.ChannelRows, table.StreamRows}) {
        for (const SETTING_ROW& row : rows) {
            visitRow(row);
        }
    }
}

}  // namespace

// Lists the start rows at index 0, then the tuner rows grouped by tuner (every row of tuner 0
// before tuner 1), then the other groups in table order.
void ForEachSetting(const CDeviceSettings& settings, const std::function<void(const SettingView&)>& visit) {
    const SETTINGS_TABLE& table = GetSettingsTable();
    for (const SETTING_ROW& row : table.StartRows) {
        VisitSingles(settings, row, 0, visit);
    }
    for (ULONG tuner = 0; tuner < SETTING_TUNERS; ++tuner) {
        for (const SETTING_ROW& row : table.TunerRows) {
            VisitSingles(settings, row, tuner, visit);
        }
    }
    for (const SETTING_ROW& row : table.DeviceRows) {
        for (ULONG index = 0; index < SettingCount(row); ++index) {
            VisitSingles(settings, row, index, visit);
        }
    }
    for (const SETTING_ROW& row : table.TimingRows) {
        VisitArray(settings, row, SettingScheme::TimingSlot, visit);
    }
    for (const SETTING_ROW& row : table.ChannelRows) {
        VisitArray(settings, row, SettingScheme::PerChannel, visit);
    }
    for (const SETTING_ROW& row : table.StreamRows) {
        VisitArray(settings, row, SettingScheme::PerStream, visit);
    }
}

bool FindSettingName(const char* registryName) {
    bool found = false;
    // Compares without regard to case and walks every name even after a match; once a match is
    // found, the || skips the remaining comparisons.
    ForEachReadName([&](const char* name) { found = found || strcasecmp(name, registryName) == 0; });
    return found;
}
