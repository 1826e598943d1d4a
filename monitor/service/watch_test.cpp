// The printer-watch classes and the printer manager on the platform spooler: printers added,
// renamed and deleted, jobs added, changed and deleted, ids kept across restarts, and the
// manager's client requests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "jvrt.h"
#include "printer_fixture.h"
#include "sysroot_fixture.h"

namespace {

// The manager tests pass this name to both CjvPMSetupRegistry and the manager.
// RegistryKeyRemovalLeavesOtherKeysOfTheVendor spells it out again inside a full path, so change
// both together: its check expects the open to fail and would pass for a stale name too.
constexpr char16_t kKeyName[] = u"QvWatchTest";
// The key in the printer's own data that holds the PrinterID value. Only CJVPM_Printer takes it as
// an argument; the manager is never given it, yet the manager tests read its ids back from this
// key.
constexpr char16_t kDataKey[] = u"VarnelOptionUI";

// The two strings are the pair given to RegisterWatchClient, such as "all" and "every event". They
// are held as copies, so an event does not depend on the callback's pointers after the call.
struct Event {
    std::u16string first;
    std::u16string second;
    DWORD printerId;
    DWORD jobId;
    DWORD flags;
};

class Recorder {
public:
    // Static so that it fits StartWatching's plain function pointer; the Recorder travels as the
    // context pointer and must outlive the watching. Both strings are copied into std::u16string,
    // so neither may be null.
    static void Callback(const WCHAR* first, const WCHAR* second, DWORD printerId, DWORD jobId, DWORD flags,
                         void* context)
    {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->events_.push_back(Event{first, second, printerId, jobId, flags});
        self->changed_.notify_all();
    }
    // The events of `first` so far once their flags cover `flags` for `printerId`; a ceiling in
    // real time far above what a loaded machine needs.
    std::vector<Event> WaitFor(const std::u16string& first, DWORD printerId, DWORD flags)
    {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate runs with lock_ held, so Covered must not lock the mutex itself. One
        // matching bit ends the wait, and the tests name one flag per call. A timeout is not
        // reported: the events so far are returned, and the checks after the call have to notice
        // what is absent.
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return Covered(first, printerId) & flags; });
        return events_;
    }
    // Ors together the flags of the matching events, so their order, number and repeats do not
    // matter: a JOB_CREATE event followed by a JOB_DELETE event gives both bits. With no match the
    // result is 0.
    DWORD Covered(const std::u16string& first, DWORD printerId)
    {
        DWORD covered = 0;
        for (const Event& event : events_)
            if (event.first == first && event.printerId == printerId) covered |= event.flags;
        return covered;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The helpers reach printers through plain spooler calls rather than the CJVPM classes, so what
// those classes store is checked independently of their own reading code.
class WatchTest : public qvtest::SysRootTest {
protected:
    static bool AddPrinter(const std::u16string& name, const std::u16string& port)
    {
        qvtest::TestPrinter printer;
        printer.name = name;
        printer.port = port;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        return qvtest::AddTestPrinter(printer);
    }
    // Full access is requested because the same handle later sets data, renames, controls jobs and
    // deletes the printer. A failed open is recorded without stopping the test and gives null;
    // otherwise the caller closes the handle with ClosePrinter.
    static HANDLE Open(const std::u16string& name)
    {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, &defaults));
        return printer;
    }
    static DWORD StoredId(const std::u16string& name)
    {
        HANDLE printer = Open(name);
        // id starts at 0, so a read that writes nothing returns 0, which the tests treat as no id.
        // The value's type is fetched but not compared.
        DWORD type = 0, id = 0, needed = 0;
        GetPrinterDataExW(printer, kDataKey, u"PrinterID", &type, reinterpret_cast<LPBYTE>(&id), sizeof(id), &needed);
        ClosePrinter(printer);
        return id;
    }
    static void StoreId(const std::u16string& name, DWORD id)
    {
        HANDLE printer = Open(name);
        // REG_DWORD matters here: as PrinterKeepsItsIdAndReadsEveryLevel shows, a stored id of
        // another type is replaced instead of being read.
        EXPECT_EQ(SetPrinterDataExW(printer, kDataKey, u"PrinterID", REG_DWORD, reinterpret_cast<LPBYTE>(&id),
                                    sizeof(id)),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ClosePrinter(printer);
    }
    static void Rename(const std::u16string& from, const std::u16string& to)
    {
        HANDLE printer = Open(from);
        DWORD needed = 0;
        // The first call has no buffer and only reports the bytes needed in needed. That covers
        // the structure and the strings it points to, so sizeof(PRINTER_INFO_2W) would not be
        // enough.
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        // An ASSERT returns from the function it stands in, which therefore has to be void. A
        // failure here leaves Rename but not the calling test.
        ASSERT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &needed));
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        std::u16string name = to;
        // Level 2 writes the whole structure back, so the other fields go in as they were just
        // read and only the name differs. The field is a pointer to writable text, hence the local
        // copy, which has to live until SetPrinterW returns.
        info->pPrinterName = name.data();
        EXPECT_TRUE(SetPrinterW(printer, 2, buffer.data(), 0));
        ClosePrinter(printer);
    }
};

TEST_F(WatchTest, PrinterKeepsItsIdAndReadsEveryLevel)
{
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    {
        // Nothing is stored for the new printer yet, so the default 7 becomes its id and is
        // written to its data. The block destroys this object before StoredId reads the value
        // through a handle of its own.
        CJVPM_Printer printer(u"Card A", PRINTER_ALL_ACCESS, kDataKey, 7);
        EXPECT_TRUE(printer.isValid());
        EXPECT_EQ(printer.GetId(), 7u);
        EXPECT_EQ(std::u16string(printer.GetCachedName()), u"Card A");
        DWORD size = 0;
        EXPECT_NE(printer.GetPrinterInfo1(&size), nullptr);
        EXPECT_NE(printer.GetPrinterInfo4(nullptr), nullptr);
        EXPECT_NE(printer.GetPrinterInfo5(nullptr), nullptr);
        EXPECT_NE(printer.GetPrinterInfo8(nullptr), nullptr);
        ASSERT_NE(printer.GetPrinterInfo2(&size), nullptr);
        // The size counts the strings placed behind the structure as well, so it has to exceed the
        // bare structure.
        EXPECT_GT(size, sizeof(PRINTER_INFO_2W));
        EXPECT_NE(printer.GetPrinterInfo3(nullptr), nullptr);
        EXPECT_NE(printer.GetPrinterInfo6(nullptr), nullptr);
        EXPECT_NE(printer.GetPrinterInfo7(nullptr), nullptr);
        EXPECT_NE(printer.GetPrinterInfo9(nullptr), nullptr);
        EXPECT_EQ(printer.GetJobCount(), 0);
    }
    EXPECT_EQ(StoredId(u"Card A"), 7u);
    CJVPM_Printer again(u"Card A", PRINTER_ALL_ACCESS, kDataKey, 99);
    EXPECT_EQ(again.GetId(), 7u) << "the stored id wins over the default";

    // A stored id of another type is replaced by the default, which is written back.
    HANDLE raw = Open(u"Card A");
    // Four bytes are the character 7 and its terminator at two bytes each, the same size as a
    // DWORD, so only the type tells them apart. Read as a number they would give 0x37, or 55, and
    // neither 7 nor 12.
    EXPECT_EQ(SetPrinterDataExW(raw, kDataKey, u"PrinterID", REG_SZ, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(u"7")),
                                4),
              static_cast<DWORD>(ERROR_SUCCESS));
    ClosePrinter(raw);
    CJVPM_Printer retyped(u"Card A", PRINTER_ALL_ACCESS, kDataKey, 12);
    EXPECT_EQ(retyped.GetId(), 12u);
    EXPECT_EQ(StoredId(u"Card A"), 12u);

    Rename(u"Card A", u"Card A2");
    // GetName is asked first and the cached name after it, so the pair shows that the cache holds
    // the new name once GetName has run, not that the cache follows a rename by itself.
    EXPECT_EQ(std::u16string(retyped.GetName()), u"Card A2");
    EXPECT_EQ(std::u16string(retyped.GetCachedName()), u"Card A2");

    CJVPM_Printer missing(u"No Such Printer", PRINTER_ALL_ACCESS, kDataKey, 3);
    EXPECT_FALSE(missing.isValid());
    // The default 3 is not used for a printer that cannot be opened: the id stays 0, the same
    // value GetPrinterId gives for a name it does not know.
    EXPECT_EQ(missing.GetId(), 0u);
    EXPECT_EQ(missing.GetPrinterInfo2(nullptr), nullptr);

    // Copies share the open printer; each destructor leaves it to the last one.
    CJVPM_Printer copy(u"Card A2", PRINTER_ALL_ACCESS, nullptr, 0);
    // copy was opened without a data key and with default 0, so the id 12 read from it below can
    // only have come from retyped.
    copy = retyped;
    // The conversion to void* yields the underlying handle, so equal values mean one shared open
    // printer and not two openings of the same name.
    EXPECT_EQ(static_cast<void*>(copy), static_cast<void*>(retyped));
    CJVPM_Printer& same = copy;  // self-assignment, past the compiler's warning
    copy = same;
    EXPECT_EQ(copy.GetId(), 12u);
}

TEST_F(WatchTest, JobReaderReadsBothLevels)
{
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    HANDLE raw = Open(u"Card A");
    DOC_INFO_1W doc = {const_cast<LPWSTR>(u"Badge"), nullptr, nullptr};
    // StartDocPrinterW returns the job's id, or 0 on failure. The document stays open until the
    // end of the test, so the job is still in the queue while the reader looks it up.
    const DWORD job = StartDocPrinterW(raw, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u);
    CJVPM_Printer printer(u"Card A", PRINTER_ALL_ACCESS, nullptr, 0);
    CJVPM_PrintJob reader(printer, job);
    JOB_INFO_1W* one = reader.GetJobInfo1(nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::u16string(one->pDocument), u"Badge");
    DWORD size = 0;
    JOB_INFO_2W* two = reader.GetJobInfo2(&size);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->JobId, job);
    EXPECT_EQ(std::u16string(two->pPrinterName), u"Card A");
    EXPECT_EQ(std::u16string(two->pDriverName), std::u16string(qvtest::kDriverName));
    // The queue holds a single job, so an id 100 higher matches nothing and the reader has to
    // answer null.
    CJVPM_PrintJob unknown(printer, job + 100);
    EXPECT_EQ(unknown.GetJobInfo1(nullptr), nullptr);
    EndDocPrinter(raw);
    ClosePrinter(raw);
}

TEST_F(WatchTest, NotifierTurnsChangesIntoEventsAndRefreshesDiscardedOnes)
{
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    CJVPM_PrinterNotifier notifier(u"Card A");
    ASSERT_TRUE(notifier.isValid());
    CJV_PortableStruct items;
    // One entry goes in beforehand so that a NextEvent without a change can be told from one that
    // empties the items: m_used has to stay at this non-zero amount.
    items.Append(1, DWORD{1});
    const DWORD before = items.m_used;
    EXPECT_EQ(notifier.NextEvent(items), 0) << "no change pending";
    EXPECT_EQ(items.m_used, before) << "the items stay as they were";

    HANDLE raw = Open(u"Card A");
    DOC_INFO_1W doc = {const_cast<LPWSTR>(u"Badge"), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(raw, 1, reinterpret_cast<LPBYTE>(&doc));
    // A zero timeout only polls: the handle has to be signaled already by the new job. NextEvent
    // then takes the change, which is why the same poll further down times out.
    EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(notifier), 0), WAIT_OBJECT_0);
    ASSERT_EQ(notifier.NextEvent(items), 1);
    JV_PM_PRINTER_NOTIFY* record = notifier.BuildEventStruct(items);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->changeFlags, static_cast<DWORD>(PRINTER_CHANGE_ADD_JOB));
    EXPECT_EQ(record->jobId, job);
    ASSERT_NE(record->printerName, nullptr);
    EXPECT_EQ(std::u16string(record->printerName), u"Card A");
    // The document has not been ended yet, so the job is still spooling. The fields are read
    // before FreeEventStruct, which takes the same items the record was built from.
    EXPECT_EQ(record->jobStatus, static_cast<DWORD>(JOB_STATUS_SPOOLING));
    notifier.FreeEventStruct(items, record);
    EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(notifier), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EndDocPrinter(raw);
    // Takes whatever change ending the document raised, so that the next event covers only the
    // burst below.
    notifier.NextEvent(items);

    // More changes than the spooler keeps: the event is read again with the current values.
    std::vector<DWORD> jobs;
    // Forty jobs are added and ended with no NextEvent in between, so the changes pile up. One
    // call then has to return them as a single event whose flags combine adding and setting jobs.
    for (int i = 0; i < 40; ++i) {
        HANDLE other = Open(u"Card A");
        jobs.push_back(StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&doc)));
        EndDocPrinter(other);
        ClosePrinter(other);
    }
    ASSERT_EQ(notifier.NextEvent(items), 1);
    record = notifier.BuildEventStruct(items);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->changeFlags, static_cast<DWORD>(PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB));
    EXPECT_EQ(record->jobId, jobs.back()) << "the current jobs, the last one last";
    ASSERT_NE(record->driverName, nullptr);
    EXPECT_EQ(std::u16string(record->driverName), std::u16string(qvtest::kDriverName));
    notifier.FreeEventStruct(items, record);
    ClosePrinter(raw);

    {
        // A copy shares the notification; the last of the two closes it.
        CJVPM_PrinterNotifier copy(u"Card A");
        // copy gives up the notification it opened itself and takes on notifier's. Leaving the
        // block destroys copy first, and the isValid check after it shows that notifier keeps its
        // own.
        copy = notifier;
        EXPECT_EQ(static_cast<void*>(copy), static_cast<void*>(notifier));
        CJVPM_Printer printer(u"Card A", PRINTER_ALL_ACCESS, nullptr, 0);
        CJVPM_PrintJob reader(printer, 1);
        CJVPM_PrintJob other(printer, 2);
        // The job ids 1 and 2 are never looked up. The two readers are there to run assignment and
        // destruction on a shared printer.
        other = reader;
    }
    EXPECT_TRUE(notifier.isValid());
    CJVPM_PrinterNotifier nowhere(u"No Such Printer");
    EXPECT_FALSE(nowhere.isValid());
    EXPECT_EQ(nowhere.NextEvent(items), 0);
}

// The notifier's reading of one record, for the cases a spooler should never send.
struct RecordReader : CJVPM_PrinterNotifier {
    RecordReader() : CJVPM_PrinterNotifier(u"No Such Printer") {}
    using CJVPM_PrinterNotifier::CrackPrinterNotifyInfoData;
};

// A record is never taken for more than it holds: a DEVMODE shorter than a DEVMODEW (whoever
// takes the item for one would read past it) is dropped, a whole one is passed on, and other
// binary fields keep any length.
TEST_F(WatchTest, ADevModeRecordShorterThanItsTypeIsDropped)
{
    // Sized for the longest case, sizeof(DEVMODEW) + 8, so each length in the table stays inside
    // the buffer.
    std::vector<BYTE> bytes(sizeof(DEVMODEW) + 8, 0x5A);
    struct Case {
        const char* what;
        WORD type, field;
        DWORD length;
        bool passed;
    };
    // The cases sit on both sides of sizeof(DEVMODEW): one byte less is dropped, the exact size
    // passes, and 8 bytes more pass too. The 3-byte security descriptor passes, so the minimum
    // belongs to the DEVMODE fields and not to binary data in general.
    const Case cases[] = {
        {"printer DEVMODE of 3 bytes", PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_DEVMODE, 3, false},
        {"printer DEVMODE one byte short", PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_DEVMODE, sizeof(DEVMODEW) - 1, false},
        {"whole printer DEVMODE", PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_DEVMODE, sizeof(DEVMODEW), true},
        {"job DEVMODE of 3 bytes", JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_DEVMODE, 3, false},
        {"whole job DEVMODE with extra", JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_DEVMODE, sizeof(DEVMODEW) + 8, true},
        {"security descriptor of 3 bytes", PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_SECURITY_DESCRIPTOR, 3, true},
    };
    RecordReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PRINTER_NOTIFY_INFO_DATA data = {};
        data.Type = c.type;
        data.Field = c.field;
        data.Id = 5;
        data.NotifyData.Data.cbBuf = c.length;
        data.NotifyData.Data.pBuf = bytes.data();
        CJV_PortableStruct items, none;
        // Dropping a short field is not an error: the call returns 1 in both outcomes, and only
        // the growth of m_used tells them apart.
        ASSERT_EQ(reader.CrackPrinterNotifyInfoData(&data, items), 1);
        // The same record without bytes: what is read of it besides the field (a job's id).
        data.NotifyData.Data.cbBuf = 0;
        ASSERT_EQ(reader.CrackPrinterNotifyInfoData(&data, none), 1);
        if (c.passed) {
            // none is the baseline without field bytes. A passed field has to add at least its
            // length, with room for whatever the container stores beside it; a dropped one has to
            // add nothing.
            EXPECT_GE(items.m_used, none.m_used + c.length);
        } else {
            EXPECT_EQ(items.m_used, none.m_used);
        }
    }
}

TEST_F(WatchTest, NotificationClientsAreNotSupported)
{
    // Initialize sets sm_pThis and Destroy clears it, so the calls in between have to stay inside
    // that pair.
    CJVPM_NotifyClient::Initialize();
    ASSERT_NE(CJVPM_NotifyClient::sm_pThis, nullptr);
    EXPECT_EQ(CJVPM_NotifyClient::Register(u"client", 1, 0), nullptr);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NOT_SUPPORTED));
    DWORD a = 5, b = 6, c = 7;
    // The value 1 is a handle that no Register call returned. The three outputs have to stay as
    // they are on failure: 5 + 6 + 7 still makes 18.
    EXPECT_EQ(CJVPM_NotifyClient::GetEventInfo(reinterpret_cast<void*>(1), &a, &b, &c), 0);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_UNKNOWN_NOTIFY_CLIENT));
    EXPECT_EQ(a + b + c, 18u);
    EXPECT_EQ(CJVPM_NotifyClient::Unregister(nullptr), 0);
    CJVPM_NotifyClient::Destroy();
    EXPECT_EQ(CJVPM_NotifyClient::sm_pThis, nullptr);
}

TEST_F(WatchTest, ManagerFollowsPrintersAndJobsAndKeepsTheirIds)
{
    ASSERT_EQ(CjvPMSetupRegistry(1, kKeyName), 1);
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    Recorder recorder;
    DWORD idA = 0, idB = 0;
    {
        // The driver list is split at each bar. The matching name stands second and empty entries
        // follow it, so the match must depend neither on its position nor on a list without gaps.
        CJVPM_PrinterManager manager(u"Other|QV-4100||", kKeyName, nullptr);
        idA = manager.GetPrinterId(u"card a");
        EXPECT_EQ(idA, 1u) << "found by the initial scan, in any case";
        manager.RegisterWatchClient(u"all", u"every event", 0xFFFFFFFF);
        manager.RegisterWatchClient(u"jobs", u"job creation", RTJV_PM_NOTIFY_JOB_CREATE);
        manager.RegisterWatchClient(u"gone", u"unregistered", 0xFFFFFFFF);
        // Taken out again before watching starts, so the loop over the events below may not find a
        // single one for this client.
        manager.UnregisterWatchClient(u"gone", u"unregistered");
        ASSERT_EQ(manager.StartWatching(&Recorder::Callback, &recorder), 1);
        EXPECT_EQ(manager.StartWatching(&Recorder::Callback, &recorder), 0) << "already watching";

        ASSERT_TRUE(AddPrinter(u"Card B", u"USB002"));
        // The 2 is the expected next id after Card A's 1. GetPrinterId is asked only once the add
        // event has arrived, because before that the manager need not know the printer.
        std::vector<Event> events = recorder.WaitFor(u"all", 2, RTJV_PM_NOTIFY_PRINTER_ADD);
        idB = manager.GetPrinterId(u"Card B");
        EXPECT_EQ(idB, 2u);
        EXPECT_EQ(recorder.Covered(u"all", idB), static_cast<DWORD>(RTJV_PM_NOTIFY_PRINTER_ADD));
        EXPECT_EQ(StoredId(u"Card B"), idB) << "the id lives in the printer's own data";

        Rename(u"Card A", u"Card Renamed");
        recorder.WaitFor(u"all", idA, RTJV_PM_NOTIFY_PRINTER_RENAME);
        // The whole set is compared, so an add flag would fail here too: Card A was found by the
        // initial scan and must not be reported as added.
        EXPECT_EQ(recorder.Covered(u"all", idA),
                  static_cast<DWORD>(RTJV_PM_NOTIFY_PRINTER_RENAME | RTJV_PM_NOTIFY_PRINTER_STATUS_CHANGE));
        WCHAR name[260] = {};
        ASSERT_EQ(manager.GetPrinterName(idA, name, 260), 1);
        EXPECT_EQ(std::u16string(name), u"Card Renamed");

        HANDLE raw = Open(u"Card B");
        DOC_INFO_1W doc = {const_cast<LPWSTR>(u"Badge"), nullptr, nullptr};
        const DWORD job = StartDocPrinterW(raw, 1, reinterpret_cast<LPBYTE>(&doc));
        // Each job step waits for its event before the next one starts. Without the waits,
        // creating, pausing and deleting could be merged into one change, as the notifier test
        // shows for its burst.
        recorder.WaitFor(u"all", idB, RTJV_PM_NOTIFY_JOB_CREATE);
        EXPECT_TRUE(SetJobW(raw, job, 0, nullptr, JOB_CONTROL_PAUSE));
        recorder.WaitFor(u"all", idB, RTJV_PM_NOTIFY_JOB_STATUS_CHANGE);
        EXPECT_TRUE(SetJobW(raw, job, 0, nullptr, JOB_CONTROL_DELETE));
        events = recorder.WaitFor(u"all", idB, RTJV_PM_NOTIFY_JOB_DELETE);
        for (const Event& event : events) {
            if (event.first == u"jobs") {
                EXPECT_EQ(event.flags, static_cast<DWORD>(RTJV_PM_NOTIFY_JOB_CREATE)) << "only what its mask takes";
                EXPECT_EQ(event.jobId, job);
                EXPECT_EQ(event.second, u"job creation");
            }
            EXPECT_NE(event.first, u"gone");
        }
        // The deletion goes through the open handle, so it has to come before ClosePrinter.
        EXPECT_TRUE(DeletePrinter(raw));
        ClosePrinter(raw);
        recorder.WaitFor(u"all", idB, RTJV_PM_NOTIFY_PRINTER_DELETE);
        EXPECT_EQ(manager.EndWatching(), 1);
        EXPECT_EQ(manager.EndWatching(), 0);
        EXPECT_EQ(manager.GetPrinterName(idB, name, 260), 0) << "a deleted printer is no longer watched";
        // Id 0 belongs to no printer and carries the manager's own events. Nothing waits here, so
        // the shutdown event has to be delivered before EndWatching returns.
        EXPECT_EQ(recorder.Covered(u"all", 0), static_cast<DWORD>(RTJV_PM_NOTIFY_SHUTDOWN));
    }

    // A restart keeps the ids; a printer whose data carries another's id gets a fresh one.
    ASSERT_TRUE(AddPrinter(u"Card Z", u"USB003"));
    // Plants Card Renamed's id in a second printer, so the restarted manager finds the same id
    // twice and has to leave it with only one of them.
    StoreId(u"Card Z", idA);
    // StartWatching is not called on this manager: the scan in the constructor alone has to settle
    // the ids.
    CJVPM_PrinterManager restarted(u"QV-4100", kKeyName, nullptr);
    EXPECT_EQ(restarted.GetPrinterId(u"Card Renamed"), idA);
    const DWORD idZ = restarted.GetPrinterId(u"Card Z");
    EXPECT_NE(idZ, 0u);
    EXPECT_NE(idZ, idA);
    EXPECT_EQ(StoredId(u"Card Z"), idZ);
    // Card A had 1 and the deleted Card B had 2, so Card Z needs 3 or more. Counting up from the
    // printers that still exist would hand out 2 again.
    EXPECT_GT(idZ, idB) << "the counter never gives a value twice";

    EXPECT_EQ(CjvPMSetupRegistry(0, kKeyName), 1);
    EXPECT_EQ(CjvPMSetupRegistry(0, kKeyName), 0) << "nothing left to delete";
}

TEST_F(WatchTest, ManyPrintersAreAllWatched)
{
    // More printers than one system wait takes beside the stop event and the server: the wait
    // spreads over several.
    ASSERT_TRUE(AddPrinter(u"Card 000", u"USB001"));
    // With Card 000 this makes 63 printers. Add the stop event and the server and there are 65
    // handles, one more than the 64 a single WaitForMultipleObjects call accepts.
    for (int i = 1; i < 63; ++i) {
        // The digits are built from i / 10 and i % 10, so 62 gives Card 062, the name looked up
        // below.
        std::u16string name = u"Card 0" + std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) +
                              std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        PRINTER_INFO_2W info = {};
        info.pPrinterName = name.data();
        info.pPortName = const_cast<LPWSTR>(u"USB001");
        info.pDriverName = const_cast<LPWSTR>(qvtest::kDriverName);
        info.pPrintProcessor = const_cast<LPWSTR>(u"winprint");
        HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(added, nullptr);
        ClosePrinter(added);
    }
    CJVPM_PrinterManager manager(u"QV-4100", kKeyName, nullptr);
    const DWORD last = manager.GetPrinterId(u"Card 062");
    ASSERT_NE(last, 0u);
    Recorder recorder;
    manager.RegisterWatchClient(u"all", u"", 0xFFFFFFFF);
    ASSERT_EQ(manager.StartWatching(&Recorder::Callback, &recorder), 1);
    HANDLE raw = Open(u"Card 062");
    DOC_INFO_1W doc = {const_cast<LPWSTR>(u"Badge"), nullptr, nullptr};
    // The job goes to the printer added last, so its event shows that the watching reaches beyond
    // the first printers.
    StartDocPrinterW(raw, 1, reinterpret_cast<LPBYTE>(&doc));
    recorder.WaitFor(u"all", last, RTJV_PM_NOTIFY_JOB_CREATE);
    EXPECT_EQ(recorder.Covered(u"all", last) & RTJV_PM_NOTIFY_JOB_CREATE, static_cast<DWORD>(RTJV_PM_NOTIFY_JOB_CREATE));
    EndDocPrinter(raw);
    ClosePrinter(raw);
    EXPECT_EQ(manager.EndWatching(), 1);
}

TEST_F(WatchTest, RegistryKeyRemovalLeavesOtherKeysOfTheVendor)
{
    ASSERT_EQ(CjvPMSetupRegistry(1, kKeyName), 1);
    ASSERT_EQ(CjvPMSetupRegistry(1, u"Another"), 1);
    // The result is 1 only when the vendor key goes as well. Here the named key is deleted but
    // Another keeps the vendor key in place, so the answer is 0; removing Another then gives 1.
    EXPECT_EQ(CjvPMSetupRegistry(0, kKeyName), 0) << "the vendor key still holds another";
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Varnel Systems\\QvWatchTest", 0, KEY_READ, &key),
              ERROR_SUCCESS) << "its own key is gone all the same";
    EXPECT_EQ(CjvPMSetupRegistry(0, u"Another"), 1);
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Varnel Systems", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(WatchTest, PrintersOfOtherDriversAndConnectionsAreNotWatched)
{
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    CJVPM_PrinterManager lowerCase(u"qv-4100", kKeyName, nullptr);
    EXPECT_EQ(lowerCase.GetPrinterId(u"Card A"), 0u) << "driver names compare exactly";
    // A null driver list matches no driver, so the scan takes no printer and the lookup gives 0.
    CJVPM_PrinterManager none(nullptr, kKeyName, nullptr);
    EXPECT_EQ(none.GetPrinterId(u"Card A"), 0u);
}

TEST_F(WatchTest, ClientRequestsAreCheckedAgainstTheirLengths)
{
    ASSERT_TRUE(AddPrinter(u"Card A", u"USB001"));
    CJVPM_PrinterManager manager(u"QV-4100", kKeyName, nullptr);
    const DWORD id = manager.GetPrinterId(u"Card A");
    ASSERT_NE(id, 0u);
    {
        CJVPM_PrinterManager other(nullptr, kKeyName, nullptr);
        // other was built with a null driver list and knows no printer of its own, so the id it
        // returns can only come from the manager it now shares.
        other = manager;
        EXPECT_EQ(other.GetPrinterId(u"Card A"), id) << "a copy shares the manager";
    }

    // A request starts with its type as a DWORD and the payload follows at offset 4. The rest is
    // zero, so text placed in it is terminated as long as it does not fill its field; length has
    // to be at least 4.
    auto request = [](DWORD type, size_t length) {
        std::vector<BYTE> bytes(length, 0);
        std::memcpy(bytes.data(), &type, sizeof(type));
        return bytes;
    };
    auto putText = [](std::vector<BYTE>& bytes, size_t at, const std::u16string& text) {
        std::memcpy(bytes.data() + at, text.data(), text.size() * sizeof(char16_t));
    };
    auto byName = [&](const std::u16string& name, bool terminated) {
        // The length covers the type and two bytes per character: "Card A" with its end is 4 + 7 *
        // 2 = 18 bytes, without it 16.
        std::vector<BYTE> bytes = request(1, 4 + (name.size() + (terminated ? 1 : 0)) * 2);
        putText(bytes, 4, name);
        return bytes;
    };
    std::vector<BYTE> byId = request(4, 8);
    std::memcpy(byId.data() + 4, &id, sizeof(id));
    std::vector<BYTE> byUnknownId = request(4, 8);
    const DWORD unknown = 999;
    std::memcpy(byUnknownId.data() + 4, &unknown, sizeof(unknown));
    std::vector<BYTE> registerFull = request(2, 560);
    // The first name runs from offset 4 to 36, which is 32 bytes or 16 characters with the end.
    // These sixteen fill it completely, and the zero found at 36 already belongs to the second
    // name and does not count as its end.
    putText(registerFull, 4, u"0123456789ABCDEF");  // sixteen characters: no room for the end
    std::vector<BYTE> registerGood = request(2, 560);
    putText(registerGood, 4, u"monitor");
    putText(registerGood, 36, u"port");

    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DWORD capacity;
        int answer;
        DWORD status;
        DWORD length;
    };
    // An answer of 0 means the request or the reply buffer was refused, while 1 with
    // JVERR_UNKNOWN_PRINTER means a well-formed request that found nothing. Several lengths are
    // one below the limit: 7 for 8, 559 for 560, 1043 for 1044 and 523 for 524, the last being a
    // 4-byte status and 260 characters.
    const Case cases[] = {
        {"id by name", byName(u"CARD A", true), 8, 1, 0, 8},
        {"id of an unknown name", byName(u"Nobody", true), 8, 1, JVERR_UNKNOWN_PRINTER, 8},
        {"name without its end", byName(u"Card A", false), 8, 0, 0, 0},
        {"id reply too small", byName(u"Card A", true), 7, 0, 0, 0},
        {"too short", std::vector<BYTE>(3, 1), 8, 0, 0, 0},
        {"unknown type", request(9, 8), 600, 0, 0, 0},
        {"register", registerGood, 4, 1, 0, 4},
        {"register of 559 bytes", request(2, 559), 4, 0, 0, 0},
        {"register with an endless name", registerFull, 4, 0, 0, 0},
        {"unregister", request(3, 1044), 4, 1, 0, 4},
        {"unregister of 1043 bytes", request(3, 1043), 4, 0, 0, 0},
        {"name by id", byId, 524, 1, 0, 524},
        {"name of an unknown id", byUnknownId, 524, 1, JVERR_UNKNOWN_PRINTER, 524},
        {"name reply too small", byId, 523, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // 0xCD in the reply and 0xDEAD in the length are markers: after a refused request both
        // have to be there still.
        std::vector<BYTE> reply(600, 0xCD);
        DWORD length = 0xDEAD;
        const int answer = manager.ProcessClientMsg(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), reply.data(),
                                                    c.capacity, &length);
        EXPECT_EQ(answer, c.answer) << c.what;
        if (answer == 0) {
            EXPECT_EQ(length, 0xDEADu) << c.what;
            EXPECT_EQ(reply[0], 0xCD) << c.what << ": nothing written";
            continue;
        }
        EXPECT_EQ(length, c.length) << c.what;
        DWORD status = 0;
        std::memcpy(&status, reply.data(), sizeof(status));
        EXPECT_EQ(status, c.status) << c.what;
    }
    std::vector<BYTE> reply(600, 0xCD);
    DWORD length = 0;
    ASSERT_EQ(manager.ProcessClientMsg(byId.data(), 8, reply.data(), 524, &length), 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reply.data() + 4)), u"Card A");
    // The reply buffer is reused on purpose of the check: it still holds "Card A" from the call
    // before, so the zeros have to be written by this call.
    ASSERT_EQ(manager.ProcessClientMsg(byUnknownId.data(), 8, reply.data(), 524, &length), 1);
    for (size_t i = 4; i < 524; ++i) EXPECT_EQ(reply[i], 0) << "an unknown id's name is all zero";
    DWORD found = 0;
    std::vector<BYTE> upper = byName(u"CARD A", true);
    ASSERT_EQ(manager.ProcessClientMsg(upper.data(), static_cast<DWORD>(upper.size()), reply.data(), 8, &length), 1);
    // The id follows the 4-byte status, which fills the 8-byte reply exactly.
    std::memcpy(&found, reply.data() + 4, sizeof(found));
    EXPECT_EQ(found, id);
}

}  // namespace
