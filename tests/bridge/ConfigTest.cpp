// The bridge's settings: the file format, the order of the sources, the
// command line and the browser policy it prints.
#include "tools/bridge/Config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tessor::bridge {
namespace {

// Wraps a name and a text into a config file record whose text is present. An absent file instead
// carries std::nullopt, as the SourcesInOrder test builds by hand.
SConfigFile File(const char* name, const char* text) { return SConfigFile{name, std::string(text)}; }

// Parses the words as a command line and returns the result. A parse failure is only a non-fatal
// expectation carrying the parser's message, so the caller still gets the partly filled command
// line and keeps running.
SCommandLine Cmd(std::vector<std::string> args) {
  SCommandLine cmd;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, &cmd, &error)) << error;
  return cmd;
}

// One text covers everything the parser tolerates: a few leading bytes before the first comment,
// CRLF endings, blank lines, lines indented with spaces or tabs, comments whose first non-blank is
// #, blanks around = and the value, a space inside a value, a repeated origin and a last line with
// no newline.
TEST(BridgeConfig, FileFormat) {
  SConfigLayer layer;
  std::string error;
  ASSERT_TRUE(ParseConfigText("\xEF\xBB\xBF# the seat's bridge\r\n"
                              "\n"
                              "  port=5190  \r\n"
                              "origin = https://desk.example.com\n"
                              "\t# a comment after blanks\n"
                              "origin = http://10.1.1.5:8080\n"
                              "log_dir = /var/tmp/tessor logs\n"
                              "metrics_reader = prom.scraper\n"
                              "allow_unknown_peer = true",
                              "f", &layer, &error))
      << error;
  // Blanks and the trailing carriage return around "5190" are trimmed before the number is read,
  // so the port comes out exactly 5190.
  EXPECT_EQ(layer.nPort, 5190);
  // origin is the one key that may repeat. Its values pile up in file order instead of the second
  // replacing the first.
  EXPECT_EQ(layer.vecOrigins, (std::vector<std::string>{"https://desk.example.com", "http://10.1.1.5:8080"}));
  // Only the outer blanks are trimmed, so the space inside the folder name survives.
  EXPECT_EQ(layer.strLogDir, "/var/tmp/tessor logs");
  EXPECT_EQ(layer.strMetricsReader, "prom.scraper");
  // Only the lowercase words true and false are accepted, as the malformed cases with "yes" and
  // "True" show.
  EXPECT_EQ(layer.bAllowUnknownPeer, true);

  // Nothing set leaves every value to the earlier sources.
  SConfigLayer empty;
  // A file of nothing but comments and blank lines parses successfully and sets no key.
  ASSERT_TRUE(ParseConfigText("# only comments\n\n", "f", &empty, &error));
  // Every layer field tests false when the file never names it. This is how BuildConfig tells an
  // unset key from one that is set, so earlier sources keep their values.
  EXPECT_FALSE(empty.nPort || empty.vecOrigins || empty.strLogDir || empty.strMetricsReader ||
               empty.bAllowUnknownPeer);
}

// Each bad text must fail with a message that starts with "name:line:" and must leave the layer
// exactly as it was.
TEST(BridgeConfig, MalformedLinesNameTheirLine) {
  const struct {
    std::string text;
    // Only compared as a prefix, so any detail after this text may vary.
    const char* szError;  // the start of the message
  } cases[] = {
      {"port 5180\n", "bridge.conf:1: expected key = value"},
      {"# c\n\n= 5180\n", "bridge.conf:3: expected key = value"},
      {"port = 5180\nprot = 5181\n", "bridge.conf:2: prot = 5181: unknown key"},
      {"port =\n", "bridge.conf:1: port = : needs a port"},
      {"port = 65536\n", "bridge.conf:1: port = 65536: needs a port"},
      {"port = -1\n", "bridge.conf:1: port = -1: needs a port"},
      {"port = 5180 # the default\n", "bridge.conf:1: port = 5180 # the default: needs a port"},
      {"port = 5180\n\nport = 5181\n", "bridge.conf:3: port is set again (first on line 1)"},
      {"origin = https://a.example\norigin = desk.example.com\n", "bridge.conf:2: origin = desk.example.com:"},
      {"origin = https://a.example/path\n", "bridge.conf:1: origin = https://a.example/path:"},
      {"log_dir = relative/dir\n", "bridge.conf:1: log_dir = relative/dir: needs an absolute folder"},
      {"log_dir = /a\nlog_dir = /b\n", "bridge.conf:2: log_dir is set again"},
      {"log_dir = /var/tmp/tessor/%u/log\n", "bridge.conf:1: log_dir = /var/tmp/tessor/%u/log: the user placeholder"},
      {"log_dir = /var/tmp/tessor-%n\n", "bridge.conf:1: log_dir = /var/tmp/tessor-%n: a % is followed"},
      {"log_dir = /var/tmp/50%\n", "bridge.conf:1: log_dir = /var/tmp/50%: a % is followed"},
      {"origin = HTTPS://Desk.example:0443x\n", "bridge.conf:1: origin = HTTPS://Desk.example:0443x: the port"},
      {"origin = https://desk.example:65536\n", "bridge.conf:1: origin = https://desk.example:65536: the port"},
      {"origin = https://[::1\n", "bridge.conf:1: origin = https://[::1: an IPv6 host"},
      {"metrics_reader = bad user\n", "bridge.conf:1: metrics_reader = bad user: needs a user name"},
      {"metrics_reader = -opt\n", "bridge.conf:1: metrics_reader = -opt: needs a user name"},
      {"allow_unknown_peer = yes\n", "bridge.conf:1: allow_unknown_peer = yes: needs true or false"},
      {"allow_unknown_peer = True\n", "bridge.conf:1: allow_unknown_peer = True: needs true or false"},
      {"allow_unknown_peer =\n", "bridge.conf:1: allow_unknown_peer = : needs true or false"},
      {"allow_unknown_peer = false\nallow_unknown_peer = true\n", "bridge.conf:2: allow_unknown_peer is set again"},
      {std::string("port = 5180\nport\0 = 1\n", 22), "bridge.conf:2: holds a zero byte"},
      {"port = 5180\nlog_dir = /a\r\r\n", "bridge.conf:2: holds a control character"},
      {"origin = \x1b[31mred\n", "bridge.conf:1: holds a control character"},  // never echoed to a terminal
  };
  for (const auto& c : cases) {
    // Prints the offending text with any failure raised inside this loop.
    SCOPED_TRACE(c.text);
    const std::string& text = c.text;
    SConfigLayer layer;
    layer.nPort = 1;
    std::string error;
    EXPECT_FALSE(ParseConfigText(text, "bridge.conf", &layer, &error));
    // rfind with position 0 only looks at the very start, so it gives 0 exactly when the message
    // begins with the expected text and npos otherwise.
    EXPECT_EQ(error.rfind(c.szError, 0), 0u) << error;
    EXPECT_EQ(layer.nPort, 1) << "a bad file sets nothing";
  }
  SConfigLayer layer;
  std::string error;
  EXPECT_FALSE(ParseConfigText(std::string(70 * 1024, '#'), "big", &layer, &error));
  EXPECT_EQ(error, "big:1: the file is larger than 64 KiB");
}

// Each source alone, then each against the one before it.
TEST(BridgeConfig, SourcesInOrder) {
  // The machine file sets every key except allow_unknown_peer, and it sets two origins.
  const SConfigFile machine = File("/etc/tessor/bridge.conf",
                                   "port = 5181\norigin = https://m1.example\norigin = https://m2.example\n"
                                   "log_dir = /m\nmetrics_reader = mreader\n");
  // The user file sets only the port and a single origin, so the machine file's log folder and
  // reader show through.
  const SConfigFile user = File("~/.config/tessor/bridge.conf", "port = 5182\norigin = https://u.example\n");
  // A file record with no text stands for a file that does not exist, and it contributes nothing.
  const SConfigFile absent{"absent", std::nullopt};
  // Each row gives the files, the environment's log folder value (nullptr when unset), the
  // arguments and the expected result. The "nothing" row shows the defaults: port 5180, no
  // origins, and an empty folder and reader.
  const struct {
    const char* szWhat;
    std::vector<SConfigFile> files;
    const char* szEnv;
    std::vector<std::string> args;
    uint16_t nPort;
    std::vector<std::string> origins;
    const char* szLogDir;
    const char* szReader;
  } cases[] = {
      {"nothing", {absent, absent}, nullptr, {}, 5180, {}, "", ""},
      {"machine file", {machine, absent}, nullptr, {}, 5181, {"https://m1.example", "https://m2.example"}, "/m",
       "mreader"},
      {"user file", {absent, user}, nullptr, {}, 5182, {"https://u.example"}, "", ""},
      {"user over machine: its origins replace the list", {machine, user}, nullptr, {}, 5182,
       {"https://u.example"}, "/m", "mreader"},
      {"environment over the files' log folder", {machine, user}, "/env", {}, 5182, {"https://u.example"}, "/env",
       "mreader"},
      {"an empty environment value is unset", {machine}, "", {}, 5181, {"https://m1.example", "https://m2.example"},
       "/m", "mreader"},
      {"command line over everything", {machine, user}, "/env",
       {"--port", "0", "--origin", "https://c.example", "--log-dir", "/cmd", "--metrics-reader", "creader"}, 0,
       {"https://c.example"}, "/cmd", "creader"},
      {"command line alone", {}, nullptr, {"--origin", "https://a.example", "--origin", "https://b.example"}, 5180,
       {"https://a.example", "https://b.example"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    SBridgeConfig cfg;
    std::string error;
    // Sources are layered as files in order, then the environment (log folder only), then the
    // command line. In the "command line over everything" row, --port 0 beats the user's 5182, so
    // a zero that is set still wins.
    ASSERT_TRUE(BuildConfig(c.files, c.szEnv, Cmd(c.args), &cfg, &error)) << error;
    EXPECT_EQ(cfg.nPort, c.nPort);
    EXPECT_EQ(cfg.vecOrigins, c.origins);
    EXPECT_EQ(cfg.strLogDir, c.szLogDir);
    EXPECT_EQ(cfg.strMetricsReader, c.szReader);
  }
  // allow_unknown_peer: off unless set; a later file turns it off again,
  // and the command line's flag turns it on over any file.
  const SConfigFile on = File("on", "allow_unknown_peer = true\n");
  const SConfigFile off = File("off", "allow_unknown_peer = false\n");
  const struct {
    std::vector<SConfigFile> files;
    std::vector<std::string> args;
    bool bAllow;
  } peerCases[] = {
      {{machine, user}, {}, false},
      {{on}, {}, true},
      {{on, off}, {}, false},
      {{off}, {"--allow-unknown-peer"}, true},
  };
  for (const auto& c : peerCases) {
    SBridgeConfig cfg;
    std::string error;
    ASSERT_TRUE(BuildConfig(c.files, nullptr, Cmd(c.args), &cfg, &error)) << error;
    // These cases have no trace, so the file and argument counts identify which row failed.
    EXPECT_EQ(cfg.bAllowUnknownPeer, c.bAllow) << c.files.size() << " files, " << c.args.size() << " args";
  }

  // A bad later file spoils the whole start, not just its own lines.
  SBridgeConfig cfg;
  // A sentinel again: a failed build must leave the whole config untouched, including values the
  // valid machine file would have supplied.
  cfg.nPort = 1;
  std::string error;
  EXPECT_FALSE(BuildConfig({machine, File("user.conf", "port = 5183\nbad\n")}, nullptr, Cmd({}), &cfg, &error));
  // The message ends with the offending line after "got".
  EXPECT_EQ(error, "user.conf:2: expected key = value, got bad");
  EXPECT_EQ(cfg.nPort, 1);
}

TEST(BridgeConfig, CommandLine) {
  // One call sets every option outside the layer. --version and --help are bare flags, and neither
  // consumes the following word.
  const SCommandLine cmd = Cmd({"--config", "/x.conf", "--sim", "0", "--web", "/w", "--print-browser-policy",
                                "https://desk.example.com", "--version", "--help"});
  EXPECT_EQ(cmd.strConfigFile, "/x.conf");
  // 0 is inside the accepted range of 0 to 65535, so it is kept rather than treated as unset.
  EXPECT_EQ(cmd.nSimPort, 0);
  EXPECT_EQ(cmd.strWebDir, "/w");
  EXPECT_EQ(cmd.vecPolicyOrigins, std::vector<std::string>{"https://desk.example.com"});
  EXPECT_TRUE(cmd.bVersion && cmd.bHelp);
  // ORIGIN...: every word up to the next option, as the browser sends it.
  const SCommandLine several = Cmd({"--print-browser-policy", "https://desk.example.com", "HTTPS://Desk2.Example:443",
                                    "http://10.0.0.2:8080", "--port", "1", "--print-browser-policy", "http://a.example"});
  EXPECT_EQ(several.vecPolicyOrigins, (std::vector<std::string>{"https://desk.example.com", "https://desk2.example",
                                                                "http://10.0.0.2:8080", "http://a.example"}));
  // Options that mirror file keys land in the command line's layer, which BuildConfig lays over
  // the files.
  EXPECT_EQ(several.layer.nPort, 1);

  const struct {
    std::vector<std::string> args;
    // The expected start of the message. Several entries end at ": " because the reason that
    // follows may vary.
    const char* szError;
  } bad[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "x"}, "--port x: needs a port from 0 to 65535"},
      {{"--sim", "70000"}, "--sim 70000: needs a port from 0 to 65535"},
      {{"--origin", "https://a.example/"}, "--origin https://a.example/: "},
      {{"--log-dir", "log"}, "--log-dir log: needs an absolute folder"},
      {{"--metrics-reader", "a:b"}, "--metrics-reader a:b: needs a user name"},
      {{"--config", ""}, "--config : needs a file"},
      {{"--print-browser-policy", "*"}, "--print-browser-policy *: "},
      {{"--print-browser-policy", "https://a.example", "b.example"}, "--print-browser-policy b.example: "},
      {{"--print-browser-policy", "--port", "1"}, "--print-browser-policy --port: "},
      {{"--log-dir", "/var/tmp/%u/log"}, "--log-dir /var/tmp/%u/log: the user placeholder %u belongs in"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.szError);
    SCommandLine out;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, &out, &error));
    // Same prefix check as for files, with no file:line in front.
    EXPECT_EQ(error.rfind(c.szError, 0), 0u) << error;
  }
}

TEST(BridgeConfig, ReadsTheGivenFileOrTheDefaultOnes) {
  // mkdtemp replaces the X's in place and creates a fresh directory. It returns null on failure.
  char dir[] = "/tmp/tessor-config-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  const std::string given = root + "/given.conf";
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before it is read.
  std::ofstream(given) << "port = 6000\n";
  ::mkdir((root + "/tessor").c_str(), 0700);
  std::ofstream(root + "/tessor/bridge.conf") << "port = 6001\n";

  std::vector<SConfigFile> files;
  std::string error;
  SCommandLine cmd;
  // Naming a file replaces the default files entirely, so exactly one record comes back.
  cmd.strConfigFile = given;
  ASSERT_TRUE(ReadConfigFiles(cmd, &files, &error)) << error;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].text, "port = 6000\n");

  // Without --config: the machine's file (absent or not, its name comes
  // first), then the user's under XDG_CONFIG_HOME.
  const char* oldXdg = ::getenv("XDG_CONFIG_HOME");
  // The old value is copied because setenv may overwrite the string that getenv returned.
  const std::string keepXdg = oldXdg != nullptr ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  // The same vector is passed again and ends with 2 entries, not 3, so ReadConfigFiles replaces
  // its contents instead of appending.
  ASSERT_TRUE(ReadConfigFiles(SCommandLine{}, &files, &error)) << error;
  ASSERT_EQ(files.size(), 2u);
  // The machine path is fixed, and it is listed first even when the file is missing.
  EXPECT_EQ(files[0].strName, "/etc/tessor/bridge.conf");
  // The user file is looked up as XDG_CONFIG_HOME followed by /tessor/bridge.conf.
  EXPECT_EQ(files[1].strName, root + "/tessor/bridge.conf");
  EXPECT_EQ(files[1].text, "port = 6001\n");
  // Restores or removes the variable so later tests in the same process see the original
  // environment.
  if (oldXdg != nullptr) ::setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");

  // A named file that is missing fails, and so does a directory, unlike the default files. The
  // error starts with the path followed by ": ".
  for (const std::string& missing : {root + "/none.conf", root}) {
    cmd.strConfigFile = missing;
    EXPECT_FALSE(ReadConfigFiles(cmd, &files, &error));
    EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;
  }
  std::filesystem::remove_all(root);
}

TEST(BridgeConfig, BrowserPolicyNamesBothPolicies) {
  // The output is parsed before comparing, so key order and spacing do not matter.
  const auto policy = nlohmann::json::parse(BrowserPolicyJson({"https://desk.example.com", "http://10.0.0.2:8080"}));
  const nlohmann::json list = {"https://desk.example.com", "http://10.0.0.2:8080"};
  // Both policy keys carry the same list, in the order given.
  EXPECT_EQ(policy, nlohmann::json({{"LoopbackNetworkAllowedForUrls", list},
                                    {"LocalNetworkAccessAllowedForUrls", list}}));
}

}  // namespace
}  // namespace tessor::bridge
