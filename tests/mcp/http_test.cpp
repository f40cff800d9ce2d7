// The endpoint's HTTP over real loopback sockets: exact bytes in, exact bytes out.
#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "mcp/http.hpp"
#include "support/eventually.hpp"
#include "support/other_user.hpp"
#include "support/proc_status.hpp"

using namespace mcp_test;
using testing_support::eventually;

namespace {

// Each test gets a freshly started endpoint on its own loopback port. send opens a new connection
// for every call, writes the bytes, half-closes, and returns everything read until the server
// closes.
class Http : public ::testing::Test {
protected:
    void SetUp() override { endpoint.start(); }
    std::string send(const std::string& bytes) { return round_trip(endpoint.port(), bytes); }
    std::string host() const { return endpoint.host(); }
    Endpoint endpoint;
};

// One raw request and the exact bytes expected back. The name is streamed when a case fails.
struct Case {
    const char* name;
    std::string request;
    std::string answer;
};

}  // namespace

// Every reply carries Connection: close, so each case uses a connection of its own and cases
// cannot affect one another.
TEST_F(Http, RequestsAndTheirExactAnswers) {
    const std::string h = host();
    const std::string port = port_text(endpoint.port());
    const std::string pong = json_answer("200 OK", kPong);
    // A request head with no Content-Length and no terminating blank line. Each length case
    // appends its own header and the blank line.
    const std::string no_body = "POST /mcp HTTP/1.1\r\nHost: " + h + "\r\n";
    // The answer for a batch element that cannot be a message. Its id is null unless the element
    // itself carries an id, as the last element below does.
    const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    const std::vector<Case> cases{
        {"plain POST", post(h, kPing), pong},
        {"localhost name", post("localhost:" + port, kPing), pong},
        {"bare line feeds and white-space runs",
         "POST \t /mcp   HTTP/1.1\nHost:   " + h + "  \ncontent-length: " + std::to_string(kPing.size()) + "\n\n" + kPing,
         pong},
        {"query string is ignored", "POST /mcp?session=1 HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: " +
                                        std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
         pong},
        {"line without colon is skipped", post(h, kPing, "not a header\r\n"), pong},
        {"later duplicate replaces the earlier", post(h, kPing, "HOST: 127.0.0.1\r\nHost: " + h + "\r\n"), pong},
        {"no Host", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", kForbidden},
        {"Host without port", post("127.0.0.1", kPing), kForbidden},
        {"Host on another port", post("127.0.0.1:1", kPing), kForbidden},
        {"Host in capitals", post("LOCALHOST:" + port, kPing), kForbidden},
        {"later duplicate Host that fails", post(h, kPing, "Host: evil.example:" + port + "\r\n"), kForbidden},
        {"http origin", post(h, kPing, "Origin: http://localhost:3000\r\n"), kForbidden},
        {"https origin in capitals", post(h, kPing, "Origin: HTTPS://Example.com\r\n"), kForbidden},
        {"opaque origin with a JSON body", post(h, kPing, "Origin: null\r\n"), pong},
        {"file origin with JSON and a charset",
         "POST /mcp HTTP/1.1\r\nHost: " + h + "\r\nOrigin: file://\r\nContent-Type: Application/JSON; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
         pong},
        {"opaque origin without JSON content type",
         "POST /mcp HTTP/1.1\r\nHost: " + h + "\r\nOrigin: null\r\nContent-Type: text/plain\r\nContent-Length: " +
             std::to_string(kPing.size()) + "\r\n\r\n" + kPing,
         kForbidden},
        {"guard comes before the path", "POST /other HTTP/1.1\r\n\r\n", kForbidden},
        {"other path", "POST /other HTTP/1.1\r\nHost: " + h + "\r\n\r\n", text_answer("404 Not Found", "Not found")},
        {"encoded path is not decoded", "POST /m%63p HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
         text_answer("404 Not Found", "Not found")},
        {"path before method", "GET /other HTTP/1.1\r\nHost: " + h + "\r\n\r\n",
         text_answer("404 Not Found", "Not found")},
        {"GET", "GET /mcp HTTP/1.1\r\nHost: " + h + "\r\n\r\n", std::string(mcp::kMethodNotAllowed)},
        {"method is case-sensitive", "post /mcp HTTP/1.1\r\nHost: " + h + "\r\n\r\n", std::string(mcp::kMethodNotAllowed)},
        {"plus sign length", no_body + "Content-Length: +" + std::to_string(kPing.size()) + "\r\n\r\n" + kPing, pong},
        {"negative length reads no body", no_body + "Content-Length: -1\r\n\r\n", kParseError},
        {"number then letter reads no body", no_body + "Content-Length: 5a\r\n\r\n", kParseError},
        {"empty length reads no body", no_body + "Content-Length:\r\n\r\n", kParseError},
        {"overflowing length reads no body", no_body + "Content-Length: 18446744073709551616\r\n\r\n", kParseError},
        {"lone plus reads no body", no_body + "Content-Length: +\r\n\r\n", kParseError},
        {"body shorter than its length", no_body + "Content-Length: 10\r\n\r\n{}", kBadRequest},
        {"nothing at all", "", kBadRequest},
        {"request line with one piece", "POST\r\nHost: " + h + "\r\n\r\n", kBadRequest},
        {"blank request line", "\r\nHost: " + h + "\r\n\r\n", kBadRequest},
        {"request line not UTF-8", "POST /mcp\xff HTTP/1.1\r\nHost: " + h + "\r\n\r\n", kBadRequest},
        {"header line not UTF-8", post(h, kPing, "X-Bad: \xc3\r\n"), kBadRequest},
        {"not JSON", post(h, "{nope"), kParseError},
        {"invalid UTF-8 inside a JSON string", post(h, "{\"id\":1,\"method\":\"p\xff\"}"), kParseError},
        {"byte-order mark before the value", post(h, "\xEF\xBB\xBF" + kPing), kParseError},
        {"NUL byte and more text after the value", post(h, kPing + std::string("\0{\"id\":2}", 9)), kParseError},
        {"second value after the first", post(h, kPing + " " + kPing), kParseError},
        {"white space around the value", post(h, " \r\n\t" + kPing + "\n "), pong},
        {"notification", post(h, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
         std::string(mcp::kAccepted)},
        {"empty batch", post(h, "[]"), std::string(mcp::kAccepted)},
        {"batch of notifications", post(h, R"([{"method":"ping"},{"method":"ping"}])"), std::string(mcp::kAccepted)},
        {"batch of elements that cannot be messages", post(h, R"([1,"x",null,{},{"id":7}])"),
         json_answer("200 OK", "[" + invalid + "," + invalid + "," + invalid + "," + invalid + "," +
                                   R"({"error":{"code":-32600,"message":"Invalid Request"},"id":7,"jsonrpc":"2.0"}])")},
        {"batch of a request and a notification", post(h, R"([{"method":"ping"},{"id":"a","method":"ping"}])"),
         json_answer("200 OK", R"([{"id":"a","jsonrpc":"2.0","result":{}}])")},
        {"batch answers keep their order", post(h, R"([{"id":2,"method":"nope"},{"id":1,"method":"ping"}])"),
         json_answer("200 OK", R"([{"error":{"code":-32601,"message":"Method not found: nope"},"id":2,"jsonrpc":"2.0"},)"
                               R"({"id":1,"jsonrpc":"2.0","result":{}}])")},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.request), c.answer) << c.name;
}

// The nesting limit is 512. At 512 the text parses as a batch whose single element is a nested
// array, answered with one Invalid Request. At 513 the text fails to parse before anything is
// dispatched.
TEST_F(Http, NestingDeeperThan512IsAParseError) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 512 levels parse: a batch whose one element, an array, cannot be a message.
    EXPECT_EQ(send(post(host(), nested(512))),
              json_answer("200 OK", R"([{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"));
    EXPECT_EQ(send(post(host(), nested(513))), kParseError);
}

TEST_F(Http, BatchesAreBoundedInElementsAndReply) {
    // 40,000 calls of tools/list would build a reply of over 100 MiB; the batch is refused whole
    // before any runs, and memory stays near the body's own size.
    std::string many = "[";
    // Each element is about 50 bytes, so the body is about 2 MB, well under the 8 MiB body bound.
    // What refuses it is the element count, not the size.
    for (int i = 0; i < 40'000; ++i) many += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") +
                                            std::to_string(i) + R"(,"method":"tools/list"})";
    many += "]";
    // VmHWM is the process's peak resident memory, and it never falls. The difference taken after
    // the request therefore measures any new peak the request caused, which must stay below 64
    // MiB, that is 64 × 1024 KiB.
    const std::size_t peak_before = testing_support::status_kib(::getpid(), "VmHWM");
    EXPECT_EQ(send(post(host(), many)),
              json_answer("400 Bad Request",
                          R"({"error":{"code":-32600,"message":"Batch too large: at most 1000 messages."},)"
                          R"("id":null,"jsonrpc":"2.0"})"));
    EXPECT_LT(testing_support::status_kib(::getpid(), "VmHWM") - peak_before, 64u * 1024);

    // The bound itself: 1,000 messages are all answered, one more and none is.
    const auto pings = [](int count) {
        // Builds the batch and its expected reply together, in the same order, since a batch reply
        // must keep its requests' order.
        std::string batch = "[", pongs = "[";
        for (int i = 0; i < count; ++i) {
            batch += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) + R"(,"method":"ping"})";
            pongs += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"jsonrpc":"2.0","result":{}})";
        }
        return std::pair{batch + "]", pongs + "]"};
    };
    const auto [thousand, answered] = pings(1000);
    EXPECT_EQ(send(post(host(), thousand)), json_answer("200 OK", answered));
    // At 1,001 elements the whole batch gets one 400 with a null id, and none of the pings is
    // answered.
    EXPECT_EQ(send(post(host(), pings(1001).first)),
              json_answer("400 Bad Request",
                          R"({"error":{"code":-32600,"message":"Batch too large: at most 1000 messages."},)"
                          R"("id":null,"jsonrpc":"2.0"})"));

    // Once the reply reaches its bound, the request that crossed it and those after it are
    // answered with why; notifications stay unanswered.
    endpoint.app.config.mcp_max_batch_reply = 80;
    // Each config change in these tests is followed by disabling and starting the server again,
    // which is how the server comes to run with the new value.
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    // Each pong is 36 bytes. Two fit within 80, and the third would take the reply past the bound.
    const auto pong = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; };
    // This error stands in for the answer of the request that crossed the bound and of every later
    // request. Two of these errors together exceed 80 bytes and still both appear, so they are not
    // counted against the bound.
    const auto over = [](int id) {
        return R"({"error":{"code":-32000,"message":"Batch reply too large: at most 80 bytes. This message was not )"
               R"(answered; send fewer at a time."},"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
    };
    // The notification between ids 3 and 4 gets no entry, not even an error.
    EXPECT_EQ(send(post(host(), R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"},{"id":3,"method":"ping"},)"
                                R"({"method":"ping"},{"id":4,"method":"ping"}])")),
              json_answer("200 OK", "[" + pong(1) + "," + pong(2) + "," + over(3) + "," + over(4) + "]"));
}

// Bodies within the 8 MiB bound whose parsed trees would not be: their values are counted from
// the text and they are refused before any tree is built, so memory stays near the body's size.
TEST_F(Http, BodiesThatWouldBuildHugeTreesAreRefusedUnparsed) {
    // Starts from "[{}" and appends ",{}" while the result stays under bytes. At 8,388,600 this
    // gives about 2.8 million empty objects, just under the 8,388,608-byte body bound.
    const auto objects = [](std::size_t bytes) {
        std::string array = "[{}";
        while (array.size() + 4 < bytes) array += ",{}";
        return array + "]";
    };
    const auto ping_with = [](const std::string& params) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + params + "}";
    };
    // The reply for a body whose count of JSON values passes the default budget of 100,000.
    const std::string too_many_values =
        json_answer("400 Bad Request", R"({"error":{"code":-32600,"message":"Request too large: at most 100000 JSON )"
                                       R"(values."},"id":null,"jsonrpc":"2.0"})");
    struct Shape {
        const char* name;
        std::string body;
        std::string answer;
    };
    // The first shape is refused for its element count, since the batch bound is checked first.
    // The second is one request holding millions of values. The third is within both the body
    // bound and the 1,000-element bound: counted by the rule below, each ping holds 107 values
    // (its object, three keys, three values and 100 zeros), so 1,000 of them pass 100,000.
    const Shape shapes[] = {
        {"a batch of 2.8 million empty objects", objects(8'388'600),
         json_answer("400 Bad Request", R"({"error":{"code":-32600,"message":"Batch too large: at most 1000 messages."},)"
                                        R"("id":null,"jsonrpc":"2.0"})")},
        {"a ping whose params hold them", ping_with(objects(8'388'500)), too_many_values},
        {"a batch of 1000 pings holding 101 values each", [] {
             // Starts "[0" and appends 99 copies of ",0", giving 100 zeros. The closing bracket is
             // added where the array is used.
             std::string hundred = "[0";
             for (int i = 1; i < 100; ++i) hundred += ",0";
             std::string body = "[";
             for (int i = 0; i < 1000; ++i)
                 body += (i ? "," : "") + std::string(R"({"id":1,"method":"ping","params":)") + hundred + "]}";
             return body + "]";
         }(),
         too_many_values},
    };
    // The peak is read again for each shape, so each shape's own growth must stay under 64 MiB.
    for (const auto& shape : shapes) {
        const std::size_t peak_before = testing_support::status_kib(::getpid(), "VmHWM");
        EXPECT_EQ(send(post(host(), shape.body)), shape.answer) << shape.name;
        // Parsed, the first two took 271 and 440 MiB.
        EXPECT_LT(testing_support::status_kib(::getpid(), "VmHWM") - peak_before, 64u * 1024) << shape.name;
    }

    // The budget counts every value, object keys included: this ping holds 9.
    endpoint.app.config.mcp_max_json_values = 9;
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    // This ping is exactly 9 values: its object, the keys id, method and params, their values 1,
    // "ping" and the array, and the elements 1 and 2. With a budget of 9 it is answered.
    EXPECT_EQ(send(post(host(), R"({"id":1,"method":"ping","params":[1,2]})")),
              json_answer("200 OK", R"({"id":1,"jsonrpc":"2.0","result":{}})"));
    // One more element makes 10 values, so the request is refused before any tree is built.
    EXPECT_EQ(send(post(host(), R"({"id":1,"method":"ping","params":[1,2,3]})")),
              json_answer("400 Bad Request", R"({"error":{"code":-32600,"message":"Request too large: at most 9 JSON )"
                                             R"(values."},"id":null,"jsonrpc":"2.0"})"));
}

// A client that never reads its answer cannot hold its connection, and so one of the endpoint's
// places, for ever: writing the answer is given up once a request's time has passed again.
TEST_F(Http, AnAnswerNobodyReadsIsGivenUp) {
    // A short request time makes the abandoned write give up within seconds rather than minutes.
    endpoint.app.config.mcp_request_timeout = std::chrono::seconds(2);
    // Raising the batch bound lets 3,000 tools/list calls through in one batch, which is what
    // makes the reply this large.
    endpoint.app.config.mcp_max_batch_items = 3'000;
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    // A reply of the whole 8 MiB bound, more than both sockets' buffers take.
    std::string body = "[";
    for (int i = 0; i < 3'000; ++i) body += (i ? "," : "") + std::string(R"({"id":1,"method":"tools/list"})");
    body += "]";
    auto socket = connect_to(endpoint.port());
    // A small receive buffer on our side makes the server's write block sooner, since nothing here
    // ever reads.
    const int small = 4096;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(common::send_all(socket.fd(), post(host(), body), kWriteLimit));
    // Taken in, then let go while our socket stays open and unread.
    ASSERT_TRUE(eventually([&] { return endpoint.server->connections.load() == 1; }, std::chrono::seconds(60)));
    // The connection count returning to zero, while our socket is still open and unread, shows the
    // server let the connection go by itself.
    EXPECT_TRUE(eventually([&] { return endpoint.server->connections.load() == 0; }, std::chrono::seconds(60)));
}

// The count is of header lines by name, with repeats counted as well.
TEST_F(Http, HeaderNamesAreCappedAt101) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "X-H" + std::to_string(i) + ": v\r\n";
    // Host and Content-Type are two names more: 102 in all is one too many.
    EXPECT_EQ(send(post(host(), kPing, hundred)), kBadRequest);
    std::string ninety_nine;
    // 98 extra headers plus the lines post adds come to exactly 101 names, which is accepted.
    for (int i = 0; i < 98; ++i) ninety_nine += "X-H" + std::to_string(i) + ": v\r\n";
    // Host, Content-Type, 98 more and Content-Length: 101 names.
    EXPECT_EQ(send(post(host(), kPing, ninety_nine)), json_answer("200 OK", kPong));
    // After the 101st name even a repeated name or a line without a colon is refused.
    const std::string full = "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n" + ninety_nine + "Content-Type: a\r\n" +
                             "Content-Length: 2\r\n";
    // The Content-Type of "a" is accepted here because no Origin is sent. The body {} has no id
    // and so gets kAccepted.
    EXPECT_EQ(send(full + "\r\n{}"), std::string(mcp::kAccepted));
    // A 102nd line is refused even when it repeats a name already seen, so repeats are counted as
    // new lines rather than merged.
    EXPECT_EQ(send(full + "Host: " + host() + "\r\n\r\n{}"), kBadRequest);
    EXPECT_EQ(send(full + "no colon\r\n\r\n{}"), kBadRequest);
}

// A single 64 KiB line is refused, whether it is a header value or the request line.
TEST_F(Http, LongLinesAndHugeHeadsAreRefused) {
    const std::string long_value(64 * 1024, 'a');
    EXPECT_EQ(send(post(host(), kPing, "X-Long: " + long_value + "\r\n")), kBadRequest);
    EXPECT_EQ(send("POST /" + long_value + " HTTP/1.1\r\n\r\n"), kBadRequest);
    // Every line fits, but together they pass 1 MiB.
    std::string many;
    // Each line is about 60 KiB, under the per-line limit. Eighteen of them pass 1 MiB, so it is
    // the limit on the whole head that refuses the request.
    const std::string line = "X-Same: " + std::string(60 * 1024, 'b') + "\r\n";
    while (many.size() <= 1024 * 1024) many += line;
    EXPECT_EQ(send(post(host(), kPing, many)), kBadRequest);
}

// Content-Length 8,388,609 is one byte over 8 MiB. With a one-hour request time, the only answer
// read_all can get before its 20-second read limit is a refusal sent on the head alone.
TEST_F(Http, OversizedBodyIsRefusedWithoutReadingIt) {
    // The body never comes: only an answer that does not wait for it arrives before our limit.
    endpoint.app.config.mcp_request_timeout = std::chrono::hours(1);
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    auto socket = connect_to(endpoint.port());
    common::send_all(socket.fd(), "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 8388609\r\n\r\n", kWriteLimit);
    EXPECT_EQ(read_all(socket.fd()), kBadRequest);
}

// The trailing spaces count as white space after the value, so the body is exactly 8,388,608 bytes
// and is read whole. The ping has no id, so the reply is kAccepted.
TEST_F(Http, BodyOfExactly8MiBIsRead) {
    std::string body = R"({"jsonrpc":"2.0","method":"ping"})";
    body.resize(8'388'608, ' ');
    EXPECT_EQ(send(post(host(), body)), std::string(mcp::kAccepted));
}

// Three stalls are tried: nothing sent, a head with no blank line, and a full request missing its
// last three bytes. Each is answered 400 once 200 ms have passed. Our side never half-closes, so
// only the server's own deadline can end the wait.
TEST_F(Http, SilentClientTimesOutWith400) {
    endpoint.app.config.mcp_request_timeout = std::chrono::milliseconds(200);
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    for (const std::string& partial : {std::string(), "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n",
                                      post(host(), kPing).substr(0, post(host(), kPing).size() - 3)}) {
        auto socket = connect_to(endpoint.port());
        common::send_all(socket.fd(), partial, kWriteLimit);
        EXPECT_EQ(read_all(socket.fd()), kBadRequest) << partial;
    }
}

// Every split point from 1 to size − 1 is tried, with a 1 ms pause between the two writes so the
// server is likely to see two reads. ASSERT stops at the first split that fails.
TEST_F(Http, RequestSplitAtEveryByte) {
    const std::string request = post(host(), kPing);
    for (std::size_t split = 1; split < request.size(); ++split) {
        auto socket = connect_to(endpoint.port());
        common::send_all(socket.fd(), request.substr(0, split), kWriteLimit);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        common::send_all(socket.fd(), request.substr(split), kWriteLimit);
        ASSERT_EQ(read_all(socket.fd()), json_answer("200 OK", kPong)) << "split at " << split;
    }
}

TEST_F(Http, ClientStillSendingSeesTheAnswer) {
    // Refused at the head while a large body is still on its way: the answer must arrive
    // rather than a reset.
    auto socket = connect_to(endpoint.port());
    // 9,000,000 is over the 8 MiB bound, so the head alone is enough to refuse the request.
    common::send_all(socket.fd(), "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 9000000\r\n\r\n", kWriteLimit);
    // Four million body bytes follow the head and are never read. They are still in flight when
    // the refusal is written.
    common::send_all(socket.fd(), std::string(4'000'000, ' '), kWriteLimit);
    EXPECT_EQ(read_all(socket.fd()), kBadRequest);
}

// Runs only when the test can act as another user. The refusal depends on who the peer is, not on
// what the peer sends.
TEST_F(Http, PeerOfAnotherUserIsForbidden) {
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    const std::uint16_t port = endpoint.port();
    const std::string request = post(host(), kPing);
    // Refused before anything is read: a body that never comes makes no difference.
    const auto answer = testing_support::as_other_user([&] {
        // The two answers are joined with "|" so that both are compared in one check.
        return round_trip(port, request) + "|" + round_trip(port, "POST /mcp HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n{");
    });
    EXPECT_EQ(answer, kForbidden + "|" + kForbidden);
    // Our own user is still served afterwards.
    EXPECT_EQ(send(request), json_answer("200 OK", kPong));
}

TEST_F(Http, OtherUsersAndSlowSendersNeverMakeOurCallsFail) {
    if (!testing_support::can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
    endpoint.app.config.mcp_request_timeout = std::chrono::seconds(2);
    ASSERT_TRUE(mcp::mcp_set_enabled(endpoint.app, endpoint.server, false));
    endpoint.start();
    const std::uint16_t port = endpoint.port();
    // The default connection cap, which none of the config changes in this test alters.
    const std::size_t cap = app::AppConfig{}.mcp_max_connections;

    // Another user holds many connections open while our calls run; each is refused at the door.
    testing_support::OtherUserChild other([port, cap](int out) {
        // The child opens 3 × cap connections and writes "held" once they are open, so that our
        // calls run while they are held. It then records "." for each connection that reads
        // kForbidden and "x" for any other outcome.
        std::vector<common::Socket> held;
        for (std::size_t i = 0; i < 3 * cap; ++i)
            if (auto socket = common::connect_loopback(port, std::chrono::seconds(20))) held.push_back(std::move(*socket));
        // Distinct exit codes tell which write in the child failed.
        if (::write(out, "held\n", 5) != 5) ::_exit(4);
        std::string answers;
        for (const auto& socket : held) answers += read_all(socket.fd()) == kForbidden ? "." : "x";
        if (::write(out, answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) ::_exit(5);
    });
    // Blocks until the child's connections are all open.
    ASSERT_TRUE(other.read_until('\n'));
    std::vector<std::thread> callers;
    std::vector<std::string> answers(32);
    // 32 of our calls run at once while the other user's connections are held, and each must get
    // its pong.
    for (auto& answer : answers) callers.emplace_back([&, at = &answer] { *at = send(post(host(), kPing)); });
    for (auto& caller : callers) caller.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, json_answer("200 OK", kPong));
    // Every held connection must have been refused.
    EXPECT_EQ(other.read_until(), std::string(3 * cap, '.'));
    EXPECT_TRUE(other.finished());

    // Our own slow senders fill every slot, one header byte at a time, and keep sending; each is
    // cut off at its request's deadline, however steadily it trickles.
    std::vector<common::Socket> slow;
    // Fills every slot with our own connections, each of which then trickles.
    for (std::size_t i = 0; i < cap; ++i) slow.push_back(connect_to(port));
    std::atomic<bool> stop{false};
    // Sends one byte to every slow socket each 100 ms. MSG_DONTWAIT keeps the loop from blocking,
    // and MSG_NOSIGNAL avoids SIGPIPE once the server has closed a socket.
    std::thread trickle([&] {
        for (std::size_t sent = 0; !stop.load(); ++sent) {
            for (const auto& socket : slow) (void)::send(socket.fd(), "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Every slot is taken by a slow sender.
    EXPECT_TRUE(eventually([&] { return endpoint.server->connections.load() == cap; }));
    // Each is answered at its deadline and then given the drain time any answered peer has.
    EXPECT_TRUE(eventually([&] { return endpoint.server->connections.load() == 0; }, std::chrono::seconds(30)));
    // Once the slow senders have been dropped, a new call is served normally.
    EXPECT_EQ(send(post(host(), kPing)), json_answer("200 OK", kPong));
    stop = true;
    trickle.join();
}

TEST_F(Http, ConnectionsPastTheCapAreTurnedAwayWhileEarlierOnesAreServed) {
    const std::size_t cap = app::AppConfig{}.mcp_max_connections;
    // Counts this process's threads from the entries under /proc/self/task.
    const auto threads = [] {
        namespace fs = std::filesystem;
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    // The first client connects and waits; then 500 idle ones arrive.
    auto first = connect_to(endpoint.port());
    // Waits until the first connection holds a slot before the idle ones arrive.
    ASSERT_TRUE(eventually([&] { return endpoint.server->connections.load() == 1; }));
    const auto threads_before = threads();
    std::vector<common::Socket> idle;
    for (int i = 0; i < 500; ++i) idle.push_back(connect_to(endpoint.port()));
    // first and the 500 idle connections make 501, so 501 − cap of them are over the cap.
    const std::size_t past_cap = idle.size() + 1 - cap;
    // Counts idle sockets that are readable right now, with a poll timeout of 0. A socket is
    // readable once it has been answered or closed.
    const auto answered = [&] {
        std::size_t count = 0;
        for (const auto& socket : idle) {
            pollfd ready{socket.fd(), POLLIN, 0};
            count += ::poll(&ready, 1, 0) == 1;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return answered() == past_cap; })) << answered();
    // The latest arrivals were refused at once; the earlier ones are still open and being read.
    for (std::size_t i = 0; i < idle.size(); ++i) {
        // The first cap − 1 idle sockets share the slots with first. They get no answer yet, and
        // reading them would wait, so they are skipped.
        if (i < cap - 1) continue;
        ASSERT_EQ(read_all(idle[i].fd()), text_answer("503 Service Unavailable", "Too many connections")) << i;
    }
    // Thread growth is at most cap, so the refused connections get no thread of their own.
    EXPECT_LE(threads() - threads_before, static_cast<long>(cap));
    // No slot-holding idle socket has been answered in the meantime.
    EXPECT_EQ(answered(), past_cap);

    // first, connected before all the others, is still served normally.
    common::send_all(first.fd(), post(host(), kPing), kWriteLimit);
    EXPECT_EQ(read_all(first.fd()), json_answer("200 OK", kPong));
    // Closing the idle sockets frees their slots, and the count falls to zero.
    idle.clear();
    EXPECT_TRUE(eventually([&] { return endpoint.server->connections.load() == 0; }));
    EXPECT_EQ(send(post(host(), kPing)), json_answer("200 OK", kPong));
}

// A single leading plus and leading zeros are accepted, and values go up to the largest 64-bit
// unsigned value. Rejected forms are the empty string, a lone plus, a minus sign, trailing
// letters, leading white space, hex, a doubled plus, and 2^64, which overflows.
TEST(ContentLength, Forms) {
    EXPECT_EQ(mcp::parse_content_length("+5"), 5u);
    EXPECT_EQ(mcp::parse_content_length("007"), 7u);
    EXPECT_EQ(mcp::parse_content_length("18446744073709551615"), 18446744073709551615u);
    for (const char* bad : {"", "+", "-1", "5a", " 5", "0x10", "++5", "18446744073709551616"})
        EXPECT_EQ(mcp::parse_content_length(bad), std::nullopt) << bad;
}
