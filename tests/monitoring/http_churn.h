#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// Clients that attack an HTTP server on 127.0.0.1:port from the calling thread, shared by the
// transport's tests and the endpoint's benchmark.

// The i-th of many loopback addresses (all of 127/8 is loopback): 127.1.0.1, 127.1.0.2, ...
inline std::string loopbackAddress(int i) {
  return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// A blocking connection from the loopback address `from`, with `timeoutMs` on sends and
// receives and, when given, a receive buffer of `receiveBuffer` bytes; -1 when it cannot be
// made.
inline int loopbackConnect(uint16_t port, const std::string& from, int timeoutMs = 1000,
                           int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The port is chosen at connect, by the whole address pair: thousands of connections a second
  // from one address would soon run out of ports chosen at bind.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What wrk does to an HTTP server: `connections` clients, each sending "GET /metrics" as soon
// as it is connected and again after each answer, and connecting anew the moment the server
// closes it, until `stop`. Client i comes from from[i % from.size()] (127.0.0.1 when empty).
// Returns the answers it read.
inline long httpChurn(uint16_t port, int connections, const std::atomic<bool>& stop,
                      const std::vector<std::string>& from = {}) {
  struct Conn {
    int fd = -1;
    std::string from;
    std::string in;
  };
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto reconnect = [&](Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.in.clear();
    c.fd = loopbackConnect(port, c.from);
    if (c.fd >= 0) ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
  };
  std::vector<Conn> conns(static_cast<size_t>(connections));
  for (size_t i = 0; i < conns.size(); ++i) {
    conns[i].from = from.empty() ? "127.0.0.1" : from[i % from.size()];
    reconnect(conns[i]);
  }
  std::vector<pollfd> ready(conns.size());
  char buf[16384];
  long answers = 0;
  while (!stop) {
    for (size_t i = 0; i < conns.size(); ++i) ready[i] = {conns[i].fd, POLLIN, 0};
    if (::poll(ready.data(), ready.size(), 100) <= 0) continue;
    for (size_t i = 0; i < conns.size() && !stop; ++i) {
      Conn& c = conns[i];
      if (c.fd < 0) {
        reconnect(c);
        continue;
      }
      if (ready[i].revents == 0) continue;
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        reconnect(c);
        continue;
      }
      if (n < 0) continue;
      c.in.append(buf, static_cast<size_t>(n));
      const size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const size_t at = c.in.find("Content-Length: ");
      const size_t length = at < end ? std::strtoul(c.in.c_str() + at + 16, nullptr, 10) : 0;
      if (c.in.size() < end + 4 + length) continue;
      ++answers;
      const bool closing = c.in.find("Connection: close") < end;
      c.in.erase(0, end + 4 + length);
      if (closing)
        reconnect(c);
      else
        ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  for (Conn& c : conns)
    if (c.fd >= 0) ::close(c.fd);
  return answers;
}

// Connections that hold a slot each with a request always under way: a whole GET and the first
// byte of the next, then every `period` (spread over the connections) the rest of that request
// and the first byte of another, reading what comes back. A closed one connects again at once,
// until `stop`. Client i comes from from[i % from.size()].
inline void httpSlotHolders(uint16_t port, int connections, const std::vector<std::string>& from,
                            std::chrono::milliseconds period, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Conn {
    int fd = -1;
    std::string from;
    Clock::time_point next;
  };
  const Clock::time_point start = Clock::now();
  std::vector<Conn> conns(static_cast<size_t>(connections));
  const auto reconnect = [&](Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = loopbackConnect(port, c.from);
    const std::string first = get + get[0];
    if (c.fd >= 0) ::send(c.fd, first.data(), first.size(), MSG_NOSIGNAL);
  };
  for (size_t i = 0; i < conns.size(); ++i) {
    conns[i].from = from[i % from.size()];
    conns[i].next = start + period * static_cast<long>(i + 1) / connections;
    reconnect(conns[i]);
  }
  std::vector<pollfd> ready(conns.size());
  char buf[16384];
  const std::string rest = get.substr(1) + get[0];
  while (!stop) {
    for (size_t i = 0; i < conns.size(); ++i) ready[i] = {conns[i].fd, POLLIN, 0};
    ::poll(ready.data(), ready.size(), 20);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < conns.size() && !stop; ++i) {
      Conn& c = conns[i];
      if (c.fd < 0) {
        reconnect(c);
        continue;
      }
      if (ready[i].revents != 0) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          reconnect(c);
          continue;
        }
      }
      if (now >= c.next) {
        c.next += period;
        ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      }
    }
  }
  for (Conn& c : conns)
    if (c.fd >= 0) ::close(c.fd);
}

// Connections that ask and do not read: each sends `requests` copies of `request` at once, with
// a small receive buffer, and waits; one the server closes connects again at once, until
// `stop`. Client i comes from from[i % from.size()].
inline void httpNonReaders(uint16_t port, int connections, const std::vector<std::string>& from,
                           const std::string& request, int requests,
                           const std::atomic<bool>& stop) {
  std::string burst;
  for (int i = 0; i < requests; ++i) burst += request;
  std::vector<int> fds(static_cast<size_t>(connections), -1);
  const auto reconnect = [&](size_t i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = loopbackConnect(port, from[i % from.size()], 1000, 2048);
    if (fds[i] >= 0) ::send(fds[i], burst.data(), burst.size(), MSG_NOSIGNAL);
  };
  for (size_t i = 0; i < fds.size(); ++i) reconnect(i);
  std::vector<pollfd> ready(fds.size());
  while (!stop) {
    for (size_t i = 0; i < fds.size(); ++i) ready[i] = {fds[i], POLLRDHUP, 0};
    ::poll(ready.data(), ready.size(), 20);
    for (size_t i = 0; i < fds.size() && !stop; ++i)
      if (fds[i] < 0 || (ready[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) reconnect(i);
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}
