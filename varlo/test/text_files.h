// Whole-file reads and writes for the launcher's process tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Reads a whole file; empty when it cannot be opened.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes a whole file.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
