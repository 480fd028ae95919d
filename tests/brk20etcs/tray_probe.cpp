// Runs as a copy of itself (e.g. as brk25tray.exe) and prints what mode 1 finds.
#include <cstdio>

#include "brk20etcs/brk20_authinfo.h"
#include "brk20etcs/brk20_ctx.h"

int main() {
  CBrk20AuthInfo info;
  printf("path=%s\n", static_cast<LPCSTR>(info.GetAuthFilePath(eBrk20PathTray)));
  CBrk20Ctx ctx;
  ctx.Init(eBrk20PathTray);
  printf("allowstop=%d\n", ctx.m_nAllowStop);
  return 0;
}
