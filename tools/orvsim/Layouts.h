// The message layouts as the simulator sees them: the name of each code, the
// size of each packet a client may send, and the fields printed for each
// code in either direction (name, offset, width, kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessor::orvsim {

const char* CodeName(uint16_t code);

// Total size of a packet the client may send; 0 for codes it never sends.
size_t ClientPacketSize(uint16_t code);

enum class EField { kText, kSecret, kU16, kI16, kU8 };
struct SField {
  const char* pName;
  size_t nOffset;
  size_t nWidth;  // texts only
  EField eKind;
};

// The fields printed for each code, in both directions.
std::vector<SField> FieldsOf(uint16_t code);

// A fixed-width text field as CP949 bytes, up to its first NUL.
std::string FieldText(const uint8_t* field, size_t width);

}  // namespace tessor::orvsim
