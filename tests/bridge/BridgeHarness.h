// What the bridge's end-to-end tests share: the tessor-bridge program in a
// process of its own, a WebSocket client (Beast) whose every wait has a
// deadline, and raw HTTP over a loopback socket.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessor::bridge::test {

using json = nlohmann::json;

constexpr int DEADLINE_MS = 10000;  // only bounds a failure

// tessor-bridge with --port 0 and a log folder of its own; its standard
// output and error are collected by a thread.
class CBridgeProcess {
 public:
  CBridgeProcess() = default;
  ~CBridgeProcess();
  CBridgeProcess(const CBridgeProcess&) = delete;
  CBridgeProcess& operator=(const CBridgeProcess&) = delete;

  // Starts and waits for the "listening" line; false when it does not come.
  bool Start(const std::vector<std::string>& args = {});
  uint16_t Port() const { return m_nPort; }
  pid_t Pid() const { return m_pid; }
  void Signal(int sig);
  // The exit code, -2 when killed by a signal, -1 on time-out.
  int Wait(int ms);
  bool Running();
  std::string Out();
  std::string Err();
  // Waits until standard error holds text.
  bool WaitForErr(const std::string& text, int ms = DEADLINE_MS);
  // Resident set size in KiB, from /proc.
  long RssKiB();

 private:
  void Collect();
  pid_t m_pid = -1;
  int m_hOut = -1, m_hErr = -1;
  uint16_t m_nPort = 0;
  std::string m_strLogDir;
  std::mutex m_lock;
  std::string m_strOut, m_strErr;  // guarded by m_lock
  bool m_bDone = false;            // both pipes ended; guarded by m_lock
  int m_nStatus = -1;
  std::thread m_reader;
};

struct SHandshake {
  std::string strHost;              // default 127.0.0.1:PORT
  std::optional<std::string> origin;
  std::string strProtocol = "tessor.v1";  // empty: none offered
  std::string strTarget = "/v1";
};

class CWsClient {
 public:
  CWsClient();
  ~CWsClient();
  // The HTTP status of the handshake's answer (101 when open), 0 when none came.
  int Open(uint16_t port, const SHandshake& hs = {});
  // Open and read the hello; false when either fails.
  bool OpenAndHello(uint16_t port, json* pHello = nullptr);
  bool Send(const std::string& text, bool bBinary = false, int ms = DEADLINE_MS);
  bool SendJson(const json& j) { return Send(j.dump()); }
  // The next message, or nothing on time-out or close.
  std::optional<std::string> Receive(int ms = DEADLINE_MS);
  std::optional<json> ReceiveJson(int ms = DEADLINE_MS);
  // Reads messages until one satisfies pred; the others are kept in *pSkipped.
  std::optional<json> WaitFor(const std::function<bool(const json&)>& pred, int ms = DEADLINE_MS,
                              std::vector<json>* pSkipped = nullptr);
  // Sends a request with this id and waits for the answer with the same id.
  std::optional<json> Request(json request, int ms = DEADLINE_MS, std::vector<json>* pBefore = nullptr);
  // Reads until the connection closes; answers the close code (0 when none
  // came, -1 on time-out).
  int WaitClosed(int ms = DEADLINE_MS);
  void CloseNow();  // cuts the TCP connection without a close frame
  void Close();     // a normal close handshake
  bool IsOpen() const;

 private:
  bool RunUntil(const bool& flag, int ms);
  boost::asio::io_context m_io;
  boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
  boost::beast::flat_buffer m_buffer;
  bool m_bReadPending = false;
  bool m_bReadDone = false;
  boost::beast::error_code m_readError;
  int m_nNextId = 1;
};

// One raw HTTP exchange: sends request as it stands, reads until the peer
// closes or ms pass. Answers what was read ("" when nothing).
std::string RawHttp(uint16_t port, const std::string& request, int ms = DEADLINE_MS);
// A GET with the given headers (Host defaults to 127.0.0.1:PORT).
std::string HttpGet(uint16_t port, const std::string& target, const std::map<std::string, std::string>& headers = {});
int StatusOf(const std::string& response);  // 0 when none
// The value of a header in a response, or nothing.
std::optional<std::string> HeaderOf(const std::string& response, const std::string& name);

// A blocking loopback connection to port (-1 on failure).
int ConnectTcp(uint16_t port);

}  // namespace tessor::bridge::test
