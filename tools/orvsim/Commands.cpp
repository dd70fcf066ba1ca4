// The command language: one line of words per command (list in README.md),
// run on the worker thread against the links, and command files.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "link/Protocol.h"
#include "platform/CodePage.h"
#include "platform/Thread.h"
#include "tools/orvsim/OrvSim.h"
#include "tools/orvsim/SimLink.h"

namespace tessor {

namespace orvsim {

// Takes decimal only, and the whole text must be consumed: "12x", "" and values that overflow long
// (errno set) all fail. On failure *out is left untouched, so ParseNumber("70000", 0, 65535, &v)
// keeps v as it was.
bool ParseNumber(const std::string& text, long lo, long hi, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = ::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits on any run of whitespace and never yields an empty word, which is why callers may read
// args[0][0].
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace orvsim

namespace {

using orvsim::ParseNumber;
using orvsim::SplitWords;
using orvsim::BuildCallIdResponse;

// Spaces, tabs and colons are dropped first, so "0a:1b 2c" gives three bytes 0x0a 0x1b 0x2c. An
// odd digit count or a pair that strtol cannot read whole fails. On a bad pair, out may already
// hold some bytes, so callers must ignore it when false comes back.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != ':') digits += c;
  if (digits.empty() || digits.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    char pair[3] = {digits[i], digits[i + 1], 0};
    char* end = nullptr;
    long v = ::strtol(pair, &end, 16);
    if (end != pair + 2) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// The words from index `from` on, joined by single spaces.
std::string JoinFrom(const std::vector<std::string>& words, size_t from) {
  // A from index at or past the end gives an empty string. Spacing inside the original line is not
  // kept, since the words were already split.
  std::string s;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) s += ' ';
    s += words[i];
  }
  return s;
}

// 1 gives "1 link", and 0 or 2 give "0 links" or "2 links".
std::string LinkCountText(size_t n) { return std::to_string(n) + (n == 1 ? " link" : " links"); }

}  // namespace

// The links are chosen first and acted on afterwards. A number is read as a link id with or
// without '@'. "all" with no links answers "ok 0 links" rather than an error.
std::string COrvSim::ForLinks(const std::string& target, const std::function<void(SLink&)>& act) {
  std::vector<SLink*> chosen;
  if (target == "all") {
    for (auto& entry : m_mapLinks) chosen.push_back(entry.second.get());
  } else {
    long id = 0;
    const std::string digits = !target.empty() && target[0] == '@' ? target.substr(1) : target;
    if (!ParseNumber(digits, 1, 0x7FFFFFFF, &id)) return "error: not a link id: " + target;
    auto it = m_mapLinks.find(static_cast<int>(id));
    if (it == m_mapLinks.end()) return "error: no link " + digits;
    chosen.push_back(it->second.get());
  }
  for (SLink* link : chosen) act(*link);
  return "ok " + LinkCountText(chosen.size());
}

// target: "all", "@LINKID", or an extension (the links logged in with it).
std::string COrvSim::PushToTargets(const std::string& target, const std::function<void(SLink&)>& push) {
  // Any other word is an extension, converted to CP949 because strExtNo holds wire bytes. Unlike
  // in ForLinks, a bare number here means an extension, and matching no logged-in link is an
  // error.
  if (target == "all" || (!target.empty() && target[0] == '@')) return ForLinks(target, push);
  const std::string ext = platform::Utf8ToCp949(target);
  size_t n = 0;
  for (auto& entry : m_mapLinks) {
    SLink& link = *entry.second;
    if (link.bLoggedIn && link.strExtNo == ext) {
      push(link);
      ++n;
    }
  }
  if (n == 0) return "error: no link logged in with extension " + target;
  return "ok " + LinkCountText(n);
}

// This runs with m_lock held, either from Command or on the worker, and answers "ok ..." or
// "error: ...".
std::string COrvSim::Execute(const std::vector<std::string>& args) {
  if (args.empty() || args[0][0] == '#') return "ok";
  const std::string& cmd = args[0];
  auto usage = [&](const char* text) { return std::string("error: usage: ") + text; };
  long v = 0;

  // Both codes use the same layout, with one 16-bit value at CHANGED_VALUE. The packet is built
  // once and the same bytes go to every target.
  if (cmd == "rectype" || cmd == "status") {
    if (args.size() != 3 || !ParseNumber(args[2], 0, 65535, &v))
      return usage(cmd == "rectype" ? "rectype EXT|all|@LINK VALUE(0-65535)" : "status EXT|all|@LINK VALUE(0-65535)");
    const uint16_t code = cmd == "rectype" ? C_RECORD_TYPE_CHANGED : C_AGENT_STATUS_CHANGED;
    uint8_t buf[SIZE_RECORD_TYPE_CHANGED] = {};
    BuildHeader(buf, LEAD_DEFAULT, code, sizeof(buf));
    PutU16(buf + layout::CHANGED_VALUE, static_cast<uint16_t>(v));
    return PushToTargets(args[1], [&](SLink& link) { SendPacket(link, buf, sizeof(buf), false); });
  }
  if (cmd == "alarm") {
    // The agent text is every word from index 2 on, rejoined with single spaces.
    if (args.size() < 3) return usage("alarm EXT|all|@LINK AGENT");
    uint8_t buf[SIZE_LOGOUT_ALARM] = {};
    BuildHeader(buf, LEAD_DEFAULT, C_LOGOUT_ALARM, sizeof(buf));
    PutText(buf + layout::LOGOUT_ALARM_AGENT, W_ALARM_AGENT, platform::Utf8ToCp949(JoinFrom(args, 2)).c_str());
    return PushToTargets(args[1], [&](SLink& link) { SendPacket(link, buf, sizeof(buf), false); });
  }
  if (cmd == "callid") {
    if (args.size() < 2) return usage("callid EXT|all|@LINK [ID]");
    // The given ID is converted once and sent to every target. Without one, each link gets a fresh
    // NextCallID for its own extension, so two links on extension 2001 get consecutive numbers
    // such as 0003 and 0004.
    const std::string given = platform::Utf8ToCp949(JoinFrom(args, 2));
    return PushToTargets(args[1], [&](SLink& link) {
      uint8_t buf[SIZE_GET_RECORD_CALLID_RESPONSE];
      BuildCallIdResponse(buf, args.size() > 2 ? given : NextCallID(link.strExtNo));
      SendPacket(link, buf, sizeof(buf), false);
    });
  }
  // Only the ids are gathered during ForLinks; CloseLink runs after the selection has finished,
  // and the answer reports how many links were chosen.
  if (cmd == "drop" || cmd == "reset") {
    if (args.size() != 2) return usage(cmd == "drop" ? "drop all|LINK" : "reset all|LINK");
    const ECloseReason reason = cmd == "drop" ? ECloseReason::kDrop : ECloseReason::kReset;
    std::vector<int> ids;
    std::string r = ForLinks(args[1], [&](SLink& link) { ids.push_back(link.nId); });
    for (int id : ids) CloseLink(id, reason);
    return r;
  }
  // Stalling only sets the flag and updates the link's interest; unstalling also feeds the link,
  // so packets buffered while it was stalled are handled at once.
  if (cmd == "stall" || cmd == "unstall") {
    if (args.size() != 2) return usage(cmd == "stall" ? "stall all|LINK" : "unstall all|LINK");
    const bool stall = cmd == "stall";
    return ForLinks(args[1], [&](SLink& link) {
      link.bStalled = stall;
      UpdateInterest(link);
      // Packets that arrived whole while stalled are handled now.
      if (!stall) Feed(link, nullptr, 0);
    });
  }
  if (cmd == "mute" || cmd == "unmute") {
    // "logins" is the only word accepted; m_bMuteLogins makes AnswerLogin return without sending
    // anything.
    if (args.size() != 2 || args[1] != "logins") return usage(cmd == "mute" ? "mute logins" : "unmute logins");
    m_bMuteLogins = cmd == "mute";
    return m_bMuteLogins ? "ok logins go unanswered" : "ok logins are answered";
  }
  // The bytes go out exactly as given with raw set, so "raw 3 0a 1b" sends two bytes to link 3
  // whatever they contain.
  if (cmd == "raw") {
    std::vector<uint8_t> bytes;
    if (args.size() < 3 || !ParseHex(JoinFrom(args, 2), &bytes)) return usage("raw all|LINK HEXBYTES");
    return ForLinks(args[1], [&](SLink& link) { SendPacket(link, bytes.data(), bytes.size(), true); });
  }
  if (cmd == "stop") {
    if (m_hListen < 0) return "error: not listening";
    CloseListener();
    return "ok stopped listening on port " + std::to_string(m_nPort);
  }
  // strerror(errno) must be read right after OpenListener fails, before another call can change
  // errno.
  if (cmd == "start") {
    if (!m_bRunning) return "error: the simulator is not running";
    if (m_hListen >= 0) return "error: already listening on port " + std::to_string(m_nPort);
    if (!OpenListener()) return "error: cannot listen on " + m_strBindAddr + ":" + std::to_string(m_nPort) + ": " +
                                ::strerror(errno);
    return "ok listening on port " + std::to_string(m_nPort);
  }
  // Links are listed by ascending id, because m_mapLinks is an ordered map. The CP949 texts are
  // converted to UTF-8 for the answer.
  if (cmd == "links") {
    std::string r = "ok " + LinkCountText(m_mapLinks.size());
    for (const auto& [id, link] : m_mapLinks) {
      r += "\n" + std::to_string(id) + " " + link->strPeer + ":" + std::to_string(link->nPeerPort);
      if (link->bLoggedIn) {
        r += " AID=" + platform::Cp949ToUtf8(link->strAID) + " ExtNo=" + platform::Cp949ToUtf8(link->strExtNo) +
             " Tenant=" + platform::Cp949ToUtf8(link->strTenant);
      } else {
        r += " not-logged-in";
      }
      if (link->bStalled) r += " stalled";
    }
    return r;
  }
  if (cmd == "help") {
    return "ok commands: rectype|status EXT|all|@LINK VALUE; alarm EXT|all|@LINK AGENT; callid EXT|all|@LINK [ID]; "
           "drop|reset|stall|unstall all|LINK; raw all|LINK HEX; mute|unmute logins; stop; start; links; sleep MS";
  }
  return "error: unknown command '" + cmd + "' (try help)";
}

// Blank and comment lines answer "ok" without taking any lock.
std::string COrvSim::Command(const std::string& line) {
  const std::vector<std::string> args = SplitWords(line);
  if (args.empty() || args[0][0] == '#') return "ok";
  // sleep is handled before m_lock is taken, so a script's pause never holds up the worker or
  // other callers.
  if (args[0] == "sleep") {
    // Pauses the caller (a script), never the worker.
    long ms = 0;
    if (args.size() != 2 || !ParseNumber(args[1], 0, 3600000, &ms)) return "error: usage: sleep MS";
    platform::SleepMs(static_cast<int>(ms));
    return "ok";
  }
  // The command runs inline when no worker runs or when the caller is the worker itself. Queueing
  // from the worker would wait on m_cvDone for a request only it could serve.
  std::unique_lock<std::mutex> lk(m_lock);
  if (!m_bRunning || std::this_thread::get_id() == m_workerId) {
    // No worker to race with, or we are the worker (a command from the output function).
    const bool onWorker = m_bRunning;
    std::string result = Execute(args);
    // Links doomed by the command are closed before the lock is released. The output is flushed
    // only off the worker; on the worker the flush already under way picks the lines up.
    CloseDoomed();
    lk.unlock();
    if (!onWorker) FlushOutput();
    return result;
  }
  // The shared request stays alive for both threads until the worker sets bDone and strResult.
  // Wake rouses the worker from its epoll wait.
  auto req = std::make_shared<SRequest>();
  req->strLine = line;
  m_queRequests.push_back(req);
  Wake();
  // The wait releases m_lock while blocked, and the predicate guards against spurious wakeups.
  m_cvDone.wait(lk, [&] { return req->bDone; });
  return req->strResult;
}

// Each line goes through Command, so "sleep" and comments work here. The first answer starting
// with "error" stops the run and is reported with its 1-based line number.
bool COrvSim::RunScript(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string result = Command(line);
    if (result.rfind("error", 0) == 0) {
      if (error != nullptr) *error = path + ":" + std::to_string(lineNo) + ": " + result;
      return false;
    }
  }
  return true;
}

}  // namespace tessor
