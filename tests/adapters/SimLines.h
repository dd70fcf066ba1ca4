// The simulator's output lines as an adapter test sees them: added on the
// simulator's thread, counted on the host thread.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace tessor::adaptertest {

class CSimLines {
 public:
  // The simulator's thread.
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(line);
  }
  // Lines holding every one of the parts; any thread.
  size_t Count(std::initializer_list<const char*> parts) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const std::string& line : m_lines) {
      bool all = true;
      for (const char* p : parts) all = all && line.find(p) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }

 private:
  std::mutex m_lock;                // guards m_lines
  std::vector<std::string> m_lines;
};

}  // namespace tessor::adaptertest
