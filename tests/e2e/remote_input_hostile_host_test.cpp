// zv-remote-input under a host that stalls or sends hostile values: a standard error or a
// standard output nobody drains, a log path naming a FIFO without a reader, and values meant
// to forge log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"

namespace zv::e2e {
namespace {

constexpr Millis TIMEOUT{10000};

const std::string HELLO =
    R"({"type":"hello","seq":1,"proto":1,"helper_version":"0.1.0","platform":"macos"})";
const std::string HELLO_OK =
    R"({"type":"hello_ok","proto":1,"helper_version":"0.1.0","platform":"macos","permission":{"accessibility":true}})";

std::string session_start(const std::string& id_json, bool lock) {
    return R"({"type":"session_start","seq":2,"session_id":)" + id_json +
           R"(,"token":"tok","display_id":1,"lock_input":)" + (lock ? "true" : "false") + "}";
}
const std::string SESSION_END = R"({"type":"session_end","seq":3,"token":"tok"})";

std::unique_ptr<Child> start(SpawnOptions options = {}) {
    std::string error;
    auto child = Child::spawn(ZV_REMOTE_INPUT_PATH, options, &error);
    EXPECT_TRUE(child) << error;
    return child;
}

std::string ask(Child& child, const std::string& request) {
    EXPECT_TRUE(child.write_all(frame(request)));
    return read_frame(child, TIMEOUT).value_or("<no reply>");
}

void finish(Child& child) {
    child.close_stdin();
    EXPECT_TRUE(child.read_to_end(TIMEOUT).has_value());
    EXPECT_EQ(child.wait(TIMEOUT), 0);
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zv-hostile-XXXXXX";
        path_ = ::mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~TempDir() { EXPECT_EQ(std::system(("rm -rf '" + path_ + "'").c_str()), 0); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Every session start writes a log line; far more of them than a pipe holds.
TEST(HostileHost, StandardErrorNobodyReadsNeverStopsTheHelper) {
    SpawnOptions options;
    options.collect_stderr = false;
    auto child = start(options);
    ASSERT_TRUE(child);
    const std::string id = "\"" + std::string(200, 's') + "\"";
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(ask(*child, session_start(id, true)).substr(0, 25),
                  R"({"type":"session_started")")
            << "after " << i << " sessions";
        ASSERT_EQ(ask(*child, SESSION_END), R"({"type":"session_revoked","reason":"session_end"})");
    }
    finish(*child);
}

// A host that does not read the replies for a while: requests are still handled (their log
// lines appear), and every reply arrives once it reads again.
TEST(HostileHost, StandardOutputNobodyReadsForAWhileLosesNothing) {
    auto child = start();
    ASSERT_TRUE(child);
    std::string burst;
    constexpr int REQUESTS = 20000;  // about 1 MB of replies
    for (int i = 0; i < REQUESTS; ++i) {
        burst +=
            frame(R"({"type":"key_down","seq":)" + std::to_string(i) + R"(,"key":"a","mods":0})");
    }
    burst += frame(session_start("\"late\"", false));
    ASSERT_TRUE(child->write_all(burst));
    EXPECT_TRUE(child->wait_for_stderr("session_start session_id=late", TIMEOUT));
    child->close_stdin();
    const auto rest = child->read_to_end(TIMEOUT);
    ASSERT_TRUE(rest.has_value());
    std::string partial;
    // The watchdog's first layout check, five seconds after the start, announces the layout
    // when no session has stored one yet: where the requests take longer than that, the notice
    // comes among the replies.
    std::size_t replies = 0;
    for (const std::string& f : split_frames(*rest, &partial)) {
        if (f.rfind(R"({"type":"display_layout",)", 0) != 0) ++replies;
    }
    EXPECT_EQ(replies, static_cast<std::size_t>(REQUESTS + 1));
    EXPECT_EQ(partial, "");
    EXPECT_EQ(child->wait(TIMEOUT), 0);
}

TEST(HostileHost, LogPathNamingAFifoWithoutReaderIsUnusable) {
    TempDir dir;
    const std::string fifo = dir.path() + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SpawnOptions options;
    options.env = {{"ZV_REMOTE_INPUT_LOG", fifo}};
    auto child = start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(ask(*child, HELLO), HELLO_OK);
    finish(*child);
    EXPECT_TRUE(child->stderr_to_end(TIMEOUT).find(" [INFO] server started\n") !=
                std::string::npos);

    options.args = {"--info"};
    auto info = start(options);
    ASSERT_TRUE(info);
    info->close_stdin();
    const auto out = info->read_to_end(TIMEOUT);
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->find("\"helper_version\""), std::string::npos);
    EXPECT_EQ(info->wait(TIMEOUT), 0);
}

// The lines of standard error that begin with a time stamp and a level.
std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(HostileHost, HostValuesCannotForgeLogLines) {
    auto child = start();
    ASSERT_TRUE(child);
    const std::string forged = R"(1700000000000 [INFO] forged)";  // short enough to be shown whole
    ASSERT_EQ(ask(*child, session_start("\"s\\n" + forged + "\\r\\u001b\"", false)).substr(0, 25),
              R"({"type":"session_started")");
    // An unknown type ends the conversation with a protocol error whose text is unchanged.
    const std::string reply = ask(*child, R"({"type":"x\n)" + forged + R"("})");
    EXPECT_EQ(
        reply.rfind(
            R"({"type":"error","code":"protocol_error","message":"unknown message type \"x\n)" +
                forged + R"(\", expected one of \"hello\", )",
            0),
        0u)
        << reply;
    EXPECT_EQ(child->wait(TIMEOUT), 0);
    const std::string err = child->stderr_to_end(TIMEOUT);
    for (const std::string& line : log_lines(err)) {
        EXPECT_NE(line.rfind("1700000000000 ", 0), 0u) << "forged: " << line;
    }
    EXPECT_NE(err.find(" [INFO] session_start session_id=s\\n" + forged +
                       "\\r\\u001b display_id=1 lock_input=false\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" [ERROR] frame error: unknown message type \"x\\n" + forged + "\""),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace zv::e2e
