// The simulator's side of one client link, and the small helpers its files
// share. Internal to tools/orvsim/: every field is owned by the worker
// thread (or by the caller of Command/Stop while no worker runs) and read
// by other threads only under COrvSim::m_lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/Protocol.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor {

struct COrvSim::SLink {
  int nId = 0;
  int hSocket = -1;
  std::string strPeer;
  uint16_t nPeerPort = 0;
  bool bStalled = false;
  bool bLoggedIn = false;
  std::string strAID;  // CP949, as logged in
  std::string strExtNo;
  std::string strTenant;
  std::vector<uint8_t> vecRx;  // bytes of packets not yet complete
  size_t nRxStart = 0;
  size_t nDiscard = 0;         // body bytes of an oversized packet still to skip
  std::vector<uint8_t> vecTx;  // bytes the socket did not take yet
  size_t nTxStart = 0;
  uint32_t nEvents = 0;        // what the readiness set watches for this socket (POLL_*)
  std::optional<ECloseReason> eDoom;  // closed at the end of the current step
};

namespace orvsim {

// Words of a command or accounts line, split at white space.
std::vector<std::string> SplitWords(const std::string& line);
// A decimal number in [lo, hi], the whole text; false otherwise.
bool ParseNumber(const std::string& text, long lo, long hi, long* out);

// A call-id answer carrying callId.
void BuildCallIdResponse(uint8_t (&buf)[SIZE_GET_RECORD_CALLID_RESPONSE], const std::string& callId);

}  // namespace orvsim
}  // namespace tessor
