// The simulator's output: one JSON object per line, keys in the order they
// were added, for every packet and link event. Internal to tools/orvsim/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The declarations alone: only JsonOutput.cpp builds JSON.
#include <nlohmann/json_fwd.hpp>

namespace tessor::orvsim {

// Builds one JSON line. Texts go in as UTF-8; bytes that are not UTF-8 come
// out as U+FFFD rather than stopping the line. A line made with bOn false
// (nobody reads the output) costs nothing and comes out empty.
class CJsonLine {
 public:
  explicit CJsonLine(bool bOn = true);
  ~CJsonLine();
  CJsonLine(const CJsonLine&) = delete;
  CJsonLine& operator=(const CJsonLine&) = delete;
  bool On() const { return m_bOn; }
  CJsonLine& Str(const char* key, const std::string& utf8);
  CJsonLine& Text(const char* key, const std::string& cp949);  // CP949 in, UTF-8 out
  CJsonLine& Int(const char* key, long long v);
  CJsonLine& Bool(const char* key, bool v);
  std::string Done() const;

 private:
  bool m_bOn;
  std::unique_ptr<nlohmann::ordered_json> m_pJson;  // null when off
};

// A JSON string value with its quotes, from UTF-8.
std::string JsonString(const std::string& utf8);

// Adds the fields of the packet's code (Layouts.h) that fit in len bytes;
// a password is never printed.
void AddFields(CJsonLine& json, uint16_t code, const uint8_t* packet, size_t len);

// Lower-case hex of n bytes, no separators.
std::string ToHex(const uint8_t* p, size_t n);

}  // namespace tessor::orvsim
