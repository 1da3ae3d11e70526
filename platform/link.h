// The local link between the suite's programs: AF_UNIX stream sockets in a private folder
// ($XDG_RUNTIME_DIR/jexvideo, mode 0700), carrying framed records {tag, length, bytes}.
// A program that can receive listens on "<number>.sock" in that folder; the number is
// what it hands to the programs it starts ("/#<number>"). Both ends check that the peer
// runs under the same user (SO_PEERCRED). Every wait is bounded.
//
// Frame: tag (u32 little-endian), length (u32 little-endian), then `length` bytes.
// A receiver may answer a record with a reply record (tag kLinkReplyTag, 4 bytes: the
// little-endian int32 result), as a window answers a sent message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace jex {

constexpr uint32_t kLinkReplyTag = 0xFFFFFFFFu;
// Records longer than this are refused unless a reader asks for more.
constexpr uint32_t kLinkDefaultMaxBytes = 1u << 20;

struct LinkRecord {
  uint32_t tag = 0;
  std::string bytes;
};

// The link folder: $XDG_RUNTIME_DIR/jexvideo, or /tmp/jexvideo-<uid> when the variable is
// unset or not absolute. JEX_LINK_DIR names another folder (tests).
std::string LinkFolder();
// Creates the folder (mode 0700) when missing and checks that it is a real folder owned
// by this user that no one else can enter.
Status EnsureLinkFolder(const std::string& folder);
// "<folder>/<number>.sock".
std::string LinkSocketPath(uint64_t number);

// One connected end: a client's connection or a connection a server accepted.
class LinkConnection {
 public:
  LinkConnection() = default;
  explicit LinkConnection(int fd, uid_t peer_uid, pid_t peer_pid) : fd_(fd), uid_(peer_uid), pid_(peer_pid) {}
  ~LinkConnection();
  LinkConnection(LinkConnection&& o) noexcept;
  LinkConnection& operator=(LinkConnection&& o) noexcept;
  LinkConnection(const LinkConnection&) = delete;
  LinkConnection& operator=(const LinkConnection&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uid_t peer_uid() const { return uid_; }
  pid_t peer_pid() const { return pid_; }

  // Sends one record within timeout_ms.
  Status Send(const LinkRecord& record, int timeout_ms);
  // Receives one record within timeout_ms; longer than max_bytes, a broken frame, the
  // peer's end or the time running out fail (the connection should then be dropped).
  Result<LinkRecord> Receive(int timeout_ms, uint32_t max_bytes = kLinkDefaultMaxBytes);
  // Sends the reply record for the last record received.
  Status Reply(int32_t result, int timeout_ms);
  void Close();
  // Gives up the descriptor without closing it.
  int Release();

 private:
  int fd_ = -1;
  uid_t uid_ = 0;
  pid_t pid_ = 0;
};

// Connects to a listening socket within timeout_ms and checks the listener's user.
Result<LinkConnection> LinkConnect(const std::string& path, int timeout_ms);
// Connects to the program named by number, sends the record and, with want_reply, waits
// for its reply. Each step is bounded by timeout_ms. The result is the reply's value, 0
// when no reply was asked for; a missing socket or a silent peer gives a failure.
Result<int32_t> LinkSend(uint64_t number, const LinkRecord& record, int timeout_ms, bool want_reply);

// A listening socket.
class LinkServer {
 public:
  LinkServer() = default;
  ~LinkServer();
  LinkServer(LinkServer&& o) noexcept;
  LinkServer& operator=(LinkServer&& o) noexcept;
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

  // Listens on path (whose folder must pass EnsureLinkFolder). A stale socket left by a
  // program that ended is replaced; one that still answers is not.
  static Result<LinkServer> Listen(const std::string& path);
  // Listens on LinkSocketPath(number), creating the folder.
  static Result<LinkServer> ListenNumber(uint64_t number);

  // The listening descriptor, for poll or a socket notifier.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Waits up to timeout_ms (0: only what is pending) for a connection from a peer of this
  // user. Peers of other users are closed and skipped. Fails when the time runs out.
  Result<LinkConnection> Accept(int timeout_ms);
  // Stops listening and removes the socket.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace jex
