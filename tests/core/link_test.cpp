// The local link: framed records over AF_UNIX sockets in a private folder, peer checks,
// bounded waits and size limits.
#include "platform/link.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "tests/core/temp_folder.h"

namespace {

using jex::LinkConnect;
using jex::LinkRecord;
using jex::LinkSend;
using jex::LinkServer;

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    folder_ = tmp_.path() + "/jexvideo";
    setenv("JEX_LINK_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { unsetenv("JEX_LINK_DIR"); }

  TempFolder tmp_;
  std::string folder_;
};

TEST_F(Link, RecordsOfEverySizeArriveWholeAndTheReplyComesBack) {
  auto server = LinkServer::ListenNumber(4242);
  ASSERT_TRUE(server) << server.status().message();
  struct stat st{};
  ASSERT_EQ(0, ::stat(folder_.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  const std::vector<std::string> payloads = {"", "x", std::string("Title - sub\r\n  done\0", 21),
                                             std::string(300000, 'q')};
  for (size_t i = 0; i < payloads.size(); ++i) {
    const LinkRecord sent{0x1234u + uint32_t(i), payloads[i]};
    auto peer = std::async(std::launch::async, [&]() -> LinkRecord {
      auto conn = server->Accept(10000);
      if (!conn) return {};
      auto got = conn->Receive(10000);
      if (!got) return {};
      (void)conn->Reply(int32_t(100 + i), 10000);
      return *got;
    });
    auto result = LinkSend(4242, sent, 10000, true);
    const LinkRecord got = peer.get();
    ASSERT_TRUE(result) << result.status().message();
    EXPECT_EQ(int32_t(100 + i), *result);
    EXPECT_EQ(sent.tag, got.tag);
    EXPECT_EQ(sent.bytes, got.bytes) << "payload " << i;
  }
}

TEST_F(Link, MissingSocketAndSilentPeerFailWithinTheirBounds) {
  const auto t0 = std::chrono::steady_clock::now();
  auto none = LinkSend(777, {1, "a"}, 5000, false);
  EXPECT_FALSE(none);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));  // no waiting for a missing peer

  // A listener that never accepts or answers: the send may be queued, the reply never comes.
  auto server = LinkServer::ListenNumber(778);
  ASSERT_TRUE(server);
  const auto t1 = std::chrono::steady_clock::now();
  auto silent = LinkSend(778, {1, "a"}, 300, true);
  EXPECT_FALSE(silent);
  EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(250));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(30));
  EXPECT_TRUE(server->Accept(0));  // the connection was queued all the same
}

TEST_F(Link, OversizedAndBrokenFramesAreRefused) {
  auto server = LinkServer::ListenNumber(9);
  ASSERT_TRUE(server);
  {
    auto client = LinkConnect(server->path(), 5000);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send({5, std::string(1000, 'z')}, 5000));
    auto conn = server->Accept(5000);
    ASSERT_TRUE(conn);
    auto got = conn->Receive(5000, 999);
    EXPECT_FALSE(got);
    EXPECT_NE(std::string::npos, got.status().message().find("refused"));
  }
  {
    // A header promising more bytes than ever come, then the end of the connection.
    auto client = LinkConnect(server->path(), 5000);
    ASSERT_TRUE(client);
    const char head[8] = {5, 0, 0, 0, 50, 0, 0, 0};
    ASSERT_EQ(ssize_t(sizeof(head)), ::send(client->fd(), head, sizeof(head), MSG_NOSIGNAL));
    ASSERT_EQ(3, ::send(client->fd(), "abc", 3, MSG_NOSIGNAL));
    client->Close();
    auto conn = server->Accept(5000);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->Receive(5000));
  }
  {
    // A stalled frame ends in time.
    auto client = LinkConnect(server->path(), 5000);
    ASSERT_TRUE(client);
    ASSERT_EQ(3, ::send(client->fd(), "\x05\0\0", 3, MSG_NOSIGNAL));
    auto conn = server->Accept(5000);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->Receive(200));
  }
}

TEST_F(Link, FolderMustBeAPrivateFolderOfThisUser) {
  ASSERT_EQ(0, ::mkdir(folder_.c_str(), 0755));
  ASSERT_TRUE(jex::EnsureLinkFolder(folder_));
  struct stat st{};
  ASSERT_EQ(0, ::stat(folder_.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);  // tightened

  const std::string file = tmp_.path() + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_FALSE(jex::EnsureLinkFolder(file));
  const std::string link = tmp_.path() + "/sym";
  ASSERT_EQ(0, ::symlink(folder_.c_str(), link.c_str()));
  EXPECT_FALSE(jex::EnsureLinkFolder(link));  // never followed
}

TEST_F(Link, StaleSocketIsReplacedLiveOneIsNot) {
  auto first = LinkServer::ListenNumber(31);
  ASSERT_TRUE(first);
  EXPECT_FALSE(LinkServer::ListenNumber(31));  // still answering
  const std::string path = first->path();
  first->Close();
  EXPECT_NE(0, ::access(path.c_str(), F_OK));  // removed on close

  // A socket file nobody listens on, as a program that was killed leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ::close(fd);
  ASSERT_EQ(0, ::access(path.c_str(), F_OK));
  auto second = LinkServer::ListenNumber(31);
  ASSERT_TRUE(second) << second.status().message();
  auto conn = LinkConnect(path, 5000);
  EXPECT_TRUE(conn);
}

// Runs fn in a child under another user; the parent gets the child's pid.
template <typename Fn>
pid_t ForkAsNobody(Fn fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
    _exit(fn());
  }
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(Link, PeersOfAnotherUserAreRefusedOnBothSides) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another user";
  auto server = LinkServer::ListenNumber(55);
  ASSERT_TRUE(server);
  // Open the way for the other user, so that only the peer check stands between them.
  ASSERT_EQ(0, ::chmod(tmp_.path().c_str(), 0711));
  ASSERT_EQ(0, ::chmod(folder_.c_str(), 0711));
  ASSERT_EQ(0, ::chmod(server->path().c_str(), 0666));
  const std::string path = server->path();
  const pid_t child = ForkAsNobody([&] {
    auto c = LinkConnect(path, 5000);  // the listener is root's: refused by the client check
    if (c) return 1;
    // Connect without the check and send: the server must never take the record.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 2;
    const char frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 'x'};
    (void)::send(fd, frame, sizeof(frame), MSG_NOSIGNAL);
    char b;
    const ssize_t r = ::recv(fd, &b, 1, 0);  // closed by the server
    return r <= 0 ? 0 : 3;
  });
  auto refused = server->Accept(1500);
  EXPECT_FALSE(refused);
  EXPECT_EQ(0, WaitChild(child));

  // And a listener of another user is refused by our client.
  int pipefd[2];
  ASSERT_EQ(0, ::pipe(pipefd));
  const pid_t listener = ForkAsNobody([&] {
    ::close(pipefd[0]);
    char tmpl[] = "/tmp/jexlinkXXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    auto s = LinkServer::Listen(std::string(tmpl) + "/1.sock");
    if (!s) return 2;
    ::chmod(tmpl, 0711);
    ::chmod(s->path().c_str(), 0666);
    const std::string p = s->path() + "\n";
    if (::write(pipefd[1], p.data(), p.size()) != ssize_t(p.size())) return 3;
    (void)s->Accept(1000);  // our connection is skipped as another user's
    s->Close();
    ::rmdir(tmpl);
    return 0;
  });
  ::close(pipefd[1]);
  std::string got;
  char c;
  while (::read(pipefd[0], &c, 1) == 1 && c != '\n') got += c;
  ::close(pipefd[0]);
  ASSERT_FALSE(got.empty());
  auto conn = LinkConnect(got, 5000);
  EXPECT_FALSE(conn);
  if (!conn) {
    EXPECT_NE(std::string::npos, conn.status().message().find("another user"));
  }
  EXPECT_EQ(0, WaitChild(listener));
}

}  // namespace
