#include "tools/bridge/Bridge.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tessor::bridge {

// The control through the C API, for the message handler.
class CBridge::CPort : public IControlPort {
 public:
  explicit CPort(tessor_control* ctl) : m_pCtl(ctl) {}
  tessor_status Invoke(const char* name, const tessor_value* args, size_t nargs, tessor_value* result) override {
    return tessor_invoke(m_pCtl, name, args, nargs, result);
  }
  tessor_status Get(const char* name, tessor_value* value) override {
    return tessor_get_property(m_pCtl, name, value);
  }
  tessor_status Set(const char* name, const tessor_value* value) override {
    return tessor_set_property(m_pCtl, name, value);
  }

 private:
  tessor_control* m_pCtl;
};

namespace {
constexpr int SHUTDOWN_BOUND_MS = 3000;  // close handshakes that take longer are cut
constexpr int IDOK = 1;
}  // namespace

CBridge::CBridge(boost::asio::io_context& io)
    : m_io(io), m_hostThread(std::this_thread::get_id()), m_loop(io), m_stopTimer(io) {}

CBridge::~CBridge() {
  if (m_pCtl != nullptr) {
    {
      std::lock_guard<std::mutex> guard(m_boxLock);
      m_bBoxesClosed = true;
    }
    CloseAllBoxes();
    tessor_destroy(m_pCtl);
    m_pCtl = nullptr;
  }
  tessor_set_msgbox_presenter(nullptr, nullptr);
}

bool CBridge::Start(std::string* pError) {
  tessor_status st = tessor_create(TESSOR_PROGID_CONTROL, &m_pCtl);
  if (st != TESSOR_OK) {
    *pError = std::string("cannot create the control: ") + tessor_status_text(st);
    m_pCtl = nullptr;
    return false;
  }
  // The presenter is in place before anything can raise a box.
  tessor_set_msgbox_presenter(&CBridge::OnBox, this);
  st = tessor_connect_events(m_pCtl, &CBridge::OnEvent, this, &m_nCookie);
  if (st == TESSOR_OK) st = tessor_activate(m_pCtl);
  if (st == TESSOR_OK) st = tessor_set_link_state_handler(m_pCtl, &CBridge::OnLinkState, this);
  if (st != TESSOR_OK) {
    *pError = std::string("cannot start the control: ") + tessor_status_text(st);
    return false;
  }
  m_pPort = std::make_unique<CPort>(m_pCtl);
  m_pHandler = std::make_unique<CMessageHandler>(*m_pPort, ReadMembers());
  m_strLinks = CurrentLinks();
  if (!m_loop.Attach()) {
    *pError = "cannot watch the host loop's descriptor";
    return false;
  }
  return true;
}

void CBridge::Shutdown() {
  if (m_bStopping) return;
  m_bStopping = true;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    m_bBoxesClosed = true;
  }
  CloseAllBoxes();
  // Links first: a receive thread may still raise a box, which now closes at once.
  if (m_pCtl != nullptr) {
    tessor_destroy(m_pCtl);
    m_pCtl = nullptr;
  }
  m_loop.Detach();
  const std::vector<IConnection*> conns = m_vecConnections;
  for (IConnection* c : conns) c->OnShutdown();
  m_stopTimer.expires_after(std::chrono::milliseconds(SHUTDOWN_BOUND_MS));
  m_stopTimer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) m_io.stop();
  });
  StopWhenEmpty();
}

void CBridge::StopWhenEmpty() {
  if (m_bStopping && m_nConnections == 0) m_io.stop();
}

void CBridge::AddConnection(IConnection* c) {
  ++m_nConnections;
  m_vecConnections.push_back(c);
}

void CBridge::RemoveConnection(IConnection* c) {
  --m_nConnections;
  std::erase(m_vecConnections, c);
  StopWhenEmpty();
}

bool CBridge::SLinkStates::operator==(const SLinkStates& o) const {
  auto same = [](const tessor_link_state& a, const tessor_link_state& b) {
    return a.state == b.state && a.port == b.port && std::strncmp(a.server, b.server, sizeof(a.server)) == 0;
  };
  return bMain == o.bMain && bSub == o.bSub && (!bMain || same(main, o.main)) && (!bSub || same(sub, o.sub));
}

CBridge::SLinkStates CBridge::ReadLinkStates() {
  SLinkStates s;
  s.bMain = m_pCtl != nullptr && tessor_get_link_state(m_pCtl, TESSOR_LINK_MAIN, &s.main) == TESSOR_OK;
  s.bSub = m_pCtl != nullptr && tessor_get_link_state(m_pCtl, TESSOR_LINK_SUB, &s.sub) == TESSOR_OK;
  return s;
}

std::string CBridge::CurrentLinks() {
  m_lastLinks = ReadLinkStates();
  return LinksObject(m_lastLinks.bMain ? &m_lastLinks.main : nullptr, m_lastLinks.bSub ? &m_lastLinks.sub : nullptr);
}

// The state now, not the one the notification carried: a call's answer may
// already have told the clients about a later state.
void CBridge::RefreshLinks() {
  if (m_pCtl == nullptr) return;
  if (ReadLinkStates() == m_lastLinks) return;  // what nearly every call finds
  std::string now = CurrentLinks();
  if (now == m_strLinks) return;
  m_strLinks = std::move(now);
  Broadcast(LinksFrame(m_strLinks));
}

std::string CBridge::Properties() {
  nlohmann::json props = nlohmann::json::object();
  for (const char* name : {"CallID", "AStatus", "RType", "OcxVersion"}) {
    tessor_value v{};
    if (m_pCtl != nullptr && tessor_get_property(m_pCtl, name, &v) == TESSOR_OK)
      props[name] = nlohmann::json::parse(ValueJson(v), nullptr, false);
    else
      props[name] = nullptr;
  }
  return props.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CBridge::Join(IClient* client) {
  m_vecClients.push_back(client);
  std::vector<std::string> boxes;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    m_nJoined = m_vecClients.size();
    for (const auto& [k, box] : m_mapBoxes)
      if (box.bShown && !box.bClosed) boxes.push_back(BoxFrame(k, box.strCaption, box.strText, box.nStyle));
  }
  client->Send(std::make_shared<const std::string>(HelloFrame(Properties(), m_strLinks)));
  for (std::string& b : boxes) client->Send(std::make_shared<const std::string>(std::move(b)));
}

void CBridge::Leave(IClient* client) {
  const size_t before = m_vecClients.size();
  std::erase(m_vecClients, client);
  if (m_vecClients.size() == before) return;
  bool bLast = false;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    m_nJoined = m_vecClients.size();
    bLast = m_nJoined == 0;
  }
  // Nobody is left to answer: every open box counts as closed with OK.
  if (bLast && CloseAllBoxes() > 0 && !m_bStopping)
    std::fputs("tessor-bridge: open message boxes were closed with OK: the last page left\n", stderr);
}

void CBridge::OnText(IClient* client, std::string_view frame) {
  if (m_bStopping || m_pHandler == nullptr) return;
  SHandled handled = m_pHandler->Handle(frame);
  if (handled.box) {
    bool bClosedNow = false;
    {
      std::lock_guard<std::mutex> guard(m_boxLock);
      auto it = m_mapBoxes.find(handled.box->nBox);
      if (it != m_mapBoxes.end() && !it->second.bClosed) {
        it->second.bClosed = true;
        it->second.nButton = handled.box->nButton;
        bClosedNow = true;
      }
    }
    if (bClosedNow) {
      m_cvBox.notify_all();
      Broadcast(BoxClosedFrame(handled.box->nBox), client);
    }
  } else if (!handled.bError) {
    // The call may have connected or dropped a link: the clients hear it
    // before the answer, as they hear the events it fired.
    RefreshLinks();
  }
  if (!handled.strAnswer.empty()) client->Send(std::make_shared<const std::string>(std::move(handled.strAnswer)));
}

void CBridge::Broadcast(const std::string& frame, IClient* except) {
  if (m_vecClients.empty()) return;
  auto shared = std::make_shared<const std::string>(frame);
  const std::vector<IClient*> clients = m_vecClients;
  for (IClient* c : clients)
    if (c != except) c->Send(shared);
}

void CBridge::OnEvent(void* user, int /*dispid*/, const char* name, const tessor_value* args, size_t nargs) {
  auto* self = static_cast<CBridge*>(user);
  self->Broadcast(EventFrame(name, args, nargs));
}

void CBridge::OnLinkState(void* user, tessor_link_slot, const tessor_link_state*) {
  static_cast<CBridge*>(user)->RefreshLinks();
}

int CBridge::OnBox(void* user, const char* caption, const char* text, unsigned style) {
  auto* self = static_cast<CBridge*>(user);
  // The host thread serves the clients: it cannot wait for their answer.
  if (std::this_thread::get_id() == self->m_hostThread) return IDOK;
  std::unique_lock<std::mutex> lock(self->m_boxLock);
  if (self->m_bBoxesClosed) return IDOK;
  if (self->m_nJoined == 0) {
    std::fputs("tessor-bridge: a message box was closed with OK: no page is connected\n", stderr);
    return IDOK;
  }
  const int64_t k = ++self->m_nNextBox;
  SBox& box = self->m_mapBoxes[k];
  box.strCaption = caption != nullptr ? caption : "";
  box.strText = text != nullptr ? text : "";
  box.nStyle = style;
  boost::asio::post(self->m_io, [self, k] { self->ShowBox(k); });
  self->m_cvBox.wait(lock, [&] { return self->m_mapBoxes[k].bClosed; });
  const int button = self->m_mapBoxes[k].nButton;
  self->m_mapBoxes.erase(k);
  return button;
}

void CBridge::ShowBox(int64_t k) {
  std::string frame;
  bool bNobody = false;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    auto it = m_mapBoxes.find(k);
    if (it == m_mapBoxes.end() || it->second.bClosed) return;
    if (m_nJoined == 0) {
      it->second.bClosed = true;  // the last client left meanwhile
      bNobody = true;
    } else {
      it->second.bShown = true;
      frame = BoxFrame(k, it->second.strCaption, it->second.strText, it->second.nStyle);
    }
  }
  if (bNobody)
    m_cvBox.notify_all();
  else
    Broadcast(frame);
}

size_t CBridge::CloseAllBoxes() {
  size_t closed = 0;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    for (auto& [k, box] : m_mapBoxes) {
      if (box.bClosed) continue;
      box.bClosed = true;
      box.nButton = IDOK;
      ++closed;
    }
  }
  m_cvBox.notify_all();
  return closed;
}

}  // namespace tessor::bridge
