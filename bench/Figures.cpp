// tessor-bench: the timing, throughput, idle and memory figures of the
// library, each measured beside its baseline in the same process. One
// figure group per command-line word (Figures.h); bench/run runs each in a
// process of its own so that memory and thread counters start clean.
//
// The control runs on this program's main thread, which is its host thread.
// Peers are the draining peer of the harness or the simulator in a child
// process, both on 127.0.0.1 only.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "bench/Figures.h"

namespace tessor::bench {
namespace {

struct SCommand {
  const char* szName;
  void (*fn)();
};
constexpr SCommand kCommands[] = {
    {"latency", RunLatency},   {"receive", RunReceive},       {"throughput", RunThroughput},   {"request", RunRequest},
    {"writelog", RunWriteLog}, {"disconnect", RunDisconnect}, {"reconnect", RunReconnect},     {"callid", RunCallId},
    {"idle", RunIdle},         {"memory", RunMemory},         {"sendmessage", RunSendMessage}, {"sim1000", RunSim1000},
};

}  // namespace
}  // namespace tessor::bench

int main(int argc, char** argv) {
  using namespace tessor::bench;
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 2) {
    for (const SCommand& c : kCommands) {
      if (::strcmp(argv[1], c.szName) == 0) {
        c.fn();
        return 0;
      }
    }
  }
  ::fprintf(stderr, "usage: %s FIGURES\n  FIGURES:", argv[0]);
  for (const SCommand& c : kCommands) ::fprintf(stderr, " %s", c.szName);
  ::fprintf(stderr, "\n");
  return 64;
}
