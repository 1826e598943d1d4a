// The TCP/IP engine's translations: network results to EngineCodes, plane codes, and the setting
// values request built from a side's setting list.
#pragma once

#include "engine.h"
#include "qvnet.h"

constexpr EngineCode kCodeNetRefused = EngineCodeOf(0xFBEFFFFFu);
constexpr EngineCode kCodeNetListDuplicate = EngineCodeOf(0xFBEFFFEFu);
constexpr EngineCode kCodeNetListFailed = EngineCodeOf(0xFBEFFFEEu);
constexpr EngineCode kCodeNetBadReply = EngineCodeOf(0xFBEFFFDFu);
// A magnetic read whose reply is not the track records asked for.
constexpr EngineCode kCodeNetBadMagReply = EngineCodeOf(0xFBF00009u);

// A network call's result and the error or status word it filled in, as an EngineCode.
EngineCode PmNetResultToCode(int result, DWORD word);
// The failure of a request-list builder.
EngineCode PmListResultToCode(int result);
// The plane code of P_ImageOut for a plane record, or 0.
UINT PmNetPlaneCode(DWORD recordType);
// The setting values of the printer's list found among the side's entries, each value bounded by
// its entry; an empty request when there are none.
EngineCode PmBuildSettingValues(const BYTE* entries, LONG length, SettingValueRequest* request);
// The address value of a user alert for an IPv6 port: bytes 12-15 big-endian, 0 for no address.
DWORD PmAlertAddressValue(const BYTE address[16]);
