/*
 * Parses the --messages source, reads messages on a thread of its own and turns each one into a
 * Message. Each message is cut to kMessageLimitBytes on a character boundary, loses an optional
 * "@digits " time prefix and has any byte that is not valid UTF-8 replaced. receive_loop polls the
 * input with a short timeout so that a stop is seen promptly. stamp_and_keep reads the clock
 * before anything else, and keep adds the counts and appends under the lock, from which take swaps
 * everything out. stop joins the thread and then drains what is still waiting, on the caller's
 * thread.
 */
#include "recording/MessageReceiver.h"

#include "host/ExitCodes.h"

#include <cctype>
#include <exception>
#include <utility>

namespace tavrel::cli {
namespace {

// How often the receiver looks whether it should stop.
constexpr int kPollMilliseconds = 50;
// At stop, what still waits in the input is read, up to this many messages
// (a sender that never pauses cannot keep the command from ending).
constexpr int kDrainLimit = 100000;

const char* const kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are not).
size_t utf8_sequence(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // C0 and C1 are refused as lead bytes because they can only begin overlong two-byte forms, and
    // F5 and above because they would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0 or above (to exclude overlong forms); after ED it
        // must be 9F or below (to exclude surrogates). After F0 it must be 90 or above, and after
        // F4 8F or below, which caps the code point at U+10FFFF.
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // A sequence cut off by the end of the text is invalid; its lead byte and then each
    // continuation byte on its own return 0, so a lone C3 at the end gives one replacement.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

}  // namespace

MessageSource parse_message_source(const std::string& text)
{
    MessageSource source;
    if (text == "-") {
        source.from_stdin = true;
        return source;
    }
    const std::string usage = "--messages: give udp:PORT, udp:ADDRESS:PORT or - (standard input), not '" + text + "'";
    if (text.rfind("udp:", 0) != 0)
        throw UsageError(usage);
    std::string rest = text.substr(4);
    // The last colon splits address from port, so "udp:::1:5000" gives address "::1" and port
    // 5000, and "udp::5000" has an empty address.
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        source.address = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
        if (source.address.empty())
            throw UsageError(usage);
    }
    // At most five digits, all checked before stol, so stol can neither fail nor overflow; "udp:"
    // and "udp:123456" are rejected here, and "udp:0" below.
    if (rest.empty() || rest.size() > 5)
        throw UsageError(usage);
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw UsageError(usage);
    const long port = std::stol(rest);
    if (port < 1 || port > 65535)
        throw UsageError("--messages: the port must be 1 to 65535, not " + rest);
    source.port = static_cast<uint16_t>(port);
    return source;
}

std::unique_ptr<MessageInput> open_message_input(const MessageSource& source)
{
    return source.from_stdin ? open_stdin_input() : open_udp_input(source.address, source.port);
}

std::string valid_utf8(std::string_view raw, bool& replaced)
{
    std::string text;
    text.reserve(raw.size());
    replaced = false;
    for (size_t i = 0; i < raw.size();) {
        const size_t n = utf8_sequence(raw, i);
        // Only one byte is skipped, so a run of bad bytes gives one replacement per byte.
        if (n == 0) {
            text += kReplacement;
            replaced = true;
            ++i;
        } else {
            text.append(raw, i, n);
            i += n;
        }
    }
    return text;
}

std::string_view cut_to(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // If text[limit] is a continuation byte, the character that starts before it would be split.
    // With limit 5 and a three-byte character at 4..6, end steps back to 4 and four bytes are
    // kept.
    size_t end = limit;
    // Back to the first byte of the character the cut would split.
    for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++k)
        --end;
    return text.substr(0, end);
}

std::optional<double> own_time(std::string_view raw, std::string_view& rest)
{
    // Anything shorter than "@" plus one digit plus a space cannot carry a time.
    if (raw.size() < 3 || raw[0] != '@')
        return std::nullopt;
    size_t i = 1;
    double value = 0.0;
    // At most 20 digits are read (i runs from 1 to 20), accumulated as a double.
    while (i < raw.size() && i <= 20 && std::isdigit(static_cast<unsigned char>(raw[i]))) {
        value = value * 10.0 + (raw[i] - '0');
        ++i;
    }
    // At least one digit, followed directly by a space, is required: "@12x" and "@123" without a
    // space give nullopt, and "@5 hi" gives 5 with rest "hi".
    if (i == 1 || i >= raw.size() || raw[i] != ' ')
        return std::nullopt;
    rest = raw.substr(i + 1);
    return value;
}

std::optional<Message> make_message(std::string_view raw, double arrival_us, MessageCounts& counts)
{
    if (raw.empty()) {
        ++counts.empty;
        return std::nullopt;
    }
    // The cut comes before the time prefix is read, so the limit applies to the prefix as well.
    const std::string_view kept = cut_to(raw, kMessageLimitBytes);
    Message message;
    message.system_us = arrival_us;
    std::string_view text = kept;
    if (const std::optional<double> time = own_time(kept, text)) {
        message.system_us = *time;
        ++counts.own_time;
    }
    bool replaced = false;
    message.text = valid_utf8(text, replaced);
    ++counts.received;
    counts.replaced += replaced ? 1 : 0;
    counts.cut += kept.size() < raw.size() ? 1 : 0;
    return message;
}

// source_text can be initialised from input because input is declared before it in the class.
MessageReceiver::MessageReceiver(std::unique_ptr<MessageInput> in)
    : input(std::move(in)), source_text(input->description())
{
}

// Stopping here joins the thread before the members it uses are destroyed; destroying a
// std::thread that is still joinable would call std::terminate.
MessageReceiver::~MessageReceiver() { stop(); }

void MessageReceiver::start(SystemClock system_clock)
{
    clock = std::move(system_clock);
    // clock is assigned before the thread starts, so the loop never reads it unset.
    thread = std::thread([this] { receive_loop(); });
}

void MessageReceiver::receive_loop()
{
    try {
        std::string raw;
        while (!stopping.load(std::memory_order_acquire)) {
            // A false return means either a timeout or the end of input; ended() tells them apart,
            // and the loop leaves without a problem when, for example, standard input closes.
            if (input->next(raw, kMessageLimitBytes, kPollMilliseconds)) {
                if (!stamp_and_keep(raw))
                    return;
            } else if (input->ended())
                return;
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(guard);
        problem = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lock(guard);
        problem = "an unknown failure";
    }
}

bool MessageReceiver::stamp_and_keep(std::string_view raw)
{
    int64_t now = 0;
    // The clock is read before the message is parsed, so the stamp is as close to arrival as this
    // code gets.
    if (!clock(now)) {  // first: the time of arrival
        std::lock_guard<std::mutex> lock(guard);
        problem = "the tracker's system clock could not be read";
        return false;
    }
    keep(raw, static_cast<double>(now));
    return true;
}

void MessageReceiver::keep(std::string_view raw, double arrival_us)
{
    // Counting happens into a local object outside the lock, so the lock covers only the merge.
    MessageCounts counted;
    std::optional<Message> message = make_message(raw, arrival_us, counted);
    std::lock_guard<std::mutex> lock(guard);
    tally.empty += counted.empty;
    if (!message)
        return;
    // When the list is full, the message counts only as dropped; its received, own_time, replaced
    // and cut counts are discarded with it.
    if (pending.size() >= kPendingMessageLimit) {
        ++tally.dropped;
        return;
    }
    tally.received += counted.received;
    tally.own_time += counted.own_time;
    tally.replaced += counted.replaced;
    tally.cut += counted.cut;
    pending.push_back(std::move(*message));
}

std::vector<Message> MessageReceiver::take()
{
    std::vector<Message> taken;
    std::lock_guard<std::mutex> lock(guard);
    // The swap leaves pending empty and keeps the lock brief whatever the size of the list.
    taken.swap(pending);
    return taken;
}

void MessageReceiver::stop()
{
    // When stop has already run, or start never did, nothing happens, so an explicit stop followed
    // by the destructor is harmless.
    if (!thread.joinable())
        return;
    stopping.store(true, std::memory_order_release);
    thread.join();
    // What arrived before the stop and still waits in the input.
    if (!clock || !failure().empty())
        return;
    std::string raw;
    // A timeout of 0 reads only what already waits, and at most kDrainLimit messages.
    for (int n = 0; n < kDrainLimit && input->next(raw, kMessageLimitBytes, 0); ++n)
        if (!stamp_and_keep(raw))
            return;
}

MessageCounts MessageReceiver::counts() const
{
    std::lock_guard<std::mutex> lock(guard);
    return tally;
}

std::string MessageReceiver::failure() const
{
    std::lock_guard<std::mutex> lock(guard);
    return problem;
}

}  // namespace tavrel::cli
