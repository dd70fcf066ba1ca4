#include "tools/bridge/Server.h"

#include "platform/Journal.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/bridge/FrameQueue.h"
#include "tools/bridge/platform/Listener.h"
#include "tools/bridge/platform/PeerUser.h"

namespace tessor::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The sessions' stream runs on the io_context's own executor, not Asio's
// type-erased one: each step of a composed read or write copies and
// destroys its executor, which the erased one does through a table of
// functions; the concrete one also builds in a fraction of the time.
using CStream = beast::basic_stream<tcp, asio::io_context::executor_type, beast::unlimited_rate_policy>;

// Bounds both the WebSocket handshake and the reading of a whole HTTP request.
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(5);
// Without any frame (a pong included) for this long a client is gone; the
// bridge pings at half of it, and every browser answers pings by itself.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(60);
constexpr size_t MAX_MESSAGE = 1 << 20;          // 1 MiB; more closes with 1009
constexpr size_t HEADER_LIMIT = 8 * 1024;
constexpr size_t BODY_LIMIT = 4 * 1024;          // nothing this server takes has a body
// Together with DROP_CLIENT this applies back-pressure. Past 1 MiB queued, OnRead stops taking new
// frames until the queue drains. A Send that would take the queue past 8 MiB cuts the client
// instead.
constexpr size_t PAUSE_READING = 1 << 20;        // queued to a client: its calls wait
constexpr size_t DROP_CLIENT = 8 << 20;          // queued to a client: it does not read, it goes
constexpr size_t MAX_WEB_FILE = 16 << 20;
constexpr const char* SUBPROTOCOL = "tessor.v1";

// Served when the web folder has no page, so the root still answers 200.
const char PLACEHOLDER_PAGE[] =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tessor</title></head>\n"
    "<body><p>tessor-bridge runs. The agent desktop page is not installed.</p></body></html>\n";
const char PLACEHOLDER_JS[] = "// tessor-bridge: the client module is not installed.\nexport {};\n";

// Refusals and drops: warnings, at their level in the journal.
void Say(const std::string& line) { platform::WriteStderrLine(platform::PRIORITY_WARNING, "tessor-bridge: " + line); }

// Headers of every response: no cross-origin reading, no framing, only the
// bridge itself as a source.
template <class Fields>
void SecureHeaders(Fields& f, uint16_t port) {
  const std::string p = std::to_string(port);
  // Allows WebSocket connections to the bridge's own port under both loopback names; Open sets the
  // port once it is bound.
  f.set("Content-Security-Policy", "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + p +
                                       " ws://localhost:" + p + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  f.set("X-Frame-Options", "DENY");
  f.set("X-Content-Type-Options", "nosniff");
  f.set("Cache-Control", "no-store");
  f.set("Referrer-Policy", "no-referrer");
}

// Collects every occurrence of a header, not only the first, so Admit sees any duplicate Host or
// Origin header.
std::vector<std::string_view> Values(const http::fields& f, http::field name) {
  std::vector<std::string_view> out;
  auto range = f.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.emplace_back(it->value().data(), it->value().size());
  return out;
}

// Walks the comma-separated list, trimming spaces and tabs. For example, "chat, tessor.v1" matches
// on its second item. An empty header gives one empty item and no match. After the last item pos
// becomes size+1, which ends the loop.
bool OffersSubprotocol(std::string_view header) {
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(pos, end - pos);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == SUBPROTOCOL) return true;
    pos = end + 1;
  }
  return false;
}

// Returns nullopt for no web folder, a path that is not a regular file, a failed open or a file
// over 16 MiB, and the callers fall back to a placeholder or a 404. The loop also keeps the final
// partial chunk, which sets the fail bit but still has a gcount.
std::optional<std::string> ReadWebFile(const std::string& dir, const char* name) {
  if (dir.empty()) return std::nullopt;
  const std::string path = dir + "/" + name;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    if (data.size() > MAX_WEB_FILE) return std::nullopt;
  }
  return data;
}

// The content type of /desk/NAME.EXT when NAME is a plain file name and EXT
// one the page uses; nullptr for any other path.
const char* DeskFileType(const std::string& path) {
  // Example: "/desk/app.js" gives text/javascript. "/desk/app.min.js" gives nullptr, because the
  // part before the last dot holds a dot. "/desk/.js" gives nullptr because the dot is first.
  // Slashes are not allowed in the name, so no other folder can be named.
  const std::string prefix = "/desk/";
  if (path.rfind(prefix, 0) != 0) return nullptr;
  const std::string name = path.substr(prefix.size());
  const size_t dot = name.rfind('.');
  if (name.empty() || name.size() > 64 || dot == std::string::npos || dot == 0) return nullptr;
  for (char c : name.substr(0, dot))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return nullptr;
  static const std::pair<const char*, const char*> types[] = {
      {"css", "text/css; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"ico", "image/x-icon"}, {"json", "application/json"}};
  const std::string ext = name.substr(dot + 1);
  for (const auto& [e, t] : types)
    if (ext == e) return t;
  return nullptr;
}

// ---- the WebSocket client ------------------------------------------------------------

class CWsSession : public std::enable_shared_from_this<CWsSession>, public IClient, public IConnection {
 public:
  // The connection and the client slot are counted from construction, so a client still in its
  // handshake already counts against MAX_CLIENTS. The destructor gives both back, and calls Leave
  // only if the session is still joined.
  CWsSession(CSocket&& socket, std::shared_ptr<CBridge> bridge, uint16_t port)
      : m_ws(std::move(socket)), m_pBridge(std::move(bridge)), m_nPort(port) {
    m_pBridge->AddConnection(this);
    m_pBridge->AddClientSlot();
  }
  ~CWsSession() override {
    if (m_bJoined) m_pBridge->Leave(this);
    m_pBridge->RemoveClientSlot();
    m_pBridge->RemoveConnection(this);
  }

  void Run(http::request<http::string_body> req) {
    // The WebSocket stream keeps its own times from here on.
    beast::get_lowest_layer(m_ws).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = HANDSHAKE_TIMEOUT;
    t.idle_timeout = IDLE_TIMEOUT;
    t.keep_alive_pings = true;
    m_ws.set_option(t);
    m_ws.read_message_max(MAX_MESSAGE);
    // Each queued frame is then written as a single WebSocket frame.
    m_ws.auto_fragment(false);
    const uint16_t port = m_nPort;
    // The port is copied into the decorator so the 101 response gets the same headers as the HTTP
    // ones, together with the chosen subprotocol.
    m_ws.set_option(websocket::stream_base::decorator([port](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, SUBPROTOCOL);
      res.set(http::field::server, "tessor-bridge");
      SecureHeaders(res, port);
    }));
    m_ws.async_accept(req, beast::bind_front_handler(&CWsSession::OnAccept, shared_from_this()));
  }

  void Send(std::shared_ptr<const std::string> frame) override {
    // After a cut or once the close frame is sent, frames are dropped without any sound.
    if (m_bGone || m_bCloseSent) return;
    // Checked before the push, so the queue never goes past DROP_CLIENT; the frame that would go
    // past it is the one that cuts the client.
    if (m_frames.Bytes() + frame->size() > DROP_CLIENT) {
      Say("a client that does not read its messages was dropped");
      Cut();
      return;
    }
    // A write starts only when Push returns true; otherwise OnWrite picks up the frame after the
    // write already running.
    if (m_frames.Push(std::move(frame))) DoWrite();
  }

  void Close(uint16_t code) override {
    if (m_bGone || m_nCloseCode != 0) return;
    m_nCloseCode = code;
    // While a write is running, the close waits until OnWrite has drained the queue, so frames
    // already queued go out before the close frame.
    if (!m_frames.Writing()) DoClose();
  }

  // A joined client gets a proper going_away close; a client still in its handshake has no stream
  // to close, so its socket is cut.
  void OnShutdown() override {
    if (m_bJoined)
      Close(websocket::close_code::going_away);
    else
      Cut();  // still in its handshake
  }

  void Cut() {
    if (m_bGone) return;
    m_bGone = true;
    // Closing the socket makes pending reads and writes finish with an error, and their handlers
    // then release the session.
    m_frames.Clear();  // a frame being written stays until its write completes
    boost::system::error_code ec;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(m_ws).socket().close(ec);
  }

 private:
  void OnAccept(beast::error_code ec) {
    // A failed handshake ends here; with no pending operation left, the session is destroyed and
    // its slot given back.
    if (ec || m_bGone) return;
    if (m_pBridge->Stopping()) {
      Close(websocket::close_code::going_away);
      return;
    }
    // Frames the bridge sends go out as text.
    m_ws.text(true);
    m_bJoined = true;
    // Joined before the first read, so the bridge knows the client before any of its frames
    // arrive.
    m_pBridge->Join(this);
    DoRead();
  }

  void DoRead() {
    if (m_bGone) return;
    m_bReading = true;
    m_ws.async_read(m_buffer, beast::bind_front_handler(&CWsSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    m_bReading = false;
    // Every read error goes through Leave, so the bridge forgets the client whatever ended the
    // stream.
    if (ec) {
      // Closed, reset, cut, too big (1009) or not UTF-8 (1007): Beast has
      // sent the close frame where one is due.
      Leave();
      return;
    }
    // Once the bridge is stopping, reading is not re-armed and incoming frames are not handled.
    if (m_pBridge->Stopping()) return;
    if (!m_ws.got_text()) {
      // A binary frame is discarded and answered with a bad_request error, and reading goes on.
      m_buffer.consume(m_buffer.size());
      Send(std::make_shared<const std::string>(
          R"({"id":null,"error":{"code":"bad_request","message":"messages are text frames"}})"));
    } else {
      // The frame is viewed in place and handled before consume, because consume frees the bytes
      // the view points at.
      const auto data = m_buffer.cdata();
      const std::string_view frame(static_cast<const char*>(data.data()), data.size());
      m_pBridge->OnText(this, frame);
      m_buffer.consume(m_buffer.size());
    }
    if (m_bGone) return;
    // A client that sends faster than it reads waits until its answers are out.
    if (m_frames.Bytes() > PAUSE_READING) return;
    DoRead();
  }

  void Leave() {
    // Runs once, however many of OnRead, OnWrite and OnClose reach it.
    if (!m_bJoined) return;
    m_bJoined = false;
    m_pBridge->Leave(this);
  }

  void DoWrite() {
    // The buffer from StartWrite stays valid until WriteDone in OnWrite.
    m_ws.async_write(asio::buffer(m_frames.StartWrite()),
                     beast::bind_front_handler(&CWsSession::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, std::size_t) {
    // WriteDone is called before the error check, so the queue's writing state is updated even
    // when the write failed.
    const bool bMore = m_frames.WriteDone();
    if (ec || m_bGone) {
      Leave();
      return;
    }
    // Queued frames go first, then a pending close, then reading resumes if a pause had stopped
    // it.
    if (bMore) {
      DoWrite();
      return;
    }
    if (m_nCloseCode != 0) {
      DoClose();
      return;
    }
    if (!m_bReading && m_bJoined && !m_pBridge->Stopping()) DoRead();
  }

  void DoClose() {
    // At most one close frame, and none after a cut.
    if (m_bCloseSent || m_bGone) return;
    m_bCloseSent = true;
    m_ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(m_nCloseCode)),
                     beast::bind_front_handler(&CWsSession::OnClose, shared_from_this()));
  }

  void OnClose(beast::error_code) { Leave(); }

  websocket::stream<CStream> m_ws;
  std::shared_ptr<CBridge> m_pBridge;
  uint16_t m_nPort;
  beast::flat_buffer m_buffer;
  CFrameQueue m_frames;
  bool m_bReading = false;
  bool m_bJoined = false;
  bool m_bGone = false;       // cut: nothing more is sent or read
  bool m_bCloseSent = false;
  uint16_t m_nCloseCode = 0;  // a close was asked for
};

// ---- one HTTP connection ---------------------------------------------------------------

class CHttpSession : public std::enable_shared_from_this<CHttpSession>, public IConnection {
 public:
  CHttpSession(CSocket&& socket, std::shared_ptr<CBridge> bridge, std::shared_ptr<const SServerOptions> options,
               std::optional<UserId> peerUser, std::string peer)
      : m_stream(std::move(socket)),
        m_pBridge(std::move(bridge)),
        m_pOptions(std::move(options)),
        m_strPeerUser(peerUser),
        m_strPeer(std::move(peer)) {
    // Counted for MAX_CONNECTIONS until destruction. After an upgrade this session goes away and
    // the WebSocket session counts itself.
    m_pBridge->AddConnection(this);
  }
  ~CHttpSession() override { m_pBridge->RemoveConnection(this); }

  // Dispatched onto the stream's executor, so the first read starts on the same executor as every
  // later handler.
  void Run() { asio::dispatch(m_stream.get_executor(), beast::bind_front_handler(&CHttpSession::DoRead, shared_from_this())); }

  void OnShutdown() override { Cut(); }

  void Cut() {
    m_bCut = true;
    boost::system::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    m_stream.socket().close(ec);
  }

 private:
  void DoRead() {
    if (m_bCut) return;
    // A fresh parser for each request, because a parser holds one message. The body limit refuses
    // any request with a large body.
    m_parser.emplace();
    m_parser->header_limit(HEADER_LIMIT);
    m_parser->body_limit(BODY_LIMIT);
    // The whole request, from its first byte to its last, within the bound.
    m_stream.expires_after(HANDSHAKE_TIMEOUT);
    http::async_read(m_stream, m_buffer, *m_parser, beast::bind_front_handler(&CHttpSession::OnRead, shared_from_this()));
  }

  void OnRead(beast::error_code ec, std::size_t) {
    // Without a response or a new read, the last reference goes and the destructor closes the
    // socket.
    if (ec || m_bCut) return;  // time-out, garbage, limits, or the peer went: the connection closes
    http::request<http::string_body> req = m_parser->release();
    const std::string target(req.target());
    // The target goes through Printable before it reaches the journal.
    const std::string what = std::string(req.method_string()) + " " + Printable(target);

    SAdmissionRequest ar;
    ar.vecHost = Values(req, http::field::host);
    ar.vecOrigin = Values(req, http::field::origin);
    ar.strPeerUser = m_strPeerUser;
    ar.strMethod = req.method_string();
    ar.strTarget = target;
    // Admission is checked before any route, the upgrade included, and it looks only at the peer's
    // user and the request line and headers.
    const std::string refusal = Admit(m_pOptions->rules, ar);
    if (!refusal.empty()) {
      Say("refused " + what + " from " + m_strPeer + ": " + refusal);
      return Respond(req, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n", true);
    }

    // The query string is dropped, so "/metrics?x" is routed as "/metrics".
    const std::string path = target.substr(0, target.find('?'));
    const bool bUpgrade = websocket::is_upgrade(req);
    // The checks run in this order: upgrade, stopping, free client slot, subprotocol. Each refusal
    // closes the connection.
    if (path == "/v1") {
      if (!bUpgrade)
        return Respond(req, http::status::upgrade_required, "text/plain; charset=utf-8", "WebSocket only\n", true);
      if (m_pBridge->Stopping())
        return Respond(req, http::status::service_unavailable, "text/plain; charset=utf-8", "stopping\n", true);
      if (m_pBridge->ClientSlots() >= MAX_CLIENTS) {
        Say("refused " + what + " from " + m_strPeer + ": " + std::to_string(MAX_CLIENTS) + " clients already");
        return Respond(req, http::status::service_unavailable, "text/plain; charset=utf-8", "too many clients\n", true);
      }
      if (!OffersSubprotocol(req[http::field::sec_websocket_protocol]))
        return Respond(req, http::status::bad_request, "text/plain; charset=utf-8",
                       "the subprotocol tessor.v1 is required\n", true);
      // Setting m_bCut here means this session does nothing further; the socket now belongs to the
      // WebSocket session.
      m_bCut = true;  // the socket moves to the client
      std::make_shared<CWsSession>(m_stream.release_socket(), m_pBridge, m_pOptions->rules.nPort)->Run(std::move(req));
      return;
    }
    // Everything below /v1 is read-only: only GET and HEAD are served, and the connection stays
    // open otherwise.
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return Respond(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "GET only\n", false);
    if (path == "/metrics")
      return Respond(req, http::status::ok, "text/plain; version=0.0.4; charset=utf-8", m_pBridge->MetricsText(), false);
    if (path == "/") {
      // The desk page lives in its folder; a single index.html also does.
      auto page = ReadWebFile(m_pOptions->strWebDir, "desk/index.html");
      if (!page) page = ReadWebFile(m_pOptions->strWebDir, "index.html");
      return Respond(req, http::status::ok, "text/html; charset=utf-8", page ? *page : PLACEHOLDER_PAGE, false);
    }
    if (path == "/tessor.js") {
      auto js = ReadWebFile(m_pOptions->strWebDir, "tessor.js");
      return Respond(req, http::status::ok, "text/javascript; charset=utf-8", js ? *js : PLACEHOLDER_JS, false);
    }
    // The page's own files: /desk/NAME.EXT, one plain name, nothing else.
    if (const char* type = DeskFileType(path)) {
      // The path without its leading slash, "desk/NAME.EXT", relative to the web folder. A file
      // that is missing or unreadable falls through to 404.
      if (auto file = ReadWebFile(m_pOptions->strWebDir, path.substr(1).c_str()))
        return Respond(req, http::status::ok, type, std::move(*file), false);
    }
    return Respond(req, http::status::not_found, "text/plain; charset=utf-8", "not found\n", false);
  }

  void Respond(const http::request<http::string_body>& req, http::status status, const char* type, std::string body,
               bool bClose) {
    // Only the shared pointer in m_pResponse keeps the response alive during the write; the
    // handler is bound with a copy of its keep-alive flag, not with the response.
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::server, "tessor-bridge");
    res->set(http::field::content_type, type);
    SecureHeaders(*res, m_pOptions->rules.nPort);
    // A refusal always closes the connection, whatever the client asked for.
    res->keep_alive(!bClose && req.keep_alive());
    const bool bHead = req.method() == http::verb::head;
    res->body() = std::move(body);
    // The payload is prepared before a HEAD body is cleared, so Content-Length gives the size a
    // GET would have received.
    res->prepare_payload();
    if (bHead) res->body().clear();
    m_pResponse = res;
    http::async_write(m_stream, *res, beast::bind_front_handler(&CHttpSession::OnWrite, shared_from_this(), res->keep_alive()));
  }

  void OnWrite(bool bKeepAlive, beast::error_code ec, std::size_t) {
    m_pResponse.reset();
    if (ec || m_bCut) return;
    if (!bKeepAlive) {
      boost::system::error_code ignored;
      // Only the sending side is shut down, so the client reads the whole response before it sees
      // end of stream.
      m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    DoRead();
  }

  CStream m_stream;
  std::shared_ptr<CBridge> m_pBridge;
  std::shared_ptr<const SServerOptions> m_pOptions;
  std::optional<UserId> m_strPeerUser;
  std::string m_strPeer;
  beast::flat_buffer m_buffer{HEADER_LIMIT};
  std::optional<http::request_parser<http::string_body>> m_parser;
  std::shared_ptr<void> m_pResponse;  // alive until written
  bool m_bCut = false;
};

}  // namespace

// ---- the listener ----------------------------------------------------------------------------

CListener::CListener(asio::io_context& io, std::shared_ptr<CBridge> bridge, SServerOptions options)
    : m_io(io), m_pBridge(std::move(bridge)), m_options(std::move(options)), m_acceptor(io), m_retry(io) {}

bool CListener::Open(uint16_t port, std::string* pError) {
  boost::system::error_code ec;
  // Listens on the IPv4 loopback address only. Each step runs only if the one before it succeeded.
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  m_acceptor.open(ep.protocol(), ec);
  if (!ec) SetListenerOptions(m_acceptor, ec);
  if (!ec) m_acceptor.bind(ep, ec);
  if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *pError = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  // The bound port is taken back from the socket, so asking for port 0 gives the port the system
  // chose. The sessions' shared options copy is made after that, so they see the real port.
  m_options.rules.nPort = m_acceptor.local_endpoint().port();
  m_pOptions = std::make_shared<const SServerOptions>(m_options);
  return true;
}

void CListener::Run() { DoAccept(); }

// Closing the acceptor ends the pending accept with operation_aborted, and cancelling the timer
// stops any retry.
void CListener::Cut() {
  boost::system::error_code ec;
  m_retry.cancel();
  m_acceptor.close(ec);
}

void CListener::DoAccept() {
  // Without a successful Open the acceptor is closed and accepting never starts.
  if (!m_acceptor.is_open()) return;
  m_acceptor.async_accept(m_io,
                          beast::bind_front_handler(&CListener::OnAccept, shared_from_this()));
}

void CListener::OnAccept(const boost::system::error_code& ec, CSocket socket) {
  if (ec == asio::error::operation_aborted || !m_acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors (or a passing error): try again shortly rather
    // than spin on a listener that stays readable.
    m_retry.expires_after(std::chrono::milliseconds(50));
    m_retry.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->DoAccept();
    });
    return;
  }
  // Accepting stops here unless the bridge is lingering. The socket goes out of scope and is
  // closed, and no new accept is started.
  if (m_pBridge->Stopping() && !m_pBridge->Lingering()) return;
  // The connection count includes HTTP sessions and WebSocket clients, since both register with
  // the bridge.
  if (m_pBridge->Connections() >= MAX_CONNECTIONS) {
    boost::system::error_code ignored;
    socket.close(ignored);  // closed at once: more connections than any desk needs
  } else {
    // Frames are small and each one is awaited: no Nagle delay.
    boost::system::error_code e0, e1, e2;
    socket.set_option(tcp::no_delay(true), e0);
    const tcp::endpoint local = socket.local_endpoint(e1);
    const tcp::endpoint peer = socket.remote_endpoint(e2);
    std::optional<UserId> user;
    std::string peerText = "?";
    // The peer's user is looked up only when both ends have an IPv4 address. Otherwise the user
    // stays empty and the log shows "?".
    if (!e1 && !e2 && local.address().is_v4() && peer.address().is_v4()) {
      user = PeerUser(local.address().to_v4().to_uint(), local.port(), peer.address().to_v4().to_uint(), peer.port());
      peerText = peer.address().to_string() + ":" + std::to_string(peer.port());
    }
    std::make_shared<CHttpSession>(std::move(socket), m_pBridge, m_pOptions, user, peerText)->Run();
  }
  // Re-armed after every accepted socket, kept or closed.
  DoAccept();
}

}  // namespace tessor::bridge
