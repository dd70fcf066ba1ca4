// The bridge's settings and where they come from. In order, a later source
// replacing what an earlier one set: the machine's file
// (/etc/tessor/bridge.conf; Windows: %ProgramData%\Tessor\bridge.conf), the
// user's file (~/.config/tessor/bridge.conf; Windows:
// %APPDATA%\Tessor\bridge.conf), TESSOR_LOG_DIR (the log folder only), the
// command line. `--config FILE` reads that one file in place of both.
//
// The file holds one `key = value` per line; blank lines and lines whose
// first non-blank character is `#` are skipped. Keys: port, origin
// (repeatable: a file's origins replace the whole list of an earlier
// source), log_dir, metrics_reader, allow_unknown_peer (true or false).
//
// Parsing and merging are pure (text in, settings or one error out), so
// tests and the fuzzer drive them without files; only ReadConfigFiles
// touches the file system. A source with any bad line is an error as a
// whole: the bridge never starts with half of a file applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor::bridge {

constexpr uint16_t DEFAULT_PORT = 5180;

// What one source sets; an empty optional leaves the earlier value.
struct SConfigLayer {
  std::optional<uint16_t> nPort;
  std::optional<std::vector<std::string>> vecOrigins;
  std::optional<std::string> strLogDir;
  std::optional<std::string> strMetricsReader;
  std::optional<bool> bAllowUnknownPeer;
};

// The settings the bridge runs with.
struct SBridgeConfig {
  uint16_t nPort = DEFAULT_PORT;
  std::vector<std::string> vecOrigins;
  std::string strLogDir;         // empty: the library's default folder
  std::string strMetricsReader;  // empty: nobody but the bridge's own user
  bool bAllowUnknownPeer = false;  // see SAdmissionRules
  int nSimPort = -1;             // -1: no embedded simulator
  std::string strWebDir;         // empty: the installed web folder
};

// What the command line asks for.
struct SCommandLine {
  SConfigLayer layer;
  std::optional<std::string> strConfigFile;  // --config FILE
  int nSimPort = -1;
  std::optional<std::string> strWebDir;
  bool bHelp = false;
  bool bVersion = false;
  std::vector<std::string> vecPolicyOrigins;  // --print-browser-policy ORIGIN
};

// One configuration file: its name (for messages) and its text, or nothing
// when it does not exist.
struct SConfigFile {
  std::string strName;
  std::optional<std::string> text;
};

// Parses a file's text. False with *pError "NAME:LINE: why" on the first
// bad line; *pOut is then left as it was.
bool ParseConfigText(std::string_view text, const std::string& name, SConfigLayer* pOut, std::string* pError);

// Parses argv[1..]; false with *pError (one line, without the usage).
bool ParseCommandLine(const std::vector<std::string>& args, SCommandLine* pOut, std::string* pError);

// Merges the sources in order: the files (as given), envLogDir (a set,
// non-empty TESSOR_LOG_DIR), the command line. False with *pError when a
// file is malformed; *pOut is then untouched.
bool BuildConfig(const std::vector<SConfigFile>& files, const char* envLogDir, const SCommandLine& cmd,
                 SBridgeConfig* pOut, std::string* pError);

// The files to read: the --config file alone, else the machine's and the
// user's (Linux: home from $XDG_CONFIG_HOME or $HOME; Windows: %ProgramData%
// and %APPDATA%). A missing default file is
// skipped; a --config file that cannot be read, or a default file that
// exists but cannot be read, is an error.
bool ReadConfigFiles(const SCommandLine& cmd, std::vector<SConfigFile>* pOut, std::string* pError);

// The managed browser policy that lets pages of these origins reach the
// bridge on loopback, as JSON for Chromium's or Chrome's policy folder.
std::string BrowserPolicyJson(const std::vector<std::string>& origins);

}  // namespace tessor::bridge
