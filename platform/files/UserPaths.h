// Where the paths a page names land on this machine. Pages were written for drive-letter paths
// ("C:\HDMI_EDID_R.BIN", a "D:\" start folder); each drive letter maps to a directory the user can
// choose with KV_DRIVE_<LETTER> (e.g. KV_DRIVE_D=/srv/configs), by default
// $XDG_DATA_HOME/kv3817/drive_<letter> (~/.local/share/kv3817/drive_<letter> without XDG_DATA_HOME).
// Any other path is a path of this machine, relative ones to the working directory.
#pragma once

#include <string>
#include <string_view>

namespace kv::files {

// The directory drive `letter` maps to (created when missing, best effort).
std::string DriveDirectory(char letter);

// The native path of `path` (UTF-8): "X:\a\b" and "X:/a/b" become DriveDirectory(X) + "/a/b";
// anything else is returned unchanged.
std::string NativePath(std::string_view path);
std::string NativePath(std::u16string_view path);

// UTF-8 <-> UTF-16 as the platform's wide calls carry text; broken sequences become U+FFFD.
std::u16string Widen(std::string_view text);
std::string Narrow(std::u16string_view text);

}  // namespace kv::files
