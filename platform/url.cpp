/*
 * Checks a web address and hands it to xdg-open in a child process. OpenUrl refuses what
 * IsSafeHttpsUrl rejects, redirects the child's standard streams, spawns it and leaves the waiting
 * to a detached thread. Ok means that the child was started, not that a page was shown.
 */
#include "platform/url.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace jex {

bool IsSafeHttpsUrl(const std::string& url) {
  static const char kScheme[] = "https://";
  // sizeof counts the closing NUL, so the scheme is 8 bytes long. At least one byte must follow
  // it, which keeps url[host] below in range.
  if (url.size() <= sizeof kScheme - 1 || url.size() > 2048) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kScheme[i]) return false;
  }
  const size_t host = sizeof kScheme - 1;
  if (url[host] == '/' || url[host] == '?' || url[host] == '#' || url[host] == '@' || url[host] == ':') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '`') return false;
  }
  return true;
}

Status OpenUrl(const std::string& url) {
  if (!IsSafeHttpsUrl(url)) return Status::Fail("Refused to open the address " + url);
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser neither reads our input nor chatters on our terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Has to follow the open of descriptor 1, because it copies whatever 1 refers to at that point.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (err != 0) return Status::Fail(std::string("Cannot start xdg-open: ") + std::strerror(err));
  // Reap it in the background so that no zombie stays.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status::Ok();
}

}  // namespace jex
