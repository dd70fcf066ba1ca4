/*
 * Turns configuration files and the command line into one SBridgeConfig. ReadConfigFiles collects
 * each file's raw text; BuildConfig parses each text with ParseConfigText into an SConfigLayer and
 * applies the layers in order over the defaults, then the log folder from the environment, then
 * the command line's layer. ParseCommandLine stores its values through the same SetValue as the
 * files, so a value is checked the same way in either place. Every step returns false with one
 * message and leaves its output untouched on error.
 */
#include "tools/bridge/Config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/Paths.h"
#include "tools/bridge/Admission.h"
#include "tools/bridge/platform/Process.h"

namespace tessor::bridge {

namespace {

constexpr size_t MAX_CONFIG_BYTES = 64 * 1024;  // a settings file, not a data file
constexpr size_t MAX_USER_NAME = 32;            // what useradd allows

// Strips only spaces and tabs; an all-blank view becomes empty.
std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Empty when text is a port from 0 to 65535.
std::string ParsePort(std::string_view text, uint16_t* out) {
  // At most five digits keeps strtol from overflowing, so "99999" passes here and is refused by
  // the next test; leading zeros are accepted, "00080" giving 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return "needs a port from 0 to 65535";
  const long n = std::strtol(std::string(text).c_str(), nullptr, 10);
  if (n > 65535) return "needs a port from 0 to 65535";
  *out = static_cast<uint16_t>(n);
  return {};
}

std::string CheckLogDir(std::string_view dir) {
  // A zero byte would end the text early once it is passed on with c_str().
  if (dir.find('\0') != std::string_view::npos) return "holds a zero byte";
  // As the system reads it: /var/log/x on Linux, C:\Logs on Windows.
  if (dir.empty() || !std::filesystem::path(dir).is_absolute()) return "needs an absolute folder";
  if (dir.size() > 4000) return "is too long";
  // The user placeholder as the library will expand it (any user's name
  // would do to check it).
  char expanded[platform::LOG_FOLDER_MAX];
  // A non-null result is the library's reason, returned as the error.
  if (const char* why = platform::ExpandLogFolderName(std::string(dir).c_str(), "user", LOG_DIR_SEPARATORS, expanded,
                                                      sizeof(expanded)))
    return why;
  return {};
}

// A local account name as useradd accepts it.
std::string CheckUserName(std::string_view name) {
  if (name.empty() || name.size() > MAX_USER_NAME) return "needs a user name of 1 to 32 characters";
  if (name[0] == '-') return "needs a user name that does not start with -";
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '$';
    if (!ok) return "needs a user name of letters, digits, '_', '-', '.' or '$'";
  }
  return {};
}

// Checks one value for its key and stores it; empty when good.
std::string SetValue(std::string_view key, std::string_view value, SConfigLayer* layer) {
  // Each key has its own check; a value is stored in the layer only when its check passes, so a
  // failed line changes nothing.
  if (key == "port") {
    uint16_t port = 0;
    std::string why = ParsePort(value, &port);
    if (why.empty()) layer->nPort = port;
    return why;
  }
  if (key == "origin") {
    // Kept as the browser will send it, or "HTTPS://Desk.example" would
    // pass here and then never match.
    std::string origin;
    std::string why = NormaliseOrigin(value, &origin);
    if (!why.empty()) return why;
    // The first origin creates the list and later origin lines append to it, so one layer may
    // carry several origins.
    if (!layer->vecOrigins) layer->vecOrigins.emplace();
    layer->vecOrigins->push_back(std::move(origin));
    return {};
  }
  if (key == "log_dir") {
    std::string why = CheckLogDir(value);
    if (why.empty()) layer->strLogDir = std::string(value);
    return why;
  }
  if (key == "metrics_reader") {
    std::string why = CheckUserName(value);
    if (why.empty()) layer->strMetricsReader = std::string(value);
    return why;
  }
  // Only the exact lowercase words are accepted; "True" or "1" fail.
  if (key == "allow_unknown_peer") {
    if (value == "true") layer->bAllowUnknownPeer = true;
    else if (value == "false") layer->bAllowUnknownPeer = false;
    else return "needs true or false";
    return {};
  }
  return "unknown key (port, origin, log_dir, metrics_reader, allow_unknown_peer)";
}

// Only fields the layer set overwrite cfg. An origin list replaces the earlier list as a whole
// rather than merging with it.
void Apply(const SConfigLayer& layer, SBridgeConfig* cfg) {
  if (layer.nPort) cfg->nPort = *layer.nPort;
  if (layer.vecOrigins) cfg->vecOrigins = *layer.vecOrigins;
  if (layer.strLogDir) cfg->strLogDir = *layer.strLogDir;
  if (layer.strMetricsReader) cfg->strMetricsReader = *layer.strMetricsReader;
  if (layer.bAllowUnknownPeer) cfg->bAllowUnknownPeer = *layer.bAllowUnknownPeer;
}

}  // namespace

bool ParseConfigText(std::string_view text, const std::string& name, SConfigLayer* pOut, std::string* pError) {
  // Every failure reads "NAME:LINE: why" and returns false, so the layer built so far is
  // discarded.
  auto fail = [&](size_t line, const std::string& why) {
    *pError = name + ":" + std::to_string(line) + ": " + why;
    return false;
  };
  // ReadConfigFiles stops reading just past this limit, so an oversized file is still reported
  // here, with its name.
  if (text.size() > MAX_CONFIG_BYTES) return fail(1, "the file is larger than 64 KiB");
  SConfigLayer layer;
  // The line each single-valued key was first set on: set twice in one file
  // is more likely a mistake than a wish.
  constexpr int SINGLE = 4;
  size_t firstLine[SINGLE] = {0, 0, 0, 0};
  const char* single[SINGLE] = {"port", "log_dir", "metrics_reader", "allow_unknown_peer"};
  size_t lineNo = 0;
  size_t pos = 0;
  // A last line without '\n' is still read, and a trailing '\n' adds no empty line: "port=1\n" is
  // one line.
  while (pos < text.size()) {
    ++lineNo;
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The byte-order mark is skipped only at the very start of the text.
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // a UTF-8 mark
    // The '\r' of a CRLF ending is dropped before the control check, which would otherwise refuse
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail(lineNo, "holds a zero byte");
    for (const char c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return fail(lineNo, "holds a control character");
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may itself hold '=': "origin = a=b" gives key
    // "origin" and value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(lineNo, "expected key = value, got " + Printable(line));
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) return fail(lineNo, "expected key = value, got " + Printable(line));
    // Zero marks a key as unset, which works because line numbers start at 1. The repeat check
    // runs before SetValue, so a second "port" fails even when its value is valid.
    for (int k = 0; k < SINGLE; ++k) {
      if (key != single[k]) continue;
      if (firstLine[k] != 0)
        return fail(lineNo, std::string(key) + " is set again (first on line " + std::to_string(firstLine[k]) + ")");
      firstLine[k] = lineNo;
    }
    const std::string why = SetValue(key, value, &layer);
    if (!why.empty()) return fail(lineNo, Printable(key) + " = " + Printable(value) + ": " + why);
  }
  *pOut = std::move(layer);
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, SCommandLine* pOut, std::string* pError) {
  SCommandLine cmd;
  // --origin on the command line replaces the files' list as a whole.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      cmd.bHelp = true;
      continue;
    }
    if (arg == "--version") {
      cmd.bVersion = true;
      continue;
    }
    if (arg == "--allow-unknown-peer") {
      cmd.layer.bAllowUnknownPeer = true;
      continue;
    }
    static const char* const withValue[] = {"--port",   "--origin",        "--sim",
                                            "--web",    "--config",        "--log-dir",
                                            "--metrics-reader", "--print-browser-policy"};
    bool known = false;
    // Every option not handled above takes exactly one value.
    for (const char* o : withValue) known = known || arg == o;
    if (!known) {
      *pError = "unknown option " + Printable(arg);
      return false;
    }
    // The value is taken as the next word even when it starts with '-': "--web -x" sets the web
    // folder to "-x".
    if (i + 1 >= args.size()) {
      *pError = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    std::string why;
    if (arg == "--print-browser-policy") {
      // ORIGIN...: every following word up to the next option.
      for (size_t k = i;; ++k) {
        std::string origin;
        why = NormaliseOrigin(args[k], &origin);
        if (!why.empty()) {
          *pError = arg + " " + Printable(args[k]) + ": " + why;
          return false;
        }
        cmd.vecPolicyOrigins.push_back(std::move(origin));
        if (k + 1 >= args.size() || args[k + 1].rfind("-", 0) == 0) {
          i = k;
          break;
        }
      }
      continue;
    }
    if (arg == "--port") {
      uint16_t port = 0;
      why = ParsePort(value, &port);
      if (why.empty()) cmd.layer.nPort = port;
    } else if (arg == "--sim") {
      uint16_t port = 0;
      why = ParsePort(value, &port);
      if (why.empty()) cmd.nSimPort = port;
    } else if (arg == "--origin") {
      // Repeated --origin options accumulate in the command line's layer, and Apply then lets that
      // list replace the files' list.
      why = SetValue("origin", value, &cmd.layer);
    } else if (arg == "--log-dir") {
      why = SetValue("log_dir", value, &cmd.layer);
    } else if (arg == "--metrics-reader") {
      why = SetValue("metrics_reader", value, &cmd.layer);
    } else if (arg == "--web") {
      cmd.strWebDir = value;
    } else if (arg == "--config") {
      if (value.empty()) why = "needs a file";
      else cmd.strConfigFile = value;
    }
    if (!why.empty()) {
      *pError = arg + " " + Printable(value) + ": " + why;
      return false;
    }
  }
  *pOut = std::move(cmd);
  return true;
}

// Files are applied in the order given. The first malformed file stops the merge, and since cfg is
// local, *pOut keeps its old value.
bool BuildConfig(const std::vector<SConfigFile>& files, const char* envLogDir, const SCommandLine& cmd,
                 SBridgeConfig* pOut, std::string* pError) {
  SBridgeConfig cfg;
  for (const SConfigFile& f : files) {
    // A missing default file arrives without text and adds nothing.
    if (!f.text) continue;
    SConfigLayer layer;
    if (!ParseConfigText(*f.text, f.strName, &layer, pError)) return false;
    Apply(layer, &cfg);
  }
  // The environment sets only the log folder, and it comes before the command line, so --log-dir
  // still wins.
  if (envLogDir != nullptr && *envLogDir != '\0') cfg.strLogDir = envLogDir;
  Apply(cmd.layer, &cfg);
  // Always copied: -1 when --sim was not given.
  cfg.nSimPort = cmd.nSimPort;
  if (cmd.strWebDir) cfg.strWebDir = *cmd.strWebDir;
  *pOut = std::move(cfg);
  return true;
}

bool ReadConfigFiles(const SCommandLine& cmd, std::vector<SConfigFile>* pOut, std::string* pError) {
  std::vector<std::pair<std::string, bool>> paths;  // path, must exist
  // --config replaces both default files, and it must exist.
  if (cmd.strConfigFile) {
    paths.emplace_back(*cmd.strConfigFile, true);
  } else {
    for (std::string& path : DefaultConfigFiles()) paths.emplace_back(std::move(path), false);
  }
  std::vector<SConfigFile> out;
  for (const auto& [path, mustExist] : paths) {
    SConfigFile f;
    f.strName = path;
    std::error_code ec;
    // A folder is refused by name before any open is tried.
    if (std::filesystem::is_directory(path, ec)) {
      *pError = path + ": is a folder, not a file";
      return false;
    }
    // errno is cleared so that a stale value is not reported; if the open fails without setting
    // errno, EIO is named instead.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      const int err = errno;
      // Only a default file that does not exist is skipped, as an entry without text; any other
      // failure to open is an error.
      if (err == ENOENT && !mustExist) {
        out.push_back(std::move(f));
        continue;
      }
      *pError = path + ": cannot be read (" + std::strerror(err != 0 ? err : EIO) + ")";
      return false;
    }
    std::string text;
    char buf[4096];
    // The final partial read still counts, because gcount() holds its size even though read()
    // returned false.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
      text.append(buf, static_cast<size_t>(in.gcount()));
      // Stopping just past the limit bounds the memory used while still leaving the oversize error
      // to the parser.
      if (text.size() > MAX_CONFIG_BYTES) break;  // the parser reports it
    }
    // Only bad() is a read error; eof and fail are the normal end of the loop.
    if (in.bad()) {
      *pError = path + ": cannot be read";
      return false;
    }
    f.text = std::move(text);
    out.push_back(std::move(f));
  }
  *pOut = std::move(out);
  return true;
}

std::string BrowserPolicyJson(const std::vector<std::string>& origins) {
  // ordered_json writes the keys in the order they are set.
  nlohmann::ordered_json policy;
  // The current name first; browsers before it know only the older one, and
  // each ignores the name it does not know.
  policy["LoopbackNetworkAllowedForUrls"] = origins;
  policy["LocalNetworkAccessAllowedForUrls"] = origins;
  // Two-space indentation and a final newline.
  return policy.dump(2) + "\n";
}

}  // namespace tessor::bridge
