// The scripted browser's own promises: accounting that fails a test, fault injection, a page
// that answers like a browser's DOM, and the main-thread queue.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "testing/browser/ScriptedBrowser.h"

namespace {

// Exercises the scripted browser both ways it can be driven: through the NPN function table, as a
// plug-in would, and through its C++ page objects. Each test builds its own browser on the stack,
// and Npn() looks up the active one at every call, so the helpers below work only while a browser
// is alive. Get and Invoke carry a value across the variant boundary, release what the browser
// handed out and answer ScriptError when the call fails. Tests then compare what the plug-in side
// sees with what the page side holds. Because the browser accounts for references and blocks, a
// test must give back what it takes, or it fails for that alone.
const NPNetscapeFuncs& Npn() { return CScriptedBrowser::Active()->AllFunctions(); }

// Reads a property as a plug-in does. The variant is looked at only after getproperty succeeded,
// since it is uninitialised before that; a failed read becomes ScriptError, which tests can tell
// from a property that is merely void or null.
CValue Get(NPP npp, CScriptObject& object, const char* name) {
  NPVariant v;
  if (!Npn().getproperty(npp, object.Np(), Npn().getstringidentifier(name), &v))
    return CValue::ScriptError();
  // The value is taken out before the release, because releasing frees a string's memory or drops
  // an object's reference.
  CValue value = CValue::FromVariant(v);
  Npn().releasevariantvalue(&v);
  return value;
}

// Takes a bare NPObject, so it can call page objects, events and collections alike. A call that
// fails gives ScriptError, the same convention as Get.
CValue Invoke(NPP npp, NPObject* object, const char* name, const CValues& args = {}) {
  std::vector<NPVariant> variants(args.size());
  // Both vectors get their full size before the loop. Pointers to their elements therefore stay
  // valid until invoke has returned; growing the vectors one by one could move the strings that
  // variants may refer to.
  std::vector<std::string> storage(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    CScriptedBrowser::Active()->ToBrowserVariant(args[i], &variants[i], storage[i]);
  NPVariant v;
  // With no arguments data() may be null, and the count of 0 is what tells the callee that there
  // is nothing to read.
  if (!Npn().invoke(npp, object, Npn().getstringidentifier(name), variants.data(),
                    static_cast<uint32_t>(variants.size()), &v))
    return CValue::ScriptError();
  CValue value = CValue::FromVariant(v);
  Npn().releasevariantvalue(&v);
  return value;
}

// EXPECT_NONFATAL_FAILURE passes only if its block causes exactly one non-fatal failure containing
// the given text. The browser is declared inside the block because a leak can be known only when
// the browser goes away, and that has to happen while failures are being captured.
TEST(ScriptedBrowserTest, ALeakedReferenceOrBlockFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        CScriptedBrowser browser;
        NPP npp = browser.Page().NewInstance().Npp();
        NPObject* window = nullptr;
        Npn().getvalue(npp, NPNVWindowNPObject, &window);  // never released
      },
      "the plug-in holds 1 reference(s) to window");
  // The block of 12 bytes is dropped on purpose. Only the start of the message is matched, so the
  // test does not depend on the block's number.
  EXPECT_NONFATAL_FAILURE(
      {
        CScriptedBrowser browser;
        Npn().memalloc(12);
      },
      "block #");
}

// These are the opposite mistakes to a leak: giving back a reference the plug-in never took, and
// freeing memory that did not come from memalloc.
TEST(ScriptedBrowserTest, AnOverReleaseOrAForeignFreeFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        CScriptedBrowser browser;
        Npn().releaseobject(browser.Page().Document().Np());
      },
      "over-release of document");
  // Releasing a string variant frees its characters, and here they lie in a static array. The
  // length 6 counts "static" without its terminator.
  EXPECT_NONFATAL_FAILURE(
      {
        CScriptedBrowser browser;
        static char text[] = "static";
        NPVariant v;
        STRINGN_TO_NPVARIANT(text, 6, v);
        Npn().releasevariantvalue(&v);
      },
      "not a live NPN_MemAlloc block");
}

// Follows one plug-in object through its references: createobject gives the first,
// addEventListener makes the page take a second, releaseobject leaves the page's alone, and
// Destroy drops that one. Only then may the class's deallocate run, and only once.
TEST(ScriptedBrowserTest, PluginObjectsAreDeallocatedWhenTheLastReferenceGoes) {
  // Static, because the deallocate lambda has to convert to a plain function pointer and so cannot
  // capture a local.
  static int s_deallocated = 0;
  // The class has no allocate function, in which case NPAPI has the browser malloc the object;
  // that is why deallocate uses free and not delete.
  static NPClass s_class = {NP_CLASS_STRUCT_VERSION,
                            nullptr,
                            [](NPObject* p) {
                              ++s_deallocated;
                              free(p);
                            },
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};
  CScriptedBrowser browser;
  CPluginInstance& instance = browser.Page().NewInstance();
  NPObject* listener = Npn().createobject(instance.Npp(), &s_class);
  ASSERT_NE(listener, nullptr);
  CElement& field = browser.Page().Body().AddInput("user");
  EXPECT_EQ(Invoke(instance.Npp(), field.Np(), "addEventListener",
                   {CValue("focus"), CValue(listener), CValue(false)}),
            CValue());
  Npn().releaseobject(listener);  // the page still holds it
  EXPECT_EQ(s_deallocated, 0);
  EXPECT_EQ(field.ListenerCount("focus"), 1);
  instance.Destroy();  // the page lets go of the instance's objects
  EXPECT_EQ(s_deallocated, 1);
  // Asks for the leak list directly, so that a reference still held shows here with its text and
  // not only at the browser's end.
  EXPECT_EQ(browser.Leaks(), std::vector<std::string>{});
}

TEST(ScriptedBrowserTest, FunctionsCanBeRemovedMadeToFailAndCounted) {
  CScriptedBrowser browser;
  // The size of a table that ends with poppopupsenabledstate, as an older browser would offer.
  // Removing invoke nulls that one slot and leaves others such as geturl in place.
  const size_t size = NPN_TABLE_SIZE_THROUGH(poppopupsenabledstate);
  browser.Remove(NpnFunc::invoke).SetVersion(18).SetTableSize(size);
  NPNetscapeFuncs* table = browser.Table();
  EXPECT_EQ(table->size, size);
  EXPECT_EQ(table->version, 18);
  EXPECT_EQ(table->invoke, nullptr);
  EXPECT_NE(table->geturl, nullptr);

  // The numbers mean: let 1 call through, then fail 2. So the first call below succeeds, the
  // second and third return null, and the fourth succeeds again.
  browser.Fail(NpnFunc::getstringidentifier, 1, 2);
  EXPECT_NE(Npn().getstringidentifier("a"), nullptr);
  EXPECT_EQ(Npn().getstringidentifier("a"), nullptr);
  EXPECT_EQ(Npn().getstringidentifier("a"), nullptr);
  EXPECT_NE(Npn().getstringidentifier("a"), nullptr);
  // Failed calls count as well: 1 good, 2 failed and 1 good make 4. The trace likewise records the
  // function's name and its argument.
  EXPECT_EQ(browser.Calls(NpnFunc::getstringidentifier), 4);
  EXPECT_EQ(browser.Trace().back(), "getstringidentifier a");
  // Without numbers the very next call fails, and Heal brings the function back. The block
  // obtained afterwards must be freed, or the browser would report it as a leak.
  browser.Fail(NpnFunc::memalloc);
  EXPECT_EQ(Npn().memalloc(4), nullptr);
  browser.Heal(NpnFunc::memalloc);
  void* p = Npn().memalloc(4);
  EXPECT_NE(p, nullptr);
  Npn().memfree(p);
}

TEST(ScriptedBrowserTest, PageMembersCanBeRemovedOrMadeToFail) {
  CScriptedBrowser browser;
  CPage& page = browser.Page();
  NPP npp = page.NewInstance().Npp();
  // Cookies add up instead of replacing each other, and attributes such as path are not part of
  // what script reads: "VUZO=ON" and "b=2; path=/" read back as "VUZO=ON; b=2".
  page.SetCookie("VUZO=ON").SetCookie("b=2; path=/").SetTitle("Login");
  EXPECT_EQ(Get(npp, page.Document(), "cookie"), CValue("VUZO=ON; b=2"));
  // document.URL can be redefined; the window's location keeps the page's address.
  page.Document().Define("URL", "https://partner.example/");
  EXPECT_EQ(Get(npp, page.Document(), "URL"), CValue("https://partner.example/"));
  const CValue location = Get(npp, page.Window(), "location");
  ASSERT_TRUE(location.IsObject());
  EXPECT_EQ(Get(npp, *location.PageObject(), "href"), CValue("http://localhost/"));
  // Fail and Remove differ in what the plug-in can find out beforehand. A failing member still
  // exists, so hasproperty says true and only the read fails; a removed one is reported as absent.
  page.Document().Fail("cookie");
  EXPECT_TRUE(Npn().hasproperty(npp, page.Document().Np(), Npn().getstringidentifier("cookie")));
  EXPECT_TRUE(Get(npp, page.Document(), "cookie").IsScriptError());
  page.Document().Remove("title");
  EXPECT_FALSE(Npn().hasproperty(npp, page.Document().Np(), Npn().getstringidentifier("title")));
  page.Document().Define("title", 5);  // a title of the wrong type
  EXPECT_EQ(Get(npp, page.Document(), "title"), CValue(5));
  // hasmethod holds for functions only, so URL, a plain string property, is not a method although
  // it exists.
  EXPECT_TRUE(Npn().hasmethod(npp, page.Document().Np(), Npn().getstringidentifier("hasFocus")));
  EXPECT_FALSE(Npn().hasmethod(npp, page.Document().Np(), Npn().getstringidentifier("URL")));
}

// A plug-in whose NPP_SetWindow reads a field's value through the browser, noting whether its
// instance had seen NPP_Destroy by the time the read returned.
struct CReadingPlugin {
  // The plug-in's entry points are plain functions without a context argument, so the test and the
  // plug-in share their state through these statics. The field must be set before SetWindow runs.
  static inline NPNetscapeFuncs* s_pFuncs = nullptr;
  static inline NPObject* s_pField = nullptr;
  static inline int s_nDestroys = 0;
  // Starts at -1, which neither mode of the test expects, so a SetWindow that never ran cannot
  // pass for a result.
  static inline int s_nDestroysSeenInCall = -1;

  static NPError New(NPMIMEType, NPP, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    return NPERR_NO_ERROR;
  }
  static NPError Destroy(NPP, NPSavedData**) {
    ++s_nDestroys;
    return NPERR_NO_ERROR;
  }
  // The read runs the page's getter, and that getter may bring about NPP_Destroy before
  // getproperty returns. The count is therefore copied right after the read, while SetWindow is
  // still on the stack. The variant is released only if the read succeeded.
  static NPError SetWindow(NPP npp, NPWindow*) {
    NPVariant v;
    if (s_pFuncs->getproperty(npp, s_pField, s_pFuncs->getstringidentifier("value"), &v))
      s_pFuncs->releasevariantvalue(&v);
    s_nDestroysSeenInCall = s_nDestroys;
    return NPERR_NO_ERROR;
  }
  static NPError NP_OSCALL GetEntryPoints(NPPluginFuncs* funcs) {
    funcs->newp = New;
    funcs->destroy = Destroy;
    funcs->setwindow = SetWindow;
    return NPERR_NO_ERROR;
  }
  // Keeps the pointer and not a copy, so the calls in SetWindow go through the browser's own
  // table.
  static NPError NP_OSCALL Initialize(NPNetscapeFuncs* funcs) {
    s_pFuncs = funcs;
    return NPERR_NO_ERROR;
  }
  static NPError NP_OSCALL Shutdown() { return NPERR_NO_ERROR; }
};

// Runs the same page twice. At once, the removal destroys the instance inside the getter, so
// SetWindow sees 1 destroy; delayed, Destroy waits until the plug-in's call is over, so SetWindow
// sees 0. By the time SetWindow is back in the test, both modes have counted exactly 1.
TEST(ScriptedBrowserTest, AGetterRemovingThePluginElementEndsTheInstanceAtOnceOrAfterTheCall) {
  for (const bool bDelayed : {false, true}) {
    SCOPED_TRACE(bDelayed ? "delayed" : "at once");
    CScriptedBrowser browser;
    browser.SetDelayedDestroy(bDelayed);
    ASSERT_EQ(browser.AttachPlugin(CReadingPlugin::GetEntryPoints, CReadingPlugin::Initialize,
                                   CReadingPlugin::Shutdown),
              NPERR_NO_ERROR);
    CPage& page = browser.Page();
    CElement& form = page.Body().AddForm("login");
    CElement& field = form.AddInput("user");
    CPluginInstance& instance = page.Embed("application/x-test");
    CElement& embed = *instance.Element();
    // Moves the plug-in's element under the form, so that removing the form takes the plug-in out
    // of the page with it.
    form.AppendChild(embed);
    // The page's getter: removes the form holding the plug-in, as page script would.
    field.DefineProperty("value", [&] {
      // As in the DOM, removeChild returns the removed node. The getter captures locals by
      // reference, which holds because it is called within this pass of the loop.
      EXPECT_EQ(page.Body().Call("removeChild", {form}), CValue(form));
      return CValue("alice");
    });
    CReadingPlugin::s_pField = field.Np();
    // Reset for each pass; otherwise the second would start from the first one's count.
    CReadingPlugin::s_nDestroys = 0;
    EXPECT_EQ(instance.SetWindow(reinterpret_cast<void*>(0x10)), NPERR_NO_ERROR);
    EXPECT_EQ(CReadingPlugin::s_nDestroysSeenInCall, bDelayed ? 0 : 1);
    EXPECT_EQ(CReadingPlugin::s_nDestroys, 1);
    EXPECT_FALSE(instance.IsAlive());
    // Removal detaches the form as a whole. Its children keep their parent, the form itself has
    // none, and the field inside it can no longer be found by id.
    EXPECT_EQ(embed.Get("parentNode"), CValue(form));
    EXPECT_EQ(form.Get("parentNode"), CValue::Null());
    EXPECT_EQ(page.ElementById("user"), nullptr);
    // Removing what is not a child fails; remove() takes an element out of wherever it is.
    EXPECT_TRUE(page.Body().Call("removeChild", {form}).IsScriptError());
    // Works although the form is already outside the document, and leaves the embed as the form's
    // only child.
    EXPECT_EQ(field.Call("remove"), CValue());
    EXPECT_TRUE(form.Children() == std::vector<CElement*>{&embed});
  }
}

TEST(ScriptedBrowserTest, TheDocumentFindsElementsAndAnswersNullForMissingOnes) {
  CScriptedBrowser browser;
  CPage& page = browser.OpenPage("https://bank.example/login");
  NPP npp = page.NewInstance().Npp();
  CElement& form = page.Body().AddForm("login");
  CElement& user = form.AddInput("user", "text", "alice");
  form.AddInput("pass", "password");
  form.AddSelect("country");
  // Placed outside the form on purpose: its form property is null, and it counts among the page's
  // inputs but not among the form's elements.
  page.Body().AddInput("outside");
  NPObject* document = page.Document().Np();
  EXPECT_EQ(Get(npp, page.Document(), "URL"), CValue("https://bank.example/login"));
  EXPECT_EQ(Invoke(npp, document, "getElementById", {CValue("user")}), CValue(user));
  EXPECT_EQ(Invoke(npp, document, "getElementById", {CValue("nobody")}), CValue::Null());
  EXPECT_EQ(Get(npp, user, "form"), CValue(form));
  EXPECT_EQ(Get(npp, *page.ElementById("outside"), "form"), CValue::Null());
  EXPECT_EQ(Get(npp, user, "tagName"), CValue("INPUT"));

  CScriptObject* elements = Get(npp, form, "elements").PageObject();
  ASSERT_NE(elements, nullptr);
  // The three are user, pass and country, so the valid indexes are 0 to 2. Asking for item 3 gives
  // null and not an error.
  EXPECT_EQ(Get(npp, *elements, "length"), CValue(3));
  EXPECT_EQ(Invoke(npp, elements->Np(), "item", {CValue(3)}), CValue::Null());
  EXPECT_EQ(Invoke(npp, elements->Np(), "namedItem", {CValue("country")}),
            CValue(page.ElementById("country")));
  CScriptObject* inputs =
      Invoke(npp, document, "getElementsByTagName", {CValue("INPUT")}).PageObject();
  ASSERT_NE(inputs, nullptr);
  // Also three, but a different set: user, pass and outside. The select is no input.
  EXPECT_EQ(Get(npp, *inputs, "length"), CValue(3));
  // Before anything has the focus, the body is the active element; focus() then moves it to the
  // field.
  EXPECT_EQ(Get(npp, page.Document(), "activeElement"), CValue(page.Body()));
  Invoke(npp, user.Np(), "focus");
  EXPECT_EQ(Get(npp, page.Document(), "activeElement"), CValue(user));
}

TEST(ScriptedBrowserTest, InputFieldsKeepValueAndSelectionLikeABrowser) {
  CScriptedBrowser browser;
  NPP npp = browser.Page().NewInstance().Npp();
  // The two escapes are one character in UTF-8, so these 6 bytes make 5 characters.
  CElement& field = browser.Page().Body().AddInput("user", "text", "h\xC3\xA9llo");
  EXPECT_EQ(Get(npp, field, "textLength"), CValue(5));  // characters, not bytes
  // A field without a maxlength attribute reports -1, so code that reads it must not take the
  // number for a limit.
  EXPECT_EQ(Get(npp, field, "maxLength"), CValue(-1));
  // An end past the text is cut to its length: 99 becomes 5, while the start stays 1.
  Invoke(npp, field.Np(), "setSelectionRange", {CValue(1), CValue(99)});
  EXPECT_EQ(field.SelectionStart(), 1);
  EXPECT_EQ(field.SelectionEnd(), 5);
  NPVariant v;
  INT32_TO_NPVARIANT(4, v);
  Npn().setproperty(npp, field.Np(), Npn().getstringidentifier("selectionEnd"), &v);
  EXPECT_EQ(field.SelectionEnd(), 4);
  // The variant is refilled without a release, because the number it held owns nothing. This one
  // must not be released either, since its characters are a literal and not browser memory.
  STRINGN_TO_NPVARIANT("ab", 2, v);
  Npn().setproperty(npp, field.Np(), Npn().getstringidentifier("value"), &v);
  EXPECT_EQ(field.Value(), "ab");
  EXPECT_EQ(field.SelectionStart(), 2);  // the caret moves to the end
}

TEST(ScriptedBrowserTest, EventsReachListenersAndReportCancellation) {
  CScriptedBrowser browser;
  CPage& page = browser.Page();
  NPP npp = page.NewInstance().Npp();
  CElement& form = page.Body().AddForm("f");
  CElement& field = form.AddInput("user");
  std::vector<std::string> seen;
  // The form's listener is added first, yet it runs second: the event reaches the field, its
  // target, and then bubbles up to the form.
  form.AddListener("change", [&](CEvent& e) {
    seen.push_back("form");
    e.Call("preventDefault");
  });
  field.AddListener("change", [&](CEvent&) { seen.push_back("field"); });
  CValue event = Invoke(npp, page.Document().Np(), "createEvent", {CValue("HTMLEvents")});
  ASSERT_TRUE(event.IsObject());
  EXPECT_TRUE(Invoke(npp, field.Np(), "dispatchEvent", {event}).IsScriptError());  // uninitialised
  // The two flags are bubbles and cancelable. Without the first the form would not hear the event;
  // without the second preventDefault would have no effect and dispatchEvent would answer true.
  Invoke(npp, event.Object(), "initEvent", {CValue("change"), CValue(true), CValue(true)});
  EXPECT_EQ(Invoke(npp, field.Np(), "dispatchEvent", {event}), CValue(false));
  EXPECT_EQ(seen, (std::vector<std::string>{"field", "form"}));
  EXPECT_TRUE(Invoke(npp, page.Document().Np(), "createEvent", {CValue("Bogus")}).IsScriptError());
}

TEST(ScriptedBrowserTest, FramesHistoryAndComputedStyle) {
  CScriptedBrowser browser;
  CPage& page = browser.Page();
  NPP npp = page.NewInstance().Npp();
  CPage& frame = page.AddFrame("http://localhost/frame");
  EXPECT_EQ(Get(npp, *Get(npp, page.Window(), "frames").PageObject(), "length"), CValue(1));
  EXPECT_EQ(Get(npp, frame.Window(), "parent"), CValue(page.Window()));
  // The top window is its own parent, so code climbing the frames has to stop when parent equals
  // the window, not when it is null.
  EXPECT_EQ(Get(npp, page.Window(), "parent"), CValue(page.Window()));
  EXPECT_FALSE(page.History().HasProperty("navigationMode"));
  CElement& field = page.Body().AddInput("user");
  // Styles are set on the element here and read through the window's getComputedStyle, the way a
  // plug-in gets them.
  field.ComputedStyle().Define("color", "rgb(255, 0, 128)");
  CValue style = Invoke(npp, page.Window().Np(), "getComputedStyle", {CValue(field), CValue("")});
  ASSERT_TRUE(style.IsObject());
  EXPECT_EQ(Get(npp, *style.PageObject(), "color"), CValue("rgb(255, 0, 128)"));

  // The user agent is switched before the page is opened. The first page, made under the default
  // one, had no navigationMode in its history object.
  CScriptedBrowser::Active()->SetUserAgent(UserAgent::kOpera10);
  CPage& opera = browser.OpenPage("http://localhost/opera");
  EXPECT_EQ(opera.History().Get("navigationMode"), CValue("automatic"));
}

TEST(ScriptedBrowserTest, PageScriptsRunFromJavascriptAddresses) {
  CScriptedBrowser browser;
  CPage& page = browser.Page();
  NPP npp = page.NewInstance().Npp();
  int runs = 0;
  page.DefineFunction("_brk_start_onload", [&](CPage&) { ++runs; });
  EXPECT_EQ(Npn().geturl(npp, "javascript:_brk_start_onload()", "_current"), NPERR_NO_ERROR);
  EXPECT_EQ(runs, 0);  // scripts run after the plug-in's call returns
  browser.RunPendingScripts();
  EXPECT_EQ(runs, 1);
  // The unknown function is noticed only when the queue runs, and it lands in the page's list of
  // script errors.
  Npn().geturl(npp, "javascript:missing()", "_current");
  browser.RunPendingScripts();
  EXPECT_EQ(page.ScriptErrors(),
            std::vector<std::string>{"ReferenceError: missing is not defined"});
}

TEST(ScriptedBrowserTest, TheMainThreadQueueRunsCallsOfLiveInstancesOnly) {
  CScriptedBrowser browser;
  CPluginInstance& kept = browser.Page().NewInstance();
  CPluginInstance& gone = browser.Page().NewInstance();
  // Static for the same reason as any state a captureless callback needs. It is cleared first,
  // because it outlives the test body when tests are repeated in one process.
  static std::vector<int> s_ran;
  s_ran.clear();
  // The callback's data pointer carries a small number, not an address; it goes through intptr_t
  // before it is narrowed to int.
  auto record = [](void* data) {
    s_ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
  };
  // The worker's result comes back as the lambda's return value. The call it queued has run by the
  // time RunOnWorker returns, so no RunAsyncCalls is needed for it.
  const int result = browser.RunOnWorker([&] {
    Npn().pluginthreadasynccall(kept.Npp(), record, reinterpret_cast<void*>(1));
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(s_ran, std::vector<int>{1});
  // This call is only queued. Destroying its instance drops it, so RunAsyncCalls runs 0 calls and
  // the record still holds just 1.
  Npn().pluginthreadasynccall(gone.Npp(), record, reinterpret_cast<void*>(2));
  gone.Destroy();
  EXPECT_EQ(browser.RunAsyncCalls(), 0);
  EXPECT_EQ(s_ran, std::vector<int>{1});
}

TEST(ScriptedBrowserTest, TheTableBlockHasExactlyTheDeclaredSize) {
  CScriptedBrowser browser;
  const size_t size = NPN_TABLE_SIZE_THROUGH(poppopupsenabledstate);
  browser.SetTableSize(size);
  const NPNetscapeFuncs* table = browser.Table();
  // Zeroed first, so members that lie past the copied size, such as enumerate, stay null in the
  // copy.
  NPNetscapeFuncs copy{};
  memcpy(&copy, table, size);  // reading more would be caught by AddressSanitizer
  EXPECT_NE(copy.poppopupsenabledstate, nullptr);
  EXPECT_EQ(copy.enumerate, nullptr);
}

}  // namespace
