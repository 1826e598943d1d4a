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
constexpr size_t kTextOffset = 1044;
constexpr size_t kLineChars = 256;
constexpr BYTE kShow = 1, kPoll = 2, kWithdraw = 3;

std::string Seconds(uint64_t milliseconds) { return std::to_string(milliseconds / 1000) + " s"; }

// The text as one line: a file error's text breaks before the file's name.
std::string TextOf(const BYTE* alert)
{
    WCHAR text[kLineChars];
    std::memcpy(text, alert + kTextOffset, sizeof text);
    text[kLineChars - 1] = 0;
    std::string line = qv::Utf8FromUtf16(text);
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return line;
}

}  // namespace

AlertAnswers::Reply AlertAnswers::OnMessage(BYTE kind, INT32 type, const std::string& text, uint64_t nowMs,
                                            std::string& line)
{
    line.clear();
    if (kind == kShow) {
        if (!ClearsItself(type)) {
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
    if (ClearsItself(type)) {
        if (text != waiting_) {  // a poll of a question this never saw shown
            waiting_ = text;
            waitingSince_ = nowMs;
        }
        if (nowMs - waitingSince_ < kWaitingLimitMs) return {};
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
                reply = self->answers_.OnMessage(alert[0], type, TextOf(alert), GetTickCount64(), line);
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
