// tessor-surface: writes or checks the mirrors of the control's surface.
//
//   tessor-surface --write SOURCE_ROOT   rewrite every generated region
//   tessor-surface --check SOURCE_ROOT   exit 1 when one differs (the drift test)
//   tessor-surface --idl                 the type library's dispinterfaces
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tools/gen/Surface.h"

namespace {

using tessor::surface::Regions;

// Reads the whole file in binary mode, so line endings stay as they are; false only when the file
// cannot be opened.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// The first line where two texts part, for the message.
std::string FirstDifference(const std::string& have, const std::string& want) {
  std::istringstream a(have), b(want);
  std::string la, lb;
  // Lines are counted from 1, and a text that runs out first shows as "<end>" in the message.
  for (int n = 1;; ++n) {
    const bool ba = static_cast<bool>(std::getline(a, la)), bb = static_cast<bool>(std::getline(b, lb));
    if (!ba && !bb) return "";
    if (!ba || !bb || la != lb)
      return "line " + std::to_string(n) + ": has \"" + (ba ? la : "<end>") + "\", the tables give \"" +
             (bb ? lb : "<end>") + "\"";
  }
}

// Each file is read once and kept in `files`, so a file with several regions gets them replaced
// one after another on the same text. Returns 2 on an unreadable file or bad markers, 1 when a
// region or hand-kept list disagrees, else 0.
int Run(const std::string& mode, const std::string& root) {
  const auto tables = tessor::surface::BuiltInTables();
  std::map<std::string, std::string> files;  // path -> text after every region of it
  int nFailed = 0;
  for (const auto& r : Regions()) {
    const std::string path = root + "/" + r.szFile;
    // The count test comes first so a second region of the same file works on the already updated
    // text rather than rereading the disk.
    if (files.count(path) == 0 && !ReadFile(path, &files[path])) {
      std::cerr << path << ": cannot be read\n";
      return 2;
    }
    std::string next, error;
    if (!tessor::surface::ReplaceRegion(files[path], r.szName, r.pfnRender(tables), &next, &error)) {
      std::cerr << path << ": " << error << "\n";
      return 2;
    }
    // Only --check counts a region that changed; --write just takes the new text.
    if (next != files[path] && mode == "--check") {
      std::cerr << r.szFile << ": region " << r.szName << " differs from the tables, "
                << FirstDifference(files[path], next) << "\n";
      ++nFailed;
    }
    files[path] = next;
  }
  // The lists kept by hand are only checked, in --check and --write alike.
  for (const auto& h : tessor::surface::HandKept()) {
    std::string text;
    if (!ReadFile(root + "/" + h.szFile, &text)) {
      std::cerr << root << "/" << h.szFile << ": cannot be read\n";
      return 2;
    }
    const std::string problem = h.pfnCheck(tables, text);
    if (!problem.empty()) {
      std::cerr << h.szFile << ": " << h.szWhat << " (kept by hand) disagree with the tables: " << problem << "\n";
      ++nFailed;
    }
  }
  // Hand-kept disagreements do not stop --write: the regions are still written and the exit code
  // is 1.
  if (mode == "--write" && nFailed > 0) std::cerr << "the lists above are kept by hand: edit them\n";
  if (mode == "--check") {
    if (nFailed > 0) std::cerr << "regenerate with: tessor-surface --write <source root>\n";
    return nFailed > 0 ? 1 : 0;
  }
  for (const auto& [path, text] : files) {
    std::string old;
    // The earlier contents are compared so unchanged files are not rewritten; if the read fails
    // `old` stays empty and the file is written.
    ReadFile(path, &old);
    if (old == text) continue;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      std::cerr << path << ": cannot be written\n";
      return 2;
    }
    std::cout << "wrote " << path << "\n";
  }
  return nFailed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments the mode is empty and falls through to the usage message with exit code 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--idl" && argc == 2) {
    std::cout << tessor::surface::RenderIdl(tessor::surface::BuiltInTables());
    return 0;
  }
  if ((mode == "--check" || mode == "--write") && argc == 3) return Run(mode, argv[2]);
  std::cerr << "usage: tessor-surface --check|--write SOURCE_ROOT | --idl\n";
  return 2;
}
