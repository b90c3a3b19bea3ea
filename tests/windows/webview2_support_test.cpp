// The engine-free parts of the WebView2 backend: request address checks,
// response header text, the top-document guard of start-up scripts, window
// features, error text and the COM handler objects. None needs the runtime.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/win32/com_handler.h"
#include "shell/win32/webview2_support.h"

namespace quorila::shell::webview2 {
namespace {

TEST(WebView2Support, OriginFilterCoversTheWholeOrigin) {
  // The origin comes in without a trailing slash. The slash put before the star ends the host
  // name, so a longer host that merely begins with the same text does not match.
  EXPECT_EQ(origin_filter("http://quorila.localhost"), L"http://quorila.localhost/*");
}

// Where the runtime leaves Origin out of a request (it may hand over one
// without the headers its network stack adds later), the Referer's origin
// takes its place; a request that has one keeps it, and one with neither,
// or with a Referer that names no http(s) origin, gets none.
TEST(WebView2Support, OriginFromTheReferer) {
  struct Case {
    const char* what;
    Headers headers;
    Headers expected;
  };
  const std::vector<Case> cases = {
      {"Origin given",
       {{"Origin", "https://a.example"}, {"Referer", "https://b.example/x"}},
       {{"Origin", "https://a.example"}, {"Referer", "https://b.example/x"}}},
      {"Origin in another case",
       {{"origin", "null"}, {"Referer", "https://b.example/x"}},
       {{"origin", "null"}, {"Referer", "https://b.example/x"}}},
      {"from the Referer's whole address",
       {{"Referer", "https://quorila.brisen.com:8443/app/inbox?x=1#top"}},
       {{"Referer", "https://quorila.brisen.com:8443/app/inbox?x=1#top"},
        {"Origin", "https://quorila.brisen.com:8443"}}},
      {"from a Referer cut to its origin",
       {{"referer", "http://quorila.localhost/"}},
       {{"referer", "http://quorila.localhost/"}, {"Origin", "http://quorila.localhost"}}},
      {"neither", {{"Accept", "*/*"}}, {{"Accept", "*/*"}}},
      {"a Referer that is no address", {{"Referer", "not a url"}}, {{"Referer", "not a url"}}},
      {"a Referer of another scheme",
       {{"Referer", "file:///C:/page.html"}},
       {{"Referer", "file:///C:/page.html"}}},
  };
  for (const auto& c : cases) {
    // The function edits the list in place, so it gets a copy of the constant case.
    Headers headers = c.headers;
    add_origin_from_referer(headers);
    EXPECT_EQ(headers, c.expected) << c.what;
  }
}

TEST(WebView2Support, ResponseHeaderBlock) {
  struct Case {
    const char* what;
    Headers headers;
    std::string block;
  };
  // A header that cannot be written as one line is left out whole, neither cut nor escaped, and
  // the others still go out: X-A with a line break vanishes while X-B stays. The NUL case gives
  // its length, 3, because a plain literal would end at the NUL, and it is split in two because
  // "\0" followed directly by "2" would be read as a single octal escape.
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"in order, one line each",
       {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
       "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"},
      {"repeated names stay",
       {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}},
       "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"},
      {"empty value kept", {{"X-Empty", ""}}, "X-Empty: \r\n"},
      {"UTF-8 value kept", {{"X-Name", "caf\xC3\xA9"}}, "X-Name: caf\xC3\xA9\r\n"},
      {"line break in value", {{"X-A", "1\r\nSet-Cookie: evil=1"}, {"X-B", "2"}}, "X-B: 2\r\n"},
      {"bare LF in value", {{"X-A", "1\nX-C: 3"}}, ""},
      {"NUL in value",
       {{"X-A", std::string("1\0"
                            "2",
                            3)}},
       ""},
      {"space in name", {{"Bad Name", "1"}}, ""},
      {"colon in name", {{"X-A: 1\r\nX-B", "2"}}, ""},
      {"empty name", {{"", "1"}}, ""},
      {"token punctuation allowed", {{"X-!#$%&'*+.^_`|~", "1"}}, "X-!#$%&'*+.^_`|~: 1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(response_header_block(c.headers), c.block) << c.what;
}

TEST(WebView2Support, ReasonPhrase) {
  struct Case {
    int status;
    std::string phrase;
  };
  // A code without a phrase of its own gives an empty text, not that of its class: 299 does not
  // become "OK". Zero and negative numbers are accepted and give the same empty answer.
  const std::vector<Case> cases = {
      {200, "OK"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {416, "Range Not Satisfiable"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {299, ""},
      {0, ""},
      {-200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

TEST(WebView2Support, TopFrameOnlyGuardsTheWholeScript) {
  const std::string guard = "if (window === window.top) {\n";
  struct Case {
    const char* what;
    std::string source;
    bool strict;
  };
  // A directive counts only at the very start of a script. Inside the guard's block it would be a
  // plain string expression, so a script that opens with one needs it repeated before the guard.
  // Blanks, comments and a byte order mark may come before it. The same words used as part of an
  // expression, after another statement or inside a comment must not switch strict mode on.
  const std::vector<Case> cases = {
      {"plain", "init();", false},
      {"ends in a line comment", "init(); // done", false},
      {"empty", "", false},
      {"double-quoted directive", "\"use strict\";\ninit();", true},
      {"single-quoted directive", "'use strict'\ninit();", true},
      {"directive alone", "'use strict'", true},
      {"directive after blank and comments",
       "\xEF\xBB\xBF\n  // header\n/* note */ \"use strict\";", true},
      {"directive followed by a comment", "'use strict' // strict\ninit();", true},
      {"not a directive: member access", "\"use strict\".length;", false},
      {"not a directive: not first", "init(); 'use strict';", false},
      {"not a directive: other text", "'use strictly';", false},
      {"not a directive: inside a comment", "/* 'use strict'; */ init();", false},
  };
  for (const auto& c : cases) {
    const std::string wrapped = top_frame_only(c.source);
    const std::string prefix = c.strict ? "\"use strict\";\n" + guard : guard;
    // The source goes in unchanged, its own directive included. The line break before the closing
    // brace matters: without it, "init(); // done" would take the brace into its comment and leave
    // the block open.
    EXPECT_EQ(wrapped, prefix + c.source + "\n}\n") << c.what;
  }
}

TEST(WebView2Support, WindowFeaturesOnlyWhatThePageAskedFor) {
  struct Case {
    bool has_position, has_size;
    std::optional<double> x, y, width, height;
  };
  // The last case asks for position 0, 0. Zero is a real value there and must not be taken for
  // "not given".
  const std::vector<Case> cases = {
      {false, false, {}, {}, {}, {}},
      {true, false, 10, 20, {}, {}},
      {false, true, {}, {}, 640, 480},
      {true, true, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    // Values the page did not ask for are passed as 99, 98, 97 and 96, numbers used in no case.
    // The second case passes 10, 20, 97, 96 with has_size false, so its width and height must come
    // back empty; a leaked 97 or 96 would fail the comparison.
    const WindowFeatures f =
        window_features(c.has_position, c.has_size, c.x.value_or(99), c.y.value_or(98),
                        c.width.value_or(97), c.height.value_or(96));
    EXPECT_EQ(f.x, c.x);
    EXPECT_EQ(f.y, c.y);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
  }
}

TEST(WebView2Support, HresultTextNamesTheCode) {
  struct Case {
    HRESULT code;
    std::string suffix;
  };
  // Only the end of the text is compared, since the system's wording depends on its language.
  // HRESULT_FROM_WIN32 turns error 2 into 0x80070002.
  const std::vector<Case> cases = {
      {E_OUTOFMEMORY, " (HRESULT 0x8007000E)"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), " (HRESULT 0x80070002)"},
      {static_cast<HRESULT>(0x8FFF1234), " (HRESULT 0x8FFF1234)"},
  };
  for (const auto& c : cases) {
    const std::string text = hresult_text(c.code);
    // Some text must stand before the code, whichever code it is. This has to be an ASSERT: with a
    // shorter text the unsigned subtraction below would wrap around and substr would throw.
    ASSERT_GT(text.size(), c.suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.suffix.size()), c.suffix) << text;
    // The system's own messages usually end in a line break, which must not reach the middle of a
    // log line or an error text.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(ComHandler, AnswersItsOwnInterfaceAndForwardsInvoke) {
  // The handler's function becomes the sole owner of this value, so `watch` expires exactly when
  // the function is destroyed.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  HRESULT seen_error = S_OK;
  std::wstring seen_result;
  auto handler = com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [alive = std::move(alive), &seen_error, &seen_result](HRESULT error, LPCWSTR result) {
        seen_error = error;
        seen_result = result;
        // A result other than S_OK shows that Invoke returns the function's answer and not a fixed
        // success.
        return E_ABORT;
      });
  ASSERT_TRUE(handler);

  struct Query {
    const IID* iid;
    bool found;
  };
  // The third interface is also a completion handler whose Invoke takes an HRESULT and a string,
  // so only its identifier tells it apart. It must be refused all the same.
  const std::vector<Query> queries = {
      {&IID_IUnknown, true},
      {&IID_ICoreWebView2ExecuteScriptCompletedHandler, true},
      {&IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, false},
      {&IID_IDispatch, false},
  };
  for (const auto& q : queries) {
    // Starts as a non-null value so that a refusal is seen to clear the pointer.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT result = handler->QueryInterface(*q.iid, &out);
    if (q.found) {
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(out, static_cast<void*>(handler.Get()));
      // A successful query adds a reference. Without this release the handler would outlive the
      // Reset below and `watch` would not expire.
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(result, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  EXPECT_EQ(handler->Invoke(E_FAIL, L"\"done\""), E_ABORT);
  EXPECT_EQ(seen_error, E_FAIL);
  EXPECT_EQ(seen_result, L"\"done\"");
  handler.Reset();
  EXPECT_TRUE(watch.expired()) << "the only reference was released";
}

// Whatever the function throws stays on our side: the engine sees a failed call.
TEST(ComHandler, NothingThrownReachesTheCaller) {
  auto handler = com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT error, LPCWSTR) -> HRESULT {
        // The two calls below reach one throw each: E_FAIL a standard exception, S_OK a plain int.
        // Catching std::exception alone would let the second one through.
        if (error == E_FAIL) throw std::runtime_error("host failure");
        throw 42;
      });
  EXPECT_EQ(handler->Invoke(E_FAIL, L""), E_UNEXPECTED);
  EXPECT_EQ(handler->Invoke(S_OK, L""), E_UNEXPECTED);
}

// The shell's own failure answers look like the local origin's failure answer.
TEST(WebView2Support, LocalErrorResponse) {
  const SchemeResponse response =
      local_error_response(503, "The web view was closed.", "http://quorila.localhost");
  EXPECT_EQ(response.status, 503);
  // The reason stays empty although reason_phrase knows a text for 503.
  EXPECT_EQ(response.reason, "");
  EXPECT_EQ(response.headers,
            (Headers{{"Content-Type", "text/plain"},
                     {"Access-Control-Allow-Origin", "http://quorila.localhost"}}));
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "The web view was closed.");

  // For a handler whose answers all carry headers of their own (the bridge
  // endpoint's), those replace the ones of the same name.
  const SchemeResponse endpoint =
      local_error_response(500, "The request was not answered.", "http://ipc.localhost",
                           {{"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Expose-Headers", "Quorila-Response"}});
  EXPECT_EQ(endpoint.status, 500);
  EXPECT_EQ(endpoint.headers, (Headers{{"Content-Type", "text/plain"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Expose-Headers", "Quorila-Response"}}));
  EXPECT_EQ(std::string(endpoint.body.begin(), endpoint.body.end()),
            "The request was not answered.");
}

// The engine's references keep the function alive; the last one frees it.
TEST(ComHandler, LastReleaseFreesTheFunction) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto handler = com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler,
      [alive = std::move(alive)](HRESULT, LPCWSTR) { return S_OK; });
  // A bare pointer stands for the engine's hold on the handler. The count goes from 1 to 2 with
  // AddRef, to 1 with Reset and to 0 with the Release below, after which the pointer must not be
  // used.
  ICoreWebView2ExecuteScriptCompletedHandler* engine_reference = handler.Get();
  EXPECT_EQ(engine_reference->AddRef(), 2u);
  handler.Reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(engine_reference->Release(), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST(ComHandler, AdoptTakesOverTheReference) {
  // The stream arrives with one reference, which passes to the owner.
  IStream* raw = SHCreateMemStream(reinterpret_cast<const BYTE*>("abc"), 3);
  ASSERT_NE(raw, nullptr);
  {
    auto owner = com::adopt(raw);
    EXPECT_EQ(owner.Get(), raw);
    // An owner that had added its own reference would give 3 here. This extra one also keeps `raw`
    // valid after the block, where the owner's release brings the count back to 1.
    EXPECT_EQ(raw->AddRef(), 2u) << "adopt must not add a reference";
  }
  EXPECT_EQ(raw->Release(), 0u) << "the owner released its reference";
}

TEST(ComHandler, CoStrings) {
  for (const std::wstring text : {L"", L"abc", L"caf\u00e9 \u4e2d"}) {
    LPWSTR copy = nullptr;
    ASSERT_EQ(com::co_string_copy(text, &copy), S_OK);
    ASSERT_NE(copy, nullptr) << "an empty string is still a string";
    EXPECT_EQ(std::wstring(copy), text);
    // Ownership of `copy` passes to this object through put(), so the test must not free the
    // string itself.
    com::CoString owned;
    *owned.put() = copy;  // freed by `owned`
    EXPECT_EQ(owned.view(), text);
  }
  EXPECT_EQ(com::co_string_copy(L"x", nullptr), E_POINTER);
  // One that was never filled must read as empty text.
  com::CoString empty;
  EXPECT_EQ(empty.utf8(), "");
}

}  // namespace
}  // namespace quorila::shell::webview2
