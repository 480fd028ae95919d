// The policy context: the settings of the policy file, refilled at every protection start.
// The protection engine reads the context in place, so its layout is a binary interface.
#pragma once

#include <cstddef>
#include <type_traits>

#include <windows.h>

#include "foundation/KesString.h"

class CBrk20Ctx {
 public:
  // The defaults: the user's default language, empty strings, zeros.
  CBrk20Ctx();

  // Fills the context from the policy file of the installation (mode 0: install directory from
  // the registry; mode 1: the tray program's directory). After a failure the context holds the
  // defaults; the log shows what went wrong.
  void Init(int nMode);

  CString GetAllowed() const { return m_strAllowed; }

  WORD m_wLangId;
  CString m_strNotiSkinUrl;
  CString m_strFaqUrl;
  CString m_strAllowed;
  int m_nAntiDebug;
  int m_nAllowVm;
  int m_nAllowRemote;
  int m_nAllowNotSupportOs;
  int m_nAllowNotSupportBoard;
  int m_nAllowStop;
};

// Layout: the language, the three strings from the next pointer boundary on, then the six
// 32-bit integers.
constexpr size_t Brk20AlignUp(size_t nOffset, size_t nAlign) {
  return (nOffset + nAlign - 1) / nAlign * nAlign;
}
static_assert(std::is_standard_layout_v<CBrk20Ctx>, "read in place by the engine");
static_assert(sizeof(int) == 4, "signed 32-bit integers");
static_assert(offsetof(CBrk20Ctx, m_wLangId) == 0);
static_assert(offsetof(CBrk20Ctx, m_strNotiSkinUrl) ==
              Brk20AlignUp(sizeof(WORD), alignof(CString)));
static_assert(offsetof(CBrk20Ctx, m_strFaqUrl) ==
              offsetof(CBrk20Ctx, m_strNotiSkinUrl) + sizeof(CString));
static_assert(offsetof(CBrk20Ctx, m_strAllowed) ==
              offsetof(CBrk20Ctx, m_strFaqUrl) + sizeof(CString));
static_assert(offsetof(CBrk20Ctx, m_nAntiDebug) ==
              offsetof(CBrk20Ctx, m_strAllowed) + sizeof(CString));
static_assert(offsetof(CBrk20Ctx, m_nAllowVm) == offsetof(CBrk20Ctx, m_nAntiDebug) + 4);
static_assert(offsetof(CBrk20Ctx, m_nAllowRemote) == offsetof(CBrk20Ctx, m_nAllowVm) + 4);
static_assert(offsetof(CBrk20Ctx, m_nAllowNotSupportOs) == offsetof(CBrk20Ctx, m_nAllowRemote) + 4);
static_assert(offsetof(CBrk20Ctx, m_nAllowNotSupportBoard) ==
              offsetof(CBrk20Ctx, m_nAllowNotSupportOs) + 4);
static_assert(offsetof(CBrk20Ctx, m_nAllowStop) ==
              offsetof(CBrk20Ctx, m_nAllowNotSupportBoard) + 4);
static_assert(sizeof(CBrk20Ctx) ==
              Brk20AlignUp(offsetof(CBrk20Ctx, m_nAllowStop) + 4, alignof(CBrk20Ctx)));

// The product's 32-bit figures.
static_assert(sizeof(void*) != 4 || sizeof(CBrk20Ctx) == 40, "40-byte context");
static_assert(sizeof(void*) != 4 || (offsetof(CBrk20Ctx, m_strNotiSkinUrl) == 4 &&
                                     offsetof(CBrk20Ctx, m_strFaqUrl) == 8 &&
                                     offsetof(CBrk20Ctx, m_strAllowed) == 12 &&
                                     offsetof(CBrk20Ctx, m_nAntiDebug) == 16 &&
                                     offsetof(CBrk20Ctx, m_nAllowVm) == 20 &&
                                     offsetof(CBrk20Ctx, m_nAllowRemote) == 24 &&
                                     offsetof(CBrk20Ctx, m_nAllowNotSupportOs) == 28 &&
                                     offsetof(CBrk20Ctx, m_nAllowNotSupportBoard) == 32 &&
                                     offsetof(CBrk20Ctx, m_nAllowStop) == 36),
              "offsets of the 32-bit context");
