// tessor-bench-bridge: tessor-bridge against the C API in the same run.
//   reflex   the server sends a call id, the client's SetCurrentCallID
//            handler calls SendMarkInfo, the server receives it: through the
//            bridge and a WebSocket client, and through the C API in-process
//   calls    GetVersion calls per second from one client one at a time,
//            beside what a user would write: a minimal Boost.Beast
//            WebSocket server in another process that parses each call and
//            writes its answer as JSON (this program, "echo-server"); and
//            with 64 in flight, beside the C API's in-process rate
//   memory   the bridge's RSS with one client, before and after 100 000 calls
// Prints FIGURE and TARGET lines as the other benchmark programs do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tessor/tessor.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchReport.h"
#include "link/Protocol.h"

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

using tessor::bench::Fail;
using tessor::bench::Figure;
using tessor::bench::Median;
using tessor::bench::NowNs;
using tessor::bench::ProcessCpuMs;
using tessor::bench::Target;

// ---- the bridge, or the echo server, in a child process ------------------------------------

// A server program that prints "listening http://127.0.0.1:PORT..." first.
struct SServer {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string logDir;

  // tessor-bridge, with no settings of the machine or the user.
  void Start() {
    char* argv[] = {const_cast<char*>(TESSOR_BRIDGE_PATH), const_cast<char*>("--config"), const_cast<char*>("/dev/null"),
                    const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    Start(argv);
  }
  void Start(char* const* argv) {
    char templ[] = "/tmp/tessor-bench-bridge-XXXXXX";
    if (::mkdtemp(templ) == nullptr) Fail("mkdtemp");
    logDir = templ;
    ::setenv("TESSOR_LOG_DIR", (logDir + "/log").c_str(), 1);
    int out[2];
    if (::pipe(out) != 0) Fail("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (::posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) Fail(std::string("cannot start ") + argv[0]);
    ::close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    const std::string prefix = "listening http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) Fail(std::string(argv[0]) + " did not start: " + line);
    port = static_cast<uint16_t>(std::atoi(line.c_str() + prefix.size()));
  }
  long RssKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string l;
    while (std::getline(in, l))
      if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
    return -1;
  }
  void Stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    const std::string cmd = "rm -rf '" + logDir + "'";
    if (::system(cmd.c_str()) != 0) {
    }
  }
};

class CClient {
 public:
  explicit CClient(uint16_t port) : m_ws(m_io) {
    tcp::resolver r(m_io);
    asio::connect(m_ws.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    m_ws.next_layer().set_option(tcp::no_delay(true));
    m_ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::sec_websocket_protocol, "tessor.v1"); }));
    m_ws.handshake("127.0.0.1:" + std::to_string(port), "/v1");
    m_ws.text(true);
    Read();  // the hello
  }
  void Write(const std::string& text) { m_ws.write(asio::buffer(text)); }
  std::string Read() {
    m_buf.consume(m_buf.size());
    m_ws.read(m_buf);
    return beast::buffers_to_string(m_buf.data());
  }
  // Sends a call and reads up to its answer.
  json Call(const std::string& call) {
    Write(call);
    for (;;) {
      json j = json::parse(Read(), nullptr, false);
      if (j.contains("id")) return j;
    }
  }

 private:
  asio::io_context m_io;
  websocket::stream<tcp::socket> m_ws;
  beast::flat_buffer m_buf;
};

// ---- the server's side of the reflex -------------------------------------------------------

int Listen(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail("listen");
  *port = ntohs(a.sin_port);
  return fd;
}

int AcceptOne(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Fail("accept");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool ReadExactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, 5000) != 1) return false;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One reflex: the call id goes out, the mark information comes back. ms.
double Reflex(int fd, int i) {
  uint8_t pkt[tessor::SIZE_GET_RECORD_CALLID_RESPONSE] = {};
  tessor::BuildHeader(pkt, tessor::LEAD_DEFAULT, tessor::C_GET_RECORD_CALLID_RESPONSE, sizeof(pkt));
  const std::string id = "20240305-" + std::to_string(100000 + i);
  tessor::PutText(pkt + tessor::layout::CALLID_RESPONSE_CALLID, tessor::W_CALLID, id.c_str());
  uint8_t mark[tessor::SIZE_MARK_INFO];
  const uint64_t t0 = NowNs();
  if (::send(fd, pkt, sizeof(pkt), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(pkt))) Fail("send call id");
  if (!ReadExactly(fd, mark, sizeof(mark))) Fail("no mark information came back");
  return static_cast<double>(NowNs() - t0) / 1e6;
}

// The C API's control, driven on this thread; its handler calls SendMarkInfo.
struct SDirect {
  tessor_control* ctl = nullptr;
  static void OnEvent(void* user, int, const char* name, const tessor_value* args, size_t) {
    auto* self = static_cast<SDirect*>(user);
    if (std::strcmp(name, "SetCurrentCallID") != 0) return;
    const tessor_value a[] = {{TESSOR_TEXT, 0, "2001"}, {TESSOR_TEXT, 0, args[0].text}, {TESSOR_TEXT, 0, "A100"},
                              {TESSOR_TEXT, 0, "T1"}};
    tessor_value r{};
    tessor_invoke(self->ctl, "SendMarkInfo", a, 4, &r);
  }
};

int16_t PortI2(uint16_t port) { return static_cast<int16_t>(port); }

void RunReflex() {
  SServer bridge;
  bridge.Start();
  uint16_t portDirect = 0, portBridge = 0;
  const int lDirect = Listen(&portDirect), lBridge = Listen(&portBridge);

  SDirect direct;
  int cookie = 0;
  if (tessor_create(TESSOR_PROGID_CONTROL, &direct.ctl) != TESSOR_OK || tessor_activate(direct.ctl) != TESSOR_OK ||
      tessor_connect_events(direct.ctl, &SDirect::OnEvent, &direct, &cookie) != TESSOR_OK)
    Fail("C API control");
  const tessor_value ca[] = {{TESSOR_TEXT, 0, "127.0.0.1"}, {TESSOR_I2, PortI2(portDirect), nullptr}};
  tessor_value r{};
  if (tessor_invoke(direct.ctl, "ConnectToORV", ca, 2, &r) != TESSOR_OK || r.i != 1) Fail("C API connect");
  const int fdDirect = AcceptOne(lDirect);

  CClient client(bridge.port);
  json conn = client.Call(R"({"id":1,"call":"ConnectToORV","args":["127.0.0.1",)" + std::to_string(PortI2(portBridge)) + "]}");
  if (conn["result"] != 1) Fail("bridge connect: " + conn.dump());
  const int fdBridge = AcceptOne(lBridge);
  // The page's handler: on SetCurrentCallID, SendMarkInfo with that id.
  std::atomic<bool> stop{false};
  std::thread page([&] {
    try {
      int id = 100;
      while (!stop.load()) {
        json j = json::parse(client.Read(), nullptr, false);
        if (j.contains("event") && j["event"] == "SetCurrentCallID") {
          const json call = {{"id", ++id}, {"call", "SendMarkInfo"}, {"args", {"2001", j["args"][0], "A100", "T1"}}};
          client.Write(call.dump());
        }
      }
    } catch (...) {
    }
  });

  std::vector<double> viaApi, viaBridge;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the receive thread is back in its wait
      std::atomic<bool> done{false};
      double ms = 0;
      std::thread server([&] {
        ms = Reflex(fdDirect, round * 1000 + i);
        done.store(true);
      });
      tessor_loop_run_until([](void* d) { return static_cast<std::atomic<bool>*>(d)->load() ? 1 : 0; }, &done, 5000);
      server.join();
      if (round > 0) viaApi.push_back(ms);
    }
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const double ms = Reflex(fdBridge, round * 1000 + 500 + i);
      if (round > 0) viaBridge.push_back(ms);
    }
  }
  const double api = Median(viaApi), br = Median(viaBridge);
  Figure("bridge_reflex_median", br, api, "ms");
  Target("bridge_reflex_median<=capi+1ms", br <= api + 1.0,
         std::to_string(br) + " ms > " + std::to_string(api) + " + 1 ms");
  stop.store(true);
  bridge.Stop();  // ends the page's read
  page.join();
  tessor_destroy(direct.ctl);
  ::close(fdDirect);
  ::close(fdBridge);
  ::close(lDirect);
  ::close(lBridge);
}

double ApiCallsPerSecond(int n) {
  tessor_control* ctl = nullptr;
  if (tessor_create(TESSOR_PROGID_CONTROL, &ctl) != TESSOR_OK || tessor_activate(ctl) != TESSOR_OK) Fail("C API control");
  tessor_value r{};
  const uint64_t t0 = NowNs();
  for (int i = 0; i < n; ++i) tessor_invoke(ctl, "GetVersion", nullptr, 0, &r);
  const double s = static_cast<double>(NowNs() - t0) / 1e9;
  tessor_destroy(ctl);
  return n / s;
}

// n GetVersion calls with up to window in flight; answers calls per second.
double BridgeCallsPerSecond(CClient& c, int n, int window) {
  const std::string call = R"({"id":1,"call":"GetVersion"})";
  const uint64_t t0 = NowNs();
  int sent = 0, answered = 0;
  while (answered < n) {
    while (sent < n && sent - answered < window) {
      c.Write(call);
      ++sent;
    }
    json j = json::parse(c.Read(), nullptr, false);
    if (j.contains("id")) ++answered;
  }
  return n / (static_cast<double>(NowNs() - t0) / 1e9);
}

// The floor of a call one at a time, as a user would write it: Boost.Beast's
// synchronous WebSocket server, one session at a time, that parses each
// call with nlohmann/json and writes its answer as the bridge does
// ({"id":N,"result":...}), after a hello frame. Runs as a process of its
// own ("tessor-bench-bridge echo-server") until it is killed.
int RunEchoServer() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("listening http://127.0.0.1:%u/\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    socket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::sec_websocket_protocol, "tessor.v1"); }));
    try {
      ws.accept();
      ws.text(true);
      ws.write(asio::buffer(json{{"hello", {{"protocol", 1}}}}.dump()));
      beast::flat_buffer buf;
      for (;;) {
        buf.consume(buf.size());
        ws.read(buf);
        const json call = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
        if (!call.is_object()) continue;
        const json answer = {{"id", call.value("id", 0)}, {"result", "1.0.0.28"}};
        ws.write(asio::buffer(answer.dump()));
      }
    } catch (const std::exception&) {
      // The client went away: wait for the next one.
    }
  }
}

void StartEchoServer(SServer* server) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) Fail("readlink /proc/self/exe");
  self[n] = '\0';
  char* argv[] = {self, const_cast<char*>("echo-server"), nullptr};
  server->Start(argv);
}

// The median rate of five batches: one batch that a busy machine slowed down
// does not decide the figure.
double MedianRate(CClient& c, int n, int window) {
  std::vector<double> rates;
  for (int b = 0; b < 5; ++b) rates.push_back(BridgeCallsPerSecond(c, n / 5, window));
  return Median(rates);
}

void RunCalls() {
  SServer bridge, echo;
  bridge.Start();
  StartEchoServer(&echo);
  CClient c(bridge.port), e(echo.port);
  BridgeCallsPerSecond(c, 2000, 1);  // warm-up
  BridgeCallsPerSecond(e, 2000, 1);
  const double api = ApiCallsPerSecond(200000);
  // One at a time, beside the echo server: batches taken in turn, so that a
  // neighbour's load on a shared machine falls on both sides of a ratio.
  std::vector<double> ones, floors, ratios;
  const double bridgeCpu0 = ProcessCpuMs(bridge.pid), echoCpu0 = ProcessCpuMs(echo.pid);
  for (int b = 0; b < 9; ++b) {
    const double one = BridgeCallsPerSecond(c, 2000, 1);
    const double floor = BridgeCallsPerSecond(e, 2000, 1);
    ones.push_back(one);
    floors.push_back(floor);
    ratios.push_back(one / floor);
  }
  const double bridgeCpuUs = (ProcessCpuMs(bridge.pid) - bridgeCpu0) * 1e3 / (9 * 2000);
  const double echoCpuUs = (ProcessCpuMs(echo.pid) - echoCpu0) * 1e3 / (9 * 2000);
  const double many = MedianRate(c, 50000, 64);
  const double one = Median(ones), floor = Median(floors), ratio = Median(ratios);
  Figure("bridge_getversion_one_at_a_time", one, floor, "calls/s");  // beside the Beast echo server
  Figure("bridge_one_at_a_time_vs_beast_echo_median_of_pairs", ratio, 1.0, "ratio");
  Figure("bridge_cpu_per_call_one_at_a_time", bridgeCpuUs, echoCpuUs, "us");  // beside the echo server's
  Figure("bridge_getversion_64_in_flight", many, api, "calls/s");
  Target("bridge_one_at_a_time>=0.8x_beast_echo", ratio >= 0.8,
         "median of paired batches " + std::to_string(ratio) + "x");
  // Calls per second from one client: what it can push through with its
  // calls in flight; the rate one at a time is a round-trip time and
  // follows the scheduler of a shared machine.
  Target("bridge_getversion>=20000/s", many >= 20000,
         std::to_string(static_cast<long>(many)) + " calls/s with 64 in flight");
  bridge.Stop();
  echo.Stop();
}

void RunMemory() {
  SServer bridge;
  bridge.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long idle = bridge.RssKiB();
  CClient c(bridge.port);
  BridgeCallsPerSecond(c, 2000, 64);  // every path of a call has run once
  const long before = bridge.RssKiB();
  BridgeCallsPerSecond(c, 100000, 64);
  const long after = bridge.RssKiB();
  Figure("bridge_rss_one_client", static_cast<double>(before), static_cast<double>(idle), "KiB");
  Figure("bridge_rss_after_100000_calls", static_cast<double>(after), static_cast<double>(before), "KiB");
  Target("bridge_rss_one_client<=8MiB", before <= 8 * 1024, std::to_string(before) + " KiB");
  Target("bridge_rss_growth_100000_calls<=64KiB", after - before <= 64,
         "grew " + std::to_string(after - before) + " KiB");
  bridge.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const std::string group = argc > 1 ? argv[1] : "";
  try {
    if (group == "reflex") {
      char templ[] = "/tmp/tessor-bench-capi-XXXXXX";
      if (::mkdtemp(templ) != nullptr) ::setenv("TESSOR_LOG_DIR", (std::string(templ) + "/log").c_str(), 1);
      RunReflex();
    } else if (group == "calls") {
      RunCalls();
    } else if (group == "memory") {
      RunMemory();
    } else if (group == "echo-server") {
      return RunEchoServer();
    } else {
      std::fprintf(stderr, "usage: tessor-bench-bridge reflex|calls|memory|echo-server\n");
      return 2;
    }
  } catch (const std::exception& e) {
    Fail(std::string("bridge benchmark: ") + e.what());
  }
  return 0;
}
