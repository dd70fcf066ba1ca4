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
constexpr int64_t LINGER_MAX_MS = 20000;  // waiting for the collector's last scrape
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
      m_lingerTimer(io),
      m_strInstance(NewInstanceId()),
      m_metrics(MemberNames(0), MemberNames(2), tessor_version(), tessor_version(), NowMs()),
      m_boxes(NowMs, [&io](std::function<void()> fn) { boost::asio::post(io, std::move(fn)); }) {
}

CBridge::~CBridge() {
  if (m_pCtl != nullptr) {
    m_boxes.CloseAll();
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
  if (st == TESSOR_OK) st = tessor_set_session_handler(m_pCtl, &CBridge::OnSession, this);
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
  tessor_session session{};
  session.size = sizeof(session);
  if (tessor_get_session(m_pCtl, &session) == TESSOR_OK) {
    m_strSession = SessionObject(session);
    m_metrics.OnSession(tessor_session_state_name(session.state), session.since_ms);
  }
  if (!m_pLoop->Attach()) {
    *pError = "cannot watch the host loop's descriptor";
    return false;
  }
  return true;
}

void CBridge::Shutdown(std::function<void()> cutListener) {
  if (m_bStopping) return;
  m_bStopping = true;
  m_metrics.SetStopping();
  m_boxes.CloseAll();
  // Links first: a receive thread may still raise a box, which now closes at once.
  if (m_pCtl != nullptr) {
    tessor_destroy(m_pCtl);
    m_pCtl = nullptr;
  }
  m_pLoop->Detach();
  const std::vector<IConnection*> conns = m_vecConnections;
  for (IConnection* c : conns) c->OnShutdown();
  m_cutListener = std::move(cutListener);
  if (m_nScrapeEveryMs > 0) {
    // A collector reads this seat: it hears of the clean stop at its next
    // scrape, and a seat gone without it is a crash or a hang.
    m_bLingering = true;
    m_lingerTimer.expires_after(std::chrono::milliseconds(std::min(LINGER_MAX_MS, m_nScrapeEveryMs * 3 / 2 + 1000)));
    m_lingerTimer.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) EndLinger();
    });
    return;
  }
  EndLinger();
}

void CBridge::EndLinger() {
  m_bLingering = false;
  m_lingerTimer.cancel();
  if (m_cutListener) {
    auto cut = std::move(m_cutListener);
    m_cutListener = nullptr;
    cut();
  }
  m_stopTimer.expires_after(std::chrono::milliseconds(SHUTDOWN_BOUND_MS));
  m_stopTimer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) m_io.stop();
  });
  StopWhenEmpty();
}

void CBridge::StopWhenEmpty() {
  if (m_bStopping && !m_bLingering && m_nConnections == 0) m_io.stop();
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
void CBridge::RefreshLinks() {
  if (m_pCtl == nullptr) return;
  // Compared as read first: nearly every call finds them unchanged, and
  // making the text costs more than the call itself.
  const SLinkStates now = ReadLinkStates();
  if (now == m_lastLinks) return;
  std::string strNow = CurrentLinks();
  if (strNow != m_strLinks) {
    m_strLinks = std::move(strNow);
    Broadcast(LinksFrame(m_strLinks));
  }
}

namespace {
constexpr const char* PROPERTY_NAMES[] = {"CallID", "AStatus", "RType", "OcxVersion"};
}

std::string CBridge::Properties() {
  nlohmann::json props = nlohmann::json::object();
  for (const char* name : PROPERTY_NAMES) {
    tessor_value v{};
    std::string value = "null";
    if (m_pCtl != nullptr && tessor_get_property(m_pCtl, name, &v) == TESSOR_OK) value = ValueJson(v);
    m_mapProps[name] = value;
    props[name] = nlohmann::json::parse(value, nullptr, false);
  }
  return props.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CBridge::SendChangedProperties() {
  if (m_pCtl == nullptr || m_vecClients.empty()) return;  // a joining page reads them all in its hello
  nlohmann::json changed = nlohmann::json::object();
  for (const char* name : PROPERTY_NAMES) {
    tessor_value v{};
    if (tessor_get_property(m_pCtl, name, &v) != TESSOR_OK) continue;
    std::string value = ValueJson(v);
    std::string& last = m_mapProps[name];
    if (value == last) continue;
    changed[name] = nlohmann::json::parse(value, nullptr, false);
    last = std::move(value);
  }
  if (changed.empty()) return;
  Broadcast(nlohmann::json{{"properties", changed}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CBridge::Join(IClient* client) {
  m_vecClients.push_back(client);
  // What fired while nobody was there goes to this client only, once; a box
  // raised from here on goes to the clients.
  SJoined joined = m_boxes.Join();
  client->Send(std::make_shared<const std::string>(
      HelloFrame(Properties(), m_strLinks, m_strSession, m_strInstance, joined.vecMissed)));
  for (std::string& b : joined.vecOpen) client->Send(std::make_shared<const std::string>(std::move(b)));
}

void CBridge::Leave(IClient* client) {
  const size_t before = m_vecClients.size();
  std::erase(m_vecClients, client);
  if (m_vecClients.size() == before) return;
  // Nobody is left to answer: every open box counts as closed with OK.
  if (m_boxes.Leave() > 0 && !m_bStopping)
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
  if (handled.call) {
    m_metrics.OnAgentCall(handled.call->strName);
    // Logins the control sent (1); one that no link carries answers 0.
    if ((handled.call->strName == "LoginToORV" || handled.call->strName == "LoginToORV2") && handled.call->nResult == 1)
      m_metrics.OnLoginSent();
  }
  if (handled.box) {
    if (m_boxes.Answer(handled.box->nBox, handled.box->nButton)) Broadcast(BoxClosedFrame(handled.box->nBox), client);
  } else if (!handled.bError) {
    // The call may have connected or dropped a link, logged in or set a
    // property: the clients hear it before the answer, as they hear the
    // events it fired.
    SendChangedProperties();
    RefreshLinks();
    PublishSession();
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
  self->SendChangedProperties();
  if (self->m_vecClients.empty())
    self->m_boxes.Keep(frame);
  else
    self->Broadcast(frame);
}

void CBridge::OnLinkState(void* user, tessor_link_slot slot, const tessor_link_state* state) {
  auto* self = static_cast<CBridge*>(user);
  if (state != nullptr) self->m_metrics.OnLinkState(slot, tessor_link_state_name(state->state));
  self->RefreshLinks();
  self->PublishSession();
}

std::string CBridge::MetricsText() {
  const int64_t now = NowMs();
  if (m_nLastScrapeMs > 0 && now > m_nLastScrapeMs) m_nScrapeEveryMs = now - m_nLastScrapeMs;
  m_nLastScrapeMs = now;
  // The collector has read the clean stop: the bridge may go once this
  // answer is out (it waits for its connections).
  if (m_bLingering) boost::asio::post(m_io, [this] { if (m_bLingering) EndLinger(); });
  m_metrics.SetClients(static_cast<int>(m_vecClients.size()));
  return m_metrics.Text();
}

void CBridge::OnLoginResult(void* user, tessor_link_slot /*slot*/, int result) {
  auto* self = static_cast<CBridge*>(user);
  if (result != TESSOR_LOGIN_ACCEPTED) self->m_metrics.OnLoginRefused(result);
  self->PublishSession();
}

// The library's record, forwarded as it is, in order with the events.
void CBridge::OnSession(void* user, const tessor_session* session) {
  auto* self = static_cast<CBridge*>(user);
  if (session == nullptr) return;
  self->m_metrics.OnSessionRecord(*session);
  self->SendChangedProperties();
  self->RefreshLinks();
  self->PublishSession(session);
}

void CBridge::PublishSession(const tessor_session* session) {
  tessor_session now{};
  if (session == nullptr) {
    // The library notifies a change of state, reason or agent; a slot's
    // login changes on its own too (a log-off on the second link), and the
    // pages see the record as it is.
    now.size = sizeof(now);
    if (m_pCtl == nullptr || tessor_get_session(m_pCtl, &now) != TESSOR_OK) return;
    session = &now;
  }
  std::string object = SessionObject(*session);
  if (object == m_strSession) return;
  m_strSession = std::move(object);
  Broadcast(SessionFrame(m_strSession));
}

int CBridge::OnBox(void* user, const char* caption, const char* text, unsigned style) {
  auto* self = static_cast<CBridge*>(user);
  // The host thread serves the clients: it cannot wait for their answer.
  if (std::this_thread::get_id() == self->m_hostThread) {
    self->m_metrics.OnMessageBox();
    return BUTTON_OK;
  }
  std::string strCaption = caption != nullptr ? caption : "";
  std::string strText = text != nullptr ? text : "";
  const SRaised raised = self->m_boxes.Raise(
      strCaption, strText, style, [self] { self->m_metrics.OnMessageBox(); },
      [self](const std::string& frame) { self->Broadcast(frame); },
      [] {
        platform::WriteStderrLine(platform::PRIORITY_WARNING,
                                  "tessor-bridge: a message box was closed with OK: no page is connected");
      });
  return raised.nButton;
}

}  // namespace tessor::bridge
