// What the bridge refuses: a public address without users, wrong credentials, malformed,
// oversized and slow requests; where the DVR password never shows; what an idle bridge costs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"

namespace {

std::vector<std::string> baseArguments(const CBridgeDvr& dvr,
                                       const std::string& http = "127.0.0.1:0") {
  return {"--connect",
          "127.0.0.1:" + std::to_string(dvr.port()),
          "--user",
          "watcher",
          "--password-file",
          CBridgeProcess::passwordFile(),
          "--http",
          http,
          "--grace",
          "1",
          "-v"};
}

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = "/tmp/pv-bridge-" + std::to_string(::getpid()) + "-" + name;
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0600);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

}  // namespace

TEST(BridgeSecurity, TheDvrPasswordShowsNowhere) {
  CBridgeDvr dvr;
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(baseArguments(dvr))) << bridge.log();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(bridge.port()); }, 20000)) << bridge.log();
  const std::string cmdline = readFile("/proc/" + std::to_string(bridge.pid()) + "/cmdline");
  ASSERT_NE(cmdline.find("watcher"), std::string::npos);  // the right process
  EXPECT_EQ(cmdline.find(kBridgePassword), std::string::npos);
  for (const char* path : {"/", "/status.json", "/metrics"}) {
    const HttpReply reply = httpGet(bridge.port(), path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body.find(kBridgePassword), std::string::npos) << path;
  }
  EXPECT_EQ(bridge.terminate(), 0);
  const std::string log = bridge.log();
  EXPECT_NE(log.find("Connected."), std::string::npos) << log;  // -v did log
  EXPECT_EQ(log.find(kBridgePassword), std::string::npos);

  // Nor is there a way to give it on the command line.
  CBridgeProcess onCommandLine;
  EXPECT_EQ(onCommandLine.runToEnd(
                {"--connect", "127.0.0.1", "--user", "watcher", "--password", kBridgePassword}),
            2);
  EXPECT_EQ(onCommandLine.log().find(kBridgePassword), std::string::npos);
}

TEST(BridgeSecurity, APublicAddressNeedsUsersAndTheyAreChecked) {
  CBridgeDvr dvr;
  CBridgeProcess open;
  EXPECT_EQ(open.runToEnd(baseArguments(dvr, "0.0.0.0:0")), 2);
  EXPECT_NE(open.log().find("--auth-file"), std::string::npos) << open.log();

  const std::string users = writeTemp("users", "# dashboard\nhome:let-me-in\n");
  std::vector<std::string> arguments = baseArguments(dvr, "0.0.0.0:0");
  arguments.insert(arguments.end(), {"--auth-file", users});
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(arguments)) << bridge.log();
  const uint16_t port = bridge.port();
  // "home:let-me-in", "home:let-me-out" in base64.
  const std::string good = "Authorization: Basic aG9tZTpsZXQtbWUtaW4=\r\n";
  const std::string wrong = "Authorization: Basic aG9tZTpsZXQtbWUtb3V0\r\n";
  for (const char* path : {"/", "/status.json", "/metrics", "/channels/1.jpg"}) {
    const HttpReply none = httpGet(port, path);
    EXPECT_EQ(none.status, 401) << path;
    EXPECT_NE(none.headers.find("WWW-Authenticate: Basic"), std::string::npos) << none.headers;
    EXPECT_EQ(httpGet(port, path, wrong).status, 401) << path;
    EXPECT_EQ(httpGet(port, path, "Authorization: Basic !!!notbase64\r\n").status, 401) << path;
  }
  EXPECT_TRUE(waitUntil([&] { return bridgeReady(port, good); }, 20000));
  EXPECT_EQ(httpGet(port, "/channels/1.jpg", good).status, 200);
  EXPECT_EQ(bridge.terminate(), 0);
  std::remove(users.c_str());
}

TEST(BridgeSecurity, ARefusedAccountIsNotRetried) {
  CBridgeDvr dvr;
  const std::string wrong = writeTemp("wrong-pw", "not-the-password\n");
  std::vector<std::string> arguments = baseArguments(dvr);
  arguments[5] = wrong;
  CBridgeProcess bridge;
  EXPECT_EQ(bridge.runToEnd(arguments, 30000), 3) << bridge.log();
  EXPECT_EQ(dvr.stats().loginsRefused.load(), 1u);
  std::remove(wrong.c_str());
}

TEST(BridgeRequests, BadRequestsGetTheirErrorAndNothingElseChanges) {
  CBridgeDvr dvr;
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(baseArguments(dvr))) << bridge.log();
  const uint16_t port = bridge.port();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(port); }, 20000)) << bridge.log();
  const uint64_t logins = dvr.stats().loginsAccepted.load();

  // Not HTTP at all: the server hangs up without an answer.
  EXPECT_NE(parseReply(rawExchange(port, "GARBAGE\r\n\r\n")).status, 200);
  EXPECT_EQ(parseReply(rawExchange(port, "GET / HTTP/1.1\r\n\r\n")).status, 400);  // no Host
  EXPECT_EQ(
      parseReply(rawExchange(port, "GET /status.json HTTP/1.1\r\nHost: x\r\nBad header\r\n\r\n"))
          .status,
      400);
  const std::string huge(16 * 1024, 'a');
  const int oversized =
      parseReply(rawExchange(port, "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n")).status;
  EXPECT_TRUE(oversized == 414 || oversized == 431) << oversized;
  std::string manyHeaders = "GET /status.json HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 60; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(parseReply(rawExchange(port, manyHeaders + "\r\n")).status, 431);
  EXPECT_EQ(httpGet(port, "/channels/1.jpg", "X-Over: " + std::string(9000, 'b') + "\r\n").status,
            431);
  EXPECT_EQ(parseReply(rawExchange(port,
                                   "POST /status.json HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 5\r\n\r\nhello"))
                .status,
            405);
  EXPECT_EQ(parseReply(rawExchange(port,
                                   "GET /status.json HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 5\r\n\r\nhello"))
                .status,
            413);
  // A large body is refused at once, before it is sent.
  const auto bodyStart = std::chrono::steady_clock::now();
  EXPECT_EQ(parseReply(rawExchange(port,
                                   "GET /status.json HTTP/1.1\r\nHost: x\r\n"
                                   "Content-Length: 1000000000\r\n\r\nabc"))
                .status,
            413);
  EXPECT_LT(std::chrono::steady_clock::now() - bodyStart, std::chrono::seconds(3));
  EXPECT_EQ(parseReply(rawExchange(port,
                                   "GET /status.json HTTP/1.1\r\nHost: x\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"))
                .status,
            413);
  EXPECT_EQ(httpGet(port, "/channels/5.jpg").status, 404);  // the DVR has four
  EXPECT_EQ(httpGet(port, "/channels/1.jpeg").status, 404);
  EXPECT_EQ(httpGet(port, "/../../etc/passwd").status, 404);
  // Truncated: half a request line, then the client goes.
  EXPECT_EQ(rawExchange(port, "GET /chan", 300), "");

  // A request that comes one byte a second holds up nobody, and is answered once complete.
  const std::string slow = "GET /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const int fd = connectTo(port);
  for (size_t i = 0; i < 4; ++i) {
    ::send(fd, slow.data() + i, 1, MSG_NOSIGNAL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGet(port, "/status.json").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ::send(fd, slow.data() + 4, slow.size() - 4, MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  EXPECT_EQ(parseReply(reply).status, 200);

  // Nothing else changed: the same session, no new logins, the pictures still come.
  EXPECT_NE(httpGet(port, "/status.json").body.find("\"sessions\":1}"), std::string::npos);
  EXPECT_EQ(httpGet(port, "/channels/1.jpg").status, 200);
  EXPECT_EQ(dvr.stats().loginsAccepted.load(), logins) << bridge.log();
  EXPECT_EQ(bridge.terminate(), 0) << bridge.log();
}

TEST(BridgeDemand, AChannelIsPulledOnlyWhileWatchedAndSettingsComeFromTheConfigFile) {
  CBridgeDvr dvr;
  const std::string config =
      writeTemp("bridge.conf", "# test bridge\nchannels = 1, 3\ngrace = 1\nverbose = true\n");
  std::vector<std::string> arguments = baseArguments(dvr);
  arguments.resize(8);  // without the command line's grace and -v
  arguments.insert(arguments.end(), {"--config", config});
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(arguments)) << bridge.log();
  const uint16_t port = bridge.port();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(port); }, 20000)) << bridge.log();
  EXPECT_EQ(httpGet(port, "/channels/2.jpg").status, 404);  // not among the served channels
  const std::string status = httpGet(port, "/status.json").body;
  EXPECT_NE(status.find("{\"channel\":3,"), std::string::npos) << status;
  EXPECT_EQ(status.find("{\"channel\":2,"), std::string::npos) << status;

  // Idle: nothing asked of the DVR but the control connection's own traffic.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  for (int n = 0; n < 4; ++n) EXPECT_EQ(dvr.stats().channelRequests[n].load(), 0u) << n;

  // One client for a while, then the grace, then silence again.
  EXPECT_EQ(httpGet(port, "/channels/3.jpg").status, 200);
  const CommandResult watched =
      runCommand("curl -s -m 2 -o /dev/null " + bridge.url("/channels/3.mjpg"));
  EXPECT_GT(dvr.stats().channelFrames[2].load(), 10u);
  EXPECT_EQ(dvr.stats().channelRequests[0].load(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // grace 1 s and a margin
  const uint64_t settled = dvr.stats().channelRequests[2].load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(dvr.stats().channelRequests[2].load(), settled);
  EXPECT_NE(
      httpGet(port, "/status.json").body.find("{\"channel\":3,\"codec\":\"jpeg\",\"pulled\":false"),
      std::string::npos);
  EXPECT_EQ(bridge.terminate(), 0);
  EXPECT_NE(bridge.log().find("pulling mask 0x4"), std::string::npos) << bridge.log();
  std::remove(config.c_str());
}

TEST(BridgeLimits, ConnectionsAreBoundedAndAnAbsentChannelIsReportedOnce) {
  CBridgeDvr dvr;
  std::vector<std::string> arguments = baseArguments(dvr);
  arguments.insert(arguments.end(), {"--max-clients", "2", "--channels", "1,6"});
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(arguments)) << bridge.log();
  const uint16_t port = bridge.port();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(port); }, 20000)) << bridge.log();

  // The DVR has four channels: 6 is reported and answered at once, without waiting for a picture.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpGet(port, "/channels/6.jpg").status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // (A closed connection may hold its place for a moment, so the page is asked for until it comes.)
  EXPECT_TRUE(waitUntil(
      [&] {
        return httpGet(port, "/").body.find("Channel 6 (Not available)") != std::string::npos;
      },
      5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Two streams take both connections; a third is turned away until one of them ends.
  const std::string request = "GET /channels/1.mjpg HTTP/1.1\r\nHost: x\r\n\r\n";
  // Both are served (their first bytes came) before the third asks, however busy the machine;
  // the pair is tried again while closed connections still hold their places.
  const auto streaming = [&](int fd) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1;
  };
  int first = -1, second = -1;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (first >= 0) ::close(first);
        if (second >= 0) ::close(second);
        first = connectTo(port);
        second = connectTo(port);
        return streaming(first) && streaming(second);
      },
      10000));
  EXPECT_EQ(httpGet(port, "/status.json").status, 0);  // refused: no reply at all
  ::close(first);
  EXPECT_TRUE(waitUntil([&] { return httpGet(port, "/status.json").status == 200; }, 5000));
  ::close(second);
  EXPECT_EQ(bridge.terminate(), 0);
  const std::string log = bridge.log();
  const auto reported = log.find("channels 6 of --channels are masked or absent");
  EXPECT_NE(reported, std::string::npos) << log;
}
