// Helpers of the package and zip tests: shell commands and packages written by the
// independent writer script tests/vfs/dnpkg_writer.py.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/TestSupport.h"

// Runs the command and answers its standard output; raises when it fails.
inline std::string RunCommand(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command);
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Writes the package described by the JSON text (see the script) into Folder/Name and
// answers its full name.
inline std::string WritePackage(const std::filesystem::path& Folder, const std::string& Name,
                                const std::string& Description) {
  std::filesystem::create_directories((Folder / Name).parent_path());
  std::string layout = (Folder / (Name + ".layout.json")).string();
  testsupport::WriteFile(layout, Description);
  std::string out = (Folder / Name).string();
  RunCommand(testsupport::Python() + " " + ShellQuote((testsupport::SourceDir() / "tests/vfs/dnpkg_writer.py").string()) +
             " " + ShellQuote(out) + " " + ShellQuote(layout));
  std::filesystem::remove(layout);
  return out;
}
