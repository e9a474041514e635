// A handler's failure reaches the page as JSON: before its reply has begun, an exception is answered
// 500 {"error": ...}; after, it goes on to the server unchanged.
#include "http/json_reply.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vt::http::RecordingWriter;
using vt::http::Request;
using vt::http::ResponseWriter;

TEST(AnswerFailuresAsJSON, AnswersAnExceptionBeforeTheReplyAs500JSON) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a standard exception", [] { throw std::runtime_error("the index could not be read"); },
         "{\"error\":\"the index could not be read\"}\n"},
        {"its text outside ASCII", [] { throw std::runtime_error("ordner \xC3\xBC"); },
         "{\"error\":\"ordner \xC3\xBC\"}\n"},
        {"anything else", [] { throw 7; }, "{\"error\":\"internal error\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = vt::http::answerFailuresAsJSON([&](ResponseWriter& w, Request&) {
            w.header().set("Content-Type", "audio/mpeg");
            c.fail();
        });
        RecordingWriter w;
        Request r;
        ASSERT_NO_THROW(handler(w, r));
        EXPECT_EQ(w.code(), 500);
        EXPECT_EQ(w.headers().get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(w.headers().get("Cache-Control"), "no-store");
        EXPECT_EQ(w.body(), c.body);
    }
}

TEST(AnswerFailuresAsJSON, LeavesAReplyAlreadyBegunToTheServer) {
    auto handler = vt::http::answerFailuresAsJSON([](ResponseWriter& w, Request&) {
        w.writeHeader(200);
        w.write("partial");
        throw std::runtime_error("the stream broke");
    });
    RecordingWriter w;
    Request r;
    EXPECT_THROW(handler(w, r), std::runtime_error);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.body(), "partial");
}

TEST(AnswerFailuresAsJSON, PassesASuccessfulReplyThrough) {
    auto handler = vt::http::answerFailuresAsJSON(
        [](ResponseWriter& w, Request&) { vt::http::writeJSONError(w, 404, "no such track"); });
    RecordingWriter w;
    Request r;
    handler(w, r);
    EXPECT_EQ(w.code(), 404);
    EXPECT_EQ(w.body(), "{\"error\":\"no such track\"}\n");
}

} // namespace
