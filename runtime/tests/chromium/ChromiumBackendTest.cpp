// The Chromium backend end to end: pages from the internal origin in headless Chromium.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"
#include "runtime/include/CefRequestContext.h"
#include "runtime/include/views/CefBrowserView.h"
#include "runtime/include/views/CefWindow.h"
#include "runtime/src/PageMessageCodec.h"
#include "runtime/tests/chromium/ChromiumFixture.h"

namespace runtime::testing {
namespace {

namespace json = boost::json;

// What the hosted page provides for queries: the answer comes back as "nativeCallback".
const std::string kBridge =
    "<script>window.velto_nativeCallback = (id, json) => veltoNative.send('nativeCallback', id, json);</script>";

// The bridge goes into the head, so it is defined before scripts in the body run. Title and body
// are pasted in as raw HTML, without escaping.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><title>" + title + "</title>" + kBridge + "</head><body>" + body +
         "</body></html>";
}

// The events of one browser, without its id.
std::vector<std::string> eventsOf(CefRefPtr<PageClient> client, CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> out;
  // Events read as name, browser id, details. With id 3, "load-end 3 200" splits into "load-end"
  // and " 3 200", and comes out as "load-end 200".
  const std::string id = " " + std::to_string(browser->GetIdentifier());
  for (const auto& e : client->events) {
    const auto space = e.find(' ');
    // An event with no space carries no id, so it cannot be matched to a browser.
    if (space == std::string::npos) continue;
    const std::string rest = e.substr(space);
    // The character after the id has to be a space or the end of the text; otherwise browser 1
    // would also collect the events of browser 12.
    if (rest.rfind(id, 0) != 0 || (rest.size() > id.size() && rest[id.size()] != ' ')) continue;
    out.push_back(e.substr(0, space) + rest.substr(id.size()));
  }
  return out;
}

TEST_F(ChromiumTest, APageFromTheInternalOriginLoadsInTheRuntimesOrder) {
  setPage("load/index.html", page("Loaded page", "<p>hello</p>"));
  // A page can be served with an error status and still have a body, so it counts as a loaded page
  // and not as a failed load.
  setPage("load/missing-status.html", page("Not here", "gone"), 404);
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "load/index.html");
  ASSERT_NE(browser, nullptr);
  // The title comes from the page when its document is parsed.
  ASSERT_TRUE(
      waitFor([&] { return client->has("title " + std::to_string(browser->GetIdentifier()) + " Loaded page"); }));
  auto events = eventsOf(client, browser);
  // The title comes by its own route from the page, so its place among the other events is not
  // fixed. It is taken out and the rest is compared in strict order.
  std::erase(events, "title Loaded page");
  EXPECT_EQ(events, (std::vector<std::string>{"after-created", "before-browse load/index.html", "loading-state loading",
                                              "address load/index.html", "load-start", "document", "load-end 200",
                                              "loading-state stopped"}));
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), std::string(kOrigin) + "load/index.html");
  EXPECT_TRUE(browser->HasDocument());
  EXPECT_FALSE(browser->CanGoBack());  // the first page is the first step

  // The HTTP status reaches OnLoadEnd; history follows the navigations.
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "load/missing-status.html");
  // The 404 arrives as a finished load with that status, not as a load error.
  ASSERT_TRUE(waitFor([&] { return client->has("load-end " + std::to_string(browser->GetIdentifier()) + " 404"); }));
  // The history state can lag behind the end of the load, so it is waited for before going back.
  EXPECT_TRUE(waitFor([&] { return browser->CanGoBack(); }));
  // Going back loads the first page again. Its second 200 is counted because the first one is
  // already in the list, and the 404 in between does not match.
  browser->GoBack();
  EXPECT_TRUE(
      waitFor([&] { return client->count("load-end " + std::to_string(browser->GetIdentifier()) + " 200") == 2; }));
  close(client, browser);
}

TEST_F(ChromiumTest, TheUserAgentNamesTheProduct) {
  setPage("agent.html", page("Agent", ""));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "agent.html");
  ASSERT_NE(browser, nullptr);
  // The answer is JSON text, quotes included, so the product is searched for rather than compared
  // with the whole string.
  const std::string agent = query(client, browser, "return navigator.userAgent");
  EXPECT_NE(agent.find("Velto/2.5"), std::string::npos) << agent;
  EXPECT_EQ(agent.find("Chrome/"), std::string::npos) << agent;
  close(client, browser);
}

TEST_F(ChromiumTest, ProcessMessagesTravelBothWaysWithEveryArgumentType) {
  // JavaScript has a single number type, so a whole number is sent as an int unless it is wrapped
  // in veltoNative.double(). A fraction such as 2.5 needs no wrapper. The listener sends the typed
  // form of what it receives back as a JSON string.
  setPage("messages.html",
          page("Messages",
               "<script>"
               "veltoNative.send('fromPage', 'text', true, 7, veltoNative.double(1), null,"
               "  new Uint8Array([0, 1, 255]), [1, 'a', [2.5]], {k: 2, d: veltoNative.double(3), n: null});"
               "veltoNative.addListener((name, args, typed) => {"
               "  if (name === 'toPage') veltoNative.send('echoed', JSON.stringify(typed));"
               "});"
               "</script>"));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "messages.html");
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return client->message("fromPage") != nullptr; }));
  auto args = client->message("fromPage")->GetArgumentList();
  // The message name is not among the arguments: text, bool, int, double, null, binary, list and
  // dictionary make eight.
  ASSERT_EQ(args->GetSize(), 8u);
  EXPECT_EQ(args->GetString(0), "text");
  EXPECT_EQ(args->GetType(1), VTYPE_BOOL);
  EXPECT_EQ(args->GetType(2), VTYPE_INT);
  EXPECT_EQ(args->GetInt(2), 7);
  EXPECT_EQ(args->GetType(3), VTYPE_DOUBLE);  // 1.0 stays a double
  EXPECT_EQ(args->GetDouble(3), 1.0);
  EXPECT_EQ(args->GetType(4), VTYPE_NULL);
  ASSERT_EQ(args->GetType(5), VTYPE_BINARY);
  unsigned char bytes[3] = {};
  // GetData copies up to the given size from the given offset and returns the number of bytes
  // copied. The last byte, 255, shows that bytes stay unsigned.
  ASSERT_EQ(args->GetBinary(5)->GetData(bytes, 3, 0), 3u);
  EXPECT_EQ(bytes[2], 255);
  EXPECT_EQ(args->GetList(6)->GetType(2), VTYPE_LIST);
  // Types survive inside nested containers too: index 2 of the outer list is the inner list [2.5].
  EXPECT_EQ(args->GetList(6)->GetList(2)->GetType(0), VTYPE_DOUBLE);
  auto dict = args->GetDictionary(7);
  EXPECT_EQ(dict->GetType("k"), VTYPE_INT);
  EXPECT_EQ(dict->GetType("d"), VTYPE_DOUBLE);
  EXPECT_EQ(dict->GetType("n"), VTYPE_NULL);

  // Native code to the page: the page sees each argument's type as it was sent.
  auto message = CefProcessMessage::Create("toPage");
  // This is the message's own list, so filling it fills the message. It is compared again after
  // sending, so the test relies on it staying readable.
  auto out = message->GetArgumentList();
  // Quotes, a non-ASCII letter and the U+2028 line separator would each show a mistake in escaping
  // or encoding on the way into the page.
  out->SetString(0, "caf\xc3\xa9 \"quoted\" \xe2\x80\xa8 line");
  out->SetBool(1, false);
  out->SetInt(2, 1);
  // Same value as the int before it, so the two differ by type alone. The dictionary below repeats
  // this with -3 and -3.0.
  out->SetDouble(3, 1.0);
  out->SetNull(4);
  const unsigned char data[] = {9, 8, 7};
  out->SetBinary(5, CefBinaryValue::Create(data, sizeof data));
  auto inner = CefDictionaryValue::Create();
  inner->SetInt("int", -3);
  inner->SetDouble("double", -3.0);
  out->SetDictionary(6, inner);
  auto list = CefListValue::Create();
  // An empty list inside a list checks that a container without elements keeps its place and type.
  list->SetList(0, CefListValue::Create());
  out->SetList(7, list);
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
  ASSERT_TRUE(waitFor([&] { return client->message("echoed") != nullptr; }));
  std::string error;
  // The page returns just the argument array, so it is wrapped in a name and args object to have
  // the form the message codec decodes.
  auto echoed = page::decodeMessage(
      "{\"name\": \"echoed\", \"args\": " + client->message("echoed")->GetArgumentList()->GetString(0).ToString() + "}",
      error);
  ASSERT_NE(echoed, nullptr) << error;
  // Compares the whole round trip, native to page and back, with what was sent, nested values
  // included.
  EXPECT_TRUE(echoed->GetArgumentList()->IsEqual(out));
  EXPECT_EQ(echoed->GetArgumentList()->GetType(3), VTYPE_DOUBLE);
  close(client, browser);
}

TEST_F(ChromiumTest, AFrameOfAnotherSiteTalksAsItself) {
  // The frame's host differs from the page's, which makes it a frame of another site with messages
  // and a URL of its own.
  setPage("framed.html", page("Framed", "<iframe name='widget' src='http://other-site/frame.html'></iframe>"));
  // A full URL places the page on the other origin, where a bare name goes to the internal one.
  // The page is written out without page(), so it has no query bridge.
  setPage(std::string(kOtherOrigin) + "frame.html",
          "<!DOCTYPE html><script>"
          "veltoNative.addListener((name) => { if (name === 'ping') veltoNative.send('pong', location.href); });"
          "veltoNative.send('fromFrame', window === window.top);"
          "</script>");
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "framed.html");
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return client->message("fromFrame") != nullptr; }));
  // The client keeps messages and their frames in two lists with matching positions, so the index
  // of the message also finds its frame. The wait above guarantees that the search ends.
  std::size_t at = 0;
  while (client->messages[at]->GetName() != "fromFrame") ++at;
  auto frame = client->message_frames[at];
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->IsMain());
  // The script sent window === window.top, which is false inside an iframe.
  EXPECT_FALSE(client->messages[at]->GetArgumentList()->GetBool(0));
  EXPECT_EQ(frame->GetURL(), std::string(kOtherOrigin) + "frame.html");
  EXPECT_EQ(frame->GetName(), "widget");
  // Frames are compared by identifier here, so the check does not depend on getting the same
  // object twice.
  EXPECT_EQ(frame->GetParent()->GetIdentifier(), browser->GetMainFrame()->GetIdentifier());
  EXPECT_EQ(browser->GetFrameByIdentifier(frame->GetIdentifier()), frame);
  // The main frame and the iframe.
  EXPECT_EQ(browser->GetFrameCount(), 2u);

  // Native code answers the frame itself.
  frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("ping"));
  ASSERT_TRUE(waitFor([&] { return client->message("pong") != nullptr; }));
  // The frame reports its own address, which shows that the ping reached it and not the main
  // frame.
  EXPECT_EQ(client->message("pong")->GetArgumentList()->GetString(0), std::string(kOtherOrigin) + "frame.html");
  close(client, browser);
}

TEST_F(ChromiumTest, AScriptAnswersAsANativeCallbackMessage) {
  setPage("query.html", page("Query page", "<script>window.answer = 41;</script>"));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "query.html");
  ASSERT_NE(browser, nullptr);
  // Answers come back as JSON, so a string result keeps its quotes while a number below has none.
  EXPECT_EQ(query(client, browser, "return document.title"), "\"Query page\"");
  // A promise is waited for, and the answer is its resolved value: 41 + 1 = 42. The page's own
  // script and the query see the same window object.
  EXPECT_EQ(query(client, browser, "return new Promise((resolve) => setTimeout(() => resolve(window.answer + 1), 1))"),
            "42");
  EXPECT_EQ(query(client, browser, "return {a: [1, 2.5, null]}"), R"({"a":[1,2.5,null]})");

  // A script that throws reports the error as a console line of the script's source.
  browser->GetMainFrame()->ExecuteJavaScript("notDefinedAnywhere()", "velto://script", 1);
  // The console may hold other lines as well, so the list is searched instead of looking at its
  // last entry.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& c : client->console)
      if (c.message.find("notDefinedAnywhere is not defined") != std::string::npos) return true;
    return false;
  }));
  for (const auto& c : client->console)
    if (c.message.find("notDefinedAnywhere") != std::string::npos) {
      EXPECT_EQ(c.level, LOGSEVERITY_ERROR);
      EXPECT_EQ(c.message.rfind("Uncaught ReferenceError", 0), 0u) << c.message;
      // Source and line are the ones passed to ExecuteJavaScript, so an error in injected code can
      // be traced to its caller.
      EXPECT_EQ(c.source, "velto://script");
      EXPECT_EQ(c.line, 1);
    }
  close(client, browser);
}

TEST_F(ChromiumTest, LoadErrorsArriveAsTheRuntimesErrorCodes) {
  setPage("errors.html", page("Errors", ""));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "errors.html");
  ASSERT_NE(browser, nullptr);
  const std::string id = std::to_string(browser->GetIdentifier());
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      // No page of that name: the factory leaves the request to Chromium, whose host lookup fails.
      {std::string(kOrigin) + "no-such-page.html",
       "load-error " + id + " -105 net::ERR_NAME_NOT_RESOLVED no-such-page.html"},
      {"unknownscheme://somewhere/x",
       "load-error " + id + " -302 net::ERR_UNKNOWN_URL_SCHEME unknownscheme://somewhere/x"},
  };
  for (const auto& c : cases) {
    browser->GetMainFrame()->LoadURL(c.url);
    // The expected text holds the numeric code, its name and the failed address, so a wrong
    // mapping of any part fails the wait.
    EXPECT_TRUE(waitFor([&] { return client->has(c.error); })) << c.url;
    // The browser has to be idle before the next address is loaded, or that load could abort this
    // one and change its events.
    EXPECT_TRUE(waitFor([&] { return !browser->IsLoading(); }));
  }
  // A pending load that another navigation replaces is aborted.
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "pending.html");
  // The navigation must have begun before it is replaced; otherwise the next LoadURL might find
  // nothing to abort.
  ASSERT_TRUE(waitFor([&] { return client->has("before-browse " + id + " pending.html"); }));
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "errors.html");
  EXPECT_TRUE(waitFor([&] { return client->has("load-error " + id + " -3 net::ERR_ABORTED pending.html"); }));
  // The first 200 is from opening the page and the second from the load that replaced the pending
  // one.
  EXPECT_TRUE(waitFor([&] { return client->count("load-end " + id + " 200") == 2; }));

  // A navigation that OnBeforeBrowse cancels reports nothing more.
  setPage("blocked.html", page("Blocked", ""));
  // From here on, the client cancels navigations whose address contains this text, while
  // errors.html still goes through.
  client->cancel_urls_with = "blocked";
  // Marks where the list stands, so the check below looks just at events that follow the cancelled
  // navigation.
  const std::size_t before = client->events.size();
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "blocked.html");
  ASSERT_TRUE(waitFor([&] { return client->has("before-browse " + id + " blocked.html"); }));
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "errors.html");
  // A cancelled navigation has no final event to wait for. A normal load is run after it instead,
  // and its end shows that anything the cancelled one reported would be in the list by now.
  ASSERT_TRUE(waitFor([&] { return client->count("load-end " + id + " 200") == 3; }));
  const std::vector<std::string> after(client->events.begin() + static_cast<std::ptrdiff_t>(before),
                                       client->events.end());
  EXPECT_EQ(after.front(), "before-browse " + id + " blocked.html");
  // The next navigation follows directly: a load error or loading state from the cancelled one
  // would stand between the two.
  EXPECT_EQ(after.at(1), "before-browse " + id + " errors.html");
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), std::string(kOrigin) + "errors.html");
  close(client, browser);
}

TEST_F(ChromiumTest, ConsoleLinesComeWithTheirSourceAndLine) {
  // Written out without page(), so the line numbers expected below can be read off the text
  // itself.
  setPage("console.html",
          "<!DOCTYPE html><html><body>\n"    // line 1
          "<script>\n"                       // line 2
          "console.log('hello', 1, 2.5);\n"  // line 3
          "console.warn('careful');\n"       // line 4
          "console.error('broken', {a: 1});\n"
          "missingFunction();\n"  // line 6
          "</script></body></html>\n");
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "console.html");
  ASSERT_NE(browser, nullptr);
  // Waits for at least four lines; the exact count is checked afterwards, so an extra line fails
  // too.
  ASSERT_TRUE(waitFor([&] { return client->console.size() >= 4; }));
  const std::string source = std::string(kOrigin) + "console.html";
  struct Expected {
    cef_log_severity_t level;
    std::string message;
    int line;
  };
  // Arguments are joined with spaces, and an object appears by its class name, not its contents.
  // The uncaught exception arrives as a fourth line at error level, though the script did not log
  // it.
  const Expected expected[] = {{LOGSEVERITY_INFO, "hello 1 2.5", 3},
                               {LOGSEVERITY_WARNING, "careful", 4},
                               {LOGSEVERITY_ERROR, "broken Object", 5},
                               {LOGSEVERITY_ERROR, "Uncaught ReferenceError: missingFunction is not defined", 6}};
  ASSERT_EQ(client->console.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(client->console[i].level, expected[i].level) << i;
    EXPECT_EQ(client->console[i].message, expected[i].message) << i;
    EXPECT_EQ(client->console[i].source, source) << i;
    EXPECT_EQ(client->console[i].line, expected[i].line) << i;
  }
  close(client, browser);
}

TEST_F(ChromiumTest, APopupTheHandlerRefusesClosesAtOnce) {
  // The page cannot be told that its popup was refused, so it looks every 20 ms and reports once
  // the window is missing or closed. This covers both a null from window.open and a window that
  // closes after opening.
  setPage("opener.html", page("Opener",
                              "<script>"
                              "veltoNative.addListener((name, args) => {"
                              "  if (name !== 'open') return;"
                              "  const w = window.open(args[0], 'child', 'left=20,top=30,width=320,height=240');"
                              "  const poll = setInterval(() => { if (!w || w.closed) { clearInterval(poll);"
                              "    veltoNative.send('popupClosed'); } }, 20);"
                              "});"
                              "</script>"));
  setPage("popup.html", page("Popup", "<p>popup</p>"));
  CefRefPtr<PageClient> client = new PageClient();
  client->refuse_popups = true;
  auto browser = open(client, "opener.html");
  ASSERT_NE(browser, nullptr);
  auto open_message = CefProcessMessage::Create("open");
  open_message->GetArgumentList()->SetString(0, std::string(kOrigin) + "popup.html");
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, open_message);
  ASSERT_TRUE(waitFor([&] { return client->message("popupClosed") != nullptr; }));
  ASSERT_EQ(client->popups.size(), 1u);
  EXPECT_EQ(client->popups[0].url, std::string(kOrigin) + "popup.html");
  // A window.open with a size asks for a popup window rather than a tab, and the disposition says
  // so.
  EXPECT_EQ(client->popups[0].disposition, CEF_WOD_NEW_POPUP);
  const auto& f = client->popups[0].features;
  // The set flags tell a value the page gave from a default, so they are checked before the
  // numbers.
  EXPECT_TRUE(f.xSet && f.ySet && f.widthSet && f.heightSet);
  EXPECT_EQ(f.x, 20);
  EXPECT_EQ(f.y, 30);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 240);
  // The handler was asked, but the opener is still the one browser the client knows.
  EXPECT_EQ(client->browsers.size(), 1u);  // no popup browser
  close(client, browser);
}

TEST_F(ChromiumTest, AnAcceptedPopupIsABrowserWithItsExtraInformation) {
  setPage("opener2.html",
          page("Opener",
               "<script>veltoNative.addListener((name, args) => {"
               "  if (name === 'open') window.open(args[0], 'child', 'width=300,height=200'); });</script>"));
  // The popup's first script already sees the extra information, with its types.
  setPage("popup2.html", page("Popup",
                              "<script>veltoNative.send('popupInfo', JSON.stringify(veltoNative.typedExtraInfo),"
                              " veltoNative.extraInfo.role);</script>"));
  CefRefPtr<PageClient> client = new PageClient();
  // Set before the page is asked to open its popup, since the popup's first script already reads
  // it.
  client->popup_extra_info = CefDictionaryValue::Create();
  client->popup_extra_info->SetString("role", "mini-remote");
  client->popup_extra_info->SetInt("count", 3);
  client->popup_extra_info->SetDouble("scale", 2.0);
  auto opener = open(client, "opener2.html");
  ASSERT_NE(opener, nullptr);
  auto open_message = CefProcessMessage::Create("open");
  open_message->GetArgumentList()->SetString(0, std::string(kOrigin) + "popup2.html");
  opener->GetMainFrame()->SendProcessMessage(PID_RENDERER, open_message);
  ASSERT_TRUE(waitFor([&] { return client->message("popupInfo") != nullptr; }));
  // Browsers are listed in the order they were created, so the opener is at 0 and the popup at 1.
  ASSERT_EQ(client->browsers.size(), 2u);
  auto popup = client->browsers[1];
  EXPECT_TRUE(popup->IsPopup());
  auto info = client->message("popupInfo")->GetArgumentList();
  // The second argument comes from the plain extraInfo object, the first from the typed form that
  // keeps int and double apart.
  EXPECT_EQ(info->GetString(1), "mini-remote");
  std::string error;
  // The typed dictionary is wrapped as the one argument of a made-up message so that the codec can
  // decode it; the name plays no part in the check.
  auto typed = page::decodeMessage("{\"name\": \"x\", \"args\": [" + info->GetString(0).ToString() + "]}", error);
  ASSERT_NE(typed, nullptr) << error;
  EXPECT_TRUE(typed->GetArgumentList()->GetDictionary(0)->IsEqual(client->popup_extra_info));
  // 2.0 is a whole number, so without the typed form it would look like an int in the page.
  EXPECT_EQ(typed->GetArgumentList()->GetDictionary(0)->GetType("scale"), VTYPE_DOUBLE);
  EXPECT_TRUE(waitFor([&] { return client->has("load-end " + std::to_string(popup->GetIdentifier()) + " 200"); }));
  EXPECT_EQ(popup->GetMainFrame()->GetURL(), std::string(kOrigin) + "popup2.html");
  // Both browsers belong to the same client, and each is closed explicitly.
  close(client, popup);
  close(client, opener);
}

TEST_F(ChromiumTest, ABrowsersExtraInformationReachesThePageBeforeItsFirstScript) {
  setPage("extra.html", page("Extra",
                             "<script>veltoNative.send('info', veltoNative.extraInfo.theme,"
                             " veltoNative.extraInfo.size);</script>"));
  // Handed over when the browser is created. The page sends its values from a script in its body,
  // so they have to be there before that script runs.
  auto extra = CefDictionaryValue::Create();
  extra->SetString("theme", "dark");
  extra->SetInt("size", 12);
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "extra.html", extra);
  ASSERT_NE(browser, nullptr);
  ASSERT_TRUE(waitFor([&] { return client->message("info") != nullptr; }));
  EXPECT_EQ(client->message("info")->GetArgumentList()->GetString(0), "dark");
  // The int arrives as an int after passing through the page, which sends it back without a
  // wrapper.
  EXPECT_EQ(client->message("info")->GetArgumentList()->GetInt(1), 12);
  close(client, browser);
}

TEST_F(ChromiumTest, ARendererCrashIsReportedAndTheBrowserLoadsAgain) {
  setPage("crash.html", page("Crash", ""));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "crash.html");
  ASSERT_NE(browser, nullptr);
  const std::string id = std::to_string(browser->GetIdentifier());
  // Id 0 lets the browser assign a number to the call; the return value is that number, or 0 if
  // the call could not be submitted.
  EXPECT_NE(browser->GetHost()->ExecuteDevToolsMethod(0, "Page.crash", nullptr), 0);
  // The crash reaches the client as a termination with its status. It has to be seen before the
  // next load, so that the load starts from a crashed page.
  ASSERT_TRUE(waitFor([&] { return client->has("terminated " + id + " " + std::to_string(TS_PROCESS_CRASHED)); }));
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "crash.html");
  // The same browser object is used again: the first 200 is from before the crash, the second from
  // after it.
  EXPECT_TRUE(waitFor([&] { return client->count("load-end " + id + " 200") == 2; }));
  // A finished load alone does not show that scripts run, so the page is asked for an answer as
  // well.
  EXPECT_EQ(query(client, browser, "return 'alive'"), "\"alive\"");
  close(client, browser);
}

TEST_F(ChromiumTest, TheOfflineEmulationTakesThePageOffline) {
  setPage("offline.html", page("Offline", ""));
  CefRefPtr<PageClient> client = new PageClient();
  auto browser = open(client, "offline.html");
  ASSERT_NE(browser, nullptr);
  // Taken before the emulation starts, so the later false is known to be its effect.
  EXPECT_EQ(query(client, browser, "return navigator.onLine"), "true");
  auto conditions = CefDictionaryValue::Create();
  conditions->SetBool("offline", true);
  conditions->SetDouble("latency", 0.0);
  conditions->SetDouble("downloadThroughput", 0.0);
  conditions->SetDouble("uploadThroughput", 0.0);
  browser->GetHost()->ExecuteDevToolsMethod(0, "Network.emulateNetworkConditions", conditions);
  // Queries still work offline: they run as scripts and messages within the browser and do not use
  // the emulated network.
  EXPECT_EQ(query(client, browser, "return navigator.onLine"), "false");
  // The internal origin still answers: the offline page is one of its pages.
  setPage("offline/index.html", page("Offline page", ""));
  // The query string is not part of the page's name: the address still finds "offline/index.html".
  browser->GetMainFrame()->LoadURL(std::string(kOrigin) + "offline/index.html?home=x");
  EXPECT_TRUE(
      waitFor([&] { return client->count("load-end " + std::to_string(browser->GetIdentifier()) + " 200") == 2; }));
  // The new document is offline too, so the emulation outlasts the navigation.
  EXPECT_EQ(query(client, browser, "return navigator.onLine"), "false");
  close(client, browser);
}

TEST_F(ChromiumTest, TheNetworkEmulationHoldsForNewDocumentsUntilItIsLifted) {
  setPage("emulation.html", page("Emulation", ""));
  // Both methods go through the same steps, each with a fresh client and browser so that event
  // counts start anew and no state carries over.
  for (const char* method : {"Network.emulateNetworkConditions", "Network.overrideNetworkState"}) {
    CefRefPtr<PageClient> client = new PageClient();
    auto browser = open(client, "emulation.html");
    ASSERT_NE(browser, nullptr);
    const std::string load_end = "load-end " + std::to_string(browser->GetIdentifier()) + " 200";
    // Builds the conditions anew for each call; just the offline flag changes between the two
    // uses.
    auto emulate = [&](bool offline) {
      auto conditions = CefDictionaryValue::Create();
      conditions->SetBool("offline", offline);
      conditions->SetDouble("latency", 0.0);
      conditions->SetDouble("downloadThroughput", 0.0);
      conditions->SetDouble("uploadThroughput", 0.0);
      browser->GetHost()->ExecuteDevToolsMethod(0, method, conditions);
    };
    emulate(true);
    browser->Reload();
    // Opening the page gave the first 200, so a reload while offline makes two, and the one after
    // lifting the emulation makes three.
    EXPECT_TRUE(waitFor([&] { return client->count(load_end) == 2; })) << method;
    EXPECT_EQ(query(client, browser, "return navigator.onLine"), "false") << method;
    emulate(false);
    browser->Reload();
    EXPECT_TRUE(waitFor([&] { return client->count(load_end) == 3; })) << method;
    // Asked after another reload, so this shows that a new document starts online again.
    EXPECT_EQ(query(client, browser, "return navigator.onLine"), "true") << method;
    close(client, browser);
  }
}

TEST_F(ChromiumTest, CamerasAndMicrophonesFollowThePermissionHandler) {
  setPage("media.html", page("Media", ""));
  CefRefPtr<PageClient> client = new PageClient();
  // The camera alone is allowed, which lets the cases below tell a granted, a refused and a mixed
  // request apart.
  client->media_allowed = CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE;
  auto browser = open(client, "media.html");
  ASSERT_NE(browser, nullptr);
  // The percent sign stands for the constraints. Both outcomes of the promise become a string, so
  // a refusal arrives as an ordinary answer with the error's name and not as a failed query.
  const std::string ask =
      "return navigator.mediaDevices.getUserMedia(%).then((s) => 'granted ' + s.getTracks().length,"
      " (e) => e.name)";
  struct Case {
    std::string constraints;
    std::uint32_t requested;
    std::string answer;
  };
  // With both devices asked for, a permission that covers just one of them refuses the request as
  // a whole; the page does not get the camera alone.
  const Case cases[] = {
      {"{video: true}", CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE, "\"granted 1\""},
      {"{audio: true}", CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE, "\"NotAllowedError\""},
      {"{audio: true, video: true}",
       CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE | CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE, "\"NotAllowedError\""},
  };
  for (const auto& c : cases) {
    // Works on a copy, because the placeholder must still be there for the next case.
    std::string body = ask;
    body.replace(body.find('%'), 1, c.constraints);
    const std::size_t before = client->media_requests.size();
    EXPECT_EQ(query(client, browser, body), c.answer) << c.constraints;
    // Asking for two devices is one request with both bits set, not two requests.
    ASSERT_EQ(client->media_requests.size(), before + 1);
    EXPECT_EQ(client->media_requests.back(), c.requested);
  }
  close(client, browser);
}

// A Views window that shows one browser view.
class ShowInWindow : public CefWindowDelegate {
 public:
  explicit ShowInWindow(CefRefPtr<CefBrowserView> view) : view_(view) {}
  void OnWindowCreated(CefRefPtr<CefWindow> window) override {
    window->AddChildView(view_);
    // The bounds are set before the window is shown, so it appears at its place at once. The first
    // query below expects exactly these numbers.
    window->SetBounds(CefRect(100, 60, 640, 480));
    window->Show();
  }
  // Asks the browser before the window may go. Without a browser there is nothing to wait for and
  // the window closes; otherwise TryCloseBrowser returns false while the close still has to be
  // settled, and the window stays open until then.
  bool CanClose(CefRefPtr<CefWindow>) override {
    auto browser = view_->GetBrowser();
    return !browser || browser->GetHost()->TryCloseBrowser();
  }

 private:
  CefRefPtr<CefBrowserView> view_;
  IMPLEMENT_REFCOUNTING(ShowInWindow);
};

TEST_F(ChromiumTest, TheViewsWindowPlacesChromiumsWindow) {
  setPage("window.html", page("Window", ""));
  CefRefPtr<PageClient> client = new PageClient();
  auto view = CefBrowserView::CreateBrowserView(client, std::string(kOrigin) + "window.html", CefBrowserSettings(),
                                                nullptr, nullptr, nullptr);
  auto window = CefWindow::CreateTopLevelWindow(new ShowInWindow(view));
  // The view has no browser until one is created in the window, so it is tested first. The event
  // is matched without an id because this client has a single browser.
  ASSERT_TRUE(waitFor([&] { return view->GetBrowser() && client->count("load-end ") > 0; }));
  auto browser = view->GetBrowser();
  const std::string where =
      "return window.outerWidth + 'x' + window.outerHeight + '@' + window.screenX + ',' + window.screenY";
  EXPECT_EQ(query(client, browser, where), "\"640x480@100,60\"");
  window->SetBounds(CefRect(200, 120, 800, 600));
  // Kept outside the lambdas so that a wait that runs out prints the last answer received.
  std::string answer;
  // Chromium's window follows the Views window with some delay, so the query is repeated until it
  // reports the new place.
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"800x600@200,120\""; })) << answer;
  window->Maximize();
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"1920x1080@0,0\""; })) << answer;
  // Restoring goes back to the bounds set before maximising, not to those the window opened with.
  window->Restore();
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"800x600@200,120\""; })) << answer;
  // What the application does to the platform window reaches Chromium's through the Views
  // window: a frame (counted from the bottom of the 1920 x 1080 screen), full screen and back.
  auto* content = static_cast<platform::appkit::View*>(window->GetWindowHandle());
  // The handle is the platform window's content view, so the window is reached through it. Both
  // are checked before use.
  ASSERT_TRUE(content && content->window());
  // Holds a share of the platform window, so it can be used through the steps that follow, up to
  // its closing.
  auto native = content->window()->shared_from_this();
  // The frame's y becomes 1080 - (40 + 720) = 320 in the page's coordinates.
  native->setFrame(platform::appkit::makeRect(0, 40, 1280, 720));
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"1280x720@0,320\""; })) << answer;
  native->toggleFullScreen(nullptr);
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"1920x1080@0,0\""; })) << answer;
  native->toggleFullScreen(nullptr);
  EXPECT_TRUE(waitFor([&] { return (answer = query(client, browser, where)) == "\"1280x720@0,320\""; })) << answer;
  // Closing the window as its close button does closes the browser.
  native->performClose(nullptr);
  // The close button leads to CanClose, which asks the browser to close. The browser's last event
  // is waited for before the window is checked.
  EXPECT_TRUE(waitFor([&] { return client->has("before-close " + std::to_string(browser->GetIdentifier())); }));
  EXPECT_TRUE(window->IsClosed());
}

}  // namespace
}  // namespace runtime::testing
