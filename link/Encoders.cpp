// The eleven encoders: build a packet in a stack buffer of its exact size
// and hand it to the link's socket in one send.
#include "common/LastLogin.h"
#include "common/Log.h"
#include "link/ORVInterface.h"
#include "link/Protocol.h"

namespace tessor {

namespace {
// Null arguments become an empty string, so the log's %s and the owner's OnRequestSent always get
// a valid C string.
const char* S(const char* p) { return p != nullptr ? p : ""; }

// N is deduced from the array, so each packet goes out at exactly the size its buffer was declared
// with, with no length to pass by hand.
template <size_t N>
bool SendBuffer(CORVInterface& link, const uint8_t (&buf)[N]) {
  // The answer is whatever the socket's Send reports; nothing is retried here.
  return link.m_socket.Send(buf, N);
}

// A login or log-off: awaited before it goes out (its answer may arrive
// before the send returns), counted as sent only when it went out whole,
// and then told to the owner for the seat's session.
template <size_t N>
bool SendRequest(CORVInterface& link, ERequest e, const uint8_t (&buf)[N], const char* ExtNo, const char* AID,
                 const char* Tenant) {
  // The request is registered before any byte is sent, and its sequence number ties EndRequest and
  // OnRequestSent to this same request.
  const uint64_t nSeq = link.BeginRequest(e);
  const bool bSent = SendBuffer(link, buf);
  // EndRequest runs on both outcomes, with bSent telling whether the packet went out.
  link.EndRequest(nSeq, bSent);
  if (bSent) {
    // If the owner call is empty, the sent request is not reported to anyone.
    CORVInterface::COwnerCall call(link);
    if (call) call.Get()->OnRequestSent(&link, e, nSeq, S(ExtNo), S(AID), S(Tenant));
  }
  return bSent;
}
}  // namespace

bool SendLoginPacket(CORVInterface& link, const char* ExtNo, const char* AID, const char* PWD, const char* Tenant) {
  uint8_t buf[SIZE_LOGIN];
  BuildLogin(buf, ExtNo, AID, PWD, Tenant);
  // The send's outcome reaches only the log: the function answers true either way.
  if (SendRequest(link, ERequest::kLogin, buf, ExtNo, AID, Tenant))
    WriteLog("TENANT(%s), AID(%s), DN(%s) login packet send success", S(Tenant), S(AID), S(ExtNo));
  else
    WriteLog("TENANT(%s), AID(%s), DN(%s) login packet send fail", S(Tenant), S(AID), S(ExtNo));
  // The credentials are stored whether or not the packet went out.
  LastLogin().Store(ExtNo, AID, PWD, Tenant);
  // The second log line is built from this stored snapshot, not from the raw arguments.
  const SLastLogin stored = LastLogin().Snapshot();
  // The password never reaches the log; the packet carries it.
  WriteLog("1- TENANT(%s), AID(%s), PWD(****), DN(%s)", stored.strTENANT.c_str(), stored.strAID.c_str(),
           stored.strDN.c_str());
  return true;
}

bool SendLogoutPacket(CORVInterface& link, const char* ExtNo, const char* AID, const char* Tenant) {
  uint8_t buf[SIZE_LOGOUT];
  BuildLogout(buf, ExtNo, AID, Tenant);
  // SendRequest's result is not used, so callers cannot learn here whether the log-off went out.
  SendRequest(link, ERequest::kLogOff, buf, ExtNo, AID, Tenant);
  return true;
}

bool SendGetCallIDPacket(CORVInterface& link, const char* ExtNo, const char* AID, const char* Tenant) {
  uint8_t buf[SIZE_GET_RECORD_CALLID];
  BuildGetCallID(buf, ExtNo, AID, Tenant);
  return SendBuffer(link, buf);
}

bool SendMarkInfoPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* AID,
                        const char* Tenant) {
  char szTime[W_TIME];
  // The mark time is formatted here, at send time, into a buffer W_TIME wide.
  FormatMarkTime(szTime);
  uint8_t buf[SIZE_MARK_INFO];
  BuildMarkInfo(buf, ExtNo, CallID, AID, Tenant, szTime);
  return SendBuffer(link, buf);
}

bool SendBasicInfoPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* ANI,
                         const char* DNIS, const char* AID, const char* Tenant, int16_t type) {
  uint8_t buf[SIZE_BASIC_INFO];
  BuildBasicInfo(buf, ExtNo, CallID, ANI, DNIS, AID, Tenant, type);
  return SendBuffer(link, buf);
}

bool SendPostInfoPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* start,
                        const char* desc, const char* AID, const char* Tenant) {
  uint8_t buf[SIZE_POST_INFO];
  BuildPostInfo(buf, ExtNo, CallID, start, desc, AID, Tenant);
  return SendBuffer(link, buf);
}

bool SendExtendInfoPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* name,
                          const char* cid, const char* ctel, const char* info1, const char* info2, const char* info3,
                          const char* info4, const char* info5, const char* AID, const char* Tenant) {
  uint8_t buf[SIZE_EXTEND_INFO];
  BuildExtendInfo(buf, ExtNo, CallID, name, cid, ctel, info1, info2, info3, info4, info5, AID, Tenant);
  return SendBuffer(link, buf);
}

void SendKeepAlivePacket(CORVInterface& link) {
  uint8_t buf[SIZE_KEEP_ALIVE];
  BuildKeepAlive(buf);
  // The keep-alive's send result is dropped, so a failed keep-alive is not reported by this
  // function.
  SendBuffer(link, buf);
}

// The three selection packets share one layout and size and differ only in their code, which the
// three wrappers below supply.
static bool SendSelection(CORVInterface& link, uint16_t code, const char* ExtNo, const char* CallID, const char* AID,
                          const char* Tenant) {
  uint8_t buf[SIZE_SELECTION];
  BuildSelection(buf, code, ExtNo, CallID, AID, Tenant);
  return SendBuffer(link, buf);
}

bool SendSelectionRecordPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* AID,
                               const char* Tenant) {
  // C_SET_SELECTION_RECORD: the same selection packet with this code.
  return SendSelection(link, C_SET_SELECTION_RECORD, ExtNo, CallID, AID, Tenant);
}

bool SendStartSelectRecordPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* AID,
                                 const char* Tenant) {
  // C_START_SELECT_RECORD: the same selection packet with this code.
  return SendSelection(link, C_START_SELECT_RECORD, ExtNo, CallID, AID, Tenant);
}

bool SendStopSelectRecordPacket(CORVInterface& link, const char* ExtNo, const char* CallID, const char* AID,
                                const char* Tenant) {
  // C_STOP_SELECT_RECORD: the same selection packet with this code.
  return SendSelection(link, C_STOP_SELECT_RECORD, ExtNo, CallID, AID, Tenant);
}

}  // namespace tessor
