#include "launch.h"

#include "log.h"
#include "tool_details.h"

namespace varlo {
namespace {

// Tells whether the entry point is a page for the browser: it ends with
// exactly ".html", compared byte for byte, so ".HTML" and ".htm" are programs.
bool isHtmlPage(std::string_view entryPoint) { return entryPoint.ends_with(".html"); }

// Starts one child. A start that fails is logged with the program and the
// reason, so that a windowless launcher's failure is seen somewhere; the exit
// status stays as it is and the sequence goes on.
void startChild(Platform& platform, const Command& command) {
  const Status started = platform.start(command);
  if (!started.ok()) addLogs(platform, startFailureMessage(command.program, started.error()));
}

}  // namespace

std::vector<std::string> serviceArguments(const std::string& featureId) {
  return {"-featureid", featureId, "-notification", "-kitbay.service", "checkUpdate " + featureId};
}

int runLauncher(Platform& platform, const std::vector<std::string>& forwardedArguments) {
  const Result<ToolDetails> read = readToolDetails(platform);
  if (!read.ok()) {
    addLogs(platform, "Error reading tool details from JSON file.");
    return 1;
  }
  const ToolDetails& details = read.value();
  const Status valid = validateToolDetails(details);
  if (!valid.ok()) {
    addLogs(platform,
            "Details missing in tool-details.json. Kindly Update the required information and "
            "re-try.");
    addLogs(platform, valid.error());
    return 1;
  }

  if (isHtmlPage(details.EntryPoint)) {
    startChild(platform, platform.browserHandOff(details.EntryPoint));
  } else {
    if (!forwardedArguments.empty()) {
      addLogs(platform, startingMessage(details.EntryPoint, forwardedArguments));
    }
    startChild(platform, {details.EntryPoint, forwardedArguments,
                          directoryOf(platform.pathStyle(), details.EntryPoint)});
  }
  startChild(platform,
             {std::string(kServiceProgram), serviceArguments(details.FeatureID), std::string()});
  return 0;
}

}  // namespace varlo
