#include "npruntimesdk/TaDomCSSStyleDeclaration.h"

#include <stdio.h>

#include "npruntimesdk/TaDomUtil.h"

namespace {

const unsigned kWhite = 0x00FFFFFF;

unsigned MakeColor(int nRed, int nGreen, int nBlue) {
  return (static_cast<unsigned>(nRed) & 0xFF) | (static_cast<unsigned>(nGreen) & 0xFF) << 8 |
         (static_cast<unsigned>(nBlue) & 0xFF) << 16;
}

}  // namespace

CTaDomCSSStyleDeclaration::CTaDomCSSStyleDeclaration(NPP nppInstance, const CTaNPObjectPtr& opObj)
    : m_nRefCnt(0), m_opObj(opObj), m_nppInstance(nppInstance) {}

CTaDomCSSStyleDeclaration::~CTaDomCSSStyleDeclaration() {}

TA_IMPLEMENT_REFCOUNT(CTaDomCSSStyleDeclaration)

TARESULT CTaDomCSSStyleDeclaration::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  if (iid == IID_IDOMCSSStyleDeclaration)
    return TaAnswerInterface(static_cast<IDOMCSSStyleDeclaration*>(this), ppvObject);
  return TaNoInterface(ppvObject);
}

void CTaDomCSSStyleDeclaration::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opObj);
}

TARESULT CTaDomCSSStyleDeclaration::ReservedStyle2(LPVOID, LPVOID) {
  CheckMembers();
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomCSSStyleDeclaration::ReservedStyle3(LPVOID, LPVOID, LPVOID) {
  CheckMembers();
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomCSSStyleDeclaration::GetFontFamily(CString& strFontFamily) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opObj, "fontFamily", strFontFamily, eTaStringKept);
}

TARESULT CTaDomCSSStyleDeclaration::GetFontSize(int* pnUnitType, int* pnValue) {
  CheckMembers();
  TA_CHECK_OUT(pnUnitType);
  TA_CHECK_OUT(pnValue);
  CString strFontSize;
  if (!TA_SUCCEEDED(
          TaGetStringProperty(m_nppInstance, m_opObj, "fontSize", strFontSize, eTaStringKept)))
    return TA_E_FAIL;
  strFontSize.MakeLower();
  if (strFontSize.Find("px") < 0) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  float fSize = 0;
  sscanf(strFontSize, "%fpx", &fSize);
  const double dRounded = fSize + 0.5;
  // Beyond the integers (or not a number) there is no size to give.
  if (!(dRounded > -2147483649.0 && dRounded < 2147483648.0)) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  *pnValue = static_cast<int>(dRounded);
  *pnUnitType = TA_CSS_PX;
  return TA_OK;
}

BOOL CTaDomCSSStyleDeclaration::ParseColor(CString strColor, unsigned* pColor) {
  strColor.MakeLower();
  int nRgb = strColor.Find("rgb");
  int nHash = strColor.Find('#');
  if (nRgb >= 0) {
    int nRed = 0, nGreen = 0, nBlue = 0;
    float fAlpha = 1;
    LPCSTR pszRgb = static_cast<LPCSTR>(strColor) + nRgb;
    // Browsers of today give rgba(); one without any opacity is transparent.
    if (sscanf(pszRgb, "rgba(%d, %d, %d, %f)", &nRed, &nGreen, &nBlue, &fAlpha) == 4) {
      if (fAlpha == 0) {
        *pColor = kWhite;
        return TRUE;
      }
    } else {
      sscanf(pszRgb, "rgb(%d, %d, %d)", &nRed, &nGreen, &nBlue);
    }
    *pColor = MakeColor(nRed, nGreen, nBlue);
    return TRUE;
  }
  if (nHash >= 0) {
    unsigned nRed = 0, nGreen = 0, nBlue = 0;
    sscanf(static_cast<LPCSTR>(strColor) + nHash, "#%2x%2x%2x", &nRed, &nGreen, &nBlue);
    *pColor = MakeColor(static_cast<int>(nRed), static_cast<int>(nGreen), static_cast<int>(nBlue));
    return TRUE;
  }
  *pColor = kWhite;
  return strColor.Find("transparent") >= 0;
}

TARESULT CTaDomCSSStyleDeclaration::GetColorProperty(const char* szName, unsigned* pColor) {
  CheckMembers();
  TA_CHECK_OUT(pColor);
  CString strColor;
  if (!TA_SUCCEEDED(TaGetStringProperty(m_nppInstance, m_opObj, szName, strColor, eTaStringKept)))
    return TA_E_FAIL;
  if (ParseColor(strColor, pColor)) return TA_OK;
  LOG_ASSERT(FALSE);
  return TA_E_FAIL;
}

TARESULT CTaDomCSSStyleDeclaration::GetBackgroundColor(unsigned* pColor) {
  return GetColorProperty("backgroundColor", pColor);
}

TARESULT CTaDomCSSStyleDeclaration::GetColor(unsigned* pColor) {
  return GetColorProperty("color", pColor);
}

TARESULT CTaDomCSSStyleDeclaration::SetColor(const unsigned* pColor) {
  CheckMembers();
  TA_CHECK_OUT(pColor);
  CString strColor;
  strColor.Format("rgb(%d, %d, %d)", static_cast<int>(*pColor & 0xFF),
                  static_cast<int>(*pColor >> 8 & 0xFF), static_cast<int>(*pColor >> 16 & 0xFF));
  return TaSetProperty(m_nppInstance, m_opObj, "color", strColor, eTaFailWhenAbsent);
}
