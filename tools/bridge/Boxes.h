// CBoxes: the message boxes the control raises and the frames no page was
// there to see, under one lock, so that a box is either delivered to a page
// or kept for the next one: never neither, never both. Joining takes the
// kept frames in the same step that makes later boxes go to the pages.
//
// Threads: a receive thread raises a box and waits in Raise until a page
// answers it; the host thread joins and leaves pages, shows boxes, answers
// them and keeps events. m_lock guards every member below it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessor::bridge {

constexpr size_t MAX_MISSED = 32;  // frames kept while no client is connected
// A box like one raised by another receive thread this recently is the
// same alarm carried on the other link.
constexpr int64_t SAME_ALARM_MS = 10000;
constexpr int BUTTON_OK = 1;  // the OK button's answer (IDOK)

struct SRaised {
  int nButton = BUTTON_OK;
  bool bCounted = false;  // a box of its own, not the other link's copy of one
};

// What a page gets when it joins: the kept frames (each with its "time")
// and the boxes open now (their frames).
struct SJoined {
  std::vector<std::string> vecMissed;
  std::vector<std::string> vecOpen;
};

class CBoxes {
 public:
  // nowMs: the wall clock in ms; post: runs a function on the host thread.
  // show is the host thread's: it shows box k to the pages (ShowOnHost).
  CBoxes(std::function<int64_t()> nowMs, std::function<void(std::function<void()>)> post);

  // A receive thread raises a box and waits for its answer. With no page
  // joined it is kept and counts as closed with OK at once. onNew runs on
  // the raising thread for a box that is not the other link's copy of one;
  // onShown on the host thread with the frame to send to the pages; onKept,
  // when set, on the host thread for a box that was kept.
  SRaised Raise(const std::string& caption, const std::string& text, unsigned style,
                const std::function<void()>& onNew, const std::function<void(const std::string& frame)>& onShown,
                const std::function<void()>& onKept);

  // Host thread. A page joins: it gets what was kept (then cleared) and the
  // boxes open now.
  SJoined Join();
  // Host thread. A page leaves; with the last one gone every open box
  // closes with OK. Answers how many were open.
  size_t Leave();
  // Host thread. Something fired while no page was there (an event).
  void Keep(const std::string& frame);
  // Host thread. A page answered box k; false when it was not open.
  bool Answer(int64_t k, int button);
  // Closes every box with OK, now and from now on (shutting down).
  size_t CloseAll();
  size_t Joined();

 private:
  struct SBox {
    std::string strCaption, strText;
    unsigned nStyle = 0;
    bool bShown = false;
    bool bClosed = false;
    int nButton = BUTTON_OK;
    std::thread::id raiser;
    int nWaiters = 1;
  };
  struct SRecent {
    std::string strCaption, strText;
    unsigned nStyle = 0;
    std::thread::id raiser;
    int64_t nAt = 0;
    int64_t nBox = 0;  // 0 when it was kept, not shown
    int nButton = BUTTON_OK;  // its answer, once answered
  };
  void KeepLocked(const std::string& frame);
  // A box like this raised lately by another thread; null when none.
  SRecent* SameAlarmLocked(const std::string& caption, const std::string& text, unsigned style, int64_t now);
  // Box k's last waiter leaves with its answer.
  void ForgetLocked(int64_t k);
  // Shows box k, on the host thread.
  void Show(int64_t k, const std::function<void(const std::string&)>& onShown);

  const std::function<int64_t()> m_nowMs;
  const std::function<void(std::function<void()>)> m_post;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::map<int64_t, SBox> m_mapBoxes;
  int64_t m_nNextBox = 0;
  size_t m_nJoined = 0;
  bool m_bClosed = false;          // shutting down: every box closes at once
  std::deque<std::string> m_deqMissed;  // oldest first, at most MAX_MISSED
  std::deque<SRecent> m_deqRecent;      // boxes raised within SAME_ALARM_MS
};

}  // namespace tessor::bridge
