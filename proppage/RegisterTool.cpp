/*
 * Turns clicks on the hidden register and I2C debug group into writes and reads of the maintenance
 * items 950-956. AddControls builds every control hidden and Show later reveals all but the "NONE"
 * button. OnCommand first collects the edits a button needs and parses each as strict hexadecimal,
 * then touches items only when all of them parse. It then rewrites the edits in eight-digit form
 * and logs the values both as signed decimals and as the edit text.
 */
#include "proppage/RegisterTool.h"

#include <cstdio>
#include <string>

namespace kv::proppage {

namespace {

// The five edits in the order AddControls creates them and Show reveals them.
constexpr int kEdits[] = {RegisterTool::kIndex, RegisterTool::kValue, RegisterTool::kSlave,
                          RegisterTool::kSub, RegisterTool::kData};
// Order must match the captions array in AddControls, which is indexed in parallel with this one.
constexpr int kButtons[] = {RegisterTool::kI2cRead, RegisterTool::kI2cWrite, RegisterTool::kRegRead,
                            RegisterTool::kRegWrite};

// Zero-padded upper-case hexadecimal, e.g. 0x1A gives "0000001A".
std::string Hex8(ULONG value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

// 1 to 8 hexadecimal digits, nothing else: a typo must not become register 0.
bool ParseHex(const std::string& text, ULONG& value) {
    // Eight hexadecimal digits fill at most 32 bits, so the shifts below cannot push digits out of
    // a 32-bit value.
    if (text.empty() || text.size() > RegisterTool::kMaxDigits) {
        return false;
    }
    ULONG parsed = 0;
    for (char c : text) {
        ULONG digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<ULONG>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<ULONG>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<ULONG>(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit shifts in four bits, e.g. "1aF" gives 0x1, then 0x1A, then 0x1AF (431).
        parsed = (parsed << 4) | digit;
    }
    // The caller's value is written only on success, so a rejected text leaves it unchanged.
    value = parsed;
    return true;
}

// "%d" of the value as the debug lines print it.
std::string Dec(ULONG value) {
    // The value goes through a signed LONG, so the text is signed as "%d" would print it.
    return std::to_string(static_cast<LONG>(value));
}

}  // namespace

void RegisterTool::AddControls(Dialog& dialog) {
    // Every control starts hidden; only Show makes any of them visible.
    dialog.Add(kGroup, ControlKind::GroupBox, "REG DEBUG: ").visible = false;
    for (int id : kEdits) {
        dialog.Add(id, ControlKind::Edit, "00000000").visible = false;
    }
    const char* captions[] = {"READ", "WRITE", "READ", "WRITE"};
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        dialog.Add(kButtons[i], ControlKind::Button, captions[i]).visible = false;
    }
    // "NONE" is not in kButtons, so Show never reveals it.
    dialog.Add(kMcuUpdate, ControlKind::Button, "NONE").visible = false;
    // Each tooltip lists the items a button writes, then the item it reads or finally writes.
    dialog.At(kRegRead).tooltip = "950 => 952";
    dialog.At(kRegWrite).tooltip = "950, 951 => 952";
    dialog.At(kI2cRead).tooltip = "953, 954 => 956";
    dialog.At(kI2cWrite).tooltip = "953, 954, 955 => 956";
}

void RegisterTool::Show(Dialog& dialog) {
    dialog.At(kGroup).visible = true;
    for (int id : kEdits) {
        dialog.At(id).visible = true;
    }
    for (int id : kButtons) {
        dialog.At(id).visible = true;
    }
}

bool RegisterTool::OnCommand(int id, Dialog& d, ItemPort& items, PageSignals& signals) {
    // This button only logs; it writes no item.
    if (id == kMcuUpdate) {
        signals.Debug("MCU FORCE UPDATE MODE ENABLE!!!");
        return true;
    }
    // Edit ids the clicked button needs, at most three (I2C write uses slave, sub and data).
    int used[3] = {};
    size_t count = 0;
    switch (id) {
        case kRegRead:
            used[count++] = kIndex;
            break;
        case kRegWrite:
            used[count++] = kIndex;
            used[count++] = kValue;
            break;
        case kI2cRead:
            used[count++] = kSlave;
            used[count++] = kSub;
            break;
        case kI2cWrite:
            used[count++] = kSlave;
            used[count++] = kSub;
            used[count++] = kData;
            break;
        // False lets the caller offer the id to other handlers.
        default:
            return false;
    }
    ULONG values[3] = {};
    // All inputs are parsed before any item is touched, so one bad edit aborts the whole operation
    // with no partial write.
    for (size_t i = 0; i < count; ++i) {
        if (!ParseHex(d.Text(used[i]), values[i])) {
            // The logged text is cut to 32 characters; a beep is also queued.
            signals.Debug("REG DEBUG : \"" + d.Text(used[i]).substr(0, 32) +
                          "\" is not a hexadecimal number of 1 to 8 digits, nothing sent");
            signals.beeps.push_back({523, 100});
            return true;
        }
    }
    // Puts the parsed value back in canonical form, e.g. "ff" becomes "000000FF".
    auto show = [&](int edit, ULONG value) { d.SetText(edit, Hex8(value)); };
    switch (id) {
        case kRegRead: {
            const ULONG index = values[0];
            // 950 is written before 952 is read, the order the tooltip gives.
            WriteItem(items, 950, index);
            ULONG value = 0;
            ReadItem(items, 952, value);
            signals.Debug("REG_READ : nIndex : " + Dec(index) + ", nValue : " + Dec(value));
            show(kIndex, index);
            show(kValue, value);
            // This second line logs the reformatted edit text, not the numbers.
            signals.Debug("REG_READ : szIndex : " + d.Text(kIndex) + ", szValue : " + d.Text(kValue));
            break;
        }
        case kRegWrite: {
            const ULONG index = values[0];
            const ULONG value = values[1];
            signals.Debug("REG_WRITE : nIndex : " + Dec(index) + ", nValue : " + Dec(value));
            WriteItem(items, 950, index);
            // The value goes to both 951 and 952, after the index in 950.
            WriteItem(items, 951, value);
            WriteItem(items, 952, value);
            show(kIndex, index);
            show(kValue, value);
            signals.Debug("REG_WRITE : szIndex : " + d.Text(kIndex) + ", szValue : " + d.Text(kValue));
            break;
        }
        case kI2cRead: {
            const ULONG slave = values[0];
            const ULONG sub = values[1];
            WriteItem(items, 953, slave);
            WriteItem(items, 954, sub);
            ULONG data = 0;
            // 956 is read only after slave and sub are in 953 and 954.
            ReadItem(items, 956, data);
            show(kSlave, slave);
            show(kSub, sub);
            show(kData, data);
            signals.Debug("I2C_READ : nSlave : " + Dec(slave) + ", nSub : " + Dec(sub) +
                          ", nData : " + Dec(data));
            signals.Debug("I2C_READ : szSlave : " + d.Text(kSlave) + ", szSub : " + d.Text(kSub) +
                          ", szData : " + d.Text(kData));
            break;
        }
        case kI2cWrite: {
            const ULONG slave = values[0];
            const ULONG sub = values[1];
            const ULONG data = values[2];
            signals.Debug("I2C_WRITE : nSlave : " + Dec(slave) + ", nSub : " + Dec(sub) +
                          ", nData : " + Dec(data));
            WriteItem(items, 953, slave);
            WriteItem(items, 954, sub);
            WriteItem(items, 955, data);
            // The data goes to both 955 and 956, after slave and sub.
            WriteItem(items, 956, data);
            show(kSlave, slave);
            show(kSub, sub);
            show(kData, data);
            signals.Debug("I2C_WRITE : szSlave : " + d.Text(kSlave) + ", szSub : " + d.Text(kSub) +
                          ", szData : " + d.Text(kData));
            break;
        }
        default:
            break;
    }
    // True for all four buttons, including the parse-failure path above.
    return true;
}

}  // namespace kv::proppage
