// The launch sequence: read and check the tool details, start the tool (or
// hand an .html page to the browser), start the companion service, end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace varlo {

// The companion service, started by bare name after the tool.
inline constexpr std::string_view kServiceProgram = "veld-launcher-service";

// Returns the companion service's five arguments: a request to check for an
// update of the feature `featureId`.
std::vector<std::string> serviceArguments(const std::string& featureId);

// Runs the whole sequence with the launcher's own arguments (without its
// program name), which go to the tool. Returns the exit status: 1 when the
// tool details cannot be read or a field is blank, else 0, whether or not the
// children could be started (a child that could not be is logged).
int runLauncher(Platform& platform, const std::vector<std::string>& forwardedArguments);

}  // namespace varlo
