#include "host/MessageInput.h"

#include "host/ExitCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#endif

namespace tavrel::cli {
namespace {

// The largest UDP payload over IPv4 is 65507 bytes; the buffer takes any.
constexpr size_t kDatagramBuffer = 65536 + 1;
// Asked of the system so that a burst of messages waits in the socket rather
// than being dropped while the receiver is not running (Linux caps it at
// net.core.rmem_max).
constexpr int kReceiveBufferBytes = 4 << 20;

#if defined(_WIN32)

using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
int socket_error() { return WSAGetLastError(); }
bool address_in_use(int code) { return code == WSAEADDRINUSE || code == WSAEACCES; }
bool address_not_here(int code) { return code == WSAEADDRNOTAVAIL; }
void close_socket(Socket s) { closesocket(s); }
std::string socket_error_text(int code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Winsock is started once per input and stopped with it.
struct SocketLibrary {
    SocketLibrary()
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw CommandError("cannot start Windows sockets for --messages");
    }
    ~SocketLibrary() { WSACleanup(); }
};

#else

using Socket = int;
const Socket kNoSocket = -1;
int socket_error() { return errno; }
bool address_in_use(int code) { return code == EADDRINUSE; }
bool address_not_here(int code) { return code == EADDRNOTAVAIL; }
void close_socket(Socket s) { ::close(s); }
std::string socket_error_text(int code) { return std::strerror(code); }
struct SocketLibrary {};

#endif

// True when the socket has a datagram waiting, false after timeout_ms.
bool wait_readable(Socket s, int timeout_ms)
{
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
#endif
}

// Winsock is started before the socket opens and stopped after it closes (a base).
class UdpInput : public MessageInput, private SocketLibrary {
public:
    UdpInput(const std::string& address, uint16_t port) : where(address + ":" + std::to_string(port))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
            throw CommandError("--messages: " + address + " is not an IPv4 address (as 127.0.0.1)");
        socket_handle = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (socket_handle == kNoSocket)
            throw CommandError("--messages: cannot open a UDP socket: " + socket_error_text(socket_error()));
#if defined(_WIN32)
        // Without it Windows lets a second program bind the same port.
        const BOOL exclusive = TRUE;
        setsockopt(socket_handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
#endif
        const int size = kReceiveBufferBytes;
        setsockopt(socket_handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
        if (::bind(socket_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            const int code = socket_error();
            close_socket(socket_handle);
            if (address_in_use(code))
                throw CommandError("--messages: UDP port " + std::to_string(port) + " on " + address +
                                   " is in use by another program: choose another port");
            throw CommandError("--messages: cannot listen on UDP " + where + ": " + socket_error_text(code) +
                               (address_not_here(code) ? " (it is not an address of this computer)" : ""));
        }
        buffer.resize(kDatagramBuffer);
    }
    ~UdpInput() override { close_socket(socket_handle); }

    bool next(std::string& raw, size_t max_bytes, int timeout_ms) override
    {
        if (!wait_readable(socket_handle, timeout_ms))
            return false;
        const auto n = ::recv(socket_handle, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (n < 0)
            return false;  // an ICMP error of an earlier send, an interrupted call: nothing to read
        raw.assign(buffer.data(), std::min(static_cast<size_t>(n), max_bytes + 1));
        return true;
    }
    bool ended() const override { return false; }
    std::string description() const override { return "UDP port " + where; }

private:
    std::string where;
    Socket socket_handle = kNoSocket;
    std::vector<char> buffer;
};

class StdinInput : public MessageInput {
public:
    bool next(std::string& raw, size_t max_bytes, int timeout_ms) override
    {
        while (true) {
            if (take_line(raw, max_bytes))
                return true;
            if (at_end) {
                if (line.empty() && !skipping)
                    return false;
                raw = line;  // a last line without its line ending
                line.clear();
                skipping = false;
                return true;
            }
            if (!wait(timeout_ms))
                return false;
            read_some();
        }
    }
    bool ended() const override { return at_end && line.empty() && held.empty(); }
    std::string description() const override { return "standard input"; }

private:
    // Moves the first whole line of what was read into raw.
    bool take_line(std::string& raw, size_t max_bytes)
    {
        while (!held.empty()) {
            const size_t end = held.find('\n');
            const size_t piece = end == std::string::npos ? held.size() : end;
            if (!skipping) {
                const size_t room = max_bytes + 1 - line.size();
                line.append(held, 0, std::min(piece, room));
                skipping = line.size() > max_bytes;
            }
            held.erase(0, end == std::string::npos ? piece : end + 1);
            if (end == std::string::npos)
                return false;
            if (!line.empty() && line.back() == '\r' && line.size() <= max_bytes)
                line.pop_back();
            raw.swap(line);
            line.clear();
            skipping = false;
            return true;
        }
        return false;
    }

    bool wait(int timeout_ms)
    {
#if defined(_WIN32)
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        const DWORD type = GetFileType(in);
        if (type == FILE_TYPE_PIPE) {
            // A pipe is never "signalled": look into it until something waits.
            for (int waited = 0; waited < timeout_ms; waited += 10) {
                DWORD available = 0;
                if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                    return true;  // data, or a closed pipe that the read reports
                Sleep(10);
            }
            return false;
        }
        if (type == FILE_TYPE_CHAR)
            return console_line_waits(in, timeout_ms);
        return true;  // a file never blocks
#else
        pollfd p{0, POLLIN, 0};
        const int n = ::poll(&p, 1, timeout_ms);
        return n > 0;  // readable, or ended / closed (the read says which)
#endif
    }

#if defined(_WIN32)
    // A console reads a whole line at once: readable only once Enter was
    // pressed, so that the read never holds up the end of the recording
    // while a line is being typed.
    static bool console_line_waits(HANDLE in, int timeout_ms)
    {
        if (WaitForSingleObject(in, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
            return false;
        INPUT_RECORD records[256];
        DWORD n = 0;
        if (!PeekConsoleInputA(in, records, 256, &n))
            return true;  // not a console after all: the read tells
        for (DWORD i = 0; i < n; ++i) {
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            if (records[i].EventType == KEY_EVENT && key.bKeyDown && key.wVirtualKeyCode == VK_RETURN)
                return true;
        }
        Sleep(static_cast<DWORD>(std::min(timeout_ms, 20)));  // other events keep the handle signalled
        return false;
    }
#endif

    void read_some()
    {
        char chunk[16384];
#if defined(_WIN32)
        DWORD n = 0;
        const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), chunk, sizeof chunk, &n, nullptr);
        if (!ok || n == 0) {
            at_end = true;
            return;
        }
#else
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            at_end = true;
            return;
        }
#endif
        held.append(chunk, static_cast<size_t>(n));
    }

    std::string held;  // read, not yet split into lines
    std::string line;  // the line being gathered (at most max_bytes + 1 bytes)
    bool skipping = false;  // the line was over-long: its rest is dropped
    bool at_end = false;
};

}  // namespace

std::unique_ptr<MessageInput> open_udp_input(const std::string& address, uint16_t port)
{
    return std::make_unique<UdpInput>(address, port);
}

std::unique_ptr<MessageInput> open_stdin_input() { return std::make_unique<StdinInput>(); }

}  // namespace tavrel::cli
