#include "npruntimesdk/TaGenericElement.h"

#include "npruntimesdk/TaDomCSSStyleDeclaration.h"
#include "npruntimesdk/TaDomNode.h"
#include "npruntimesdk/TaDomUtil.h"

CTaGenericElement::CTaGenericElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj)
    : m_opElementObj(opElementObj), m_nppInstance(nppInstance) {}

CTaGenericElement::~CTaGenericElement() {}

void CTaGenericElement::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opElementObj);
}

TARESULT CTaGenericElement::GetDummy(CString& strDummy) {
  CheckMembers();
  strDummy = "GetDummy";
  return TA_OK;
}

BOOL CTaGenericElement::TakeNodeObject(IDOMNode* pNode, CTaNPObjectPtr& opNode) {
  if (pNode) {
    const TARESULT rv = pNode->GetNodeObject(opNode);
    LOG_ASSERT(TA_SUCCEEDED(rv));
  }
  // A plain node wrapper has no scripting object to give.
  LOG_ASSERT(opNode);
  return opNode.IsValid();
}

TARESULT CTaGenericElement::IsSameNode(IDOMNode* other, BOOL* _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  LOG_ASSERT(other);
  CTaArgs args;
  CTaVariant result;
  CTaNPObjectPtr opNode;
  if (!TakeNodeObject(other, opNode)) {
    *_retval = FALSE;
    return TA_E_FAIL;
  }
  NPIdentifier id;
  if (!TaHasMethod(m_nppInstance, m_opElementObj, "isSameNode", id)) return TA_E_FAIL;
  args.Object(opNode);
  const ETaAccess eAccess = TaInvokeMethod(m_nppInstance, m_opElementObj, id, args, result);
  if (eAccess == eTaAccessDone && result.ToBool(*_retval)) return TA_OK;
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);  // not a bool
  *_retval = FALSE;
  return TA_E_FAIL;
}

TARESULT CTaGenericElement::GetNodeObject(CTaNPObjectPtr& opNode) {
  CheckMembers();
  opNode.Release();
  opNode = m_opElementObj;
  return TA_OK;
}

TARESULT CTaGenericElement::GetNodeName(CString& strNodeName) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opElementObj, "nodeName", strNodeName, eTaStringKept);
}

TARESULT CTaGenericElement::AppendChild(IDOMNode* newChild, IDOMNode** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  LOG_ASSERT(newChild);
  CTaArgs args;
  CTaVariant result;
  CTaNPObjectPtr opNode;
  if (!TakeNodeObject(newChild, opNode)) {
    *_retval = NULL;
    return TA_E_FAIL;
  }
  NPIdentifier id;
  if (!TaHasMethod(m_nppInstance, m_opElementObj, "appendChild", id)) return TA_E_FAIL;
  args.Object(opNode);
  const ETaAccess eAccess = TaInvokeMethod(m_nppInstance, m_opElementObj, id, args, result);
  if (eAccess == eTaAccessDone && result.ToObject())
    return TaHandOutWrapper<CTaDomNode>(m_nppInstance, result.ToObject(), _retval, "*_retval");
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);
  *_retval = NULL;
  return TA_E_FAIL;
}

TARESULT CTaGenericElement::GetElementObject(CTaNPObjectPtr& opElement) {
  return GetNodeObject(opElement);
}

TARESULT CTaGenericElement::GetAttribute(const CString& strName, CString& strValue) {
  CheckMembers();
  CTaArgs args;
  args.String(strName);
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opElementObj, "getAttribute", args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  // A missing attribute answers null: an empty value.
  if (eAccess == eTaAccessDone && !result.ToString(strValue)) strValue.Empty();
  return TA_OK;
}

TARESULT CTaGenericElement::SetAttribute(const CString& strName, const CString& strValue) {
  CheckMembers();
  CTaArgs args;
  args.String(strName).String(strValue);
  CTaVariant result;
  return TaInvoke(m_nppInstance, m_opElementObj, "setAttribute", args, result) == eTaAccessDone
             ? TA_OK
             : TA_E_FAIL;
}

TARESULT CTaGenericElement::AddEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                                             BOOL useCapture) {
  CheckMembers();
  CTaArgs args;
  args.String(strType).Object(listener).Bool(useCapture);
  CTaVariant result;
  return TaInvoke(m_nppInstance, m_opElementObj, "addEventListener", args, result) == eTaAccessDone
             ? TA_OK
             : TA_E_FAIL;
}

TARESULT CTaGenericElement::RemoveEventListener(const CString& strType,
                                                const CTaNPObjectPtr& listener, BOOL useCapture) {
  CheckMembers();
  CTaArgs args;
  args.String(strType).Object(listener).Bool(useCapture);
  CTaVariant result;
  return TaInvoke(m_nppInstance, m_opElementObj, "removeEventListener", args, result,
                  eTaQuietAbsent) == eTaAccessDone
             ? TA_OK
             : TA_E_FAIL;
}

TARESULT CTaGenericElement::DispatchEvent(IDOMEvent* event, BOOL* _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  CTaVariant result;
  CTaNPObjectPtr opEvent;
  NPIdentifier id;
  if (!TaHasMethod(m_nppInstance, m_opElementObj, "dispatchEvent", id)) return TA_E_FAIL;
  LOG_ASSERT(event);
  if (event) {
    const TARESULT rv = event->GetEventObject(opEvent);
    LOG_ASSERT(TA_SUCCEEDED(rv));
  }
  if (!opEvent) {
    LOG_ASSERT(opEvent);
    *_retval = FALSE;
    return TA_E_FAIL;
  }
  args.Object(opEvent);
  if (TaInvokeMethod(m_nppInstance, m_opElementObj, id, args, result) != eTaAccessDone) {
    *_retval = FALSE;
    return TA_E_FAIL;
  }
  if (!result.ToBool(*_retval)) {
    LOG_ASSERT(FALSE);
    *_retval = FALSE;
  }
  return TA_OK;
}

TARESULT CTaGenericElement::GetStyle(IDOMCSSStyleDeclaration** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomCSSStyleDeclaration>(
      m_nppInstance, m_opElementObj, "style", _retval, "pDomCssStyleDec", eTaWrongTypeNull);
}
