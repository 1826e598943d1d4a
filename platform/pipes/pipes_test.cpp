/*
 * Runs the named pipe calls against a pipe whose two ends both live in this process. The fixture
 * opens servers and clients on one shared name and records their handles, so that teardown closes
 * what a test leaves open. The tests then take the pipe through its states: listening, connected,
 * disconnected, closed by one end, and with an operation pending. Each refused call is followed at
 * once by its GetLastError check, because a later call may overwrite the code. Where a server has
 * to wait in ConnectNamedPipe without an OVERLAPPED, a second thread does it while the test thread
 * plays the client.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qvplat/pipes.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr WCHAR kName[] = u"\\\\.\\pipe\\QvTestPipe";
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

class PipeTest : public qvtest::SysRootTest {
protected:
    // The name and the remote-clients setting are shared by the tests: a server left open would
    // still occupy the name, and the setting would otherwise stay as the last test put it.
    void TearDown() override
    {
        for (HANDLE handle : handles_) CloseHandle(handle);
        qvplat::SetPipeClientsRemote(false);
    }
    // A failed open passes through unrecorded, so a test can compare the result directly and
    // teardown never closes INVALID_HANDLE_VALUE.
    HANDLE Keep(HANDLE handle)
    {
        if (handle != INVALID_HANDLE_VALUE) handles_.push_back(handle);
        return handle;
    }
    // Must accompany each CloseHandle a test makes itself, or TearDown closes the same value a
    // second time.
    void Forget(HANDLE handle) { std::erase(handles_, handle); }
    // The 500 is the pipe's default wait in milliseconds, the one NMPWAIT_USE_DEFAULT_WAIT refers
    // to. With the default of one instance, a second server on the name needs the first closed.
    HANDLE Server(DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, DWORD instances = 1,
                  LPSECURITY_ATTRIBUTES security = nullptr)
    {
        return Keep(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, mode, instances, 4096, 4096,
                                     500, security));
    }
    HANDLE Client() { return Keep(CreateFileW(kName, kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr)); }
    // A failed ASSERT here leaves only this helper; the calling test goes on. Empty text still
    // makes a write, of zero bytes.
    static void Put(HANDLE pipe, const std::string& text)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        ASSERT_EQ(written, text.size());
    }

    std::vector<HANDLE> handles_;
};

TEST_F(PipeTest, MessageModeReadsALongMessageInPartsAndKeepsBoundaries)
{
    HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // A client handle starts in byte read mode even on a message pipe, so the boundaries show only
    // after this switch.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    // FALSE is no failure here: the client opened the pipe between its creation and this call, and
    // the two are already connected.
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED)) << "the client came first";

    Put(server, "0123456789");
    Put(server, "");
    Put(server, "next");
    char buffer[16] = {};
    DWORD read = 0;
    // Ten bytes read four at a time come as 4, 4 and 2. The first two reads return FALSE but still
    // deliver their bytes; the third has room for 16 and yet stops at the end of its message.
    EXPECT_FALSE(ReadFile(client, buffer, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(std::string(buffer, read), "0123");
    EXPECT_FALSE(ReadFile(client, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "4567");
    ASSERT_TRUE(ReadFile(client, buffer, 16, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "89");
    ASSERT_TRUE(ReadFile(client, buffer, 16, &read, nullptr));
    EXPECT_EQ(read, 0u) << "an empty message is a message";
    ASSERT_TRUE(ReadFile(client, buffer, 16, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "next");

    // A byte-type pipe refuses message read mode.
    CloseHandle(client);
    Forget(client);
    CloseHandle(server);
    Forget(server);
    server = Server(PIPE_TYPE_BYTE);
    client = Client();
    EXPECT_FALSE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PipeTest, InstancesBusyAndWaiting)
{
    EXPECT_FALSE(WaitNamedPipeW(kName, 100));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE server = Server();
    EXPECT_EQ(Keep(CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr)),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << "only one instance allowed";
    char buffer[8];
    DWORD read = 0;
    // With no client yet, the read fails instead of waiting for one.
    EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_LISTENING));

    // An instance listens from its creation, so the wait succeeds although ConnectNamedPipe has
    // not been called.
    EXPECT_TRUE(WaitNamedPipeW(kName, NMPWAIT_USE_DEFAULT_WAIT));
    HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    EXPECT_FALSE(WaitNamedPipeW(kName, 200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

    // The server frees its instance while another client waits for it.
    std::thread recycle([&] {
        Sleep(100);
        DisconnectNamedPipe(server);
        ConnectNamedPipe(server, nullptr);
    });
    EXPECT_TRUE(WaitNamedPipeW(kName, NMPWAIT_WAIT_FOREVER));
    EXPECT_FALSE(WriteFile(client, "x", 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA)) << "write after the server let go";
    EXPECT_FALSE(ReadFile(client, buffer, sizeof(buffer), &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
    // This open completes the ConnectNamedPipe in the thread, so it has to come before the join.
    HANDLE second = Client();
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    recycle.join();
}

TEST_F(PipeTest, EndsSeeTheOtherEndGo)
{
    HANDLE server = Server();
    HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    CloseHandle(client);
    Forget(client);
    char buffer[8];
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(DisconnectNamedPipe(server));
    EXPECT_FALSE(WriteFile(server, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));

    // The server is already disconnected here; repeating the call is expected to succeed.
    ASSERT_TRUE(DisconnectNamedPipe(server));
    // A disconnected instance admits nobody until this call listens again, so no client can slip
    // in first and turn the result into ERROR_PIPE_CONNECTED.
    std::thread connect([&] { EXPECT_TRUE(ConnectNamedPipe(server, nullptr)); });
    ASSERT_TRUE(WaitNamedPipeW(kName, NMPWAIT_WAIT_FOREVER));
    client = Client();
    connect.join();
    CloseHandle(server);
    Forget(server);
    // A server that closes leaves the client ERROR_BROKEN_PIPE on reading, whereas one that
    // disconnects leaves ERROR_PIPE_NOT_CONNECTED, as the test of busy instances expects.
    EXPECT_FALSE(ReadFile(client, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(WriteFile(client, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

TEST_F(PipeTest, OverlappedConnectReadAndCancel)
{
    HANDLE server = Server();
    // Manual-reset and created signalled, so the zero-length wait below can time out only if
    // ConnectNamedPipe reset it.
    HANDLE event = Keep(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    ASSERT_FALSE(ConnectNamedPipe(server, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset at the start";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &count, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(server, &overlapped, &count, TRUE));

    // A read that waits is completed by a later write ...
    char buffer[8] = {};
    // The count pointer is null because GetOverlappedResult delivers the count. The buffer and the
    // OVERLAPPED belong to the read until it ends, so each is reused only after that.
    ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    Put(client, "hello");
    ASSERT_TRUE(GetOverlappedResult(server, &overlapped, &count, TRUE));
    EXPECT_EQ(std::string(buffer, count), "hello");
    // ... or ended by CancelIo.
    ASSERT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &overlapped));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_TRUE(CancelIo(server));
    // Waits for the cancelled read to finish, after which the buffer is free for the next one.
    EXPECT_FALSE(GetOverlappedResult(server, &overlapped, &count, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // The connection still works after the cancel.
    Put(client, "again");
    ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "again");
}

// Builds a descriptor that grants read and write to the given well-known groups only.
struct Descriptor {
    // Each inner list holds the one or two subauthorities of a group under the NT authority:
    // {SECURITY_LOCAL_SYSTEM_RID} gives S-1-5-18. It must not be empty, as the first is read
    // unchecked.
    explicit Descriptor(std::vector<std::vector<DWORD>> groups)
    {
        InitializeAcl(reinterpret_cast<PACL>(acl), sizeof(acl), ACL_REVISION);
        for (const auto& subs : groups) {
            SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
            PSID sid = nullptr;
            AllocateAndInitializeSid(&nt, static_cast<BYTE>(subs.size()), subs[0], subs.size() > 1 ? subs[1] : 0, 0,
                                     0, 0, 0, 0, 0, &sid);
            AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, GENERIC_READ | GENERIC_WRITE, sid);
            // The entry holds its own copy of the SID, so this one can go.
            FreeSid(sid);
        }
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE);
        // The attributes point to the descriptor and that to the list, all inside this object: a
        // copy would still point into the original, which must outlive its use.
        attributes = {sizeof(attributes), &descriptor, FALSE};
    }
    alignas(8) BYTE acl[256];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

TEST_F(PipeTest, AccessListAndRemoteClientsAreEnforced)
{
    Descriptor systemOnly(std::vector<std::vector<DWORD>>{{SECURITY_LOCAL_SYSTEM_RID}});
    HANDLE server = Server(PIPE_TYPE_MESSAGE, 2, &systemOnly.attributes);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(server);
    Forget(server);

    Descriptor interactive(std::vector<std::vector<DWORD>>{{SECURITY_INTERACTIVE_RID}});
    server = Server(PIPE_TYPE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 2, &interactive.attributes);
    EXPECT_NE(Client(), INVALID_HANDLE_VALUE);
    qvplat::SetPipeClientsRemote(true);
    // The client above already holds the one instance created, so the access refusal is expected
    // ahead of ERROR_PIPE_BUSY.
    EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
