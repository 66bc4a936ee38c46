// Fontconfig keeps its font cache until the process ends: under the leak checker that is reported as
// lost memory that is not ours. Included once per program that draws with Qt.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
