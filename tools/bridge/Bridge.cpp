#include "tools/bridge/Bridge.h"

#include <tessor/adapters/asio.hpp>

#include "platform/Journal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tessor::bridge {

// The control through the C API, for the message handler. Names are turned
// into DISPIDs once, here: the library's lookup by name compares the name
// with each member's in turn, on every call. A name it does not know goes
// to the library as it is, which answers for it.
class CBridge::CPort : public IControlPort {
 public:
  explicit CPort(tessor_control* ctl) : m_pCtl(ctl) {
    for (size_t i = 0; i < tessor_member_count(); ++i) {
      tessor_member_info info{};
      if (tessor_member_at(i, &info) == TESSOR_OK && info.name != nullptr && info.kind <= 1)
        m_mapIds.try_emplace(info.name, info.dispid);
    }
  }
  tessor_status Invoke(const char* name, const tessor_value* args, size_t nargs, tessor_value* result) override {
    const int* id = IdOf(name);
    return id != nullptr ? tessor_invoke_id(m_pCtl, *id, args, nargs, result) : tessor_invoke(m_pCtl, name, args, nargs, result);
  }
  tessor_status Get(const char* name, tessor_value* value) override {
    const int* id = IdOf(name);
    return id != nullptr ? tessor_get_property_id(m_pCtl, *id, value) : tessor_get_property(m_pCtl, name, value);
  }
  tessor_status Set(const char* name, const tessor_value* value) override {
    const int* id = IdOf(name);
    return id != nullptr ? tessor_set_property_id(m_pCtl, *id, value) : tessor_set_property(m_pCtl, name, value);
  }

 private:
  struct SHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  const int* IdOf(const char* name) const {
    if (name == nullptr) return nullptr;
    const auto it = m_mapIds.find(std::string_view(name));
    return it != m_mapIds.end() ? &it->second : nullptr;
  }

  tessor_control* m_pCtl;
  // Methods' and properties' DISPIDs by name; filled in the constructor, read-only after.
  std::unordered_map<std::string, int, SHash, std::equal_to<>> m_mapIds;
};

namespace {
constexpr int SHUTDOWN_BOUND_MS = 3000;  // close handshakes that take longer are cut
constexpr int BUTTON_OK = 1;  // the OK button's answer (IDOK)
// Names of the control's members of one kind (0 methods, 2 events).
std::vector<std::string> MemberNames(int kind) {
  std::vector<std::string> names;
  for (size_t i = 0; i < tessor_member_count(); ++i) {
    tessor_member_info info{};
    if (tessor_member_at(i, &info) == TESSOR_OK && info.name != nullptr && info.kind == kind) names.emplace_back(info.name);
  }
  return names;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 128 random bits in hexadecimal: a restarted bridge never reuses one.
std::string NewInstanceId() {
  std::random_device rd;
  std::string id;
  char part[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(rd()));
    id += part;
  }
  return id;
}
}  // namespace

CBridge::CBridge(boost::asio::io_context& io)
    : m_io(io),
      m_hostThread(std::this_thread::get_id()),
      m_pLoop(std::make_unique<tessor::adapters::AsioLoop>(io)),
      m_stopTimer(io),
      m_session(NowMs()),
      m_sessionTimer(io),
      m_strInstance(NewInstanceId()),
      m_metrics(MemberNames(0), MemberNames(2), tessor_version(), tessor_version(), NowMs()) {
  // The session's changes, logins, refusals and forced log-outs are counted
  // where the session learns of them.
  m_session.SetObserver(&m_metrics);
}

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
  if (st == TESSOR_OK) st = tessor_set_login_result_handler(m_pCtl, &CBridge::OnLoginResult, this);
  if (st != TESSOR_OK) {
    *pError = std::string("cannot start the control: ") + tessor_status_text(st);
    return false;
  }
  tessor_value version{};
  if (tessor_invoke(m_pCtl, "GetVersion", nullptr, 0, &version) == TESSOR_OK && version.type == TESSOR_TEXT &&
      version.text != nullptr)
    m_metrics.SetControlVersion(version.text);
  m_pPort = std::make_unique<CPort>(m_pCtl);
  m_pHandler = std::make_unique<CMessageHandler>(*m_pPort, ReadMembers());
  m_strLinks = CurrentLinks();
  for (tessor_link_slot slot : {TESSOR_LINK_MAIN, TESSOR_LINK_SUB}) {
    tessor_link_state state{};
    if (tessor_get_link_state(m_pCtl, slot, &state) == TESSOR_OK)
      m_metrics.OnLinkState(slot, tessor_link_state_name(state.state));
  }
  m_strSession = SessionObject(m_session.Record());
  if (!m_pLoop->Attach()) {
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
  m_pLoop->Detach();
  m_sessionTimer.cancel();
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

// Both slots now; a slot that cannot be read is left at none.
CBridge::SLinkStates CBridge::ReadLinkStates() {
  SLinkStates s;
  s.bMain = m_pCtl != nullptr && tessor_get_link_state(m_pCtl, TESSOR_LINK_MAIN, &s.main) == TESSOR_OK;
  s.bSub = m_pCtl != nullptr && tessor_get_link_state(m_pCtl, TESSOR_LINK_SUB, &s.sub) == TESSOR_OK;
  if (!s.bMain) s.main = tessor_link_state{TESSOR_LINK_NONE, {}, 0};
  if (!s.bSub) s.sub = tessor_link_state{TESSOR_LINK_NONE, {}, 0};
  return s;
}

std::string CBridge::CurrentLinks() {
  m_lastLinks = ReadLinkStates();
  return LinksObject(m_lastLinks.bMain ? &m_lastLinks.main : nullptr, m_lastLinks.bSub ? &m_lastLinks.sub : nullptr);
}

// The state now, not the one the notification carried: a call's answer may
// already have told the clients about a later state.
void CBridge::RefreshLinks(const SCallRun* pCall) {
  if (m_pCtl == nullptr) return;
  // Compared as read first: nearly every call finds them unchanged, and
  // making the text costs more than the call itself.
  const SLinkStates now = ReadLinkStates();
  if (!(now == m_lastLinks)) {
    std::string strNow = CurrentLinks();
    if (strNow != m_strLinks) {
      m_strLinks = std::move(strNow);
      Broadcast(LinksFrame(m_strLinks));
    }
  }
  const tessor_link_state& main = now.main;
  const tessor_link_state& sub = now.sub;
  // A call and the links after it reach the session in one step.
  if (pCall != nullptr)
    m_session.OnCall(pCall->strName, pCall->vecArgs, pCall->nResult, main.state, sub.state, NowMs());
  else
    m_session.OnLinks(main.state, sub.state, NowMs());
  PublishSession();
}

void CBridge::PublishSession() {
  if (m_session.Version() != m_nSessionSent) {
    m_nSessionSent = m_session.Version();
    m_strSession = SessionObject(m_session.Record());
    Broadcast(SessionFrame(m_strSession));
  }
  ArmSessionTimer();
}

void CBridge::ArmSessionTimer() {
  const int64_t due = m_session.Deadline();
  if (due < 0 || m_bStopping) {
    if (m_bSessionTimerArmed) m_sessionTimer.cancel();
    m_bSessionTimerArmed = false;
    return;
  }
  if (m_bSessionTimerArmed && due == m_nSessionTimerDue) return;  // armed for this deadline already
  m_bSessionTimerArmed = true;
  m_nSessionTimerDue = due;
  m_sessionTimer.expires_after(std::chrono::milliseconds(std::max<int64_t>(0, due - NowMs())));
  m_sessionTimer.async_wait([this](const boost::system::error_code& ec) {
    if (ec || m_bStopping) return;
    m_bSessionTimerArmed = false;
    m_session.OnTimer(NowMs());
    PublishSession();  // re-arms while the login still waits (the clock moved back)
  });
}

void CBridge::AddMissed(const std::string& frame) {
  m_deqMissed.push_back(MissedEntry(frame, NowMs()));
  while (m_deqMissed.size() > MAX_MISSED) m_deqMissed.pop_front();
}

void CBridge::SessionBox(const std::string& caption, const std::string& text, unsigned style) {
  m_session.OnBox(caption, text, style, NowMs());
  PublishSession();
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
  // What fired while nobody was there goes to this client only, once.
  const std::vector<std::string> missed(m_deqMissed.begin(), m_deqMissed.end());
  m_deqMissed.clear();
  client->Send(std::make_shared<const std::string>(
      HelloFrame(Properties(), m_strLinks, m_strSession, m_strInstance, missed)));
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
    platform::WriteStderrLine(platform::PRIORITY_WARNING,
                             "tessor-bridge: open message boxes were closed with OK: the last page left");
}

void CBridge::OnText(IClient* client, std::string_view frame) {
  if (m_bStopping || m_pHandler == nullptr) return;
  const auto t0 = std::chrono::steady_clock::now();
  SHandled handled = m_pHandler->Handle(frame);
  if (!handled.box && !handled.bError)
    m_metrics.OnHostThreadHeld(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  if (!handled.strCall.empty()) m_metrics.OnCall(handled.strCall, handled.bError ? handled.strCode : "answered");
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
    // The call may have connected or dropped a link, or logged in: the
    // clients hear it before the answer, as they hear the events it fired.
    RefreshLinks(handled.call ? &*handled.call : nullptr);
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
  self->m_metrics.OnEvent(name != nullptr ? name : "");
  std::string frame = EventFrame(name, args, nargs);
  if (self->m_vecClients.empty())
    self->AddMissed(frame);
  else
    self->Broadcast(frame);
  const int arg = nargs > 0 && args[0].type != TESSOR_TEXT ? args[0].i : 0;
  self->m_session.OnEvent(name != nullptr ? name : "", arg, NowMs());
  self->PublishSession();
}

void CBridge::OnLinkState(void* user, tessor_link_slot slot, const tessor_link_state* state) {
  auto* self = static_cast<CBridge*>(user);
  if (state != nullptr) self->m_metrics.OnLinkState(slot, tessor_link_state_name(state->state));
  self->RefreshLinks();
}

std::string CBridge::MetricsText() {
  m_metrics.SetClients(static_cast<int>(m_vecClients.size()));
  return m_metrics.Text();
}

void CBridge::OnLoginResult(void* user, tessor_link_slot slot, int result) {
  auto* self = static_cast<CBridge*>(user);
  self->m_session.OnLoginResult(slot, result, NowMs());
  self->PublishSession();
}

int CBridge::OnBox(void* user, const char* caption, const char* text, unsigned style) {
  auto* self = static_cast<CBridge*>(user);
  self->m_metrics.OnMessageBox();
  // The host thread serves the clients: it cannot wait for their answer.
  if (std::this_thread::get_id() == self->m_hostThread) return BUTTON_OK;
  std::unique_lock<std::mutex> lock(self->m_boxLock);
  if (self->m_bBoxesClosed) return BUTTON_OK;
  std::string strCaption = caption != nullptr ? caption : "";
  std::string strText = text != nullptr ? text : "";
  if (self->m_nJoined == 0) {
    platform::WriteStderrLine(platform::PRIORITY_WARNING,
                              "tessor-bridge: a message box was closed with OK: no page is connected");
    // Kept for the next page, which hears of it in its hello.
    const int64_t k = ++self->m_nNextBox;
    boost::asio::post(self->m_io, [self, k, strCaption, strText, style] {
      self->AddMissed(BoxFrame(k, strCaption, strText, style));
      self->SessionBox(strCaption, strText, style);
    });
    return BUTTON_OK;
  }
  const int64_t k = ++self->m_nNextBox;
  SBox& box = self->m_mapBoxes[k];
  box.strCaption = std::move(strCaption);
  box.strText = std::move(strText);
  box.nStyle = style;
  boost::asio::post(self->m_io, [self, k] { self->ShowBox(k); });
  self->m_cvBox.wait(lock, [&] { return self->m_mapBoxes[k].bClosed; });
  const int button = self->m_mapBoxes[k].nButton;
  self->m_mapBoxes.erase(k);
  return button;
}

void CBridge::ShowBox(int64_t k) {
  std::string frame, caption, text;
  unsigned style = 0;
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
    }
    caption = it->second.strCaption;
    text = it->second.strText;
    style = it->second.nStyle;
    frame = BoxFrame(k, caption, text, style);
  }
  if (bNobody) {
    m_cvBox.notify_all();
    AddMissed(frame);
  } else {
    Broadcast(frame);
  }
  SessionBox(caption, text, style);
}

size_t CBridge::CloseAllBoxes() {
  size_t closed = 0;
  {
    std::lock_guard<std::mutex> guard(m_boxLock);
    for (auto& [k, box] : m_mapBoxes) {
      if (box.bClosed) continue;
      box.bClosed = true;
      box.nButton = BUTTON_OK;
      ++closed;
    }
  }
  m_cvBox.notify_all();
  return closed;
}

}  // namespace tessor::bridge
