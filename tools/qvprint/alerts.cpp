#include "alerts.h"

#include <cstring>

#include "qvutf16.h"
#include "service.h"

namespace qvprint {

namespace {

// The port monitors' alert: kind, three zero bytes, USB adapter and target, printer address,
// message type, then the printer line, the status line and the text, 256 characters each.
constexpr DWORD kAlertLength = 1556;
constexpr size_t kTypeOffset = 16;
constexpr size_t kStatusOffset = 532;
constexpr size_t kTextOffset = 1044;
constexpr size_t kLineChars = 256;
constexpr BYTE kShow = 1, kPoll = 2, kWithdraw = 3;

std::string Seconds(uint64_t milliseconds) { return std::to_string(milliseconds / 1000) + " s"; }

std::string LineAt(const BYTE* alert, size_t offset)
{
    WCHAR text[kLineChars];
    std::memcpy(text, alert + offset, sizeof text);
    text[kLineChars - 1] = 0;
    return qv::Utf8FromUtf16(text);
}

// The code on the status line ("Status : 0x0102D100"); 0 when the line holds none.
DWORD StatusOf(const BYTE* alert)
{
    const std::string line = LineAt(alert, kStatusOffset);
    const size_t at = line.find("0x");
    if (at == std::string::npos) return 0;
    DWORD status = 0;
    for (size_t i = at + 2; i < line.size() && i < at + 10; ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return 0;
        status = status << 4 | static_cast<DWORD>(digit);
    }
    return status;
}

// The text as one line: a file error's text breaks before the file's name.
std::string TextOf(const BYTE* alert)
{
    std::string line = LineAt(alert, kTextOffset);
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

}  // namespace

bool AlertAnswers::ClearsItself(INT32 type, DWORD status)
{
    // The status line's codes of a door open (or cleaning unit out), preheating and initializing.
    constexpr DWORD kDoorOpen = 0x0102D100u, kPreheating = 0x0102DA00u, kInitializing = 0x0102DB00u;
    return Watched(type) || (type == 1 && (status == kDoorOpen || status == kPreheating || status == kInitializing));
}

AlertAnswers::Reply AlertAnswers::OnMessage(BYTE kind, INT32 type, DWORD status, const std::string& text,
                                            uint64_t nowMs, std::string& line)
{
    line.clear();
    if (kind == kShow) {
        shownAt_ = nowMs;
        if (!ClearsItself(type, status)) {
            waiting_.clear();
            line = "fault    " + text + " - cancelling the job";
        } else if (text != waiting_ || (!open_ && nowMs - withdrawnAt_ > kRecurWithinMs)) {
            // A condition the printer came back to at once has not cleared: its wait goes on.
            waiting_ = text;
            waitingSince_ = nowMs;
            line = "waiting: " + text;
        }
        open_ = true;
        return {};
    }
    if (kind == kWithdraw) {
        open_ = false;
        withdrawnAt_ = nowMs;
        return {};
    }
    if (kind != kPoll) return {};
    if (ClearsItself(type, status)) {
        if (text != waiting_) {  // a poll of a question this never saw shown
            waiting_ = text;
            waitingSince_ = nowMs;
        }
        if (nowMs - waitingSince_ < kWaitingLimitMs) {
            if (Watched(type) || nowMs - shownAt_ < kRetryPauseMs) return {};
            // The step is tried again; a question straight back is the same wait.
            open_ = false;
            withdrawnAt_ = nowMs;
            return {1, 1};
        }
        line = "fault    " + text + " (not cleared in " + Seconds(kWaitingLimitMs) + ") - cancelling the job";
    }
    cancelled_ = text;
    return {1, 0};
}

bool BusyNotice::OnAnswer(bool busy, uint64_t nowMs)
{
    if (!busy) {
        waiting_ = told_ = false;
        return false;
    }
    if (!waiting_) {
        waiting_ = true;
        since_ = nowMs;
    }
    if (told_ || nowMs - since_ < kBusyNoticeMs) return false;
    told_ = true;
    return true;
}

bool AlertServer::Open(const std::u16string& name, ProgressSink progress, std::string& error)
{
    progress_ = std::move(progress);
    server_ = RtjvInitServerW(name.c_str());
    if (server_ == nullptr) {
        error = "the message server " + qv::Utf8FromUtf16(name) + " could not be registered (error " +
                std::to_string(RtjvGetLastError()) + ")";
        return false;
    }
    RtjvSetMessageCallback(server_, OnMessage, reinterpret_cast<ULONG_PTR>(this));
    name_ = name;
    MonitorService::RunServerRegistered(name_);
    return true;
}

void AlertServer::Close()
{
    if (server_ == nullptr) return;
    {
        // Every message was answered before the job ended; its thread may still be finishing.
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return inHand_ == 0; });
    }
    RtjvCloseServer(server_);
    server_ = nullptr;
    MonitorService::RunServerDropped(name_);
}

std::string AlertServer::Cancelled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.Cancelled();
}

void WINAPI AlertServer::OnMessage(RtjvServer* server, RtjvMessage* message, ULONG_PTR value, const void* payload,
                                   DWORD length)
{
    auto* self = reinterpret_cast<AlertServer*>(value);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->inHand_;
    }
    // Anything but an alert is left without a reply: the sender reads that as no answer.
    if (length == kAlertLength) {
        const auto* alert = static_cast<const BYTE*>(payload);
        INT32 type = 0;
        std::memcpy(&type, alert + kTypeOffset, sizeof type);
        AlertAnswers::Reply reply;
        // A message without memory to show it goes unanswered, as one that is not an alert.
        try {
            std::string line;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                reply =
                    self->answers_.OnMessage(alert[0], type, StatusOf(alert), TextOf(alert), GetTickCount64(), line);
            }
            if (!line.empty()) self->progress_(line, false);
        } catch (const std::exception&) {
        }
        const DWORD words[2] = {reply.answered, reply.answer};
        RtjvResponseMessage(server, message, words, sizeof words);
    }
    RtjvCloseMessage(server, message);
    std::lock_guard<std::mutex> lock(self->mutex_);
    --self->inHand_;
    self->idle_.notify_all();
}

}  // namespace qvprint
