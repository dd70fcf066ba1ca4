// tessor-bridge: the control for browser-based agent desktops. One control
// for the seat, on the main thread (the host thread), whose host loop runs
// inside the server's io_context; pages on this machine use it over a
// WebSocket on 127.0.0.1.
//
//   tessor-bridge [--config FILE] [--port PORT] [--origin ORIGIN]... [--sim PORT] ...
//
// Settings: tools/bridge/Config.h.
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <tessor/tessor.h>
#include "platform/Journal.h"
#include "tools/bridge/Bridge.h"
#include "tools/bridge/Config.h"
#include "tools/bridge/Server.h"
#include "tools/bridge/platform/PeerUser.h"
#include "tools/bridge/platform/Process.h"
#include "tools/bridge/platform/Termination.h"
#include "tools/orvsim/OrvSim.h"

#ifndef TESSOR_BRIDGE_WEB_INSTALLED
#define TESSOR_BRIDGE_WEB_INSTALLED "../share/tessor/web"
#endif
#ifndef TESSOR_BRIDGE_WEB_SOURCE
#define TESSOR_BRIDGE_WEB_SOURCE ""
#endif

namespace {

std::string Usage() {
  return std::string(
    "usage: tessor-bridge [--config FILE] [--port PORT] [--origin ORIGIN]... [--log-dir DIR]\n"
    "                     [--metrics-reader USER] [--allow-unknown-peer] [--sim PORT] [--web DIR]\n"
    "       tessor-bridge --print-browser-policy ORIGIN...\n"
    "       tessor-bridge --version\n"
    "  --config FILE    read the settings from FILE alone, in place of\n"
    "                   ") + tessor::bridge::CONFIG_FILES_TEXT + "\n"
    "  --port PORT      listen on 127.0.0.1:PORT (default 5180; 0 takes a free port)\n"
    "  --origin ORIGIN  also admit pages of ORIGIN (scheme://host[:port]); repeatable;\n"
    "                   replaces the configuration files' origins\n"
    "  --log-dir DIR    the log folder (default " + tessor::bridge::LOG_DIR_TEXT + "); %u in its\n"
    "                   own name stands for the user, %% for a %\n"
    "  --metrics-reader USER  a local user who may also read GET /metrics\n"
    "  --allow-unknown-peer  admit connections whose owner the system cannot\n"
    "                   tell, as the bridge's own user (only where no other user's\n"
    "                   programs run)\n"
    "  --sim PORT       run the ORV simulator on 127.0.0.1:PORT in this process\n"
    "                   (0: a free port, printed on standard error)\n"
    "  --web DIR        serve the page and the client module from DIR: / is\n"
    "                   desk/index.html (or index.html), /tessor.js is tessor.js,\n"
    "                   /desk/NAME the page's own files; default: the installed web\n"
    "                   folder, else the source tree's web/\n"
    "  --print-browser-policy ORIGIN...  write the managed browser policy that lets\n"
    "                   pages of each ORIGIN reach the bridge to standard output, and exit\n";
}

using tessor::platform::EPriority;
namespace platform = tessor::platform;

// One line on standard error, at its level when the journal reads it.
void Say(EPriority priority, const std::string& line) { platform::WriteStderrLine(priority, "tessor-bridge: " + line); }

int UsageError(const std::string& message) {
  Say(platform::PRIORITY_ERROR, message);
  std::fputs(Usage().c_str(), stderr);
  return 2;
}

// The installed web folder beside the program (bin/../share/tessor/web;
// web\ beside the program on Windows), else the source tree's, so that the
// build tree serves the files as edited.
std::string DefaultWebDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = tessor::bridge::ExecutablePath();
  if (!exe.empty()) {
    const fs::path installed = exe.parent_path() / TESSOR_BRIDGE_WEB_INSTALLED;
    if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec).string();
  }
  const fs::path source = TESSOR_BRIDGE_WEB_SOURCE;
  if (!source.empty() && fs::is_directory(source, ec)) return source.string();
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessor::bridge;
  SCommandLine cmd;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &cmd, &error)) return UsageError(error);
  if (cmd.bHelp) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  if (cmd.bVersion) {
    std::printf("tessor-bridge %s\n", tessor_version());
    return 0;
  }
  if (!cmd.vecPolicyOrigins.empty()) {
    std::fputs(BrowserPolicyJson(cmd.vecPolicyOrigins).c_str(), stdout);
    return 0;
  }
  // Every source is read and checked before anything starts: a bad file
  // stops the bridge rather than leave it half configured.
  std::vector<SConfigFile> files;
  SBridgeConfig config;
  if (!ReadConfigFiles(cmd, &files, &error) || !BuildConfig(files, ::getenv("TESSOR_LOG_DIR"), cmd, &config, &error)) {
    Say(platform::PRIORITY_ERROR, error);
    return 2;
  }
  // The library reads its log folder at its first line, which comes later.
  if (!config.strLogDir.empty()) SetEnvironment("TESSOR_LOG_DIR", config.strLogDir);

  const uint16_t port = config.nPort;
  const int simPort = config.nSimPort;
  SServerOptions options;
  options.rules.vecOrigins = config.vecOrigins;
  options.strWebDir = config.strWebDir.empty() ? DefaultWebDir() : config.strWebDir;
  options.rules.strOwnUser = OwnUser();
  options.rules.bAllowUnknownPeer = config.bAllowUnknownPeer;
  if (config.bAllowUnknownPeer)
    Say(platform::PRIORITY_WARNING,
        "allow_unknown_peer is on: connections whose owner cannot be read are taken for this user's");
  if (!config.strMetricsReader.empty()) {
    // A collector installed later must not keep the seat from recording:
    // an unknown user is a warning, and /metrics stays the bridge user's.
    options.rules.strMetricsReader = UserByName(config.strMetricsReader);
    if (!options.rules.strMetricsReader)
      Say(platform::PRIORITY_WARNING, "metrics_reader " + Printable(config.strMetricsReader) +
                                          ": no such user; only this user may read /metrics");
  }

  PrepareProcess();

  std::unique_ptr<tessor::COrvSim> pSim;
  if (simPort >= 0) {
    pSim = std::make_unique<tessor::COrvSim>();
    if (!pSim->Start(static_cast<uint16_t>(simPort))) {
      Say(platform::PRIORITY_ERROR, "the simulator cannot listen on 127.0.0.1:" + std::to_string(simPort));
      return 2;
    }
    Say(platform::PRIORITY_INFO, "ORV simulator on 127.0.0.1:" + std::to_string(pSim->Port()));
  }

  int rc = 0;
  {
    boost::asio::io_context io(1);
    auto bridge = std::make_shared<CBridge>(io);
    if (!bridge->Start(&error)) {
      Say(platform::PRIORITY_ERROR, error);
      rc = 1;
    } else {
      auto listener = std::make_shared<CListener>(io, bridge, options);
      if (!listener->Open(port, &error)) {
        Say(platform::PRIORITY_ERROR, error);
        rc = 1;
      } else {
        CTermination termination(io, [&] { bridge->Shutdown([listener] { listener->Cut(); }); });
        listener->Run();
        std::printf("listening http://127.0.0.1:%u/\n", listener->Port());
        std::fflush(stdout);
        io.run();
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
