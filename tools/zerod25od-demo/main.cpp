// zerod25od-demo: the main job as far as it is built: reports of every level written through
// the real log file from several threads, for zerod25od-log to read back.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/LogReport.h"

int main(int argc, char** argv) {
  if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    puts("usage: zerod25od-demo\nWrites reports of every level to this user's zerod25od log.");
    return 0;
  }
  if (argc > 1) {
    fprintf(stderr, "zerod25od-demo: unexpected argument %s\n", argv[1]);
    return 2;
  }

  printf("log file: %s\n", GetLogSink()->GetPath());
  LOG_EVENT("StartBRK.");
  SetLastError(ERROR_FILE_NOT_FOUND);
  LOG_WARNING("CBrk20AuthInfo::GetAuthInfo() GetFile return 0");
  const void* pCreateDataStruct = NULL;
  SetLastError(0);
  LOG_ASSERT(pCreateDataStruct != NULL);
  LOG_ERROR("CBrk20Ctx::Init() AuthInfo failed.");
  const std::string longMessage(2000, 'x');
  LOG_WARNING("%s", longMessage.c_str());

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([t] { LOG_EVENT("report from worker thread %d", t); });
  for (std::thread& thread : threads) thread.join();
  puts("wrote 8 reports");
  return 0;
}
