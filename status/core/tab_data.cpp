/*
 * Moves one tab's values between the current printer and the shared Values and Identity.
 * ReadTabData and WriteTabSettings choose a USB or a network route by ConnectionKind, and a switch
 * on the tab then picks the pages or the numbered items to exchange. A network read pairs each
 * item id with a function that stores its bytes, so a single list both forms the request and
 * decodes the reply. ReadTabData records the printer in TabReadFrom and WriteTabSettings refuses
 * when that printer is no longer current, so a tab has to be read before it is written.
 */
#include "tab_data.h"

#include <cstring>
#include <functional>

#include "bound_calls.h"
#include "conversions.h"
#include "scan.h"

namespace Main {
// ReadTabData and WriteTabSettings take the tab from here, not from an argument, so it must be set
// before either is called.
INT16 ShownTab = 0;
}  // namespace Main

namespace Common {

namespace {

using Field = std::function<void(int position)>;
// The id is what the request asks for and what the reply is matched on; store gets the position
// where that item starts in the reply body.
struct ReadItem {
    int id;
    Field store;
};

BYTE At(int position)
{
    return BodyByte(position);
}
// An item's value starts 3 bytes after its position: for an item at 10 the byte stored is the one
// at 13. The field is held by reference, so it must outlive the exchange, as the members of Values
// and Identity do.
Field Byte(INT16& field)
{
    return [&field](int pos) { field = At(pos + 3); };
}
// Uses the same offset of 3, but hands over the body with its length, because the value spans
// several bytes.
Field Counter(INT32& field)
{
    return [&field](int pos) { field = ReadBigEndian32(NetExchange.body, NetExchange.bodyLength, pos + 3); };
}
// The high byte comes first: bytes 1 and 44 give 1 * 256 + 44 = 300.
Field TwoBytes(INT32& field)
{
    return [&field](int pos) { field = At(pos + 3) * 256 + At(pos + 4); };
}
// The caller fixes the count, not the reply, so the field must have room for that many bytes.
Field Bytes(BYTE* field, int count)
{
    return [field, count](int pos) {
        for (int i = 0; i < count; ++i)
            field[i] = At(pos + 3 + i);
    };
}

// One exchange of a tab read: the fields of the items the reply carries. False when the
// operation is to stop (a failure, a foreign sequence number).
bool ReadExchange(RequestKind kind, const std::vector<ReadItem>& items)
{
    // The ids are drawn from the same list that decodes the reply, so a field added to the list is
    // requested and stored with no further change. The caller must hold a NetSession while this
    // runs.
    std::vector<int> ids;
    for (const ReadItem& item : items)
        ids.push_back(item.id);
    if (NetRequest(kind, ids, {}, 300) != 0) return false;
    // Matching by id makes the order of the items in the reply irrelevant. An item nobody asked
    // for is skipped, and a field whose item is absent keeps its former value.
    ForEachItem([&](int id, int position) {
        for (const ReadItem& item : items)
            if (item.id == id) item.store(position);
    });
    return true;
}

// The printer's job queue into the job-owner values.
void ReadQueue()
{
    // The number runs from 1 to 0x7FFF and then starts again at 1, skipping 0: 32766 is followed
    // by 32767, and that by 1. The number sent and the number expected are set together so the
    // reply can be matched to this query.
    NetExchange.sequenceSent = NetExchange.sequenceExpected = NetSequenceNumber =
        NetSequenceNumber + 1 > 0x7FFF ? 1 : NetSequenceNumber + 1;
    // A failed query returns before the lists are touched, so the names read earlier stay.
    if (QV_NET(P_QueryQueueStatus)(NetExchange.connection, &NetExchange.errorWord, &NetExchange.sequenceSent) < 0)
        return;
    // The lists get their fixed size before any entry is indexed, and the first row is blanked so
    // that a failed reply does not leave an old job at the top. Rows past the new JobOwnerCount
    // are not cleared; the count tells which ones hold.
    Owners.JobOwnerNames.resize(kQueueEntries);
    Owners.JobDocumentNames.resize(kQueueEntries);
    Owners.JobOwnerNames[0].clear();
    Owners.JobDocumentNames[0].clear();
    // Zero filling makes the announced count in body[0] read as 0 when the reply brings no bytes.
    BYTE body[kQueueBodyLength] = {};
    INT32 length = 0, replyKind = 0;
    if (ReceiveOwnReply(&replyKind, body, sizeof body, &length, 300) != 0) return;
    // A length outside the buffer is treated as an empty reply, which leads to a count of 0
    // further down.
    if (length < 0 || length > kQueueBodyLength) length = 0;
    // The sizes agree with the buffer: 4 + 5 * 108 = 544, which is kQueueBodyLength for
    // kQueueEntries entries.
    constexpr int kQueueEntryStart = 4;
    constexpr int kQueueEntryLength = 108;
    // Reads one 16-bit character, low byte first, so bytes 0x41 0x00 give 'A'. The index counts
    // characters from the start of the body, and anything past the received length reads as 0,
    // which also ends a name.
    auto unit = [&](int index) {
        const int at = 2 * index;
        return at + 1 < length ? char16_t(body[at] | body[at + 1] << 8) : char16_t(0);
    };
    // The first byte must be even because it is halved into a character index. A name ends at a
    // zero or, when it fills its space, after the given number of units.
    auto name = [&](int firstByte, int units) {
        std::u16string text;
        for (int i = 0; i < units; ++i) {
            const char16_t c = unit(firstByte / 2 + i);
            if (c == 0) break;
            text += c;
        }
        return text;
    };
    // No more entries than the reply announces, than the list shows, or than the reply carries.
    // An entry is carried when its two names are (the bytes after them are not used).
    const int names = 2 * (16 + 32);
    // The names take 96 bytes, so 100 bytes carry one entry, 207 still one, 208 two and 544 five.
    // The test on the length is needed because division rounds toward zero: a length of 50 would
    // otherwise give 0 + 1 = 1 entry.
    const int carried =
        length >= kQueueEntryStart + names ? (length - kQueueEntryStart - names) / kQueueEntryLength + 1 : 0;
    int count = body[0] < kQueueEntries ? body[0] : kQueueEntries;
    if (count > carried) count = carried;
    Owners.JobOwnerCount = INT16(count);
    for (int e = 0; e < Owners.JobOwnerCount; ++e) {
        // The owner's 16 characters take bytes 4 to 35 of the first entry and the document's 32
        // take bytes 36 to 99. In the second entry the two names start at 112 and 144.
        Owners.JobOwnerNames[e] = name(4 + 108 * e, 16);
        Owners.JobDocumentNames[e] = name(36 + 108 * e, 32);
    }
}

// Runs the exchanges of one tab in order and stops at the first that fails; fields already stored
// stay, and those of the later exchanges keep their old values.
void ReadNetTab(int tab)
{
    PrinterValues& v = Values;
    Identification& u = Identity;
    // One session spans all exchanges of the tab and ends at whichever return is taken.
    NetSession session;
    switch (tab) {
        case 0: {
            // Ids have meaning only within their request kind: 30 is IssueCount in a Status
            // request but CounterSelect in a Setting request, so an item cannot be moved to
            // another kind's list.
            if (!ReadExchange(RequestKind::Status, {{13, Byte(v.InkRibbonType)},
                                                    {10, Byte(v.CardLevel)},
                                                    {11, Byte(v.InkLevel)},
                                                    {12, Byte(v.FilmLevel)},
                                                    {14, TwoBytes(v.InkRibbonCount)},
                                                    {30, Counter(v.IssueCount)},
                                                    {33, Counter(v.CleaningCount)}}))
                return;
            if (!ReadExchange(RequestKind::Setting, {{51, Byte(v.FilmType)}})) return;
            // The queue is not made of items, so it has its own query and reply handling, on the
            // session opened above.
            ReadQueue();
            return;
        }
        case 1:
            if (!ReadExchange(RequestKind::Setting, {{70, Byte(v.ResinKDensity)},
                                                     {71, Byte(v.ResinKMode)},
                                                     {72, Byte(v.YmcDensity)},
                                                     {74, Byte(v.UvDensity)},
                                                     {75, Byte(v.PoDensity)},
                                                     {85, Byte(v.FilmPeelMode)},
                                                     {86, Byte(v.StandbyPosition)},
                                                     {92, Byte(v.LowTempStandby)},
                                                     {95, Byte(v.BackCooling)},
                                                     {22, Byte(v.Buzzer)},
                                                     {24, Byte(v.PowerSaveTime)},
                                                     {27, Byte(v.DisplayContrast)},
                                                     {29, Byte(v.DisplayMode)},
                                                     {30, Byte(v.CounterSelect)},
                                                     {40, Byte(v.MagRetryCount)},
                                                     {41, Byte(v.JisCoercivity)},
                                                     {42, Byte(v.IsoCoercivity)}}))
                return;
            // These two go into Identity rather than Values, because they are facts about the unit
            // and not settings that WriteNetTab sends.
            ReadExchange(RequestKind::Property, {{50, Byte(u.MagEncoderUnit)}, {57, Byte(u.TurnoverUnit)}});
            return;
        case 2:
            ReadExchange(RequestKind::Setting, {{76, Byte(v.RetransferTemp)},
                                                {77, Byte(v.FrontRetransferSpeed)},
                                                {78, Byte(v.BackRetransferSpeed)},
                                                {93, Byte(v.UvSpeedFront)},
                                                {94, Byte(v.UvSpeedBack)}});
            return;
        case 3:
            if (!ReadExchange(RequestKind::Setting,
                              {{79, Byte(v.BendCorrectionTemp)}, {80, Byte(v.BendCorrectionSpeed)}}))
                return;
            ReadExchange(RequestKind::Property, {{57, Byte(u.TurnoverUnit)}});
            return;
        case 4: {
            // Takes up to six characters and stops at a zero. Clearing first keeps the tail of a
            // longer earlier batch from surviving.
            const Field batch = [&](int pos) {
                v.InkRibbonBatch.clear();
                for (int i = 0; i < 6 && At(pos + 3 + i) != 0; ++i)
                    v.InkRibbonBatch += char(At(pos + 3 + i));
            };
            if (!ReadExchange(RequestKind::Status,
                              {{13, Byte(v.InkRibbonType)}, {14, TwoBytes(v.InkRibbonCount)}, {15, batch}}))
                return;
            ReadExchange(RequestKind::Setting, {{51, Byte(v.FilmType)}, {20, Byte(v.CardThickness)}});
            return;
        }
        case 5:
            ReadExchange(RequestKind::Status, {{30, Counter(v.IssueCount)},
                                               {31, Counter(v.TotalPrintCount)},
                                               {32, Counter(v.HeadPrintCount)},
                                               {33, Counter(v.CleaningCount)},
                                               {35, Counter(v.ErrorCount)}});
            return;
        case 6:
            if (!ReadExchange(RequestKind::Status, {{63, Counter(v.LaminatorCleaningCount)}})) return;
            ReadExchange(RequestKind::Setting, {{200, Byte(v.LaminatorMode)},
                                                {201, Byte(v.LaminatorTopPosition)},
                                                {202, Byte(v.LaminatorTopTemp)},
                                                {203, Byte(v.LaminatorSpeed)},
                                                {204, Byte(v.LaminatorTopFilm)},
                                                {205, Byte(v.LaminatorCoolingTime)},
                                                {206, Byte(v.LaminatorBottomPosition)},
                                                {207, Byte(v.LaminatorBottomTemp)},
                                                {208, Byte(v.LaminatorCassettes)},
                                                {209, Byte(v.LaminatorBottomFilm)},
                                                {210, Byte(v.LaminatorLowTempStandby)}});
            return;
        case 7: {
            // The whole field is zeroed first, so a short name is followed by zeros; WriteNetTab
            // relies on this when it sends a fixed ten bytes.
            const Field name = [&](int pos) {
                std::memset(v.PrinterName, 0, sizeof v.PrinterName);
                for (int i = 0; i < 10; ++i) {
                    v.PrinterName[i] = At(pos + 3 + i);
                    if (v.PrinterName[i] == 0) break;
                }
            };
            // This item holds up to three addresses of 16 bytes each, and the byte at pos + 2
            // gives their total length. A length of 32 fills the first two slots, since 32 > 16
            // but not 32 > 32, and leaves the third as it was; 0 fills none.
            const Field current = [&](int pos) {
                BYTE* slots[] = {v.IPv6CurrentAddress1, v.IPv6CurrentAddress2, v.IPv6CurrentAddress3};
                const int length = At(pos + 2);
                for (int i = 0; i < 3 && length > 16 * i; ++i)
                    for (int b = 0; b < 16; ++b)
                        slots[i][b] = At(pos + 3 + 16 * i + b);
            };
            if (!ReadExchange(RequestKind::Setting, {{1, name},
                                                     {2, Byte(v.StartupInterface)},
                                                     {3, Bytes(v.IPv4Address, 4)},
                                                     {4, Bytes(v.IPv4SubnetMask, 4)},
                                                     {5, Bytes(v.IPv4Gateway, 4)},
                                                     {6, Byte(v.IPv4FixedAddress)},
                                                     {7, Byte(v.SessionTimeout)},
                                                     {8, Byte(v.IPsecEnabled)},
                                                     {9, Byte(v.IPsecMode)},
                                                     {11, Byte(v.IPv6PrefixLength)},
                                                     {12, Byte(v.IPv6ManualAddress)},
                                                     {13, Bytes(v.IPv6Gateway, 16)},
                                                     {14, current}}))
                return;
            ReadExchange(RequestKind::Property, {{3, Bytes(v.MacAddress, 6)}});
            return;
        }
        case 8:
            ReadExchange(RequestKind::Setting, {{31, Byte(v.LockState)}});
            return;
        default:
            return;
    }
}

// Builds the list of reads for the tab and then runs all of them, even after a failure. Each read
// replaces the result, so for tab 4 a failed media page followed by a good settings page returns
// 0.
INT32 ReadUsbTab(int tab)
{
    // The kind selects the function to call and the code is the page or buffer it gets; the IPsec
    // read takes no code, so its 0 is only a filler.
    struct Read {
        enum { Mode, Log, Buffer, IPsec } kind;
        BYTE code;
    };
    std::vector<Read> reads;
    switch (tab) {
        case 0:
            reads = {{Read::Log, kLogCounters},
                     {Read::Mode, kPageMedia},
                     {Read::Mode, kPagePrinterSettings},
                     {Read::Buffer, BufferJobOwner}};
            break;
        case 1:
            reads = {{Read::Mode, kPagePrinterSettings}, {Read::Mode, kPageMagnetic}};
            break;
        case 2:
        case 3:
        case 8:
            reads = {{Read::Mode, kPagePrinterSettings}};
            break;
        case 4:
            reads = {{Read::Mode, kPageMedia}, {Read::Mode, kPagePrinterSettings}};
            break;
        case 5:
            reads = {{Read::Log, kLogCounters}, {Read::Mode, kPagePrinterSettings}};
            break;
        case 6:
            reads = {{Read::Log, kLogLaminator}, {Read::Mode, kPageLaminator}};
            break;
        case 7:
            reads = {{Read::Mode, kPageNetwork}, {Read::Buffer, BufferUnitInformation}, {Read::IPsec, 0}};
            break;
        default:
            return 0;
    }
    // For tab 0 the flag is left as the caller set it, here and after the loop.
    if (tab != 0) RetryOnBusy = 1;
    INT32 result = 0;
    for (const Read& read : reads) {
        try {
            switch (read.kind) {
                case Read::Mode:
                    result = ReadModePage(read.code);
                    break;
                case Read::Log:
                    result = ReadLogPage(read.code);
                    break;
                case Read::Buffer:
                    result = ReadPrinterBuffer(read.code);
                    break;
                case Read::IPsec:
                    result = ReadIPsecMode();
                    break;
            }
        } catch (const LibraryError&) {
            // The next read still runs; the tab shows what the fields hold.
            result = ResultNotFound;
        }
    }
    // The flag goes to 0, not to its earlier value. Because LibraryError is caught inside the
    // loop, a missing library does not skip this line.
    if (tab != 0) RetryOnBusy = 0;
    return result;
}

// Keeps only the low byte, so 300 would become 44; WriteNetTab therefore checks each value with
// FitsByte first.
std::vector<BYTE> One(INT16 value)
{
    return {BYTE(value)};
}

// The lower bound matters as well: -1 would otherwise go out as 255.
bool FitsByte(INT16 value)
{
    return value >= 0 && value <= 255;
}

// The switch only collects what to send; checking and sending follow once for all tabs. A tab
// without a case returns 0 with no session opened.
INT32 WriteNetTab(int tab)
{
    const PrinterValues& v = Values;
    // Values stay 16 bits wide until they are checked, since converting them here would hide one
    // that is out of range.
    std::vector<INT16> values;
    std::vector<int> ids;
    auto add = [&](int id, INT16 value) {
        ids.push_back(id);
        values.push_back(value);
    };
    std::vector<SettingItem> items;
    switch (tab) {
        case 1:
            for (auto [id, value] : std::vector<std::pair<int, INT16>>{{70, v.ResinKDensity},
                                                                       {71, v.ResinKMode},
                                                                       {72, v.YmcDensity},
                                                                       {74, v.UvDensity},
                                                                       {75, v.PoDensity},
                                                                       {85, v.FilmPeelMode},
                                                                       {86, v.StandbyPosition},
                                                                       {92, v.LowTempStandby}})
                add(id, value);
            // A value of 255 leaves this item out of the request, as with the two UV speeds of tab
            // 2. The other settings are sent at 255 too, since it fits a byte.
            if (v.BackCooling != 255) add(95, v.BackCooling);
            for (auto [id, value] : std::vector<std::pair<int, INT16>>{{22, v.Buzzer},
                                                                       {24, v.PowerSaveTime},
                                                                       {27, v.DisplayContrast},
                                                                       {29, v.DisplayMode},
                                                                       {30, v.CounterSelect},
                                                                       {40, v.MagRetryCount},
                                                                       {41, v.JisCoercivity},
                                                                       {42, v.IsoCoercivity}})
                add(id, value);
            break;
        case 2:
            add(76, v.RetransferTemp);
            add(77, v.FrontRetransferSpeed);
            add(78, v.BackRetransferSpeed);
            if (v.UvSpeedFront != 255) add(93, v.UvSpeedFront);
            if (v.UvSpeedBack != 255) add(94, v.UvSpeedBack);
            break;
        case 3:
            add(79, v.BendCorrectionTemp);
            add(80, v.BendCorrectionSpeed);
            break;
        case 4:
            add(51, v.FilmType);
            add(20, v.CardThickness);
            break;
        case 6:
            // LaminatorCassettes, item 208, is read for this tab but is not among the values sent.
            for (auto [id, value] : std::vector<std::pair<int, INT16>>{{200, v.LaminatorMode},
                                                                       {201, v.LaminatorTopPosition},
                                                                       {202, v.LaminatorTopTemp},
                                                                       {203, v.LaminatorSpeed},
                                                                       {204, v.LaminatorTopFilm},
                                                                       {205, v.LaminatorCoolingTime},
                                                                       {206, v.LaminatorBottomPosition},
                                                                       {207, v.LaminatorBottomTemp},
                                                                       {209, v.LaminatorBottomFilm},
                                                                       {210, v.LaminatorLowTempStandby}})
                add(id, value);
            break;
        case 7:
            // The name is the only value of this tab sent over the network. It is ten bytes rather
            // than one, so it goes straight into items and past the FitsByte check.
            items.push_back({1, std::vector<BYTE>(v.PrinterName, v.PrinterName + 10)});
            break;
        default:
            return 0;
    }
    // A value that does not fit its byte fails the write before the connection is opened.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!FitsByte(values[i])) return ResultBadArgument;
        items.push_back({ids[i], One(values[i])});
    }
    NetSession session;
    // All items travel in a single request; the empty list is the place where a read would put its
    // ids.
    return NetRequest(RequestKind::SettingValue, {}, items, 300);
}

using V = PrinterValues;
using FieldList = std::vector<INT16 PrinterValues::*>;

// The bytes of page 28h that each tab sets; the rest of the page belongs to the other tabs.
FieldList SettingsPageFields(int tab)
{
    // Pointers to members let WriteSettingsPage look at the same field in three copies: as edited,
    // as shown and as just read. A setting of this page missing from its tab's list is never
    // carried over, so the user's change to it would be lost.
    switch (tab) {
        case 1:
            return {&V::LowTempStandby, &V::FilmPeelMode,  &V::StandbyPosition, &V::ResinKDensity,   &V::ResinKMode,
                    &V::UvDensity,      &V::PoDensity,     &V::Buzzer,          &V::PowerSaveTime,   &V::YmcDensity,
                    &V::DisplayContrast, &V::DisplayMode,  &V::CounterSelect,   &V::BackCooling};
        case 2:
            return {&V::RetransferTemp, &V::FrontRetransferSpeed, &V::BackRetransferSpeed, &V::UvSpeedFront,
                    &V::UvSpeedBack};
        case 3:
            return {&V::BendCorrectionTemp, &V::BendCorrectionSpeed};
        case 4:
            return {&V::FilmType, &V::CardThickness};
        default:
            return {};
    }
}

// Page 28h holds the settings of four tabs and values the printer's panel changes: it is read
// again just before the write, and only what the user changed on this tab (its fields that now
// differ from what the tab was shown) goes over the printer's current bytes.
INT32 WriteSettingsPage(int tab)
{
    // The edits must be copied before the page is read again, because ReadModePage puts the
    // printer's values into Values.
    const PrinterValues edited = Values;
    const PrinterValues shown = ValuesCopy;
    const INT16 retry = RetryOnBusy;
    RetryOnBusy = 1;
    // Clearing the buffer keeps a page left from an earlier read from passing the page code test
    // below.
    std::memset(PageBuffer, 0, sizeof PageBuffer);
    const INT32 read = ReadModePage(kPagePrinterSettings);
    // The caller's retry setting is back in force before the write, which runs under it.
    RetryOnBusy = retry;
    // Success alone is not enough: the buffer must also hold this page's code just after the mode
    // header.
    const bool fresh = read == 0 && PageBuffer[kModeHeaderLength] == kPagePrinterSettings;
    // The read may already have changed Values, so the user's edits are put back and stay on the
    // tab.
    if (!fresh) {
        // Without the printer's current page nothing is written over it.
        Values = edited;
        // A read that reported success but brought another page becomes ResultNotFound, so the
        // caller does not take 0 for a completed write.
        return read != 0 ? read : INT32(ResultNotFound);
    }
    // If the tab showed 40 and the user entered 45, 45 is sent. If it showed 2, the user left it
    // and the printer now holds 4, the 4 stays. Where both changed the same field, the user's
    // value wins.
    for (INT16 PrinterValues::*field : SettingsPageFields(tab))
        if (edited.*field != shown.*field) Values.*field = edited.*field;
    return WriteModePage(kPagePrinterSettings);
}

INT32 WriteUsbTab(int tab)
{
    switch (tab) {
        case 1: {
            // The two pages are independent, so the second is written even if the first fails; the
            // first failure is the one reported, and the second result counts only when the first
            // is 0.
            const INT32 first = WriteSettingsPage(tab);
            const INT32 second = WriteModePage(kPageMagnetic);
            return first != 0 ? first : second;
        }
        case 2:
        case 3:
        case 4:
            return WriteSettingsPage(tab);
        case 6:
            // No other tab reads this page, so it is written from Values without the merge that
            // page 28h needs; the same holds for the network page below.
            return WriteModePage(kPageLaminator);
        case 7:
            return WriteModePage(kPageNetwork);
        default:
            return 0;
    }
}

}  // namespace

INT32 ReadTabData()
{
    if (PrinterCount == 0) return 0;
    // Recorded before the read, so it names the printer that was asked even when the read fails.
    // With no printer the earlier record stays.
    TabReadFrom = CurrentPrinter();
    const int tab = Main::ShownTab;
    if (ConnectionKind == kConnectionUsb) return ReadUsbTab(tab);
    if (ConnectionKind == kConnectionNet) {
        try {
            ReadNetTab(tab);
        } catch (const LibraryError&) {
            // The tab shows what the fields hold.
        }
    }
    return 0;
}

INT32 WriteTabSettings(bool* wentAhead)
{
    if (wentAhead != nullptr) *wentAhead = false;
    const int tab = Main::ShownTab;
    // True for tabs 1 to 4, 6 and 7, the ones that have a case in WriteUsbTab and WriteNetTab. A
    // tab that gains a write there must be admitted here too, or the refusals below are reported
    // as 0.
    const bool writes = tab != 0 && tab != 5 && tab < 8;
    // The tab's values belong to the printer they were read from: a rescan during the question
    // or the wait may have replaced it or found none.
    if (PrinterCount == 0) return writes ? kPrinterNotCurrent : 0;
    // Checked before the wait so that nobody waits for a printer that would be refused anyway, and
    // again after it because the wait leaves time for a rescan.
    if (writes && !StillCurrent(TabReadFrom)) return kPrinterNotCurrent;
    // CancelledApart is asked only when the wait itself succeeded. A cancel by a person returns 0,
    // just as a write that succeeded does, and wentAhead still being false tells the two apart.
    if (!WaitUntilIdle() || CancelledApart()) {
        // A wait that ended without a person tells why nothing was written.
        if (writes && WaitResult == kWaitPrinterGone) return kPrinterNotCurrent;
        if (writes && WaitResult == kWaitStillBusy) return ResultBusy;
        return 0;
    }
    if (writes && !StillCurrent(TabReadFrom)) return kPrinterNotCurrent;
    // Set before the write is tried, so true does not mean success: the result can still be an
    // error, or 0 for a tab that has nothing to write.
    if (wentAhead != nullptr) *wentAhead = true;
    if (ConnectionKind == kConnectionUsb) return WriteUsbTab(tab);
    if (ConnectionKind == kConnectionNet) return WriteNetTab(tab);
    return 0;
}

INT32 ResetCounters()
{
    if (PrinterCount == 0) return 0;
    if (ConnectionKind == kConnectionUsb) {
        // The command is passed as a function, so UsbAttempts makes the call itself and the
        // address is looked up at that moment.
        return UsbAttempts(
            [] { return QV_USB(QVCMD_LogSelect)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, 0); });
    }
    if (ConnectionKind == kConnectionNet) {
        NetSession session;
        // Both items go in one request, each as four zero bytes, the full width of a counter
        // rather than the single byte of an ordinary setting.
        return NetRequest(RequestKind::SettingValue, {}, {{50, {0, 0, 0, 0}}, {54, {0, 0, 0, 0}}}, 300);
    }
    return 0;
}

// Refreshes the counters without the rest of the tab, for use after ResetCounters. It returns no
// result and does not catch LibraryError, which would pass to the caller.
void RereadCounters()
{
    if (PrinterCount == 0) return;
    if (ConnectionKind == kConnectionUsb) {
        ReadLogPage(kLogCounters);
    } else if (ConnectionKind == kConnectionNet) {
        NetSession session;
        // Only these two counters are fetched over the network; the other counters of tab 5 keep
        // the values of the last full read.
        ReadExchange(RequestKind::Status, {{30, Counter(Values.IssueCount)}, {35, Counter(Values.ErrorCount)}});
    }
}

}  // namespace Common
