// Checks of the shared libraries' C interface: public headers compiled as C on their own, and
// the symbols a library exports.
#pragma once

#include <set>
#include <string>

namespace jex::test {

struct ShellResult {
  int status = -1;  // as pclose gives it; 0 when the command succeeded
  std::string out;  // standard output (and standard error where the command sends it there)
};
ShellResult RunShell(const std::string& command);

// Syntax-checks a C file of the source tree (a path below it) as C11 against include/, with
// every warning an error.
ShellResult CompileAsC(const std::string& c_file);

// The names a shared library of the build tree (a path below it) defines in its dynamic table.
std::set<std::string> DynamicSymbols(const std::string& library);

}  // namespace jex::test
