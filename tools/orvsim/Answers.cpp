// What the simulator does with each whole packet a client sends: prints it,
// and answers the login (decided from the accounts table and the links
// already logged in), the logout and the call-id request.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "link/Protocol.h"
#include "platform/Clock.h"
#include "tools/orvsim/JsonOutput.h"
#include "tools/orvsim/Layouts.h"
#include "tools/orvsim/OrvSim.h"
#include "tools/orvsim/SimLink.h"

namespace tessor {

using orvsim::AddFields;
using orvsim::ClientPacketSize;
using orvsim::CJsonLine;
using orvsim::CodeName;
using orvsim::FieldText;

void COrvSim::HandlePacket(SLink& link, const uint8_t* packet, size_t declaredBody, bool discarded) {
  const uint16_t code = GetU16(packet + 2);
  const uint16_t headerLength = GetU16(packet + 4);
  const size_t size = HEADER_LENGTH + declaredBody;
  ++m_mapReceived[code];
  CJsonLine json(OutputWanted());
  json.Str("dir", "in").Int("link", link.nId).Int("code", code).Str("name", CodeName(code)).Int("size", size);
  if (headerLength != HEADER_LENGTH) json.Int("headerLength", headerLength);
  if (discarded) {
    Emit(json.Bool("discarded", true).Done());
    return;
  }
  const size_t expected = ClientPacketSize(code);
  if (expected != size) {
    // Unknown code, a code only the server sends, or a wrong size: shown, not answered.
    if (expected != 0) json.Int("expected", expected);
    Emit(json.Done());
    return;
  }
  AddFields(json, code, packet, size);
  Emit(json.Done());
  switch (code) {
    case C_LOGIN: AnswerLogin(link, packet); break;
    case C_LOGOUT: AnswerLogout(link, packet); break;
    case C_GET_RECORD_CALLID: AnswerGetCallID(link, packet); break;
    default: break;  // information, selection and keep-alive get no answer
  }
}

// Counts the link in m_mapLoggedIn (delta +1) or takes it out (-1); nothing
// when the link is not logged in.
void COrvSim::IndexLogin(const SLink& link, int delta) {
  if (!link.bLoggedIn) return;
  auto aidIt = m_mapLoggedIn.find(link.strAID);
  if (delta > 0) {
    if (aidIt == m_mapLoggedIn.end()) aidIt = m_mapLoggedIn.emplace(link.strAID, std::unordered_map<std::string, int>()).first;
    aidIt->second[link.strExtNo] += delta;
    return;
  }
  if (aidIt == m_mapLoggedIn.end()) return;
  auto extIt = aidIt->second.find(link.strExtNo);
  if (extIt == aidIt->second.end()) return;
  extIt->second += delta;
  if (extIt->second <= 0) aidIt->second.erase(extIt);
  if (aidIt->second.empty()) m_mapLoggedIn.erase(aidIt);
}

// True when a link other than `link` is logged in with `aid` and an extension
// other than `ext`.
bool COrvSim::LoggedInElsewhere(const SLink& link, const std::string& aid, const std::string& ext) const {
  auto aidIt = m_mapLoggedIn.find(aid);
  if (aidIt == m_mapLoggedIn.end()) return false;
  const auto& exts = aidIt->second;
  const size_t others = exts.size() - (exts.count(ext) != 0 ? 1 : 0);
  if (others == 0) return false;
  if (others >= 2) return true;
  // One other extension: it does not count when this link is its only holder.
  if (link.bLoggedIn && link.strAID == aid && link.strExtNo != ext) {
    auto own = exts.find(link.strExtNo);
    return own != exts.end() && own->second > 1;
  }
  return true;
}

void COrvSim::AnswerLogin(SLink& link, const uint8_t* packet) {
  if (m_bMuteLogins) return;  // a server that never answers: the client's time-out is watched
  const std::string ext = FieldText(packet + layout::LOGIN_EXTNO, W_EXTNO);
  const std::string tenant = FieldText(packet + layout::LOGIN_TENANT, W_TENANT);
  const std::string aid = FieldText(packet + layout::LOGIN_AID, W_AID);
  const std::string pwd = FieldText(packet + layout::LOGIN_PWD, W_PWD);

  uint16_t result = 0;
  uint16_t recordType = 0;
  auto acc = std::find_if(m_vecAccounts.begin(), m_vecAccounts.end(),
                          [&](const SOrvAccount& a) { return a.strAID == aid; });
  if (acc == m_vecAccounts.end()) {
    result = 0;
  } else if (acc->nForcedResult >= 0) {
    result = static_cast<uint16_t>(acc->nForcedResult);
  } else if (acc->strPWD != pwd) {
    result = 1;
  } else if (LoggedInElsewhere(link, aid, ext)) {
    // Main and sub links log in with the same AID and extension.
    result = 2;
  } else if (acc->strTenant != tenant) {
    result = 6;
  } else if (!acc->vecExtensions.empty() &&
             std::find(acc->vecExtensions.begin(), acc->vecExtensions.end(), ext) == acc->vecExtensions.end()) {
    result = 7;
  } else {
    result = 3;
  }
  if (result == 3) {
    recordType = acc->nRecordType;
    IndexLogin(link, -1);
    link.bLoggedIn = true;
    link.strAID = aid;
    link.strExtNo = ext;
    link.strTenant = tenant;
    IndexLogin(link, +1);
  }
  uint8_t buf[SIZE_LOGIN_RESULT] = {};
  BuildHeader(buf, LEAD_DEFAULT, C_LOGIN_RESULT, sizeof(buf));
  PutU16(buf + layout::LOGIN_RESULT_CODE, result);
  PutU16(buf + layout::LOGIN_RESULT_RECTYPE, recordType);
  SendPacket(link, buf, sizeof(buf), false);
}

void COrvSim::AnswerLogout(SLink& link, const uint8_t* packet) {
  const std::string aid = FieldText(packet + layout::LOGOUT_AID, W_AID);
  int flag = link.bLoggedIn ? 1 : 0;
  for (const SOrvAccount& a : m_vecAccounts)
    if (a.strAID == aid && a.nLogoutFlag >= 0) flag = a.nLogoutFlag;
  IndexLogin(link, -1);
  link.bLoggedIn = false;
  uint8_t buf[SIZE_LOGOUT_RESULT] = {};
  BuildHeader(buf, LEAD_DEFAULT, C_LOGOUT_RESULT, sizeof(buf));
  buf[layout::LOGOUT_RESULT_FLAG] = static_cast<uint8_t>(flag);
  SendPacket(link, buf, sizeof(buf), false);
}

std::string COrvSim::NextCallID(const std::string& extNo) {
  const int n = ++m_mapCallCounters[extNo];
  const platform::SLocalTime t = platform::GetLocalTime();
  char date[16];
  ::snprintf(date, sizeof(date), "%04d%02d%02d", t.nYear % 10000, t.nMonth % 100, t.nDay % 100);
  char number[16];
  ::snprintf(number, sizeof(number), "%04d", n);
  return std::string(date) + "-" + extNo + "-" + number;
}

namespace orvsim {
void BuildCallIdResponse(uint8_t (&buf)[SIZE_GET_RECORD_CALLID_RESPONSE], const std::string& callId) {
  ::memset(buf, 0, sizeof(buf));
  BuildHeader(buf, LEAD_DEFAULT, C_GET_RECORD_CALLID_RESPONSE, sizeof(buf));
  PutText(buf + layout::CALLID_RESPONSE_CALLID, W_CALLID, callId.c_str());
}
}  // namespace orvsim

void COrvSim::AnswerGetCallID(SLink& link, const uint8_t* packet) {
  const std::string ext = FieldText(packet + layout::GETCALLID_EXTNO, W_EXTNO);
  uint8_t buf[SIZE_GET_RECORD_CALLID_RESPONSE];
  orvsim::BuildCallIdResponse(buf, NextCallID(ext));
  SendPacket(link, buf, sizeof(buf), false);
}

}  // namespace tessor
