// Decodes tool details texts for the property test (decoder_property_test.py):
// reads one text per line of standard input, as hex, and writes one line per
// text: "error", or "ok " and the four fields as hex, separated by commas.
#include <iostream>
#include <string>

#include "hex.h"
#include "tool_details.h"

namespace {

// Turns hex pairs back into bytes; the input comes from the test, well formed.
std::string unhex(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const varlo::Result<varlo::ToolDetails> decoded = varlo::decodeToolDetails(unhex(line));
    if (!decoded.ok()) {
      std::cout << "error\n";
      continue;
    }
    const varlo::ToolDetails& d = decoded.value();
    std::cout << "ok " << hex(d.ToolName) << ',' << hex(d.FeatureID) << ',' << hex(d.Version) << ','
              << hex(d.EntryPoint) << '\n';
  }
  return std::cout ? 0 : 1;
}
