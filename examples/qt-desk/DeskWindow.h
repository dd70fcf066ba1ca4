// The desk's main window: server and agent fields, a headline that says
// whether the agent's calls are being recorded (from the library's session
// record), the two links, the call id with marks and call information, the
// last message box, and a pane of the library's log lines.
//
// The control lives on the GUI thread, which is its host thread; the Qt
// adapter drives its host loop from the window's event loop, and the boxes
// the control raises on its receive threads open as dialogs here.
#pragma once

#include <tessor/adapters/qt.hpp>
#include <tessor/tessor.hpp>

#include <QtWidgets/QMainWindow>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CDeskWindow : public QMainWindow {
 public:
  explicit CDeskWindow(QWidget* parent = nullptr);
  ~CDeskWindow() override;

  // Creates and activates the control on this (the GUI) thread and binds
  // its loop; false when the library refuses.
  bool Start();

  // The presenter, so that a caller can watch the boxes.
  tessor::adapters::QtMessageBoxPresenter& Boxes() { return *m_pBoxes; }

  // The headline and its detail line, as the agent reads them.
  QString SessionText() const;
  QString SessionDetail() const;

  // What a session record reads as: the headline ("Recording: logged in as
  // A100 on 2001", "Not recording: ..."), a detail line, and its tone: "ok"
  // (recording), "risk" (over one link only), "pending" (a login waits for
  // its answer) or "bad" (not recording).
  struct SHeadline {
    QString strHeadline;
    QString strDetail;
    QString strTone;
  };
  static SHeadline Describe(const tessor::api::Session& session);

  void Connect();
  void Login();
  void LogOff();
  void Disconnect();
  void GetCallId();
  void SendMark();
  void SendCallInfo();

  void OnEvent(const tessor::api::Event& e);
  void OnLinkState(tessor_link_slot slot, const tessor::api::LinkState& state);
  void OnSession(const tessor::api::Session& session);
  void OnBox(QMessageBox* box);
  void ShowSession();
  void AppendLog(const QString& line);

  tessor::api::Value Text(const QLineEdit* edit) const;
  tessor::api::Value Port(const QLineEdit* edit) const;

  // GUI thread only, as everything here but the log hook's post.
  std::optional<tessor::api::Control> m_ctl;
  tessor::adapters::QtLoop* m_pLoop = nullptr;
  tessor::adapters::QtMessageBoxPresenter* m_pBoxes = nullptr;

  // The session as the library last reported it, and the links.
  tessor::api::Session m_session;
  QString m_strCallId;  // the current call id as told; the label shows a dash for none
  tessor::api::LinkState m_links[2];

  QLineEdit* m_pServer = nullptr;
  QLineEdit* m_pPort = nullptr;
  QLineEdit* m_pSubServer = nullptr;
  QLineEdit* m_pSubPort = nullptr;
  QLineEdit* m_pExt = nullptr;
  QLineEdit* m_pAid = nullptr;
  QLineEdit* m_pPwd = nullptr;
  QLineEdit* m_pTenant = nullptr;
  QLineEdit* m_pAni = nullptr;
  QLineEdit* m_pDnis = nullptr;
  QLabel* m_pSession = nullptr;
  QLabel* m_pSessionDetail = nullptr;
  QLabel* m_pMainLink = nullptr;
  QLabel* m_pSubLink = nullptr;
  QLabel* m_pCallId = nullptr;
  QLabel* m_pRecord = nullptr;
  QLabel* m_pPhone = nullptr;
  QLabel* m_pLastBox = nullptr;
  QPlainTextEdit* m_pLog = nullptr;
};
