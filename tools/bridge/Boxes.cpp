/*
 * Keeps message boxes under m_lock so that each raised box is either shown to joined pages or kept
 * as a frame for the next page. Raise records the box, posts Show to the host thread and waits on
 * m_cv until Answer, Leave or CloseAll marks it closed. Another thread raising the same alarm
 * within SAME_ALARM_MS shares that box's answer instead of raising its own. The last waiter to
 * leave erases the box, and the box's answer stays in m_deqRecent for later copies.
 */
#include "tools/bridge/Boxes.h"

#include "tools/bridge/Messages.h"

namespace tessor::bridge {

CBoxes::CBoxes(std::function<int64_t()> nowMs, std::function<void(std::function<void()>)> post)
    : m_nowMs(std::move(nowMs)), m_post(std::move(post)) {}

void CBoxes::KeepLocked(const std::string& frame) {
  // Trimmed from the front, so the 33rd kept frame pushes out the oldest and at most MAX_MISSED
  // remain.
  m_deqMissed.push_back(MissedEntry(frame, m_nowMs()));
  while (m_deqMissed.size() > MAX_MISSED) m_deqMissed.pop_front();
}

CBoxes::SRecent* CBoxes::SameAlarmLocked(const std::string& caption, const std::string& text, unsigned style,
                                        int64_t now) {
  while (!m_deqRecent.empty() && now - m_deqRecent.front().nAt > SAME_ALARM_MS) m_deqRecent.pop_front();
  for (SRecent& r : m_deqRecent)
    if (r.raiser != std::this_thread::get_id() && r.nStyle == style && r.strText == text && r.strCaption == caption)
      return &r;
  return nullptr;
}

SRaised CBoxes::Raise(const std::string& caption, const std::string& text, unsigned style,
                      const std::function<void()>& onNew, const std::function<void(const std::string&)>& onShown,
                      const std::function<void()>& onKept) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_bClosed) return {};
  const int64_t now = m_nowMs();
  if (SRecent* same = SameAlarmLocked(caption, text, style, now)) {
    // The server sent the alarm on both links: the agent answers it once.
    auto it = same->nBox != 0 ? m_mapBoxes.find(same->nBox) : m_mapBoxes.end();
    if (it == m_mapBoxes.end()) return {same->nButton, false};  // kept, or answered already
    const int64_t k = it->first;
    // The extra waiter stops the first waiter's ForgetLocked from erasing the box before this one
    // reads its button.
    ++it->second.nWaiters;
    m_cv.wait(lock, [&] { return m_mapBoxes[k].bClosed; });
    SBox& box = m_mapBoxes[k];
    const int button = box.nButton;
    ForgetLocked(k);
    return {button, false};
  }
  if (onNew) onNew();
  const int64_t k = ++m_nNextBox;
  // Recorded with nBox 0, so the other link's copy returns OK at once without waiting.
  if (m_nJoined == 0) {
    // Kept for the next page, which hears of it in its hello.
    KeepLocked(BoxFrame(k, caption, text, style));
    m_deqRecent.push_back({caption, text, style, std::this_thread::get_id(), now, 0});
    if (onKept) m_post(onKept);
    return {BUTTON_OK, true};
  }
  SBox& box = m_mapBoxes[k];
  box.strCaption = caption;
  box.strText = text;
  box.nStyle = style;
  box.raiser = std::this_thread::get_id();
  m_deqRecent.push_back({caption, text, style, box.raiser, now, k});
  // The wait releases m_lock, which lets the posted Show lock it on the host thread.
  m_post([this, k, onShown] { Show(k, onShown); });
  m_cv.wait(lock, [&] { return m_mapBoxes[k].bClosed; });
  SBox& done = m_mapBoxes[k];
  const int button = done.nButton;
  ForgetLocked(k);
  return {button, true};
}

void CBoxes::ForgetLocked(int64_t k) {
  auto it = m_mapBoxes.find(k);
  // Only the last waiter erases the box, after copying its answer into m_deqRecent for copies
  // still inside the window.
  if (it == m_mapBoxes.end() || --it->second.nWaiters > 0) return;
  for (SRecent& r : m_deqRecent)
    if (r.nBox == k) {
      r.nButton = it->second.nButton;
      r.nBox = 0;
    }
  m_mapBoxes.erase(it);
}

void CBoxes::Show(int64_t k, const std::function<void(const std::string&)>& onShown) {
  std::string frame;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_mapBoxes.find(k);
    // A box closed before Show ran (by Leave or CloseAll) is never sent.
    if (it == m_mapBoxes.end() || it->second.bClosed) return;
    // Leave() keeps an unshown box when the last page goes, so a page is
    // joined here.
    it->second.bShown = true;
    frame = BoxFrame(k, it->second.strCaption, it->second.strText, it->second.nStyle);
  }
  // Called outside the lock, since onShown broadcasts to the pages.
  onShown(frame);
}

SJoined CBoxes::Join() {
  SJoined j;
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_nJoined;
  j.vecMissed.assign(m_deqMissed.begin(), m_deqMissed.end());
  m_deqMissed.clear();
  for (const auto& [k, box] : m_mapBoxes)
    if (box.bShown && !box.bClosed) j.vecOpen.push_back(BoxFrame(k, box.strCaption, box.strText, box.nStyle));
  return j;
}

size_t CBoxes::Leave() {
  size_t closed = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nJoined > 0) --m_nJoined;
    if (m_nJoined > 0) return 0;
    // Nobody is left to answer: every open box counts as closed with OK. One
    // that no page has seen yet is kept for the next.
    for (auto& [k, box] : m_mapBoxes) {
      if (box.bClosed) continue;
      if (!box.bShown) KeepLocked(BoxFrame(k, box.strCaption, box.strText, box.nStyle));
      box.bClosed = true;
      box.nButton = BUTTON_OK;
      ++closed;
    }
  }
  m_cv.notify_all();
  return closed;
}

void CBoxes::Keep(const std::string& frame) {
  std::lock_guard<std::mutex> guard(m_lock);
  KeepLocked(frame);
}

bool CBoxes::Answer(int64_t k, int button) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_mapBoxes.find(k);
    // A second answer for the same box returns false, so the close is broadcast only once.
    if (it == m_mapBoxes.end() || it->second.bClosed) return false;
    it->second.bClosed = true;
    it->second.nButton = button;
  }
  m_cv.notify_all();
  return true;
}

size_t CBoxes::CloseAll() {
  size_t closed = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Later Raise calls return OK at once without recording a box.
    m_bClosed = true;
    for (auto& [k, box] : m_mapBoxes) {
      if (box.bClosed) continue;
      box.bClosed = true;
      box.nButton = BUTTON_OK;
      ++closed;
    }
  }
  m_cv.notify_all();
  return closed;
}

size_t CBoxes::Joined() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nJoined;
}

}  // namespace tessor::bridge
