#include "testing/browser/Page.h"

#include <algorithm>
#include <cctype>

#include "testing/browser/ScriptedBrowser.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Length in UTF-16 code units, as script counts characters.
int Utf16Length(const std::string& utf8) {
  int n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The byte offset of a UTF-16 position in UTF-8 text (the end for a position past it).
size_t Utf8Offset(const std::string& utf8, int units) {
  size_t i = 0;
  for (int n = 0; i < utf8.size() && n < units; ++n) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const size_t bytes = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (c >= 0xF0) ++n;
    i += bytes;
  }
  return std::min(i, utf8.size());
}

uint32_t CodePoints(const std::string& utf8) {
  uint32_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Placeholders(uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text += "\xE2\x80\xA2";
  return text;
}

bool IsTextControl(const std::string& tag) { return tag == "input" || tag == "textarea"; }
bool IsFormControl(const std::string& tag) {
  return tag == "input" || tag == "textarea" || tag == "select" || tag == "button";
}

CValue ObjectOrNull(CScriptObject* p) { return p ? CValue(p) : CValue::Null(); }

}  // namespace

// --- CCollection -------------------------------------------------------------------------------

CCollection::CCollection(CScriptedBrowser& browser, std::string strLabel, Source source)
    : CScriptObject(browser, std::move(strLabel)), m_source(std::move(source)) {
  DefineProperty("length", [this] { return CValue(static_cast<int>(m_source().size())); });
  DefineMethod("item", [this](const CValues& args) {
    const std::vector<CScriptObject*> items = m_source();
    const int i = args.empty() ? 0 : args[0].Number();
    return i >= 0 && i < static_cast<int>(items.size()) ? CValue(items[i]) : CValue::Null();
  });
  DefineMethod("namedItem", [this](const CValues& args) {
    const std::string name = args.empty() ? "undefined" : args[0].ToText();
    for (CScriptObject* p : m_source()) {
      CElement* e = dynamic_cast<CElement*>(p);
      if (e && (e->Attribute("id") == name || e->Attribute("name") == name)) return CValue(p);
    }
    return CValue::Null();
  });
}

bool CCollection::DynamicGet(const std::string& name, CValue& value) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::vector<CScriptObject*> items = m_source();
  const size_t i = std::stoul(name);
  if (i >= items.size()) return false;
  value = CValue(items[i]);
  return true;
}

// --- CEvent ------------------------------------------------------------------------------------

CEvent::CEvent(CScriptedBrowser& browser, std::string strLabel, std::string strInterface)
    : CScriptObject(browser, std::move(strLabel)) {
  (void)strInterface;
  DefineProperty("type", [this] { return CValue(m_strType); });
  DefineProperty("bubbles", [this] { return CValue(m_bBubbles); });
  DefineProperty("cancelable", [this] { return CValue(m_bCancelable); });
  DefineProperty("defaultPrevented", [this] { return CValue(m_bDefaultPrevented); });
  DefineProperty("target", [this] { return ObjectOrNull(m_pTarget); });
  DefineProperty("currentTarget", [this] { return ObjectOrNull(m_pCurrentTarget); });
  DefineMethod("initEvent", [this](const CValues& args) {
    if (args.empty()) return CValue::ScriptError();
    m_strType = args[0].ToText();
    m_bBubbles = args.size() > 1 && args[1].Truthy();
    m_bCancelable = args.size() > 2 && args[2].Truthy();
    m_bInitialized = true;
    m_bDefaultPrevented = m_bStopped = false;
    return CValue();
  });
  DefineMethod("preventDefault", [this](const CValues&) {
    if (m_bCancelable) m_bDefaultPrevented = true;
    return CValue();
  });
  DefineMethod("stopPropagation", [this](const CValues&) {
    m_bStopped = true;
    return CValue();
  });
}

// --- CElement ----------------------------------------------------------------------------------

CElement::CElement(CPage& page, std::string strTag)
    : CScriptObject(page.Browser(), ""), m_page(page), m_strTag(Lower(std::move(strTag))) {
  UpdateLabel();
  m_pStyle = &page.Browser().Make<CScriptObject>(page.Browser(), Label() + ".style");
  m_pComputedStyle = &page.Browser().Make<CScriptObject>(page.Browser(), Label() + ".computed");
  for (const char* name : {"fontFamily", "fontSize", "backgroundColor", "color"})
    m_pStyle->Define(name, "");
  m_pComputedStyle->Define("fontFamily", "serif")
      .Define("fontSize", "16px")
      .Define("backgroundColor", "transparent")
      .Define("color", "rgb(0, 0, 0)");
  DefineNodeMembers();
  if (IsFormControl(m_strTag)) DefineInputMembers();
  if (IsTextControl(m_strTag)) DefineTextControlMembers();
  if (m_strTag == "form") DefineFormMembers();
}

void CElement::UpdateLabel() {
  std::string id = Attribute("id");
  SetLabel(id.empty() ? m_page.NextLabel(m_strTag) : m_strTag + "#" + id);
}

void CElement::DefineNodeMembers() {
  DefineProperty("tagName", [this] { return CValue(Upper(m_strTag)); });
  DefineProperty("nodeName", [this] { return CValue(Upper(m_strTag)); });
  DefineProperty(
      "id", [this] { return CValue(Attribute("id")); },
      [this](const CValue& v) { SetAttribute("id", v.ToText()); });
  DefineProperty("parentNode", [this] { return ObjectOrNull(m_pParent); });
  DefineProperty("style", [this] { return CValue(m_pStyle); });
  for (const char* name : {"offsetTop", "offsetLeft", "offsetWidth", "offsetHeight", "scrollTop",
                           "scrollLeft", "clientHeight", "clientWidth"})
    Define(name, 0);
  DefineProperty("offsetParent", [this]() -> CValue {
    if (this == &m_page.Body() || !m_pParent) return CValue::Null();
    return CValue(m_page.Body());
  });
  DefineMethod("getAttribute", [this](const CValues& args) {
    const std::string name = Lower(args.empty() ? "undefined" : args[0].ToText());
    return HasAttribute(name) ? CValue(Attribute(name)) : CValue::Null();
  });
  DefineMethod("setAttribute", [this](const CValues& args) {
    if (args.size() < 2) return CValue::ScriptError();
    SetAttribute(Lower(args[0].ToText()), args[1].ToText());
    return CValue();
  });
  DefineMethod("hasAttribute", [this](const CValues& args) {
    return CValue(!args.empty() && HasAttribute(Lower(args[0].ToText())));
  });
  DefineMethod("removeAttribute", [this](const CValues& args) {
    if (args.empty()) return CValue::ScriptError();
    const std::string name = Lower(args[0].ToText());
    std::erase_if(m_attributes, [&](const auto& a) { return a.first == name; });
    return CValue();
  });
  DefineMethod("isSameNode", [this](const CValues& args) {
    return CValue(!args.empty() && args[0].IsObject() && args[0].Object() == Np());
  });
  DefineMethod("appendChild", [this](const CValues& args) {
    CElement* child = args.empty() ? nullptr : dynamic_cast<CElement*>(args[0].PageObject());
    if (!child || child == this) return CValue::ScriptError();
    AppendChild(*child);
    return CValue(child);
  });
  DefineMethod("removeChild", [this](const CValues& args) {
    CElement* child = args.empty() ? nullptr : dynamic_cast<CElement*>(args[0].PageObject());
    if (!child || child->m_pParent != this) return CValue::ScriptError();  // NotFoundError
    child->RemoveFromParent();
    return CValue(child);
  });
  DefineMethod("remove", [this](const CValues&) {
    RemoveFromParent();
    return CValue();
  });
  DefineMethod("addEventListener", [this](const CValues& args) {
    if (args.size() < 2) return CValue::ScriptError();
    if (!args[1].IsObject()) return CValue();
    const bool capture = args.size() > 2 && args[2].Truthy();
    for (const CListener& l : m_listeners)
      if (l.pObject == args[1].Object() && l.strType == args[0].ToText() && l.bCapture == capture)
        return CValue();
    if (!args[1].PageObject()) Browser().Keep(args[1].Object());
    m_listeners.push_back({args[0].ToText(), args[1].Object(), capture, nullptr});
    return CValue();
  });
  DefineMethod("removeEventListener", [this](const CValues& args) {
    if (args.size() < 2) return CValue::ScriptError();
    const bool capture = args.size() > 2 && args[2].Truthy();
    std::erase_if(m_listeners, [&](const CListener& l) {
      return args[1].IsObject() && l.pObject == args[1].Object() && l.strType == args[0].ToText() &&
             l.bCapture == capture;
    });
    return CValue();
  });
  DefineMethod("dispatchEvent", [this](const CValues& args) {
    CEvent* e = args.empty() ? nullptr : dynamic_cast<CEvent*>(args[0].PageObject());
    if (!e || !e->IsInitialized() || e->EventType().empty()) return CValue::ScriptError();
    return CValue(Dispatch(*e));
  });
  DefineMethod("focus", [this](const CValues&) {
    m_page.Focus(this);
    return CValue();
  });
  DefineMethod("blur", [this](const CValues&) {
    if (m_page.ActiveElement() == this) m_page.Focus(nullptr);
    return CValue();
  });
}

void CElement::DefineInputMembers() {
  DefineProperty(
      "name", [this] { return CValue(Attribute("name")); },
      [this](const CValue& v) { SetAttribute("name", v.ToText()); });
  DefineProperty("form", [this] { return ObjectOrNull(Form()); });
  if (m_strTag == "input" || m_strTag == "button")
    DefineProperty(
        "type",
        [this] {
          std::string type = Lower(Attribute("type"));
          return CValue(type.empty() ? (m_strTag == "button" ? "submit" : "text") : type);
        },
        [this](const CValue& v) { SetAttribute("type", v.ToText()); });
  if (m_strTag == "select") Define("value", "");
}

void CElement::DefineTextControlMembers() {
  DefineProperty(
      "value", [this] { return CValue(m_strValue); },
      [this](const CValue& v) { SetValue(v.ToText()); });
  DefineProperty("defaultValue", [this] { return CValue(Attribute("value")); });
  DefineProperty("textLength", [this] { return CValue(Utf16Length(m_strValue)); });
  DefineProperty(
      "maxLength",
      [this] {
        const std::string m = Attribute("maxlength");
        return CValue(m.empty() ? -1 : std::atoi(m.c_str()));
      },
      [this](const CValue& v) { SetAttribute("maxlength", std::to_string(v.Number())); });
  DefineProperty(
      "selectionStart", [this] { return CValue(m_nSelectionStart); },
      [this](const CValue& v) { Select(v.Number(), std::max(v.Number(), m_nSelectionEnd)); });
  DefineProperty(
      "selectionEnd", [this] { return CValue(m_nSelectionEnd); },
      [this](const CValue& v) { Select(std::min(m_nSelectionStart, v.Number()), v.Number()); });
  DefineMethod("setSelectionRange", [this](const CValues& args) {
    if (args.size() < 2) return CValue::ScriptError();
    Select(args[0].Number(), args[1].Number());
    return CValue();
  });
  DefineMethod("select", [this](const CValues&) {
    Select(0, Utf16Length(m_strValue));
    return CValue();
  });
}

void CElement::DefineFormMembers() {
  DefineProperty(
      "name", [this] { return CValue(Attribute("name")); },
      [this](const CValue& v) { SetAttribute("name", v.ToText()); });
  DefineProperty("action", [this] { return CValue(Attribute("action")); });
  CCollection& elements = Browser().Make<CCollection>(Browser(), Label() + ".elements", [this] {
    std::vector<CScriptObject*> controls;
    for (CElement* e : m_page.Elements())
      if (IsFormControl(e->Tag()) && e->Form() == this) controls.push_back(e);
    return controls;
  });
  DefineProperty("elements", [&elements] { return CValue(elements); });
  DefineProperty("length",
                 [&elements] { return CValue(static_cast<int>(elements.Items().size())); });
  DefineMethod("reset", [this](const CValues&) {
    for (CElement* e : m_page.Elements())
      if (IsTextControl(e->Tag()) && e->Form() == this) e->SetValue(e->Attribute("value"));
    return CValue();
  });
  DefineMethod("submit", [](const CValues&) { return CValue(); });
}

CElement& CElement::Add(const std::string& tag, const std::string& id) {
  CElement& child = m_page.CreateElement(tag);
  if (!id.empty()) child.SetAttribute("id", id);
  AppendChild(child);
  return child;
}

CElement& CElement::AddInput(const std::string& name, const std::string& type,
                             const std::string& value) {
  CElement& input = Add("input", name);
  input.SetAttribute("name", name).SetAttribute("type", type).SetAttribute("value", value);
  input.SetValue(value);
  input.Select(0, 0);
  return input;
}

CElement& CElement::AddForm(const std::string& name) {
  CElement& form = Add("form", name);
  form.SetAttribute("name", name);
  return form;
}

CElement& CElement::AddTextArea(const std::string& name, const std::string& value) {
  CElement& area = Add("textarea", name);
  area.SetAttribute("name", name).SetAttribute("value", value);
  area.SetValue(value);
  area.Select(0, 0);
  return area;
}

CElement& CElement::AddSelect(const std::string& name) {
  CElement& select = Add("select", name);
  select.SetAttribute("name", name);
  return select;
}

CElement& CElement::AddButton(const std::string& name) {
  CElement& button = Add("button", name);
  button.SetAttribute("name", name);
  return button;
}

CElement& CElement::AddEmbed(const std::string& type, const std::string& id) {
  CElement& embed = Add("embed", id);
  embed.SetAttribute("type", type);
  return embed;
}

CElement& CElement::AddObject(const std::string& type, const std::string& id) {
  CElement& object = Add("object", id);
  object.SetAttribute("type", type);
  return object;
}

void CElement::AppendChild(CElement& child) {
  for (CElement* p = this; p; p = p->m_pParent)
    if (p == &child) return;  // a node never contains its ancestor
  if (child.m_pParent) std::erase(child.m_pParent->m_children, &child);
  child.m_pParent = this;
  m_children.push_back(&child);
}

void CElement::RemoveFromParent() {
  if (!m_pParent) return;
  std::erase(m_pParent->m_children, this);
  m_pParent = nullptr;
  if (m_page.m_pActiveElement) {
    for (CElement* p = m_page.m_pActiveElement; p; p = p->m_pParent)
      if (p == this) m_page.m_pActiveElement = nullptr;
  }
  std::vector<CPluginInstance*> ending;
  std::function<void(CElement&)> collect = [&](CElement& element) {
    if (element.m_pPlugin && element.m_pPlugin->IsAlive()) ending.push_back(element.m_pPlugin);
    for (CElement* child : element.m_children) collect(*child);
  };
  collect(*this);
  for (CPluginInstance* instance : ending) instance->Destroy();
}

CElement& CElement::SetAttribute(const std::string& name, const std::string& value) {
  const std::string key = Lower(name);
  auto it = std::find_if(m_attributes.begin(), m_attributes.end(),
                         [&](const auto& a) { return a.first == key; });
  if (it == m_attributes.end())
    m_attributes.emplace_back(key, value);
  else
    it->second = value;
  if (key == "id") UpdateLabel();
  return *this;
}

bool CElement::HasAttribute(const std::string& name) const {
  const std::string key = Lower(name);
  return std::any_of(m_attributes.begin(), m_attributes.end(),
                     [&](const auto& a) { return a.first == key; });
}

std::string CElement::Attribute(const std::string& name) const {
  const std::string key = Lower(name);
  for (const auto& a : m_attributes)
    if (a.first == key) return a.second;
  return "";
}

CElement& CElement::SetValue(const std::string& value) {
  if (m_bGuarded) {
    // Taken into the engine at once; the field shows placeholders.
    Edit(0, Utf16Length(m_strValue), value, false);
    return *this;
  }
  m_strValue = value;
  const int n = Utf16Length(m_strValue);
  m_nSelectionStart = m_nSelectionEnd = n;  // the caret goes to the end, as in browsers
  return *this;
}

CElement& CElement::Select(int start, int end) {
  const int n = Utf16Length(m_strValue);
  end = std::clamp(end, 0, n);
  start = std::clamp(start, 0, end);
  m_nSelectionStart = start;
  m_nSelectionEnd = end;
  return *this;
}

void CElement::Guard() {
  m_bGuarded = true;
  m_strValue = Placeholders(CodePoints(m_strValue));
  m_nSelectionStart = m_nSelectionEnd = Utf16Length(m_strValue);
}

void CElement::Unguard() {
  m_bGuarded = false;
  m_strValue.clear();
  m_nSelectionStart = m_nSelectionEnd = 0;
}

void CElement::DispatchNamed(const std::string& type) {
  CEvent& event = m_page.CreateEvent("Event");
  event.m_strType = type;
  event.m_bInitialized = true;
  event.m_bBubbles = true;
  Dispatch(event);
}

void CElement::Edit(int start, int end, const std::string& text, bool bInputEvent) {
  if (m_bGuarded) {
    const uint32_t length =
        static_cast<uint32_t>(Utf16Length(m_strValue) - (end - start)) + CodePoints(text);
    m_strValue = Placeholders(length);
    m_nSelectionStart = m_nSelectionEnd = start + static_cast<int>(CodePoints(text));
    m_page.Browser().Core().DeliverEdit(Np(), static_cast<uint32_t>(start),
                                        static_cast<uint32_t>(end), text, length);
    return;
  }
  const size_t from = Utf8Offset(m_strValue, start), to = Utf8Offset(m_strValue, end);
  m_strValue = m_strValue.substr(0, from) + text + m_strValue.substr(to);
  m_nSelectionStart = m_nSelectionEnd = start + Utf16Length(text);
  if (bInputEvent) DispatchNamed("input");
}

CElement& CElement::Type(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t bytes = Utf8Offset(text.substr(i), 1);
    const std::string ch = text.substr(i, bytes);
    i += bytes;
    if (!m_bGuarded) DispatchNamed("keydown");
    Edit(m_nSelectionStart, m_nSelectionEnd, ch, true);
    if (!m_bGuarded) DispatchNamed("keyup");
  }
  return *this;
}

CElement& CElement::Paste(const std::string& text) {
  Edit(m_nSelectionStart, m_nSelectionEnd, text, true);
  return *this;
}

CElement& CElement::PressKey(const std::string& key) {
  const int n = Utf16Length(m_strValue);
  const bool bCollapsed = m_nSelectionStart == m_nSelectionEnd;
  if (!m_bGuarded) DispatchNamed("keydown");
  if (key == "Backspace") {
    if (!bCollapsed)
      Edit(m_nSelectionStart, m_nSelectionEnd, "", true);
    else if (m_nSelectionStart > 0)
      Edit(m_nSelectionStart - 1, m_nSelectionStart, "", true);
  } else if (key == "Delete") {
    if (!bCollapsed)
      Edit(m_nSelectionStart, m_nSelectionEnd, "", true);
    else if (m_nSelectionEnd < n)
      Edit(m_nSelectionEnd, m_nSelectionEnd + 1, "", true);
  } else if (key == "Home") {
    Select(0, 0);
  } else if (key == "End") {
    Select(n, n);
  } else if (key == "ArrowLeft") {
    const int at = bCollapsed ? std::max(0, m_nSelectionStart - 1) : m_nSelectionStart;
    Select(at, at);
  } else if (key == "ArrowRight") {
    const int at = bCollapsed ? std::min(n, m_nSelectionEnd + 1) : m_nSelectionEnd;
    Select(at, at);
  } else if (key == "SelectAll") {
    Select(0, n);
  }
  if (!m_bGuarded) DispatchNamed("keyup");
  return *this;
}

CElement* CElement::Form() const {
  for (CElement* p = m_pParent; p; p = p->m_pParent)
    if (p->m_strTag == "form") return p;
  return nullptr;
}

void CElement::AddListener(const std::string& type, std::function<void(CEvent&)> listener) {
  m_listeners.push_back({type, nullptr, false, std::move(listener)});
}

int CElement::ListenerCount(const std::string& type) const {
  return static_cast<int>(std::count_if(m_listeners.begin(), m_listeners.end(),
                                        [&](const CListener& l) { return l.strType == type; }));
}

bool CElement::Dispatch(CEvent& event) {
  std::vector<CElement*> path;  // target first
  for (CElement* p = this; p; p = p->m_pParent) path.push_back(p);
  event.m_pTarget = this;
  event.m_bStopped = false;
  auto deliver = [&event](CElement* at, bool capturePhase, bool targetPhase) {
    event.m_pCurrentTarget = at;
    const std::vector<CListener> listeners = at->m_listeners;  // listeners may change them
    for (const CListener& l : listeners) {
      if (l.strType != event.EventType()) continue;
      if (!targetPhase && l.bCapture != capturePhase) continue;
      if (l.native) {
        l.native(event);
      } else if (CScriptObject* page = CScriptObject::FromNp(l.pObject)) {
        page->CallSelf({CValue(event)});
      } else if (l.pObject->_class && l.pObject->_class->invokeDefault) {
        CScriptedBrowser& browser = at->Browser();
        NPVariant arg, result;
        std::string storage;
        browser.ToBrowserVariant(CValue(event), &arg, storage);
        VOID_TO_NPVARIANT(result);
        if (l.pObject->_class->invokeDefault(l.pObject, &arg, 1, &result))
          browser.ReleaseResult(&result);
      }
    }
  };
  for (size_t i = path.size(); i-- > 1 && !event.m_bStopped;) deliver(path[i], true, false);
  if (!event.m_bStopped) deliver(this, false, true);
  if (event.m_bBubbles)
    for (size_t i = 1; i < path.size() && !event.m_bStopped; ++i) deliver(path[i], false, false);
  event.m_pCurrentTarget = nullptr;
  return !event.m_bDefaultPrevented;
}

// --- CPage -------------------------------------------------------------------------------------

CPage::CPage(CScriptedBrowser& browser, std::string strUrl, CPage* pParent)
    : m_browser(browser), m_strUrl(std::move(strUrl)), m_pParent(pParent) {
  const std::string prefix =
      pParent ? "frames[" + std::to_string(pParent->m_frames.size()) + "]." : "";
  m_pWindow = &browser.Make<CScriptObject>(browser, prefix + "window");
  m_pDocument = &browser.Make<CScriptObject>(browser, prefix + "document");
  m_pHistory = &browser.Make<CScriptObject>(browser, prefix + "history");
  m_pFrames = &browser.Make<CCollection>(browser, prefix + "frames", [this] {
    std::vector<CScriptObject*> windows;
    for (CPage* frame : m_frames) windows.push_back(&frame->Window());
    return windows;
  });
  m_pHtml = &CreateElement("html");
  m_pBody = &CreateElement("body");
  m_pHtml->AppendChild(*m_pBody);
  m_history.push_back(m_strUrl);
  DefineWindowMembers(prefix);
  DefineDocumentMembers();
  DefineHistoryMembers();
}

std::string CPage::NextLabel(const std::string& tag) {
  const int n = ++m_labelCounts[tag];
  return n == 1 && (tag == "html" || tag == "body") ? tag : tag + "[" + std::to_string(n) + "]";
}

void CPage::DefineWindowMembers(const std::string& prefix) {
  CScriptObject& w = *m_pWindow;
  w.DefineProperty("document", [this] { return CValue(m_pDocument); });
  w.DefineProperty("window", [this] { return CValue(m_pWindow); });
  w.DefineProperty("self", [this] { return CValue(m_pWindow); });
  w.DefineProperty("parent",
                   [this] { return CValue(m_pParent ? m_pParent->m_pWindow : m_pWindow); });
  w.DefineProperty("top", [this] {
    CPage* top = this;
    while (top->m_pParent) top = top->m_pParent;
    return CValue(top->m_pWindow);
  });
  w.DefineProperty("frames", [this] { return CValue(m_pFrames); });
  w.DefineProperty("length", [this] { return CValue(static_cast<int>(m_frames.size())); });
  w.DefineProperty("history", [this] { return CValue(m_pHistory); });
  // The page's own address: unlike document.URL, page script cannot redefine it.
  CScriptObject& location = m_browser.Make<CScriptObject>(m_browser, prefix + "location");
  location.DefineProperty("href", [this] { return CValue(m_strUrl); });
  w.DefineProperty("location", [&location] { return CValue(location); });
  CScriptObject& navigator = m_browser.Make<CScriptObject>(m_browser, "navigator");
  navigator.DefineProperty("userAgent", [this] { return CValue(m_browser.GetUserAgent()); });
  w.DefineProperty("navigator", [&navigator] { return CValue(navigator); });
  w.DefineMethod("focus", [](const CValues&) { return CValue(); });
  w.DefineMethod("blur", [](const CValues&) { return CValue(); });
  w.DefineMethod("getComputedStyle", [](const CValues& args) {
    CElement* e = args.empty() ? nullptr : dynamic_cast<CElement*>(args[0].PageObject());
    return e ? CValue(e->ComputedStyle()) : CValue::ScriptError();
  });
}

void CPage::DefineDocumentMembers() {
  CScriptObject& d = *m_pDocument;
  d.DefineProperty("URL", [this] { return CValue(m_strUrl); });
  d.DefineProperty(
      "title", [this] { return CValue(m_strTitle); },
      [this](const CValue& v) { m_strTitle = v.ToText(); });
  d.DefineProperty(
      "cookie", [this] { return CValue(Cookie()); },
      [this](const CValue& v) { SetCookie(v.ToText()); });
  d.DefineProperty("body", [this] { return CValue(m_pBody); });
  d.DefineProperty("documentElement", [this] { return CValue(m_pHtml); });
  d.DefineProperty("defaultView", [this] { return CValue(m_pWindow); });
  d.DefineProperty("activeElement",
                   [this] { return CValue(m_pActiveElement ? m_pActiveElement : m_pBody); });
  d.DefineMethod("hasFocus", [](const CValues&) { return CValue(true); });
  d.DefineMethod("createElement", [this](const CValues& args) {
    if (args.empty()) return CValue::ScriptError();
    return CValue(CreateElement(args[0].ToText()));
  });
  d.DefineMethod("getElementById", [this](const CValues& args) {
    return ObjectOrNull(args.empty() ? nullptr : ElementById(args[0].ToText()));
  });
  d.DefineMethod("getElementsByTagName", [this](const CValues& args) {
    const std::string tag = Lower(args.empty() ? "undefined" : args[0].ToText());
    return CValue(m_browser.Make<CCollection>(
        m_browser, "document.getElementsByTagName(" + tag + ")", [this, tag] {
          std::vector<CScriptObject*> list;
          for (CElement* e : Elements())
            if (tag == "*" || e->Tag() == tag) list.push_back(e);
          return list;
        }));
  });
  d.DefineMethod("createEvent", [this](const CValues& args) {
    static const char* const known[] = {"event",       "events",        "htmlevents",
                                        "uievent",     "uievents",      "mouseevent",
                                        "mouseevents", "keyboardevent", "keyevents"};
    const std::string name = Lower(args.empty() ? "" : args[0].ToText());
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; }))
      return CValue::ScriptError();
    return CValue(CreateEvent(args[0].ToText()));
  });
}

void CPage::DefineHistoryMembers() {
  CScriptObject& h = *m_pHistory;
  h.DefineProperty("length", [this] { return CValue(static_cast<int>(m_history.size())); });
  for (const char* name : {"back", "forward", "go"})
    h.DefineMethod(name, [](const CValues&) { return CValue(); });
  if (m_browser.GetUserAgent().find("Opera") != std::string::npos)
    h.Define("navigationMode", "automatic");
}

CPage& CPage::SetTitle(const std::string& title) {
  m_strTitle = title;
  return *this;
}

std::string CPage::Cookie() const {
  std::string text;
  for (const auto& [name, value] : m_cookies) {
    if (!text.empty()) text += "; ";
    text += name.empty() ? value : name + "=" + value;
  }
  return text;
}

CPage& CPage::SetCookie(const std::string& cookie) {
  const std::string pair = cookie.substr(0, cookie.find(';'));
  const size_t eq = pair.find('=');
  const std::string name = eq == std::string::npos ? "" : Trim(pair.substr(0, eq));
  const std::string value = Trim(eq == std::string::npos ? pair : pair.substr(eq + 1));
  for (auto& c : m_cookies)
    if (c.first == name) {
      c.second = value;
      return *this;
    }
  m_cookies.emplace_back(name, value);
  return *this;
}

CPage& CPage::AddFrame(const std::string& url) {
  m_browser.m_pages.push_back(std::make_unique<CPage>(m_browser, url, this));
  CPage& frame = *m_browser.m_pages.back();
  m_frames.push_back(&frame);
  m_pBody->Add("iframe");
  return frame;
}

std::vector<CElement*> CPage::Elements() const {
  std::vector<CElement*> all;
  std::function<void(CElement*)> walk = [&](CElement* e) {
    all.push_back(e);
    for (CElement* c : e->Children()) walk(c);
  };
  walk(m_pHtml);
  return all;
}

CElement* CPage::ElementById(const std::string& id) const {
  for (CElement* e : Elements())
    if (e->Attribute("id") == id) return e;
  return nullptr;
}

CElement& CPage::CreateElement(const std::string& tag) {
  return m_browser.Make<CElement>(*this, tag);
}

CEvent& CPage::CreateEvent(const std::string& eventInterface) {
  return m_browser.Make<CEvent>(m_browser, "event:" + eventInterface, eventInterface);
}

CPage& CPage::DefineFunction(const std::string& name, std::function<void(CPage&)> function) {
  m_pWindow->DefineMethod(name, [this, function](const CValues&) {
    function(*this);
    return CValue();
  });
  return *this;
}

bool CPage::RunScript(const std::string& script) {
  std::string code = Trim(script);
  if (code.rfind("javascript:", 0) == 0) code = Trim(code.substr(11));
  if (!code.empty() && code.back() == ';') code = Trim(code.substr(0, code.size() - 1));
  const size_t paren = code.find('(');
  const std::string name = Trim(code.substr(0, paren));
  if (paren == std::string::npos || code.back() != ')' || name.empty()) {
    m_scriptErrors.push_back("SyntaxError: " + script);
    return false;
  }
  if (!m_pWindow->HasMethod(name)) {
    m_scriptErrors.push_back("ReferenceError: " + name + " is not defined");
    return false;
  }
  if (m_pWindow->Call(name).IsScriptError()) {
    m_scriptErrors.push_back("Error in " + name);
    return false;
  }
  return true;
}

CPluginInstance& CPage::NewInstance() {
  m_browser.m_instances.push_back(std::make_unique<CPluginInstance>(m_browser, *this, nullptr));
  return *m_browser.m_instances.back();
}

CPluginInstance& CPage::Embed(const std::string& mimeType,
                              const std::vector<std::pair<std::string, std::string>>& attributes) {
  CElement& embed = m_pBody->Add("embed");
  embed.SetAttribute("type", mimeType);
  for (const auto& [name, value] : attributes) embed.SetAttribute(name, value);
  m_browser.m_instances.push_back(std::make_unique<CPluginInstance>(m_browser, *this, &embed));
  CPluginInstance& instance = *m_browser.m_instances.back();
  embed.m_pPlugin = &instance;
  std::vector<std::string> argn, argv;
  for (const auto& a : embed.m_attributes) {
    argn.push_back(a.first);
    argv.push_back(a.second);
  }
  m_browser.m_core.NewInstance(instance.Core(), mimeType, std::move(argn), std::move(argv));
  return instance;
}
