/*
 * The constructor binds a loopback socket, reads back the port the system picked and starts one
 * acceptor thread. Each accepted connection gets its own thread running serve. That thread reads
 * request heads, maps each path to a file through resolve and answers with 200, 206 or 404,
 * keeping the connection open for the next request. The connection and thread lists are shared
 * between threads under mutex_, while the counters are atomics bumped without it. Teardown happens
 * only in the destructor, which stops the acceptor first and then wakes and joins every connection
 * thread.
 */
#pragma once
// A mirror on 127.0.0.1 (port chosen by the system) for the update benchmarks. It serves
// "blobs/{sha256}" from the files it is given, with byte ranges, and, when given a folder,
// that folder's files under "store/" (the layout of a casync chunk store). Requests and body
// bytes are counted apart for the two, so that each client's traffic can be read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace obryn::bench {

class RangeMirror {
 public:
  // One route's counts; body_bytes covers only file bytes sent through sendfile, never response
  // heads.
  struct Traffic {
    std::uint64_t requests = 0;
    std::uint64_t body_bytes = 0;
  };

  // With an empty store, "/store/" requests fall through to the other-requests count and get 404.
  explicit RangeMirror(std::map<std::string, std::filesystem::path> blobs, std::filesystem::path store = {})
      : blobs_(std::move(blobs)), store_(std::move(store)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialised, so sin_port is 0 and the system chooses a free port, which getsockname
    // reads back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Every thread captures `this`, so the object must stay at one address for its whole life.
  RangeMirror(const RangeMirror&) = delete;
  RangeMirror& operator=(const RangeMirror&) = delete;
  // Order matters: the acceptor is stopped before the lists are taken, so no thread can be added
  // after the swap.
  ~RangeMirror() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Shutting a socket down makes its blocked recv return 0, so each serve loop leaves through
      // close_connection.
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    // Joined outside the lock, because each exiting serve calls close_connection, which takes
    // mutex_.
    for (auto& t : threads) t.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Includes requests that matched neither route; the two Traffic getters leave those out.
  std::uint64_t requests() const { return blob_requests_ + store_requests_ + other_requests_; }
  Traffic blob_traffic() const { return {blob_requests_, blob_bytes_}; }
  Traffic store_traffic() const { return {store_requests_, store_bytes_}; }

 private:
  void accept_loop() {
    while (!stopping_) {
      // After the destructor shuts the listening socket down, accept fails and the loop ends here.
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Under the lock, so that the destructor never shuts down a number already reused.
  void close_connection(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
    ::close(fd);
  }

  // The head goes out with the body that follows (MSG_MORE): sent on its own, it would wait
  // for the client's delayed acknowledgement before the body could follow.
  static bool send_all(int fd, const std::string& s, bool more = false) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      // A zero-byte send counts as failure too, so a dead peer cannot spin this loop.
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  // Only the names a chunk store holds ("xxxx/xxxx….cacnk"), so nothing outside it is served.
  static bool plain_store_name(std::string_view rel) {
    // Any "..", even inside a name such as "a..b", is refused along with absolute paths.
    if (rel.empty() || rel.find("..") != std::string_view::npos || rel.front() == '/') return false;
    return std::all_of(rel.begin(), rel.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '.' ||
             c == '_' || c == '-';
    });
  }

  // The file a request names, or an empty path.
  std::filesystem::path resolve(const std::string& path, std::atomic<std::uint64_t>*& bytes) {
    if (path.starts_with("/blobs/")) {
      ++blob_requests_;
      bytes = &blob_bytes_;
      // Strips "/blobs/" (7 characters); the rest must equal a key of blobs_ exactly.
      auto it = blobs_.find(path.substr(7));
      return it == blobs_.end() ? std::filesystem::path{} : it->second;
    }
    if (!store_.empty() && path.starts_with("/store/")) {
      ++store_requests_;
      bytes = &store_bytes_;
      const std::string rel = path.substr(7);
      return plain_store_name(rel) ? store_ / rel : std::filesystem::path{};
    }
    ++other_requests_;
    return {};
  }

  void serve(int fd) {
    std::string in;
    char buf[8192];
    for (;;) {
      std::size_t end;
      // Reads until a whole head is buffered; bytes past it stay in `in` for the next pipelined
      // request.
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          close_connection(fd);
          return;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      // "GET /blobs/ab HTTP/1.1" gives "/blobs/ab"; a head with no space gives an empty path,
      // answered 404.
      std::string path = sp1 == std::string::npos ? std::string{} : head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::atomic<std::uint64_t>* counter = nullptr;
      // counter stays null only when the path is empty, so it is never dereferenced on the 404
      // branch.
      const std::filesystem::path source = resolve(path, counter);
      int file = source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      // Directories and other non-regular files are answered like missing ones.
      if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(file);
        file = -1;
      }
      if (file < 0) {
        if (!send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")) break;
        continue;
      }
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      std::uint64_t first = 0, last = size == 0 ? 0 : size - 1;
      bool ranged = false;
      for (auto p = head.find("\r\n"); p != std::string::npos; p = head.find("\r\n", p + 2)) {
        // p + 2 is the start of the next header line, and p + 15 is just past "Range: bytes="; a
        // later Range header overrides an earlier one.
        if (strncasecmp(head.c_str() + p + 2, "Range: bytes=", 13) == 0) {
          // For a 1000-byte file, "bytes=990-2000" passes and is clamped to 990-999, giving length
          // 10. "bytes=990-" or a start of 1000 or more falls back to a whole-file 200.
          ranged = std::sscanf(head.c_str() + p + 15, "%lu-%lu", &first, &last) == 2 && first <= last && first < size;
          if (!ranged) first = 0, last = size == 0 ? 0 : size - 1;
          last = std::min<std::uint64_t>(last, size == 0 ? 0 : size - 1);
        }
      }
      // An empty file gives length 0 and, since no start is below size, always a plain 200.
      const std::uint64_t length = size == 0 ? 0 : last - first + 1;
      std::string answer = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                                        "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                                  : std::string("HTTP/1.1 200 OK\r\n");
      answer += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
      bool ok = send_all(fd, answer, length > 0);
      off_t off = static_cast<off_t>(first);
      std::uint64_t left = length;
      while (ok && left > 0) {
        // sendfile advances off itself, so a short write resumes where it stopped.
        ssize_t w = ::sendfile(fd, file, &off, left);
        if (w <= 0) {
          ok = false;
        } else {
          left -= static_cast<std::uint64_t>(w);
          *counter += static_cast<std::uint64_t>(w);
        }
      }
      ::close(file);
      // Only a failed send ends the connection; a 404 that went out continues with the next
      // request.
      if (!ok) break;
    }
    close_connection(fd);
  }

  std::map<std::string, std::filesystem::path> blobs_;
  std::filesystem::path store_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> blob_requests_{0}, blob_bytes_{0};
  std::atomic<std::uint64_t> store_requests_{0}, store_bytes_{0};
  std::atomic<std::uint64_t> other_requests_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace obryn::bench
