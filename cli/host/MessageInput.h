// MessageInput: where messages from an experiment come in, one at a time: a
// UDP port (one datagram, one message) or standard input (one line, one
// message). Only the transport lives here (POSIX sockets and poll on Linux,
// Winsock and the console or pipe handle on Windows); what a message is and
// when it happened is the recording's business (recording/MessageReceiver).
//
// Threads: an input is opened on the host's thread and then read by one
// thread at a time (the message receiver's); it holds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel::cli {

class MessageInput {
public:
    virtual ~MessageInput() = default;
    // Waits at most timeout_ms for the next message. True with its bytes in
    // `raw` (at most max_bytes + 1 of them: more than max_bytes says the
    // message was longer, the rest of it is skipped); false when none came in
    // time or the input has ended.
    virtual bool next(std::string& raw, size_t max_bytes, int timeout_ms) = 0;
    // No message will come any more (standard input reached its end).
    virtual bool ended() const = 0;
    // "UDP port 127.0.0.1:5000", "standard input".
    virtual std::string description() const = 0;
};

// Binds a UDP socket to address:port. Throws CommandError with the reason (a
// port in use, an address that is not this computer's, ...).
std::unique_ptr<MessageInput> open_udp_input(const std::string& address, uint16_t port);

// Lines of standard input, without their line ending ("\n" or "\r\n").
std::unique_ptr<MessageInput> open_stdin_input();

}  // namespace tavrel::cli
