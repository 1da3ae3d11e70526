/*
 * Runs shell commands and captures their output, to compile headers as C and to list a library's
 * exported symbols. Paths come from JEX_SOURCE_DIR and JEX_BINARY_DIR.
 */
#include "tests/support/c_api_check.h"

#include <cstdio>
#include <cstdlib>

namespace jex::test {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

ShellResult RunShell(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  // The status stays -1 if the command could not be started.
  if (!p) return r;
  char buf[4096];
  // Reads to the end before pclose, so that the command can finish writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

ShellResult CompileAsC(const std::string& c_file) {
  const std::string src = Env("JEX_SOURCE_DIR");
  return RunShell("cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'" + src + "/include' '" + src +
                  "/" + c_file + "' 2>&1");
}

std::set<std::string> DynamicSymbols(const std::string& library) {
  // Defined symbols print as address, type and name; awk keeps just those three-field lines.
  const ShellResult r = RunShell("nm -D --defined-only '" + Env("JEX_BINARY_DIR") + "/" + library +
                                 "' | awk 'NF == 3 {print $3}'");
  std::set<std::string> names;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) names.insert(r.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace jex::test
