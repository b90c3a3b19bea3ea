/*
 * Drives local requests from URL to response against small in-memory stores. The URL yields a page
 * name, the name yields a store key, candidate entries are tried until one can be read, and the
 * response carries a status, two headers and a body. TestStore compresses plain text first, so a
 * successful lookup also covers decompression. The tables trace the URL, page or case they are
 * checking, and the last test repeats requests from several threads against answers computed
 * beforehand.
 */
#include "assets/local_request.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stored_brotli.h"

namespace quorila::assets {
namespace {

using testing::stored_brotli;

const std::string kFFFD = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A store built from key -> stored bytes; a value of nullopt makes a damaged
// entry (bytes that are not a Brotli stream).
using Pages = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Owns the keys and compressed bytes that the entries of an AssetStore are built from. The tests
// here keep a TestStore alive for as long as they use a store made from it; keep to that when
// adding one.
class TestStore {
 public:
  explicit TestStore(const Pages& pages) {
    for (const auto& [key, page] : pages) {
      keys_.push_back(key);
      // An empty page is not a damaged one: the empty string becomes the single byte 0x06, a valid
      // stream that decodes to nothing, while nullopt stores bytes that fail to decode.
      data_.push_back(page ? stored_brotli(*page)
                           : std::vector<std::uint8_t>{'d', 'a', 'm', 'a', 'g', 'e', 'd'});
    }
    // Entries are built in a second pass, once keys_ and data_ have stopped growing. Inside the
    // first loop a later push_back could move the elements an earlier entry was built from.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], data_[i]});
  }
  // A copy would hold entries built from the other object's keys and data. The tables below can
  // still contain TestStore members, because each one is constructed in place from a temporary.
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  AssetStore store() const { return AssetStore(entries_); }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<AssetEntry> entries_;
};

// Built on the first call and then shared, unchanged, by the tests that call it; the returned
// reference stays valid until the program ends.
const TestStore& site() {
  // /data.bin gives its length explicitly, since a plain literal would stop at the leading zero
  // byte. /bad.html is split into two literals because a hex escape takes in every hex digit after
  // it, and the letter b is one.
  static const TestStore s({
      {"/index.html", "<!DOCTYPE html><title>root</title>"},
      {"/docs.html", "docs page"},
      {"/guide/intro/index.html", "<!-- intro -->"},
      {"/style.css", "body{}"},
      {"/data.bin", std::string("\x00\x01\x02", 3)},
      {"/%zz", "literal percent"},
      {"/%4", "short percent"},
      {"/a/b", "decoded slash"},
      {"/../secret", "dot-dot kept"},
      {"/dir/file", "backslashes"},
      {"/" + kFFFD + kFFFD + "x", "invalid bytes"},
      {"/" + kFFFD + "y", "truncated sequence"},
      {"/caf\xC3\xA9.txt", "utf-8 name"},
      {"/bad.html",
       "a\xFF"
       "b\xE2\x82"},
  });
  return s;
}

// Checks each URL in stages: the name taken from it, the entry that name finds, then the full
// response, which must agree with the first two. For example, "/docs?x=1#frag" is cut to "docs";
// there is no "/docs" entry, so "/docs.html" answers, and a name without an extension gives
// text/html.
TEST(LocalRequest, ResolvesUrlsToPages) {
  const LocalOrigin own = LocalOrigin::custom_scheme();
  const LocalOrigin win = LocalOrigin::windows(false);
  const LocalOrigin wins = LocalOrigin::windows(true);
  const AssetStore store = site().store();

  struct Case {
    const LocalOrigin& origin;
    std::string url;
    std::string name;  // page name taken from the URL
    std::string key;   // store entry that answers
    std::string type;
  };
  // Some rows depend on the order of steps. "a%2Fb" is decoded before it is split, so it finds
  // "/a/b". "%E2%80y" yields one replacement because E2 80 is the start of a three-byte character,
  // while "%FF%C3x" yields two, as neither byte can join the other. A path of "//" leaves an empty
  // name, not "index.html", and still ends at the root page. "x/../style.css" is not folded to
  // "style.css", so the root page's bytes go out typed as text/css.
  const Case cases[] = {
      // the root, with and without its "/"
      {own, "quorila://localhost/", "index.html", "/index.html", "text/html"},
      {own, "quorila://localhost", "index.html", "/index.html", "text/html"},
      {own, "quorila://localhost/index.html", "index.html", "/index.html", "text/html"},
      {win, "http://quorila.localhost/", "index.html", "/index.html", "text/html"},
      {wins, "https://quorila.localhost/style.css?v=2", "style.css", "/style.css", "text/css"},
      // query and fragment are cut at the first "?" or "#"
      {own, "quorila://localhost/docs?x=1#frag", "docs", "/docs.html", "text/html"},
      {own, "quorila://localhost/style.css#a?b", "style.css", "/style.css", "text/css"},
      {own, "quorila://localhost/?q=/style.css", "index.html", "/index.html", "text/html"},
      // percent-decoding: valid escapes only, before splitting into segments
      {own, "quorila://localhost/ind%65x.html", "index.html", "/index.html", "text/html"},
      {own, "quorila://localhost/%7a%7A", "zz", "/index.html", "text/html"},
      {own, "quorila://localhost/%zz", "%zz", "/%zz", "text/html"},
      {own, "quorila://localhost/%4", "%4", "/%4", "text/html"},
      {own, "quorila://localhost/a%2Fb", "a/b", "/a/b", "text/html"},
      {own, "quorila://localhost/caf%C3%A9.txt", "caf\xC3\xA9.txt", "/caf\xC3\xA9.txt",
       "text/plain"},
      // invalid UTF-8 after decoding: each maximal invalid part becomes U+FFFD
      {own, "quorila://localhost/%FF%C3x", kFFFD + kFFFD + "x", "/" + kFFFD + kFFFD + "x",
       "text/html"},
      {own, "quorila://localhost/%E2%80y", kFFFD + "y", "/" + kFFFD + "y", "text/html"},
      // folders, ".html" and the trailing "/"
      {own, "quorila://localhost/guide/intro/", "guide/intro", "/guide/intro/index.html",
       "text/html"},
      {own, "quorila://localhost/guide/intro", "guide/intro", "/guide/intro/index.html",
       "text/html"},
      {own, "quorila://localhost/docs/", "docs", "/docs.html", "text/html"},
      {own, "quorila://localhost//", "", "/index.html", "text/html"},
      // segments: "/" and "\" separate, empty and "." go, ".." stays
      {own, "quorila://localhost/./dir//file", "./dir//file", "/dir/file", "text/html"},
      {own, "quorila://localhost/dir\\file", "dir\\file", "/dir/file", "text/html"},
      {own, "quorila://localhost/../secret", "../secret", "/../secret", "text/html"},
      {own, "quorila://localhost/x/../style.css", "x/../style.css", "/index.html", "text/css"},
      // the type comes from the requested name, ignoring case, not from the key
      {own, "quorila://localhost/data.bin", "data.bin", "/data.bin", "application/octet-stream"},
      {own, "quorila://localhost/STYLE.CSS", "STYLE.CSS", "/index.html", "text/css"},
      {own, "quorila://localhost/missing.json", "missing.json", "/index.html", "application/json"},
      // anything outside the origin asks for the root
      {own, "https://quorila.brisen.com/style.css", "index.html", "/index.html", "text/html"},
      {own, "http://quorila.localhost/style.css", "index.html", "/index.html", "text/html"},
      {win, "quorila://localhost/style.css", "index.html", "/index.html", "text/html"},
      {wins, "http://quorila.localhost/style.css", "index.html", "/index.html", "text/html"},
      // a host that only starts with the local host is another host
      {own, "quorila://localhostile/style.css", "index.html", "/index.html", "text/html"},
      {win, "http://quorila.localhost.example/style.css", "index.html", "/index.html", "text/html"},
      {win, "http://quorila.localhost:8080/style.css", "index.html", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(page_name_for_url(c.origin, c.url), c.name);
    const Result<LocalPage> page = find_page(store, c.name);
    // The lines below read through page, so a failed lookup has to stop the test here instead of
    // only being recorded.
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(page->key, c.key);
    const LocalResponse response = handle_local_request(store, c.origin, c.url);
    EXPECT_EQ(response.status, 200);
    // Guards the index on the next line. A found page carries its Content-Type as the second
    // header.
    ASSERT_EQ(response.headers.size(), 2u);
    EXPECT_EQ(response.headers[1].second, c.type);
    // Even when the root page answers for another name, the body is that page's bytes; only the
    // type follows the request.
    EXPECT_EQ(response.body, page->bytes);
  }
}

TEST(LocalRequest, KeysFromNames) {
  // A name is split at both kinds of slash, and what remains is joined behind a leading "/".
  // "./a/./b/." splits into ".", "a", ".", "b", "." and leaves "/a/b". Only a segment that is
  // exactly "." is dropped, so "..." and ".hidden" survive. "a/../b" keeps its dots and does not
  // become "/b". When nothing remains, the key is "/".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "/index.html"},
      {"", "/"},
      {"/", "/"},
      {"a/b/c", "/a/b/c"},
      {"a//b/", "/a/b"},
      {"./a/./b/.", "/a/b"},
      {"..", "/.."},
      {"a/../b", "/a/../b"},
      {"a\\b\\\\c", "/a/b/c"},
      {"\\/.\\", "/"},
      {"...", "/..."},
      {".hidden", "/.hidden"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(key_for_name(name), key) << name;
}

// Stores the same bytes once under an .html key and once under a .bin key. The first must come
// back repaired, the second byte for byte.
TEST(LocalRequest, HtmlPagesAreSentAsValidUtf8) {
  const LocalOrigin origin = LocalOrigin::custom_scheme();
  const std::string ascii_run(20, 'a');  // long enough to be skipped in words
  struct Case {
    const char* what;
    std::string page;
    std::string sent;
  };
  // The number of replacements depends on how far a sequence could still have been valid. E2 82 is
  // a correct start that was cut off, so it counts as one. After ED the next byte may be at most
  // 9F, so in ED A0 80 the lead byte already fails alone and each of the three bytes is replaced.
  // F4 90 80 80 gives four for the same reason, as F4 allows at most 8F.
  const Case cases[] = {
      {"ascii", ascii_run, ascii_run},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"edges of the ranges",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"invalid bytes after an ascii run", ascii_run + "\xFF" + ascii_run,
       ascii_run + kFFFD + ascii_run},
      {"lone trail byte",
       "a\x80"
       "b",
       "a" + kFFFD + "b"},
      {"overlong two bytes", "\xC0\xAF", kFFFD + kFFFD},
      {"overlong three bytes", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"truncated at the end", "ok\xE2\x82", "ok" + kFFFD},
      {"truncated before ascii", "\xF0\x9F\x98!", kFFFD + "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* key : {"/p.html", "/p.bin"}) {
      // The root page has a different text, so a lookup that missed the key and fell back to the
      // root would show up as a wrong body.
      const TestStore pages(Pages{{key, c.page}, {"/index.html", "root"}});
      const std::string url = std::string("quorila://localhost") + key;
      const std::string body = text(handle_local_request(pages.store(), origin, url).body);
      // Only pages kept under ".html" keys are read as text.
      EXPECT_EQ(body, std::string_view(key).ends_with(".html") ? c.sent : c.page) << key;
    }
  }
}

// An entry that cannot be decompressed is treated as if it were absent: the search moves on to the
// next candidate and ends at the root page. Only when the root cannot be read either does the
// answer become a 500.
TEST(LocalRequest, DamagedEntriesAreSkipped) {
  const LocalOrigin origin = LocalOrigin::custom_scheme();
  struct Case {
    const char* what;
    TestStore pages;
    std::string url;
    int status;
    std::string body;
  };
  // The error text holds the page name, not the URL or the key: "/docs/" is reported as "docs"
  // without its trailing slash, and "/a%20b?q" as "a b", decoded and without the query.
  const Case cases[] = {
      {"damaged exact key, next candidate answers",
       TestStore({{"/docs", std::nullopt}, {"/docs.html", "docs"}, {"/index.html", "root"}}),
       "quorila://localhost/docs", 200, "docs"},
      {"damaged candidates fall through to the root",
       TestStore({{"/docs", std::nullopt},
                  {"/docs.html", std::nullopt},
                  {"/docs/index.html", std::nullopt},
                  {"/index.html", "root"}}),
       "quorila://localhost/docs", 200, "root"},
      {"everything damaged",
       TestStore(
           {{"/docs", std::nullopt}, {"/docs.html", std::nullopt}, {"/index.html", std::nullopt}}),
       "quorila://localhost/docs/", 500, "asset not found: docs"},
      {"empty store", TestStore(Pages{}), "quorila://localhost/", 500,
       "asset not found: index.html"},
      {"root missing, name decoded in the message", TestStore(Pages{{"/other", "x"}}),
       "quorila://localhost/a%20b?q", 500, "asset not found: a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LocalResponse r = handle_local_request(c.pages.store(), origin, c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(text(r.body), c.body);
  }
}

// Compares whole responses, so an extra header or a changed body fails here even if the narrower
// checks above still pass.
TEST(LocalRequest, AnswerShapes) {
  const TestStore pages(Pages{{"/index.html", "<!DOCTYPE html><p>hi"}});
  const std::string page = "<!DOCTYPE html><p>hi";
  const std::string missing = "asset not found: index.html";
  struct Case {
    const char* what;
    AssetStore store;
    LocalOrigin origin;
    std::string url;
    LocalResponse expected;
  };
  // The two kinds of answer list their headers in opposite order: a found page has the allowed
  // origin first, an error has the content type first. The allowed origin is written without the
  // trailing slash that the requested root URL has.
  const Case cases[] = {
      {"found, own scheme",
       pages.store(),
       LocalOrigin::custom_scheme(),
       "quorila://localhost/",
       {200,
        {{"Access-Control-Allow-Origin", "quorila://localhost"}, {"Content-Type", "text/html"}},
        {page.begin(), page.end()}}},
      {"found, windows https",
       pages.store(),
       LocalOrigin::windows(true),
       "https://quorila.localhost/",
       {200,
        {{"Access-Control-Allow-Origin", "https://quorila.localhost"},
         {"Content-Type", "text/html"}},
        {page.begin(), page.end()}}},
      {"not found",
       AssetStore({}),
       LocalOrigin::windows(false),
       "http://quorila.localhost/",
       {500,
        {{"Content-Type", "text/plain"},
         {"Access-Control-Allow-Origin", "http://quorila.localhost"}},
        {missing.begin(), missing.end()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(handle_local_request(c.store, c.origin, c.url), c.expected);
  }
}

TEST(LocalRequest, BuiltinRootIsTheConnectingPage) {
  const LocalOrigin origin = LocalOrigin::custom_scheme();
  // Requests the origin's own root() text, so this also checks that the root an origin reports is
  // a URL the handler accepts as local.
  const LocalResponse r = handle_local_request(AssetStore::builtin(), origin, origin.root());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Access-Control-Allow-Origin", "quorila://localhost"},
                           {"Content-Type", "text/html"}}));
  // Only the start of the page is compared, which lets its content change without touching this
  // test.
  EXPECT_TRUE(text(r.body).starts_with("<!DOCTYPE html>"));
}

// The reference answers are computed on one thread before the others start. After that the store,
// the origin, the URLs and the map are only read.
TEST(LocalRequest, ConcurrentRequestsGetTheSameAnswers) {
  const AssetStore store = site().store();
  const LocalOrigin origin = LocalOrigin::custom_scheme();
  const std::vector<std::string> urls = {"quorila://localhost/", "quorila://localhost/style.css",
                                         "quorila://localhost/guide/intro/",
                                         "quorila://localhost/bad.html"};
  std::map<std::string, LocalResponse> expected;
  for (const std::string& u : urls) expected[u] = handle_local_request(store, origin, u);

  // One counter for each thread. A thread writes only its own element, so no lock is needed, and
  // the sum of the work is judged after the join.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else is
    // captured by reference and outlives them thanks to the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Adding t staggers the threads: at i = 0 they ask for URLs 0, 1, 2 and 3. In 200 passes
        // each thread requests each of the four URLs 50 times.
        const std::string& u = urls[static_cast<std::size_t>(i + t) % urls.size()];
        // at() only reads the map, whereas operator[] may insert and so must not be called from
        // several threads at once.
        if (handle_local_request(store, origin, u) != expected.at(u)) ++mismatches[t];
      }
    });
  }
  // Joining comes before the counters are read, and also before the captured locals go out of
  // scope.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quorila::assets
