// A file dialog as a page asks for it: whoever runs the pages answers with a path (a window layer
// from the user, a tool from its command line, a test directly) or with nothing (cancelled).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kv::proppage {

struct FileRequest {
    bool save = false;        // a save dialog, else an open dialog
    std::string title;        // "Load INI File", "Open EDID File", ...
    std::string filterName;   // "Configuration  File (*.ini;)"
    std::string pattern;      // "*.ini;"
    std::string defaultExt;   // appended to a name without extension ("INI"); empty: none
    std::string initialDir;   // as the page names it ("D:\\" at first, then the last choice)
    std::string initialFile;  // the name already in the row, if any
    bool mustExist = false;   // the file (open) or its folder (save) must exist
};

using FileChooser = std::function<std::optional<std::string>(const FileRequest& request)>;

}  // namespace kv::proppage
