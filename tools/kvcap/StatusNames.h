// Readable names of the status codes the tool reports.
#pragma once

#include <string>

#include "platform/kernel/NtStatus.h"

namespace kvcap {

// "STATUS_SUCCESS", or the hex code when the name is not known.
std::string StatusName(NTSTATUS status);
// "STATUS_IO_TIMEOUT (0xC00000B5)".
std::string StatusText(NTSTATUS status);

}  // namespace kvcap
