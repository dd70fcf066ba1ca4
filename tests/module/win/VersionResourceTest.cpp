// The version record on tessor.dll and every program, read back as
// Windows reads it (GetFileVersionInfo), from the files beside this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Widens each byte on its own, which is right only for ASCII file names.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring OurFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  // Keeps the executable's folder with its trailing separator; with no separator, npos + 1 wraps
  // to 0 and the folder is empty.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring StringValue(const std::vector<char>& data, const wchar_t* name) {
  void* p = nullptr;
  UINT n = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // Answers "(none)" for a missing or zero-length value, so the failed expectation prints a
  // readable value instead of stopping the test.
  if (!::VerQueryValueW(data.data(), key.c_str(), &p, &n) || n == 0) return L"(none)";
  return std::wstring(static_cast<const wchar_t*>(p));
}

TEST(VersionResource, EveryShippedFileCarriesTheRecord) {
  std::vector<std::string> files;
  std::string list = TESSOR_VERSIONED_FILES;
  // Splits the comma list and skips empty items: "a,,b," gives a and b. The pass that starts at
  // list.size() finds no comma, yields an empty item and breaks.
  for (size_t start = 0; start <= list.size();) {
    const size_t end = list.find(',', start);
    const std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty()) files.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.front(), "tessor.dll");
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const std::wstring path = OurFolder() + Widen(file);
    DWORD handle = 0;
    // A size of 0 means the file has no version resource or could not be read.
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << "no version record";
    std::vector<char> data(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT n = 0;
    // The root path "\\" answers the fixed-size block that holds the numeric versions and the file
    // type.
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x0000001Cu);  // 0.28
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x0000001Cu);
    // Names ending in ".dll" must be VFT_DLL and all others VFT_APP; a name that is only ".dll"
    // fails the size check and counts as an app.
    EXPECT_EQ(fixed->dwFileType, file.size() > 4 && file.substr(file.size() - 4) == ".dll" ? DWORD{VFT_DLL}
                                                                                           : DWORD{VFT_APP});
    EXPECT_EQ(StringValue(data, L"ProductName"), L"Tessor");
    EXPECT_EQ(StringValue(data, L"FileVersion"), L"1.0.0.28");
    EXPECT_EQ(StringValue(data, L"ProductVersion"), L"1.0.0.28");
    // Each file must name itself, so a record copied from another file fails here.
    EXPECT_EQ(StringValue(data, L"OriginalFilename"), Widen(file));
  }
}

}  // namespace
