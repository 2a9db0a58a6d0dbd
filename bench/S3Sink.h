/*
 * Accepts loopback connections and answers object-storage requests from memory. start() runs an
 * accept thread, which gives each connection a thread in serve(). There a Reader parses the
 * request, its body is hashed and counted, and answer() picks the operation and writes the
 * response through reply() and send(). The connection threads share the upload and object maps
 * under one mutex: a create adds an upload, parts fill it in, and a completion turns it into an
 * object. stop() must end the threads before the object goes away, since they work on its members.
 */
#pragma once

// A minimal S3-compatible server on 127.0.0.1 for the upload benchmark: fast
// enough that the client, not the server, sets the pace. It speaks the part
// of the S3 wire format that a multipart upload uses (create, upload part,
// complete, abort, put, head, delete, an empty listing), answers every
// request at once and keeps no object bytes, only their sizes and MD5 ETags,
// which clients such as rclone check. It checks no signature: the signing
// server in tests/support does that, at Python's speed.
//
// One thread per connection with blocking sockets: a client with one part in
// flight uses one connection, and a thread that reads straight into a buffer
// and hashes as it goes is as fast as loopback gets.

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class S3Sink {
public:
    S3Sink() = default;
    // The accept and connection threads capture `this`, so they have to be joined before the
    // members are destroyed.
    ~S3Sink() { stop(); }
    S3Sink(const S3Sink&) = delete;
    S3Sink& operator=(const S3Sink&) = delete;

    // Listens on an ephemeral port of 127.0.0.1; false when it cannot.
    bool start() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0)
            return false;
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname() below reads back which one it
        // was.
        address.sin_port = 0;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, so m_listener and m_port are set before the accept thread runs.
        m_acceptor = std::thread([this] { acceptLoop(); });
        return true;
    }

    // Can be called more than once: a second call finds no listener, no joinable acceptor and an
    // empty thread list. m_stopping is not set back, so an instance serves for one start().
    void stop() {
        if (m_listener >= 0) {
            // Set before the shutdown, which wakes the blocked accept4(): the loop then sees the
            // flag and returns instead of trying again.
            m_stopping = true;
            ::shutdown(m_listener, SHUT_RDWR);
            ::close(m_listener);
            m_listener = -1;
        }
        // With the acceptor gone no connection can be added, so the lists taken below are final.
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(m_mutex);
            // Shutting a socket down makes a blocked recv() or send() return, which lets its
            // thread leave serve().
            for (int socket : m_sockets)
                ::shutdown(socket, SHUT_RDWR);
            // The threads are moved out and joined without the lock, because each takes m_mutex on
            // its way out; joining under it would deadlock.
            connections.swap(m_connections);
        }
        for (std::thread& connection : connections)
            connection.join();
    }

    int port() const { return m_port; }
    // Counts body bytes only, not headers or chunk framing. A request is added once its whole body
    // has arrived, so an upload cut off midway adds nothing.
    std::uint64_t bytesReceived() const { return m_bytes; }
    // The size of a stored object, if there is one.
    std::optional<std::uint64_t> objectSize(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto found = m_objects.find(key);
        if (found == m_objects.end())
            return std::nullopt;
        return found->second.size;
    }

private:
    struct Object {
        std::uint64_t size = 0;
        std::string etag;
        std::string mtime; // x-amz-meta-mtime, as rclone keeps it
    };
    struct Upload {
        std::string key;
        std::string mtime;
        // Ordered by part number, which the completion relies on: parts may arrive in any order
        // but are hashed in ascending order.
        std::map<int, std::pair<std::uint64_t, std::string>> parts; // number: size, hex MD5
    };
    struct Request {
        std::string method;
        std::string path; // without the query
        std::string query;
        std::map<std::string, std::string> headers; // names in lower case
    };

    static std::string lower(std::string text) {
        // tolower() is undefined for negative values, which a plain char above 127 can be, hence
        // the cast.
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    static std::string hex(const unsigned char* data, unsigned size) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        // High four bits first: the byte 0xd4 becomes "d4".
        for (unsigned i = 0; i < size; ++i) {
            text += digits[data[i] >> 4];
            text += digits[data[i] & 15];
        }
        return text;
    }

    // Splits at '&' and compares whole names, without decoding escapes. In
    // "partNumber=2&uploadId=sink-1" the first pair ends at 12, the next starts at 13, and
    // "uploadId" gives "sink-1". A missing name and a name without a value both give an empty
    // string; hasQuery() tells them apart.
    static std::string queryValue(const std::string& query, const std::string& name) {
        std::size_t start = 0;
        while (start <= query.size()) {
            // The last pair has no '&' after it: find() gives npos, and min() turns that into the
            // end of the query. start then passes the size and the loop ends.
            const std::size_t end = std::min(query.find('&', start), query.size());
            const std::string pair = query.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (pair.substr(0, equals) == name)
                return equals == std::string::npos ? std::string() : pair.substr(equals + 1);
            start = end + 1;
        }
        return {};
    }
    static bool hasQuery(const std::string& query, const std::string& name) {
        std::size_t start = 0;
        while (start <= query.size()) {
            const std::size_t end = std::min(query.find('&', start), query.size());
            const std::string pair = query.substr(start, end - start);
            if (pair.substr(0, pair.find('=')) == name)
                return true;
            start = end + 1;
        }
        return false;
    }

    void acceptLoop() {
        while (!m_stopping) {
            const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) {
                if (m_stopping)
                    return;
                continue;
            }
            // Sends small replies at once instead of letting the kernel hold them back to merge
            // with later data.
            const int yes = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            // Held until both lists have their entry, so stop() sees a socket together with its
            // thread.
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(socket);
            m_connections.emplace_back([this, socket] {
                serve(socket);
                std::lock_guard guard(m_mutex);
                // Removed and closed under one lock, so stop() cannot shut down a descriptor
                // number that has been closed and given to something else.
                std::erase(m_sockets, socket);
                ::close(socket);
            });
        }
    }

    // Buffered reading from one connection.
    struct Reader {
        int socket;
        std::vector<char> buffer = std::vector<char>(1 << 20);
        // Unread bytes lie in [begin, end), with begin <= end <= buffer.size().
        std::size_t begin = 0;
        std::size_t end = 0;

        // Appends whatever one recv() gives; false when the peer has closed, the socket was shut
        // down or an error came. The caller must leave fewer unread bytes than the buffer holds,
        // or there would be no room to read into: line() asks with at most 65536 of them, body()
        // with none.
        bool fill() {
            if (begin == end)
                begin = end = 0;
            // No room behind the data: the unread bytes move to the front. This invalidates
            // pointers into the buffer, so line() takes `start` afresh on every round.
            if (end == buffer.size()) {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            const ssize_t got = ::recv(socket, buffer.data() + end, buffer.size() - end, 0);
            if (got <= 0)
                return false;
            end += std::size_t(got);
            return true;
        }
        bool line(std::string& out) {
            for (;;) {
                const char* start = buffer.data() + begin;
                const void* newline = std::memchr(start, '\n', end - begin);
                if (newline) {
                    const std::size_t length = std::size_t(static_cast<const char*>(newline) - start);
                    // Drops the line feed and one carriage return before it. "Host: x\r\n" has
                    // length 8, yields 7 characters and moves begin on by 9. The test of length
                    // keeps a bare "\n" from reading the byte before the line.
                    out.assign(start, length && start[length - 1] == '\r' ? length - 1 : length);
                    begin += length + 1;
                    return true;
                }
                // Gives up on a line with more than 64 KiB buffered and no end in sight.
                if (end - begin > 65536 || !fill())
                    return false;
            }
        }
        // Hands `count` bytes to `take` as they arrive.
        template <typename Take> bool body(std::uint64_t count, Take take) {
            // Takes no more than `count`, so bytes of the next request stay buffered: with 500
            // unread and a count of 200, 300 remain.
            while (count > 0) {
                if (begin == end && !fill())
                    return false;
                const std::size_t piece = std::size_t(std::min<std::uint64_t>(count, end - begin));
                take(buffer.data() + begin, piece);
                begin += piece;
                count -= piece;
            }
            return true;
        }
    };

    bool send(int socket, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    // Returns whether the whole response was sent; serve() drops the connection when it was not.
    // It must not take m_mutex, since several branches of answer() call it with the lock held.
    bool reply(int socket, int status, const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}, bool head = false) {
        const char* reason = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
        // A HEAD reply brings the object's size as its own Content-Length; a second one computed
        // from the empty body would contradict it.
        bool hasLength = false;
        for (const auto& [name, value] : headers) {
            text += name + ": " + value + "\r\n";
            hasLength = hasLength || lower(name) == "content-length";
        }
        if (!hasLength)
            text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        text += "Connection: keep-alive\r\n\r\n";
        // A client expects no body after HEAD and would read one as the start of the next
        // response.
        if (!head)
            text += body;
        return send(socket, text);
    }

    // Handles one request after another until the client closes, a line cannot be parsed or a send
    // fails. Returning is what ends the connection: the calling thread then closes the socket.
    void serve(int socket) {
        Reader reader{socket};
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        for (;;) {
            Request request;
            std::string line;
            if (!reader.line(line) || line.empty())
                return;
            const std::size_t space1 = line.find(' ');
            // Without any space, space1 + 1 wraps round to 0 and this search finds nothing either,
            // so the check below covers both cases.
            const std::size_t space2 = line.find(' ', space1 + 1);
            if (space1 == std::string::npos || space2 == std::string::npos)
                return;
            request.method = line.substr(0, space1);
            const std::string target = line.substr(space1 + 1, space2 - space1 - 1);
            const std::size_t question = target.find('?');
            request.path = target.substr(0, question);
            request.query = question == std::string::npos ? std::string() : target.substr(question + 1);
            for (;;) {
                if (!reader.line(line))
                    return;
                if (line.empty())
                    break;
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                std::size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ')
                    ++value;
                // A repeated header keeps its last value.
                request.headers[lower(line.substr(0, colon))] = line.substr(value);
            }
            // Such a client holds its body back until it gets this answer, so it must go out
            // before the body is read.
            if (lower(request.headers["expect"]) == "100-continue" &&
                !send(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
                return;

            // The body, hashed as it arrives; only a completion's is kept.
            const bool chunked = lower(request.headers["transfer-encoding"]) == "chunked";
            const bool keep = request.method == "POST";
            std::string kept;
            std::uint64_t size = 0;
            // Resets the one context that all requests of this connection share.
            EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
            const auto take = [&](const char* data, std::size_t count) {
                EVP_DigestUpdate(md5.get(), data, count);
                size += count;
                if (keep)
                    kept.append(data, count);
            };
            if (chunked) {
                for (;;) {
                    if (!reader.line(line))
                        return;
                    // The chunk size is hexadecimal, and parsing stops at the first other
                    // character: "1000;x=y" gives 4096.
                    const std::uint64_t chunk = std::stoull(line, nullptr, 16);
                    if (chunk == 0) {
                        // Reads any trailers up to the blank line; left in the buffer, they would
                        // be taken for the next request line.
                        while (reader.line(line) && !line.empty()) {
                        }
                        break;
                    }
                    // The line read after the data is the line break that closes each chunk.
                    if (!reader.body(chunk, take) || !reader.line(line))
                        return;
                }
            } else {
                // No Content-Length means no body: size stays 0 and the digest is that of empty
                // input.
                const std::string length = request.headers["content-length"];
                if (!length.empty() && !reader.body(std::stoull(length), take))
                    return;
            }
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned digestSize = 0;
            EVP_DigestFinal_ex(md5.get(), digest, &digestSize);
            m_bytes += size;
            if (!answer(socket, request, size, hex(digest, digestSize), kept))
                return;
        }
    }

    // The order of the branches matters: requests with an uploadId are tested before plain PUT and
    // DELETE, which would otherwise store a part as an object or delete the object instead of the
    // upload.
    bool answer(int socket, const Request& request, std::uint64_t size, const std::string& md5,
                const std::string& body) {
        // Path style: /bucket/key.
        const std::size_t slash = request.path.find('/', 1);
        // The search starts at 1 to skip the leading slash: "/b/dir/a.bin" gives "dir/a.bin",
        // while "/b" and "/b/" give an empty key, which means the bucket itself.
        const std::string key = slash == std::string::npos ? std::string() : request.path.substr(slash + 1);
        const std::string& method = request.method;
        const auto header = [&](const char* name) {
            const auto found = request.headers.find(name);
            return found == request.headers.end() ? std::string() : found->second;
        };
        if (method == "POST" && hasQuery(request.query, "uploads")) {
            // The atomic increment gives concurrent creates different ids, starting with "sink-1".
            const std::string id = "sink-" + std::to_string(++m_nextUpload);
            {
                std::lock_guard lock(m_mutex);
                // The modification time is taken from the create request and kept here until the
                // completion copies it to the object.
                m_uploads[id] = Upload{key, header("x-amz-meta-mtime"), {}};
            }
            return reply(
                socket, 200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InitiateMultipartUploadResult><Bucket>b</Bucket>"
                "<Key>" +
                    key + "</Key><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>",
                {{"Content-Type", "application/xml"}});
        }
        if (method == "PUT" && hasQuery(request.query, "uploadId")) {
            const int number = std::atoi(queryValue(request.query, "partNumber").c_str());
            {
                std::lock_guard lock(m_mutex);
                const auto upload = m_uploads.find(queryValue(request.query, "uploadId"));
                if (upload == m_uploads.end())
                    return reply(socket, 404, "<Error><Code>NoSuchUpload</Code></Error>");
                // A part sent again under the same number replaces the earlier one, so retries are
                // not counted twice in the object's size.
                upload->second.parts[number] = {size, md5};
            }
            return reply(socket, 200, {}, {{"ETag", "\"" + md5 + "\""}});
        }
        if (method == "POST" && hasQuery(request.query, "uploadId")) {
            Upload upload;
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_uploads.find(queryValue(request.query, "uploadId"));
                if (found == m_uploads.end())
                    return reply(socket, 404, "<Error><Code>NoSuchUpload</Code></Error>");
                // Taken out of the map under the lock, so the hashing below runs without it, and a
                // second completion of the same id gets a 404.
                upload = found->second;
                m_uploads.erase(found);
            }
            // The multipart ETag: the MD5 of the parts' MD5s, and their number.
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> all(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
            EVP_DigestInit_ex(all.get(), EVP_md5(), nullptr);
            std::uint64_t total = 0;
            // Goes by the parts received, not by the list in the request's body.
            for (const auto& [number, part] : upload.parts) {
                unsigned char raw[16];
                // The digests go in as 16 raw bytes, not as hex text, so each pair of digits is
                // turned back: for "d41d...", i = 0 gives 0xd4 and i = 1 gives 0x1d.
                for (int i = 0; i < 16; ++i)
                    raw[i] = static_cast<unsigned char>(
                        std::stoi(part.second.substr(std::size_t(i) * 2, 2), nullptr, 16));
                EVP_DigestUpdate(all.get(), raw, sizeof raw);
                total += part.first;
            }
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned digestSize = 0;
            EVP_DigestFinal_ex(all.get(), digest, &digestSize);
            // Three parts give 32 hex digits followed by "-3".
            const std::string etag = hex(digest, digestSize) + "-" + std::to_string(upload.parts.size());
            {
                std::lock_guard lock(m_mutex);
                m_objects[upload.key] = Object{total, etag, upload.mtime};
            }
            (void)body;
            return reply(
                socket, 200,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CompleteMultipartUploadResult><Bucket>b</Bucket>"
                "<Key>" +
                    upload.key + "</Key><ETag>\"" + etag + "\"</ETag></CompleteMultipartUploadResult>",
                {{"Content-Type", "application/xml"}});
        }
        if (method == "DELETE" && hasQuery(request.query, "uploadId")) {
            std::lock_guard lock(m_mutex);
            // Erasing an unknown id does nothing, so an abort can be repeated and still gets 204.
            m_uploads.erase(queryValue(request.query, "uploadId"));
            return reply(socket, 204, {});
        }
        if (method == "GET" && key.empty()) {
            return reply(socket, 200,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name>"
                         "<IsTruncated>false</IsTruncated></ListBucketResult>",
                         {{"Content-Type", "application/xml"}});
        }
        if (method == "PUT") {
            std::lock_guard lock(m_mutex);
            // Overwrites an object of the same key. The ETag here is the plain MD5 of the body,
            // without a part count.
            m_objects[key] = Object{size, md5, header("x-amz-meta-mtime")};
            return reply(socket, 200, {}, {{"ETag", "\"" + md5 + "\""}});
        }
        if (method == "HEAD") {
            Object object;
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_objects.find(key);
                if (found == m_objects.end())
                    return reply(socket, 404, {}, {}, method == "HEAD");
                // Copied so that the reply is built and sent without the lock.
                object = found->second;
            }
            std::vector<std::pair<std::string, std::string>> headers{
                {"Content-Length", std::to_string(object.size)},
                {"ETag", "\"" + object.etag + "\""},
                {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"},
                {"Content-Type", "application/octet-stream"}};
            if (!object.mtime.empty())
                headers.emplace_back("x-amz-meta-mtime", object.mtime);
            return reply(socket, 200, {}, headers, true);
        }
        if (method == "DELETE") {
            std::lock_guard lock(m_mutex);
            m_objects.erase(key);
            return reply(socket, 204, {});
        }
        // A GET for an object ends here too, as there are no bytes to give back.
        return reply(socket, 404, "<Error><Code>NotImplemented</Code></Error>");
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    // Atomic so that the benchmark can read it while connection threads add to it.
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<int> m_nextUpload{0};
    std::thread m_acceptor;
    // Guards the two lists and two maps below.
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    // A finished connection's thread stays here until stop() joins it, while its socket leaves
    // m_sockets at once.
    std::vector<std::thread> m_connections;
    std::map<std::string, Object> m_objects;
    std::map<std::string, Upload> m_uploads;
};
