// A server that vanishes without a FIN or RST (its packets simply stop) must
// be noticed by the link's receive thread and reported as a lost link. Runs
// in a child process inside a network namespace of its own, where all
// traffic on loopback can be dropped; about 25-40 s.
#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "common/RunFlag.h"
#include "link/ORVInterface.h"
#include "link/Protocol.h"
#include "platform/Thread.h"
#include "tests/link/RecordingOwner.h"
#include "tests/support/LogDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/Wait.h"

namespace tessor {
namespace {

constexpr int kSkip = 77;
constexpr uint64_t kNoticedWithinMs = 40000;

[[noreturn]] void Skip(const char* why) {
  ::fprintf(stderr, "SKIP: %s\n", why);
  ::_exit(kSkip);
}

[[noreturn]] void Fail(const char* why) {
  ::fprintf(stderr, "FAIL: %s\n", why);
  ::_exit(1);
}

bool LoopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  ::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// Drops every packet from now on, with nft or else iptables.
bool DropAllPackets() {
  const char* nft =
      "PATH=\"$PATH:/usr/sbin:/sbin\" nft -f - >/dev/null 2>&1 <<'EOF'\n"
      "table ip tessor_silent {\n"
      "  chain in { type filter hook input priority 0; policy drop; }\n"
      "  chain out { type filter hook output priority 0; policy drop; }\n"
      "}\n"
      "EOF\n";
  if (::system(nft) == 0) return true;
  const char* ipt =
      "PATH=\"$PATH:/usr/sbin:/sbin\"; iptables -A INPUT -j DROP >/dev/null 2>&1 && "
      "iptables -A OUTPUT -j DROP >/dev/null 2>&1";
  return ::system(ipt) == 0;
}

bool CanDropPackets() {
  const char* probe =
      "PATH=\"$PATH:/usr/sbin:/sbin\"; command -v nft >/dev/null 2>&1 || command -v iptables >/dev/null 2>&1";
  return ::system(probe) == 0;
}

// The child: a link logged in to a peer, then every packet dropped while
// the host's keep-alive goes on every 10 s.
[[noreturn]] void SilentPeerChild() {
  if (::unshare(CLONE_NEWNET) != 0) Skip("cannot make a network namespace (root or CAP_SYS_ADMIN needed)");
  if (!LoopbackUp()) Skip("cannot bring loopback up in the new network namespace");
  if (!CanDropPackets()) Skip("neither nft nor iptables is installed (scripts/ensure-tools.sh installs nftables)");

  g_bRun = true;
  CTestPeer peer;
  if (!peer.Listen()) Fail("listen");
  CRecordingOwner owner;
  auto link = CORVInterface::Create();
  link->SetOwner(&owner);
  if (!link->m_socket.Connect("127.0.0.1", peer.Port()) || !peer.WaitAccepted(1, 5000) || !link->Start())
    Fail("connect");
  if (!peer.Send(CTestPeer::Packet(C_LOGIN_RESULT, SIZE_LOGIN_RESULT, [](uint8_t* p) { p[16] = 8; })) ||
      !peer.Send(CTestPeer::Packet(C_LOGOUT_RESULT, SIZE_LOGOUT_RESULT)) ||
      !WaitUntil([&] { return owner.Has("disconnected:1"); }, 5000))
    Fail("the link does not receive");

  if (!DropAllPackets()) Skip("could not install a rule that drops packets");
  const uint64_t start = platform::MonotonicMs();
  uint64_t nextKeepAlive = start;
  while (!owner.Has("lost:127.0.0.1") && platform::MonotonicMs() - start < 3 * kNoticedWithinMs) {
    if (platform::MonotonicMs() >= nextKeepAlive) {
      SendKeepAlivePacket(*link);
      nextKeepAlive += 10000;
    }
    platform::SleepMs(50);
  }
  const uint64_t took = platform::MonotonicMs() - start;
  ::fprintf(stderr, "lost link reported after %llu ms\n", static_cast<unsigned long long>(took));
  const bool noticed = owner.Has("lost:127.0.0.1");
  // Every thread ends before the child does.
  g_bRun = false;
  link->BeginTearDown();
  link->m_socket.Close();
  link->DetachOwner();
  link->WaitForExit(5000);
  link.reset();
  JoinAllLinkThreads(5000);
  peer.Stop();
  if (!noticed) Fail("the silent peer was never noticed");
  if (took > kNoticedWithinMs) Fail("noticed too late");
  ::_exit(0);
}

TEST(SilentPeer, ALinkWhosePeerVanishesIsReportedLostWithin40Seconds) {
  CLogDir log;  // made before the child, removed by this process
  ::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) SilentPeerChild();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
  if (WEXITSTATUS(status) == kSkip)
    GTEST_SKIP() << "needs root, a network namespace of its own and nft or iptables (see the lines above)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's lines above";
  const auto lines = log.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1 - nreceived <= 0"), lines.end());
}

}  // namespace
}  // namespace tessor
