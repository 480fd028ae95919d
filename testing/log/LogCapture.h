// Reads back the real log: the lines this process wrote since the capture began.
#pragma once

#include <string>
#include <vector>

class CLogCapture {
 public:
  CLogCapture();

  // Lines of this process appended since construction (other processes' lines are skipped).
  std::vector<std::string> Lines() const;
  // Messages of those lines (the text after the last " : ").
  std::vector<std::string> Messages() const;
  // Messages of the lines with the given level tag ("LOG", "WAR", "ASS", "ERR").
  std::vector<std::string> Messages(const std::string& tag) const;
  bool HasMessage(const std::string& message) const;

  static std::vector<std::string> ReadAll(const std::string& path);

 private:
  std::string m_path;
  size_t m_nStartRecords;
};
