#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// A mosquitto broker of the test's own, on a loopback address and port of its own, started and
// stopped by the test: the binary scripts/test takes out of Debian's package into the build
// folder's tools/.
class TestBroker {
 public:
  TestBroker() {
    std::random_device random;
    host = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) +
           "." + std::to_string(1 + random() % 254);
    port = freePort();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalorix-broker-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~TestBroker() {
    stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  static std::filesystem::path binary() { return KALORIX_TOOLS_DIR "/mosquitto"; }
  static bool available() { return access(binary().c_str(), X_OK) == 0; }

  // Starts the broker with `extra` lines in its configuration; waits until it listens.
  bool start(const std::string& extra = "allow_anonymous true\n") {
    {
      std::ofstream conf(dir / "mosquitto.conf");
      conf << "listener " << port << " " << host << "\n"
           << "persistence false\nlog_dest file " << (dir / "broker.log").string()
           << "\n"
           // Started by root, it would run as nobody, who may not read the test's files.
           << "user root\n"
           << extra;
    }
    m_pid = fork();
    if (m_pid == 0) {
      // It says on standard error what its log says; the test's output stays the test's.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(binary().c_str(), "mosquitto", "-c", (dir / "mosquitto.conf").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (listens()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
  }

  std::string url() const { return "mqtt://" + host + ":" + std::to_string(port); }

  std::string host;
  int port = 0;
  std::filesystem::path dir;

 private:
  sockaddr_in address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
  }

  int freePort() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = address();
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
  }

  bool listens() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = address();
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  pid_t m_pid = 0;
};

// A subscriber on the test broker, on libmosquitto's own thread, that keeps what arrives.
class TestSubscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained;
  };

  TestSubscriber(const TestBroker& broker, const std::string& topic) : m_topic(topic) {
    mosquitto_lib_init();
    m_m = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(m_m, [](mosquitto* m, void* self, int) {
      mosquitto_subscribe(m, nullptr, static_cast<TestSubscriber*>(self)->m_topic.c_str(), 1);
    });
    mosquitto_message_callback_set(m_m, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* s = static_cast<TestSubscriber*>(self);
      const std::lock_guard lock(s->m_mutex);
      s->m_messages.push_back({msg->topic,
                               std::string(static_cast<const char*>(msg->payload),
                                           static_cast<size_t>(msg->payloadlen)),
                               msg->retain});
      s->m_arrived.notify_all();
    });
    mosquitto_connect(m_m, broker.host.c_str(), broker.port, 60);
    mosquitto_loop_start(m_m);
  }
  ~TestSubscriber() {
    mosquitto_disconnect(m_m);
    mosquitto_loop_stop(m_m, false);
    mosquitto_destroy(m_m);
  }

  // Waits up to `timeout` until `done` holds for what has arrived; returns whether it does.
  bool waitFor(const std::function<bool(const std::vector<Message>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return done(m_messages); });
  }

  std::vector<Message> messages() {
    const std::lock_guard lock(m_mutex);
    return m_messages;
  }

  // Those of `messages` on `topic`.
  static std::vector<Message> on(const std::vector<Message>& messages, const std::string& topic) {
    std::vector<Message> out;
    for (const Message& m : messages)
      if (m.topic == topic) out.push_back(m);
    return out;
  }
  std::vector<Message> on(const std::string& topic) { return on(messages(), topic); }

 private:
  std::string m_topic;
  mosquitto* m_m = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<Message> m_messages;
};
