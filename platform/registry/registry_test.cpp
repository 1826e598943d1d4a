// Registry semantics through the public calls: keys, values, buffers, enumeration, deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvplat/registry.h"
#include "qvplat/settings.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

// Copies `size` raw bytes in the order they lie in memory, so a number or a string can be compared
// with what the registry hands back. A size of 0 gives an empty vector.
std::vector<BYTE> Bytes(const void* data, size_t size)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

// Two bytes per character, and no terminator is added: u"abc" gives 6 bytes. A test that wants one
// stored has to count it into the string, as in std::u16string(u"USB001\0", 7), which gives 14.
std::vector<BYTE> WideBytes(std::u16string_view text) { return Bytes(text.data(), text.size() * 2); }

// Owns one registry handle and closes it at the end of its scope, also when an ASSERT leaves the
// test early. Copying is deleted because two owners would close the same handle twice.
class Key {
public:
    Key() = default;
    ~Key() { Close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Where a call stores the handle it opens. The handle held so far is closed first, so one Key
    // can serve several calls in a row, and a call that fails without writing leaves it null.
    PHKEY Out()
    {
        Close();
        return &key_;
    }
    // Lets a Key stand where the registry calls take an HKEY. Ownership stays here: a handle
    // passed on this way must not be used once the Key is closed or reused.
    operator HKEY() const { return key_; }
    void Close()
    {
        // The null check and the reset below it make a second Close, or the destructor after it,
        // do nothing.
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

// Gives each test an open key, Software\Test under HKEY_CURRENT_USER, with full rights, and
// helpers that work on whole byte vectors. The tests reach everything through the public Reg
// calls.
class RegistryTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        // An ASSERT, since no test body makes sense without this key: a fatal failure in SetUp
        // keeps the body from running.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key_.Out(), nullptr),
                  ERROR_SUCCESS);
    }
    // Returns the status rather than checking it, because several tests expect the write to be
    // refused. The size goes in as bytes, not characters.
    LSTATUS Set(HKEY key, LPCWSTR name, DWORD type, const std::vector<BYTE>& data)
    {
        return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // Asks twice: without a buffer for the size, then with a buffer of exactly that size. Both
    // calls must succeed, so it is only for values that exist; use the call itself to test a
    // failure.
    std::vector<BYTE> Query(HKEY key, LPCWSTR name, DWORD* type = nullptr)
    {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
        std::vector<BYTE> data(size);
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
        return data;
    }
    std::vector<std::u16string> SubkeyNames(HKEY key)
    {
        std::vector<std::u16string> names;
        WCHAR name[256];
        // 256 characters hold the longest key name, 255, and its terminator. Any status but
        // success ends the list, so a failed enumeration looks like a key without subkeys.
        for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) names.push_back(name);
        return names;
    }
    Key key_;
};

TEST_F(RegistryTest, CreateReportsDispositionAndOpensWithoutCase)
{
    Key created;
    DWORD disposition = 0;
    // One call makes both missing levels, Ports and the key below it, and the trailing backslash
    // does not count as another name.
    ASSERT_EQ(RegCreateKeyExW(key_, u"Ports\\QV Port 1\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, created.Out(),
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // Out() closes the first handle before this call runs; the key itself stays and is found under
    // the other spelling.
    ASSERT_EQ(RegCreateKeyExW(key_, u"PORTS\\qv port 1", 0, nullptr, 0, KEY_READ, nullptr, created.Out(),
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    Key opened;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\TEST\\ports\\QV PORT 1", 0, KEY_READ, opened.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(key_, u"Ports\\Missing", 0, KEY_READ, opened.Out()), ERROR_FILE_NOT_FOUND);
    // A leading backslash is an error of its own, not a missing key: paths are relative to the
    // handle.
    EXPECT_EQ(RegOpenKeyExW(key_, u"\\Ports", 0, KEY_READ, opened.Out()), ERROR_BAD_PATHNAME);
    // A closed handle is never handed out again, so it stays invalid (a made-up number could be live).
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyW(key_, u"Stale", &stale), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(stale, u"x", 0, KEY_READ, opened.Out()), ERROR_INVALID_HANDLE);

    // Letters beyond ASCII compare without case as well (accented, full-width).
    ASSERT_EQ(RegCreateKeyW(key_, u"Ärger\\ｑｖ", created.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(key_, u"äRGER\\ＱＶ", 0, KEY_READ, opened.Out()), ERROR_SUCCESS);

    // The stored name keeps the case it was created with.
    ASSERT_EQ(RegOpenKeyExW(key_, u"ports", 0, KEY_READ, opened.Out()), ERROR_SUCCESS);
    // The name is still the first spelling, although the second create asked for "qv port 1".
    EXPECT_EQ(SubkeyNames(opened), std::vector<std::u16string>{u"QV Port 1"});
}

TEST_F(RegistryTest, ValuesComeBackExactlyAsStored)
{
    const DWORD number = 0x12345678;
    const ULONGLONG wide = 0x1122334455667788ull;
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The rows cover what a store could be tempted to tidy up: a string without terminator, an
    // unexpanded %TEMP%, a list with inner zeros, no data at all, and a type number outside the
    // usual ones. Each must come back byte for byte with its type.
    const Case cases[] = {
        {u"Port", REG_SZ, WideBytes(std::u16string(u"USB001\0", 7))},
        {u"Unterminated", REG_SZ, WideBytes(u"abc")},
        {u"Path", REG_EXPAND_SZ, WideBytes(std::u16string(u"%TEMP%\\x\0", 9))},
        {u"NullSessionPipes", REG_MULTI_SZ, WideBytes(std::u16string(u"a\0bc\0\0", 6))},
        {u"IPaddr", REG_BINARY, {192, 168, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {u"Empty", REG_BINARY, {}},
        {u"NextPrinterID", REG_DWORD, Bytes(&number, 4)},
        {u"Big", REG_QWORD, Bytes(&wide, 8)},
        {u"Odd", 0x1234, {1, 2, 3}},
        {u"", REG_SZ, WideBytes(std::u16string(u"default\0", 8))},
    };
    // All values are written before the first is read, so one that overwrote another would show up
    // below.
    for (const Case& c : cases) ASSERT_EQ(Set(key_, c.name, c.type, c.data), ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        DWORD type = 0;
        EXPECT_EQ(Query(key_, c.name, &type), c.data);
        EXPECT_EQ(type, c.type);
    }
    // NULL names the default value, and names compare without case.
    EXPECT_EQ(Query(key_, nullptr), cases[9].data);
    // The indexes used here follow the table's order: 4 is the IPaddr row and 9 the last one. A
    // row inserted before them shifts both.
    EXPECT_EQ(Query(key_, u"ipADDR"), cases[4].data);
}

// Pins down what the size parameter means going in and coming out: the room in the buffer first,
// then the size of the stored data, whether or not it fitted.
TEST_F(RegistryTest, QueryValueBufferSizes)
{
    const std::vector<BYTE> data{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(Set(key_, u"Property", REG_BINARY, data), ERROR_SUCCESS);
    // `withBuffer` and `withSize` choose between a real pointer and null; `size` is what the
    // caller claims to have, `wantSize` what it must find there afterwards.
    struct Case {
        const char* name;
        const char16_t* value;
        bool withBuffer;
        bool withSize;
        DWORD size;
        LSTATUS want;
        DWORD wantSize;
    };
    // No buffer and a buffer of size 0 are different questions: the first asks for the size and
    // succeeds, the second is too small and gets ERROR_MORE_DATA. Both report 6. For a missing
    // value the size stays at the 64 passed in.
    const Case cases[] = {
        {"size only", u"Property", false, true, 0, ERROR_SUCCESS, 6},
        {"exact buffer", u"Property", true, true, 6, ERROR_SUCCESS, 6},
        {"larger buffer", u"Property", true, true, 64, ERROR_SUCCESS, 6},
        {"one byte short", u"Property", true, true, 5, ERROR_MORE_DATA, 6},
        {"zero-sized buffer", u"Property", true, true, 0, ERROR_MORE_DATA, 6},
        {"buffer without size", u"Property", true, false, 0, ERROR_INVALID_PARAMETER, 0},
        {"missing value", u"ScsiId", true, true, 64, ERROR_FILE_NOT_FOUND, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE buffer[64] = {};
        DWORD size = c.size;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExW(key_, c.value, nullptr, &type, c.withBuffer ? buffer : nullptr,
                                   c.withSize ? &size : nullptr),
                  c.want);
        if (c.withSize) {
            EXPECT_EQ(size, c.wantSize);
        }
        // The type is filled in even when the data does not fit, so a caller can learn type and
        // size from the same failed call.
        if (c.want == ERROR_SUCCESS || c.want == ERROR_MORE_DATA) {
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
        }
        if (c.want == ERROR_SUCCESS && c.withBuffer) {
            EXPECT_EQ(Bytes(buffer, 6), data);
        }
    }
}

TEST_F(RegistryTest, GetValueFiltersTypesAndTerminatesStrings)
{
    const DWORD number = 7;
    // Stored as 6 bytes without a terminator, so that any terminator read back was added by
    // RegGetValueW. The list in the next line lacks both of its closing zeros for the same reason.
    ASSERT_EQ(Set(key_, u"Bare", REG_SZ, WideBytes(u"abc")), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Multi", REG_MULTI_SZ, WideBytes(std::u16string(u"a\0b", 3))), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Count", REG_DWORD, Bytes(&number, 4)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Four", REG_BINARY, {1, 2, 3, 4}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Three", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Expand", REG_EXPAND_SZ, WideBytes(u"%QV_REG_DIR%\\x")), ERROR_SUCCESS);
    // Set before the cases run, because expansion happens when the value is read. The stored text
    // keeps the variable's name.
    ASSERT_TRUE(SetEnvironmentVariableW(u"QV_REG_DIR", u"C:\\Data"));
    struct Case {
        const char* name;
        const char16_t* value;
        DWORD flags;
        DWORD size;
        LSTATUS want;
        std::vector<BYTE> wantData;
    };
    // Sizes count what is handed out, not what is stored. "abc" takes 6 bytes in the store but 8
    // with its terminator, so a 6-byte buffer is too small; "a\0b" grows from 6 to 10 bytes.
    // RRF_RT_DWORD also takes binary data, but only of exactly 4 bytes: 3 give
    // ERROR_DATATYPE_MISMATCH.
    const Case cases[] = {
        {"terminator added", u"Bare", RRF_RT_REG_SZ, 64, ERROR_SUCCESS, WideBytes(std::u16string(u"abc\0", 4))},
        {"room for the terminator counts", u"Bare", RRF_RT_REG_SZ, 6, ERROR_MORE_DATA, {}},
        {"multi-string ends twice", u"Multi", RRF_RT_REG_MULTI_SZ, 64, ERROR_SUCCESS,
         WideBytes(std::u16string(u"a\0b\0\0", 5))},
        {"number", u"Count", RRF_RT_REG_DWORD, 64, ERROR_SUCCESS, Bytes(&number, 4)},
        {"any type", u"Count", RRF_RT_ANY, 64, ERROR_SUCCESS, Bytes(&number, 4)},
        {"wrong type", u"Bare", RRF_RT_REG_DWORD, 64, ERROR_UNSUPPORTED_TYPE, {}},
        {"binary as number", u"Four", RRF_RT_DWORD, 64, ERROR_SUCCESS, {1, 2, 3, 4}},
        {"binary of another size", u"Three", RRF_RT_DWORD, 64, ERROR_DATATYPE_MISMATCH, {}},
        {"unexpanded", u"Expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, 64, ERROR_SUCCESS,
         WideBytes(std::u16string(u"%QV_REG_DIR%\\x\0", 15))},
        {"expanded", u"Expand", RRF_RT_REG_SZ, 64, ERROR_SUCCESS, WideBytes(std::u16string(u"C:\\Data\\x\0", 10))},
        {"expand-only without NOEXPAND", u"Expand", RRF_RT_REG_EXPAND_SZ, 64, ERROR_INVALID_PARAMETER, {}},
        {"no type", u"Count", 0, 64, ERROR_INVALID_PARAMETER, {}},
        {"missing", u"Nothing", RRF_RT_ANY, 64, ERROR_FILE_NOT_FOUND, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with 0xEE so that zeroing by RRF_ZEROONFAILURE can be told from a buffer that was
        // never touched.
        std::vector<BYTE> buffer(64, 0xEE);
        DWORD size = c.size;
        ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Test", c.value, c.flags | RRF_ZEROONFAILURE, nullptr,
                               buffer.data(), &size),
                  c.want);
        if (c.want == ERROR_SUCCESS) {
            EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + size), c.wantData);
            DWORD sizeOnly = 0;
            // The same value through an open handle, with no subkey and no buffer: the size
            // announced must equal the size delivered, added terminators and expanded variables
            // included.
            EXPECT_EQ(RegGetValueW(key_, nullptr, c.value, c.flags, nullptr, nullptr, &sizeOnly), ERROR_SUCCESS);
            EXPECT_EQ(sizeOnly, size);
        } else if (c.want != ERROR_INVALID_PARAMETER) {
            // Calls refused for their parameters are left out of this check; the other failures
            // must clear the buffer.
            EXPECT_EQ(buffer[0], 0) << "zeroed on failure";
        }
    }
    DWORD size = 6;
    BYTE small[8];
    EXPECT_EQ(RegGetValueW(key_, nullptr, u"Bare", RRF_RT_REG_SZ, nullptr, small, &size), ERROR_MORE_DATA);
    // The size needed comes back with the terminator counted: four characters of two bytes.
    EXPECT_EQ(size, 8u);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferSizes)
{
    // Created out of order and in mixed case, so the sorted result below cannot be the order of
    // creation.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2"}) {
        Key sub;
        ASSERT_EQ(RegCreateKeyW(key_, name, sub.Out()), ERROR_SUCCESS);
    }
    // Sorted without regard to case: "Alpha" comes before "ALPHA2" as its prefix. By plain
    // character codes "ALPHA2" would come first, since 'L' is below 'l'.
    EXPECT_EQ(SubkeyNames(key_), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma"}));

    WCHAR name[16];
    DWORD length = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Going in, the length must leave room for the terminator (6); coming out, it leaves the
    // terminator out (5).
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    // Four subkeys have the indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKeyW(key_, 4, name, 16), ERROR_NO_MORE_ITEMS);

    // Values enumerate in the order they were first set.
    ASSERT_EQ(Set(key_, u"Zeta", REG_BINARY, {1}), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Eta", REG_BINARY, {1, 2, 3}), ERROR_SUCCESS);
    // Setting it again replaces the data in place: the value keeps its position and its first
    // spelling, "Zeta", and now has 2 bytes.
    ASSERT_EQ(Set(key_, u"ZETA", REG_BINARY, {9, 9}), ERROR_SUCCESS);  // the same value again
    struct Case {
        const char* name;
        DWORD index;
        DWORD nameLength;
        DWORD dataSize;
        LSTATUS want;
        const char16_t* wantName;
        DWORD wantDataSize;
    };
    // The name is dealt with before the data. "Eta" needs 4 characters with its terminator, so
    // with room for 3 the call fails and the data size stays 16. When only the data is too small,
    // the name is still delivered and the size becomes the 3 bytes needed.
    const Case cases[] = {
        {"first", 0, 16, 16, ERROR_SUCCESS, u"Zeta", 2},
        {"second", 1, 16, 16, ERROR_SUCCESS, u"Eta", 3},
        {"past the end", 2, 16, 16, ERROR_NO_MORE_ITEMS, nullptr, 16},
        {"name without room for terminator", 1, 3, 16, ERROR_MORE_DATA, nullptr, 16},
        {"data too small", 1, 16, 2, ERROR_MORE_DATA, u"Eta", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD nameLength = c.nameLength;
        DWORD dataSize = c.dataSize;
        BYTE data[16];
        EXPECT_EQ(RegEnumValueW(key_, c.index, name, &nameLength, nullptr, nullptr, data, &dataSize), c.want);
        // `name` is shared by all rounds and may hold an earlier answer, so it is compared only
        // where the case expects one.
        if (c.wantName != nullptr) {
            EXPECT_EQ(std::u16string(name), c.wantName);
        }
        EXPECT_EQ(dataSize, c.wantDataSize);
    }

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                               &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    // Name lengths are in characters without terminator: 6 for "ALPHA2", 4 for "Zeta". The largest
    // data is the 3 bytes of "Eta", and the second write to "Zeta" added no value.
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 6u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 4u);
    EXPECT_EQ(maxValue, 3u);
}

// Follows one handle past the deletion of its key, then deletes by empty path, by name and by null
// path. The steps build on each other: keys left by one are what the next works on.
TEST_F(RegistryTest, DeleteSemantics)
{
    Key leaf;
    ASSERT_EQ(RegCreateKeyW(key_, u"Parent\\Leaf", leaf.Out()), ERROR_SUCCESS);
    ASSERT_EQ(Set(leaf, u"Value", REG_BINARY, {1}), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyW(key_, u"Parent"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteKeyW(key_, u"Parent\\Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(leaf, u"Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(leaf, u"VALUE"), ERROR_SUCCESS);
    // With every output null the query only asks whether the value exists.
    EXPECT_EQ(RegQueryValueExW(leaf, u"Value", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // A handle outlives its key: every use then answers ERROR_KEY_DELETED, also after a key
    // of the same name was made again.
    EXPECT_EQ(RegDeleteKeyW(key_, u"parent\\leaf"), ERROR_SUCCESS);
    Key again;
    // The new key has the same path as the deleted one but another id, which is how the old handle
    // is told from the new.
    ASSERT_EQ(RegCreateKeyW(key_, u"Parent\\Leaf", again.Out()), ERROR_SUCCESS);
    DWORD size = 0;
    WCHAR name[16];
    EXPECT_EQ(RegQueryValueExW(leaf, u"Value", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(leaf, u"Value", REG_BINARY, {1}), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyW(leaf, 0, name, 16), ERROR_KEY_DELETED);
    Key child;
    EXPECT_EQ(RegCreateKeyW(leaf, u"Child", child.Out()), ERROR_KEY_DELETED);
    // Closing needs only the handle, not its key, so it still succeeds; the second close shows
    // that the handle itself is then gone.
    EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(leaf), ERROR_INVALID_HANDLE);
    *leaf.Out() = nullptr;

    // The empty path deletes the handle's own key; predefined roots cannot go.
    EXPECT_EQ(RegDeleteKeyW(again, u""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);

    // A tree goes with everything below it; without a path only its content goes.
    ASSERT_EQ(RegCreateKeyW(key_, u"Tree\\A\\B", child.Out()), ERROR_SUCCESS);
    ASSERT_EQ(Set(key_, u"Top", REG_BINARY, {1}), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key_, u"tree"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key_, u"Tree"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(key_, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(key_).empty());
    // ERROR_FILE_NOT_FOUND and not ERROR_KEY_DELETED: the value went, but the key behind the
    // handle is still there. The empty list above could not tell the two apart.
    EXPECT_EQ(RegQueryValueExW(key_, u"Top", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegFlushKey(key_), ERROR_SUCCESS);
}

// A tree is at most 512 levels deep below its hive, whether the levels come in one call or
// one at a time; the store stays writable at the limit.
TEST_F(RegistryTest, KeysNestAtMost512Levels)
{
    // A path of exactly `levels` names, the first "Deep" and the rest "k": chain(3) is Deep\k\k.
    // The hive is not counted.
    auto chain = [](size_t levels) {
        std::u16string path = u"Deep";
        for (size_t i = 1; i < levels; ++i) path += u"\\k";
        return path;
    };
    Key deepest;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, chain(512).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              deepest.Out(), nullptr),
              ERROR_SUCCESS);
    Key refused;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, chain(513).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              refused.Out(), nullptr),
              ERROR_INVALID_PARAMETER);
    // The same limit reached one step at a time: the depth is counted from the hive, not from the
    // handle the path starts at.
    EXPECT_EQ(RegCreateKeyW(deepest, u"k", refused.Out()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, chain(600).c_str(), refused.Out()), ERROR_INVALID_PARAMETER);
    // The refused calls must not leave a handle behind.
    EXPECT_EQ(static_cast<HKEY>(refused), nullptr);
    Key tooDeepToOpen;
    // Opening has no limit to report: nothing can exist that deep, so the key is simply not found.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, chain(513).c_str(), 0, KEY_READ, tooDeepToOpen.Out()),
              ERROR_FILE_NOT_FOUND);

    // Writing at the deepest level and reading back shows that a tree at the limit is still
    // accepted when the store is read again.
    ASSERT_EQ(Set(deepest, u"Value", REG_BINARY, {7}), ERROR_SUCCESS);
    EXPECT_EQ(Query(deepest, u"Value"), (std::vector<BYTE>{7}));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Deep"), ERROR_SUCCESS);
    EXPECT_EQ(Set(key_, u"After", REG_BINARY, {1}), ERROR_SUCCESS);
}

// Keys made through one root must appear under the other root that covers the same part of the
// tree: HKEY_CLASSES_ROOT is Software\Classes of the machine, HKEY_CURRENT_USER is "user" below
// HKEY_USERS.
TEST_F(RegistryTest, PredefinedRootsShareTheirKeys)
{
    Key cls;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u".qvc", cls.Out()), ERROR_SUCCESS);
    Key seen;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.QVC", 0, KEY_READ, seen.Out()), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"user\\Software\\Test", 0, KEY_READ, seen.Out()), ERROR_SUCCESS);
    // The counterexample: the fixture's key belongs to the user, so the machine's Software does
    // not show it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, KEY_READ, seen.Out()), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleRightsAndNonAdministratorMachine)
{
    Key reader;
    // A null path opens the same key again, here with fewer rights. Rights belong to the handle,
    // so `key_` can still write to the key that `reader` cannot.
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, reader.Out()), ERROR_SUCCESS);
    EXPECT_EQ(Set(reader, u"Value", REG_BINARY, {1}), ERROR_ACCESS_DENIED);
    // The value does not exist either, yet the answer is about access: rights are checked before
    // the value is looked up.
    EXPECT_EQ(RegDeleteValueW(reader, u"Value"), ERROR_ACCESS_DENIED);

    Key machine;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              machine.Out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(Set(machine, u"NextPrinterID", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // Switched off only after `machine` was opened with full rights, so the refusals below show
    // that the administrator check is made at each change and not just when a handle is opened.
    ASSERT_TRUE(qvplat::SetSystemSetting("Administrator", "0"));
    EXPECT_EQ(Set(machine, u"NextPrinterID", REG_DWORD, {2, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
    Key opened;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_WRITE, opened.Out()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Other", opened.Out()), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, opened.Out()), ERROR_SUCCESS);
    // Still 1 (lowest byte first): the refused write of 2 left nothing behind.
    EXPECT_EQ(Query(opened, u"NextPrinterID"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(Set(key_, u"Value", REG_BINARY, {1}), ERROR_SUCCESS) << "the user's own keys stay writable";
    {
        // Lifts the administrator check for this block only. The same handle is refused again
        // right after it, so the exemption must end with the object.
        qvplat::RegistryAsSystem asSystem;  // as the spooler writes for its callers
        EXPECT_EQ(Set(machine, u"NextPrinterID", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
    }
    EXPECT_EQ(Set(machine, u"NextPrinterID", REG_DWORD, {4, 0, 0, 0}), ERROR_ACCESS_DENIED);
}

}  // namespace
