// Pages captured through a proxy: a forwarding proxy of the test's own on 127.0.0.1 records what passes
// through it, for our browser and for one that runs elsewhere; the proxy's credentials go to the proxy alone;
// the bypass list is honoured; a proxy that cannot be reached or refuses fails the page with the reason.
#include "tests/cli/RemoteChromium.h"
#include "tests/cli/ToolProcess.h"
#include "tests/support/ForwardingProxy.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace korvane::testing;

namespace {

class Proxies : public ::testing::Test, public TToolProcess {
protected:
    using TToolProcess::Run; // not the test's own
    TTestHttpServer origin, direct;
    TForwardingProxy proxy;
    TempFolder folder{"korvane-proxy"};

    void SetUp() override {
        // The page and a picture of its own server, and one of another server.
        origin.Route("/page.html", MakeResponse(200, "text/html",
                                                "<!DOCTYPE html><body style='margin:0;background:#0a0'>"
                                                "<img src='/dot.svg' width='20' height='20'>"
                                                "<img src='" +
                                                    direct.Url("/dot.svg") +
                                                    "' width='20' height='20'>"
                                                    "<div style='height:200px'></div></body>"));
        for (TTestHttpServer* server : {&origin, &direct})
            server->Route("/dot.svg", MakeResponse(200, "image/svg+xml",
                                                   "<svg xmlns='http://www.w3.org/2000/svg' width='20' "
                                                   "height='20'><rect width='20' height='20'/></svg>"));
    }

    // The targets the proxy was asked for.
    std::vector<std::string> Passed() const {
        std::vector<std::string> targets;
        for (const auto& request : proxy.Requests())
            targets.push_back(request.Target);
        return targets;
    }
    bool Passed(const std::string& target) const {
        const auto all = Passed();
        return std::find(all.begin(), all.end(), target) != all.end();
    }
    // The same page by a name that resolves nowhere: only a proxy can bring it.
    std::string Unresolvable(const std::string& path) const {
        return "http://pages.test:" + std::to_string(origin.Port()) + path;
    }
    std::vector<std::string> Capture(std::vector<std::string> args, const std::string& url) const {
        std::vector<std::string> all{"--delay", "0", "-o", folder.Path("page.png")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(url);
        return all;
    }
};

TEST_F(Proxies, PagesOfOurBrowserGoThroughTheProxyAndTheBypassListIsHonoured) {
    const Outcome o = Run(Capture({"--proxy", proxy.Address(), "--proxy-bypass",
                                   "<-loopback>,127.0.0.1:" + std::to_string(direct.Port())},
                                  Unresolvable("/page.html")));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Passed(Unresolvable("/page.html")));
    EXPECT_TRUE(Passed(Unresolvable("/dot.svg")));
    // The bypassed server was asked directly, and not through the proxy.
    EXPECT_EQ(direct.RequestsFor("/dot.svg").size(), 1u);
    EXPECT_FALSE(Passed(direct.Url("/dot.svg")));
    EXPECT_EQ(origin.RequestsFor("/page.html").size(), 1u);
    EXPECT_EQ(origin.RequestsFor("/page.html")[0].Header("host"),
              "pages.test:" + std::to_string(origin.Port()));
    // Without a bypass list, the browser's own rule keeps local addresses away from the proxy. (The browser's
    // own requests, such as its update checks, go through the proxy too; the proxy sends none of them on.)
    ASSERT_EQ(Run(Capture({"--proxy", proxy.Address()}, origin.Url("/page.html"))).status, 0);
    EXPECT_EQ(origin.RequestsFor("/page.html").size(), 2u);
    EXPECT_FALSE(Passed(origin.Url("/page.html"))) << ::testing::PrintToString(Passed());
}

TEST_F(Proxies, TheProxysCredentialsGoToTheProxyAloneAndWrongOnesFailThePage) {
    proxy.RequireCredentials("user", "p@ss word");
    const std::string address = "http://user:p%40ss%20word@127.0.0.1:" + std::to_string(proxy.Port());
    // The page's server asks for credentials too: it gets none of the proxy's.
    origin.Route("/guarded.html", [](const THttpRequest&) {
        THttpResponse challenge = MakeResponse(401, "text/html", "<!DOCTYPE html><body>who are you</body>");
        challenge.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"site\"");
        return challenge;
    });
    const Outcome o = Run(Capture({"--proxy", address}, Unresolvable("/page.html")));
    ASSERT_EQ(o.status, 0) << o.err;
    const auto requests = proxy.Requests();
    const auto authorised = std::count_if(requests.begin(), requests.end(), [](const THttpRequest& r) {
        return r.Header("proxy-authorization") == "Basic dXNlcjpwQHNzIHdvcmQ="; // user:p@ss word
    });
    EXPECT_GE(authorised, 2) << "the page and its picture";
    Run(Capture({"--proxy", address}, Unresolvable("/guarded.html")));
    for (const auto& request : origin.Requests()) {
        EXPECT_FALSE(request.HasHeader("proxy-authorization")) << request.Target;
        EXPECT_FALSE(request.HasHeader("authorization")) << request.Target;
    }
    // Credentials the proxy does not take: the page fails and says why.
    const Outcome wrong =
        Run(Capture({"--proxy", "http://user:nope@127.0.0.1:" + std::to_string(proxy.Port())},
                    Unresolvable("/page.html")));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("407"), std::string::npos) << wrong.err;
}

TEST_F(Proxies, AProxyThatCannotBeReachedFailsThePageWithTheReason) {
    // A port that was free a moment ago and that nothing listens on.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ::close(fd);
    const Outcome o = Run(Capture({"--proxy", dead}, Unresolvable("/page.html")));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("net::ERR_PROXY_CONNECTION_FAILED"), std::string::npos) << o.err;
    // Addresses that are no proxy are refused before anything loads.
    for (const char* bad : {"ftp://127.0.0.1:21", "127.0.0.1:8080", "http://", "http://h:99999",
                            "socks5://u:p@127.0.0.1:1080", "http://h:1/path"}) {
        const Outcome refused = Run({"--proxy", bad, origin.Url("/page.html")});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("--proxy"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(Run({"--proxy-bypass", "*.test", origin.Url("/page.html")}).status, 2);
}

TEST_F(Proxies, EachPageOfABrowserElsewhereTakesTheProxyInItsOwnContext) {
    TRemoteChromium remote;
    ASSERT_TRUE(remote.Listening());
    proxy.RequireCredentials("user", "secret");
    const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(proxy.Port());
    const Outcome o =
        Run(Capture({"--browser", remote.WebSocket(), "--proxy", address}, Unresolvable("/page.html")));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Passed(Unresolvable("/page.html")));
    EXPECT_TRUE(Passed(Unresolvable("/dot.svg")));
    // The browser itself goes on without it.
    EXPECT_EQ(remote.Contents().Contexts, 0u);
}

} // namespace
