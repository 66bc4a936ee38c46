// The dialog templates of the pages, laid out from the page models' control lists, as the
// module registers them with the window layer.
#pragma once

#include "platform/ui/Resources.h"

namespace kv::proppage {

// The module's resources: dialogs 1110 (container), 19003 (device), 19006 (receiver), 19004
// (driver), 19008 (encoder) and the title string 1 in the English, simplified- and
// traditional-Chinese tables. Built once.
const ResourceTable& PageResources();

std::u16string Utf16(const std::string& text);
std::string Utf8(const std::u16string& text);

}  // namespace kv::proppage
