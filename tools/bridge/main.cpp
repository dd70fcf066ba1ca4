// tessor-bridge: the control for browser-based agent desktops. One control
// for the seat, on the main thread (the host thread), whose host loop runs
// inside the server's io_context; pages on this machine use it over a
// WebSocket on 127.0.0.1.
//
//   tessor-bridge [--port PORT] [--origin ORIGIN]... [--sim PORT] [--web DIR]
//                 [--metrics-reader USER]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/bridge/Bridge.h"
#include "tools/bridge/Server.h"
#include "tools/bridge/platform/PeerUser.h"
#include "tools/orvsim/OrvSim.h"

#ifndef TESSOR_BRIDGE_WEB_INSTALLED
#define TESSOR_BRIDGE_WEB_INSTALLED "../share/tessor/web"
#endif
#ifndef TESSOR_BRIDGE_WEB_SOURCE
#define TESSOR_BRIDGE_WEB_SOURCE ""
#endif

namespace {

const char USAGE[] =
    "usage: tessor-bridge [--port PORT] [--origin ORIGIN]... [--sim PORT] [--web DIR]\n"
    "                     [--metrics-reader USER]\n"
    "  --port PORT      listen on 127.0.0.1:PORT (default 5180; 0 takes a free port)\n"
    "  --origin ORIGIN  also admit pages of ORIGIN (scheme://host[:port]); repeatable\n"
    "  --sim PORT       run the ORV simulator on 127.0.0.1:PORT in this process\n"
    "                   (0: a free port, printed on standard error)\n"
    "  --web DIR        serve the page and the client module from DIR: / is\n"
    "                   desk/index.html (or index.html), /tessor.js is tessor.js,\n"
    "                   /desk/NAME the page's own files; default: the installed web\n"
    "                   folder, else the source tree's web/\n"
    "  --metrics-reader USER  also let the local USER (a metrics collector) GET\n"
    "                   /metrics, and nothing else\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessor-bridge: %s\n%s", message.c_str(), USAGE);
  return 2;
}

bool ParsePort(const std::string& text, uint16_t* out) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n > 65535) return false;
  *out = static_cast<uint16_t>(n);
  return true;
}

// The installed web folder beside the program (bin/../share/tessor/web),
// else the source tree's, so that the build tree serves the files as edited.
std::string DefaultWebDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path() / TESSOR_BRIDGE_WEB_INSTALLED;
    if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec).string();
  }
  const fs::path source = TESSOR_BRIDGE_WEB_SOURCE;
  if (!source.empty() && fs::is_directory(source, ec)) return source.string();
  return std::string();
}

// A thousand connections need more than the usual 1024 descriptors.
void RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = rl.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(rl.rlim_max, 8192);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessor::bridge;
  uint16_t port = 5180;
  int simPort = -1;
  SServerOptions options;
  bool bWeb = false;
  std::string metricsReader;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool bHasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (arg != "--port" && arg != "--origin" && arg != "--sim" && arg != "--web" && arg != "--metrics-reader")
      return UsageError("unknown option " + arg);
    if (!bHasValue) return UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--port") {
      if (!ParsePort(value, &port)) return UsageError("--port needs a PORT from 0 to 65535");
    } else if (arg == "--sim") {
      uint16_t p = 0;
      if (!ParsePort(value, &p)) return UsageError("--sim needs a PORT from 0 to 65535");
      simPort = p;
    } else if (arg == "--origin") {
      const std::string why = CheckOriginOption(value);
      if (!why.empty()) return UsageError("--origin " + Printable(value) + ": " + why);
      options.rules.vecOrigins.push_back(value);
    } else if (arg == "--metrics-reader") {
      metricsReader = value;
    } else {
      options.strWebDir = value;
      bWeb = true;
    }
  }
  if (!bWeb) options.strWebDir = DefaultWebDir();
  options.rules.nOwnUser = ::geteuid();
  if (!metricsReader.empty()) {
    // A collector installed later must not keep the seat from recording:
    // an unknown user is a warning, and /metrics stays the bridge user's.
    options.rules.nMetricsReader = UserByName(metricsReader);
    if (!options.rules.nMetricsReader)
      std::fprintf(stderr, "tessor-bridge: --metrics-reader %s: no such user; only this user may read /metrics\n",
                   Printable(metricsReader).c_str());
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();

  std::unique_ptr<tessor::COrvSim> pSim;
  if (simPort >= 0) {
    pSim = std::make_unique<tessor::COrvSim>();
    if (!pSim->Start(static_cast<uint16_t>(simPort))) {
      std::fprintf(stderr, "tessor-bridge: the simulator cannot listen on 127.0.0.1:%d\n", simPort);
      return 2;
    }
    std::fprintf(stderr, "tessor-bridge: ORV simulator on 127.0.0.1:%u\n", pSim->Port());
  }

  int rc = 0;
  {
    boost::asio::io_context io(1);
    auto bridge = std::make_shared<CBridge>(io);
    std::string error;
    if (!bridge->Start(&error)) {
      std::fprintf(stderr, "tessor-bridge: %s\n", error.c_str());
      rc = 1;
    } else {
      auto listener = std::make_shared<CListener>(io, bridge, options);
      if (!listener->Open(port, &error)) {
        std::fprintf(stderr, "tessor-bridge: %s\n", error.c_str());
        rc = 1;
      } else {
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
          if (ec) return;
          listener->Cut();
          bridge->Shutdown();
        });
        listener->Run();
        std::printf("listening http://127.0.0.1:%u/\n", listener->Port());
        io.run();
        boost::system::error_code ignored;
        signals.cancel(ignored);
      }
      listener.reset();
      bridge->Shutdown();
    }
    bridge.reset();
    // Sessions still held by the io_context's handlers go with it.
  }
  if (pSim) pSim->Stop();
  return rc;
}
