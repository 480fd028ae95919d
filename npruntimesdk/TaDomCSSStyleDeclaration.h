// A style (inline or computed): font family and size, colours.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

// The only font-size unit handed out: pixels (CSS_PX).
#define TA_CSS_PX 5

class CTaDomCSSStyleDeclaration : public IDOMCSSStyleDeclaration {
 public:
  CTaDomCSSStyleDeclaration(NPP nppInstance, const CTaNPObjectPtr& opObj);
  virtual ~CTaDomCSSStyleDeclaration();

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMCSSStyleDeclaration
  TARESULT ReservedStyle2(LPVOID pReserved1, LPVOID pReserved2) override;
  TARESULT ReservedStyle3(LPVOID pReserved1, LPVOID pReserved2, LPVOID pReserved3) override;
  TARESULT GetFontFamily(CString& strFontFamily) override;
  // "16px" gives unit TA_CSS_PX and 16, rounded half up ("10.5px" gives 11); other units fail.
  TARESULT GetFontSize(int* pnUnitType, int* pnValue) override;
  TARESULT GetBackgroundColor(unsigned* pColor) override;
  TARESULT GetColor(unsigned* pColor) override;
  // Writes "rgb(r, g, b)".
  TARESULT SetColor(const unsigned* pColor) override;

  // A colour text as a COLORREF: "rgb(r, g, b)" and "#rrggbb" (components taken modulo 256,
  // those not read are 0), "transparent" as white; FALSE (and white) for anything else.
  static BOOL ParseColor(CString strColor, unsigned* pColor);

 private:
  void CheckMembers() const;
  TARESULT GetColorProperty(const char* szName, unsigned* pColor);

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opObj;
  NPP m_nppInstance;
};
