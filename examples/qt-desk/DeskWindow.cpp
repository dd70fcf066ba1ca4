#include "DeskWindow.h"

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

QLabel* Label(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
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
  columns->addLayout(left, 0);
  columns->addLayout(right, 1);

  auto* servers = new QGroupBox(QStringLiteral("Servers"), central);
  auto* serverForm = new QFormLayout(servers);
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

  m_pSession = Label("session", central);
  QFont big = m_pSession->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  m_pSession->setFont(big);
  m_pSession->setWordWrap(true);
  m_pMainLink = Label("mainLink", central);
  m_pSubLink = Label("subLink", central);
  m_pLastBox = Label("lastBox", central);
  m_pLastBox->setWordWrap(true);
  m_pLog = new QPlainTextEdit(central);
  m_pLog->setObjectName("log");
  m_pLog->setReadOnly(true);
  m_pLog->setMaximumBlockCount(2000);
  m_pLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  right->addWidget(m_pSession);
  right->addWidget(m_pMainLink);
  right->addWidget(m_pSubLink);
  right->addWidget(m_pLastBox);
  right->addWidget(new QLabel(QStringLiteral("Log"), central));
  right->addWidget(m_pLog, 1);
  setCentralWidget(central);
  resize(1000, 600);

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
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    QMetaObject::invokeMethod(log, [this, text] { AppendLog(text); }, Qt::QueuedConnection);
  });
  ShowSession();
}

CDeskWindow::~CDeskWindow() {
  tessor::api::SetLogHook({});  // waits for a line being handed over now
  m_ctl.reset();                // its links and threads go before the presenter
}

bool CDeskWindow::Start() {
  m_ctl = tessor::api::Control::Create();
  if (!m_ctl || m_ctl->Activate() != TESSOR_OK) return false;
  m_ctl->OnEvent([this](const Event& e) { OnEvent(e); });
  m_ctl->OnLinkState([this](tessor_link_slot slot, const LinkState& s) { OnLinkState(slot, s); });
  m_pLoop = new tessor::adapters::QtLoop(this);
  m_pBoxes = new tessor::adapters::QtMessageBoxPresenter(this);
  m_pBoxes->OnShown([this](QMessageBox* box, unsigned) { OnBox(box); });
  m_pBoxes->Install();
  return m_pLoop->Attach();
}

Value CDeskWindow::Text(const QLineEdit* edit) const { return Value::Text(edit->text().toStdString()); }

// The port is an I2: a port above 32767 passes as its signed 16-bit value.
Value CDeskWindow::Port(const QLineEdit* edit) const {
  return Value::I2(static_cast<int16_t>(edit->text().toUShort()));
}

void CDeskWindow::Connect() {
  // A connect to a silent server holds this thread for seconds, as it
  // holds any desktop's UI thread: say so first.
  m_pSession->setText(QStringLiteral("Connecting to %1:%2…").arg(m_pServer->text(), m_pPort->text()));
  m_pSession->repaint();
  m_ctl->Invoke("ConnectToORV", {Text(m_pServer), Port(m_pPort)});
  if (!m_pSubServer->text().isEmpty()) m_ctl->Invoke("ConnectToORV2", {Text(m_pSubServer), Port(m_pSubPort)});
  ShowSession();
}

void CDeskWindow::Login() {
  m_eEnd = EEnd::kNone;
  m_strReason.clear();
  m_bAccepted = false;
  m_bLoggingIn = true;
  const std::initializer_list<Value> args = {Text(m_pExt), Text(m_pAid), Text(m_pPwd), Text(m_pTenant)};
  m_ctl->Invoke("LoginToORV", args);
  if (m_links[TESSOR_LINK_SUB].state != TESSOR_LINK_NONE) m_ctl->Invoke("LoginToORV2", args);
  ShowSession();
}

void CDeskWindow::LogOff() {
  const std::initializer_list<Value> args = {Text(m_pExt), Text(m_pAid), Text(m_pTenant)};
  m_ctl->Invoke("LogOffFromORV", args);
  if (m_links[TESSOR_LINK_SUB].state != TESSOR_LINK_NONE) m_ctl->Invoke("LogOffFromORV2", args);
}

void CDeskWindow::Disconnect() {
  m_ctl->Invoke("DisconnectFromORV");
  m_bLoggingIn = m_bAccepted = false;
  m_eEnd = EEnd::kNone;
  ShowSession();
}

void CDeskWindow::GetCallId() { m_ctl->Invoke("GetCallID", {Text(m_pExt), Text(m_pAid), Text(m_pTenant)}); }

void CDeskWindow::SendMark() {
  m_ctl->Invoke("SendMarkInfo", {Text(m_pExt), Value::Text(m_strCallId.toStdString()), Text(m_pAid),
                                 Text(m_pTenant)});
}

void CDeskWindow::SendCallInfo() {
  m_ctl->Invoke("SendBasicInfo", {Text(m_pExt), Value::Text(m_strCallId.toStdString()), Text(m_pAni),
                                  Text(m_pDnis), Text(m_pAid), Text(m_pTenant), Value::I2(0)});
}

void CDeskWindow::OnEvent(const Event& e) {
  const int n = e.args.empty() ? 0 : e.args[0].Number();
  switch (e.nDispId) {
    case TESSOR_DISPID_EVENT_SET_CURRENT_CALL_ID:
      m_strCallId = QString::fromStdString(e.args.at(0).Str());
      m_pCallId->setText(m_strCallId.isEmpty() ? QStringLiteral("—") : m_strCallId);
      break;
    case TESSOR_DISPID_EVENT_LOGIN_SUCCESS:
      m_bLoggingIn = false;
      m_bAccepted = true;
      m_pRecord->setText(QStringLiteral("record type %1").arg(n));
      break;
    case TESSOR_DISPID_EVENT_REC_TYPE_CHANGE:
      m_pRecord->setText(QStringLiteral("record type %1").arg(n));
      break;
    case TESSOR_DISPID_EVENT_AGENT_STATUS_CHANGE:
      m_pRecord->setText(QStringLiteral("%1, agent status %2").arg(m_pRecord->text()).arg(n));
      break;
    case TESSOR_DISPID_EVENT_SET_TEL_NUMBER:
      m_pPhone->setText(QString::fromStdString(e.args.at(0).Str()));
      break;
    case TESSOR_DISPID_EVENT_DISCONNECTED:
      if (n == TESSOR_DISCONNECT_FORCED) {
        m_eEnd = EEnd::kForcedOut;  // the box with the server's words follows
        m_bAccepted = m_bLoggingIn = false;
      } else if (n == TESSOR_DISCONNECT_LOGOFF_OK) {
        m_eEnd = EEnd::kLoggedOut;
        m_bAccepted = m_bLoggingIn = false;
      }
      break;
  }
  ShowSession();
}

void CDeskWindow::OnLinkState(tessor_link_slot slot, const LinkState& state) {
  m_links[slot] = state;
  ShowSession();
}

// The control's boxes are a refused login or the forced log-out warning.
void CDeskWindow::OnBox(QMessageBox* box) {
  // Its time tells the agent whether it is news or from an earlier attempt.
  m_pLastBox->setText(QStringLiteral("Last message at %1 (%2): %3")
                          .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), box->windowTitle(),
                               box->text()));
  if (m_bLoggingIn) {
    m_bLoggingIn = false;
    m_eEnd = EEnd::kRefused;
  }
  if (m_eEnd != EEnd::kNone) m_strReason = box->text();
  ShowSession();
}

QString CDeskWindow::SessionText() const {
  switch (m_eEnd) {
    case EEnd::kForcedOut: return QStringLiteral("Logged out by the server");
    case EEnd::kRefused: return QStringLiteral("Login refused");
    case EEnd::kLoggedOut: return QStringLiteral("Logged out");
    case EEnd::kNone: break;
  }
  if (m_bLoggingIn) return QStringLiteral("Logging in…");
  int nUsed = 0, nReceiving = 0;
  for (const LinkState& s : m_links) {
    nUsed += s.state != TESSOR_LINK_NONE ? 1 : 0;
    nReceiving += s.state == TESSOR_LINK_RECEIVING ? 1 : 0;
  }
  if (m_bAccepted) {
    if (nReceiving == 0) return QStringLiteral("Logged in, reconnecting: calls are not recorded now");
    if (nReceiving < nUsed) return QStringLiteral("Logged in, one link down: recording goes on over the other");
    return QStringLiteral("Logged in: calls are recorded");
  }
  return nReceiving > 0 ? QStringLiteral("Connected, not logged in") : QStringLiteral("Not connected");
}

void CDeskWindow::ShowSession() {
  QString text = SessionText();
  if (m_eEnd != EEnd::kNone && !m_strReason.isEmpty()) text += QStringLiteral("\n") + m_strReason;
  m_pSession->setText(text);
  m_pMainLink->setText(QStringLiteral("Main link: ") + LinkText(m_links[TESSOR_LINK_MAIN]));
  m_pSubLink->setText(QStringLiteral("Sub link: ") + LinkText(m_links[TESSOR_LINK_SUB]));
}

void CDeskWindow::AppendLog(const QString& line) { m_pLog->appendPlainText(line); }
