// The bridge's RTSP side against real clients: ffprobe, ffmpeg and GStreamer's rtspsrc read its
// channels; digest authentication, a connection limit and bad requests; the DVR still sees one
// login and one pull per frame with HTTP and RTSP clients together.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "protocol/command_codes.h"

namespace {

std::string tempPath(const std::string& name) {
  return "/tmp/pv-rtsp-" + std::to_string(::getpid()) + "-" + name;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The clients the tests need; a missing one skips the test with this text.
std::string missingClients() {
  for (const char* program : {"ffmpeg", "ffprobe", "gst-launch-1.0", "gst-inspect-1.0"})
    if (!haveProgram(program)) return std::string(program) + " is not installed";
  if (runCommand("gst-inspect-1.0 rtspsrc >/dev/null && gst-inspect-1.0 rtpjpegdepay >/dev/null")
          .status != 0)
    return "GStreamer's rtspsrc or rtpjpegdepay is missing (gstreamer1.0-plugins-good)";
  return {};
}

std::string describe(const CBridgeProcess& bridge, int channel, const std::string& extra = {}) {
  return "DESCRIBE " + bridge.rtspUrl(channel) + " RTSP/1.0\r\nCSeq: 2\r\n" +
         "Accept: application/sdp\r\n" + extra + "\r\n";
}

// A client of our own over one RTSP connection, for what ffmpeg won't do: take one stream alone,
// or stop reading.
class CRawRtspClient {
 public:
  CRawRtspClient() = default;
  ~CRawRtspClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  CRawRtspClient(const CRawRtspClient&) = delete;
  CRawRtspClient& operator=(const CRawRtspClient&) = delete;

  // receiveBuffer > 0 shrinks the socket's receive buffer, so that a client that stops reading
  // fills the sender's side quickly.
  bool connect(uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  uint16_t localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }

  // Bytes received over timeoutMs, kept in reply().
  size_t receive(int timeoutMs) {
    char buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply_.append(buffer, static_cast<size_t>(got));
      total += static_cast<size_t>(got);
    }
    return total;
  }

  // Sends a request and reads up to the end of the reply's head; true on 200.
  bool ask(const std::string& request) {
    reply_.clear();
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reply_.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      receive(100);
    return reply_.rfind("RTSP/1.0 200", 0) == 0;
  }

  // DESCRIBE, SETUP of the video alone interleaved on this connection, PLAY.
  bool playVideoOverTcp(const std::string& url) {
    if (!ask("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n")) return false;
    if (!ask("SETUP " + url +
             "/stream=0 RTSP/1.0\r\nCSeq: 2\r\n"
             "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"))
      return false;
    std::smatch session;
    static const std::regex field("\r\nSession: *([^;\r]+)");
    if (!std::regex_search(reply_, session, field)) return false;
    return ask("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session[1].str() + "\r\n\r\n");
  }

  const std::string& reply() const { return reply_; }

 private:
  int fd_ = -1;
  std::string reply_;
};

// Bytes the kernel holds unsent on the local server's connection to peerPort (/proc/net/tcp).
size_t sendQueueOfPeer(uint16_t serverPort, uint16_t peerPort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const auto portOf = [](const std::string& address) {
      const auto colon = address.find(':');
      return colon == std::string::npos ? 0ul : std::stoul(address.substr(colon + 1), nullptr, 16);
    };
    if (portOf(local) != serverPort || portOf(remote) != peerPort) continue;
    return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return 0;
}

class BridgeRtsp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.start(bridgeArguments(dvr_))) << bridge_.log();
    ASSERT_NE(bridge_.rtspPort(), 0) << bridge_.log();
    ASSERT_TRUE(waitUntil([&] { return bridgeReady(bridge_.port()); }, 20000)) << bridge_.log();
  }
  void TearDown() override {
    EXPECT_EQ(bridge_.terminate(), 0) << bridge_.log();
    EXPECT_TRUE(dvr_.received(REQ_DISCONNECT));
    // The DVR password is in no log line.
    EXPECT_EQ(bridge_.log().find(kBridgePassword), std::string::npos);
  }

  CBridgeDvr dvr_;
  CBridgeProcess bridge_;
};

}  // namespace

TEST_F(BridgeRtsp, FfprobeSeesVideoAndAudioOfAJpegAndTheMpeg4Channel) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  const auto probe = [&](int channel) {
    return runCommand(
        "timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries "
        "stream=codec_name,width,height,sample_rate "
        "-of csv=p=0 " +
        bridge_.rtspUrl(channel));
  };
  const CommandResult jpeg = probe(1);
  EXPECT_EQ(jpeg.status, 0) << jpeg.output;
  EXPECT_EQ(jpeg.output, "mjpeg,704,480\npcm_mulaw,8000\n");
  // The MPEG-4 channel's size is known from the SDP's configuration alone.
  const CommandResult mpeg4 = probe(2);
  EXPECT_EQ(mpeg4.status, 0) << mpeg4.output;
  EXPECT_EQ(mpeg4.output, "mpeg4,704,480\npcm_mulaw,8000\n");

  // The SDP names both streams and their payloads, and never the DVR's password.
  const std::string sdp = rtspExchange(bridge_.rtspPort(), describe(bridge_, 2));
  EXPECT_NE(sdp.find("RTSP/1.0 200 OK"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("MP4V-ES/90000"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("config="), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("m=audio 0 RTP/AVP 0"), std::string::npos) << sdp;
  EXPECT_EQ(sdp.find(kBridgePassword), std::string::npos);
}

TEST_F(BridgeRtsp, FfmpegAndRtspsrcDecodeVideoAndAudioWithoutAnError) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  for (const int channel : {1, 2}) {
    // -fps_mode vfr: ffmpeg re-times the streams once the first RTCP sender reports come, which
    // on a slow machine can put one picture on its predecessor's tick of the null muxer's clock;
    // the pictures are still all decoded, and a decoding error still shows.
    const CommandResult decoded = runCommand(
        "timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport tcp -i " +
        bridge_.rtspUrl(channel) + " -frames:v 50 -fps_mode vfr -f null -");
    EXPECT_EQ(decoded.status, 0) << channel << ": " << decoded.output;
    EXPECT_EQ(decoded.output, "") << channel;
  }
  // Over UDP, and the audio stream alone for two seconds.
  const CommandResult udp =
      runCommand("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i " +
                 bridge_.rtspUrl(3) + " -map 0:a -t 2 -f null -");
  EXPECT_EQ(udp.status, 0) << udp.output;
  EXPECT_EQ(udp.output, "");

  const CommandResult gst =
      runCommand("timeout 60 gst-launch-1.0 -q rtspsrc location=" + bridge_.rtspUrl(4) +
                 " ! rtpjpegdepay ! jpegdec ! fakesink num-buffers=20");
  EXPECT_EQ(gst.status, 0) << gst.output;
}

TEST_F(BridgeRtsp, TheDocumentsCountHowTheJpegFramesPlayedFitRtp) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  for (const int channel : {1, 2}) {
    const CommandResult played = runCommand(
        "timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport tcp -i " +
        bridge_.rtspUrl(channel) + " -map 0:v -frames:v 30 -f null -");
    EXPECT_EQ(played.status, 0) << channel << ": " << played.output;
  }
  // The emulator's pictures fit as they are; nothing of the MPEG-4 channel, nor of a channel no
  // RTSP client watched, is counted. The counts reach the documents within a tick.
  const auto fit = [&](int channel, const std::string& result) {
    return channelStatus(bridge_.port(), channel, result);
  };
  EXPECT_TRUE(waitUntil([&] { return fit(1, "untouched") >= 30; }, 5000))
      << httpGet(bridge_.port(), "/status.json").body;
  for (const char* result : {"transcoded", "reencoded", "unusable"}) EXPECT_EQ(fit(1, result), 0);
  for (const int channel : {2, 3})
    for (const char* result : {"untouched", "transcoded", "reencoded", "unusable"})
      EXPECT_EQ(fit(channel, result), 0) << channel << " " << result;
  const std::string metrics = httpGet(bridge_.port(), "/metrics").body;
  std::smatch match;
  static const std::regex untouched(
      "\npelloxview_bridge_rtp_jpeg_fit_total\\{channel=\"1\",result=\"untouched\"\\} ([0-9]+)\n");
  ASSERT_TRUE(std::regex_search(metrics, match, untouched)) << metrics;
  EXPECT_GE(std::stoi(match[1].str()), 30) << metrics;
  EXPECT_NE(metrics.find(
                "\npelloxview_bridge_rtp_jpeg_fit_total{channel=\"2\",result=\"untouched\"} 0\n"),
            std::string::npos)
      << metrics;
}

TEST_F(BridgeRtsp, TheAudioGoesToTheChannelWatchedLongestTheOthersCarrySilence) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  const auto volume = [&](int channel, int seconds, const std::string& file) {
    return "timeout 60 ffmpeg -hide_banner -nostdin -rtsp_transport tcp -i " +
           bridge_.rtspUrl(channel) + " -map 0:a -t " + std::to_string(seconds) +
           " -af volumedetect -f null - >" + file + " 2>&1";
  };
  const std::string first = tempPath("first");
  const std::string second = tempPath("second");
  // Channel 3 is watched first and for the whole time; channel 1 joins later.
  runCommand(volume(3, 5, first) + " & sleep 1.5; " + volume(1, 2, second) + "; wait");
  const std::string watchedFirst = readFile(first);
  const std::string joinedLater = readFile(second);
  std::remove(first.c_str());
  std::remove(second.c_str());
  const std::regex maxVolume("max_volume: (-?[0-9.]+) dB");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(watchedFirst, match, maxVolume)) << watchedFirst;
  EXPECT_GT(std::stod(match[1].str()), -40) << watchedFirst;  // the DVR's sound
  // Silence, as long as the client asked for: the timeline didn't stall.
  ASSERT_TRUE(std::regex_search(joinedLater, match, maxVolume)) << joinedLater;
  EXPECT_LT(std::stod(match[1].str()), -80) << joinedLater;
  EXPECT_NE(bridge_.log().find("audio: channel 3"), std::string::npos) << bridge_.log();
  EXPECT_EQ(bridge_.log().find("audio: channel 1"), std::string::npos) << bridge_.log();
}

TEST_F(BridgeRtsp, AClientThatTakesTheVideoAloneSharesTheChannelWithOthers) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  // Plays channel 3's video alone over TCP: the audio stream of the shared media is unlinked.
  CRawRtspClient client;
  ASSERT_TRUE(client.connect(bridge_.rtspPort()));
  const std::string url = bridge_.rtspUrl(3);
  ASSERT_TRUE(client.playVideoOverTcp(url)) << client.reply();
  EXPECT_GT(client.receive(1000), 10000u);  // pictures flow

  // Another client of the same channel gets both streams, and the first one keeps its pictures.
  const CommandResult other = runCommand(
      "timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of "
      "csv=p=0 " +
      url);
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(other.output, "mjpeg\npcm_mulaw\n");
  EXPECT_GT(client.receive(1000), 10000u);
}

// A client that plays over TCP and then stops reading fills its connection and is let go; the
// channel's other clients, over UDP or TCP, go on getting pictures. Without that they got none
// until the stalled client's session timed out a minute later.
TEST_F(BridgeRtsp, AClientThatStopsReadingHoldsUpNoOtherClient) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  CRawRtspClient stalled;
  ASSERT_TRUE(stalled.connect(bridge_.rtspPort(), 4096));
  const std::string url = bridge_.rtspUrl(1);
  ASSERT_TRUE(stalled.playVideoOverTcp(url)) << stalled.reply();
  // Stalled once the bridge's side of its connection stays full.
  size_t queued = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        const size_t before = queued;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        queued = sendQueueOfPeer(bridge_.rtspPort(), stalled.localPort());
        return queued > 100000 && queued == before;
      },
      30000))
      << queued;
  for (const char* transport : {"udp", "tcp"}) {
    const CommandResult other = runCommand(
        std::string("timeout 30 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport ") +
        transport + " -i " + url + " -map 0:v -frames:v 75 -fps_mode vfr -f null -");
    EXPECT_EQ(other.status, 0) << transport << ": " << other.output;
  }
}

TEST_F(BridgeRtsp, BadRequestsDoNotDisturbAPlayingClient) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string output = tempPath("playing");
  std::thread player([&] {
    runCommand("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport tcp -i " +
               bridge_.rtspUrl(1) + " -frames:v 100 -fps_mode vfr -f null - >" + output +
               " 2>&1; echo $? >>" + output);
  });
  ASSERT_TRUE(
      waitUntil([&] { return channelStatus(bridge_.port(), 1, "rtsp_clients") == 1; }, 10000));
  const uint16_t port = bridge_.rtspPort();
  // Garbage, a request line without its end, an oversized header, a huge body length, a path
  // outside the channels.
  const std::string garbage = rtspExchange(port, std::string("\x16\x03\x01\x00\xff\r\n\r\n", 9));
  EXPECT_EQ(garbage.find("200 OK"), std::string::npos) << garbage;
  rtspExchange(port, "OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 1\r\n", 500);
  // An overlong line is cut (the server keeps a bounded line buffer); a body above the limit is
  // refused before it is read.
  rtspExchange(port,
               "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Long: " + std::string(200000, 'a') + "\r\n\r\n");
  const std::string body = rtspExchange(
      port, "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999999\r\n\r\nx", 2000);
  EXPECT_EQ(body.find("200 OK"), std::string::npos) << body;
  const std::string elsewhere = rtspExchange(port, describe(bridge_, 17));
  EXPECT_NE(elsewhere.find("RTSP/1.0 404"), std::string::npos) << elsewhere;
  const std::string traversal = rtspExchange(
      port, "DESCRIBE rtsp://127.0.0.1/channel/1/../../etc RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  EXPECT_EQ(traversal.find("200 OK"), std::string::npos) << traversal;

  player.join();
  const std::string played = readFile(output);
  std::remove(output.c_str());
  EXPECT_EQ(played, "0\n");  // all its pictures, no error line
  // The server still answers.
  EXPECT_NE(rtspExchange(port, "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n").find("RTSP/1.0 200 OK"),
            std::string::npos);
}

TEST(BridgeRtspLimits, DigestAuthenticationAndTheConnectionLimit) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  CBridgeDvr dvr;
  const std::string users = tempPath("users");
  { std::ofstream(users) << "viewer:v1ew-Pass\n"; }
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(bridgeArguments(dvr, {"--auth-file", users, "--max-clients", "2"})))
      << bridge.log();
  // viewer:v1ew-Pass
  const std::string basicAuth = "Authorization: Basic dmlld2VyOnYxZXctUGFzcw==\r\n";
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(bridge.port(), basicAuth); }, 20000))
      << bridge.log();
  const uint16_t port = bridge.rtspPort();
  const std::string url = bridge.rtspUrl(1);
  // Over TCP: on a loaded machine UDP can lose a packet, and ffprobe says so.
  const auto probe = [&](const std::string& credentials) {
    return runCommand(
        "timeout 30 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of "
        "csv=p=0 " +
        std::string("rtsp://") + credentials + "127.0.0.1:" + std::to_string(port) + "/channel/1");
  };
  EXPECT_NE(probe("").status, 0);
  EXPECT_NE(probe("viewer:wrong@").status, 0);
  EXPECT_NE(probe("nobody:v1ew-Pass@").status, 0);
  const CommandResult admitted = probe("viewer:v1ew-Pass@");
  EXPECT_EQ(admitted.status, 0) << admitted.output;
  EXPECT_EQ(admitted.output, "mjpeg\npcm_mulaw\n");

  // The challenge is digest only; basic credentials, even the right ones, are refused.
  // (Closed connections let go of their places a moment later: a 503 meanwhile is asked again.)
  const auto served = [&](const std::string& extra) {
    std::string reply;
    waitUntil(
        [&] {
          reply = rtspExchange(port, describe(bridge, 1, extra));
          return reply.find("RTSP/1.0 503") == std::string::npos;
        },
        5000);
    return reply;
  };
  const std::string challenge = served("");
  EXPECT_NE(challenge.find("RTSP/1.0 401"), std::string::npos) << challenge;
  EXPECT_NE(challenge.find("Digest"), std::string::npos) << challenge;
  EXPECT_EQ(challenge.find("Basic"), std::string::npos) << challenge;
  const std::string basic = served(basicAuth);
  EXPECT_NE(basic.find("RTSP/1.0 401"), std::string::npos) << basic;

  // Two connections are served; a third is answered 503 until one of the two goes.
  const auto connectTo = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
  };
  // A DESCRIBE without credentials: 401 for an admitted connection, 503 beyond the limit.
  const auto request = [&](int fd) {
    const std::string text = describe(bridge, 1);
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buffer[2048];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::string();
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  };
  // The connections above may still hold their places: the pair is tried until both are served.
  int first = -1, second = -1;
  EXPECT_TRUE(waitUntil(
      [&] {
        if (first >= 0) ::close(first);
        if (second >= 0) ::close(second);
        first = connectTo();
        second = connectTo();
        return request(first).find("RTSP/1.0 401") != std::string::npos &&
               request(second).find("RTSP/1.0 401") != std::string::npos;
      },
      5000));
  const int third = connectTo();
  EXPECT_NE(request(third).find("RTSP/1.0 503"), std::string::npos);
  ::close(first);
  ::close(third);
  EXPECT_TRUE(waitUntil(
      [&] {
        const int fourth = connectTo();
        const bool served = request(fourth).find("RTSP/1.0 401") != std::string::npos;
        ::close(fourth);
        return served;
      },
      5000));
  ::close(second);
  EXPECT_EQ(bridge.terminate(), 0) << bridge.log();
  std::remove(users.c_str());
}

TEST(BridgeRtspLoad, HttpAndRtspClientsCostTheDvrOneLoginAndOnePullPerFrame) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  if (!haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  CBridgeDvr dvr;
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(bridgeArguments(dvr))) << bridge.log();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(bridge.port()); }, 20000)) << bridge.log();

  // 20 HTTP and 5 RTSP clients, first on one channel, then spread over the four.
  for (const bool spread : {false, true}) {
    std::string command;
    std::vector<std::string> files;
    for (int i = 0; i < 25; ++i) {
      const int channel = spread ? 1 + i % 4 : 1;
      files.push_back(tempPath("load" + std::to_string(i)));
      if (i < 20) {
        command += "curl -s -m 5 -o " + files.back() + " " +
                   bridge.url("/channels/" + std::to_string(channel) + ".mjpg") + " & ";
      } else {
        command +=
            "timeout 20 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport tcp "
            "-i " +
            bridge.rtspUrl(channel) + " -map 0:v -c copy -t 4 -f null - >" + files.back() +
            " 2>&1 & ";
      }
    }
    std::thread clients([&] { runCommand(command + "wait"); });
    // While they watch, the documents count them.
    double rtspClients = 0;
    waitUntil(
        [&] {
          rtspClients = 0;
          for (int channel = 1; channel <= 4; ++channel)
            rtspClients += channelStatus(bridge.port(), channel, "rtsp_clients");
          return rtspClients == 5;
        },
        8000);
    EXPECT_EQ(rtspClients, 5) << spread;
    clients.join();
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string got = readFile(files[i]);
      if (i < 20) {
        EXPECT_GT(countParts(got), 20) << files[i];
      } else {
        EXPECT_EQ(got, "") << files[i];  // no error line
      }
      std::remove(files[i].c_str());
    }
  }
  // One login, never repeated (the audio connection comes and goes with the audio's channel,
  // inside the same session).
  EXPECT_NE(httpGet(bridge.port(), "/status.json").body.find("\"sessions\":1}"), std::string::npos);
  EXPECT_EQ(dvr.stats().sessionsDropped.load(), 0u);
  EXPECT_EQ(dvr.connections(dvremu::ConnectionKind::Control), 1);
  EXPECT_EQ(dvr.connections(dvremu::ConnectionKind::Live), 1);
  for (int channel = 1; channel <= 4; ++channel) {
    const auto served = static_cast<double>(dvr.stats().channelFrames[channel - 1].load());
    const auto requested = static_cast<double>(dvr.stats().channelRequests[channel - 1].load());
    EXPECT_GT(served, 50) << channel;
    // One request per frame whatever the clients; a frame may be on its way.
    EXPECT_LE(requested, served + 2) << channel;
    if (channel != 2) {  // MPEG-4 starts at a key frame
      EXPECT_NEAR(channelStatus(bridge.port(), channel, "frames_in"), served, 2) << channel;
    }
  }
  EXPECT_EQ(bridge.terminate(), 0) << bridge.log();
}

TEST(BridgeRtspDemand, AnRtspClientAlonePullsItsChannelUntilTheGraceEnds) {
  if (const std::string missing = missingClients(); !missing.empty()) GTEST_SKIP() << missing;
  CBridgeDvr dvr;
  CBridgeProcess bridge;
  ASSERT_TRUE(bridge.start(bridgeArguments(dvr, {"--rtsp", "127.0.0.1:0"}))) << bridge.log();
  ASSERT_TRUE(waitUntil([&] { return bridgeReady(bridge.port()); }, 20000)) << bridge.log();
  EXPECT_EQ(dvr.stats().channelRequests[3].load(), 0u);
  const CommandResult played =
      runCommand("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -rtsp_transport tcp -i " +
                 bridge.rtspUrl(4) + " -frames:v 25 -f null -");
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_GE(dvr.stats().channelFrames[3].load(), 25u);
  // The media goes with its last client; after the grace (1 s) the channel is no longer pulled.
  EXPECT_TRUE(waitUntil(
      [&] {
        return httpGet(bridge.port(), "/status.json")
                   .body.find("{\"channel\":4,\"codec\":\"jpeg\",\"pulled\":false") !=
               std::string::npos;
      },
      8000));
  const uint64_t settled = dvr.stats().channelRequests[3].load();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_LE(dvr.stats().channelRequests[3].load(), settled + 1);
  for (const int other : {0, 1, 2}) EXPECT_EQ(dvr.stats().channelRequests[other].load(), 0u);
  EXPECT_EQ(bridge.terminate(), 0) << bridge.log();
}
