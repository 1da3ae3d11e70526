/*
 * Runs a child in a process group of its own, polls until it ends, and returns its exit code with
 * the text it wrote to two files. RunProgram does the work; OnXServer just builds an argv that can
 * be given to it, wrapping a command in a shell script that starts a private Xvfb and stops it
 * with KillChild. A failed start or a timeout is recorded as a gtest failure and a result is still
 * returned.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace jex::test {

bool OnPath(const std::string& tool) {
  const std::string cmd = "command -v '" + tool + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> OnXServer(const std::string& screen, const std::vector<std::string>& command) {
  // Waits up to 600 x 0.1 s for the server to write its display number to the temporary file
  // through descriptor 3. The command's exit code is saved in rc at once, since the cleanup would
  // overwrite it.
  static const std::string wrapper =
      "screen=$1; shift; f=$(mktemp); "
      "Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 \"${screen}x24\" 3>\"$f\" 2>/dev/null & x=$!; "
      "i=0; while [ ! -s \"$f\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
      "DISPLAY=:$(head -n1 \"$f\"); export DISPLAY; rm -f \"$f\"; "
      "\"$@\"; rc=$?; " + KillChild("x") + "; wait $x 2>/dev/null; exit $rc";
  // The second "sh" becomes $0 of the script, so the screen is $1 and, after the shift, "$@" is
  // the command.
  std::vector<std::string> argv{"sh", "-c", wrapper, "sh", screen};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Cutting at the last closing parenthesis copes with names that hold one. From "12 (a b) S 34 5"
// it leaves "S 34 5", then "34 5", then 34, which must equal the shell's own pid.
std::string KillChild(const std::string& var) {
  // The parent pid is the field after the state, which follows the parenthesised name.
  return "{ s=$(cat /proc/$" + var + "/stat 2>/dev/null); s=${s##*) }; s=${s#* }; [ \"${s%% *}\" = \"$$\" ] && kill $" +
         var + "; } 2>/dev/null";
}

std::string AsanOptionsForX() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Put last so that it wins over an earlier setting of the same option.
  std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
  return options + "strict_string_checks=0";
}

RunResult RunProgram(const std::string& program, std::vector<std::string> argv,
                     const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                     int timeout_s, const std::function<void(int pid)>& watch) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Names present in env are dropped here, so an override does not appear twice and an empty
    // value removes the variable.
    if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) vars.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  // These pointers refer into argv and vars, which must not change until the spawn is done.
  for (std::string& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (std::string& e : vars) ev.push_back(e.data());
  ev.push_back(nullptr);

  const std::filesystem::path out = dir / "stdout", err = dir / "stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added. The output files are opened before the directory change, so a
  // relative dir is resolved once, from the parent's directory.
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group numbered by its pid, which lets the timeout
  // kill its descendants through -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  RunResult r;
  const int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return r;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      // Reaps the killed child and fills status, so a timeout yields 128 + 9 = 137.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not end in " << timeout_s << " s";
      break;
    }
    if (watch) watch(int(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadWholeFile(out);
  r.err = ReadWholeFile(err);
  return r;
}

}  // namespace jex::test
