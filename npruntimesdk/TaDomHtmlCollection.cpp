#include "npruntimesdk/TaDomHtmlCollection.h"

#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaDomNode.h"
#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlCollection::CTaDomHtmlCollection(NPP nppInstance, const CTaNPObjectPtr& opNodeList)
    : m_nRefCnt(0), m_opNodeList(opNodeList), m_nppInstance(nppInstance) {}

CTaDomHtmlCollection::~CTaDomHtmlCollection() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlCollection)

TARESULT CTaDomHtmlCollection::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlCollection* pCollection = this;
  if (iid == IID_IDOMHtmlCollection) return TaAnswerInterface(pCollection, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pCollection, ppvObject);
  return TaNoInterface(ppvObject);
}

void CTaDomHtmlCollection::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opNodeList);
}

TARESULT CTaDomHtmlCollection::GetLength(int* pnLength) {
  CheckMembers();
  TA_CHECK_OUT(pnLength);
  return TaGetNumberProperty(m_nppInstance, m_opNodeList, "length", pnLength);
}

TARESULT CTaDomHtmlCollection::HandOutItem(CTaArgs& args, const char* szMethod,
                                           IDOMNode** _retval) {
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opNodeList, szMethod, args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  *_retval = NULL;
  if (eAccess == eTaAccessFailed) return TA_E_FAIL;
  if (!result.ToObject()) {  // no control with that index or name: null
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  CTaNPObjectPtr opItem(result.ToObject());
  CString strTagName = CTaDomUtil::GetTagName(m_nppInstance, opItem);
  strTagName.MakeLower();
  IDOMHtmlElement* pInput = NULL;
  if (strTagName == "input") {
    if (TA_SUCCEEDED(
            TaHandOutWrapper<CTaDomHtmlInputElement>(m_nppInstance, opItem, &pInput, "*_retval")))
      *_retval = pInput;
  } else {
    TaHandOutWrapper<CTaDomNode>(m_nppInstance, opItem, _retval, "*_retval");
  }
  // A control that no wrapper could be made for gives null, and still TA_OK.
  if (!*_retval) LOG_ASSERT(FALSE);
  return TA_OK;
}

TARESULT CTaDomHtmlCollection::Item(int nIndex, IDOMNode** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.Int(nIndex);
  return HandOutItem(args, "item", _retval);
}

TARESULT CTaDomHtmlCollection::NamedItem(const CString& strName, IDOMNode** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.String(strName);
  return HandOutItem(args, "namedItem", _retval);
}
