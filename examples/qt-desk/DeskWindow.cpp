/*
 * Builds an agent desk form and sends each button click to the control as an invocation by name.
 * The control's callbacks (events, link states and session records) update the stored m_strCallId,
 * m_links and m_session. Each link or session change repaints through ShowSession, which turns the
 * session record into a headline, a detail line and a tone via the static Describe, and the tone
 * picks a colour. Start must succeed before any button is used, because every action dereferences
 * m_ctl, which stays empty until then. Log lines may come from any thread and are posted to the
 * GUI thread; the destructor unhooks them before it resets the control.
 */
#include "DeskWindow.h"

#include <QtCore/QDateTime>
#include <QtCore/QRegularExpression>
#include <QtCore/QTime>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using tessor::api::Event;
using tessor::api::LinkState;
using tessor::api::Value;

namespace {

// The edit is parented, so Qt deletes it with the window. The object name is what main.cpp's
// findChild looks up, as "server" and "port", so renaming a field breaks the command-line prefill.
QLineEdit* Field(const char* name, const QString& text, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  return edit;
}

QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

// Labels are selectable by mouse, so the agent can copy a call id, a telephone number or a message
// out of them.
QLabel* Label(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The result is "A100 on 2001" when both are known, the bare agent id when the extension is empty,
// and "? on 2001" when only the extension is known.
QString Who(const tessor::api::Session& s) {
  const QString aid = s.aid.empty() ? QStringLiteral("?") : QString::fromStdString(s.aid);
  return s.ext.empty() ? aid : QStringLiteral("%1 on %2").arg(aid, QString::fromStdString(s.ext));
}

// "10:02:03", with the day in front ("12-12 22:14:03") when it is not today.
QString Stamp(int64_t ms) {
  // "Today" is decided by comparing the stamp's local date with the current local date, so a stamp
  // from just before midnight shows its day after midnight.
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
  return t.date() == QDate::currentDate() ? t.toString(QStringLiteral("HH:mm:ss"))
                                          : t.toString(QStringLiteral("MM-dd HH:mm:ss"));
}

// Empty parts are dropped before joining, so an absent "since" or reason leaves no doubled or
// dangling separator; {"", "tenant T1", ""} gives "tenant T1".
QString Joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts)
    if (!p.isEmpty()) kept << p;
  return kept.join(QStringLiteral(" · "));
}

// Any slot value other than the main slot reads as "sub".
const char* SlotName(int slot) { return slot == TESSOR_LINK_MAIN ? "main" : "sub"; }

// "sub link lost", "main and sub links lost".
QString LostLinks(const QStringList& names) {
  // One name takes the singular form. Any other count is joined with " and ", so {"main", "sub"}
  // gives "main and sub links lost".
  return names.size() == 1 ? QStringLiteral("%1 link lost").arg(names[0])
                           : QStringLiteral("%1 links lost").arg(names.join(QStringLiteral(" and ")));
}

QString LinkText(const LinkState& s) {
  if (s.state == TESSOR_LINK_NONE) return QStringLiteral("none");
  return QStringLiteral("%1 (%2:%3)").arg(QString::fromLatin1(s.Name()), QString::fromStdString(s.server)).arg(s.port);
}

}  // namespace

CDeskWindow::CDeskWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Tessor agent desk"));
  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  // The left form column gets stretch 0 and the status column stretch 1, so extra window width
  // goes to the headline and the log.
  columns->addLayout(left, 0);
  columns->addLayout(right, 1);

  auto* servers = new QGroupBox(QStringLiteral("Servers"), central);
  auto* serverForm = new QFormLayout(servers);
  // Defaults let a local test run start with one click; main overwrites server and port when both
  // are given on the command line.
  m_pServer = Field("server", QStringLiteral("127.0.0.1"), servers);
  m_pPort = Field("port", QStringLiteral("5100"), servers);
  m_pSubServer = Field("subServer", QString(), servers);
  m_pSubPort = Field("subPort", QString(), servers);
  serverForm->addRow(QStringLiteral("Main server"), m_pServer);
  serverForm->addRow(QStringLiteral("Main port"), m_pPort);
  serverForm->addRow(QStringLiteral("Sub server (optional)"), m_pSubServer);
  serverForm->addRow(QStringLiteral("Sub port"), m_pSubPort);
  left->addWidget(servers);

  auto* agent = new QGroupBox(QStringLiteral("Agent"), central);
  auto* agentForm = new QFormLayout(agent);
  m_pExt = Field("ext", QStringLiteral("2001"), agent);
  m_pAid = Field("aid", QStringLiteral("A100"), agent);
  m_pPwd = Field("password", QString(), agent);
  // Only the echo is masked; Login still sends the typed text as a plain Value::Text.
  m_pPwd->setEchoMode(QLineEdit::Password);
  m_pTenant = Field("tenant", QStringLiteral("T1"), agent);
  agentForm->addRow(QStringLiteral("Extension"), m_pExt);
  agentForm->addRow(QStringLiteral("Agent id"), m_pAid);
  agentForm->addRow(QStringLiteral("Password"), m_pPwd);
  agentForm->addRow(QStringLiteral("Tenant"), m_pTenant);
  left->addWidget(agent);

  auto* sessionButtons = new QHBoxLayout;
  auto* connectButton = Button("connect", QStringLiteral("Connect"), central);
  auto* loginButton = Button("login", QStringLiteral("Log in"), central);
  auto* logOffButton = Button("logOff", QStringLiteral("Log off"), central);
  auto* disconnectButton = Button("disconnect", QStringLiteral("Disconnect"), central);
  for (QPushButton* b : {connectButton, loginButton, logOffButton, disconnectButton}) sessionButtons->addWidget(b);
  left->addLayout(sessionButtons);

  auto* call = new QGroupBox(QStringLiteral("Call"), central);
  auto* callForm = new QFormLayout(call);
  m_pCallId = Label("callId", call);
  m_pAni = Field("ani", QString(), call);
  m_pDnis = Field("dnis", QString(), call);
  m_pRecord = Label("record", call);
  m_pPhone = Label("phone", call);
  // A value not yet told reads as a dash, not as a row without one.
  for (QLabel* l : {m_pCallId, m_pRecord, m_pPhone}) l->setText(QStringLiteral("—"));
  callForm->addRow(QStringLiteral("Call id"), m_pCallId);
  callForm->addRow(QStringLiteral("Calling number"), m_pAni);
  callForm->addRow(QStringLiteral("Dialled number"), m_pDnis);
  callForm->addRow(QStringLiteral("Recording"), m_pRecord);
  callForm->addRow(QStringLiteral("Telephone"), m_pPhone);
  auto* callButtons = new QHBoxLayout;
  auto* callIdButton = Button("getCallId", QStringLiteral("Get call id"), call);
  auto* markButton = Button("sendMark", QStringLiteral("Mark"), call);
  auto* infoButton = Button("sendCallInfo", QStringLiteral("Send call info"), call);
  for (QPushButton* b : {callIdButton, markButton, infoButton}) callButtons->addWidget(b);
  callForm->addRow(callButtons);
  left->addWidget(call);
  left->addStretch(1);

  // The headline is the one line the agent must not miss. It is 1.4 times the base point size,
  // bold and word-wrapped, so long "At risk" texts stay visible.
  m_pSession = Label("session", central);
  QFont big = m_pSession->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  m_pSession->setFont(big);
  m_pSession->setWordWrap(true);
  m_pSession->setMargin(8);
  m_pSessionDetail = Label("sessionDetail", central);
  m_pSessionDetail->setWordWrap(true);
  m_pMainLink = Label("mainLink", central);
  m_pSubLink = Label("subLink", central);
  m_pLastBox = Label("lastBox", central);
  m_pLastBox->setWordWrap(true);
  m_pLog = new QPlainTextEdit(central);
  m_pLog->setObjectName("log");
  m_pLog->setReadOnly(true);
  // Older lines are discarded past 2000 blocks, so a chatty library cannot grow the pane without
  // bound.
  m_pLog->setMaximumBlockCount(2000);
  m_pLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  right->addWidget(m_pSession);
  right->addWidget(m_pSessionDetail);
  right->addWidget(m_pMainLink);
  right->addWidget(m_pSubLink);
  right->addWidget(m_pLastBox);
  right->addWidget(new QLabel(QStringLiteral("Log"), central));
  right->addWidget(m_pLog, 1);
  setCentralWidget(central);
  resize(1000, 600);

  // Each button calls a member directly, and each of those calls m_ctl, so clicks before a
  // successful Start are not supported.
  connect(connectButton, &QPushButton::clicked, this, &CDeskWindow::Connect);
  connect(loginButton, &QPushButton::clicked, this, &CDeskWindow::Login);
  connect(logOffButton, &QPushButton::clicked, this, &CDeskWindow::LogOff);
  connect(disconnectButton, &QPushButton::clicked, this, &CDeskWindow::Disconnect);
  connect(callIdButton, &QPushButton::clicked, this, &CDeskWindow::GetCallId);
  connect(markButton, &QPushButton::clicked, this, &CDeskWindow::SendMark);
  connect(infoButton, &QPushButton::clicked, this, &CDeskWindow::SendCallInfo);

  // Any thread, one line at a time: hand each line to the GUI thread. A
  // line posted while the window goes is dropped with it.
  tessor::api::SetLogHook([log = m_pLog, this](std::string_view line) {
    // The view is copied into a QString at once, because the queued lambda runs later and captures
    // only that copy.
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    QMetaObject::invokeMethod(log, [this, text] { AppendLog(text); }, Qt::QueuedConnection);
  });
  // Paints the headline and link lines from the default-constructed session and links, before any
  // control exists.
  ShowSession();
}

CDeskWindow::~CDeskWindow() {
  tessor::api::SetLogHook({});  // waits for a line being handed over now
  m_ctl.reset();                // its links and threads go before the presenter
}

bool CDeskWindow::Start() {
  m_ctl = tessor::api::Control::Create();
  // On failure m_ctl may hold an unactivated control or nothing, and the window has no handlers
  // bound.
  if (!m_ctl || m_ctl->Activate() != TESSOR_OK) return false;
  // Handlers are bound before the current session is read, so any report after the read replaces
  // the snapshot taken here.
  m_ctl->OnEvent([this](const Event& e) { OnEvent(e); });
  m_ctl->OnLinkState([this](tessor_link_slot slot, const LinkState& s) { OnLinkState(slot, s); });
  m_ctl->OnSession([this](const tessor::api::Session& s) { OnSession(s); });
  // When the library reports no session, m_session keeps its default value.
  if (auto now = m_ctl->GetSession()) m_session = *now;
  ShowSession();
  // The loop and the presenter are parented to the window, so Qt deletes them with it. By then the
  // destructor has already reset m_ctl.
  m_pLoop = new tessor::adapters::QtLoop(this);
  m_pBoxes = new tessor::adapters::QtMessageBoxPresenter(this);
  m_pBoxes->OnShown([this](QMessageBox* box, unsigned) { OnBox(box); });
  // Start returns the Attach result, so false can also mean the control is active and the handlers
  // are bound, but the host loop is not driven.
  m_pBoxes->Install();
  return m_pLoop->Attach();
}

// toStdString encodes as UTF-8, which is what every text argument here is sent as.
Value CDeskWindow::Text(const QLineEdit* edit) const { return Value::Text(edit->text().toStdString()); }

// The port is an I2: a port above 32767 passes as its signed 16-bit value.
Value CDeskWindow::Port(const QLineEdit* edit) const {
  // toUShort yields 0 for empty, non-numeric or above-65535 text, so a blank port sends 0. A port
  // of 40000 is sent as -25536.
  return Value::I2(static_cast<int16_t>(edit->text().toUShort()));
}

void CDeskWindow::Connect() {
  // A connect to a silent server holds this thread for seconds, as it
  // holds any desktop's UI thread: say so first.
  m_pSession->setText(QStringLiteral("Connecting to %1:%2…").arg(m_pServer->text(), m_pPort->text()));
  // repaint paints now instead of queuing an update, since the event loop will not run again until
  // Invoke returns.
  m_pSession->repaint();
  m_ctl->Invoke("ConnectToORV", {Text(m_pServer), Port(m_pPort)});
  // The sub connect runs only with a sub server; a blank sub port then goes out as 0.
  if (!m_pSubServer->text().isEmpty()) m_ctl->Invoke("ConnectToORV2", {Text(m_pSubServer), Port(m_pSubPort)});
  // Replaces the "Connecting…" text with what the stored session and links say after the calls.
  ShowSession();
}

// On every link that is up: a connected sub link that is not logged in
// would leave the seat one failure away from not recording.
void CDeskWindow::Login() {
  // One argument list serves both logins, so the main and sub links get identical credentials.
  const std::initializer_list<Value> args = {Text(m_pExt), Text(m_pAid), Text(m_pPwd), Text(m_pTenant)};
  m_ctl->Invoke("LoginToORV", args);
  // The sub link's state comes from the last OnLinkState report, not from the sub server field.
  if (m_links[TESSOR_LINK_SUB].state != TESSOR_LINK_NONE) m_ctl->Invoke("LoginToORV2", args);
}

void CDeskWindow::LogOff() {
  const std::initializer_list<Value> args = {Text(m_pExt), Text(m_pAid), Text(m_pTenant)};
  m_ctl->Invoke("LogOffFromORV", args);
  if (m_links[TESSOR_LINK_SUB].state != TESSOR_LINK_NONE) m_ctl->Invoke("LogOffFromORV2", args);
}

void CDeskWindow::Disconnect() { m_ctl->Invoke("DisconnectFromORV"); }

// The id comes back as a SET_CURRENT_CALL_ID event, which OnEvent stores in m_strCallId for the
// mark and call-info buttons.
void CDeskWindow::GetCallId() { m_ctl->Invoke("GetCallID", {Text(m_pExt), Text(m_pAid), Text(m_pTenant)}); }

void CDeskWindow::SendMark() {
  // Sends the last call id told, or an empty text when none has arrived yet.
  m_ctl->Invoke("SendMarkInfo", {Text(m_pExt), Value::Text(m_strCallId.toStdString()), Text(m_pAid),
                                 Text(m_pTenant)});
}

void CDeskWindow::SendCallInfo() {
  // The final argument is always I2 zero; the number fields come from the free-text calling and
  // dialled fields.
  m_ctl->Invoke("SendBasicInfo", {Text(m_pExt), Value::Text(m_strCallId.toStdString()), Text(m_pAni),
                                  Text(m_pDnis), Text(m_pAid), Text(m_pTenant), Value::I2(0)});
}

void CDeskWindow::OnEvent(const Event& e) {
  // n is the first argument's number, or 0 when the event has no arguments. The call-id and
  // telephone cases use at(0), which throws std::out_of_range when their event has no arguments.
  const int n = e.args.empty() ? 0 : e.args[0].Number();
  switch (e.nDispId) {
    case TESSOR_DISPID_EVENT_SET_CURRENT_CALL_ID:
      m_strCallId = QString::fromStdString(e.args.at(0).Str());
      m_pCallId->setText(m_strCallId.isEmpty() ? QStringLiteral("—") : m_strCallId);
      break;
    case TESSOR_DISPID_EVENT_LOGIN_SUCCESS:
      m_pRecord->setText(QStringLiteral("record type %1").arg(n));
      break;
    case TESSOR_DISPID_EVENT_REC_TYPE_CHANGE:
      m_pRecord->setText(QStringLiteral("record type %1").arg(n));
      break;
    case TESSOR_DISPID_EVENT_AGENT_STATUS_CHANGE:
      // The status is appended to the label's current text, so two status events after a login
      // read "record type 2, agent status 1, agent status 3".
      m_pRecord->setText(QStringLiteral("%1, agent status %2").arg(m_pRecord->text()).arg(n));
      break;
    case TESSOR_DISPID_EVENT_SET_TEL_NUMBER:
      m_pPhone->setText(QString::fromStdString(e.args.at(0).Str()));
      break;
  }
}

void CDeskWindow::OnLinkState(tessor_link_slot slot, const LinkState& state) {
  // Only the stored copy and the repaint change here; Login and LogOff read this copy to decide
  // whether to address the sub link.
  m_links[slot] = state;
  ShowSession();
}

void CDeskWindow::OnSession(const tessor::api::Session& session) {
  m_session = session;
  ShowSession();
}

// The control's boxes are a refused login or the forced log-out warning;
// the headline has the session's own reason, this keeps the box's words.
void CDeskWindow::OnBox(QMessageBox* box) {
  // Its time tells the agent whether it is news or from an earlier attempt.
  m_pLastBox->setText(QStringLiteral("Last message at %1 (%2): %3")
                          .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), box->windowTitle(),
                               box->text()));
}

// Static and driven only by the record, so the headline text can be checked without a control. It
// first sorts each slot that has a link into recording, lost or not logged in, then words the
// session state from those lists.
CDeskWindow::SHeadline CDeskWindow::Describe(const tessor::api::Session& s) {
  const QString since = s.sinceMs != 0 ? QStringLiteral("since %1").arg(Stamp(s.sinceMs)) : QString();
  const QString at = QDateTime::fromMSecsSinceEpoch(s.sinceMs).toString(QStringLiteral("HH:mm"));
  const QString reason = QString::fromStdString(s.reason);
  const QString who = Who(s);
  // The slots in use, those that record, and what each other one lacks.
  QStringList used, up, lost, notLoggedIn;
  bool bRetrying = false;
  // Example: main recording and sub LOST gives used {main, sub}, up {main}, lost {sub} and
  // bRetrying true. UNCONNECTED counts as lost but leaves bRetrying false.
  for (int i = 0; i < 2; ++i) {
    const tessor::api::SessionSlot& slot = s.slot[i];
    if (slot.link.state == TESSOR_LINK_NONE) continue;
    used << SlotName(i);
    if (slot.Recording()) {
      up << SlotName(i);
    } else if (slot.link.state == TESSOR_LINK_LOST || slot.link.state == TESSOR_LINK_UNCONNECTED) {
      lost << SlotName(i);
      bRetrying = bRetrying || slot.link.state == TESSOR_LINK_LOST;
    } else {
      notLoggedIn << QString::fromLatin1(SlotName(i)) +
                         (slot.login == TESSOR_LOGIN_STATE_PENDING ? QStringLiteral(" link logging in")
                                                                   : QStringLiteral(" link not logged in"));
    }
  }
  switch (s.state) {
    case TESSOR_SESSION_LOGGED_IN:
      return {QStringLiteral("Recording: logged in as %1").arg(who),
              Joined({since, s.tenant.empty() ? QString() : QStringLiteral("tenant %1").arg(QString::fromStdString(s.tenant)),
                      used.size() > 1 ? QStringLiteral("over main and sub") : QString()}),
              QStringLiteral("ok")};
    case TESSOR_SESSION_DEGRADED: {
      QStringList what = notLoggedIn;
      if (!lost.isEmpty()) what.prepend(LostLinks(lost));
      // A degraded state with no lost or unlogged slot still needs a cause, so a generic one is
      // used.
      if (what.isEmpty()) what << QStringLiteral("one link down");
      QString headline = QStringLiteral("At risk: %1, recording over %2")
                             .arg(what.join(QStringLiteral(", ")), up.isEmpty() ? QStringLiteral("the other") : up[0]);
      if (!lost.isEmpty()) headline += bRetrying ? QStringLiteral(", reconnecting") : QStringLiteral(", not reconnecting");
      return {headline,
              Joined({since, QStringLiteral("logged in as %1").arg(who),
                      !lost.isEmpty() && !bRetrying ? QStringLiteral("Disconnect and connect again to bring the lost link back")
                                                     : QString()}),
              QStringLiteral("risk")};
    }
    case TESSOR_SESSION_RECONNECTING:
      // With no slot in use the text becomes "all link lost", since LostLinks sees one name.
      return {QStringLiteral("Not recording: %1, reconnecting").arg(LostLinks(used.isEmpty() ? QStringList{"all"} : used)),
              Joined({since, QStringLiteral("logged in as %1").arg(who),
                      QStringLiteral("the login is sent again when a link is back")}),
              QStringLiteral("bad")};
    case TESSOR_SESSION_LOGGING_IN:
      return {QStringLiteral("Not recording yet: logging in as %1…").arg(who), since, QStringLiteral("pending")};
    case TESSOR_SESSION_REFUSED:
      return {QStringLiteral("Not recording: %1").arg(reason.isEmpty() ? QStringLiteral("login refused") : reason),
              Joined({since, QStringLiteral("login of %1 refused").arg(who)}), QStringLiteral("bad")};
    case TESSOR_SESSION_FORCED_OUT: {
      QString why = reason;
      // Strips the server's prefix and the spaces after it, so the detail does not repeat the
      // headline's "logged out by the server".
      why.remove(QRegularExpression(QStringLiteral("^logged out by the server:\\s*")));
      return {QStringLiteral("Not recording: logged out by the server at %1").arg(at),
              Joined({why, QStringLiteral("%1 must log in again").arg(who)}), QStringLiteral("bad")};
    }
    case TESSOR_SESSION_LOGGED_OUT:
      return {QStringLiteral("Not recording: logged off at %1").arg(at),
              Joined({reason, s.aid.empty() ? QString() : QStringLiteral("%1 logged off").arg(who)}),
              QStringLiteral("bad")};
    case TESSOR_SESSION_CONNECTED:
      // When a reason exists it takes the headline, and the detail falls back to "connected, not
      // logged in"; without one the detail tells the agent to log in.
      return {QStringLiteral("Not recording: %1").arg(reason.isEmpty() ? QStringLiteral("connected, not logged in") : reason),
              Joined({since, reason.isEmpty() ? QStringLiteral("log in to start recording")
                                              : QStringLiteral("connected, not logged in")}),
              QStringLiteral("bad")};
    case TESSOR_SESSION_UNCONNECTED:
      return {QStringLiteral("Not recording: %1")
                  .arg(reason.isEmpty() ? QStringLiteral("not connected to a recording server") : reason),
              Joined({since, !lost.isEmpty() ? QStringLiteral("a failed connect holds its slot until Disconnect")
                                             : QString()}),
              QStringLiteral("bad")};
  }
  // Any state matched by no case above ends here with tone "unknown", which ShowSession leaves in
  // the grey default style.
  return {QStringLiteral("Recording state unknown: %1").arg(QString::fromLatin1(s.Name())), since,
          QStringLiteral("unknown")};
}

QString CDeskWindow::SessionText() const { return m_pSession->text(); }
QString CDeskWindow::SessionDetail() const { return m_pSessionDetail->text(); }

void CDeskWindow::ShowSession() {
  const SHeadline h = Describe(m_session);
  // Green while recording, amber over one link, blue while a login waits,
  // red when nothing records.
  static const struct {
    const char* szTone;
    const char* szStyle;
  } STYLES[] = {
      {"ok", "color: #1b5e20; background: #e8f5e9;"},
      {"risk", "color: #7a4f01; background: #fff3cd;"},
      {"pending", "color: #0d3c61; background: #e3f2fd;"},
      {"bad", "color: #b71c1c; background: #fdecea;"},
  };
  // The grey default applies to any tone not in STYLES, such as "unknown".
  QString style = QStringLiteral("color: #333; background: #eee;");
  for (const auto& st : STYLES)
    if (h.strTone == QLatin1String(st.szTone)) style = QString::fromLatin1(st.szStyle);
  m_pSession->setText(h.strHeadline);
  m_pSession->setStyleSheet(style);
  // The tone is also set as a dynamic property, so it can be read back from the label or matched
  // in a style sheet.
  m_pSession->setProperty("tone", h.strTone);
  m_pSessionDetail->setText(h.strDetail);
  // Link lines come from m_links, the per-link reports, not from the session's own slots.
  m_pMainLink->setText(QStringLiteral("Main link: ") + LinkText(m_links[TESSOR_LINK_MAIN]));
  m_pSubLink->setText(QStringLiteral("Sub link: ") + LinkText(m_links[TESSOR_LINK_SUB]));
}

// Runs on the GUI thread only, reached through the log hook's queued post.
void CDeskWindow::AppendLog(const QString& line) { m_pLog->appendPlainText(line); }
