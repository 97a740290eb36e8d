/*
 * Serves two fixed XML documents over HTTP on a loopback port from one background thread, and
 * records each request it reads. start binds the port and spawns the thread that runs loop. The
 * loop takes one connection at a time: it reads up to the end of the headers, logs the text under
 * mutex_, answers by path and closes. stop sets stopping_ and joins the thread, and the destructor
 * calls stop, so the thread never outlives the object.
 */
#include "testpeers/ptpip_camera/description_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamor::ptpipsim {

DescriptionServer::DescriptionServer(uint16_t port, std::string dd, std::string imaging)
    : port_(port), dd_(std::move(dd)), imaging_(std::move(imaging)) {}

DescriptionServer::~DescriptionServer() {
    stop();
}

bool DescriptionServer::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

// A negative listenFd_ means start failed or stop already ran, so the destructor's second call
// returns here.
void DescriptionServer::stop() {
    if (listenFd_ < 0)
        return;
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

std::vector<std::string> DescriptionServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The 20 ms poll bounds how long stop waits for the thread to notice stopping_.
void DescriptionServer::loop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string request;
        char buf[1024];
        // Reading stops at the blank line that ends the headers, at 8192 bytes, after 1 s with no
        // data, or when the peer closes. Whatever arrived is still logged and answered.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 1000) <= 0)
                break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stores the whole text received, headers included.
            requests_.push_back(request);
        }
        const std::string* body = nullptr;
        // Only the start of the request is matched, with its trailing space, so "GET /dd.xml?x" or
        // any other method gets the 404.
        if (request.rfind("GET /dd.xml ", 0) == 0)
            body = &dd_;
        if (request.rfind("GET /DigitalImagingDesc.xml ", 0) == 0)
            body = &imaging_;
        std::string answer =
            body ? "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(body->size()) + "\r\n\r\n" + *body
                 : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
}

std::string DescriptionServer::deviceDescription(const std::string& friendlyName,
                                                 const std::string& uuid) {
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "<device>\n<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\n"
           "<friendlyName>" +
           friendlyName + "</friendlyName>\n<manufacturer>qalo</manufacturer>\n<UDN>uuid:" + uuid +
           "</UDN>\n</device>\n</root>\n";
}

std::string DescriptionServer::imagingDescription(const std::string& model, const std::string& mac,
                                                  const std::string& pairing, bool ssh) {
    return "<?xml version=\"1.0\"?>\n<root>\n<X_ModelName>" + model +
           "</X_ModelName>\n<X_MacAddress>" + mac + "</X_MacAddress>\n<X_PTP_PairingNecessity>" +
           pairing + "</X_PTP_PairingNecessity>\n<X_SSH_Support>" + (ssh ? "Enable" : "Disable") +
           "</X_SSH_Support>\n</root>\n";
}

}  // namespace tamor::ptpipsim
