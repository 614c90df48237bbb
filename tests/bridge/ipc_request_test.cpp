#include "bridge/ipc_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/result_script.hpp"

namespace quarnel::bridge {
namespace {

using nlohmann::json;

// Percent-encoded on purpose: %3A is a colon and %7C a bar, so a correct parse gives
// "plugin:shell|open", which several tests below expect.
constexpr std::string_view kUri = "ipc://localhost/plugin%3Ashell%7Copen";

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A request that passes every check; cases replace or remove single headers.
Headers good_headers() {
  // The order counts, because tests compare whole header lists and not sets. The two ids differ
  // (12 and 34), so a parser that mixed up callback and error would be noticed.
  return {
      {"Content-Type", "application/json"},
      {"Bridge-Callback", "12"},
      {"Bridge-Error", "34"},
      {"Bridge-Invoke-Key", "key"},
      {"Origin", "https://app.quarnel.pro"},
  };
}

// Takes the list by value, so the caller's headers stay as they were. Entries with exactly this
// name are removed, and the new value goes to the end instead of the old place. The match here is
// case-sensitive: replacing "content-type" would leave "Content-Type" standing beside it.
Headers with(Headers headers, std::string_view name, std::optional<std::string> value) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  if (value) headers.emplace_back(std::string(name), *value);
  return headers;
}

Headers without(Headers headers, std::string_view name) {
  return with(std::move(headers), name, std::nullopt);
}

// ---- helpers ---------------------------------------------------------------

TEST(CommandFromUri, Table) {
  // Decoding comes after the path is cut out, so "a%2Fb" gives "a/b". The dot rule works on the
  // undecoded path: ".;" becomes ".", but ".%3B" becomes ".;". A broken escape stays as text
  // ("100%"), while decoded bytes that are not UTF-8 become U+FFFD, written ef bf bd.
  const struct {
    std::string_view uri;
    // The expected text for %FFabc is split into two literals because a, b and c are hex digits
    // and would otherwise be read as part of the \xbd escape.
    std::string command;
  } cases[] = {
      {"ipc://localhost/plugin%3Ashell%7Copen", "plugin:shell|open"},
      {"ipc://localhost/plugin%3Ashell%7Copen?x=1", "plugin:shell|open"},
      {"ipc://localhost/plugin%3Ashell%7Copen#frag", "plugin:shell|open"},
      {"ipc://localhost/plugin:shell|open", "plugin:shell|open"},
      {"ipc://localhost/greet", "greet"},
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
      {"ipc://localhost/caf%C3%A9", "caf\xc3\xa9"},
      {"ipc://localhost/a%20b", "a b"},
      {"ipc://localhost/%FFabc",
       "\xef\xbf\xbd"
       "abc"},
      {"ipc://localhost/%C3", "\xef\xbf\xbd"},
      {"ipc://localhost/100%", "100%"},
      {"ipc://localhost/a%2Fb", "a/b"},
      // The dot names, as the page sends them past the URL parser's dot
      // segments; a `;` anywhere else, or after other names, stays.
      {"ipc://localhost/.;", "."},
      {"ipc://localhost/..;", ".."},
      {"ipc://localhost/...;", "...;"},
      {"ipc://localhost/.;;", ".;;"},
      {"ipc://localhost/.%3B", ".;"},
      {"ipc://localhost/a;", "a;"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_from_uri(c.uri), c.command) << c.uri;
}

// ---- parse_ipc_request -----------------------------------------------------

TEST(ParseIpcRequest, GoodJsonRequest) {
  const auto request = parse_ipc_request(kUri, good_headers(), bytes(R"({"a":[1,2]})"));
  // ASSERT rather than EXPECT, since the lines below read through the result and must not run when
  // it holds an error. The parser's message is printed to show why.
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->command, "plugin:shell|open");
  EXPECT_EQ(request->callback, 12u);
  EXPECT_EQ(request->error, 34u);
  EXPECT_EQ(request->invoke_key, "key");
  // The origin is compared as a parsed URL written out again, which is why it ends in a slash that
  // the header value does not have.
  EXPECT_EQ(request->origin.serialize(), "https://app.quarnel.pro/");
  // std::get throws when the variant holds the other alternative, so this also checks that the
  // body was taken as JSON and not as raw bytes.
  EXPECT_EQ(std::get<json>(request->body), json::parse(R"({"a":[1,2]})"));
  // The headers the parser has already used, such as the ids and the invoke key, remain in the
  // list and keep their order.
  EXPECT_EQ(request->headers, good_headers());
}

TEST(ParseIpcRequest, BodyByContentType) {
  // Empty JSON body -> {}.
  auto request = parse_ipc_request(kUri, good_headers(), Bytes{});
  ASSERT_TRUE(request) << request.error();
  // An empty text is not valid JSON, so this case needs its own handling in the parser; without it
  // the request would fail with a syntax error.
  EXPECT_EQ(std::get<json>(request->body), json::object());

  // No Content-Type -> raw bytes, as received.
  const Bytes raw{0x00, 0xff, '{'};
  // The bytes include a zero, 0xff and an unclosed brace, so they would not survive being treated
  // as JSON or as text ending at a zero.
  request = parse_ipc_request(kUri, without(good_headers(), "Content-Type"), raw);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(std::get<Bytes>(request->body), raw);

  // Explicit octet-stream, in any case -> raw; even an empty body stays raw.
  request =
      parse_ipc_request(kUri, with(good_headers(), "Content-Type", "Application/Octet-Stream"), Bytes{});
  ASSERT_TRUE(request) << request.error();
  // The counterpart of the empty JSON body above: the content type decides, so no empty object is
  // put in here.
  EXPECT_EQ(std::get<Bytes>(request->body), Bytes{});

  // A Content-Type that is not visible ASCII counts as absent.
  request = parse_ipc_request(kUri, with(good_headers(), "Content-Type", "application/json\x01"), raw);
  ASSERT_TRUE(request) << request.error();
  // The same bytes as before tell the two readings apart: had the damaged value still counted as
  // JSON, parsing would have failed.
  EXPECT_EQ(std::get<Bytes>(request->body), raw);

  // Header names are matched case-insensitively.
  auto lower = without(good_headers(), "Content-Type");
  // The original entry has to be removed first, because with compares names exactly and would have
  // kept it, leaving two content types.
  lower.emplace_back("content-type", "application/json");
  request = parse_ipc_request(kUri, lower, bytes("[true]"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(std::get<json>(request->body), json::parse("[true]"));
}

// One refused request: the headers and body to send, and the complete error text expected. The
// name only labels a failing row.
struct FailureCase {
  std::string name;
  Headers headers;
  std::string body;
  std::string message;
};

TEST(ParseIpcRequest, Failures) {
  const auto h = good_headers();
  // Rows with two defects fix the order of the checks: content type before key, key before origin,
  // callback before error, and error before body. 4294967296 is 2^32, one more than a 32-bit id
  // can hold. In the spaced charset row the type and the parameter name are lowered and the space
  // is dropped, but the value keeps its case, giving "charset=UTF-8". In the last row the second
  // line is `"a": tru }`, where the literal breaks at the blank after "tru", column 9.
  const FailureCase cases[] = {
      // Content type.
      {"unparsable content type", with(h, "Content-Type", "json"), "{}", "unknown content type"},
      {"text/plain", with(h, "Content-Type", "text/plain"), "hi",
       "content type text/plain is not implemented"},
      {"json with charset", with(h, "Content-Type", "application/json;charset=utf-8"), "{}",
       "content type application/json;charset=utf-8 is not implemented"},
      {"json with charset, spaced", with(h, "Content-Type", "Application/JSON; Charset=UTF-8"), "{}",
       "content type application/json;charset=UTF-8 is not implemented"},
      {"octet-stream with parameter", with(h, "Content-Type", "application/octet-stream;x=1"), "",
       "content type application/octet-stream;x=1 is not implemented"},
      // Invoke key.
      {"missing key", without(h, "Bridge-Invoke-Key"), "{}", "missing Bridge-Invoke-Key header"},
      {"key not visible", with(h, "Bridge-Invoke-Key", "k\xc3\xa9y"), "{}",
       "Bridge invoke key header value must be a string"},
      {"missing key and origin", without(without(h, "Bridge-Invoke-Key"), "Origin"), "{}",
       "missing Bridge-Invoke-Key header"},
      // Origin.
      {"missing origin", without(h, "Origin"), "{}", "missing Origin header"},
      {"origin not visible", with(h, "Origin", "https://a\x01.b"), "{}",
       "Origin header value must be a string"},
      {"origin not a URL", with(h, "Origin", "null"), "{}", "Origin header is not a valid URL"},
      {"origin relative", with(h, "Origin", "/relative"), "{}", "Origin header is not a valid URL"},
      // Callback.
      {"missing callback", without(h, "Bridge-Callback"), "{}", "missing Bridge-Callback header"},
      {"callback not visible", with(h, "Bridge-Callback", "1\n"), "{}",
       "Bridge callback header value must be a string"},
      {"callback -7", with(h, "Bridge-Callback", "-7"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback +", with(h, "Bridge-Callback", "+"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback empty", with(h, "Bridge-Callback", ""), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback overflow", with(h, "Bridge-Callback", "4294967296"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"callback non-digit", with(h, "Bridge-Callback", "12a"), "{}",
       "Bridge callback header value must be a numeric string"},
      // Error.
      {"missing error", without(h, "Bridge-Error"), "{}", "missing Bridge-Error header"},
      {"error not visible", with(h, "Bridge-Error", "\x7f"), "{}",
       "Bridge error header value must be a string"},
      {"error -7", with(h, "Bridge-Error", "-7"), "{}", "Bridge error header value must be a numeric string"},
      {"error overflow", with(h, "Bridge-Error", "4294967296"), "{}",
       "Bridge error header value must be a numeric string"},
      // Order: the callback is checked before the error, both before the body.
      {"callback before error", with(with(h, "Bridge-Callback", "x"), "Bridge-Error", "y"), "{}",
       "Bridge callback header value must be a numeric string"},
      {"headers before body", without(h, "Bridge-Error"), "not json", "missing Bridge-Error header"},
      {"content type before key", with(without(h, "Bridge-Invoke-Key"), "Content-Type", "/"), "{}",
       "unknown content type"},
      // Body.
      {"bad json", h, "x", "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"bad json later line", h, "{\n\"a\": tru }",
       "syntax error while parsing value - invalid literal at line 2 column 9"},
  };
  for (const auto& c : cases) {
    const auto request = parse_ipc_request(kUri, c.headers, bytes(c.body));
    // Leaves the test at the first request that is wrongly accepted, since error() may only be
    // read when there is no value.
    ASSERT_FALSE(request) << c.name;
    EXPECT_EQ(request.error(), c.message) << c.name;
  }
}

TEST(ParseIpcRequest, CallbackPlusSevenIsSeven) {
  // One leading plus is accepted and zero is a valid id. The table above holds the limits: a plus
  // with no digits and a minus sign are both refused.
  const auto request = parse_ipc_request(
      kUri, with(with(good_headers(), "Bridge-Callback", "+7"), "Bridge-Error", "+0"), Bytes{});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->callback, 7u);
  EXPECT_EQ(request->error, 0u);
}

TEST(ParseIpcRequest, CommandFromPathWithoutQuery) {
  const auto request =
      parse_ipc_request("ipc://localhost/plugin%3Ashell%7Copen?x=1", good_headers(), Bytes{});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->command, "plugin:shell|open");

  // Invalid UTF-8 in the command is replaced and does not fail the request. Both %FF and %FE get a
  // U+FFFD of their own, so two stand between a and b.
  const auto invalid = parse_ipc_request("ipc://localhost/a%FF%FEb", good_headers(), Bytes{});
  ASSERT_TRUE(invalid) << invalid.error();
  EXPECT_EQ(invalid->command,
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");

  // A missing command is not a parse error either; the request is accepted with an empty command
  // name.
  const auto empty = parse_ipc_request("ipc://localhost/", good_headers(), Bytes{});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->command, "");
}

TEST(ParseIpcRequest, AllHeadersTravel) {
  auto headers = good_headers();
  // An unknown name, given twice with different values: both entries must come through in order,
  // so the headers cannot be gathered in a map with one value for each name.
  headers.emplace_back("X-Extra", "one");
  headers.emplace_back("X-Extra", "two");
  const auto request = parse_ipc_request(kUri, headers, Bytes{});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->headers, headers);
}

// ---- replies ---------------------------------------------------------------

const Headers kCors = {{"Access-Control-Allow-Origin", "*"},
                       {"Access-Control-Expose-Headers", "Bridge-Response"}};

// Puts the two shared headers after those given. Replies are compared as ordered lists, so a
// handler that added them first would fail these tests.
Headers plus_cors(Headers headers) {
  headers.insert(headers.end(), kCors.begin(), kCors.end());
  return headers;
}

// What one call of run caused. An empty optional means that the callback was not reached, which is
// how tests show that nothing was dispatched or sent.
struct Outcome {
  std::optional<SchemeResponse> reply;
  // Counted separately because reply keeps just the latest answer, so a second one would otherwise
  // replace the first unnoticed.
  int replies = 0;
  std::optional<InvocationRequest> dispatched;
  int body_reads = 0;
};

// Runs the handler with a dispatcher that keeps the request and answers with
// `answer` (if any) at once.
Outcome run(std::string_view method, std::string_view uri, const Headers& headers, std::string_view body,
            bool webview_exists = true, std::optional<InvokeResponse> answer = std::nullopt) {
  // The callbacks below refer to this local and to the parameters, so they must have finished
  // before run returns. That holds because the dispatcher answers at once or lets the responder
  // go.
  Outcome out;
  answer_ipc_request(
      method, uri, headers,
      [&out, b = bytes(body)]() mutable {
        ++out.body_reads;
        // Moves the bytes out, hence the mutable lambda. The body can be handed over once; a
        // second read would find the moved-from vector, and body_reads would be 2.
        return std::move(b);
      },
      webview_exists,
      [&](InvocationRequest request, Responder responder) {
        out.dispatched = std::move(request);
        // Without an answer the responder is destroyed unused when this lambda ends, which is the
        // case DroppedResponderSendsNothing relies on.
        if (answer) responder(*answer);
      },
      [&](SchemeResponse reply) {
        ++out.replies;
        out.reply = std::move(reply);
      });
  return out;
}

TEST(AnswerIpcRequest, Options) {
  for (const std::string_view uri :
       {"ipc://localhost/plugin%3Ashell%7Copen", "ipc://localhost/", "ipc://x/y?z"}) {
    // No headers, no webview and, in the last URI, another host: each would matter to a POST, yet
    // OPTIONS gets 200, so it is answered before those checks.
    const auto out = run("OPTIONS", uri, {}, "ignored", /*webview_exists=*/false);
    ASSERT_EQ(out.replies, 1);
    EXPECT_EQ(out.reply->status, 200);
    EXPECT_EQ(out.reply->headers, plus_cors({{"Access-Control-Allow-Headers", "*"}}));
    EXPECT_TRUE(out.reply->body.empty());
    EXPECT_FALSE(out.dispatched);
  }
}

TEST(AnswerIpcRequest, ErrorReplies) {
  // The rows also fix the order of refusals. A GET to a vanished webview gives 405, so the method
  // comes first; a POST without headers to a vanished webview reports the webview, so that check
  // precedes parsing. Methods are case-sensitive, as "post" is refused.
  const struct {
    std::string name;
    std::string method;
    bool webview_exists;
    Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "GET", true, good_headers(), 405, "only POST and OPTIONS are allowed"},
      {"PUT", "PUT", true, good_headers(), 405, "only POST and OPTIONS are allowed"},
      {"lower-case post", "post", true, good_headers(), 405, "only POST and OPTIONS are allowed"},
      {"GET, vanished webview", "GET", false, good_headers(), 405, "only POST and OPTIONS are allowed"},
      {"vanished webview", "POST", false, good_headers(), 500, "failed to acquire webview reference"},
      {"vanished webview, bad request", "POST", false, {}, 500, "failed to acquire webview reference"},
      {"parse failure", "POST", true, without(good_headers(), "Origin"), 500, "missing Origin header"},
      {"not implemented", "POST", true, with(good_headers(), "Content-Type", "text/plain"), 500,
       "content type text/plain is not implemented"},
  };
  for (const auto& c : cases) {
    // The dispatcher is given an answer although it should not be reached: a request that slipped
    // through would then yield a 200 reply and fail the status check.
    const auto out = run(c.method, kUri, c.headers, "{}", c.webview_exists, JsonText{"1"});
    ASSERT_EQ(out.replies, 1) << c.name;
    EXPECT_EQ(out.reply->status, c.status) << c.name;
    EXPECT_EQ(out.reply->headers, plus_cors({{"Content-Type", "text/plain"}})) << c.name;
    EXPECT_EQ(text(out.reply->body), c.body) << c.name;
    EXPECT_FALSE(out.dispatched) << c.name;
    // A request refused on its method or headers never has its body read.
    EXPECT_EQ(out.body_reads, 0) << c.name;
  }
}

TEST(AnswerIpcRequest, DispatchedAnswers) {
  // A Failure is still sent with status 200; the page learns the outcome from Bridge-Response,
  // "ok" or "error". Failure values are written as JSON, so a plain string arrives with its
  // quotes, while raw bytes pass unchanged.
  const struct {
    std::string name;
    InvokeResponse answer;
    std::string response;
    std::string content_type;
    Bytes body;
  } cases[] = {
      {"json", JsonText{R"({"a":1})"}, "ok", "application/json", bytes(R"({"a":1})")},
      {"raw", RawBytes{{1, 2, 255}}, "ok", "application/octet-stream", {1, 2, 255}},
      {"failure", Failure{json("Command plugin:shell|open not allowed by ACL")}, "error", "application/json",
       bytes(R"("Command plugin:shell|open not allowed by ACL")")},
      {"failure object", Failure{json{{"code", 3}}}, "error", "application/json", bytes(R"({"code":3})")},
  };
  for (const auto& c : cases) {
    const auto out = run("POST", kUri, good_headers(), "{}", true, c.answer);
    ASSERT_EQ(out.replies, 1) << c.name;
    ASSERT_TRUE(out.dispatched) << c.name;
    EXPECT_EQ(out.dispatched->command, "plugin:shell|open");
    EXPECT_EQ(out.reply->status, 200) << c.name;
    EXPECT_EQ(out.reply->headers,
              plus_cors({{"Bridge-Response", c.response}, {"Content-Type", c.content_type}}))
        << c.name;
    EXPECT_EQ(out.reply->body, c.body) << c.name;
    // Building the reply directly must give the same headers as going through the handler, shared
    // ones included.
    EXPECT_EQ(reply_for(c.answer).headers, out.reply->headers) << c.name;
  }
}

TEST(AnswerIpcRequest, DroppedResponderSendsNothing) {
  // The request does reach the dispatcher, but letting the responder go makes up no reply in its
  // place.
  const auto out = run("POST", kUri, good_headers(), "{}", true, std::nullopt);
  EXPECT_TRUE(out.dispatched);
  EXPECT_EQ(out.replies, 0);
}

TEST(AnswerIpcRequest, ResponderIsOneShotAndMayAnswerLater) {
  Responder kept;
  int replies = 0;
  // The reply callback is a temporary that is gone once this statement ends, yet kept is called
  // afterwards, so the responder has to own what it needs to answer.
  answer_ipc_request(
      "POST", kUri, good_headers(), [] { return Bytes{}; }, true,
      [&](InvocationRequest, Responder responder) { kept = std::move(responder); },
      [&](SchemeResponse) { ++replies; });
  EXPECT_EQ(replies, 0);
  kept(JsonText{"null"});
  // The second answer is ignored without an error; otherwise the count would be 2.
  kept(JsonText{"null"});
  EXPECT_EQ(replies, 1);
}

// ---- script messages -------------------------------------------------------

const support::Url kPage = *support::Url::parse("https://app.quarnel.pro/page?q=1");

TEST(ParseScriptMessage, Good) {
  // 4294967295 is the largest id that fits in 32 bits. The \t is a JSON escape inside a raw
  // literal, so the parser turns it into a real tab, which a header value may contain. The unknown
  // member "extra" is ignored.
  const auto request = parse_script_message(
      R"({"cmd":"plugin:shell|open","callback":1,"error":4294967295,"payload":{"path":"x"},)"
      R"("options":{"headers":{"X-A":"1","b":"two\tvalues"}},"__BRIDGE_INVOKE_KEY__":"key","extra":true})",
      kPage);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->command, "plugin:shell|open");
  EXPECT_EQ(request->callback, 1u);
  EXPECT_EQ(request->error, 4294967295u);
  EXPECT_EQ(std::get<json>(request->body), json({{"path", "x"}}));
  EXPECT_EQ(request->invoke_key, "key");
  // The origin is the page URL passed in by the caller, path and query included; the message
  // itself has no say in it.
  EXPECT_EQ(request->origin, kPage);
  EXPECT_EQ(request->headers, (Headers{{"X-A", "1"}, {"b", "two\tvalues"}}));
}

TEST(ParseScriptMessage, AcceptedShapes) {
  // The members each row shares, without braces, so that a row only adds its payload and options.
  const std::string base = R"("cmd":"c","callback":1,"error":2,"__BRIDGE_INVOKE_KEY__":"k")";
  const struct {
    std::string name;
    std::string tail;
    json payload;
  } cases[] = {
      {"no options", R"("payload":null)", nullptr},
      {"null options", R"("payload":[1,2],"options":null)", json::array({1, 2})},
      {"only customProtocolIpcBlocked", R"("payload":{},"options":{"customProtocolIpcBlocked":true})",
       json::object()},
      {"empty options", R"("payload":"s","options":{})", "s"},
      {"null headers", R"("payload":0,"options":{"headers":null,"customProtocolIpcBlocked":false})", 0},
  };
  for (const auto& c : cases) {
    const auto request = parse_script_message("{" + base + "," + c.tail + "}", kPage);
    ASSERT_TRUE(request) << c.name << ": " << request.error();
    // The payload may be any kind of JSON value, and an explicit null is kept as null. Leaving the
    // member out is an error, as the failures below show.
    EXPECT_EQ(std::get<json>(request->body), c.payload) << c.name;
    // Absent, null and empty options, like null headers, lead to the same empty list.
    EXPECT_TRUE(request->headers.empty()) << c.name;
  }
}

TEST(ParseScriptMessage, Failures) {
  // Joined on as the last member, which is why the texts before it end in a comma. The rows about
  // the key itself leave it out.
  const std::string key = R"("__BRIDGE_INVOKE_KEY__":"k")";
  const struct {
    std::string name;
    std::string text;
    // Header errors quote the decoded value: for "X-A" the JSON escape \n has become a real line
    // break, and the expected message contains one too.
    std::string message;
  } cases[] = {
      {"not json", "x", "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"not an object", "[]", "invalid type: expected a JSON object"},
      {"missing cmd", R"({"callback":1,"error":2,"payload":null,)" + key + "}", "missing field `cmd`"},
      {"missing callback", R"({"cmd":"c","error":2,"payload":null,)" + key + "}", "missing field `callback`"},
      {"missing error", R"({"cmd":"c","callback":1,"payload":null,)" + key + "}", "missing field `error`"},
      {"missing payload", R"({"cmd":"c","callback":1,"error":2,)" + key + "}", "missing field `payload`"},
      {"missing key", R"({"cmd":"c","callback":1,"error":2,"payload":null})",
       "missing field `__BRIDGE_INVOKE_KEY__`"},
      {"cmd not a string", R"({"cmd":1,"callback":1,"error":2,"payload":null,)" + key + "}",
       "invalid type for field `cmd`: expected a string"},
      {"negative callback", R"({"cmd":"c","callback":-1,"error":2,"payload":null,)" + key + "}",
       "invalid type for field `callback`: expected a 32-bit unsigned integer"},
      {"callback overflow", R"({"cmd":"c","callback":4294967296,"error":2,"payload":null,)" + key + "}",
       "invalid type for field `callback`: expected a 32-bit unsigned integer"},
      {"fractional error", R"({"cmd":"c","callback":1,"error":2.5,"payload":null,)" + key + "}",
       "invalid type for field `error`: expected a 32-bit unsigned integer"},
      {"options not an object",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":1,)" + key + "}",
       "invalid type for field `options`: expected an object"},
      {"flag not a boolean",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"customProtocolIpcBlocked":1},)" + key +
           "}",
       "invalid type for field `customProtocolIpcBlocked`: expected a boolean"},
      {"header value not a string",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"a":1}},)" + key + "}",
       "invalid type for field `headers`: expected string values"},
      {"invalid header name",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"a b":"v"}},)" + key + "}",
       "invalid header `a b` `v`"},
      {"empty header name",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"":"v"}},)" + key + "}",
       "invalid header `` `v`"},
      {"invalid header value",
       R"({"cmd":"c","callback":1,"error":2,"payload":null,"options":{"headers":{"X-A":"a\nb"}},)" + key +
           "}",
       "invalid header `X-A` `a\nb`"},
      {"key not a string", R"({"cmd":"c","callback":1,"error":2,"payload":null,"__BRIDGE_INVOKE_KEY__":3})",
       "invalid type for field `__BRIDGE_INVOKE_KEY__`: expected a string"},
  };
  for (const auto& c : cases) {
    const auto request = parse_script_message(c.text, kPage);
    ASSERT_FALSE(request) << c.name;
    EXPECT_EQ(request.error(), c.message) << c.name;
  }
}

TEST(ConsoleErrorScript, MessageAsJsonString) {
  EXPECT_EQ(console_error_script("missing field `cmd`"), R"(console.error("missing field `cmd`"))");
  // The message is written as a JSON string, so its quotes and line break are escaped. The real
  // line break at the end turns into a backslash and an n, which keeps the script literal on one
  // line.
  EXPECT_EQ(console_error_script("say \"hi\"\n"), R"(console.error("say \"hi\"\n"))");
}

TEST(AnswerScriptMessage, FailureLogsAndSuccessRunsCallbacks) {
  std::vector<std::string> scripts;
  const ScriptEvaluator evaluate = [&](std::string script) -> std::expected<void, std::string> {
    scripts.push_back(std::move(script));
    // Each evaluation reports failure after being recorded. The script counts below show that this
    // is dropped: logging the failure or trying again would add entries.
    return std::unexpected("evaluation failures are ignored");
  };
  int dispatched = 0;
  const Dispatch dispatch = [&](InvocationRequest request, Responder responder) {
    ++dispatched;
    responder(Failure{json("Command " + request.command + " not allowed by ACL")});
  };

  // Without valid ids there is no callback to run, so the error goes to the console. The object
  // lacks all the required members, and cmd is the one reported.
  answer_script_message("{}", kPage, dispatch, evaluate);
  EXPECT_EQ(dispatched, 0);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], R"(console.error("missing field `cmd`"))");

  // Callback and error have different ids to show which one is used: the dispatcher answers with a
  // Failure, so the script runs callback 6 and not 5.
  answer_script_message(R"({"cmd":"plugin:shell|open","callback":5,"error":6,"payload":null,)"
                        R"("__BRIDGE_INVOKE_KEY__":"k"})",
                        kPage, dispatch, evaluate);
  EXPECT_EQ(dispatched, 1);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1],
            R"(window.__BRIDGE_INTERNALS__.runCallback(6, "Command plugin:shell|open not allowed by ACL"))");
}

}  // namespace
}  // namespace quarnel::bridge
