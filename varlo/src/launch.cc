#include "launch.h"

#include "log.h"
#include "tool_details.h"

namespace varlo {
namespace {

// Tells whether the entry point is a page for the browser: it ends with
// exactly ".html", compared byte for byte, so ".HTML" and ".htm" are programs.
bool isHtmlPage(std::string_view entryPoint) { return entryPoint.ends_with(".html"); }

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

  // Start failures are ignored throughout: the launcher has no one to tell.
  if (isHtmlPage(details.EntryPoint)) {
    (void)platform.start(platform.browserHandOff(details.EntryPoint));
  } else {
    if (!forwardedArguments.empty()) {
      addLogs(platform, startingMessage(details.EntryPoint, forwardedArguments));
    }
    (void)platform.start({details.EntryPoint, forwardedArguments,
                          directoryOf(platform.pathStyle(), details.EntryPoint)});
  }
  (void)platform.start(
      {std::string(kServiceProgram), serviceArguments(details.FeatureID), std::string()});
  return 0;
}

}  // namespace varlo
