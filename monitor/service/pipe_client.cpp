// The client end of the transport (connect, send, receive), the exchanges built on it, the
// security of pipes and public events, and the null-session pipe list.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service_internal.h"

namespace {

constexpr DWORD kBusyWait = 10000;
constexpr DWORD kComputerNameChars = 15 + 1;  // MAX_COMPUTERNAME_LENGTH + 1
// A pipe that another client keeps taking from under us is given up after this many rounds.
constexpr int kBusyRounds = 10;
// A service that keeps dropping the connection is given up after this many re-opens.
constexpr int kReconnectRounds = 3;
constexpr WCHAR kLanmanParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters";
constexpr WCHAR kNullSessionPipes[] = u"NullSessionPipes";

bool ReconnectableWriteError(DWORD error) { return error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED; }

// The strings of a REG_MULTI_SZ value; a value without its final terminators still lists what
// it holds.
std::vector<std::u16string> MultiStrings(const std::vector<BYTE>& data)
{
    std::vector<std::u16string> strings;
    std::u16string current;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        WCHAR c;
        std::memcpy(&c, &data[i], sizeof(c));
        if (c != 0) {
            current.push_back(c);
        } else {
            if (current.empty()) break;
            strings.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) strings.push_back(current);
    return strings;
}

// Changes the null-session pipe list: adds `name` (add) or removes it, writing only when the
// list changes.
int ChangeNullPipeList(const WCHAR* name, bool add)
{
    if (name == nullptr || name[0] == 0) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLanmanParameters, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        CjvSetLastError(JVERR_SYSTEM_CALL);
        return 0;
    }
    int result = 0;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, kNullSessionPipes, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        CjvSetLastError(JVERR_SYSTEM_CALL);
    } else {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, kNullSessionPipes, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
            CjvSetLastError(JVERR_SYSTEM_CALL);
        } else {
            data.resize(size);
            std::vector<std::u16string> strings = MultiStrings(data);
            const std::u16string wanted(name);
            bool listed = false;
            for (auto it = strings.begin(); it != strings.end();) {
                if (*it == wanted) {
                    listed = true;
                    if (!add) {
                        it = strings.erase(it);
                        continue;
                    }
                }
                ++it;
            }
            result = 1;
            if (listed != add) {
                if (add) strings.push_back(wanted);
                std::u16string flat;
                for (const std::u16string& s : strings) flat += s + u'\0';
                flat += u'\0';
                if (strings.empty()) flat += u'\0';
                if (RegSetValueExW(key, kNullSessionPipes, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(flat.data()),
                                   static_cast<DWORD>(flat.size() * sizeof(WCHAR))) != ERROR_SUCCESS) {
                    CjvSetLastError(JVERR_SYSTEM_CALL);
                    result = 0;
                }
            }
        }
    }
    if (RegCloseKey(key) != ERROR_SUCCESS) CjvSetLastError(JVERR_SYSTEM_CALL);
    return result;
}

// A descriptor with an explicit access list, built in one block that the caller frees.
struct BuiltDescriptor {
    SECURITY_DESCRIPTOR descriptor;
    alignas(8) BYTE acl[512];
};

// A well-known identifier of the NT authority; freed with FreeSid.
PSID NtSid(std::initializer_list<DWORD> subs)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    DWORD values[2] = {};
    size_t count = 0;
    for (DWORD sub : subs) values[count++] = sub;
    PSID sid = nullptr;
    AllocateAndInitializeSid(&nt, static_cast<BYTE>(count), values[0], values[1], 0, 0, 0, 0, 0, 0, &sid);
    return sid;
}

bool AddGroup(PACL acl, std::initializer_list<DWORD> subs, DWORD mask)
{
    PSID sid = NtSid(subs);
    const bool added = sid != nullptr && AddAccessAllowedAce(acl, ACL_REVISION, mask, sid) != FALSE;
    FreeSid(sid);
    return added;
}

bool SameSid(PSID sid, std::initializer_list<DWORD> subs)
{
    PSID other = NtSid(subs);
    const bool same = other != nullptr && EqualSid(sid, other) != FALSE;
    FreeSid(other);
    return same;
}

}  // namespace

bool JvIsLocalComputer(const WCHAR* computer)
{
    if (computer == nullptr || computer[0] == 0) return true;
    // The spooler names a job's computer as "\\NAME": that is this computer as much as "NAME".
    if (computer[0] == u'\\' && computer[1] == u'\\') computer += 2;
    WCHAR own[kComputerNameChars] = {};
    DWORD size = kComputerNameChars;
    if (!GetComputerNameW(own, &size)) return false;
    return lstrcmpiW(own, computer) == 0;
}

bool JvUserName(WCHAR (&name)[260])
{
    DWORD size = 260;
    return GetUserNameW(name, &size) != FALSE;
}

// Message-server pipes: LocalSystem (the monitor service) and the process's own account only.
// A listener of LocalSystem itself (the monitor service's own pipe) also lets the users who sit
// at this computer in; no anonymous or network logon reaches either.
PSECURITY_DESCRIPTOR JvBuildPipeSecurity()
{
    auto* built = static_cast<BuiltDescriptor*>(calloc(1, sizeof(BuiltDescriptor)));
    if (built == nullptr) return nullptr;
    auto* acl = reinterpret_cast<PACL>(built->acl);
    HANDLE token = nullptr;
    alignas(8) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    bool ok = InitializeAcl(acl, sizeof(built->acl), ACL_REVISION) &&
              OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
              GetTokenInformation(token, TokenUser, user, sizeof(user), &length);
    if (token != nullptr) CloseHandle(token);
    if (ok) {
        PSID owner = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
        ok = AddGroup(acl, {SECURITY_LOCAL_SYSTEM_RID}, GENERIC_ALL);
        if (ok && SameSid(owner, {SECURITY_LOCAL_SYSTEM_RID}))
            ok = AddGroup(acl, {SECURITY_INTERACTIVE_RID}, GENERIC_READ | GENERIC_WRITE);
        else if (ok)
            ok = AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, owner) != FALSE;
    }
    ok = ok && InitializeSecurityDescriptor(&built->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&built->descriptor, TRUE, acl, FALSE);
    if (!ok) {
        free(built);
        return nullptr;
    }
    return built;
}

HANDLE CjvConnectToServer(const WCHAR* computer, const WCHAR* pipeName)
{
    WCHAR path[MAX_PATH] = {};
    const WCHAR* host = JvIsLocalComputer(computer) ? u"." : computer;
    const int written = qv_swprintf(path, MAX_PATH, u"\\\\%s\\pipe\\%s", host, pipeName != nullptr ? pipeName : u"");
    if (written < 0 || written >= MAX_PATH) {
        CjvSetLastError(JVERR_PIPE_OPEN);
        return INVALID_HANDLE_VALUE;
    }
    for (int round = 0; round < kBusyRounds; ++round) {
        HANDLE pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return pipe;
            const DWORD error = GetLastError();
            CloseHandle(pipe);
            SetLastError(error);
            break;
        }
        // An access failure is final: there is no retry through an anonymous connection.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(path, kBusyWait)) break;
    }
    CjvSetLastError(JVERR_PIPE_OPEN);
    return INVALID_HANDLE_VALUE;
}

int CjvSendData(HANDLE pipe, BYTE* data, DWORD length)
{
    DWORD written = 0;
    if (WriteFile(pipe, data, length, &written, nullptr) && written == length) return 1;
    CjvSetLastError(JVERR_PIPE_WRITE);
    return 0;
}

int CjvRecvData(HANDLE pipe, BYTE* buffer, DWORD size, DWORD* received)
{
    if (received != nullptr) *received = 0;
    DWORD read = 0;
    if (ReadFile(pipe, buffer, size, &read, nullptr) || GetLastError() == ERROR_MORE_DATA) {
        if (received != nullptr) *received = read;
        return 1;
    }
    CjvSetLastError(JVERR_PIPE_READ);
    return 0;
}

bool JvReadWhole(HANDLE pipe, BYTE* buffer, DWORD size, DWORD* received, bool* longer)
{
    *longer = false;
    *received = 0;
    DWORD read = 0;
    if (ReadFile(pipe, buffer, size, &read, nullptr)) {
        *received = read;
        return true;
    }
    if (GetLastError() != ERROR_MORE_DATA) {
        CjvSetLastError(JVERR_PIPE_READ);
        return false;
    }
    // The rest of an over-long response is read off, so that the next response on this
    // connection starts where it should.
    *received = read;
    *longer = true;
    BYTE rest[512];
    while (!ReadFile(pipe, rest, sizeof(rest), &read, nullptr)) {
        if (GetLastError() != ERROR_MORE_DATA) break;
    }
    return true;
}

bool JvWriteRequest(HANDLE& pipe, const WCHAR* computer, const BYTE* request, DWORD length)
{
    for (int round = 0;; ++round) {
        if (pipe != INVALID_HANDLE_VALUE && CjvSendData(pipe, const_cast<BYTE*>(request), length)) return true;
        if (pipe != INVALID_HANDLE_VALUE && !ReconnectableWriteError(GetLastError())) return false;
        if (round >= kReconnectRounds || pipe == INVALID_HANDLE_VALUE) {
            CjvSetLastError(JVERR_PIPE_WRITE);
            return false;
        }
        if (!CloseHandle(pipe)) {
            pipe = INVALID_HANDLE_VALUE;
            CjvSetLastError(JVERR_PIPE_CLOSE);
            return false;
        }
        pipe = CjvConnectToServer(computer, kJvBuild.servicePipeName);
        if (pipe == INVALID_HANDLE_VALUE) return false;
    }
}

bool JvExchange(HANDLE& pipe, const WCHAR* computer, const BYTE* request, DWORD length, BYTE* response,
                DWORD capacity, DWORD* received)
{
    bool longer = false;
    if (!JvWriteRequest(pipe, computer, request, length)) return false;
    if (!JvReadWhole(pipe, response, capacity, received, &longer)) return false;
    if (longer) *received = capacity + 1;  // callers that want an exact size see a wrong one
    return true;
}

int CjvSetupNullPipe(const WCHAR* pipeName) { return ChangeNullPipeList(pipeName, true); }

int CjvUnsetupNullPipe(const WCHAR* pipeName) { return ChangeNullPipeList(pipeName, false); }

HANDLE CjvCreatePublicAccessibleEvent(BOOL manualReset, BOOL initiallySignalled, const WCHAR* name)
{
    auto* built = static_cast<BuiltDescriptor*>(calloc(1, sizeof(BuiltDescriptor)));
    if (built == nullptr) return nullptr;
    auto* acl = reinterpret_cast<PACL>(built->acl);
    HANDLE event = nullptr;
    if (InitializeAcl(acl, sizeof(built->acl), ACL_REVISION) &&
        AddGroup(acl, {SECURITY_LOCAL_SYSTEM_RID}, GENERIC_ALL) &&
        AddGroup(acl, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, GENERIC_ALL) &&
        AddGroup(acl, {SECURITY_AUTHENTICATED_USER_RID}, SYNCHRONIZE | EVENT_MODIFY_STATE) &&
        InitializeSecurityDescriptor(&built->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&built->descriptor, TRUE, acl, FALSE)) {
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &built->descriptor, FALSE};
        event = CreateEventW(&attributes, manualReset, initiallySignalled, name);
    }
    free(built);
    return event;
}
