// The accounts table: the built-in accounts and the accounts file (format in
// README.md). The login answers that read the table are in Answers.cpp.
#include <fstream>
#include <sstream>

#include "platform/CodePage.h"
#include "tools/orvsim/OrvSim.h"
#include "tools/orvsim/SimLink.h"

namespace tessor {

using orvsim::ParseNumber;
using orvsim::SplitWords;

// Two accounts log in by password, tenant T1 and one extension: A100 with 2001 gets record type 2,
// and A200 with 2002 gets 1. Two more get a fixed result on every login, because AnswerLogin
// checks nForcedResult before the password.
std::vector<SOrvAccount> COrvSim::DefaultAccounts() {
  std::vector<SOrvAccount> v;
  v.push_back({"A100", "1234", "T1", {"2001"}, 2});
  v.push_back({"A200", "5678", "T1", {"2002"}, 1});
  // BUSY and FAIL have no password and an empty extension list; their forced results, 5 and 4,
  // alone decide their logins.
  SOrvAccount busy{"BUSY", "", "T1", {}, 0};
  busy.nForcedResult = 5;
  v.push_back(busy);
  SOrvAccount fail{"FAIL", "", "T1", {}, 0};
  fail.nForcedResult = 4;
  v.push_back(fail);
  return v;
}

// The table is swapped whole under m_lock, which the worker holds while answering, so a login sees
// either the old table or the new one.
void COrvSim::SetAccounts(std::vector<SOrvAccount> accounts) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecAccounts = std::move(accounts);
}

// Lines are parsed into a local vector that is installed only after the last line, so a failure on
// any line leaves the table as it was. For example, "A300 pw T1 3001,3002 2 result=5" gives an
// account whose every login gets 5.
bool COrvSim::LoadAccounts(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  auto fail = [&](int lineNo, const std::string& why) {
    if (error != nullptr) *error = path + ":" + std::to_string(lineNo) + ": " + why;
    return false;
  };
  // "-" stands for an empty text; the file is UTF-8, the table CP949.
  auto text = [](const std::string& word) { return word == "-" ? std::string() : platform::Utf8ToCp949(word); };
  std::vector<SOrvAccount> accounts;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<std::string> w = SplitWords(line);
    // SplitWords yields no empty word, so w[0][0] exists; only a first word starting with '#'
    // marks a comment.
    if (w.empty() || w[0][0] == '#') continue;
    if (w.size() < 5) return fail(lineNo, "expected AID PWD TENANT EXTENSIONS RECTYPE [result=N] [logout=N]");
    SOrvAccount a;
    a.strAID = text(w[0]);
    a.strPWD = text(w[1]);
    a.strTenant = text(w[2]);
    // "*" leaves the list empty, meaning any extension. Empty pieces, as in 2001,,2002, are
    // skipped, but a column of only commas fails.
    if (w[3] != "*") {
      std::istringstream exts(w[3]);
      std::string ext;
      while (std::getline(exts, ext, ','))
        if (!ext.empty()) a.vecExtensions.push_back(text(ext));
      if (a.vecExtensions.empty()) return fail(lineNo, "no extension in '" + w[3] + "'");
    }
    long v = 0;
    if (!ParseNumber(w[4], 0, 65535, &v)) return fail(lineNo, "record type is not 0..65535: " + w[4]);
    a.nRecordType = static_cast<uint16_t>(v);
    // Options may come in any order and a repeated one keeps its last value; an out-of-range value
    // such as logout=300 is reported as an unknown option.
    for (size_t i = 5; i < w.size(); ++i) {
      if (w[i].rfind("result=", 0) == 0 && ParseNumber(w[i].substr(7), 0, 65535, &v)) {
        a.nForcedResult = static_cast<int>(v);
      } else if (w[i].rfind("logout=", 0) == 0 && ParseNumber(w[i].substr(7), 0, 255, &v)) {
        a.nLogoutFlag = static_cast<int>(v);
      } else {
        return fail(lineNo, "unknown option " + w[i]);
      }
    }
    // AIDs are compared after the CP949 conversion, against every account read so far.
    for (const SOrvAccount& other : accounts)
      if (other.strAID == a.strAID) return fail(lineNo, "duplicate AID " + w[0]);
    accounts.push_back(std::move(a));
  }
  SetAccounts(std::move(accounts));
  return true;
}

}  // namespace tessor
