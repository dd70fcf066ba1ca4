#include <iconv.h>

#include "platform/Native.h"

namespace tessor::platform::native {

namespace {

// One iconv descriptor per thread and direction: opening one costs more
// than converting a short text.
class CConverter {
 public:
  CConverter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
  ~CConverter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(m_cd);
  }
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Converts one unit; answers the bytes written (0 when unmappable).
  size_t One(const char* in, size_t in_len, char* out, size_t out_cap) {
    ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    char* dst = out;
    size_t room = out_cap;
    if (::iconv(m_cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return 0;
    return out_cap - room;
  }

 private:
  iconv_t m_cd;
};

CConverter& ToCp949() {
  thread_local CConverter c("CP949", "UTF-8");
  return c;
}
CConverter& FromCp949() {
  thread_local CConverter c("UTF-8", "CP949");
  return c;
}

}  // namespace

size_t Utf8CharToCp949(const char* utf8, size_t n, char* out, size_t cap) {
  CConverter& cv = ToCp949();
  return cv.Ok() ? cv.One(utf8, n, out, cap) : 0;
}

size_t Cp949PairToUtf8(const char* pair, char* out, size_t cap) {
  CConverter& cv = FromCp949();
  return cv.Ok() ? cv.One(pair, 2, out, cap) : 0;
}

}  // namespace tessor::platform::native
