#include "brk20etcs/brk20_ctx.h"

#include "brk20etcs/brk20_authinfo.h"
#include "diagnostics/LogReport.h"

CBrk20Ctx::CBrk20Ctx()
    : m_wLangId(GetUserDefaultLangID()),
      m_nAntiDebug(0),
      m_nAllowVm(0),
      m_nAllowRemote(0),
      m_nAllowNotSupportOs(0),
      m_nAllowNotSupportBoard(0),
      m_nAllowStop(0) {}

void CBrk20Ctx::Init(int nMode) {
  CBrk20AuthInfo authInfo;
  if (!authInfo.InitAuthInfo(nMode)) LOG_ERROR("CBrk20Ctx::Init() AuthInfo failed.");

  // Also after a failure: the context returns to the defaults.
  m_wLangId = authInfo.m_wLangId;
  m_strNotiSkinUrl = authInfo.m_strNotiSkinUrl;
  m_strFaqUrl = authInfo.m_strFaqUrl;
  m_strAllowed = authInfo.m_strAllowed;
  m_nAntiDebug = authInfo.m_nAntiDebug;
  m_nAllowVm = authInfo.m_nAllowVm;
  m_nAllowRemote = authInfo.m_nAllowRemote;
  m_nAllowNotSupportOs = authInfo.m_nAllowNotSupportOs;
  m_nAllowNotSupportBoard = authInfo.m_nAllowNotSupportBoard;
  m_nAllowStop = authInfo.m_nAllowStop;
}
