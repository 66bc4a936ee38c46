// What the driver and encoder pages record for the settings file every second, and what an
// import shows on them and writes to the driver.
#pragma once

#include "proppage/IniSettings.h"
#include "proppage/ItemPort.h"
#include "proppage/PageModel.h"

namespace kv::proppage {

void RecordDriverPage(Dialog& page);
void RecordEncoderPage(Dialog& page);

void ApplyIniToDriverPage(Dialog& page, ItemPort& items, const IniRecord& record);
void ApplyIniToEncoderPage(Dialog& page, ItemPort& items, const IniRecord& record);

}  // namespace kv::proppage
