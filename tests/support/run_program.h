// Runs a program as a child process for end-to-end tests, with its output captured.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jex::test {

struct RunResult {
  int code = -1;  // exit code, 128 + signal when killed
  std::string out, err;
};

// Runs `program` (found on PATH when it has no "/") with `argv` (argv[0] first) in `dir`, with
// the current environment changed by `env` ("" removes a variable), standard input from
// /dev/null and the output kept in `dir`. Kills the whole process group after `timeout_s`.
// `watch`, when given, is called with the child's pid about every 20 ms while it runs (to send
// it signals once something has happened).
RunResult RunProgram(const std::string& program, std::vector<std::string> argv,
                     const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                     int timeout_s = 120, const std::function<void(int pid)>& watch = {});

// The argv (for "sh") that runs `command` on an X server of its own (Xvfb) with a screen of
// `screen` ("640x480"). The server picks a free display itself (-displayfd): "xvfb-run -a"
// probes for one and races with other tests starting a server at the same moment, which then
// find the other's display and are refused by it. Local connections only, no access control.
std::vector<std::string> OnXServer(const std::string& screen, const std::vector<std::string>& command);

// A shell command that sends SIGTERM to the background child whose pid the shell variable
// `var` holds, only while it is still this shell's child: a child that has ended may have been
// reaped by the shell already, and its pid may by then name another program (another test's
// X server, say).
std::string KillChild(const std::string& var);

// ASAN_OPTIONS for a child that runs X client libraries: the current options with the strict
// string check off, since libxkbcommon-x11 reads its strings with strndup past their end by
// that check's measure (not by its own).
std::string AsanOptionsForX();

// Whether a program of that name is on PATH.
bool OnPath(const std::string& tool);

// The whole content of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace jex::test
