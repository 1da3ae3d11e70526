// Jobs reach a batch editor over the link: found by its answer to the query, each line
// acknowledged, every wait bounded, and a peer of another user never trusted.
#include "programs/jexvideo/batch_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <thread>

#include "platform/link.h"
#include "tests/frontend/temp_folder.h"

namespace jexvideo {
namespace {

using test::TempFolder;
using Clock = std::chrono::steady_clock;

// Each test gets its own socket folder, passed to the code under test through JEX_LINK_DIR, so it
// can't meet a batch editor that is really running.
class BatchLink : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "link";
    setenv("JEX_LINK_DIR", folder_.c_str(), 1);
    ASSERT_TRUE(jex::EnsureLinkFolder(folder_).ok());
  }
  void TearDown() override { unsetenv("JEX_LINK_DIR"); }

  // A test editor: answers queries with `reply`, takes lines (acknowledged with `ack`) until
  // `want` lines arrived or the time runs out.
  void Serve(jex::LinkServer& server, int32_t reply, int32_t ack, size_t want, std::vector<std::string>* lines) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    // Accept waits only 200 ms at a time, so the loop gets back to its time check even when nobody
    // connects.
    while (lines->size() < want && Clock::now() < end) {
      jex::Result<jex::LinkConnection> c = server.Accept(200);
      if (!c) continue;
      // One connection may carry the query and several lines. A failed or timed out Receive only
      // ends this connection, and the outer loop takes the next.
      while (Clock::now() < end) {
        jex::Result<jex::LinkRecord> r = c->Receive(5000);
        if (!r) break;
        if (r->tag == kBatchQueryTag) {
          (void)c->Reply(reply, 5000);
        } else if (r->tag == kBatchLineTag) {
          // The line is stored before the answer goes out, so a line refused with ack 0 still
          // shows up in the list.
          lines->push_back(r->bytes);
          (void)c->Reply(ack, 5000);
          if (lines->size() >= want) break;
        }
      }
    }
  }

  TempFolder dir_;
  std::string folder_;
};

TEST_F(BatchLink, LinesReachTheEditorInOrder) {
  // The server listens before the thread starts, so the sender finds the socket even if the thread
  // is slow to run.
  jex::Result<jex::LinkServer> server = jex::LinkServer::Listen(BatchEditorSocketPath());
  ASSERT_TRUE(server) << server.status().message();
  std::vector<std::string> got;
  std::thread editor([&] { Serve(*server, kBatchEditorReply, 1, 3, &got); });
  int starts = 0;
  const jex::Status s = SendToBatchEditor({"cd /home/u/my films", "Vorn \"a b.avi\" out.vrn /o", "Vorn c.avi c.vrn"},
                                          [&] { return ++starts, true; }, nullptr, 5000);
  // The thread writes got without a lock; it may be read only after the join.
  editor.join();
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(0, starts);  // a running editor is not started again
  EXPECT_EQ((std::vector<std::string>{"cd /home/u/my films", "Vorn \"a b.avi\" out.vrn /o", "Vorn c.avi c.vrn"}), got);
}

TEST_F(BatchLink, AWrongAnswerOrARefusedLineFails) {
  {
    jex::Result<jex::LinkServer> server = jex::LinkServer::Listen(BatchEditorSocketPath());
    ASSERT_TRUE(server);
    std::vector<std::string> got;
    std::atomic<bool> stop{false};
    std::thread editor([&] {
      // Answers every query with another value: never an editor.
      while (!stop) {
        jex::Result<jex::LinkConnection> c = server->Accept(100);
        if (!c) continue;
        jex::Result<jex::LinkRecord> r = c->Receive(2000);
        if (r) (void)c->Reply(7, 2000);
      }
    });
    int starts = 0;
    const auto t0 = Clock::now();
    const jex::Status s = SendToBatchEditor({"cd /"}, [&] { return ++starts, true; }, nullptr, 600);
    // Taken before the join, so the time the editor thread needs to notice stop doesn't count.
    const auto took = Clock::now() - t0;
    stop = true;
    editor.join();
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(1, starts);  // started once when no editor answered
    EXPECT_LT(took, std::chrono::seconds(15));
  }
  // The first server went out of scope with the block above, which leaves the same socket path to
  // this one.
  jex::Result<jex::LinkServer> server = jex::LinkServer::Listen(BatchEditorSocketPath());
  ASSERT_TRUE(server);
  std::vector<std::string> got;
  // This editor answers the query properly but acknowledges its one line with 0: the line arrives,
  // and the send must still be reported as failed.
  std::thread editor([&] { Serve(*server, kBatchEditorReply, 0, 1, &got); });
  const jex::Status s = SendToBatchEditor({"Vorn a.avi"}, nullptr, nullptr, 5000);
  editor.join();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ((std::vector<std::string>{"Vorn a.avi"}), got);
}

TEST_F(BatchLink, NoEditorStartsOneAndGivesUpInTime) {
  bool failed = false;
  int starts = 0;
  const auto t0 = Clock::now();
  // Nobody listens here and the starter returns false, which must come back through the failed
  // flag.
  const jex::Status s = SendToBatchEditor({"cd /"}, [&] { return ++starts, false; }, &failed, 300);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(failed);
  EXPECT_EQ(1, starts);
  // The limit passed is 300 ms. The lower bound shows that the call waits for an editor instead of
  // giving up at once; the upper one is loose, for slow machines.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(BatchLink, AnEditorOfAnotherUserIsRefused) {
  // Only root can switch the child to another user id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run an editor under another user";
  // Search permission lets the other user pass through the test folder, and 0777 on the link
  // folder lets it create its socket there.
  ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0711));
  ASSERT_EQ(0, ::chmod(folder_.c_str(), 0777));
  const std::string path = BatchEditorSocketPath();
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. The child
    // leaves through _exit, so it runs none of the test program's exit handlers. Its codes tell
    // the parent what happened: 90 and 91 are setup failures, 3 means a line arrived, 0 is the
    // wanted end.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
    // Listens without the folder check (the folder is root's) and answers like an editor.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) _exit(91);
    (void)::write(ready[1], "r", 1);
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) _exit(0);
    unsigned char frame[8];
    // MSG_WAITALL gathers all 8 bytes even if they arrive in pieces; a shorter read means the
    // client hung up, which ends in exit code 0.
    if (::recv(c, frame, 8, MSG_WAITALL) == 8) {
      const unsigned char reply[12] = {0xff, 0xff, 0xff, 0xff, 4, 0, 0, 0, 0x54, 0x42, 0x58, 0x4a};
      (void)::send(c, reply, sizeof reply, MSG_NOSIGNAL);
      char more[64];
      // The query was already answered, so further bytes can only be job data. If the client
      // closes instead, recv returns 0 and the child ends with 0.
      if (::recv(c, more, sizeof more, 0) > 0) _exit(3);  // a job line reached another user
    }
    _exit(0);
  }
  char r;
  // Blocks until the child is listening; otherwise the send could run before the socket exists and
  // prove nothing.
  ASSERT_EQ(1, ::read(ready[0], &r, 1));
  int starts = 0;
  const jex::Status s = SendToBatchEditor({"Vorn secret.avi"}, [&] { return ++starts, true; }, nullptr, 500);
  EXPECT_FALSE(s.ok());
  // The foreign editor counts as no editor at all, so the starter is called just as if nobody had
  // answered.
  EXPECT_EQ(1, starts);
  // Unblock the child's accept if the client never connected.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
  ::unlink(path.c_str());
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // Polls with WNOHANG, so that a stuck child costs ten seconds instead of hanging the test run.
  while (::waitpid(child, &status, WNOHANG) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A killed child has no normal exit, so the check below fails for it.
  if (Clock::now() >= end) ::kill(child, SIGKILL), ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace jexvideo
