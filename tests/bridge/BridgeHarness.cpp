/*
 * Runs the bridge binary as a child process and talks to it the way the tests need. CBridgeProcess
 * spawns it with a temporary log directory and two pipes; a reader thread copies stdout and stderr
 * into strings under a lock, and Start waits for the listening line to learn the port picked for
 * --port 0. CWsClient drives a Boost.Beast WebSocket on its own io_context, running handlers in
 * the calling thread through RunUntil, so every operation ends by a deadline. The raw helpers send
 * hand-written HTTP over plain sockets and read the status and headers out of the returned text.
 */
#include "tests/bridge/BridgeHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/Wait.h"

// The environment is copied from here into the child's, with the log directory replaced.
extern char** environ;

namespace tessor::bridge::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// ---- the process ------------------------------------------------------------------------------

CBridgeProcess::~CBridgeProcess() {
  // Kills only a live child, then reaps it so its exit status is collected.
  if (m_pid > 0 && Running()) {
    ::kill(m_pid, SIGKILL);
    Wait(DEADLINE_MS);
  }
  // The reader ends once both pipes reach end of file; a joinable std::thread must be joined
  // before destruction.
  if (m_reader.joinable()) m_reader.join();
  if (!m_strLogDir.empty()) {
    // Removes the temporary directory, with the log directory the child was given inside it.
    const std::string cmd = "rm -rf '" + m_strLogDir + "'";
    int rc = ::system(cmd.c_str());
    (void)rc;
  }
}

bool CBridgeProcess::Start(const std::vector<std::string>& args) {
  char templ[] = "/tmp/tessor-bridge-test-XXXXXX";
  if (::mkdtemp(templ) == nullptr) return false;
  m_strLogDir = templ;
  int out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 1 and 2 gives the child its
  // ends without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  // --config /dev/null: no settings of the machine or the user.
  std::vector<std::string> argv = {TESSOR_BRIDGE_PATH, "--config", "/dev/null", "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "TESSOR_LOG_DIR=", 15) != 0) env.emplace_back(*e);
  env.push_back("TESSOR_LOG_DIR=" + m_strLogDir + "/log");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const int rc = ::posix_spawn(&m_pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  m_hOut = out[0];
  m_hErr = err[0];
  if (rc != 0) {
    m_pid = -1;
    ::close(m_hOut);
    ::close(m_hErr);
    return false;
  }
  // The reader starts before the wait so the child's output cannot fill a pipe and block it.
  m_reader = std::thread([this] { Collect(); });
  const bool ok = WaitUntil(
      [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        // Also stops when the reader is done, so a child that exits early fails at once rather
        // than after the deadline.
        return m_strOut.find("/\n") != std::string::npos || m_bDone;
      },
      DEADLINE_MS);
  std::lock_guard<std::mutex> guard(m_lock);
  const std::string prefix = "listening http://127.0.0.1:";
  const size_t at = m_strOut.find(prefix);
  if (!ok || at == std::string::npos) return false;
  m_nPort = static_cast<uint16_t>(std::atoi(m_strOut.c_str() + at + prefix.size()));
  return m_nPort != 0;
}

void CBridgeProcess::Collect() {
  // Both pipes are polled in one thread so neither fills while the other is read.
  pollfd fds[2] = {{m_hOut, POLLIN, 0}, {m_hErr, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      // End of file or an error: the descriptor is closed and set to -1, which poll skips.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> guard(m_lock);
      (i == 0 ? m_strOut : m_strErr).append(buf, static_cast<size_t>(n));
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_bDone = true;
}

void CBridgeProcess::Signal(int sig) {
  if (m_pid > 0) ::kill(m_pid, sig);
}

bool CBridgeProcess::Running() {
  // m_nStatus is -1 until the child is reaped; a reaped pid cannot be waited for again, so the
  // cached status answers. It holds the exit code, or -2 when the child did not exit normally.
  if (m_pid <= 0 || m_nStatus != -1) return false;
  int status = 0;
  const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) {
    m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return false;
  }
  return true;
}

int CBridgeProcess::Wait(int ms) {
  if (m_pid <= 0) return -1;
  WaitUntil([this] { return !Running(); }, ms);
  // -1 when the child still runs after ms; the reader is joined only after exit.
  if (m_nStatus == -1) return -1;
  if (m_reader.joinable()) m_reader.join();
  return m_nStatus;
}

std::string CBridgeProcess::Out() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strOut;
}

std::string CBridgeProcess::Err() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_strErr;
}

bool CBridgeProcess::WaitForErr(const std::string& text, int ms) {
  return WaitUntil([&] { return Err().find(text) != std::string::npos; }, ms);
}

long CBridgeProcess::RssKiB() {
  // Reads VmRSS from the kernel's status file; -1 when there is no such line, as when the process
  // is gone.
  std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// ---- the WebSocket client ------------------------------------------------------------------------

CWsClient::CWsClient() : m_ws(m_io) {}
CWsClient::~CWsClient() {
  beast::error_code ec;
  // Closes the socket directly, sending no close frame.
  beast::get_lowest_layer(m_ws).socket().close(ec);
}

// Runs one handler at a time until a completion handler sets flag or the deadline passes; restart
// is needed because the io_context stops whenever it runs out of work. On timeout the operation is
// left pending.
bool CWsClient::RunUntil(const bool& flag, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag) {
    m_io.restart();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    m_io.run_one_for(deadline - now);
  }
  return true;
}

int CWsClient::Open(uint16_t port, const SHandshake& hs) {
  bool done = false;
  beast::error_code error;
  beast::get_lowest_layer(m_ws).async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                              [&](beast::error_code ec) {
                                                error = ec;
                                                done = true;
                                              });
  if (!RunUntil(done, DEADLINE_MS) || error) return 0;
  // Small frames go out at once instead of being held for coalescing.
  beast::get_lowest_layer(m_ws).socket().set_option(tcp::no_delay(true));
  // Origin and a subprotocol are added only when the handshake asks for them.
  m_ws.set_option(websocket::stream_base::decorator([hs](websocket::request_type& req) {
    if (hs.origin) req.set(beast::http::field::origin, *hs.origin);
    if (!hs.strProtocol.empty()) req.set(beast::http::field::sec_websocket_protocol, hs.strProtocol);
  }));
  // 64 MiB lets the client read answers larger than the bridge's 1 MiB input limit.
  m_ws.read_message_max(64 << 20);
  websocket::response_type res;
  done = false;
  const std::string host = hs.strHost.empty() ? "127.0.0.1:" + std::to_string(port) : hs.strHost;
  m_ws.async_handshake(res, host, hs.strTarget, [&](beast::error_code ec) {
    error = ec;
    done = true;
  });
  if (!RunUntil(done, DEADLINE_MS)) return 0;
  // The HTTP status: 101 on upgrade, or the refusal status such as 503; 0 when connecting or the
  // handshake timed out.
  return static_cast<int>(res.result_int());
}

bool CWsClient::OpenAndHello(uint16_t port, json* pHello) {
  if (Open(port) != 101) return false;
  // WaitFor skips any messages until one holding hello arrives.
  auto hello = WaitFor([](const json& j) { return j.contains("hello"); });
  if (!hello) return false;
  if (pHello != nullptr) *pHello = *hello;
  return true;
}

bool CWsClient::IsOpen() const { return m_ws.is_open(); }

bool CWsClient::Send(const std::string& text, bool bBinary, int ms) {
  m_ws.binary(bBinary);
  // Shared with the handler: a write that timed out may complete later.
  struct SState {
    bool bDone = false;
    beast::error_code error;
    std::string strText;
  };
  auto state = std::make_shared<SState>();
  state->strText = text;
  m_ws.async_write(asio::buffer(state->strText), [state](beast::error_code ec, size_t) {
    state->error = ec;
    state->bDone = true;
  });
  return RunUntil(state->bDone, ms) && !state->error;
}

std::optional<std::string> CWsClient::Receive(int ms) {
  // A read left pending by a timed-out call is reused, since Beast allows one read at a time;
  // after a read error none is started.
  if (!m_bReadPending) {
    if (m_readError) return std::nullopt;
    m_bReadPending = true;
    m_bReadDone = false;
    m_ws.async_read(m_buffer, [this](beast::error_code ec, size_t) {
      m_readError = ec;
      m_bReadDone = true;
    });
  }
  if (!RunUntil(m_bReadDone, ms)) return std::nullopt;
  m_bReadPending = false;
  if (m_readError) return std::nullopt;
  std::string text = beast::buffers_to_string(m_buffer.data());
  // Empties the buffer for the next message.
  m_buffer.consume(m_buffer.size());
  return text;
}

std::optional<json> CWsClient::ReceiveJson(int ms) {
  auto text = Receive(ms);
  if (!text) return std::nullopt;
  // Parsing without exceptions: a non-JSON message gives nullopt, as a timeout does.
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<json> CWsClient::WaitFor(const std::function<bool(const json&)>& pred, int ms,
                                       std::vector<json>* pSkipped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The remaining time is recomputed each pass, so skipped messages do not extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto j = ReceiveJson(static_cast<int>(left.count()));
    if (!j) return std::nullopt;
    if (pred(*j)) return j;
    if (pSkipped != nullptr) pSkipped->push_back(*j);
  }
}

std::optional<json> CWsClient::Request(json request, int ms, std::vector<json>* pBefore) {
  // Each request takes the next id; the answer is found by that id and messages before it go to
  // pBefore.
  const int id = m_nNextId++;
  request["id"] = id;
  if (!SendJson(request)) return std::nullopt;
  return WaitFor([id](const json& j) { return j.contains("id") && j["id"] == id; }, ms, pBefore);
}

int CWsClient::WaitClosed(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    // Messages still arriving ahead of the close are read and dropped.
    if (Receive(static_cast<int>(left.count()))) continue;
    // A read not done means Receive gave up at the deadline.
    if (!m_bReadDone) return -1;  // timed out
    // The code from the peer's close frame; 0 for any other read error.
    return m_readError == websocket::error::closed ? static_cast<int>(m_ws.reason().code) : 0;
  }
}

// Ends the connection at once with no close frame.
void CWsClient::CloseNow() {
  beast::error_code ec;
  beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(m_ws).socket().close(ec);
}

void CWsClient::Close() {
  bool done = false;
  // Sends a normal close frame and waits for the close to finish or the deadline.
  m_ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  RunUntil(done, DEADLINE_MS);
}

// ---- raw HTTP ----------------------------------------------------------------------------------------

int ConnectTcp(uint16_t port) {
  // SOCK_CLOEXEC keeps these sockets out of a bridge spawned later.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RawHttp(uint16_t port, const std::string& request, int ms) {
  const int fd = ConnectTcp(port);
  if (fd < 0) return std::string();
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a peer closing during the send into an error instead of SIGPIPE ending
    // the test.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Stops at the deadline or a poll error; the loop also ends when the peer closes.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // A whole response with a body of Content-Length bytes is enough.
    const size_t end = out.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto len = HeaderOf(out, "Content-Length");
      // Headers ending at offset 100 with Content-Length 5 finish at 109 bytes; without
      // Content-Length, reading goes on until close or deadline.
      if (len && out.size() >= end + 4 + std::stoul(*len)) break;
    }
  }
  ::close(fd);
  return out;
}

std::string HttpGet(uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers) {
  std::string req = "GET " + target + " HTTP/1.1\r\n";
  // Host is added unless the caller supplies one, so tests can send a different Host.
  if (headers.count("Host") == 0) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // Connection: close asks the bridge to end the connection after its response.
  req += "Connection: close\r\n\r\n";
  return RawHttp(port, req);
}

int StatusOf(const std::string& response) {
  // In "HTTP/1.1 200 OK" the status starts at offset 9; text shorter than 12 characters or not
  // starting with "HTTP/1." gives 0.
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
  return std::atoi(response.c_str() + 9);
}

std::optional<std::string> HeaderOf(const std::string& response, const std::string& name) {
  const size_t end = response.find("\r\n\r\n");
  // With no blank line, find gives npos and substr keeps the whole text.
  std::istringstream in(response.substr(0, end));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    // The colon must follow a name of the same length, and names match without regard to case, as
    // HTTP header names do; the first match wins, with leading spaces of its value skipped.
    if (colon == std::string::npos || colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon; ++i)
      if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) same = false;
    if (!same) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    return line.substr(v);
  }
  return std::nullopt;
}

}  // namespace tessor::bridge::test
