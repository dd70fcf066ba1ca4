// Tessor adapters for Qt 6: QtLoop runs the host loop of the calling thread
// inside that thread's Qt event loop, and QtMessageBoxPresenter shows the
// control's message boxes as QMessageBox dialogs on the GUI thread.
//
//   QApplication app(argc, argv);
//   auto ctl = tessor::api::Control::Create();
//   ctl->Activate();                                  // this thread is the host thread
//   auto* loop = new tessor::adapters::QtLoop(&window); // owned by the window
//   loop->Attach();
//   tessor::adapters::QtMessageBoxPresenter boxes(&window);
//   boxes.Install();
//   app.exec();
//
// QtLoop needs Qt 6 Core only. The presenter needs Qt Widgets: it is
// declared when QT_WIDGETS_LIB is defined (linking Qt6::Widgets through
// CMake defines it) or TESSOR_QT_WIDGETS is; TESSOR_QT_NO_WIDGETS leaves it
// out. Nothing here needs moc.
//
// QtLoop watches the loop's descriptor with a QSocketNotifier (it turns
// readable when work is waiting or a timer is due) and keeps one single-shot
// QTimer armed to the loop's next deadline as a back-up; with nothing due
// the timer is stopped. It dispatches at either.
//
// Threads: a QtLoop belongs to the thread that created it, whose Qt event
// loop drives the host loop of that same thread; Attach, Detach and its
// destruction belong there. The presenter object belongs to the GUI thread;
// the boxes it shows are asked for on receive threads, each of which waits
// for its own box while the GUI thread runs on.
#ifndef TESSOR_ADAPTERS_QT_HPP
#define TESSOR_ADAPTERS_QT_HPP

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <exception>
#include <functional>
#include <utility>

#include "tessor/tessor.hpp"

namespace tessor::adapters {

// Binds the host loop of its thread to that thread's Qt event loop. A
// QObject: give it a parent and it goes with its owner; delete it (or
// Detach) to unbind. Destroying the control first is harmless: the host
// loop belongs to the thread and outlives every control on it.
class QtLoop : public QObject {
 public:
  explicit QtLoop(QObject* parent = nullptr) : QObject(parent) {}
  ~QtLoop() override { Detach(); }

  // Binds the calling thread's host loop and runs the work already due.
  // False off the object's thread or when the loop has no descriptor;
  // attaching twice is harmless.
  bool Attach() {
    if (m_pNotifier != nullptr) return true;
    if (QThread::currentThread() != thread()) return false;
    const int fd = tessor_loop_fd();
    if (fd < 0) return false;
    m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);
    m_pTimer->setTimerType(Qt::PreciseTimer);  // a keep-alive is due to the millisecond, not within 5 %
    QObject::connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { Dispatch(); });
    QObject::connect(m_pTimer, &QTimer::timeout, this, [this] { Dispatch(); });
    Dispatch();
    return true;
  }

  // Unbinds the loop. The loop keeps its work, its timers and its
  // descriptor for the next Attach or another driver. Safe from inside an
  // event or link-state handler that this adapter's dispatch runs.
  void Detach() {
    if (m_pNotifier == nullptr) return;
    QSocketNotifier* notifier = std::exchange(m_pNotifier, nullptr);
    QTimer* timer = std::exchange(m_pTimer, nullptr);
    notifier->setEnabled(false);
    timer->stop();
    QObject::disconnect(notifier, nullptr, this, nullptr);
    QObject::disconnect(timer, nullptr, this, nullptr);
    if (m_nDepth == 0) {
      delete notifier;
      delete timer;
      return;
    }
    // A dispatch of ours is on the stack, inside the notifier's or the
    // timer's signal: they go once it has unwound.
    notifier->setParent(nullptr);
    timer->setParent(nullptr);
    notifier->deleteLater();
    timer->deleteLater();
  }

  bool IsAttached() const { return m_pNotifier != nullptr; }

  // Receives an exception that an event or link-state handler threw during
  // a dispatch of this adapter (it cannot travel through Qt's event loop).
  // Without one it is written with qCritical and dropped. On Windows
  // (tessor_loop_fd() is -1, Attach answers false) Qt's message loop
  // dispatches the control's window itself: those exceptions are stray
  // (SetStrayExceptionHandler) and never come here.
  void OnException(std::function<void(std::exception_ptr)> fn) { m_fnException = std::move(fn); }

 private:
  void Dispatch() {
    QPointer<QtLoop> self(this);  // a handler may delete this adapter, or its owner
    ++m_nDepth;
    {
      const api::detail::CCatcherScope catcher(true);  // handlers' exceptions wait for TakeException
      tessor_loop_dispatch();
    }
    if (self.isNull()) {
#if defined(__cpp_exceptions)
      // Nobody is left to take it: handed on as stray, never to a later call.
      if (api::detail::ExceptionPending()) {
        api::detail::StrayException(std::exchange(api::detail::PendingException(), nullptr));
      }
#endif
      return;
    }
    --m_nDepth;
    TakeException();
    if (m_pNotifier == nullptr) return;  // detached by a handler
    // At 0 work is waiting, the descriptor stays readable and the notifier
    // fires again; at -1 nothing is due.
    const int next = tessor_loop_next_deadline_ms();
    if (next > 0) {
      m_pTimer->start(next);
    } else {
      m_pTimer->stop();
    }
  }

  void TakeException() {
#if defined(__cpp_exceptions)
    if (!api::detail::ExceptionPending()) return;
    std::exception_ptr e = std::exchange(api::detail::PendingException(), nullptr);
    if (m_fnException) {
      m_fnException(e);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      qCritical("tessor: an event handler threw: %s", x.what());
    } catch (...) {
      qCritical("tessor: an event handler threw");
    }
#endif
  }

  // This object's thread only.
  QSocketNotifier* m_pNotifier = nullptr;  // null while detached; a child of this
  QTimer* m_pTimer = nullptr;              // likewise
  int m_nDepth = 0;                        // dispatches of ours on the stack
  std::function<void(std::exception_ptr)> m_fnException;
};

}  // namespace tessor::adapters

#if (defined(QT_WIDGETS_LIB) || defined(TESSOR_QT_WIDGETS)) && !defined(TESSOR_QT_NO_WIDGETS)

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessor::adapters {

// The message-box style bits the control's boxes carry, and the answers.
namespace mb {
constexpr unsigned TYPE_MASK = 0x0000000F;  // MB_OK ... MB_CANCELTRYCONTINUE
constexpr unsigned ICON_MASK = 0x000000F0;
constexpr unsigned DEFBUTTON_MASK = 0x00000F00;
constexpr unsigned OK = 0x0, OKCANCEL = 0x1, ABORTRETRYIGNORE = 0x2, YESNOCANCEL = 0x3, YESNO = 0x4,
                   RETRYCANCEL = 0x5, CANCELTRYCONTINUE = 0x6;
constexpr unsigned ICONHAND = 0x10, ICONQUESTION = 0x20, ICONEXCLAMATION = 0x30, ICONASTERISK = 0x40;
constexpr unsigned TASKMODAL = 0x00002000, SYSTEMMODAL = 0x00001000;
constexpr unsigned SETFOREGROUND = 0x00010000, TOPMOST = 0x00040000;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7, IDTRYAGAIN = 10,
              IDCONTINUE = 11;
}  // namespace mb

// Shows the control's boxes as QMessageBox dialogs. Install() makes it the
// process-wide presenter. A box asked for on a receive thread is built and
// shown on the GUI thread (this object's), window-modal to the parent
// widget when one is given, application-modal otherwise, without a nested
// event loop; the asking thread waits for the agent's answer, the GUI
// thread does not. Asked for on the GUI thread itself, the box runs modal
// in a nested loop, as QMessageBox::exec does.
//
// Destroying the presenter restores the default presenter, closes its open
// boxes and answers every waiting thread at once with the box's cancel
// answer (IDCANCEL, or IDOK for an OK box), so no receive thread is left
// waiting for a box that cannot come.
class QtMessageBoxPresenter : public QObject {
 public:
  // Runs on the GUI thread when a box has been shown (box->text() and
  // box->windowTitle() hold the texts) and when it closed.
  using BoxHandler = std::function<void(QMessageBox* box, unsigned style)>;

  explicit QtMessageBoxPresenter(QWidget* parent = nullptr)
      : QObject(parent), m_pShared(std::make_shared<SShared>()), m_pParent(parent) {
    m_pShared->pPresenter = this;
  }
  ~QtMessageBoxPresenter() override {
    if (m_bInstalled) api::SetMessageBoxPresenter({});
    {
      std::lock_guard<std::mutex> guard(m_pShared->lock);
      m_pShared->pPresenter = nullptr;  // no post reaches this object from now on
      for (const auto& req : m_pShared->pending) Finish(*req, CancelAnswer(req->nStyle));
      m_pShared->pending.clear();
    }
    m_pShared->cv.notify_all();
    for (const auto& box : m_open) {
      if (box.isNull()) continue;
      QObject::disconnect(box, nullptr, this, nullptr);
      box->done(QDialog::Rejected);  // ends a nested exec, hides a shown box
      box->deleteLater();
    }
  }

  // Makes this the process-wide presenter (GUI thread).
  void Install() {
    std::shared_ptr<SShared> shared = m_pShared;
    api::SetMessageBoxPresenter([shared](std::string_view caption, std::string_view text, unsigned style) {
      return Ask(shared, caption, text, style);
    });
    m_bInstalled = true;
  }

  void OnShown(BoxHandler fn) { m_fnShown = std::move(fn); }
  void OnClosed(BoxHandler fn) { m_fnClosed = std::move(fn); }

  // Shows a box and answers its button (IDOK ...), as the control's boxes
  // are shown; any thread. Blocks the calling thread only.
  int Show(std::string_view caption, std::string_view text, unsigned style) {
    return Ask(m_pShared, caption, text, style);
  }

  // The boxes open now (GUI thread).
  std::vector<QMessageBox*> OpenBoxes() const {
    std::vector<QMessageBox*> out;
    for (const auto& box : m_open)
      if (box) out.push_back(box);
    return out;
  }

 private:
  struct SRequest {
    QString strCaption;
    QString strText;
    unsigned nStyle = 0;
    bool bDone = false;          // guarded by SShared::lock
    int nAnswer = mb::IDOK;      // guarded by SShared::lock
    QPointer<QMessageBox> pBox;  // GUI thread only
  };
  struct SShared {
    std::mutex lock;
    std::condition_variable cv;
    QtMessageBoxPresenter* pPresenter = nullptr;      // guarded by lock; null once it is being destroyed
    std::vector<std::shared_ptr<SRequest>> pending;   // guarded by lock: asked and not yet answered
  };

  static int Ask(const std::shared_ptr<SShared>& shared, std::string_view caption, std::string_view text,
                 unsigned style) {
    auto req = std::make_shared<SRequest>();
    req->strCaption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    req->strText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    req->nStyle = style;
    std::unique_lock<std::mutex> guard(shared->lock);
    QtMessageBoxPresenter* presenter = shared->pPresenter;
    if (presenter == nullptr) return CancelAnswer(style);
    if (QThread::currentThread() == presenter->thread()) {
      guard.unlock();
      return presenter->RunNested(req);  // the GUI thread cannot wait for itself
    }
    shared->pending.push_back(req);
    // Posted under the lock: the destructor, which takes it too, cannot
    // have begun, and a post it outruns is dropped with the object.
    QMetaObject::invokeMethod(presenter, [presenter, req] { presenter->Open(req); }, Qt::QueuedConnection);
    shared->cv.wait(guard, [&] { return req->bDone; });
    return req->nAnswer;
  }

  // GUI thread: builds the box and shows it without waiting.
  void Open(const std::shared_ptr<SRequest>& req) {
    {
      std::lock_guard<std::mutex> guard(m_pShared->lock);
      if (req->bDone) return;
    }
    QMessageBox* box = Build(*req);
    req->pBox = box;
    m_open.push_back(box);
    QObject::connect(box, &QMessageBox::finished, this, [this, req, box] {
      const int answer = AnswerOf(box, req->nStyle);
      {
        std::lock_guard<std::mutex> guard(m_pShared->lock);
        Finish(*req, answer);
        auto& pending = m_pShared->pending;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
          if (*it == req) {
            pending.erase(it);
            break;
          }
        }
      }
      m_pShared->cv.notify_all();
      Closed(box, req->nStyle);
      box->deleteLater();
    });
    box->show();
    if (req->nStyle & mb::SETFOREGROUND) {
      box->raise();
      box->activateWindow();
    }
    if (m_fnShown) m_fnShown(box, req->nStyle);
  }

  // GUI thread, asked on the GUI thread: a modal box in a nested loop.
  int RunNested(const std::shared_ptr<SRequest>& req) {
    QPointer<QMessageBox> box = Build(*req);
    m_open.push_back(box);
    QPointer<QtMessageBoxPresenter> self(this);
    if (m_fnShown) {
      QTimer::singleShot(0, box, [this, box, style = req->nStyle] {
        if (box) m_fnShown(box, style);
      });
    }
    box->exec();
    if (box.isNull()) return CancelAnswer(req->nStyle);
    const int answer = AnswerOf(box, req->nStyle);
    if (self) Closed(box, req->nStyle);
    box->deleteLater();
    return answer;
  }

  QMessageBox* Build(const SRequest& req) {
    QWidget* parent = m_pParent.data();
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(req.strCaption);
    box->setText(req.strText);
    box->setTextFormat(Qt::PlainText);  // server texts are never markup
    switch (req.nStyle & mb::ICON_MASK) {
      case mb::ICONHAND: box->setIcon(QMessageBox::Critical); break;
      case mb::ICONQUESTION: box->setIcon(QMessageBox::Question); break;
      case mb::ICONEXCLAMATION: box->setIcon(QMessageBox::Warning); break;
      case mb::ICONASTERISK: box->setIcon(QMessageBox::Information); break;
      default: box->setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<QAbstractButton*> buttons;
    for (int id : ButtonIds(req.nStyle)) {
      QAbstractButton* b = nullptr;
      switch (id) {
        case mb::IDOK: b = box->addButton(QMessageBox::Ok); break;
        case mb::IDCANCEL: b = box->addButton(QMessageBox::Cancel); break;
        case mb::IDABORT: b = box->addButton(QMessageBox::Abort); break;
        case mb::IDRETRY: b = box->addButton(QMessageBox::Retry); break;
        case mb::IDIGNORE: b = box->addButton(QMessageBox::Ignore); break;
        case mb::IDYES: b = box->addButton(QMessageBox::Yes); break;
        case mb::IDNO: b = box->addButton(QMessageBox::No); break;
        case mb::IDTRYAGAIN: b = box->addButton(QMessageBox::tr("Try Again"), QMessageBox::AcceptRole); break;
        case mb::IDCONTINUE: b = box->addButton(QMessageBox::tr("Continue"), QMessageBox::AcceptRole); break;
      }
      b->setProperty("tessorAnswer", id);
      buttons.push_back(b);
    }
    const size_t def = (req.nStyle & mb::DEFBUTTON_MASK) >> 8;
    if (auto* push = qobject_cast<QPushButton*>(buttons[def < buttons.size() ? def : 0])) box->setDefaultButton(push);
    box->setEscapeButton(buttons[EscapeIndex(req.nStyle)]);
    const bool bApp = parent == nullptr || (req.nStyle & (mb::TASKMODAL | mb::SYSTEMMODAL)) != 0;
    box->setWindowModality(bApp ? Qt::ApplicationModal : Qt::WindowModal);
    if (req.nStyle & mb::TOPMOST) box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return box;
  }

  void Closed(QMessageBox* box, unsigned style) {
    for (auto it = m_open.begin(); it != m_open.end();) it = (*it == box || it->isNull()) ? m_open.erase(it) : it + 1;
    if (m_fnClosed) m_fnClosed(box, style);
  }

  // With SShared::lock held.
  static void Finish(SRequest& req, int answer) {
    req.nAnswer = answer;
    req.bDone = true;
  }

  static std::vector<int> ButtonIds(unsigned style) {
    switch (style & mb::TYPE_MASK) {
      case mb::OKCANCEL: return {mb::IDOK, mb::IDCANCEL};
      case mb::ABORTRETRYIGNORE: return {mb::IDABORT, mb::IDRETRY, mb::IDIGNORE};
      case mb::YESNOCANCEL: return {mb::IDYES, mb::IDNO, mb::IDCANCEL};
      case mb::YESNO: return {mb::IDYES, mb::IDNO};
      case mb::RETRYCANCEL: return {mb::IDRETRY, mb::IDCANCEL};
      case mb::CANCELTRYCONTINUE: return {mb::IDCANCEL, mb::IDTRYAGAIN, mb::IDCONTINUE};
      default: return {mb::IDOK};
    }
  }
  // Escape and closing the window: Cancel when the box has it, else its
  // last button (OK, No, Ignore).
  static size_t EscapeIndex(unsigned style) {
    const std::vector<int> ids = ButtonIds(style);
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == mb::IDCANCEL) return i;
    return ids.size() - 1;
  }
  static int CancelAnswer(unsigned style) { return ButtonIds(style)[EscapeIndex(style)]; }
  static int AnswerOf(QMessageBox* box, unsigned style) {
    QAbstractButton* clicked = box->clickedButton();
    if (clicked == nullptr) return CancelAnswer(style);
    const QVariant id = clicked->property("tessorAnswer");
    return id.isValid() ? id.toInt() : CancelAnswer(style);
  }

  std::shared_ptr<SShared> m_pShared;   // shared with the installed function and the waiting threads
  QPointer<QWidget> m_pParent;          // GUI thread only, as the rest below
  std::vector<QPointer<QMessageBox>> m_open;
  BoxHandler m_fnShown;
  BoxHandler m_fnClosed;
  bool m_bInstalled = false;
};

}  // namespace tessor::adapters

#endif  // Qt Widgets

#endif  // TESSOR_ADAPTERS_QT_HPP
