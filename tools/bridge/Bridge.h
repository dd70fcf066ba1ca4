// CBridge: the one control of the seat and the clients that use it. Lives
// on the host thread, which also runs the io_context of the server, except
// for the message boxes, which receive threads raise (see CBoxes).
#pragma once

#include <tessor/tessor.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/bridge/Boxes.h"
#include "tools/bridge/Messages.h"
#include "tools/bridge/Metrics.h"

namespace tessor::adapters {
class AsioLoop;
}

namespace tessor::bridge {

constexpr int MAX_CLIENTS = 32;
constexpr int MAX_CONNECTIONS = 256;  // TCP connections at once, clients included

// A WebSocket client as the bridge sees it.
class IClient {
 public:
  virtual ~IClient() = default;
  // Queues one text frame; frames go out in the order they were queued.
  virtual void Send(std::shared_ptr<const std::string> frame) = 0;
  // Sends a close frame with code once the queued frames are out.
  virtual void Close(uint16_t code) = 0;
};

// An open connection (HTTP or WebSocket), counted for the limits.
class IConnection {
 public:
  virtual ~IConnection() = default;
  // The bridge is going away: a client is closed with 1001, anything else cut.
  virtual void OnShutdown() = 0;
};

class CBridge {
 public:
  explicit CBridge(boost::asio::io_context& io);
  ~CBridge();
  CBridge(const CBridge&) = delete;
  CBridge& operator=(const CBridge&) = delete;

  // Creates and activates the control on the calling thread (the host thread).
  bool Start(std::string* pError);
  // Boxes answered with OK, links torn down, clients closed with 1001; the
  // io_context stops once every connection has gone, or after a short bound.
  // cutListener stops accepting connections: at once, or, when a collector
  // scrapes /metrics, once it has read the clean stop (tessor_bridge_stopping
  // 1) or after a bound, so that it can tell a clean stop from a crash.
  void Shutdown(std::function<void()> cutListener = nullptr);
  bool Stopping() const { return m_bStopping; }
  // Stopping, and still answering GET /metrics until the collector read it.
  bool Lingering() const { return m_bLingering; }

  // Connections (for the limits); a WebSocket session holds a client slot.
  int Connections() const { return m_nConnections; }
  int ClientSlots() const { return m_nClientSlots; }
  void AddConnection(IConnection* c);
  void RemoveConnection(IConnection* c);
  void AddClientSlot() { ++m_nClientSlots; }
  void RemoveClientSlot() { --m_nClientSlots; }

  // A client finished its handshake: it gets the hello and the open boxes.
  void Join(IClient* client);
  void Leave(IClient* client);
  // One text frame of a client.
  void OnText(IClient* client, std::string_view frame);

  // The seat's metrics in the exposition format, for GET /metrics.
  std::string MetricsText();
  const std::string& Instance() const { return m_strInstance; }

 private:
  class CPort;

  static void OnEvent(void* user, int dispid, const char* name, const tessor_value* args, size_t nargs);
  static int OnBox(void* user, const char* caption, const char* text, unsigned style);
  static void OnLinkState(void* user, tessor_link_slot slot, const tessor_link_state* state);
  static void OnLoginResult(void* user, tessor_link_slot slot, int result);
  static void OnSession(void* user, const tessor_session* session);
  void Broadcast(const std::string& frame, IClient* except = nullptr);
  // Sends the links when they changed.
  void RefreshLinks();
  // Sends the library's session record when it differs from the one last
  // sent: the one notified, or (null) the one the library holds now.
  void PublishSession(const tessor_session* session = nullptr);
  // Both slots as the C API reports them; read after every call, so they
  // are compared as they are and made into text only when they changed.
  struct SLinkStates {
    bool bMain = false, bSub = false;  // read at all
    tessor_link_state main{}, sub{};
    bool operator==(const SLinkStates& o) const;
  };
  SLinkStates ReadLinkStates();
  std::string CurrentLinks();
  std::string Properties();
  // Sends {"properties": ...} with those that changed since the last sent
  // (host thread): before the event that changed them, before a call's answer.
  void SendChangedProperties();
  void StopWhenEmpty();
  void EndLinger();

  boost::asio::io_context& m_io;
  const std::thread::id m_hostThread;
  // Host thread only, but for m_boxes (its own lock) and m_metrics' box count.
  tessor_control* m_pCtl = nullptr;
  int m_nCookie = 0;
  std::unique_ptr<CPort> m_pPort;
  std::unique_ptr<CMessageHandler> m_pHandler;
  // The host loop inside m_io. Held apart so that only Bridge.cpp includes
  // the C++ layer and its adapter.
  std::unique_ptr<tessor::adapters::AsioLoop> m_pLoop;
  std::vector<IClient*> m_vecClients;  // joined, in joining order
  std::vector<IConnection*> m_vecConnections;
  int m_nConnections = 0;
  int m_nClientSlots = 0;
  std::map<std::string, std::string> m_mapProps;  // each property's value last sent, as JSON
  std::string m_strLinks;  // the links object last sent
  SLinkStates m_lastLinks;  // the states m_strLinks was made from
  bool m_bStopping = false;
  boost::asio::steady_timer m_stopTimer;
  bool m_bLingering = false;
  std::function<void()> m_cutListener;
  boost::asio::steady_timer m_lingerTimer;
  int64_t m_nLastScrapeMs = 0;   // when /metrics was last read
  int64_t m_nScrapeEveryMs = 0;  // the time between the last two reads; 0: none seen
  std::string m_strSession;              // the library's session record, as last sent
  const std::string m_strInstance;       // new with every process
  CMetrics m_metrics;  // host thread, but for its box count (atomic)

  // The boxes and the frames kept for the next page; receive threads wait
  // in it until their box is answered.
  CBoxes m_boxes;
};

}  // namespace tessor::bridge
