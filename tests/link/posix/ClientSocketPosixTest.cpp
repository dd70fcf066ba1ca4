// The client socket under POSIX signals and a kernel that answers a
// connect with EAGAIN.
#include "link/ClientSocket.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "link/Framing.h"
#include "link/Protocol.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tests/support/SignalStorm.h"
#include "tests/support/TestPeer.h"

namespace tessor {
namespace {

using platform::MonotonicMs;

TEST(ClientSocket, SignalsDoNotCutWaitsShort) {
  CTestPeer hole;
  ASSERT_TRUE(hole.ListenBlackHole());
  CTestPeer peer;
  ASSERT_TRUE(peer.Listen());
  CClientSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port()));
  ASSERT_TRUE(peer.WaitAccepted(1, 5000));
  CSignalStorm storm;
  const long before = CSignalStorm::Handled();

  // A server that never answers costs the connect its whole wait.
  CClientSocket silent;
  uint64_t start = MonotonicMs();
  EXPECT_FALSE(silent.Connect("127.0.0.1", hole.Port()));
  EXPECT_GE(MonotonicMs() - start, 990u);

  // A wait on a quiet socket and a sleep last their time.
  start = MonotonicMs();
  EXPECT_EQ(s.WaitReadable(300), -1);
  EXPECT_GE(MonotonicMs() - start, 299u);
  start = MonotonicMs();
  platform::SleepMs(200);
  EXPECT_GE(MonotonicMs() - start, 199u);

  // A packet whose body comes 50 ms after its header is read whole.
  const auto packet = CTestPeer::Packet(C_LOGIN_RESULT, SIZE_LOGIN_RESULT, [](uint8_t* p) { p[16] = 3; });
  std::thread sender([&] { EXPECT_TRUE(peer.SendPieces(packet, {16}, 50)); });
  uint8_t header[HEADER_LENGTH];
  uint8_t body[MAX_PACKET_LENGTH];
  std::unique_ptr<PACKET_BUFFER> out;
  const char* failure = "";
  EXPECT_EQ(ReceivePass(s, 5000, header, body, &out, &failure), EPass::kPacket) << failure;
  sender.join();
  ASSERT_TRUE(out);
  EXPECT_EQ(::memcmp(out->data, packet.data(), packet.size()), 0);
  EXPECT_TRUE(s.IsConnected());
  EXPECT_GT(CSignalStorm::Handled() - before, 50) << "the storm reached the waiting threads";
}

// The kernel answering a connect with EAGAIN (no room for another one) must
// fail the attempt, not leave an unconnected socket counted as connected.
// The answer is forced with a seccomp filter, in a child process.
TEST(ClientSocket, AConnectAnsweredEagainFails) {
  const int listener = platform::SocketListen("127.0.0.1", 0, 8);
  ASSERT_GE(listener, 0);
  const uint16_t port = platform::SocketLocalPort(listener);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      ::_exit(77);
    CClientSocket s;
    const bool connected = s.Connect("127.0.0.1", port);
    ::_exit(connected || s.IsConnected() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(listener);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a connect answered EAGAIN was counted as connected";
}

}  // namespace
}  // namespace tessor
