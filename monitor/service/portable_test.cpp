// Tagged item lists and their flat layout, the name tables and their formatters, the registry
// helpers and the local-computer test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jvrt.h"
#include "sysroot_fixture.h"

namespace {

// Exercises the portable item list, the name tables and their formatters, the registry helpers and
// the local-name test through direct calls. The list cases append tagged items and have
// BuildStaticStruct lay them out as one block: a fixed part described by kFlat, followed by the
// data its pointers refer to. Each block goes back through FreeStaticStruct of the list that built
// it. The table cases fix how far a caller walks each table, and the formatter cases then rely on
// that same walk.
class PortableTest : public qvtest::SysRootTest {};

// The fixed part of a built block. The text pointer leads into the same block, behind this
// structure, so it is valid only until FreeStaticStruct and is not freed on its own.
struct Flat {
    DWORD number;
    DWORD other;
    WCHAR* text;
    BYTE* blob;
};
// A row gives an item type, an item id and the offset to fill; the row of zeros ends the table.
// Ids 3 and 5 both aim at text, so a wrongly accepted item 5 would show as a damaged string.
const CJV_PortableStruct::StaticStructDef kFlat[] = {
    {JV_ITEM_DWORD, 1, offsetof(Flat, number)},
    {JV_ITEM_DWORD, 2, offsetof(Flat, other)},
    {JV_ITEM_STRING, 3, offsetof(Flat, text)},
    {JV_ITEM_BINARY, 4, offsetof(Flat, blob)},
    {JV_ITEM_STRING, 5, offsetof(Flat, text)},  // a string field
    {0, 0, 0},
};

TEST_F(PortableTest, ListGrowsByDoublingAndClearKeepsTheBuffer)
{
    CJV_PortableStruct items;
    EXPECT_EQ(items.m_buffer, nullptr);
    items.Append(1, DWORD{7});
    EXPECT_EQ(items.m_capacity, 10240u);
    // An item costs a 12-byte header plus its data, so one DWORD takes 12 + 4 = 16.
    EXPECT_EQ(items.m_used, 16u);
    // 16 bytes in use, a 12-byte header and 10213 bytes of data make 10241, one more than the
    // first buffer holds.
    std::vector<BYTE> block(10240 - 16 - 12 + 1, 0xAB);
    items.Append(4, block.data(), static_cast<DWORD>(block.size()));
    EXPECT_EQ(items.m_capacity, 20480u) << "one byte past the first capacity doubles it";
    // The total needed is 10241 + 12 + 60000 = 70253. Doubling 20480 gives only 40960, so the
    // capacity becomes 2 * 70253 = 140506.
    std::vector<BYTE> big(60000, 0x11);
    const DWORD before = items.m_used;
    items.Append(4, big.data(), static_cast<DWORD>(big.size()));
    EXPECT_EQ(items.m_capacity, 2 * (before + 12 + 60000)) << "twice the needed total when doubling is too little";
    BYTE* buffer = items.m_buffer;
    items.Clear();
    EXPECT_EQ(items.m_used, 0u);
    items.Append(3, u"again");
    // The same pointer shows that Clear resets the used count without giving up the allocation.
    EXPECT_EQ(items.m_buffer, buffer);
    EXPECT_EQ(items.m_used, 12u + 12u) << "five characters and the terminator";
}

TEST_F(PortableTest, FlatStructureTakesEveryItemInOrder)
{
    CJV_PortableStruct items;
    const BYTE bytes[5] = {1, 2, 3, 4, 5};
    items.Append(1, DWORD{10});
    items.Append(9, u"no field");        // takes its bytes in the data area all the same
    items.Append(3, u"first");
    items.Append(3, u"second");          // the later item wins
    items.Append(4, bytes, sizeof(bytes));
    items.Append(5, DWORD{99});          // a number for a string field leaves it alone
    items.Append(2, DWORD{20});
    auto* flat = static_cast<Flat*>(items.BuildStaticStruct(kFlat, sizeof(Flat)));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->number, 10u);
    EXPECT_EQ(flat->other, 20u);
    ASSERT_NE(flat->text, nullptr);
    EXPECT_EQ(std::u16string(flat->text), u"second");
    const BYTE* base = reinterpret_cast<const BYTE*>(flat);
    // Data is packed in append order: "no field" takes 9 characters with its terminator, 18 bytes,
    // and "first" takes 6, 12 bytes, so "second" starts 30 bytes behind the fixed part.
    EXPECT_EQ(reinterpret_cast<BYTE*>(flat->text), base + sizeof(Flat) + 18 + 12)
        << "after \"no field\" and \"first\"";
    EXPECT_EQ(std::memcmp(flat->blob, bytes, sizeof(bytes)), 0);
    items.FreeStaticStruct(flat);

    CJV_PortableStruct empty;
    // An empty list still gives a block, with zero numbers and null pointers; a null result is
    // kept for failure.
    auto* zero = static_cast<Flat*>(empty.BuildStaticStruct(kFlat, sizeof(Flat)));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->number, 0u);
    EXPECT_EQ(zero->text, nullptr);
    empty.FreeStaticStruct(zero);

    // The offset equals the size of the fixed part, so the DWORD would lie wholly outside it and
    // nothing may be built.
    const CJV_PortableStruct::StaticStructDef outside[] = {{JV_ITEM_DWORD, 1, sizeof(Flat)}, {0, 0, 0}};
    EXPECT_EQ(items.BuildStaticStruct(outside, sizeof(Flat)), nullptr) << "a field beyond the fixed part";
}

TEST_F(PortableTest, CopiesOwnTheirBuffers)
{
    CJV_PortableStruct a;
    a.Append(3, u"kept");
    {
        CJV_PortableStruct b;
        b.Append(1, DWORD{1});
        // b already owns a buffer here, so this covers replacing one and not just filling an empty
        // list.
        b = a;
        EXPECT_NE(b.m_buffer, a.m_buffer);
        // Neither this append nor the destruction of b and c at the end of the block may touch a;
        // the later read of "kept" would show a shared buffer.
        b.Append(2, DWORD{2});
        CJV_PortableStruct c(b);
        EXPECT_EQ(c.m_used, b.m_used);
    }
    CJV_PortableStruct& same = a;  // self-assignment, past the compiler's warning
    // An assignment that freed its own buffer before reading the source would lose the item here.
    a = same;
    auto* flat = static_cast<Flat*>(a.BuildStaticStruct(kFlat, sizeof(Flat)));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(std::u16string(flat->text), u"kept");
    a.FreeStaticStruct(flat);
}

// Stops at the first 0xFFFFFFFF whatever its name is, so a table with a real entry of that value
// appears shorter than it was declared.
size_t Rows(const JV_KEY_STR* table)
{
    size_t rows = 0;
    while (table[rows].value != 0xFFFFFFFF) ++rows;
    return rows;
}

TEST_F(PortableTest, NameTablesEndWithTheirSentinel)
{
    struct Case {
        const JV_KEY_STR* table;
        size_t rows;  // before the first 0xFFFFFFFF, as callers walk it
        // Rows before the end row, which is recognised by its name "-1" as well as by its value.
        size_t declared;
    };
    // In dmPrintQuality the counts differ, 0 against 4: its first declared row already has the
    // value 0xFFFFFFFF, so a walk by value reaches none of the four.
    const Case cases[] = {
        {keystrPrinterInfo1Flags, 10, 10},        {keystrPrinterInfo2Attributes, 14, 14},
        {keystrPrinterInfo4Attributes, 2, 2},     {keystrPrinterInfo5Attributes, 14, 14},
        {keystrPrinterInfo6dwStatus, 23, 23},     {keystrPrinterInfo7dwAction, 5, 5},
        {keystrDevmode_dmFields, 28, 28},         {keystrDevmode_dmOrientation, 2, 2},
        {keystrDevmode_dmPaperSize, 118, 118},    {keystrDevmode_dmDefaultSource, 14, 14},
        {keystrDevmode_dmPrintQuality, 0, 4},     {keystrDevmode_dmDisplayOrientation, 0, 0},
        {keystrDevmode_dmDisplayFixedOutput, 0, 0}, {keystrDevmode_dmColor, 2, 2},
        {keystrDevmode_dmDuplex, 3, 3},           {keystrDevmode_dmTTOption, 4, 4},
        {keystrDevmode_dmCollate, 2, 2},          {keystrDevmode_dmDisplayFlags, 1, 1},
        {keystrDevmode_dmNup, 2, 2},              {keystrDevmode_dmICMMethod, 4, 4},
        {keystrDevmode_dmICMIntent, 4, 4},        {keystrDevmode_dmMediaType, 3, 3},
        {keystrDevmode_dmDitherType, 10, 10},     {keystrPrinterChange, 20, 20},
        {keystrJobInfo1Status, 12, 12},           {keystrJobInfo1Priority, 4, 4},
        {keystrRivIZEventFlags, 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rows(c.table), c.rows);
        size_t end = 0;
        while (!(c.table[end].value == 0xFFFFFFFF && std::u16string(c.table[end].name) == u"-1")) ++end;
        EXPECT_EQ(end, c.declared) << "the end row follows the declared rows";
    }
    // The index is the value less one, so a dropped reserved row would shift the entries behind
    // it.
    EXPECT_EQ(std::u16string(keystrDevmode_dmPaperSize[47].name), u"DMPAPER_RESERVED_48");
    EXPECT_EQ(keystrDevmode_dmPaperSize[117].value, 118u);
    EXPECT_EQ(std::u16string(keystrDevmode_dmPaperSize[117].name), u"DMPAPER_PENV_10_ROTATED");
}

TEST_F(PortableTest, ValuesRenderWithTheirNames)
{
    struct Case {
        bool flags;
        const JV_KEY_STR* table;
        DWORD value;
        const char16_t* expected;
    };
    // 0x105 is 0x1 + 0x4 + 0x100, hence three names joined by " | ". Flags without a match give an
    // empty string, while an enum value without one gives "<unknown>".
    const Case cases[] = {
        {true, keystrPrinterChange, 0x105,
         u"PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER | PRINTER_CHANGE_ADD_JOB"},
        {true, keystrPrinterChange, 0, u""},
        {true, keystrDevmode_dmPrintQuality, 0xFFFFFFFF, u""},
        {true, keystrRivIZEventFlags, 0xC, u"RTJV_PM_NOTIFY_PRINTER_RENAME | RTJV_PM_NOTIFY_PRINTER_STATUS_CHANGE"},
        {false, keystrJobInfo1Priority, 1, u"MIN_PRIORITY"},
        {false, keystrDevmode_dmDefaultSource, 1, u"DMBIN_UPPER"},
        {false, keystrDevmode_dmCollate, 0, u"DMCOLLATE_FALSE"},
        {false, keystrDevmode_dmPrintQuality, 0xFFFFFFFE, u"<unknown>"},
        {false, keystrDevmode_dmDisplayOrientation, 0, u"<unknown>"},
        {false, keystrDevmode_dmColor, 3, u"<unknown>"},
    };
    for (const Case& c : cases) {
        WCHAR out[256];
        // Filled with non-zero bytes so that a missing terminator is noticed and not hidden by
        // cleared memory.
        std::memset(out, 0xEE, sizeof(out));
        if (c.flags) CjvFlagsValueToString(c.table, c.value, out, 256);
        else CjvEnumValueToString(c.table, c.value, out, 256);
        EXPECT_EQ(std::u16string(out), std::u16string(c.expected)) << c.value;
    }
    WCHAR small[8];
    std::memset(small, 0xEE, sizeof(small));
    // Eight characters of room hold seven and the terminator, which cuts the first name after
    // "PRINTER".
    CjvFlagsValueToString(keystrPrinterChange, 0x105, small, 8);
    EXPECT_EQ(std::u16string(small), u"PRINTER") << "cut and terminated";
    // The limit passed in counts, not the size of the array: 4 leaves three characters and the
    // terminator.
    CjvEnumValueToString(keystrJobInfo1Priority, 99, small, 4);
    EXPECT_EQ(std::u16string(small), u"MAX");
}

TEST_F(PortableTest, RegistryHelpersReadAndWriteExistingKeysOnly)
{
    // A marker value: the failed read below must return 0 and leave the output as it was.
    DWORD value = 0xAAAA;
    EXPECT_EQ(CjvGetReigistryValue(HKEY_LOCAL_MACHINE, u"Software\\QvNone", u"Value", &value), 0);
    EXPECT_EQ(value, 0xAAAAu);
    EXPECT_EQ(CjvSetReigistryValue(HKEY_LOCAL_MACHINE, u"Software\\QvNone", u"Value", 5), 0) << "no key is created";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QvNone", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(CjvSetReigistryValue(HKEY_LOCAL_MACHINE, u"Software\\QvNone", u"Value", 5), 1);
    EXPECT_EQ(CjvGetReigistryValue(HKEY_LOCAL_MACHINE, u"Software\\QvNone", u"Value", &value), 1);
    EXPECT_EQ(value, 5u);
}

TEST_F(PortableTest, LocalComputerNames)
{
    WCHAR own[32] = {};
    DWORD size = 32;
    ASSERT_TRUE(GetComputerNameW(own, &size));
    // Lowercased by hand to show that the comparison ignores case.
    std::u16string lower = own;
    for (auto& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    EXPECT_EQ(CjvIsLocalComputer(nullptr), 1);
    EXPECT_EQ(CjvIsLocalComputer(u""), 1);
    EXPECT_EQ(CjvIsLocalComputer(lower.c_str()), 1);
    EXPECT_EQ(CjvIsLocalComputer(u"SOMEONE-ELSE"), 0);
}

}  // namespace
