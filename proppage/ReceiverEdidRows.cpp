// The receiver page's EDID rows: the file each row names, chosen with its "..." dialog, and the
// "<" that moves the image between that file and the device.
#include <utility>
#include <vector>

#include "proppage/ReceiverPage.h"

namespace kv::proppage {

ReceiverPage::EdidRow* ReceiverPage::RowOf(EdidConnector connector, bool write) {
    for (EdidRow& row : m_rows) {
        if (row.connector == connector && row.write == write) {
            return &row;
        }
    }
    return nullptr;
}

void ReceiverPage::BrowseRow(EdidRow& row) {
    if (!Shared().chooseFile) {
        return;
    }
    FileRequest request;
    request.save = !row.write;
    request.title = row.write ? "Open EDID File" : "Save EDID File";
    request.filterName = "Binary File (*.bin;)";
    request.pattern = "*.BIN;";
    request.defaultExt = row.write ? "" : "BIN";
    request.initialDir = row.folder;
    request.initialFile = row.path;
    request.mustExist = true;
    const auto chosen = Shared().chooseFile(request);
    if (!chosen) {
        return;
    }
    row.path = *chosen;
    row.folder = *chosen;
    Model().SetText(row.edit, row.path);
}

EdidResult ReceiverPage::RunRow(EdidRow& row) {
    Dialog& d = Model();
    // The row's kind of button is disabled while the bytes go back and forth; each gets back the
    // state it had (the template keeps some of them disabled).
    std::vector<std::pair<int, bool>> buttons;
    for (const EdidRow& other : m_rows) {
        if (other.write == row.write) {
            buttons.emplace_back(other.apply, d.At(other.apply).enabled);
            d.Enable(other.apply, false);
        }
    }
    PageSignals& signals = Shared().signals;
    EdidResult result = row.write ? WriteEdidImage(Items(), signals, row.connector, row.path)
                                  : ReadEdidImage(Items(), signals, row.connector, row.path);
    for (const auto& [id, enabled] : buttons) {
        d.Enable(id, enabled);
    }
    switch (result.kind) {
        case EdidResult::Kind::Matched:
            signals.notices.push_back({"Updated EDID successfully !", "SUCCESS", 0x0});
            break;
        case EdidResult::Kind::Mismatch:
            signals.notices.push_back({"Updated EDID failed !", "FAIL", 0x30});
            break;
        case EdidResult::Kind::Saved:
            if (!result.checksumsValid) {
                signals.Debug(result.message);
            }
            break;
        case EdidResult::Kind::FileError:
        case EdidResult::Kind::BadImage:
            signals.Debug(result.message);
            signals.notices.push_back({result.message, "EDID", 0x10});
            break;
    }
    return result;
}

EdidResult ReceiverPage::WriteEdid(EdidConnector connector, const std::string& path) {
    EdidRow* row = RowOf(connector, true);
    row->path = path;
    Model().SetText(row->edit, path);
    return RunRow(*row);
}

EdidResult ReceiverPage::ReadEdid(EdidConnector connector, const std::string& path) {
    EdidRow* row = RowOf(connector, false);
    row->path = path;
    Model().SetText(row->edit, path);
    return RunRow(*row);
}

}  // namespace kv::proppage
