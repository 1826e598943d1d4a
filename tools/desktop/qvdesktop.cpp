// Opens one of the package's windows that live in a library on the system root QV_SYSROOT, the
// way its caller opens it, and waits until the user closes it:
//   qvdesktop install [--net [--address A.B.C.D]]
//                                     installs the package from the setup disk with its installer;
//                                     the network printer's address is 127.0.0.1 unless given
//   qvdesktop preferences [--out F]   the printing preferences (DocumentPropertiesW with a
//                                     prompt, as an application opens them); with --out, the
//                                     DEVMODE the user's OK gives back is written to F, and the
//                                     one handed in to F.in
//   qvdesktop merge --copies N --out F  (for tests) the printer's settings with N copies, merged
//                                     by the driver without a sheet, written to F
//   qvdesktop properties              the printer properties (PrinterProperties)
//   qvdesktop port                    the configuration of the printer's port (USB001 or NET001)
//   qvdesktop open | save | color     (for tests) the common dialog as the driver's pages open it,
//                                     answered on the display; prints "FILE path", "COLOR rrggbb"
//                                     or "CANCELLED"
// The windows list only loopback and qvhost0 among the machine's adapters (a QV_ADAPTERS given is
// kept), so that a printer search never broadcasts on its network, unless --machine-adapters asks
// for all of them.
// The windows appear on the X display DISPLAY names.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commdlg.h"
#include "guard.h"
#include "install.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvstart.h"
#include "qvwstr.h"
#include "windows.h"
#include "winspool.h"
#include "winuser.h"
#include "qvutf16.h"

namespace {

std::string BinFolder()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

int Usage()
{
    std::fprintf(stderr, "usage: qvdesktop install [--net [--address A.B.C.D]] | preferences [--out FILE] | merge --copies N --out FILE |"
                         " properties | port [--printing SECONDS]\n"
                         "  --machine-adapters: the windows may search every adapter of the machine (a printer search then\n"
                         "  broadcasts on its network); without it only loopback and qvhost0\n");
    return 2;
}

// The package installed by its installer from the setup disk; the control libraries the status
// monitor binds from the system folder come with it.
int Install(bool network, const std::string& address)
{
    qvprint::Installation installation;
    installation.network = network;
    unsigned parts[4] = {};
    char rest = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255) {
        std::fprintf(stderr, "qvdesktop: %s is no IPv4 address\n", address.c_str());
        return 2;
    }
    for (int i = 0; i < 4; ++i) installation.address[i] = static_cast<BYTE>(parts[i]);
    std::string error;
    if (!qvprint::InstallPackage(BinFolder(), installation, error)) {
        std::fprintf(stderr, "qvdesktop: %s\n", error.c_str());
        return 1;
    }
    qvplat::SetSystemSetting("Administrator", "1");
    return 0;
}

void WriteDevMode(const std::string& file, const std::vector<BYTE>& bytes)
{
    const auto* devmode = reinterpret_cast<const DEVMODEW*>(bytes.data());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), devmode->dmSize + devmode->dmDriverExtra);
}

// The printer's settings as an application starts from them: sized and read through the print
// system, which asks the printer's driver. Empty when the print system cannot answer.
std::vector<BYTE> PrinterSettings(HANDLE printer, LPWSTR name)
{
    const LONG size = DocumentPropertiesW(nullptr, printer, name, nullptr, nullptr, 0);
    if (size <= 0) return {};
    std::vector<BYTE> settings(static_cast<size_t>(size));
    if (DocumentPropertiesW(nullptr, printer, name, reinterpret_cast<PDEVMODEW>(settings.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK)
        return {};
    return settings;
}

// The printing preferences, opened as an application opens them: the print system's sheet with
// the driver's pages beneath it.
int Preferences(HANDLE printer, LPWSTR name, const std::string& out)
{
    std::vector<BYTE> in = PrinterSettings(printer, name);
    if (in.empty()) return 1;
    std::vector<BYTE> result(in.size());
    const LONG answer =
        DocumentPropertiesW(nullptr, printer, name, reinterpret_cast<PDEVMODEW>(result.data()),
                            reinterpret_cast<PDEVMODEW>(in.data()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER);
    if (!out.empty()) WriteDevMode(out + ".in", in);
    if (answer == IDOK && !out.empty()) WriteDevMode(out, result);
    std::printf("RESULT %d\n", static_cast<int>(answer));
    return answer == IDOK ? 0 : 3;
}

// What the driver makes of the settings the preferences start from with the public copies set
// to `copies`, merged without a sheet: the bytes a user's typing of that number into the sheet
// must give too.
int Merge(HANDLE printer, LPWSTR name, int copies, const std::string& out)
{
    std::vector<BYTE> in = PrinterSettings(printer, name);
    if (in.empty() || out.empty()) return 1;
    std::vector<BYTE> result(in.size());
    auto* given = reinterpret_cast<DEVMODEW*>(in.data());
    given->dmCopies = static_cast<short>(copies);
    given->dmFields |= DM_COPIES;
    if (DocumentPropertiesW(nullptr, printer, name, reinterpret_cast<PDEVMODEW>(result.data()), given,
                            DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
        return 1;
    WriteDevMode(out, result);
    return 0;
}

// The printer properties: the print system's sheet with the driver's device pages beneath it.
int Properties(HANDLE printer)
{
    return PrinterProperties(nullptr, printer) ? 0 : 3;
}

std::u16string PortOf(HANDLE printer)
{
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return u"USB001";
    return reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPortName;
}

// The open or save dialog with the filters the driver's pages give, or the colour dialog.
int CommonDialog(const std::string& kind)
{
    if (kind == "color") {
        CHOOSECOLORW choose = {};
        COLORREF custom[16] = {};
        choose.lStructSize = sizeof choose;
        choose.rgbResult = RGB(255, 0, 0);
        choose.lpCustColors = custom;
        choose.Flags = CC_RGBINIT;
        if (!ChooseColorW(&choose)) return std::puts("CANCELLED"), 1;
        std::printf("COLOR %02x%02x%02x\n", GetRValue(choose.rgbResult), GetGValue(choose.rgbResult), GetBValue(choose.rgbResult));
        return 0;
    }
    WCHAR file[MAX_PATH] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = u"Profile (*.qvp)\0*.qvp\0All files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = u"qvp";
    ofn.Flags = kind == "open" ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT;
    const BOOL chosen = kind == "open" ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (!chosen) return std::puts("CANCELLED"), 1;
    std::printf("FILE %s\n", qv::Utf8FromUtf16(file).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::string out, address = "127.0.0.1";
    bool network = false, machineAdapters = false;
    int copies = 1, printing = -1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--net") == 0) network = true;
        else if (std::strcmp(argv[i], "--machine-adapters") == 0) machineAdapters = true;
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) out = argv[++i];
        else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) address = argv[++i];
        else if (std::strcmp(argv[i], "--copies") == 0 && i + 1 < argc) copies = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--printing") == 0 && i + 1 < argc) printing = std::atoi(argv[++i]);
        else return Usage();
    }
    qvprint::ConfineAdapters(machineAdapters);
    if (command == "install") return Install(network, address);
    if (command == "open" || command == "save" || command == "color") return CommonDialog(command);
    // A root whose registry cannot be used holds no printer to open: said as such, not as a
    // printer never installed.
    if (!QvRootRunsPrograms()) return 5;
    std::u16string name = qvprint::kPrinterName;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &printer, &all)) {
        std::fprintf(stderr, "qvdesktop: the printer is not installed (qvdesktop install)\n");
        return 1;
    }
    int result = 2;
    if (command == "preferences") result = Preferences(printer, name.data(), out);
    else if (command == "merge") result = Merge(printer, name.data(), copies, out);
    else if (command == "properties") result = Properties(printer);
    else if (command == "port") {
        std::u16string port = PortOf(printer);
        // --printing: a job holds the port as the window opens, for SECONDS of real time (0: until
        // the window's call returns), as a printing job holds it.
        QvPortJob* job = printing >= 0 ? QvStartJobOnPort(port, name, 0, u"qvdesktop") : nullptr;
        if (printing >= 0 && job == nullptr) std::fprintf(stderr, "qvdesktop: no job holds the port\n");
        static std::atomic<QvPortJob*> held{nullptr};  // outlives a job's end still sleeping at the exit
        held = job;
        std::thread ender;
        if (job != nullptr && printing > 0) {
            ender = std::thread([printing] {
                std::this_thread::sleep_for(std::chrono::seconds(printing));
                if (QvPortJob* ending = held.exchange(nullptr)) QvEndJobOnPort(ending);
            });
        }
        result = ConfigurePortW(nullptr, nullptr, port.data()) ? 0 : 3;
        if (QvPortJob* ending = held.exchange(nullptr)) QvEndJobOnPort(ending);
        if (ender.joinable()) ender.detach();
    } else {
        Usage();
    }
    ClosePrinter(printer);
    return result;
}
