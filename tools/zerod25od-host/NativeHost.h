// The native-messaging host: the browser core over a page that lives in a real browser and is
// reached through the extension (PROTOCOL.md). Page objects are remote: every operation on
// one is a request to the page, answered while the host waits and serves the page's own
// requests meanwhile. Plug-in objects reach the page as handles.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Channel.h"
#include "hostcore/BrowserCore.h"

using json = nlohmann::json;

extern const char* const kMimeType;

// A page object as the plug-in sees it: the page's handle behind a scripting-object header.
struct CRemoteObject : NPObject {
  int64_t nHandle;
};

class CNativeHost : private IBrowserPage {
 public:
  CNativeHost(CChannel& channel, int timeoutMs);
  ~CNativeHost() override;

  NPError LoadPlugin(const std::string& path);
  const std::string& LoadError() const { return m_core.LoadError(); }
  // Serves the page until its end; the exit code.
  int Serve();

 private:
  struct CElementRecord {
    int64_t nElement = 0;  // the element's page handle
    HWND hWnd = nullptr;
  };
  struct CAnswer {
    bool bOk = false;
    json value;
    std::string error;
  };

  // --- Messages ---------------------------------------------------------------------------
  void Handle(const std::string& text);
  json Serve(const std::string& op, const json& request);
  void SendAnswer(const json& id, bool ok, const json& value, const std::string& error);
  // A request to the page, answered while serving the page's requests; ok false on an error
  // answer, a time-out or the page's end.
  CAnswer Ask(json request);
  void Notify(json notice);
  void RunDeferred();

  // --- Values -----------------------------------------------------------------------------
  json ToJson(const NPVariant& variant);
  // A page value as a variant the receiver owns; false for a value without a variant form.
  bool FromJson(const json& value, NPVariant* pVariant);
  NPObject* RemoteObject(int64_t handle);
  json NameOf(NPIdentifier id);
  NPObject* PluginObject(const json& request);
  CCoreInstance* InstanceOfRequest(const json& request);
  json CallResult(bool ok, NPVariant* result);

  // --- The page, as the core asks for it -------------------------------------------------------
  bool IsPageObject(NPObject* pObject) const override;
  bool Invoke(CCoreInstance& inst, NPObject* pObject, NPIdentifier name, const NPVariant* args,
              uint32_t argCount, NPVariant* result) override;
  bool InvokeDefault(CCoreInstance& inst, NPObject* pObject, const NPVariant* args,
                     uint32_t argCount, NPVariant* result) override;
  bool Construct(CCoreInstance& inst, NPObject* pObject, const NPVariant* args, uint32_t argCount,
                 NPVariant* result) override;
  bool GetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   NPVariant* result) override;
  bool SetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   const NPVariant& value) override;
  bool RemoveProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasMethod(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool Enumerate(CCoreInstance& inst, NPObject* pObject, std::vector<NPIdentifier>* pIds) override;
  bool Evaluate(CCoreInstance& inst, NPObject* pObject, const std::string& script,
                NPVariant* result) override;
  void PageObjectUnreferenced(NPObject* pObject) override;
  std::string DescribeObject(NPObject* pObject) const override;
  NPObject* WindowObject(CCoreInstance& inst) override;
  NPObject* ElementObject(CCoreInstance& inst) override;
  void* NetscapeWindow(CCoreInstance& inst) override;
  void RunScript(CCoreInstance& inst, const std::string& address) override;
  void UrlRequest(CCoreInstance& inst, const std::string& method, const std::string& url,
                  const std::string& target, const std::string& body) override;
  bool Cookie(CCoreInstance& inst, const std::string& url, std::string* pCookie) override;
  void Status(CCoreInstance& inst, const std::string& text) override;
  void InstanceEnding(CCoreInstance& inst) override;
  void WakeMainThread() override;
  bool GuardField(CCoreInstance& inst, NPObject* pField, std::string* pValue) override;
  void UnguardField(CCoreInstance& inst, NPObject* pField) override;
  void ResetField(CCoreInstance& inst, NPObject* pField) override;
  // An `input` notice of the page: an edit of a protected field.
  bool Input(const json& request);

  bool Call(json request, NPVariant* result);
  static CElementRecord* Of(CCoreInstance& inst) {
    return static_cast<CElementRecord*>(inst.pPage);
  }

  CChannel& m_channel;
  int m_nTimeoutMs;
  CBrowserCore m_core;
  bool m_bHello = false;
  bool m_bEnd = false;
  std::string m_strUrl, m_strCookie;
  int64_t m_nWindow = 0, m_nDocument = 0;

  int64_t m_nNextRequest = 0;
  std::set<int64_t> m_waiting;
  std::map<int64_t, CAnswer> m_answers;

  std::map<int64_t, CRemoteObject*> m_remote;
  std::map<int64_t, NPObject*> m_pluginByHandle;
  std::map<NPObject*, int64_t> m_handleOf;
  int64_t m_nNextHandle = 0;
  std::map<int64_t, CCoreInstance*> m_byElement;
  std::vector<CCoreInstance*> m_deferredDestroys;
  std::vector<std::unique_ptr<CElementRecord>> m_records;
};
