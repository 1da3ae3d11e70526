/*
 * Passes tagged records between programs of one user over Unix stream sockets, named by number
 * inside a folder closed to other users. A server listens and accepts; a client connects, sends
 * one record and may wait for a four-byte reply. Both ends compare the peer's user id with their
 * own before a record is exchanged. Transfers try the socket first and poll only when it would
 * block, against a deadline fixed when the connect, send, receive or accept began. Connection and
 * server objects own their descriptor, with -1 for none, and moving one empties its source.
 */
#include "platform/link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace jex {

namespace {

using Clock = std::chrono::steady_clock;

// A negative timeout counts as 0, so it means "do not wait", not "wait forever" as it would for
// poll.
Clock::time_point DeadlineIn(int timeout_ms) { return Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms); }

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false when the time ran out or poll failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew on each round, so signals cannot stretch the wait.
    const int r = ::poll(&p, 1, MsLeft(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

Status Errno(const std::string& what) { return Status::Fail(what + ": " + std::strerror(errno)); }

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, hence >= and the copy of size + 1 bytes.
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerCredentials(int fd, ucred* cred) {
  socklen_t len = sizeof(*cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof(*cred);
}

// Succeeds only with all n bytes; a peer that closes part-way is an error. With n of 0 it returns
// at once, which is how a record with an empty body is read.
Status ReadExact(int fd, char* dest, size_t n, Clock::time_point deadline) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, dest + done, n - done, MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r == 0) {
      return Status::Fail("link closed by the peer");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd, POLLIN, deadline)) return Status::Fail("link: no record in time");
    } else if (errno != EINTR) {
      return Errno("link read");
    }
  }
  return Status::Ok();
}

Status WriteExact(int fd, const char* src, size_t n, Clock::time_point deadline) {
  size_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that could
    // end the process.
    const ssize_t r = ::send(fd, src + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) {
      done += static_cast<size_t>(r);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd, POLLOUT, deadline)) return Status::Fail("link: peer not reading");
    } else if (errno != EINTR) {
      return Errno("link write");
    }
  }
  return Status::Ok();
}

// Fixes the byte order whatever the processor's own: 258 is stored as 2, 1, 0, 0.
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetLe32(const char* p) {
  uint32_t v = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
  // the higher bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace

// Both programs must come to the same folder, or a number leads them to different sockets. An
// empty JEX_LINK_DIR and a relative XDG_RUNTIME_DIR are passed over; the last choice carries the
// user id to keep users apart.
std::string LinkFolder() {
  if (const char* d = std::getenv("JEX_LINK_DIR"); d && *d) return d;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && r[0] == '/') return std::string(r) + "/jexvideo";
  return "/tmp/jexvideo-" + std::to_string(::geteuid());
}

Status EnsureLinkFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Errno("link folder " + folder);
  struct stat st{};
  // mkdir accepts whatever already has the name, so its kind, owner and mode are examined here.
  // lstat does not follow a symbolic link, which is therefore refused as no folder.
  if (::lstat(folder.c_str(), &st) != 0) return Errno("link folder " + folder);
  if (!S_ISDIR(st.st_mode)) return Status::Fail("link folder " + folder + " is not a folder");
  if (st.st_uid != ::geteuid()) return Status::Fail("link folder " + folder + " belongs to another user");
  // An existing folder keeps its old mode: 0755 & 077 is 055, so it is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return Errno("link folder " + folder);
  return Status::Ok();
}

std::string LinkSocketPath(uint64_t number) { return LinkFolder() + "/" + std::to_string(number) + ".sock"; }

// --- connection --------------------------------------------------------------------------

LinkConnection::~LinkConnection() { Close(); }

// The source gives up the descriptor, or both destructors would close the same number.
LinkConnection::LinkConnection(LinkConnection&& o) noexcept : fd_(o.fd_), uid_(o.uid_), pid_(o.pid_) { o.fd_ = -1; }

LinkConnection& LinkConnection::operator=(LinkConnection&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    uid_ = o.uid_;
    pid_ = o.pid_;
    o.fd_ = -1;
  }
  return *this;
}

int LinkConnection::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void LinkConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A frame is the tag, the body length and the body, the first two as 4 bytes each. It goes out
// from one buffer; a 4-byte reply makes a frame of 12 bytes.
Status LinkConnection::Send(const LinkRecord& record, int timeout_ms) {
  if (fd_ < 0) return Status::Fail("link not connected");
  if (record.bytes.size() > UINT32_MAX) return Status::Fail("link record too long");
  std::string frame(8 + record.bytes.size(), '\0');
  PutLe32(frame.data(), record.tag);
  PutLe32(frame.data() + 4, static_cast<uint32_t>(record.bytes.size()));
  std::memcpy(frame.data() + 8, record.bytes.data(), record.bytes.size());
  return WriteExact(fd_, frame.data(), frame.size(), DeadlineIn(timeout_ms));
}

Result<LinkRecord> LinkConnection::Receive(int timeout_ms, uint32_t max_bytes) {
  if (fd_ < 0) return Status::Fail("link not connected");
  // One deadline covers header and body together.
  const auto deadline = DeadlineIn(timeout_ms);
  char head[8];
  JEX_TRY(ReadExact(fd_, head, sizeof(head), deadline));
  LinkRecord record;
  record.tag = GetLe32(head);
  const uint32_t length = GetLe32(head + 4);
  // The length comes from the peer, so it is checked before memory is set aside for it. The body
  // stays unread after a refusal, so this connection cannot go on to a next record.
  if (length > max_bytes) return Status::Fail("link record of " + std::to_string(length) + " bytes refused");
  record.bytes.resize(length);
  JEX_TRY(ReadExact(fd_, record.bytes.data(), length, deadline));
  return record;
}

Status LinkConnection::Reply(int32_t result, int timeout_ms) {
  LinkRecord r{kLinkReplyTag, std::string(4, '\0')};
  PutLe32(r.bytes.data(), static_cast<uint32_t>(result));
  return Send(r, timeout_ms);
}

Result<LinkConnection> LinkConnect(const std::string& path, int timeout_ms) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return Status::Fail("link name too long: " + path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno("link socket");
  // Owns the socket from here on, so each early return closes it.
  LinkConnection conn(fd, 0, 0);
  const auto deadline = DeadlineIn(timeout_ms);
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      if (!WaitFor(fd, POLLOUT, deadline)) return Status::Fail("link: " + path + " did not answer");
      int err = 0;
      socklen_t len = sizeof(err);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        errno = err;
        return Errno("link connect " + path);
      }
      break;
    }
    if (errno == EAGAIN && MsLeft(deadline) > 0) {  // listener's queue full: try again shortly
      ::poll(nullptr, 0, 5);
      continue;
    }
    return Errno("link connect " + path);
  }
  ucred cred{};
  if (!PeerCredentials(fd, &cred)) return Errno("link peer");
  if (cred.uid != ::geteuid()) return Status::Fail("link: " + path + " belongs to another user");
  // Release must empty conn first: the assignment closes what conn still holds, which would be the
  // very socket being handed back with its peer's ids.
  conn = LinkConnection(conn.Release(), cred.uid, cred.pid);
  return conn;
}

// The timeout applies afresh to the connect, the send and each receive, so with 1000 ms the whole
// call may take longer than a second. Without want_reply, 0 means only that the record was
// written.
Result<int32_t> LinkSend(uint64_t number, const LinkRecord& record, int timeout_ms, bool want_reply) {
  auto conn = LinkConnect(LinkSocketPath(number), timeout_ms);
  if (!conn) return conn.status();
  JEX_TRY(conn->Send(record, timeout_ms));
  if (!want_reply) return 0;
  for (;;) {
    auto reply = conn->Receive(timeout_ms, 64);
    if (!reply) return reply.status();
    // Other records that fit in 64 bytes are dropped and the wait goes on; a longer one ends the
    // call with an error.
    if (reply->tag == kLinkReplyTag && reply->bytes.size() == 4) return static_cast<int32_t>(GetLe32(reply->bytes.data()));
  }
}

// --- server ------------------------------------------------------------------------------

LinkServer::~LinkServer() { Close(); }

LinkServer::LinkServer(LinkServer&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
  o.path_.clear();
}

LinkServer& LinkServer::operator=(LinkServer&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
    o.path_.clear();
  }
  return *this;
}

void LinkServer::Close() {
  // Only an object that still holds its descriptor removes the socket file, so a moved-from server
  // cannot delete the name its successor listens on.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  fd_ = -1;
  path_.clear();
}

Result<LinkServer> LinkServer::Listen(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return Status::Fail("link name too long: " + path);
  const size_t slash = path.rfind('/');
  // The folder is about to be made private to this user, so a bare name or one directly under the
  // root is turned down.
  if (slash == std::string::npos || slash == 0) return Status::Fail("link: " + path + " names no private folder");
  JEX_TRY(EnsureLinkFolder(path.substr(0, slash)));
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Status::Fail("link: " + path + " exists and is no socket");
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Errno("link socket");
    // Only a refused connection proves that the file was left by a server that is gone. Any other
    // outcome counts as in use, so the file is not removed on a doubtful answer.
    const bool alive = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    if (alive) return Status::Fail("link: " + path + " is in use");
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Errno("link socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // The message is built before close can change errno.
    Status s = Errno("link bind " + path);
    ::close(fd);
    return s;
  }
  // From here the server object owns descriptor and file, so a failure below removes both.
  LinkServer server;
  server.fd_ = fd;
  server.path_ = path;
  // The mode is set before listen, since no client can connect until then.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) return Errno("link listen " + path);
  return server;
}

Result<LinkServer> LinkServer::ListenNumber(uint64_t number) { return Listen(LinkSocketPath(number)); }

Result<LinkConnection> LinkServer::Accept(int timeout_ms) {
  if (fd_ < 0) return Status::Fail("link not listening");
  const auto deadline = DeadlineIn(timeout_ms);
  for (;;) {
    // Accepting comes before waiting, so a timeout of 0 still takes a connection that is already
    // queued.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno("link accept");
      if (MsLeft(deadline) == 0 || !WaitFor(fd_, POLLIN, deadline)) return Status::Fail("link: no connection in time");
      // Readiness is no promise: the client may have gone meanwhile, so accept is tried again
      // under the same deadline.
      continue;
    }
    ucred cred{};
    if (!PeerCredentials(c, &cred) || cred.uid != ::geteuid()) {
      ::close(c);  // another user's program: never read
      continue;
    }
    return LinkConnection(c, cred.uid, cred.pid);
  }
}

}  // namespace jex
