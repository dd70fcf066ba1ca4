// orv-sim: the ORV server simulator as a program.
//
//   orv-sim [--port PORT] [--bind ADDR] [--accounts FILE] [--script FILE]
//
// Prints one JSON line per packet and event on standard output, runs the
// script's commands, then the commands read from standard input; after the
// end of input it keeps serving until SIGINT or SIGTERM (Ctrl+C, Ctrl+Break
// or closing the console on Windows).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/MainWait.h"
#include "platform/Poller.h"
#include "tools/orvsim/OrvSim.h"

namespace {

// Serialises whole lines on stdout between the simulator's worker and main.
std::mutex g_printLock;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_printLock);
  ::fputs(line.c_str(), stdout);
  ::fputc('\n', stdout);
  ::fflush(stdout);
}

void PrintResult(const std::string& command, const std::string& result) {
  nlohmann::ordered_json line = {{"event", "result"}, {"command", command}, {"result", result}};
  PrintLine(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Usage() {
  ::fputs("usage: orv-sim [--port PORT] [--bind ADDR] [--accounts FILE] [--script FILE]\n"
          "  --port PORT      port to listen on (default 5100; 0 picks a free one)\n"
          "  --bind ADDR      address to bind (default 127.0.0.1)\n"
          "  --accounts FILE  accounts table (see README.md); default: built-in accounts\n"
          "  --script FILE    commands run before those read from standard input\n",
          stderr);
}

using tessor::platform::CMainWait;

// Waits up to ms for a termination signal; true when one came.
bool WaitSignal(CMainWait& wait, int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (wait.Wait(false, -1, nullptr, ms) & tessor::platform::MAIN_STOP) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999)).count());
  }
}

// One command line; "sleep" waits here so that a signal still ends it.
// False when a termination signal arrived.
bool RunLine(tessor::COrvSim& sim, const std::string& line, CMainWait& wait) {
  std::string trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ' || trimmed.back() == '\t'))
    trimmed.pop_back();
  size_t start = trimmed.find_first_not_of(" \t");
  if (start == std::string::npos || trimmed[start] == '#') return true;
  trimmed = trimmed.substr(start);
  if (trimmed.rfind("sleep", 0) == 0 && (trimmed.size() == 5 || trimmed[5] == ' ' || trimmed[5] == '\t')) {
    char* end = nullptr;
    long ms = ::strtol(trimmed.c_str() + 5, &end, 10);
    if (end == trimmed.c_str() + 5 || *end != '\0' || ms < 0 || ms > 3600000) {
      PrintResult(trimmed, "error: usage: sleep MS");
      return true;
    }
    if (WaitSignal(wait, static_cast<int>(ms))) return false;
    PrintResult(trimmed, "ok");
    return true;
  }
  PrintResult(trimmed, sim.Command(trimmed));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 5100;
  std::string bindAddr = "127.0.0.1";
  std::string accountsPath;
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      char* end = nullptr;
      port = ::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        ::fprintf(stderr, "orv-sim: bad port %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--bind" && hasValue) {
      bindAddr = argv[++i];
    } else if (arg == "--accounts" && hasValue) {
      accountsPath = argv[++i];
    } else if (arg == "--script" && hasValue) {
      scriptPath = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }

  tessor::platform::RaiseDescriptorLimit();
  // Before any thread starts: on POSIX they inherit the blocked signals.
  CMainWait wait;
  std::string waitError;
  if (!wait.Open(true, &waitError)) {
    ::fprintf(stderr, "orv-sim: %s\n", waitError.c_str());
    return 1;
  }

  tessor::COrvSim sim;
  sim.SetOutput(PrintLine);
  if (!accountsPath.empty()) {
    std::string error;
    if (!sim.LoadAccounts(accountsPath, &error)) {
      ::fprintf(stderr, "orv-sim: %s\n", error.c_str());
      return 2;
    }
  }
  if (!sim.Start(static_cast<uint16_t>(port), bindAddr.c_str())) {
    ::fprintf(stderr, "orv-sim: cannot listen on %s:%ld: %s\n", bindAddr.c_str(), port, ::strerror(errno));
    return 1;
  }

  bool running = true;
  if (!scriptPath.empty()) {
    std::ifstream script(scriptPath);
    if (!script) {
      ::fprintf(stderr, "orv-sim: cannot open script %s\n", scriptPath.c_str());
    } else {
      std::string line;
      while (running && std::getline(script, line)) running = RunLine(sim, line, wait);
    }
  }

  // Standard input, then only the signals.
  bool stdinOpen = true;
  std::string pending;
  while (running) {
    const unsigned ready = wait.Wait(stdinOpen, -1, nullptr, -1);
    if (ready & tessor::platform::MAIN_STOP) break;
    if (stdinOpen && (ready & tessor::platform::MAIN_INPUT)) {
      char buf[4096];
      const long n = wait.ReadInput(buf, sizeof(buf));
      if (n < 0) continue;  // nothing there after all
      if (n == 0) {
        stdinOpen = false;
        if (!pending.empty()) running = RunLine(sim, pending, wait);
        pending.clear();
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while (running && (nl = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        running = RunLine(sim, line, wait);
      }
    }
  }
  sim.Stop();
  return 0;
}
