#include "testing/log/LogCapture.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"

namespace {

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &n, NULL) && n > 0) bytes.append(buffer, n);
  CloseHandle(h);
  return bytes;
}

// "[time][p:..][t:..][TAG] file.ext(line) : [LastError(n) : ]message"
std::string MessageOf(const std::string& line) {
  const size_t tag = line.find("] ", line.find("[t:"));
  const size_t at = line.find(") : ", tag == std::string::npos ? 0 : tag);
  if (at == std::string::npos) return line;
  std::string rest = line.substr(at + 4);
  if (rest.rfind("LastError(", 0) == 0) {
    const size_t end = rest.find(") : ");
    if (end != std::string::npos) rest = rest.substr(end + 4);
  }
  return rest;
}

}  // namespace

CLogCapture::CLogCapture() : m_path(GetLogSink()->GetPath()), m_nStartRecords(0) {
  m_nStartRecords = ReadAll(m_path).size();
}

std::vector<std::string> CLogCapture::ReadAll(const std::string& path) {
  return DecodeLogRecords(ReadFileBytes(path)).lines;
}

std::vector<std::string> CLogCapture::Lines() const {
  std::vector<std::string> all = ReadAll(m_path);
  char mine[32];
  _snprintf(mine, sizeof(mine), "[p:%04d]", static_cast<int>(GetCurrentProcessId()));
  std::vector<std::string> lines;
  // A log emptied at its size limit starts again from its first record.
  const size_t start = all.size() >= m_nStartRecords ? m_nStartRecords : 0;
  for (size_t i = start; i < all.size(); ++i)
    if (all[i].find(mine) != std::string::npos) lines.push_back(all[i]);
  return lines;
}

std::vector<std::string> CLogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const std::string& line : Lines()) messages.push_back(MessageOf(line));
  return messages;
}

std::vector<std::string> CLogCapture::Messages(const std::string& tag) const {
  std::vector<std::string> messages;
  const std::string marker = "][" + tag + "] ";
  for (const std::string& line : Lines())
    if (line.find(marker) != std::string::npos) messages.push_back(MessageOf(line));
  return messages;
}

bool CLogCapture::HasMessage(const std::string& message) const {
  const std::vector<std::string> messages = Messages();
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}
