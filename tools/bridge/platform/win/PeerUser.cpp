#include "tools/bridge/platform/PeerUser.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace tessor::bridge {

namespace {

struct CHandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using CHandle = std::unique_ptr<void, CHandleCloser>;

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::optional<UserId> SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::string out = Utf8(text);
  ::LocalFree(text);
  if (out.empty()) return std::nullopt;
  return out;
}

// The user SID of a process's token, as text.
std::optional<UserId> TokenUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const CHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(raw, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(raw, ::TokenUser, buf.data(), size, &size)) return std::nullopt;
  return SidText(reinterpret_cast<const TOKEN_USER*>(buf.data())->User.Sid);
}

// The process that owns the TCP endpoint local:localPort connected to
// remote:remotePort (addresses and ports in host order); 0 when the table
// has no such row or does not name the owner (Wine answers 0 for every row).
DWORD OwningProcess(uint32_t local, uint16_t localPort, uint32_t remote, uint16_t remotePort) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the two calls: a few tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buf.resize(size > 0 ? size : sizeof(MIB_TCPTABLE_OWNER_PID));
    size = static_cast<DWORD>(buf.size());
    rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // Ports sit in network order in the low 16 bits of their words.
    if (::ntohl(row.dwLocalAddr) == local && ::ntohs(static_cast<u_short>(row.dwLocalPort)) == localPort &&
        ::ntohl(row.dwRemoteAddr) == remote && ::ntohs(static_cast<u_short>(row.dwRemotePort)) == remotePort)
      return row.dwOwningPid;
  }
  return 0;
}

}  // namespace

std::optional<UserId> PeerUser(uint32_t localAddr, uint16_t localPort, uint32_t peerAddr, uint16_t peerPort) {
  // The peer's socket: its local end is the peer, its remote end the bridge.
  const DWORD pid = OwningProcess(peerAddr, peerPort, localAddr, localPort);
  if (pid == 0) return std::nullopt;  // gone, or the owner is not told: the caller decides
  if (pid == ::GetCurrentProcessId()) return OwnUser();
  // The limited right is granted for other users' processes too, so a
  // process of another user is told apart rather than merely unreadable.
  const CHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return TokenUser(process.get());
}

std::optional<UserId> UserByName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, wide.data(), n);
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use{};
  ::LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return std::nullopt;
  std::vector<unsigned char> sid(sidSize);
  std::wstring domain(domainSize + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, wide.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use))
    return std::nullopt;
  if (use != SidTypeUser) return std::nullopt;  // a group or a machine is no user
  return SidText(sid.data());
}

UserId OwnUser() {
  static const UserId own = TokenUser(::GetCurrentProcess()).value_or(std::string());
  return own;
}

}  // namespace tessor::bridge
