// The Qt adapters: a session against the simulator driven only by the Qt
// event loop, the control's boxes as QMessageBox dialogs answered here, the
// desk example logged in (with a screenshot), and the orders in which the
// control, the adapter and its owner may go. Runs offscreen.
#include "tessor/adapters/qt.hpp"

#include <QtCore/QDateTime>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeskWindow.h"
#include "tests/adapters/SimLines.h"
#include "tools/orvsim/OrvSim.h"

#ifndef TESSOR_QT_TEST_OUT
#define TESSOR_QT_TEST_OUT "/tmp"
#endif

using tessor::COrvSim;
using tessor::adaptertest::CSimLines;
using tessor::adapters::QtLoop;
using tessor::adapters::QtMessageBoxPresenter;
using tessor::api::Control;
using tessor::api::Event;
using tessor::api::Value;

// A helper's failed QVERIFY ends the test function too.
#define CHECKED(call)                            \
  do {                                           \
    call;                                        \
    if (QTest::currentTestFailed()) return;      \
  } while (0)

namespace {

constexpr int WAIT_MS = 10000;
// The keep-alive period is 10 s and the reconnection period 5 s.
constexpr int KEEPALIVE_WAIT_MS = 30000;
constexpr int RECONNECT_WAIT_MS = 30000;

double ThreadCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A box as the presenter showed it, read on the GUI thread.
struct SShownBox {
  QString strTitle;
  QString strText;
  QMessageBox::Icon eIcon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton eDefault = QMessageBox::NoButton;
  bool bTopmost = false;
  Qt::WindowModality eModality = Qt::NonModal;
  Qt::TextFormat eFormat = Qt::AutoText;
};

SShownBox Read(QMessageBox* box) {
  SShownBox s;
  s.strTitle = box->windowTitle();
  s.strText = box->text();
  s.eIcon = box->icon();
  s.buttons = box->standardButtons();
  if (box->defaultButton() != nullptr) s.eDefault = box->standardButton(box->defaultButton());
  s.bTopmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  s.eModality = box->windowModality();
  s.eFormat = box->textFormat();
  return s;
}

}  // namespace

class QtAdapterTest : public QObject {
  Q_OBJECT

 private:
  // ---- the simulator and waiting on the Qt loop ------------------------------------

  void StartSim() {
    m_sim.emplace();
    QObject* wake = m_pWake.get();
    m_sim->SetOutput([this, wake](const std::string& line) {
      m_lines.Add(line);
      QMetaObject::invokeMethod(wake, [this] { Check(); }, Qt::QueuedConnection);
    });
    QVERIFY(m_sim->Start(0));
  }

  // Simulator lines holding every one of the parts; any thread.
  size_t Lines(std::initializer_list<const char*> parts) { return m_lines.Count(parts); }

  // Runs the Qt event loop until pred() holds or ms pass. pred is looked at
  // after every event of the control, every simulator line and every box;
  // with poll_ms it is also looked at that often (for the desk, whose
  // events this test does not see).
  bool RunUntil(const std::function<bool()>& pred, int ms, int poll_ms = 0) {
    if (pred()) return true;
    QEventLoop loop;
    QTimer dog;
    dog.setSingleShot(true);
    connect(&dog, &QTimer::timeout, &loop, &QEventLoop::quit);
    dog.start(ms);
    QTimer poll;
    if (poll_ms > 0) {
      connect(&poll, &QTimer::timeout, &loop, [&] { Check(); });
      poll.start(poll_ms);
    }
    auto* previous = m_pCheck;
    std::function<void()> check = [&] {
      if (pred()) loop.quit();
    };
    m_pCheck = &check;
    loop.exec();
    m_pCheck = previous;
    return pred();
  }
  void Check() {
    if (m_pCheck != nullptr) (*m_pCheck)();
  }

  // ---- a control on this thread ------------------------------------------------------

  void CreateControl() {
    m_ctl = Control::Create();
    QVERIFY(m_ctl.has_value());
    QCOMPARE(m_ctl->Activate(), TESSOR_OK);
    m_ctl->OnEvent([this](const Event& e) {
      m_events.push_back(e);
      if (m_fnOnEvent) m_fnOnEvent(e);
      Check();
    });
    m_ctl->OnLinkState([this](tessor_link_slot slot, const tessor::api::LinkState& s) {
      m_links[slot] = s.state;
      Check();
    });
  }
  std::vector<Event> Events(const std::string& name) const {
    std::vector<Event> out;
    for (const auto& e : m_events)
      if (e.strName == name) out.push_back(e);
    return out;
  }
  void ConnectAndLogin(const char* pwd = "1234") {
    Value r;
    QCOMPARE(m_ctl->Invoke("ConnectToORV", {Value::Text("127.0.0.1"), Value::I2(static_cast<int16_t>(m_sim->Port()))},
                           &r),
             TESSOR_OK);
    QCOMPARE(r, Value::I2(1));
    QCOMPARE(m_ctl->Invoke("LoginToORV",
                           {Value::Text("2001"), Value::Text("A100"), Value::Text(pwd), Value::Text("T1")}),
             TESSOR_OK);
    QVERIFY(RunUntil([&] { return !Events("LoginSuccess").empty(); }, WAIT_MS));
  }

  // A message sent from another thread while nothing drives the loop stays
  // queued; a fresh adapter delivers it.
  void ExpectFreshAdapterDrivesTheControl(QObject* owner) {
    std::atomic<bool> bAnswered{false};
    const size_t before = Events("Disconnected").size();
    std::thread sender([&] {
      m_ctl->SendWindowMessage(TESSOR_WM_DISCONNECTED, 4);
      bAnswered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (tessor_loop_next_deadline_ms() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    QCOMPARE(Events("Disconnected").size(), before);
    auto* loop = new QtLoop(owner);
    QVERIFY(loop->Attach());
    QVERIFY(RunUntil([&] { return Events("Disconnected").size() > before && bAnswered.load(); }, WAIT_MS, 10));
    sender.join();
  }

 private slots:
  void initTestCase() {
    // offscreen under ctest; xcb when run by hand under Xvfb (xvfb-run
    // ... -platform xcb), for screenshots drawn as on a desktop.
    QVERIFY2(QGuiApplication::platformName() == QStringLiteral("offscreen") ||
                 QGuiApplication::platformName() == QStringLiteral("xcb"),
             qPrintable(QGuiApplication::platformName()));
    ::mkdir(TESSOR_QT_TEST_OUT, 0700);
    std::string templ = std::string(TESSOR_QT_TEST_OUT) + "/log-XXXXXX";
    QVERIFY(::mkdtemp(templ.data()) != nullptr);
    ::setenv("TESSOR_LOG_DIR", templ.c_str(), 1);
  }

  void init() {
    m_pWake = std::make_unique<QObject>();
    StartSim();
  }

  void cleanup() {
    m_fnOnEvent = nullptr;
    m_ctl.reset();
    m_events.clear();
    m_links[0] = m_links[1] = TESSOR_LINK_NONE;
    if (m_sim) m_sim->Stop();
    m_sim.reset();
    m_pWake.reset();
    m_lines.Clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Connect, log in, get a call id, then see the keep-alive timer and the
  // reconnection timer fire: every step waits on the Qt event loop only.
  void sessionWithKeepAliveAndReconnectionRunsInsideTheQtLoop() {
    CHECKED(CreateControl());
    QObject owner;
    auto* loop = new QtLoop(&owner);
    QVERIFY(loop->Attach());
    CHECKED(ConnectAndLogin());

    QCOMPARE(m_ctl->Invoke("GetCallID", {Value::Text("2001"), Value::Text("A100"), Value::Text("T1")}), TESSOR_OK);
    QVERIFY(RunUntil([&] { return !Events("SetCurrentCallID").empty(); }, WAIT_MS));
    const std::string id = Events("SetCurrentCallID").front().args.at(0).Str();
    QVERIFY2(id.find("-2001-0001") != std::string::npos, id.c_str());
    QCOMPARE(m_ctl->Get("CallID"), std::optional<Value>(Value::Text(id)));

    // The keep-alive is due 10 s after activation; the thread sleeps meanwhile.
    const double cpuBefore = ThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QVERIFY(RunUntil([&] { return Lines({"\"dir\":\"in\"", "\"code\":72,"}) >= 1; }, KEEPALIVE_WAIT_MS));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    QVERIFY2(ThreadCpuSeconds() - cpuBefore < waited / 4, qPrintable(QStringLiteral("waited %1 s").arg(waited)));

    // A lost link comes back through the reconnection timer.
    QVERIFY(m_sim->Command("drop all").rfind("ok", 0) == 0);
    QVERIFY(RunUntil([&] { return !Events("Disconnected").empty(); }, WAIT_MS));
    QCOMPARE(Events("Disconnected").front().args.at(0), Value::I2(TESSOR_DISCONNECT_LINK_LOST));
    QVERIFY(RunUntil([&] { return Lines({"\"event\":\"accept\""}) >= 2; }, RECONNECT_WAIT_MS));
    QVERIFY(RunUntil([&] { return m_links[TESSOR_LINK_MAIN] == TESSOR_LINK_RECEIVING; }, WAIT_MS));
  }

  // With nothing due the adapter keeps no timer; it wakes on the
  // descriptor alone.
  void noTimerWhileNothingIsDue() {
    CHECKED(CreateControl());  // its keep-alive timer is due in 10 s
    QObject owner;
    auto* loop = new QtLoop(&owner);
    QVERIFY(loop->Attach());
    auto* timer = loop->findChild<QTimer*>();
    QVERIFY(timer != nullptr);
    QVERIFY(timer->isActive());
    QVERIFY(timer->remainingTime() > 5000);
    // Without the control nothing is due: the timer's next wake-up is its
    // last.
    m_ctl.reset();
    QVERIFY(RunUntil([&] { return !timer->isActive(); }, KEEPALIVE_WAIT_MS, 10));
    QCOMPARE(tessor_loop_next_deadline_ms(), -1);
  }

  void detachAndDestroyOrders_data() {
    QTest::addColumn<QString>("order");
    QTest::newRow("control first") << "control";
    QTest::newRow("adapter first") << "adapter";
    QTest::newRow("owner first") << "owner";
    QTest::newRow("owner deleted by an event handler") << "owner-in-event";
    QTest::newRow("adapter detached by an event handler") << "detach-in-event";
  }
  void detachAndDestroyOrders() {
    QFETCH(QString, order);
    auto owner = std::make_unique<QObject>();
    QPointer<QtLoop> loop = new QtLoop(owner.get());
    QVERIFY(loop->Attach());
    CHECKED(CreateControl());
    CHECKED(ConnectAndLogin());

    if (order == "control") {
      m_ctl.reset();  // its links and receive threads go; the adapter stays bound
      QVERIFY(loop->IsAttached());
      QCoreApplication::processEvents();
      owner.reset();
      QVERIFY(loop.isNull());
      return;
    }
    if (order == "adapter") {
      delete loop.data();
      QVERIFY(loop.isNull());
    } else if (order == "owner") {
      owner.reset();
      QVERIFY(loop.isNull());
      owner = std::make_unique<QObject>();
    } else {
      // Inside the adapter's own dispatch, from the control's event.
      const bool bDelete = order == "owner-in-event";
      m_fnOnEvent = [&](const Event& e) {
        if (e.nDispId != TESSOR_DISPID_EVENT_AGENT_STATUS_CHANGE) return;
        if (bDelete) {
          owner.reset();
        } else {
          loop->Detach();
        }
      };
      QVERIFY(m_sim->Command("status 2001 7").rfind("ok", 0) == 0);
      QVERIFY(RunUntil([&] { return !Events("AgentStatusChange").empty(); }, WAIT_MS));
      m_fnOnEvent = nullptr;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (bDelete) {
        QVERIFY(loop.isNull());
        owner = std::make_unique<QObject>();
      } else {
        QVERIFY(!loop->IsAttached());
        delete loop.data();
      }
    }
    CHECKED(ExpectFreshAdapterDrivesTheControl(owner.get()));
    m_ctl.reset();  // control after its second adapter's attach, before its owner
    owner.reset();
  }

  // A handler's exception cannot cross Qt's event loop: the adapter hands it
  // over and the loop goes on.
  void handlerExceptionGoesToTheAdapterNotThroughQt() {
    CHECKED(CreateControl());
    QObject owner;
    auto* loop = new QtLoop(&owner);
    std::string caught;
    loop->OnException([&](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        caught = x.what();
      }
    });
    QVERIFY(loop->Attach());
    CHECKED(ConnectAndLogin());
    m_fnOnEvent = [](const Event& e) {
      if (e.nDispId == TESSOR_DISPID_EVENT_REC_TYPE_CHANGE) throw std::runtime_error("handler failed");
    };
    QVERIFY(m_sim->Command("rectype 2001 5").rfind("ok", 0) == 0);
    QVERIFY(RunUntil([&] { return !caught.empty(); }, WAIT_MS, 10));
    QCOMPARE(caught, std::string("handler failed"));
    m_fnOnEvent = nullptr;
    // Nothing is left pending for the next call of the C++ layer.
    QCOMPARE(m_ctl->Invoke("GetVersion"), TESSOR_OK);
    QVERIFY(m_sim->Command("status 2001 3").rfind("ok", 0) == 0);
    QVERIFY(RunUntil([&] { return !Events("AgentStatusChange").empty(); }, WAIT_MS));
  }

  // Each style's icon, buttons and default, and the answer for the button
  // pressed, asked from a receive thread (or from the GUI thread itself).
  void boxStylesAndAnswers_data() {
    QTest::addColumn<uint>("style");
    QTest::addColumn<bool>("onGuiThread");
    QTest::addColumn<int>("press");  // a standard button, or a key
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<bool>("topmost");
    QTest::addColumn<int>("answer");
    using B = QMessageBox;
    QTest::newRow("refused login: OK, exclamation")
        << 0x30u << false << int(B::Ok) << int(B::Warning) << int(B::Ok) << int(B::Ok) << false << 1;
    QTest::newRow("forced log-out: stop icon, topmost, closed with Escape")
        << 0x00050010u << false << int(Qt::Key_Escape) << int(B::Critical) << int(B::Ok) << int(B::Ok) << true << 1;
    QTest::newRow("yes/no question: No")
        << 0x24u << false << int(B::No) << int(B::Question) << int(B::Yes | B::No) << int(B::Yes) << false << 7;
    QTest::newRow("OK/cancel, information, Escape is Cancel")
        << 0x41u << false << int(Qt::Key_Escape) << int(B::Information) << int(B::Ok | B::Cancel) << int(B::Ok)
        << false << 2;
    QTest::newRow("yes/no/cancel, second button default, Enter")
        << 0x103u << false << int(Qt::Key_Return) << int(B::NoIcon) << int(B::Yes | B::No | B::Cancel) << int(B::No)
        << false << 7;
    QTest::newRow("retry/cancel asked on the GUI thread: Retry")
        << 0x35u << true << int(B::Retry) << int(B::Warning) << int(B::Retry | B::Cancel) << int(B::Retry) << false
        << 4;
  }
  void boxStylesAndAnswers() {
    QFETCH(uint, style);
    QFETCH(bool, onGuiThread);
    QFETCH(int, press);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(bool, topmost);
    QFETCH(int, answer);
    const QString caption = QStringLiteral("녹취경고");
    const QString text = QStringLiteral("A100 상담원이 내선번호 2001로 로그인해서\n자동 로그아웃 됩니다.");

    auto presenter = std::make_unique<QtMessageBoxPresenter>();
    std::optional<SShownBox> shown;
    presenter->OnShown([&](QMessageBox* box, unsigned) {
      shown = Read(box);
      // The agent answers once the box is up (after this handler returns).
      QTimer::singleShot(0, box, [box, press] {
        if (press >= Qt::Key_Escape) {  // a key: key codes lie above every standard button
          QTest::keyClick(box, static_cast<Qt::Key>(press));
        } else {
          box->button(static_cast<QMessageBox::StandardButton>(press))->click();
        }
      });
      Check();
    });

    std::atomic<int> result{-1};
    if (onGuiThread) {
      result = presenter->Show(caption.toStdString(), text.toStdString(), style);
    } else {
      QObject* wake = m_pWake.get();
      std::thread asker([&] {
        result = presenter->Show(caption.toStdString(), text.toStdString(), style);
        QMetaObject::invokeMethod(wake, [this] { Check(); }, Qt::QueuedConnection);
      });
      const bool bDone = RunUntil([&] { return result.load() >= 0; }, WAIT_MS);
      if (!bDone) presenter.reset();  // releases the asker before the failure is reported
      asker.join();
      QVERIFY(bDone);
    }
    QCOMPARE(result.load(), answer);
    QVERIFY(shown.has_value());
    QCOMPARE(shown->strTitle, caption);
    QCOMPARE(shown->strText, text);
    QCOMPARE(int(shown->eIcon), icon);
    QCOMPARE(int(shown->buttons), buttons);
    QCOMPARE(int(shown->eDefault), defaultButton);
    QCOMPARE(shown->bTopmost, topmost);
    QCOMPARE(shown->eModality, Qt::ApplicationModal);  // no parent widget
    QCOMPARE(shown->eFormat, Qt::PlainText);           // a server's text is never taken as markup
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(presenter->OpenBoxes().empty());
  }

  // The server logs the agent out: Disconnected 9, then the warning as a
  // dialog on the GUI thread. Only the receive thread that raised it waits
  // for the answer; the GUI thread and the control carry on meanwhile.
  void forcedLogoutBoxIsADialogAnsweredByTheAgent() {
    QWidget window;
    window.show();
    auto* loop = new QtLoop(&window);
    QVERIFY(loop->Attach());
    auto* presenter = new QtMessageBoxPresenter(&window);
    QPointer<QMessageBox> box;
    unsigned nStyle = 0;
    size_t nDisconnectedAtBox = 0;
    presenter->OnShown([&](QMessageBox* b, unsigned style) {
      box = b;
      nStyle = style;
      nDisconnectedAtBox = Events("Disconnected").size();
      Check();
    });
    presenter->Install();
    CHECKED(CreateControl());
    CHECKED(ConnectAndLogin());

    QVERIFY(m_sim->Command("alarm 2001 A100").rfind("ok", 0) == 0);
    QVERIFY(RunUntil([&] { return !box.isNull(); }, WAIT_MS));
    QCOMPARE(nDisconnectedAtBox, size_t(1));
    QCOMPARE(Events("Disconnected").front().args.at(0), Value::I2(TESSOR_DISCONNECT_FORCED));
    QCOMPARE(nStyle, 0x00050010u);
    QCOMPARE(box->windowTitle(), QStringLiteral("녹취경고"));
    QVERIFY2(box->text().startsWith(QStringLiteral("A100 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다.")),
             qPrintable(box->text()));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY(box->isVisible());
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), &window);

    // The receive thread is held in its box: its link is still receiving
    // after the GUI thread has run a timer and called the control.
    bool bTimer = false;
    QTimer::singleShot(50, &window, [&] {
      bTimer = true;
      Check();
    });
    QVERIFY(RunUntil([&] { return bTimer; }, WAIT_MS));
    QCOMPARE(m_ctl->Call("GetVersion"), std::optional<Value>(Value::Text("1.0.0.28")));
    QCOMPARE(m_links[TESSOR_LINK_MAIN], TESSOR_LINK_RECEIVING);
    QVERIFY(box->isVisible());

    // Answered, the thread goes on and ends: nothing reconnects after a
    // forced log-out.
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QVERIFY(RunUntil([&] { return m_links[TESSOR_LINK_MAIN] == TESSOR_LINK_UNCONNECTED; }, WAIT_MS));
    QVERIFY(box.isNull() || !box->isVisible());
    QVERIFY(presenter->OpenBoxes().empty());
    m_ctl.reset();
  }

  // A presenter that goes while a box is open answers the waiting thread
  // at once and closes the box; a box asked for afterwards does not wait.
  void presenterGoingReleasesTheWaitingThread() {
    auto* presenter = new QtMessageBoxPresenter;
    presenter->Install();
    QPointer<QMessageBox> box;
    presenter->OnShown([&](QMessageBox* b, unsigned) {
      box = b;
      Check();
    });
    std::atomic<int> result{-1};
    QObject* wake = m_pWake.get();
    std::thread asker([&] {
      result = tessor::api::detail::PresenterTrampoline(nullptr, "Tessor", "x", 0x31 /* OK/cancel */);
      QMetaObject::invokeMethod(wake, [this] { Check(); }, Qt::QueuedConnection);
    });
    const bool bShown = RunUntil([&] { return !box.isNull(); }, WAIT_MS);
    delete presenter;
    asker.join();
    QVERIFY(bShown);
    QCOMPARE(result.load(), 2);  // the box's cancel answer
    QVERIFY(box.isNull() || !box->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box.isNull());

    int after = -1;
    std::thread late([&] { after = tessor::api::detail::PresenterTrampoline(nullptr, "Tessor", "x", 0x30); });
    late.join();
    QCOMPARE(after, 1);  // no presenter: closed with OK at once
  }

  // The desk: a refused login answered in its dialog, then logged in with a
  // call id; the window is saved as a PNG beside the test output.
  void deskLogsInAndShowsTheCallIdAndTheLastBox() {
    QVERIFY2(QFontDatabase::families().join(' ').contains(QStringLiteral("Nanum")),
             "the Hangul font (fonts-nanum) is missing: scripts/ensure-tools.sh installs it");
    auto desk = std::make_unique<CDeskWindow>();
    QVERIFY(desk->Start());
    desk->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.get()));
    // The desk is read as the agent reads it: its labels, its log and its
    // open boxes.
    auto openBox = [&]() -> QMessageBox* {
      const auto boxes = desk->Boxes().OpenBoxes();
      return boxes.empty() ? nullptr : boxes.front();
    };
    auto label = [&](const char* name) { return desk->findChild<QLabel*>(name)->text(); };
    auto type = [&](const char* name, const QString& text) {
      QLineEdit* edit = desk->findChild<QLineEdit*>(name);
      edit->clear();
      QTest::keyClicks(edit, text);
    };
    auto click = [&](const char* name) { QTest::mouseClick(desk->findChild<QPushButton*>(name), Qt::LeftButton); };

    type("port", QString::number(m_sim->Port()));
    click("connect");
    QVERIFY(RunUntil([&] { return label("mainLink").startsWith("Main link: receiving"); }, WAIT_MS, 20));
    QVERIFY(RunUntil([&] { return label("session") == QStringLiteral("Not recording: connected, not logged in"); },
                     WAIT_MS, 20));

    type("password", QStringLiteral("0000"));
    click("login");
    QVERIFY(RunUntil([&] { return openBox() != nullptr; }, WAIT_MS, 20));
    QMessageBox* box = openBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("Tessor"));
    QCOMPARE(box->text(), QStringLiteral("비밀번호가 틀렸습니다."));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QVERIFY(RunUntil([&] { return label("session") == QStringLiteral("Not recording: wrong password"); }, WAIT_MS, 20));
    QVERIFY2(label("sessionDetail").endsWith(QStringLiteral("login of A100 on 2001 refused")),
             qPrintable(label("sessionDetail")));

    type("password", QStringLiteral("1234"));
    click("login");
    QVERIFY(RunUntil([&] { return label("session") == QStringLiteral("Recording: logged in as A100 on 2001"); },
                     WAIT_MS, 20));
    QCOMPARE(desk->findChild<QLabel*>("session")->property("tone").toString(), QStringLiteral("ok"));
    click("getCallId");
    QVERIFY(RunUntil([&] { return label("callId").contains("-2001-0001"); }, WAIT_MS, 20));
    type("ani", QStringLiteral("0212345678"));
    type("dnis", QStringLiteral("1588"));
    click("sendMark");
    click("sendCallInfo");
    auto* log = desk->findChild<QPlainTextEdit*>("log");
    QVERIFY(RunUntil(
        [&] { return log->toPlainText().contains("SendBasicInfo") && Lines({"\"dir\":\"in\"", "0212345678"}) >= 1; },
        WAIT_MS, 20));
    QVERIFY(log->toPlainText().contains("PWD(****)"));
    QVERIFY(!log->toPlainText().contains("1234)"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Last message at \\d\\d:\\d\\d:\\d\\d \\(Tessor\\): 비밀번호가 틀렸습니다\\.$"))
                 .match(label("lastBox"))
                 .hasMatch(),
             qPrintable(label("lastBox")));

    const QString path = QStringLiteral(TESSOR_QT_TEST_OUT "/qt-desk-logged-in.png");
    const QImage shot = desk->grab().toImage();
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));
    desk.reset();
  }

  // The desk's headline follows the library's session on both links: both
  // recording, the sub link lost (at risk, a screenshot), logged off.
  void deskHeadlineFollowsTheSessionOnBothLinks() {
    auto desk = std::make_unique<CDeskWindow>();
    QVERIFY(desk->Start());
    desk->show();
    QVERIFY(QTest::qWaitForWindowExposed(desk.get()));
    auto label = [&](const char* name) { return desk->findChild<QLabel*>(name)->text(); };
    auto tone = [&] { return desk->findChild<QLabel*>("session")->property("tone").toString(); };
    auto type = [&](const char* name, const QString& text) {
      QLineEdit* edit = desk->findChild<QLineEdit*>(name);
      edit->clear();
      QTest::keyClicks(edit, text);
    };
    auto click = [&](const char* name) { QTest::mouseClick(desk->findChild<QPushButton*>(name), Qt::LeftButton); };
    auto shoot = [&](const char* name) {
      const QString path = QStringLiteral(TESSOR_QT_TEST_OUT "/%1.png").arg(QString::fromLatin1(name));
      QVERIFY(desk->grab().toImage().save(path));
      qInfo("screenshot: %s", qPrintable(path));
    };
    QCOMPARE(label("session"), QStringLiteral("Not recording: not connected to a recording server"));

    type("port", QString::number(m_sim->Port()));
    type("subServer", QStringLiteral("127.0.0.1"));
    type("subPort", QString::number(m_sim->Port()));
    type("password", QStringLiteral("1234"));
    click("connect");
    QVERIFY(RunUntil([&] { return label("subLink").startsWith("Sub link: receiving"); }, WAIT_MS, 20));
    click("login");  // on both links
    QVERIFY(RunUntil([&] { return label("session") == QStringLiteral("Recording: logged in as A100 on 2001"); },
                     WAIT_MS, 20));
    QVERIFY2(label("sessionDetail").endsWith(QStringLiteral("tenant T1 · over main and sub")),
             qPrintable(label("sessionDetail")));
    for (const tessor::SOrvLinkInfo& link : m_sim->Links()) QVERIFY2(link.bLoggedIn, "both links log in");

    // The sub link (the simulator's second) breaks: recording goes on over main.
    const std::vector<int> ids = m_sim->LinkIds();
    QCOMPARE(ids.size(), size_t{2});
    QVERIFY(m_sim->Command("drop " + std::to_string(ids[1])).rfind("ok", 0) == 0);
    QVERIFY(RunUntil(
        [&] { return label("session") == QStringLiteral("At risk: sub link lost, recording over main, reconnecting"); },
        WAIT_MS, 20));
    QCOMPARE(tone(), QStringLiteral("risk"));
    shoot("qt-desk-at-risk");

    click("logOff");
    QVERIFY(RunUntil([&] { return label("session").startsWith(QStringLiteral("Not recording: logged off at ")); },
                     WAIT_MS, 20));
    QCOMPARE(tone(), QStringLiteral("bad"));
    QVERIFY2(label("sessionDetail").contains(QStringLiteral("A100 on 2001 logged off")), qPrintable(label("sessionDetail")));
    shoot("qt-desk-logged-off");
    desk.reset();
  }

  // What each state of the record reads as, for the states a desk cannot
  // easily be driven into: a sub link receiving but not logged in, a sub
  // link given up, both lost, forced out.
  void deskHeadlineWordsForEachState() {
    auto slot = [](tessor_link_state_kind link, tessor_login_state login) {
      tessor::api::SessionSlot s;
      s.link.state = link;
      s.link.server = "127.0.0.1";
      s.link.port = 5100;
      s.login = login;
      return s;
    };
    auto session = [&](tessor_session_state state, tessor::api::SessionSlot main, tessor::api::SessionSlot sub,
                       const char* reason = "") {
      tessor::api::Session s;
      s.state = state;
      s.sinceMs = QDateTime::currentMSecsSinceEpoch();
      s.reason = reason;
      s.hasAgent = true;
      s.ext = "2001";
      s.aid = "A100";
      s.tenant = "T1";
      s.slot[TESSOR_LINK_MAIN] = main;
      s.slot[TESSOR_LINK_SUB] = sub;
      return s;
    };
    const auto recording = slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_ACCEPTED);
    const auto none = slot(TESSOR_LINK_NONE, TESSOR_LOGIN_STATE_IDLE);
    const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    struct SCase {
      const char* szName;
      tessor::api::Session session;
      QString strHeadline;
      const char* szTone;
    };
    const SCase cases[] = {
        {"one link", session(TESSOR_SESSION_LOGGED_IN, recording, none), "Recording: logged in as A100 on 2001", "ok"},
        {"sub receiving, not logged in",
         session(TESSOR_SESSION_DEGRADED, recording, slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_IDLE)),
         "At risk: sub link not logged in, recording over main", "risk"},
        {"sub refused",
         session(TESSOR_SESSION_DEGRADED, recording, slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_REFUSED)),
         "At risk: sub link not logged in, recording over main", "risk"},
        {"main's login pending",
         session(TESSOR_SESSION_DEGRADED, slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_PENDING), recording),
         "At risk: main link logging in, recording over sub", "risk"},
        {"sub given up", session(TESSOR_SESSION_DEGRADED, recording, slot(TESSOR_LINK_UNCONNECTED, TESSOR_LOGIN_STATE_IDLE)),
         "At risk: sub link lost, recording over main, not reconnecting", "risk"},
        {"both lost",
         session(TESSOR_SESSION_RECONNECTING, slot(TESSOR_LINK_LOST, TESSOR_LOGIN_STATE_IDLE),
                 slot(TESSOR_LINK_LOST, TESSOR_LOGIN_STATE_IDLE)),
         "Not recording: main and sub links lost, reconnecting", "bad"},
        {"logging in", session(TESSOR_SESSION_LOGGING_IN, slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_PENDING), none),
         "Not recording yet: logging in as A100 on 2001…", "pending"},
        {"no answer", session(TESSOR_SESSION_CONNECTED, slot(TESSOR_LINK_RECEIVING, TESSOR_LOGIN_STATE_PENDING), none,
                              "no answer to the login"),
         "Not recording: no answer to the login", "bad"},
        {"forced out", session(TESSOR_SESSION_FORCED_OUT, slot(TESSOR_LINK_UNCONNECTED, TESSOR_LOGIN_STATE_ACCEPTED), none,
                               "logged out by the server: A100 logged in on 2002"),
         "Not recording: logged out by the server at " + at, "bad"},
    };
    for (const SCase& c : cases) {
      const auto h = CDeskWindow::Describe(c.session);
      QVERIFY2(h.strHeadline == c.strHeadline, qPrintable(QStringLiteral("%1: %2").arg(c.szName, h.strHeadline)));
      QVERIFY2(h.strTone == QLatin1String(c.szTone), c.szName);
    }
    const auto forced = CDeskWindow::Describe(cases[std::size(cases) - 1].session);
    QCOMPARE(forced.strDetail, QStringLiteral("A100 logged in on 2002 · A100 on 2001 must log in again"));
  }

 private:
  std::unique_ptr<QObject> m_pWake;  // receives the simulator's wake-ups; goes after the simulator
  std::optional<COrvSim> m_sim;
  CSimLines m_lines;                 // simulator thread adds, this one counts
  std::function<void()>* m_pCheck = nullptr;  // the waiting RunUntil's check; this thread
  std::optional<Control> m_ctl;               // this thread, as the rest
  std::vector<Event> m_events;
  std::function<void(const Event&)> m_fnOnEvent;
  tessor_link_state_kind m_links[2] = {TESSOR_LINK_NONE, TESSOR_LINK_NONE};
};

QTEST_MAIN(QtAdapterTest)
#include "QtAdapterTest.moc"
