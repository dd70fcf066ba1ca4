// The simulator's JSON lines (see JsonOutput.h) and how they reach the
// output function: queued under m_lock, handed over in order under
// m_outputLock.
#include "tools/orvsim/JsonOutput.h"

#include <nlohmann/json.hpp>

#include "link/Protocol.h"
#include "platform/CodePage.h"
#include "tools/orvsim/Layouts.h"
#include "tools/orvsim/OrvSim.h"

namespace tessor {

namespace {

// Set while this thread hands lines to the output function, so that a
// command issued from inside it does not try to flush again.
thread_local bool t_bInOutput = false;

}  // namespace

namespace orvsim {

CJsonLine::CJsonLine(bool bOn)
    : m_bOn(bOn), m_pJson(bOn ? std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object()) : nullptr) {}

CJsonLine::~CJsonLine() = default;

CJsonLine& CJsonLine::Str(const char* key, const std::string& utf8) {
  if (m_bOn) (*m_pJson)[key] = utf8;
  return *this;
}

CJsonLine& CJsonLine::Int(const char* key, long long v) {
  if (m_bOn) (*m_pJson)[key] = v;
  return *this;
}

CJsonLine& CJsonLine::Bool(const char* key, bool v) {
  if (m_bOn) (*m_pJson)[key] = v;
  return *this;
}

CJsonLine& CJsonLine::Text(const char* key, const std::string& cp949) {
  return m_bOn ? Str(key, platform::Cp949ToUtf8(cp949)) : *this;
}

std::string CJsonLine::Done() const {
  if (!m_bOn) return std::string();
  return m_pJson->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string JsonString(const std::string& utf8) {
  return nlohmann::ordered_json(utf8).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AddFields(CJsonLine& json, uint16_t code, const uint8_t* packet, size_t len) {
  if (!json.On()) return;
  for (const SField& f : FieldsOf(code)) {
    const size_t need = f.eKind == EField::kU8 ? 1 : f.eKind == EField::kU16 || f.eKind == EField::kI16 ? 2 : f.nWidth;
    if (f.nOffset + need > len) continue;
    const uint8_t* p = packet + f.nOffset;
    switch (f.eKind) {
      case EField::kSecret: json.Str(f.pName, "****"); break;  // never print a password
      case EField::kText: json.Text(f.pName, FieldText(p, f.nWidth)); break;
      case EField::kU16: json.Int(f.pName, GetU16(p)); break;
      case EField::kI16: json.Int(f.pName, static_cast<int16_t>(GetU16(p))); break;
      case EField::kU8: json.Int(f.pName, p[0]); break;
    }
  }
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace orvsim

std::string COrvSim::JsonEscape(const std::string& utf8) {
  const std::string quoted = orvsim::JsonString(utf8);
  return quoted.substr(1, quoted.size() - 2);
}

// Caller holds m_lock. An empty line is one nobody was to read.
void COrvSim::Emit(std::string line) {
  if (!line.empty()) m_vecPendingOut.push_back(std::move(line));
}

bool COrvSim::OutputWanted() const { return m_bOutputSet.load(std::memory_order_relaxed); }

// Caller holds neither lock.
void COrvSim::FlushOutput() {
  if (t_bInOutput) return;  // the outer flush picks the new lines up
  std::lock_guard<std::mutex> out(m_outputLock);
  t_bInOutput = true;
  for (;;) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      lines.swap(m_vecPendingOut);
    }
    if (lines.empty()) break;
    if (m_fnOutput)
      for (const std::string& line : lines) m_fnOutput(line);
  }
  t_bInOutput = false;
}

}  // namespace tessor
