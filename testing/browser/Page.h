// A page of the scripted browser: window, document, elements, forms and their collections,
// events, styles, history and frames, answering what a browser's DOM answers.
//
//   CPage& page = browser.OpenPage("https://bank.example/login");
//   page.SetCookie("VUZO=ON");
//   CElement& form = page.Body().AddForm("login");
//   CElement& user = form.AddInput("user", "text", "alice");
//   user.Remove("textLength");          // a browser without that property
//   page.Document().Fail("cookie");     // reading the cookie fails
//   user.DefineProperty("value", [&] {  // a getter that ends the plug-in while it reads
//     embed.RemoveFromParent();
//     return CValue("alice");
//   });
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/browser/ScriptObject.h"

class CPage;
class CElement;
class CPluginInstance;

// A live list of elements (getElementsByTagName, form.elements, window.frames).
class CCollection : public CScriptObject {
 public:
  using Source = std::function<std::vector<CScriptObject*>()>;
  CCollection(CScriptedBrowser& browser, std::string strLabel, Source source);
  std::vector<CScriptObject*> Items() const { return m_source(); }

 protected:
  bool DynamicGet(const std::string& name, CValue& value) override;

 private:
  Source m_source;
};

// A DOM event made by document.createEvent.
class CEvent : public CScriptObject {
 public:
  CEvent(CScriptedBrowser& browser, std::string strLabel, std::string strInterface);
  const std::string& EventType() const { return m_strType; }
  bool IsInitialized() const { return m_bInitialized; }
  bool DefaultPrevented() const { return m_bDefaultPrevented; }
  bool PropagationStopped() const { return m_bStopped; }

 private:
  friend class CElement;
  std::string m_strType;
  bool m_bInitialized = false;
  bool m_bBubbles = false;
  bool m_bCancelable = false;
  bool m_bDefaultPrevented = false;
  bool m_bStopped = false;
  CScriptObject* m_pTarget = nullptr;
  CScriptObject* m_pCurrentTarget = nullptr;
};

// Any element. Members depend on the tag: every element has the node, attribute, event,
// style and metrics members; input fields add value, selection and form; forms add elements
// and reset; object and embed elements answer for the plug-in they hold.
class CElement : public CScriptObject {
 public:
  CElement(CPage& page, std::string strTag);

  CPage& Page() const { return m_page; }
  const std::string& Tag() const { return m_strTag; }  // lower case
  CElement* Parent() const { return m_pParent; }
  const std::vector<CElement*>& Children() const { return m_children; }

  // Building. Each adds a child and returns it.
  CElement& Add(const std::string& tag, const std::string& id = "");
  CElement& AddInput(const std::string& name, const std::string& type = "text",
                     const std::string& value = "");
  CElement& AddForm(const std::string& name);
  CElement& AddTextArea(const std::string& name, const std::string& value = "");
  CElement& AddSelect(const std::string& name);
  CElement& AddButton(const std::string& name);
  CElement& AddEmbed(const std::string& type, const std::string& id = "");
  CElement& AddObject(const std::string& type, const std::string& id = "");
  void AppendChild(CElement& child);
  // Takes the element with everything below it out of its parent, as element.remove() does.
  // The plug-in instances of the object and embed elements taken out end (NPP_Destroy): at
  // once, or after the outermost call into the plug-in when the browser delays that
  // (CScriptedBrowser::SetDelayedDestroy). Page script can do the same with removeChild and
  // remove, also from a getter that the plug-in reads.
  void RemoveFromParent();

  // Attributes (as in the markup).
  CElement& SetAttribute(const std::string& name, const std::string& value);
  bool HasAttribute(const std::string& name) const;
  std::string Attribute(const std::string& name) const;
  std::string Id() const { return Attribute("id"); }

  // Input fields: the value and selection as the page sees them (selection in UTF-16 units).
  // A value set on a guarded field (autofill, page script) goes to the engine and the field
  // shows placeholders.
  const std::string& Value() const { return m_strValue; }
  CElement& SetValue(const std::string& value);
  int SelectionStart() const { return m_nSelectionStart; }
  int SelectionEnd() const { return m_nSelectionEnd; }
  CElement& Select(int start, int end);
  CElement* Form() const;

  // --- Typing, as a user does ---------------------------------------------------------------
  // A field guarded by the keyboard path (its plug-in's engine protects it) sends every edit
  // to the engine and shows one placeholder (U+2022) per character held; the page sees no key
  // or input event of it. Any other field gets the page's key and input events per character.
  bool IsGuarded() const { return m_bGuarded; }
  // Types text at the selection (replacing it).
  CElement& Type(const std::string& text);
  // An editing key: "Backspace", "Delete", "Home", "End", "ArrowLeft", "ArrowRight",
  // "SelectAll".
  CElement& PressKey(const std::string& key);
  // Pastes text from the clipboard at the selection.
  CElement& Paste(const std::string& text);

  // The inline style ("style") and the computed style (window.getComputedStyle).
  CScriptObject& Style() { return *m_pStyle; }
  CScriptObject& ComputedStyle() { return *m_pComputedStyle; }

  // Events: a C++ listener, and dispatching as dispatchEvent does (true unless cancelled).
  void AddListener(const std::string& type, std::function<void(CEvent&)> listener);
  bool Dispatch(CEvent& event);
  // Listeners registered through addEventListener that are still active.
  int ListenerCount(const std::string& type) const;

  // The plug-in instance of an object or embed element created by CPage::Embed.
  CPluginInstance* Plugin() const { return m_pPlugin; }

 private:
  friend class CPage;
  void DefineNodeMembers();
  void DefineInputMembers();
  void DefineFormMembers();
  void DefineTextControlMembers();
  void UpdateLabel();
  friend class CScriptedBrowser;
  // The keyboard path's guard: started, ended, emptied.
  void Guard();
  void Unguard();
  // Replaces [start, end) (UTF-16 units) by text: through the engine when guarded, else with
  // the page's input event when asked.
  void Edit(int start, int end, const std::string& text, bool bInputEvent);
  void DispatchNamed(const std::string& type);

  struct CListener {
    std::string strType;
    NPObject* pObject;  // script listener, or null for a C++ one
    bool bCapture;
    std::function<void(CEvent&)> native;
  };

  CPage& m_page;
  std::string m_strTag;
  CElement* m_pParent = nullptr;
  std::vector<CElement*> m_children;
  std::vector<std::pair<std::string, std::string>> m_attributes;
  std::string m_strValue;
  int m_nSelectionStart = 0;
  int m_nSelectionEnd = 0;
  CScriptObject* m_pStyle = nullptr;
  CScriptObject* m_pComputedStyle = nullptr;
  std::vector<CListener> m_listeners;
  CPluginInstance* m_pPlugin = nullptr;
  bool m_bGuarded = false;
};

// A window with its document and location (href: the page's address). Frames are pages too.
class CPage {
 public:
  CPage(CScriptedBrowser& browser, std::string strUrl, CPage* pParent);
  CPage(const CPage&) = delete;
  CPage& operator=(const CPage&) = delete;

  CScriptedBrowser& Browser() const { return m_browser; }
  CScriptObject& Window() { return *m_pWindow; }
  CScriptObject& Document() { return *m_pDocument; }
  CScriptObject& History() { return *m_pHistory; }
  CElement& Body() { return *m_pBody; }
  CPage* Parent() const { return m_pParent; }

  const std::string& Url() const { return m_strUrl; }
  std::string Title() const { return m_strTitle; }
  CPage& SetTitle(const std::string& title);
  // document.cookie: "a=1; b=2". SetCookie adds or replaces one cookie as a page script does.
  std::string Cookie() const;
  CPage& SetCookie(const std::string& cookie);

  // A frame: a child page in window.frames whose window.parent is this page's window.
  CPage& AddFrame(const std::string& url);
  const std::vector<CPage*>& Frames() const { return m_frames; }

  // Elements of the document in tree order.
  std::vector<CElement*> Elements() const;
  CElement* ElementById(const std::string& id) const;
  CElement* ActiveElement() const { return m_pActiveElement; }
  void Focus(CElement* pElement) { m_pActiveElement = pElement; }
  // Makes a detached element, as document.createElement does.
  CElement& CreateElement(const std::string& tag);
  CEvent& CreateEvent(const std::string& eventInterface);

  // Page scripts: global functions that javascript: addresses and NPN_Evaluate can call.
  CPage& DefineFunction(const std::string& name, std::function<void(CPage&)> function);
  // Runs "javascript:name()" or "name()"; false (and a script error) for anything else.
  bool RunScript(const std::string& script);
  // Script errors, as a browser's console would show them.
  const std::vector<std::string>& ScriptErrors() const { return m_scriptErrors; }

  // Instances. NewInstance gives an instance without a plug-in library behind it (for code
  // that only needs an NPP); Embed adds an EMBED element and creates the plug-in's instance.
  CPluginInstance& NewInstance();
  CPluginInstance& Embed(const std::string& mimeType,
                         const std::vector<std::pair<std::string, std::string>>& attributes = {});

 private:
  friend class CElement;
  std::string NextLabel(const std::string& tag);
  void DefineWindowMembers(const std::string& prefix);
  void DefineDocumentMembers();
  void DefineHistoryMembers();

  CScriptedBrowser& m_browser;
  std::string m_strUrl;
  CPage* m_pParent;
  std::string m_strTitle;
  std::vector<std::pair<std::string, std::string>> m_cookies;
  CScriptObject* m_pWindow = nullptr;
  CScriptObject* m_pDocument = nullptr;
  CScriptObject* m_pHistory = nullptr;
  CScriptObject* m_pFrames = nullptr;
  CElement* m_pHtml = nullptr;
  CElement* m_pBody = nullptr;
  CElement* m_pActiveElement = nullptr;
  std::vector<CPage*> m_frames;
  std::vector<std::string> m_history;
  std::vector<std::string> m_scriptErrors;
  std::map<std::string, int> m_labelCounts;
};
