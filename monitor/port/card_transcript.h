// The emulated printer's transcript of a card job, read as the card steps the engine sent: polls
// (TEST UNIT READY, position reads, REQUEST SENSE) vary with timing and are left out.
#pragma once

#include <string>
#include <vector>

#include "qvemu/recorder.h"

namespace pmtest {

inline const char* StepName(qvemu::CardStep step)
{
    using qvemu::CardStep;
    switch (step) {
    case CardStep::Connect: return "connect";
    case CardStep::Announce: return "announce";
    case CardStep::KeepAlive: return "keep-alive";
    case CardStep::Rezero: return "rezero";
    case CardStep::Load: return "load";
    case CardStep::Move: return "move";
    case CardStep::Eject: return "eject";
    case CardStep::ImageOut: return "image";
    case CardStep::PrintOnFilm: return "print";
    case CardStep::SecurityPrint: return "secure";
    case CardStep::Retransfer: return "retransfer";
    case CardStep::RetransferAndTurn: return "retransfer+turn";
    case CardStep::RetransferAndEject: return "retransfer+eject";
    case CardStep::Settings: return "settings";
    case CardStep::StatusRead: return "status";
    case CardStep::PropertyRead: return "property";
    case CardStep::OwnerWrite: return "owner";
    case CardStep::IcControl: return "ic";
    case CardStep::Magnetic: return "magnetic";
    default: return "other";
    }
}

inline bool IsPoll(qvemu::CardStep step)
{
    return step == qvemu::CardStep::TestUnitReady || step == qvemu::CardStep::ReadPosition ||
           step == qvemu::CardStep::RequestSense;
}

// The commands of the transcript without polls, optionally only those that acted on one card.
inline std::vector<qvemu::RecordedCommand> CardCommands(const qvemu::Recorder& recorder)
{
    std::vector<qvemu::RecordedCommand> commands;
    for (const qvemu::RecordedCommand& c : recorder.Commands())
        if (!IsPoll(c.step)) commands.push_back(c);
    return commands;
}

inline std::vector<std::string> StepNames(const std::vector<qvemu::RecordedCommand>& commands)
{
    std::vector<std::string> names;
    for (const qvemu::RecordedCommand& c : commands) names.push_back(StepName(c.step));
    return names;
}

}  // namespace pmtest
