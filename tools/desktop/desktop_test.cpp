// The package's windows on a real X display, used as a person uses them: each program started
// as its own process by tools/run-desktop.sh, driven only by real X input events (xdotool, which
// speaks XTEST), and read back from the X server. Run by `bash tools/run-tests.sh desktop` under
// Xvfb; QV_DESKTOP_BUILD names the build folder and the source folder is the current one.
//
// The programs list their controls' places in a folder (QV_DESKTOP_MAP), with each window's
// snapshot beside it: the test looks there for where to click, and checks that the display shows
// exactly the snapshot's pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool ...) would bend names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

// Generous: a guard against a window that never comes on a busy machine, never a measure.
constexpr auto kPatience = std::chrono::seconds(60);

bool Until(const std::function<bool()>& done, std::chrono::seconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Control {
    std::string id, kind;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool enabled = false, checked = false, focused = false, framed = false;
    std::string text;
    int x() const { return (left + right) / 2; }
    int y() const { return (top + bottom) / 2; }
};

struct WindowMap {
    std::string file;  // the map file; the snapshot is file + ".png"
    std::string caption;
    std::vector<Control> controls;
    std::optional<Control> Find(const std::string& id, const std::string& text = "") const
    {
        for (const Control& c : controls) {
            if ((id.empty() || c.id == id) && (text.empty() || c.text == text)) return c;
        }
        return std::nullopt;
    }
};

std::vector<WindowMap> ReadMaps(const std::string& folder)
{
    std::vector<WindowMap> maps;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        WindowMap map;
        map.file = entry.path().string();
        if (!std::getline(in, map.caption)) continue;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Control c;
            std::string state;
            fields >> c.id >> c.kind >> c.left >> c.top >> c.right >> c.bottom >> state;
            c.enabled = state.find('1') != std::string::npos;
            c.checked = state.find('c') != std::string::npos;
            c.focused = state.find('f') != std::string::npos;
            c.framed = state.find('d') != std::string::npos;
            std::getline(fields, c.text);
            if (!c.text.empty() && c.text[0] == ' ') c.text.erase(0, 1);
            map.controls.push_back(c);
        }
        maps.push_back(map);
    }
    return maps;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display";
        // xdotool lets go of a key in a step after the press: descheduled for longer than the
        // server's repeat delay in between, it would press the key again and again (another
        // paste, another step). No case holds a key on purpose.
        XKeyboardState keyboard = {};
        XGetKeyboardControl(display_, &keyboard);
        repeating_ = keyboard.global_auto_repeat == AutoRepeatModeOn;
        XAutoRepeatOff(display_);
        XSync(display_, False);
        char pattern[] = "/tmp/qv-desktop-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ + "/map");
        fs::create_directories(folder_ + "/root");
    }
    void TearDown() override
    {
        for (pid_t child : children_) {
            kill(-child, SIGTERM);
            int status = 0;
            waitpid(child, &status, 0);
            // The group's other programs (a service an installation started) may still be
            // ending; one that writes as the folder goes brings part of it back.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (kill(-child, 0) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(-child, SIGKILL);
        }
        if (display_ != nullptr) {
            if (repeating_) XAutoRepeatOn(display_);
            XCloseDisplay(display_);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static std::string Build()
    {
        const char* build = std::getenv("QV_DESKTOP_BUILD");
        return build != nullptr ? build : "build";
    }
    // Starts `bash tools/run-desktop.sh ARGS` in its own process group; answers its pid.
    pid_t Open(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {"bash", "tools/run-desktop.sh", "--root", folder_ + "/root"};
        all.insert(all.end(), args.begin(), args.end());
        return Start(all, env);
    }
    // Starts a program in its own process group, its output in the program log; answers its pid.
    // The program lists only loopback and qvhost0 among the machine's adapters (a QV_ADAPTERS the
    // test was started with is kept), as every test does: the desktop stage starts this test
    // program itself, not through ctest, which would confine it.
    pid_t Start(std::vector<std::string> all, const std::vector<std::string>& env = {})
    {
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            setenv("QV_DESKTOP_MAP", (folder_ + "/map").c_str(), 1);
            setenv("QV_BUILD", Build().c_str(), 1);
            setenv("QV_ADAPTERS", "lo,qvhost0", 0);
            // "-NAME" takes NAME out of the program's environment.
            for (const std::string& e : env) {
                if (e.rfind('-', 0) == 0) unsetenv(e.c_str() + 1);
                else putenv(strdup(e.c_str()));
            }
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen((folder_ + "/program.log").c_str(), "a", stdout);
            freopen((folder_ + "/program.log").c_str(), "a", stderr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        setpgid(child, child);
        children_.push_back(child);
        return child;
    }
    // Waits for the program to end; its exit status, or -1.
    int Ended(pid_t child)
    {
        int status = -1;
        const bool ended = Until([&] { return waitpid(child, &status, WNOHANG) == child; });
        if (!ended) return -1;
        children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log()
    {
        std::ifstream in(folder_ + "/program.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The shown window with this caption, once it lists `id` (any control when empty).
    WindowMap WaitForWindow(const std::string& caption, const std::string& id = "", const std::string& text = "")
    {
        WindowMap found;
        const bool shown = Until([&] {
            for (const WindowMap& map : ReadMaps(folder_ + "/map")) {
                if (map.caption == caption && (id.empty() && text.empty() ? true : map.Find(id, text).has_value())) {
                    found = map;
                    return XWindow(caption) != 0;
                }
            }
            return false;
        });
        std::string seen;
        if (!shown) {
            for (const WindowMap& map : ReadMaps(folder_ + "/map")) {
                std::ifstream in(map.file);
                seen += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
            }
        }
        EXPECT_TRUE(shown) << "no window \"" << caption << "\" showing " << id << " " << text << " (screenshot "
                           << Screenshot("no-window") << ")\nwindows:\n" << seen << Log();
        return found;
    }
    // No window with this caption is shown any more; when one stays, what it shows and the
    // program's log say why.
    ::testing::AssertionResult Gone(const std::string& caption)
    {
        const bool gone = Until([&] {
            for (const WindowMap& map : ReadMaps(folder_ + "/map"))
                if (map.caption == caption) return false;
            return true;
        });
        if (gone) return ::testing::AssertionSuccess();
        std::string stayed;
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            if (map.caption == caption) stayed += MapText(map) + "\n";
        return ::testing::AssertionFailure() << "still shown (screenshot " << Screenshot("stayed") << "):\n"
                                             << stayed << Log();
    }
    std::optional<Control> Current(const std::string& caption, const std::string& id, const std::string& text = "")
    {
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            if (map.caption == caption) return map.Find(id, text);
        return std::nullopt;
    }

    // The map of the shown window with this caption now (empty without one).
    WindowMap ReadMapOf(const std::string& caption)
    {
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            if (map.caption == caption) return map;
        return {};
    }
    // The X window whose _NET_WM_NAME is `caption`, among the root's children; 0 without one.
    Window XWindow(const std::string& caption)
    {
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
        const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                                   &after, &data) == Success && data != nullptr) {
                if (std::string(reinterpret_cast<char*>(data), items) == caption) found = children[i];
                XFree(data);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // Real input: the pointer moved to a point of the window and clicked, keys pressed.
    void Click(const std::string& caption, int x, int y)
    {
        Window window = XWindow(caption);
        ASSERT_NE(window, 0u) << caption;
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        Run(PointerAt(rootX, rootY) + " click 1");
    }
    // The xdotool command that puts the pointer at a point of the screen. A pointer already there
    // is left alone: "mousemove --sync" waits for a motion that never comes.
    std::string PointerAt(int rootX, int rootY)
    {
        Window root = 0, child = 0;
        int x = 0, y = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask) &&
            x == rootX && y == rootY)
            return "xdotool";
        return "xdotool mousemove --sync " + std::to_string(rootX) + " " + std::to_string(rootY);
    }
    void Click(const std::string& caption, const Control& control) { Click(caption, control.x(), control.y()); }
    void Keys(const std::string& keys) { Run("xdotool key --delay 30 " + keys); }
    void Type(const std::string& text) { Run("xdotool type --delay 30 '" + text + "'"); }
    void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // The window's pixels on the server as red, green, blue bytes.
    std::vector<unsigned char> ScreenPixels(Window window, int* width, int* height)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return {};
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        *width = attributes.width;
        *height = attributes.height;
        std::vector<unsigned char> rgb;
        rgb.reserve(static_cast<size_t>(*width) * *height * 3);
        for (int y = 0; y < *height; ++y) {
            for (int x = 0; x < *width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb.push_back(static_cast<unsigned char>((pixel >> 16) & 0xFF));
                rgb.push_back(static_cast<unsigned char>((pixel >> 8) & 0xFF));
                rgb.push_back(static_cast<unsigned char>(pixel & 0xFF));
            }
        }
        XDestroyImage(image);
        return rgb;
    }
    static std::vector<unsigned char> PngPixels(const std::string& path, int* width, int* height)
    {
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
        image.format = PNG_FORMAT_RGB;
        std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
        *width = static_cast<int>(image.width);
        *height = static_cast<int>(image.height);
        return rgb;
    }
    // The display shows the window's snapshot, pixel for pixel (once both have settled).
    bool ShowsItsSnapshot(const std::string& caption)
    {
        return Until([&] {
            for (const WindowMap& map : ReadMaps(folder_ + "/map")) {
                if (map.caption != caption) continue;
                int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
                const auto snapshot = PngPixels(map.file + ".png", &w1, &h1);
                const auto screen = ScreenPixels(XWindow(caption), &w2, &h2);
                return !snapshot.empty() && w1 == w2 && h1 == h2 && snapshot == screen;
            }
            return false;
        }, std::chrono::seconds(30));
    }
    // Waits for the program's request to the window manager that `window` become an icon (the
    // root's substructure events must be selected before the click that asks for it); with
    // `takeOff`, the test then takes the window off the screen as a window manager does.
    bool BecameAnIcon(Window window, bool takeOff)
    {
        const Atom changeState = XInternAtom(display_, "WM_CHANGE_STATE", False);
        return Until([&] {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != ClientMessage || event.xclient.message_type != changeState ||
                    event.xclient.window != window || event.xclient.data.l[0] != IconicState)
                    continue;
                if (takeOff) XUnmapWindow(display_, window);
                XSync(display_, False);
                return true;
            }
            return false;
        });
    }
    // A port window shown on its version page: a click on its Property tab, timed from the click to
    // the change of the window's pixels (15 s at most, a guard only); whether they changed.
    bool ClickPropertyTab(const std::string& caption, long long* ms)
    {
        *ms = -1;
        const auto property = WaitForWindow(caption, "tab", "Property").Find("tab", "Property");
        EXPECT_TRUE(ShowsItsSnapshot(caption)) << "the version page";
        if (!property) return false;
        const Window window = XWindow(caption);
        int width = 0, height = 0;
        const std::vector<unsigned char> before = ScreenPixels(window, &width, &height);
        const auto clicked = std::chrono::steady_clock::now();
        Click(caption, *property);
        std::chrono::steady_clock::duration took{};
        bool changed = false;
        while (!changed && std::chrono::steady_clock::now() - clicked < std::chrono::seconds(15)) {
            changed = ScreenPixels(window, &width, &height) != before;
            took = std::chrono::steady_clock::now() - clicked;
            if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        *ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        return changed;
    }
    // The lines of the emulated printer's report.
    std::vector<std::string> PrinterLines()
    {
        std::ifstream in(folder_ + "/root/printer.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The program running on this case's system root whose first argument ends in `name`; 0
    // without one.
    pid_t ProcessOnRoot(const std::string& name)
    {
        const std::string root = "QV_SYSROOT=" + folder_ + "/root";
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream command(entry.path() / "cmdline"), environment(entry.path() / "environ");
            std::string first;
            std::getline(command, first, '\0');
            if (first.size() < name.size() || first.compare(first.size() - name.size(), name.size(), name) != 0) continue;
            for (std::string variable; std::getline(environment, variable, '\0');)
                if (variable == root) return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        }
        return 0;
    }
    // The ids of a process's threads now.
    static std::set<std::string> Threads(pid_t process)
    {
        std::set<std::string> threads;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", ignored))
            threads.insert(entry.path().filename().string());
        return threads;
    }
    // The whole screen as a PNG file kept after the test (the test's own folder goes); its path.
    std::string Screenshot(const std::string& name)
    {
        const std::string folder = fs::absolute(Build() + "/desktop-shots").string();
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        const std::string path = folder + "/" + name + ".png";
        const int status = std::system((Build() + "/bin/qvxshot " + path).c_str());
        return status == 0 ? path : "none: qvxshot failed";
    }
    static std::string MapText(const WindowMap& map)
    {
        std::ifstream in(map.file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The USB monitor's port window as a person meets it for the printer on the bus: the port
    // name it proposes and the printer it found are accepted with OK.
    void AcceptProposedPort(const std::string& caption, const WindowMap& window)
    {
        ASSERT_TRUE(ShowsItsSnapshot(caption)) << "the port window";
        const auto name = window.Find("1004"), printers = window.Find("1005"), ok = window.Find("1", "OK");
        ASSERT_TRUE(name && printers && ok) << MapText(window);
        EXPECT_FALSE(name->text.empty()) << "no port name proposed\n" << MapText(window);
        EXPECT_NE(printers->text.find("QV-4100"), std::string::npos) << "no printer found\n" << MapText(window);
        Click(caption, *ok);
        ASSERT_TRUE(Gone(caption)) << "the port window stayed (screenshot " << Screenshot("port-window") << ")";
    }

    Display* display_ = nullptr;
    bool repeating_ = false;  // the server's key repeat as the case found it
    std::string folder_;
    std::vector<pid_t> children_;
};

constexpr char kStatusCaption[] = "QV-4100 ステータスモニター";
constexpr char kQuestionCaption[] = "QV-4100ステータスモニター";

size_t Writes(const std::vector<std::string>& lines)
{
    // The print conditions go to the printer as one mode page of 32 bytes behind a 6-byte header.
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("\"event\":\"command\"") != std::string::npos && line.find("\"bytes\":38,") != std::string::npos;
    }));
}

// The status monitor: the print-conditions tab by a click, a value changed with the keyboard,
// "設定" pressed; Escape closes the question unanswered and nothing is written, OK writes the
// change to the printer. The display shows the window's snapshot pixel for pixel throughout.
TEST_F(Desktop, StatusMonitorWritesAPrintConditionChangedWithTheKeyboard)
{
    Open({"status"});
    WindowMap window = WaitForWindow(kStatusCaption, "tab");
    // The monitor found the printer through the control library the package installed.
    ASSERT_TRUE(Until([&] {
        auto state = Current(kStatusCaption, "1111");
        return state && state->text == "レディ";
    })) << "the printer was not found\n" << Log();
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption)) << "the status page";
    std::optional<Control> conditions;
    for (const Control& c : window.controls)
        if (c.id == "tab" && c.kind == "1") conditions = c;
    ASSERT_TRUE(conditions);
    Click(kStatusCaption, *conditions);
    ASSERT_TRUE(Until([&] { return Current(kStatusCaption, "", "設定").has_value(); })) << Log();
    window = WaitForWindow(kStatusCaption, "", "設定");
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption)) << "the print-conditions page";

    // The resin-K print mode: the first button of its pair takes the focus, the arrow chooses the
    // other ("精細"), as the keyboard does in a group of radio buttons.
    auto standard = window.Find("", "標準");
    ASSERT_TRUE(standard);
    const std::string fine = std::to_string(std::stoi(standard->id) + 1);
    Click(kStatusCaption, *standard);
    Keys("Right");
    ASSERT_TRUE(Until([&] {
        auto other = Current(kStatusCaption, fine);
        return other.has_value() && other->checked;
    }));
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption)) << "after the arrow key";

    const size_t before = Writes(PrinterLines());
    auto set = window.Find("", "設定");
    ASSERT_TRUE(set);
    Click(kStatusCaption, *set);
    WaitForWindow(kQuestionCaption, "", "プリンターの設定を変更します。");
    ASSERT_TRUE(ShowsItsSnapshot(kQuestionCaption)) << "the question";
    Keys("Escape");
    ASSERT_TRUE(Gone(kQuestionCaption));
    EXPECT_EQ(Writes(PrinterLines()), before) << "Escape answered the question";

    Click(kStatusCaption, *set);
    WindowMap question = WaitForWindow(kQuestionCaption, "", "プリンターの設定を変更します。");
    auto ok = question.Find("", "OK");
    ASSERT_TRUE(ok);
    Click(kQuestionCaption, *ok);
    ASSERT_TRUE(Gone(kQuestionCaption));
    EXPECT_TRUE(Until([&] { return Writes(PrinterLines()) == before + 1; })) << "no write after OK";

    // With no notification area on this display the program said so, once.
    const std::string log = Log();
    const std::string said = "no notification area was found";
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << log;
}

// The status monitor's caption bar: dragged, it moves the window with the pointer (and the
// window still shows its snapshot); its minimise box asks for the window to be iconified.
TEST_F(Desktop, CaptionBarMovesTheWindowAndItsMinimizeBoxIconifiesIt)
{
    Open({"status"});
    WaitForWindow(kStatusCaption, "tab");
    const Window window = XWindow(kStatusCaption);
    ASSERT_NE(window, 0u);
    auto place = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return std::make_pair(x, y);
    };
    // Named apart: clang 14 lets no lambda capture a structured binding.
    const std::pair<int, int> start = place();
    const int x0 = start.first, y0 = start.second;
    Run("xdotool mousemove --sync " + std::to_string(x0 + 60) + " " + std::to_string(y0 + 10) + " mousedown 1 mousemove --sync " +
        std::to_string(x0 + 120) + " " + std::to_string(y0 + 40) + " mousemove --sync " + std::to_string(x0 + 180) + " " +
        std::to_string(y0 + 80) + " mouseup 1");
    EXPECT_TRUE(Until([&] { return place() == std::make_pair(x0 + 120, y0 + 70); })) << place().first << "," << place().second;
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption)) << "after the move";

    // Without a window manager the request to iconify is what shows: the client message on the root.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display_, window, &attributes));
    Click(kStatusCaption, attributes.width - 39, 14);
    EXPECT_TRUE(BecameAnIcon(window, false)) << Log();
}

// The open dialog a person answers when no script does: a folder's name typed and Enter opens
// it, a file's name without its extension and Enter gives back the whole path; Escape cancels.
// The colour dialog: a swatch clicked, then OK.
TEST_F(Desktop, CommonDialogsAreAnsweredOnTheDisplay)
{
    fs::create_directories(folder_ + "/root/c/Docs/Sub");
    std::ofstream(folder_ + "/root/c/Docs/card.qvp") << "profile";
    const std::string qvdesktop = Build() + "/bin/qvdesktop";
    const std::vector<std::string> root = {"QV_SYSROOT=" + folder_ + "/root"};
    pid_t program = Start({qvdesktop, "open"}, root);
    WindowMap dialog = WaitForWindow("開く", "102");
    ASSERT_TRUE(ShowsItsSnapshot("開く"));
    Click("開く", *dialog.Find("102"));
    Type("C:\\Docs");
    Keys("Return");
    ASSERT_TRUE(Until([&] { auto folder = Current("開く", "100"); return folder && folder->text == "C:\\Docs"; })) << Log();
    Type("card");
    Keys("Return");
    ASSERT_EQ(Ended(program), 0) << Log();
    EXPECT_NE(Log().find("FILE C:\\Docs\\card.qvp"), std::string::npos) << Log();

    program = Start({qvdesktop, "save"}, root);
    WaitForWindow("名前を付けて保存", "102");
    Keys("Escape");
    EXPECT_EQ(Ended(program), 1) << Log();
    EXPECT_NE(Log().find("CANCELLED"), std::string::npos) << Log();

    program = Start({qvdesktop, "color"}, root);
    dialog = WaitForWindow("色の設定", "204");
    ASSERT_TRUE(ShowsItsSnapshot("色の設定"));
    Click("色の設定", *dialog.Find("204"));
    Click("色の設定", *dialog.Find("1", "OK"));
    ASSERT_EQ(Ended(program), 0) << Log();
    EXPECT_NE(Log().find("COLOR ffffff"), std::string::npos) << Log();
}

// Another X client of the test's own: its connection, and a thread serving it (Serve) until the
// object goes; a derived class stops the thread first thing in its destructor.
class TestClient {
public:
    virtual ~TestClient()
    {
        Stop();
        if (display_ != nullptr) XCloseDisplay(display_);
    }

protected:
    bool Open()
    {
        display_ = XOpenDisplay(nullptr);
        return display_ != nullptr;
    }
    void Begin()
    {
        XSync(display_, False);
        thread_ = std::thread([this] { Serve(); });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    virtual void Serve() = 0;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    std::atomic<bool> stop_{false};

private:
    std::thread thread_;
};

// The CLIPBOARD selection as another X client sees it: what it holds (asked as UTF8_STRING), and
// a text the test offers itself, answering requests from its own thread.
class TestClipboard : public TestClient {
public:
    bool Start()
    {
        if (!Open()) return false;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        property_ = XInternAtom(display_, "QV_TEST_PASTE", False);
        Begin();
        return true;
    }
    ~TestClipboard() override { Stop(); }
    // What the clipboard holds; nullopt when its owner gave no text.
    std::optional<std::string> Read()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            read_.reset();
            asked_ = true;
        }
        bool answered = Until([&] {
            std::lock_guard<std::mutex> hold(lock_);
            return !asked_;
        });
        std::lock_guard<std::mutex> hold(lock_);
        return answered ? read_ : std::nullopt;
    }
    // Once this returns, the test's window owns the clipboard.
    bool Offer(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            offered_ = text;
            offer_ = true;
        }
        return Until([&] {
            std::lock_guard<std::mutex> hold(lock_);
            return !offer_;
        });
    }

private:
    void Serve() override
    {
        bool waiting = false;
        while (!stop_) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (offer_) {
                    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
                    XSync(display_, False);
                    offer_ = XGetSelectionOwner(display_, clipboard_) != window_;
                }
                if (asked_ && !waiting) {
                    XConvertSelection(display_, clipboard_, utf8_, property_, window_, CurrentTime);
                    waiting = true;
                }
            }
            XFlush(display_);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                std::lock_guard<std::mutex> hold(lock_);
                if (event.type == SelectionNotify && waiting) {
                    if (event.xselection.property != None) {
                        Atom type = 0;
                        int format = 0;
                        unsigned long items = 0, after = 0;
                        unsigned char* data = nullptr;
                        if (XGetWindowProperty(display_, window_, property_, 0, 65536, True, AnyPropertyType, &type, &format,
                                               &items, &after, &data) == Success && data != nullptr) {
                            if (type == utf8_) read_ = std::string(reinterpret_cast<char*>(data), items);
                            XFree(data);
                        }
                    }
                    waiting = false;
                    asked_ = false;
                } else if (event.type == SelectionRequest) {
                    const XSelectionRequestEvent& request = event.xselectionrequest;
                    XEvent reply = {};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = request.requestor;
                    reply.xselection.selection = request.selection;
                    reply.xselection.target = request.target;
                    reply.xselection.time = request.time;
                    reply.xselection.property = None;
                    if (request.target == utf8_) {
                        XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offered_.data()), static_cast<int>(offered_.size()));
                        reply.xselection.property = request.property;
                    }
                    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
                }
            }
            pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 50);
        }
    }
    Atom clipboard_ = 0, utf8_ = 0, property_ = 0;
    std::mutex lock_;
    bool asked_ = false, offer_ = false;
    std::optional<std::string> read_;
    std::string offered_;
};

// The clipboard between programs: a name typed in the open dialog, Ctrl+C, and another client
// reads it from the CLIPBOARD selection; Ctrl+X empties the field and leaves it there; a text the
// other client offers comes in with Ctrl+V (and opens its folder with Enter).
TEST_F(Desktop, EditFieldsCopyToAndPasteFromTheClipboardOfTheDisplay)
{
    fs::create_directories(folder_ + "/root/c/Docs");
    TestClipboard clipboard;
    ASSERT_TRUE(clipboard.Start());
    const pid_t program = Start({Build() + "/bin/qvdesktop", "open"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WindowMap dialog = WaitForWindow("開く", "102");
    Click("開く", *dialog.Find("102"));
    Keys("ctrl+a");
    Type("card-one");
    Keys("ctrl+a ctrl+c");
    std::optional<std::string> held;
    EXPECT_TRUE(Until([&] { return (held = clipboard.Read()) && *held == "card-one"; })) << held.value_or("(no text)");
    Type("x");
    Keys("ctrl+a ctrl+x");
    ASSERT_TRUE(Until([&] { auto field = Current("開く", "102"); return field && field->text.empty(); })) << Log();
    EXPECT_EQ(clipboard.Read().value_or("(no text)"), "x");

    ASSERT_TRUE(clipboard.Offer("C:\\Docs"));
    Keys("ctrl+v");
    ASSERT_TRUE(Until([&] { auto field = Current("開く", "102"); return field && field->text == "C:\\Docs"; })) << Log();
    Keys("Return");
    ASSERT_TRUE(Until([&] { auto folder = Current("開く", "100"); return folder && folder->text == "C:\\Docs"; })) << Log();
    Keys("Escape");
    EXPECT_EQ(Ended(program), 1) << Log();
}

// The save dialog asks before it overwrites a file that is there; its own window, kept from
// input by the question, cannot be dragged by its caption bar meanwhile. "いいえ" leaves the dialog
// open, "はい" gives the file.
TEST_F(Desktop, SaveDialogAsksBeforeOverwritingAndStaysStillBehindItsQuestion)
{
    constexpr char kSave[] = "名前を付けて保存", kQuestion[] = "名前を付けて保存の確認";
    fs::create_directories(folder_ + "/root/c/Docs");
    std::ofstream(folder_ + "/root/c/Docs/card.qvp") << "profile";
    const pid_t program = Start({Build() + "/bin/qvdesktop", "save"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WaitForWindow(kSave, "102");
    const Window window = XWindow(kSave);
    auto place = [&] {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return std::make_pair(x, y);
    };
    auto drag = [&](int dx, int dy) {
        const auto [x, y] = place();
        Run("xdotool mousemove --sync " + std::to_string(x + 60) + " " + std::to_string(y + 10) + " mousedown 1 mousemove --sync " +
            std::to_string(x + 60 + dx / 2) + " " + std::to_string(y + 10 + dy / 2) + " mousemove --sync " +
            std::to_string(x + 60 + dx) + " " + std::to_string(y + 10 + dy) + " mouseup 1");
    };
    Type("C:\\Docs\\card");
    Keys("Return");
    WindowMap question = WaitForWindow(kQuestion, "", "C:\\Docs\\card.qvp は既に存在します。 上書きしますか?");
    ASSERT_TRUE(ShowsItsSnapshot(kQuestion)) << "the question";
    const auto before = place();
    drag(100, 60);
    auto no = question.Find("7"), yes = question.Find("6");
    ASSERT_TRUE(no && yes) << MapText(question);
    Click(kQuestion, *no);
    ASSERT_TRUE(Gone(kQuestion));
    // The dialog stayed open; dragged now that it takes input, it moves by this drag alone.
    ASSERT_TRUE(Current(kSave, "102").has_value());
    drag(40, 30);
    EXPECT_TRUE(Until([&] { return place() == std::make_pair(before.first + 40, before.second + 30); }))
        << place().first << "," << place().second << " from " << before.first << "," << before.second;

    Click(kSave, *WaitForWindow(kSave, "1").Find("1"));
    question = WaitForWindow(kQuestion, "6");
    Click(kQuestion, *question.Find("6"));
    ASSERT_EQ(Ended(program), 0) << Log();
    EXPECT_NE(Log().find("FILE C:\\Docs\\card.qvp"), std::string::npos) << Log();
}

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The printing preferences: the number of copies typed into its field, OK; the DEVMODE handed
// back is exactly the one the driver makes of that number. The print system's sheet around the
// driver's pages names the printer.
TEST_F(Desktop, PrintingPreferencesGiveBackTheTypedCopies)
{
    constexpr char kCaption[] = "QV-4100 Card Printer 印刷設定";
    const std::string out = folder_ + "/devmode.bin";
    const pid_t program = Open({"preferences"}, {"QV_DEVMODE_OUT=" + out});
    WindowMap sheet = WaitForWindow(kCaption, "3119");
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
    Click(kCaption, *sheet.Find("3119"));
    Keys("ctrl+a");
    Type("3");
    ASSERT_TRUE(Until([&] {
        auto copies = Current(kCaption, "3119");
        return copies && copies->text == "3";
    }));
    Click(kCaption, *sheet.Find("1", "OK"));
    ASSERT_EQ(Ended(program), 0) << Log();
    const std::string expected = folder_ + "/expected.bin";
    ASSERT_EQ(std::system(("QV_HEADLESS=1 QV_SYSROOT=" + folder_ + "/root " + Build() + "/bin/qvdesktop merge --copies 3 --out " +
                           expected).c_str()),
              0);
    const std::vector<char> given = FileBytes(out), wanted = FileBytes(expected);
    ASSERT_GT(given.size(), 88u);
    EXPECT_EQ(*reinterpret_cast<const short*>(given.data() + 86), 3) << "dmCopies";
    EXPECT_TRUE(given == wanted);
}

// The printer properties: the print system's sheet, named after the printer, around the driver's
// device page; Escape closes it.
TEST_F(Desktop, PrinterPropertiesShowTheDevicePageUnderThePrintersName)
{
    constexpr char kCaption[] = "QV-4100 Card Printerのプロパティ";
    const pid_t program = Open({"properties"});
    WaitForWindow(kCaption, "3600");
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
    Keys("Escape");
    ASSERT_EQ(Ended(program), 0) << Log();
}

// The installer wizard, clicked through with "次へ" to its completion page, where Enter presses
// "完了". The new port is made with the USB monitor (chosen in the list of monitors), whose own
// port window opens during the run to add it, as a person meets it: its proposal is accepted with
// OK. Any other window fails the test at once, with a screenshot.
TEST_F(Desktop, InstallerWizardRunsToCompletionWithClicks)
{
    constexpr char kCaption[] = "Installation of QV-4100 printer";
    constexpr char kPortWindow[] = "QV-4100U Port";
    const pid_t program = Open({"wizard"});
    WaitForWindow(kCaption, "12324");
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
    bool complete = false, portAdded = false, usbChosen = false;
    for (int page = 0; page < 12 && !complete; ++page) {
        WindowMap wizard;
        std::optional<WindowMap> portWindow, other;
        // A page that works (the installation's progress) has no button to press until it is done.
        const bool ready = Until([&] {
            portWindow.reset();
            for (const WindowMap& map : ReadMaps(folder_ + "/map")) {
                if (map.caption == kCaption) wizard = map;
                else if (map.caption == kPortWindow) {
                    // Taken once its printer list has been read and shows the printer.
                    if (auto list = map.Find("1005"); list && list->enabled && !list->text.empty()) portWindow = map;
                } else {
                    other = map;
                }
            }
            auto next = wizard.Find("12324"), finish = wizard.Find("12325");
            return other || portWindow || (next && next->enabled) || (finish && finish->enabled);
        });
        ASSERT_FALSE(other) << "a window the run should not open: \"" << other->caption << "\" (screenshot "
                            << Screenshot("wizard-unexpected") << ")\n" << MapText(*other) << Log();
        ASSERT_TRUE(ready) << "no way on from page " << page << " (screenshot " << Screenshot("wizard-stuck") << ")\n"
                           << Log();
        if (portWindow) {
            ASSERT_FALSE(portAdded) << "the port window opened twice (screenshot " << Screenshot("wizard-port-again") << ")";
            AcceptProposedPort(kPortWindow, *portWindow);
            portAdded = true;
            --page;
            continue;
        }
        // The page of ports: a new port, of the USB monitor.
        if (!usbChosen && wizard.Find("2122")) {
            std::optional<Control> usb;
            for (const Control& c : wizard.controls)
                if (c.id == "item" && c.text == kPortWindow) usb = c;
            ASSERT_TRUE(usb) << "no USB monitor to choose\n" << MapText(wizard);
            Click(kCaption, *usb);
            usbChosen = true;
        }
        for (const Control& c : wizard.controls)
            complete = complete || c.text.rfind("Printer installation is complete.", 0) == 0;
        auto next = wizard.Find("12324");
        if (complete || !next || !next->enabled) next = wizard.Find("12325");
        ASSERT_TRUE(next && next->enabled) << "no way on from page " << page;
        const std::string before = wizard.file;
        std::ifstream was(before);
        const std::string old((std::istreambuf_iterator<char>(was)), {});
        // 完了, the default button of the last page, is pressed with Enter.
        if (complete) {
            EXPECT_TRUE(next->framed) << "完了 is not the default button\n" << MapText(wizard);
            Keys("Return");
        } else {
            Click(kCaption, *next);
        }
        // The page changed (its controls did), the port window opened, or the wizard ended.
        ASSERT_TRUE(Until([&] {
            std::ifstream now(before);
            return !now || std::string((std::istreambuf_iterator<char>(now)), {}) != old;
        })) << "the click did nothing on page " << page << " (screenshot " << Screenshot("wizard-click") << ")";
    }
    EXPECT_TRUE(usbChosen) << "no page of ports";
    EXPECT_TRUE(portAdded) << "the port window never opened";
    EXPECT_TRUE(complete);
    EXPECT_EQ(Ended(program), 1) << Log();
    EXPECT_NE(Log().find("RESULT 1"), std::string::npos) << Log();
}

// The setup launcher's agreement (in Japanese first): its language list opens under the combo
// box with a click, as a window of its own that shows its snapshot's pixels; Escape closes the
// list and leaves the agreement open; Alt+Down opens it again and a click on "English" shows the
// agreement in English.
TEST_F(Desktop, LanguageListOfTheSetupLauncherDropsDownAndChoosesWithAClick)
{
    constexpr char kAgreement[] = "ソフトウェア使用許諾契約書";
    Open({"setup"});
    WindowMap agreement = WaitForWindow(kAgreement, "1202");
    ASSERT_TRUE(ShowsItsSnapshot(kAgreement));
    auto combo = agreement.Find("1202");
    ASSERT_TRUE(combo);
    // The combo box's place takes in the room of its list: its field is at the top.
    Click(kAgreement, combo->x(), combo->top + 8);
    WindowMap list = WaitForWindow("", "item", "English");
    ASSERT_TRUE(ShowsItsSnapshot("")) << "the open list";
    Keys("Escape");
    ASSERT_TRUE(Gone(""));
    ASSERT_TRUE(Current(kAgreement, "1202").has_value()) << "Escape closed the agreement";
    Keys("alt+Down");
    list = WaitForWindow("", "item", "English");
    Click("", *list.Find("item", "English"));
    WaitForWindow("Software License Agreement", "1202");
    EXPECT_TRUE(Gone(kAgreement));
}

// A tiny notification area of the test's own: it owns the tray selection of the screen and takes
// the icon a dock request names into its window.
class TestTray : public TestClient {
public:
    bool Start()
    {
        if (!Open()) return false;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 1000, 0, 120, 40, 0, 0, 0x404040);
        XMapWindow(display_, window_);
        char name[64];
        std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, name, False), window_, CurrentTime);
        opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
        Begin();
        return true;
    }
    ~TestTray() override { Stop(); }
    Window Icon() const { return icon_; }

private:
    void Serve() override
    {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.message_type == opcode_ && event.xclient.data.l[1] == 0) {
                    const Window icon = static_cast<Window>(event.xclient.data.l[2]);
                    XReparentWindow(display_, icon, window_, 4, 4);
                    XMapWindow(display_, icon);
                    XSync(display_, False);
                    icon_ = icon;
                }
            }
            pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 100);
        }
    }
    Atom opcode_ = 0;
    std::atomic<Window> icon_{0};
};

// The status monitor's icon docks in the notification area; a right click opens its menu, which
// shows its snapshot's pixels and closes with Escape.
TEST_F(Desktop, TrayIconMenuOpensInTheNotificationArea)
{
    TestTray tray;
    ASSERT_TRUE(tray.Start());
    Open({"status"});
    WindowMap window = WaitForWindow(kStatusCaption, "", "最小化");
    ASSERT_TRUE(Until([&] { return tray.Icon() != 0; })) << "no dock request\n" << Log();
    // The menu belongs to the monitor sent to the tray.
    Click(kStatusCaption, *window.Find("", "最小化"));
    ASSERT_TRUE(Gone(kStatusCaption));
    int x = 0, y = 0;
    Window child = 0;
    ASSERT_TRUE(Until([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, tray.Icon(), &attributes) && attributes.map_state == IsViewable;
    }));
    XTranslateCoordinates(display_, tray.Icon(), DefaultRootWindow(display_), 4, 4, &x, &y, &child);
    Run(PointerAt(x, y) + " click 3");
    WindowMap menu = WaitForWindow("", "", "開く(&O)");
    EXPECT_TRUE(menu.Find("", "バージョン情報(&A)"));
    ASSERT_TRUE(ShowsItsSnapshot(""));
    Keys("Escape");
    EXPECT_TRUE(Gone(""));
    // A double click on the icon brings the window back.
    Run(PointerAt(x, y) + " click --repeat 2 --delay 80 1");
    WaitForWindow(kStatusCaption, "tab");
    EXPECT_EQ(Log().find("no notification area"), std::string::npos) << Log();
}

// The printing preferences turn their pages with Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp
// from inside a page, as clicks on the tabs do: a page whose value is refused keeps the page and
// the focus (the person types the right value at once), then lets it go.
TEST_F(Desktop, PrintingPreferencesTurnPagesWithCtrlTabAndKeepARefusingPage)
{
    constexpr char kCaption[] = "QV-4100 Card Printer 印刷設定";
    constexpr char kCopies[] = "3119";  // on the first page
    constexpr char kFrontMode[] = "3206";  // on the second
    Open({"preferences"});
    WindowMap sheet = WaitForWindow(kCaption, kCopies);
    auto shows = [&](const char* id) { return Until([&] { return Current(kCaption, id).has_value(); }); };
    Click(kCaption, *sheet.Find(kCopies));
    Keys("ctrl+a");
    Type("0");
    Keys("ctrl+Tab");
    WaitForWindow("QV-4100 Card Printer", "", "OK");
    Keys("Return");
    ASSERT_TRUE(Gone("QV-4100 Card Printer"));
    Keys("ctrl+a");
    Type("2");
    ASSERT_TRUE(Until([&] {
        auto copies = Current(kCaption, kCopies);
        return copies && copies->text == "2";
    })) << "the focus left the refused field (screenshot " << Screenshot("preferences-refused") << ")";
    Keys("ctrl+Tab");
    EXPECT_TRUE(shows(kFrontMode)) << "Ctrl+Tab (screenshot " << Screenshot("preferences-ctrl-tab") << ")";
    Keys("ctrl+Next");
    EXPECT_TRUE(Until([&] { return !Current(kCaption, kFrontMode) && !Current(kCaption, kCopies); })) << "Ctrl+PgDn";
    Keys("ctrl+Prior");
    EXPECT_TRUE(shows(kFrontMode)) << "Ctrl+PgUp";
    Keys("ctrl+shift+Tab");
    EXPECT_TRUE(shows(kCopies)) << "Ctrl+Shift+Tab";
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
}

// The status monitor's tabs turn with Ctrl+Tab and Ctrl+Shift+Tab, and round from the first to
// the last with Ctrl+PgUp and back with Ctrl+PgDn.
TEST_F(Desktop, StatusMonitorTurnsItsTabsWithCtrlTab)
{
    Open({"status"});
    WaitForWindow(kStatusCaption, "tab");
    auto status = [&] { return Current(kStatusCaption, "1111").has_value(); };
    auto conditions = [&] { return Current(kStatusCaption, "", "設定").has_value(); };
    ASSERT_TRUE(Until(status));
    Keys("ctrl+Tab");
    EXPECT_TRUE(Until([&] { return conditions() && !status(); })) << "Ctrl+Tab (screenshot " << Screenshot("status-ctrl-tab") << ")";
    Keys("ctrl+shift+Tab");
    EXPECT_TRUE(Until([&] { return status() && !conditions(); })) << "Ctrl+Shift+Tab";
    Keys("ctrl+Prior");
    EXPECT_TRUE(Until([&] { return !status() && !conditions(); })) << "Ctrl+PgUp";
    Keys("ctrl+Next");
    EXPECT_TRUE(Until(status)) << "Ctrl+PgDn";
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption));
}

// The status monitor whose network printer went away (its emulator ended): without a printer its
// poll searches for one every two seconds, waiting up to seconds for the answers of the test's own
// network (the windows list no adapter of the machine's), on a thread of its own. Ctrl+Tab pressed while such a search is under way turns the tab on the
// screen before the search has ended (its thread still runs when the pixels change). The time
// from each key to the screen's change is printed.
TEST_F(Desktop, StatusMonitorTurnsItsTabWhileItSearchesForItsGonePrinter)
{
    Open({"--net", "status"});
    WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return Current(kStatusCaption, "1111", "レディ").has_value(); }));
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption));
    const pid_t monitor = ProcessOnRoot("QV4100StatusTool.exe");
    const pid_t printer = ProcessOnRoot("qv4100-emulator");
    ASSERT_GT(monitor, 0);
    ASSERT_GT(printer, 0);
    std::set<std::string> seen = Threads(monitor);
    ASSERT_EQ(kill(printer, SIGTERM), 0);
    ASSERT_TRUE(Until([&] { return Current(kStatusCaption, "1111", "プリンターが接続されていません。").has_value(); }))
        << "the printer's going not shown (screenshot " << Screenshot("status-printer-gone") << ")";

    const Window window = XWindow(kStatusCaption);
    int width = 0, height = 0;
    bool duringSearch = false;
    for (int press = 0; press < 6 && !duringSearch; ++press) {
        // A thread the program had not run before: the next search.
        std::string search;
        ASSERT_TRUE(Until([&] {
            for (const std::string& thread : Threads(monitor))
                if (seen.insert(thread).second) search = thread;
            return !search.empty();
        })) << "the program searched on no thread of its own";
        const std::vector<unsigned char> before = ScreenPixels(window, &width, &height);
        const auto key = std::chrono::steady_clock::now();
        Keys(press % 2 == 0 ? "ctrl+Tab" : "ctrl+shift+Tab");
        ASSERT_TRUE(Until([&] { return ScreenPixels(window, &width, &height) != before; }))
            << "the key turned no tab (screenshot " << Screenshot("status-gone-tab") << ")";
        const auto changed = std::chrono::steady_clock::now();
        duringSearch = fs::exists("/proc/" + std::to_string(monitor) + "/task/" + search);
        std::printf("Ctrl+Tab after the printer went away: the screen changed %lld ms after the key, %s\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(changed - key).count()),
                    duringSearch ? "while the search was still under way" : "after the search");
        for (const std::string& thread : Threads(monitor)) seen.insert(thread);
    }
    EXPECT_TRUE(duringSearch) << "no key turned the tab before the search it came during had ended";
}

// The status monitor whose printer keeps its replies back, as one slow to answer keeps the host
// waiting (here until the test lets them go): the poll of the known printer reads it every two
// seconds on a thread of its own, so that Ctrl+Tab pressed while such a read waits for the
// printer turns the tab on the screen before the printer has answered. The time from the key to
// the screen's change is recorded (status_held_reply_tab_ms), not bounded: the bound is the held
// reply, which the test lets go only after the screen has changed, or after 15 s, before the
// host's own wait of 20 s ends. Once the printer answers again the status tab shows it ready.
TEST_F(Desktop, StatusMonitorTurnsItsTabWhileItsPrinterHoldsItsReply)
{
    const std::string hold = folder_ + "/hold-replies";
    Open({"status"}, {"QV_PRINTER_ARGS=--hold-replies " + hold});
    WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return Current(kStatusCaption, "1111", "レディ").has_value(); }));
    std::ofstream(hold).close();
    // The printer tells of the command it keeps back: the next poll's first.
    ASSERT_TRUE(Until([&] { return fs::exists(hold + ".held"); }));
    const Window window = XWindow(kStatusCaption);
    int width = 0, height = 0;
    const std::vector<unsigned char> before = ScreenPixels(window, &width, &height);
    const auto key = std::chrono::steady_clock::now();
    Keys("ctrl+Tab");
    const bool changed =
        Until([&] { return ScreenPixels(window, &width, &height) != before; }, std::chrono::seconds(15));
    const auto at = std::chrono::steady_clock::now();
    const bool held = fs::exists(hold + ".held");
    const std::string turned = Screenshot("status-held-reply-tab");
    std::error_code ignored;
    fs::remove(hold, ignored);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - key).count();
    RecordProperty("status_held_reply_tab_ms", static_cast<int>(ms));
    std::printf("Ctrl+Tab while the printer held its reply: the screen %s %lld ms after the key, %s\n",
                changed ? "changed" : "stayed still for", ms,
                held ? "the printer still holding" : "the printer answered");
    EXPECT_TRUE(changed && held) << "the screen stayed still while the printer held its reply (screenshot " << turned
                                 << ")";
    Keys("ctrl+shift+Tab");
    EXPECT_TRUE(Until([&] { return Current(kStatusCaption, "1111", "レディ").has_value(); }))
        << "the status tab did not come back (screenshot " << Screenshot("status-held-reply-back") << ")";
}

// The status monitor whose printer keeps its replies back while a poll waits for it: "設定" on the
// print-conditions tab and "更新" on the status tab ask their question at once (the times from
// the click to the question are recorded, not bounded); answered, the window shows the wait's
// sign (the wait pointer, then a window saying what it waits for) and Escape on it ends the wait
// (recorded too) while the printer still holds, and nothing is written. Once the printer answers
// again, "設定" writes as it does with a printer that answers at once. "更新" whose own search
// waits for the printer's answer to its probe ends its wait on Escape alike.
class DesktopHeldAction : public Desktop {
protected:
    // The window of the wait's sign, known by its line (the same caption as the monitor's).
    std::optional<WindowMap> Sign()
    {
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            for (const char* line : {"プリンターの応答を待っています。", "接続しているプリンターを検索しています。"})
                if (map.Find("1300", line)) return map;
        return std::nullopt;
    }
    std::optional<Control> MonitorControl(const std::string& id, const std::string& text = "")
    {
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            if (map.caption == kStatusCaption && map.Find("tab")) return map.Find(id, text);
        return std::nullopt;
    }
    static long long Since(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    // Holds the printer's replies, clicks `button` once a poll waits (or at once, for the
    // action's own work to be held), answers the question with Enter and cancels the sign with
    // Escape; false when a step did not come.
    bool ClickWhileHeldAndCancel(const std::string& name, const std::string& button, const std::string& question,
                                 bool afterAPoll = true)
    {
        std::ofstream(hold_).close();
        if (afterAPoll && !Until([&] { return fs::exists(hold_ + ".held"); })) return false;
        auto control = MonitorControl("", button);
        if (!control) return false;
        const auto click = std::chrono::steady_clock::now();
        Click(kStatusCaption, control->x(), control->y());
        const bool asked = Until([&] { return Current(kQuestionCaption, "", question).has_value(); });
        const long long askedMs = Since(click);
        RecordProperty("status_held_" + name + "_question_ms", static_cast<int>(askedMs));
        std::printf("%s while the printer held its reply: the question %s %lld ms after the click\n", button.c_str(),
                    asked ? "came" : "had not come", askedMs);
        EXPECT_TRUE(asked) << "no question (screenshot " << Screenshot("status-held-" + name + "-question") << ")";
        if (!asked) return false;
        const auto answered = std::chrono::steady_clock::now();
        Keys("Return");
        const bool signed_ = Until([&] { return Sign().has_value(); });
        const long long signMs = Since(answered);
        RecordProperty("status_held_" + name + "_sign_ms", static_cast<int>(signMs));
        std::printf("%s: the sign of the wait %s %lld ms after Enter\n", button.c_str(), signed_ ? "came" : "had not come",
                    signMs);
        EXPECT_TRUE(signed_) << "no sign of the wait (screenshot " << Screenshot("status-held-" + name + "-sign") << ")";
        if (!signed_) return false;
        const std::string shot = Screenshot("status-held-" + name + "-sign");
        const auto key = std::chrono::steady_clock::now();
        Keys("Escape");
        const bool ended = Until([&] { return !Sign().has_value(); });
        const long long endedMs = Since(key);
        const bool held = fs::exists(hold_ + ".held");
        RecordProperty("status_held_" + name + "_cancel_ms", static_cast<int>(endedMs));
        std::printf("%s: Escape ended the wait %lld ms after the key, %s (screenshot %s)\n", button.c_str(), endedMs,
                    held ? "the printer still holding" : "the printer had answered", shot.c_str());
        EXPECT_TRUE(ended && held) << "the wait did not end while the printer held its reply (screenshot "
                                   << Screenshot("status-held-" + name + "-cancel") << ")";
        return ended;
    }
    // Lets the printer answer, and waits until the poll has read it again.
    void Release()
    {
        std::error_code ignored;
        fs::remove(hold_, ignored);
        const size_t lines = PrinterLines().size();
        EXPECT_TRUE(Until([&] { return !fs::exists(hold_ + ".held") && PrinterLines().size() > lines + 2; }));
    }
    std::string hold_;
};

TEST_F(DesktopHeldAction, StatusMonitorSetAsksAtOnceAndItsWaitEndsWithEscape)
{
    hold_ = folder_ + "/hold-replies";
    Open({"status"}, {"QV_PRINTER_ARGS=--hold-replies " + hold_});
    WindowMap window = WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return MonitorControl("1111", "レディ").has_value(); })) << Log();
    std::optional<Control> conditions;
    for (const Control& c : window.controls)
        if (c.id == "tab" && c.kind == "1") conditions = c;
    ASSERT_TRUE(conditions);
    Click(kStatusCaption, *conditions);
    ASSERT_TRUE(Until([&] { return MonitorControl("", "設定").has_value(); })) << Log();
    const size_t before = Writes(PrinterLines());
    ASSERT_TRUE(ClickWhileHeldAndCancel("set", "設定", "プリンターの設定を変更します。"));
    Release();
    EXPECT_EQ(Writes(PrinterLines()), before) << "the cancelled write reached the printer";
    EXPECT_FALSE(Current(kQuestionCaption, "", "プリンターが接続されていません。").has_value());

    // The printer answering, the same click writes.
    auto set = MonitorControl("", "設定");
    ASSERT_TRUE(set);
    Click(kStatusCaption, set->x(), set->y());
    WaitForWindow(kQuestionCaption, "", "プリンターの設定を変更します。");
    Keys("Return");
    EXPECT_TRUE(Until([&] { return Writes(PrinterLines()) == before + 1; })) << "no write after OK";
    EXPECT_FALSE(Current(kQuestionCaption, "", "プリンターが接続されていません。").has_value());
}

TEST_F(DesktopHeldAction, StatusMonitorSearchAsksAtOnceAndItsWaitEndsWithEscape)
{
    hold_ = folder_ + "/hold-replies";
    Open({"status"}, {"QV_PRINTER_ARGS=--hold-replies " + hold_});
    WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return MonitorControl("1111", "レディ").has_value(); })) << Log();
    ASSERT_TRUE(ClickWhileHeldAndCancel("search", "更新", "接続しているプリンターを検索します。"));
    Release();
    EXPECT_TRUE(Until([&] { return MonitorControl("1111", "レディ").has_value(); }))
        << "the status tab did not show the printer again (screenshot " << Screenshot("status-held-search-after") << ")";
    EXPECT_FALSE(Current(kQuestionCaption, "", "プリンターが接続されていません。").has_value());
}

// The search's own probe held (the poll asks no INQUIRY): cancelled, the printer stays listed and
// shown once the probe has been answered.
TEST_F(DesktopHeldAction, StatusMonitorSearchWaitingForItsProbeEndsWithEscape)
{
    hold_ = folder_ + "/hold-inquiry";
    Open({"status"}, {"QV_PRINTER_ARGS=--hold-inquiry " + hold_});
    WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return MonitorControl("1111", "レディ").has_value(); })) << Log();
    const auto listed = MonitorControl("1101");
    ASSERT_TRUE(listed) << Log();
    ASSERT_TRUE(ClickWhileHeldAndCancel("probe", "更新", "接続しているプリンターを検索します。", false));
    Release();
    EXPECT_TRUE(Until([&] { return !Sign().has_value() && MonitorControl("1111", "レディ").has_value(); }))
        << "the status tab did not show the printer again (screenshot " << Screenshot("status-held-probe-after") << ")";
    const auto after = MonitorControl("1101");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text, listed->text);
    EXPECT_FALSE(Current(kQuestionCaption, "", "プリンターが接続されていません。").has_value());
}

// The maintenance tab's test print goes the same way: asked at once while the printer holds its
// replies, its wait ended with Escape prints nothing; once the printer answers, the same click
// prints (the printer's diagnostic: a 6-byte command and its 10 bytes).
TEST_F(DesktopHeldAction, StatusMonitorTestPrintAsksAtOnceAndItsWaitEndsWithEscape)
{
    const auto diagnostics = [](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("\"event\":\"command\"") != std::string::npos && line.find("\"bytes\":16,") != std::string::npos;
        });
    };
    hold_ = folder_ + "/hold-replies";
    Open({"status"}, {"QV_PRINTER_ARGS=--hold-replies " + hold_});
    WaitForWindow(kStatusCaption, "tab");
    ASSERT_TRUE(Until([&] { return MonitorControl("1111", "レディ").has_value(); })) << Log();
    // The maintenance tab is the last: Ctrl+Shift+Tab comes round to it from the first.
    // It is arranged (one-sided chosen) once its refresh has read the printer.
    Keys("ctrl+shift+Tab");
    ASSERT_TRUE(Until([&] {
        const auto oneSided = MonitorControl("", "片面");
        return oneSided && oneSided->checked;
    })) << Log();
    const auto before = diagnostics(PrinterLines());
    ASSERT_TRUE(ClickWhileHeldAndCancel("test_print", "実行", "テスト印刷を開始します。"));
    Release();
    EXPECT_EQ(diagnostics(PrinterLines()), before) << "the cancelled test print reached the printer";

    auto run = MonitorControl("", "実行");
    ASSERT_TRUE(run);
    Click(kStatusCaption, run->x(), run->y());
    WaitForWindow(kQuestionCaption, "", "テスト印刷を開始します。");
    Keys("Return");
    EXPECT_TRUE(Until([&] { return diagnostics(PrinterLines()) == before + 1; })) << "no test print after OK";
    EXPECT_FALSE(Current(kQuestionCaption, "", "プリンターが接続されていません。").has_value());
}

// The installer on a machine that has the package already: on the page of ports a click on the
// existing port chooses "Use the existing port:" (the list tells the page it took the focus), and
// the installation then runs on that port without making a new one (no port window opens).
TEST_F(Desktop, InstallerUsesTheExistingPortClickedInItsList)
{
    constexpr char kCaption[] = "Installation of QV-4100 printer";
    ASSERT_EQ(std::system(("QV_HEADLESS=1 QV_SYSROOT=" + folder_ + "/root " + Build() + "/bin/qvdesktop install").c_str()), 0);
    const pid_t program = Open({"wizard"});
    WindowMap wizard = WaitForWindow(kCaption, "12324");
    // A page is known by its controls: a page whose texts or states change after it is shown is
    // still the same page, and taking it for the next one would send a second Next after the first.
    auto page = [](const WindowMap& map) {
        std::vector<std::string> ids;
        for (const Control& c : map.controls)
            if (c.id != "item" && c.id != "2" && c.id != "12323" && c.id != "12324" && c.id != "12325") ids.push_back(c.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    for (int step = 0; step < 6 && !wizard.Find("2120"); ++step) {
        const std::vector<std::string> shown = page(wizard);
        ASSERT_TRUE(Until([&] {
            auto next = Current(kCaption, "12324");
            return next && next->enabled;
        })) << "no way on (screenshot " << Screenshot("existing-port-next") << ")";
        Click(kCaption, *wizard.Find("12324"));
        ASSERT_TRUE(Until([&] {
            for (const WindowMap& map : ReadMaps(folder_ + "/map"))
                if (map.caption == kCaption && page(map) != shown) return wizard = map, true;
            return false;
        })) << "the click did nothing (screenshot " << Screenshot("existing-port-next") << ")";
    }
    auto existing = wizard.Find("item", "USB001");
    ASSERT_TRUE(existing) << "no existing port listed\n" << MapText(wizard);
    Click(kCaption, *existing);
    ASSERT_TRUE(Until([&] {
        auto use = Current(kCaption, "2119"), create = Current(kCaption, "2121");
        return use && use->checked && create && !create->checked;
    })) << "the click left \"Create a new port\" chosen (screenshot " << Screenshot("existing-port-click") << ")";
    Click(kCaption, *wizard.Find("12324"));
    wizard = WaitForWindow(kCaption, "2124");
    Click(kCaption, *wizard.Find("12325"));
    bool complete = false;
    ASSERT_TRUE(Until([&] {
        for (const WindowMap& map : ReadMaps(folder_ + "/map")) {
            if (map.caption != kCaption) return true;  // a port window, a question: not expected
            for (const Control& c : map.controls) complete = complete || c.text.rfind("Printer installation is complete.", 0) == 0;
        }
        return complete;
    }));
    for (const WindowMap& map : ReadMaps(folder_ + "/map"))
        ASSERT_EQ(map.caption, kCaption) << "a window the run should not open (screenshot " << Screenshot("existing-port-other")
                                         << ")\n" << MapText(map);
    Click(kCaption, *Current(kCaption, "12325"));
    EXPECT_EQ(Ended(program), 1) << Log();
}

// The colour correction's sliders under the mouse: the thumb dragged to the right raises the
// value its field shows, a click on the channel left of the thumb lowers it by a page (10).
TEST_F(Desktop, ColourCorrectionSlidersFollowTheMouse)
{
    constexpr char kCaption[] = "QV-4100 Card Printer 印刷設定";
    constexpr char kColour[] = "色補正";
    Open({"preferences"});
    WindowMap sheet = WaitForWindow(kCaption, "tab");
    Click(kCaption, *sheet.Find("tab", "印刷"));
    ASSERT_TRUE(Until([&] { return Current(kCaption, "3230").has_value(); }));
    Click(kCaption, *Current(kCaption, "3230"));  // 色補正を有効にする
    ASSERT_TRUE(Until([&] {
        auto set = Current(kCaption, "3231");
        return set && set->enabled;
    }));
    Click(kCaption, *Current(kCaption, "3231"));
    WindowMap colour = WaitForWindow(kColour, "4204");
    auto value = [&] {
        auto field = Current(kColour, "4203");
        return field && !field->text.empty() ? std::stoi(field->text) : -1000;
    };
    ASSERT_EQ(value(), 0);
    ASSERT_TRUE(ShowsItsSnapshot(kColour));
    // At 0 of -100..100 the thumb (8 pixels) stands at the middle of the channel's travel.
    const Control bar = *colour.Find("4204");
    const int thumb = bar.left + (bar.right - bar.left - 4) / 2 + 4;
    const Window window = XWindow(kColour);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), thumb, bar.y(), &x, &y, &child);
    // Each step of the drag is waited for on its own: a value read while motions are still on
    // their way is not the one the thumb ends at.
    Run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove --sync " +
        std::to_string(x + 20) + " " + std::to_string(y));
    ASSERT_TRUE(Until([&] { return value() > 0; })) << "the drag (screenshot " << Screenshot("colour-drag") << ")";
    const int halfway = value();
    Run("xdotool mousemove --sync " + std::to_string(x + 50) + " " + std::to_string(y) + " mouseup 1");
    ASSERT_TRUE(Until([&] { return value() > halfway; })) << "the drag on (screenshot " << Screenshot("colour-drag-on") << ")";
    const int dragged = value();
    Click(kColour, bar.left + 4, bar.y());
    EXPECT_TRUE(Until([&] { return value() == dragged - 10; })) << value() << " (screenshot " << Screenshot("colour-page") << ")";
}

// The number of copies with its up-down: the field's Up and Down keys step it, and the up arrow
// held goes on counting until it is let go.
TEST_F(Desktop, CopiesStepWithTheArrowKeysAndAHeldArrowButton)
{
    constexpr char kCaption[] = "QV-4100 Card Printer 印刷設定";
    Open({"preferences"});
    WindowMap sheet = WaitForWindow(kCaption, "3120");
    auto copies = [&] {
        auto field = Current(kCaption, "3119");
        return field && !field->text.empty() ? std::stoi(field->text) : -1;
    };
    ASSERT_EQ(copies(), 1);
    Click(kCaption, *sheet.Find("3119"));
    Keys("Up Up Up Down");
    EXPECT_TRUE(Until([&] { return copies() == 3; })) << copies() << " (screenshot " << Screenshot("copies-keys") << ")";
    const Control spin = *sheet.Find("3120");
    const Window window = XWindow(kCaption);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), spin.x(), spin.top + 3, &x, &y, &child);
    Run(PointerAt(x, y) + " mousedown 1");
    const bool counted = Until([&] { return copies() >= 12; });
    Run("xdotool mouseup 1");
    EXPECT_TRUE(counted) << copies() << " (screenshot " << Screenshot("copies-held") << ")";
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
}

// A label changed by a worker thread while the window's own thread paints is painted with its
// new text: the change arrives as a message sent to a thread that is busy, and the thread paints
// what it changed before it goes to sleep.
TEST_F(Desktop, TextChangedByAWorkerWhileTheWindowPaintsIsPainted)
{
    Start({Build() + "/bin/qvuiprobe", "worker-text"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WaitForWindow("worker text", "100");
    ASSERT_TRUE(Until([&] {
        auto label = Current("worker text", "100");
        return label && label->text == "after";
    })) << "the new text was not painted (screenshot " << Screenshot("worker-text") << ")\n" << Log();
    EXPECT_TRUE(ShowsItsSnapshot("worker text"));
}

// An owner of the CLIPBOARD selection that answers as a slow or a big client does: Late keeps the
// first request unanswered until a second one comes, then answers the first with `late` (and
// waits until the requestor took it off its window) before it answers the second with `text`;
// Pieces sends `text` in pieces of three bytes (INCR), each once the requestor took the last one.
class AwkwardClipboardOwner : public TestClient {
public:
    enum class Way { Late, Pieces };
    bool Start(Way way, const std::string& late, const std::string& text)
    {
        if (!Open()) return false;
        way_ = way;
        late_ = late;
        text_ = text;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        incr_ = XInternAtom(display_, "INCR", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        if (XGetSelectionOwner(display_, clipboard_) != window_) return false;
        Begin();
        return true;
    }
    ~AwkwardClipboardOwner() override { Stop(); }
    int Requests() const { return requests_; }

private:
    void Reply(const XSelectionRequestEvent& request, Atom property)
    {
        XEvent reply = {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = property;
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }
    void Put(const XSelectionRequestEvent& request, Atom type, int format, const void* data, int count)
    {
        XChangeProperty(display_, request.requestor, request.property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), count);
    }
    // Waits (a while at most) until the requestor takes `property` off its window.
    bool Taken(::Window requestor, Atom property)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == PropertyNotify && event.xproperty.window == requestor && event.xproperty.atom == property &&
                    event.xproperty.state == PropertyDelete)
                    return true;
                if (event.type == SelectionRequest) pending_.push_back(event.xselectionrequest);
            }
            pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 20);
        }
        return false;
    }
    void Answer(const XSelectionRequestEvent& request)
    {
        if (request.target != utf8_) {
            Reply(request, None);
            return;
        }
        ++requests_;
        if (way_ == Way::Late) {
            if (!first_) {
                first_ = request;
                return;
            }
            XSelectInput(display_, request.requestor, PropertyChangeMask);
            Put(*first_, utf8_, 8, late_.data(), static_cast<int>(late_.size()));
            Reply(*first_, first_->property);
            Taken(first_->requestor, first_->property);
            Put(request, utf8_, 8, text_.data(), static_cast<int>(text_.size()));
            Reply(request, request.property);
            return;
        }
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(text_.size());
        Put(request, incr_, 32, &size, 1);
        Reply(request, request.property);
        // Ended by an empty piece.
        for (size_t at = 0; !stop_; at += 3) {
            if (!Taken(request.requestor, request.property)) return;
            const std::string piece = text_.substr(std::min(at, text_.size()), 3);
            Put(request, utf8_, 8, piece.data(), static_cast<int>(piece.size()));
            XFlush(display_);
            if (piece.empty()) return;
        }
    }
    void Serve() override
    {
        while (!stop_) {
            while (!pending_.empty()) {
                const XSelectionRequestEvent request = pending_.front();
                pending_.erase(pending_.begin());
                Answer(request);
            }
            while (XPending(display_) > 0 && pending_.empty()) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) pending_.push_back(event.xselectionrequest);
            }
            pollfd fd = {ConnectionNumber(display_), POLLIN, 0};
            if (pending_.empty()) poll(&fd, 1, 50);
        }
    }
    Way way_ = Way::Late;
    std::string late_, text_;
    Atom clipboard_ = 0, utf8_ = 0, incr_ = 0;
    std::optional<XSelectionRequestEvent> first_;
    std::vector<XSelectionRequestEvent> pending_;
    std::atomic<int> requests_{0};
};

// A paste whose owner answers only after the program stopped waiting does not answer the next
// paste: that one gets its own text. A text the owner sends in pieces comes in whole, and the
// paste after it gets its own text.
TEST_F(Desktop, APasteTakesOnlyTheAnswerToItsOwnRequest)
{
    fs::create_directories(folder_ + "/root/c/Docs");
    const pid_t program = Start({Build() + "/bin/qvdesktop", "open"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WindowMap dialog = WaitForWindow("開く", "102");
    Click("開く", *dialog.Find("102"));
    auto field = [&] {
        auto now = Current("開く", "102");
        return now ? now->text : std::string("(none)");
    };
    {
        AwkwardClipboardOwner owner;
        ASSERT_TRUE(owner.Start(AwkwardClipboardOwner::Way::Late, "OLD", "NEW"));
        Keys("ctrl+v");
        ASSERT_TRUE(Until([&] { return owner.Requests() == 1; })) << Log();
        // The second paste waits behind the first, which gives up on its owner.
        Keys("ctrl+v");
        ASSERT_TRUE(Until([&] { return owner.Requests() == 2; })) << Log();
        EXPECT_TRUE(Until([&] { return field() == "NEW"; })) << field();
    }
    {
        AwkwardClipboardOwner owner;
        ASSERT_TRUE(owner.Start(AwkwardClipboardOwner::Way::Pieces, "", "C:\\Docs\\in-pieces"));
        Keys("ctrl+a ctrl+v");
        EXPECT_TRUE(Until([&] { return field() == "C:\\Docs\\in-pieces"; })) << field();
    }
    TestClipboard clipboard;
    ASSERT_TRUE(clipboard.Start());
    ASSERT_TRUE(clipboard.Offer("C:\\Docs"));
    Keys("ctrl+a ctrl+v");
    EXPECT_TRUE(Until([&] { return field() == "C:\\Docs"; })) << field();
    Keys("Escape");
    EXPECT_EQ(Ended(program), 1) << Log();
}

// The caption bar of the window that has the keyboard is drawn active, the others' inactive: a
// message box's owner is drawn inactive behind it, and the box itself once another client's
// window takes the keyboard.
TEST_F(Desktop, OnlyTheWindowWithTheKeyboardHasAnActiveCaption)
{
    Start({Build() + "/bin/qvuiprobe", "message", "question"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WaitForWindow("probe", "1");
    ASSERT_TRUE(ShowsItsSnapshot("probe"));
    // The owner's caption bar, which the box does not cover.
    auto caption = [&](const std::string& window) {
        int width = 0, height = 0;
        const auto pixels = ScreenPixels(XWindow(window), &width, &height);
        // Right of the caption's text, left of the close box.
        const size_t at = (static_cast<size_t>(5) * width + static_cast<size_t>(std::max(0, width - 40))) * 3;
        return pixels.size() > at + 2 ? (pixels[at] << 16 | pixels[at + 1] << 8 | pixels[at + 2]) : -1;
    };
    const int active = caption("probe"), inactive = caption("owner");
    EXPECT_NE(active, inactive);
    // Another client's window takes the keyboard, as a window manager gives it on a click.
    const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 700, 100, 100, 0, 0, 0xFFFFFF);
    XMapWindow(display_, other);
    XSync(display_, False);
    ASSERT_TRUE(Until([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, other, &attributes) && attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display_, other, RevertToParent, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(Until([&] { return caption("probe") == inactive; })) << "the box's caption stayed active (screenshot "
                                                                      << Screenshot("caption") << ")";
    XDestroyWindow(display_, other);
    XSync(display_, False);
}

// The open dialog and a name that is not there: a message box says so as the system's own does
// (the name, file not found, check the name), and Enter on it leaves the dialog open for another
// name, which it then gives back.
TEST_F(Desktop, OpenDialogTellsAMissingFileAndStaysOpen)
{
    fs::create_directories(folder_ + "/root/c/Docs");
    std::ofstream(folder_ + "/root/c/Docs/card.qvp") << "profile";
    const pid_t program = Start({Build() + "/bin/qvdesktop", "open"}, {"QV_SYSROOT=" + folder_ + "/root"});
    WindowMap dialog = WaitForWindow("開く", "102");
    Click("開く", *dialog.Find("102"));
    Type("C:\\Docs\\missing");
    Keys("Return");
    const std::string said = "C:\\Docs\\missing.qvp ファイルが見つかりません。 ファイル名を確認して再実行してください。";
    auto shown = [&] {
        for (const WindowMap& map : ReadMaps(folder_ + "/map"))
            if (map.caption == "開く" && map.Find("", said)) return true;
        return false;
    };
    ASSERT_TRUE(Until(shown)) << "no message (screenshot " << Screenshot("open-missing") << ")\n" << Log();
    Keys("Return");
    ASSERT_TRUE(Until([&] { return !shown(); })) << Log();
    dialog = WaitForWindow("開く", "102");
    Click("開く", *dialog.Find("102"));
    Keys("ctrl+a");
    Type("C:\\Docs\\card");
    Keys("Return");
    ASSERT_EQ(Ended(program), 0) << Log();
    EXPECT_NE(Log().find("FILE C:\\Docs\\card.qvp"), std::string::npos) << Log();
}

// Without a notification area "最小化" makes the status monitor an icon (a window manager, played
// here by the test, takes it off the screen) instead of hiding it for good, and starting the
// program again brings the running window back. Closed with its close box and "はい", it keeps its
// settings beside its installed program in the system root, never in the build.
TEST_F(Desktop, WithoutANotificationAreaTheMonitorBecomesAnIconAndASecondStartBringsItBack)
{
    const std::string built = Build() + "/bin/QV4100StatusTool.ini";
    std::error_code none;
    const auto builtBefore = fs::last_write_time(built, none);
    const pid_t program = Open({"status"});
    const WindowMap window = WaitForWindow(kStatusCaption, "", "最小化");
    const Window shown = XWindow(kStatusCaption);
    ASSERT_NE(shown, 0u);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    Click(kStatusCaption, *window.Find("", "最小化"));
    ASSERT_TRUE(BecameAnIcon(shown, true)) << "no request to become an icon (screenshot " << Screenshot("monitor-minimised") << ")\n" << Log();
    ASSERT_TRUE(Until([&] { return XWindow(kStatusCaption) == 0; }));

    // The second copy, started as the first one was (from the root, where it is installed).
    const std::string installed = folder_ + "/root/c/Program Files/QV-4100/StatusMonitor/QV4100StatusTool.exe";
    const pid_t second = Start({installed}, {"QV_SYSROOT=" + folder_ + "/root",
                                             "LD_LIBRARY_PATH=" + fs::absolute(Build() + "/bin").string()});
    EXPECT_EQ(Ended(second), 0) << Log();
    ASSERT_TRUE(Until([&] { return XWindow(kStatusCaption) == shown; }))
        << "the running window stayed away (screenshot " << Screenshot("monitor-second-start") << ")\n" << Log();
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption)) << "the window brought back";

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display_, shown, &attributes));
    Click(kStatusCaption, attributes.width - 14, 14);
    const WindowMap question = WaitForWindow(kQuestionCaption, "", "プログラムを終了します。");
    Click(kQuestionCaption, *question.Find("6"));
    EXPECT_EQ(Ended(program), 0) << Log();
    EXPECT_TRUE(fs::exists(folder_ + "/root/c/Program Files/QV-4100/StatusMonitor/QV4100StatusTool.ini"));
    EXPECT_EQ(fs::last_write_time(built, none), builtBefore) << built << " was written";
}

// The TCP/IP port window waits on the network (discovery at the first showing of its page, the
// printer's units at OK) without freezing: typing in the page during the wait at OK, for an
// address nobody answers, shows at once, while the window still waits (a minute, for a reply that
// never comes: the test does not wait it out). The printer's own network needs root rights
// (run-desktop.sh --net).
TEST_F(Desktop, PortWindowTakesTypingWhileItWaitsForAnUnreachablePrinter)
{
    if (geteuid() != 0) GTEST_SKIP() << "the printer's own network needs root rights";
    constexpr char kCaption[] = "QV-4100N Port";
    Open({"--net", "port"});
    WindowMap sheet = WaitForWindow(kCaption, "tab");
    std::optional<Control> property;
    for (const Control& c : sheet.controls)
        if (c.id == "tab" && c.text == "Property") property = c;
    ASSERT_TRUE(property);
    Click(kCaption, *property);
    sheet = WaitForWindow(kCaption, "1005", "QV-4100 [10.77.0.2]");
    const auto printers = sheet.Find("1005");
    ASSERT_TRUE(printers);
    const int fieldX = printers->left + 30, fieldY = printers->top + 10;
    Click(kCaption, fieldX, fieldY);
    Keys("ctrl+a");
    Type("10.77.0.9");
    Click(kCaption, *sheet.Find("1", "OK"));
    Click(kCaption, fieldX, fieldY);
    Keys("End");
    Type("7");
    bool typedWhileWaiting = false;
    EXPECT_TRUE(Until([&] {
        const auto field = Current(kCaption, "1005");
        typedWhileWaiting = typedWhileWaiting || (field && field->text == "10.77.0.97");
        return typedWhileWaiting || !field;
    }));
    EXPECT_TRUE(typedWhileWaiting) << "the window took no input while it waited (screenshot "
                                   << Screenshot("port-waiting") << ")\n" << Log();
}

// The USB port window's Property page, first shown, reads the bus apart from the window: a click
// on its tab changes the screen while the printer still keeps its INQUIRY answer back (held until
// the test lets it go), and once the answer comes the page shows the printer. The time from the
// click to the screen's change is recorded (property_page_ms), not bounded: the bound is the held
// answer, which the test lets go only after the page is on the screen, or after 15 s, before the
// host's own wait of 20 s ends.
TEST_F(Desktop, UsbPortPropertyPageShowsWhileThePrinterIsSlowToAnswer)
{
    constexpr char kCaption[] = "QV-4100U Port";
    const std::string hold = folder_ + "/hold-inquiry";
    std::ofstream(hold).close();
    const pid_t program = Open({"port"}, {"QV_PRINTER_ARGS=--hold-inquiry " + hold});
    long long ms = 0;
    const bool changed = ClickPropertyTab(kCaption, &ms);
    const bool painted = changed && WaitForWindow(kCaption, "1005").Find("1005").has_value();
    const std::string reading = Screenshot("usb-port-property-reading");
    std::error_code ignored;
    fs::remove(hold, ignored);
    RecordProperty("property_page_ms", static_cast<int>(ms));
    std::printf("the screen %s %lld ms after the click on Property (screenshot %s)\n", changed ? "changed" : "stayed still for",
                ms, reading.c_str());
    EXPECT_TRUE(painted) << "the screen stayed still while the printer held its answer (screenshot " << reading << ")\n"
                         << Log();
    ASSERT_TRUE(Until([&] {
        const auto list = Current(kCaption, "1005");
        return list && list->enabled && list->text.find("QV-4100") != std::string::npos;
    })) << "the printer list never showed the printer (screenshot " << Screenshot("usb-port-property-filled") << ")\n"
        << MapText(ReadMapOf(kCaption)) << Log();
    Screenshot("usb-port-property-filled");
    Click(kCaption, *ReadMapOf(kCaption).Find("2"));
    ASSERT_TRUE(Gone(kCaption));
    EXPECT_EQ(Ended(program), 0) << Log();
}

// The USB port window's OK reads the chosen printer's units apart from the window: with the
// printer holding its replies (until the test lets them go), Enter puts the line saying what the
// window waits for on the screen, a Tab moves the focus, and a click on Cancel closes the window
// while the reply is still held; the program then ends as after any cancel. The times from Enter
// to the line and from the click to the window's end are recorded, not bounded.
TEST_F(Desktop, UsbPortOkWaitsForTheHeldPrinterAndCancelEndsTheWait)
{
    constexpr char kCaption[] = "QV-4100U Port", kWaitLine[] = "Waiting for the printer to answer...";
    const std::string hold = folder_ + "/hold-replies";
    const pid_t program = Open({"port"}, {"QV_PRINTER_ARGS=--hold-replies " + hold});
    long long ms = 0;
    ASSERT_TRUE(ClickPropertyTab(kCaption, &ms));
    ASSERT_TRUE(Until([&] {
        const auto list = Current(kCaption, "1005");
        return list && list->enabled && list->text.find("QV-4100") != std::string::npos;
    })) << MapText(ReadMapOf(kCaption)) << Log();
    std::ofstream(hold).close();
    const auto pressed = std::chrono::steady_clock::now();
    Keys("Return");
    const bool lined = Until([&] { return Current(kCaption, "1010", kWaitLine).has_value(); });
    const long long toLine = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
    const bool holding = fs::exists(hold + ".held");
    const std::string waiting = Screenshot("usb-port-ok-waiting");
    RecordProperty("enter_to_wait_line_ms", static_cast<int>(toLine));
    EXPECT_TRUE(lined && holding) << "no wait line while the printer held its reply (screenshot " << waiting << ")\n"
                                  << MapText(ReadMapOf(kCaption)) << Log();
    const auto focusedId = [&] {
        for (const Control& c : ReadMapOf(kCaption).controls)
            if (c.focused) return c.id;
        return std::string();
    };
    const std::string before = focusedId();
    Keys("Tab");
    EXPECT_TRUE(Until([&] { return focusedId() != before; })) << "the Tab was not taken during the wait\n" << Log();
    const auto cancel = ReadMapOf(kCaption).Find("2");
    ASSERT_TRUE(cancel);
    const auto clicked = std::chrono::steady_clock::now();
    Click(kCaption, *cancel);
    const bool gone = static_cast<bool>(Gone(kCaption));
    const long long toGone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked).count();
    RecordProperty("cancel_to_gone_ms", static_cast<int>(toGone));
    EXPECT_TRUE(gone && fs::exists(hold + ".held")) << "the window stayed until the printer answered\n" << Log();
    std::printf("the wait line showed %lld ms after Enter (screenshot %s); the window went %lld ms after the click on Cancel\n",
                toLine, waiting.c_str(), toGone);
    std::error_code ignored;
    fs::remove(hold, ignored);
    EXPECT_EQ(Ended(program), 0) << Log();
}

// The port window of a port that a job holds (until the window's call returns) waits for the port
// apart from the calling program: a window saying what it waits for comes on the screen, and a
// click on its Cancel ends the wait while the job still holds the port; the program ends as after
// any cancel. The time from the click to the window's end is recorded, not bounded.
TEST_F(Desktop, PortWindowOfAPrintingPortShowsItsWaitAndCancelEndsIt)
{
    constexpr char kCaption[] = "QV-4100U Port", kWaitText[] = "The port is printing. Waiting for the job to end...";
    const pid_t program = Open({"port"}, {"QV_WINDOW_ARGS=--printing 0"});
    const bool shown = Until([&] { return Current(kCaption, "1010", kWaitText).has_value(); });
    const std::string waiting = Screenshot("usb-port-printing-waiting");
    ASSERT_TRUE(shown) << "no window said that the port window waits for the printing port (screenshot " << waiting << ")\n"
                       << Log();
    const auto cancel = ReadMapOf(kCaption).Find("2");
    ASSERT_TRUE(cancel);
    const auto clicked = std::chrono::steady_clock::now();
    Click(kCaption, *cancel);
    const bool gone = static_cast<bool>(Gone(kCaption));
    const long long toGone = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked).count();
    RecordProperty("cancel_to_gone_ms", static_cast<int>(toGone));
    EXPECT_TRUE(gone) << "the wait window stayed after its Cancel\n" << Log();
    std::printf("the wait window showed (screenshot %s); it went %lld ms after the click on Cancel\n", waiting.c_str(), toGone);
    EXPECT_EQ(Ended(program), 0) << Log();
}

// The TCP/IP port window's Property page, first shown, finds its printers apart from the window:
// discovery listens a second and a half at least (longer when a printer answers late), and the
// page used to appear only after it. A click on the tab puts the page on the screen while discovery is still under way (the map
// written after a repaint shows Find greyed, as it is only until discovery reports), and the page
// then lists the printer. The time from the click to the screen's change is recorded
// (property_page_ms), not bounded. The printer's own network needs root rights.
TEST_F(Desktop, TcpipPortPropertyPageShowsWhileItFindsItsPrinter)
{
    if (geteuid() != 0) GTEST_SKIP() << "the printer's own network needs root rights";
    constexpr char kCaption[] = "QV-4100N Port";
    const pid_t program = Open({"--net", "port"});
    long long ms = 0;
    const bool changed = ClickPropertyTab(kCaption, &ms);
    RecordProperty("property_page_ms", static_cast<int>(ms));
    bool finding = false;
    Until([&] {
        const auto find = Current(kCaption, "1006");
        finding = find && !find->enabled;
        return finding || (find && find->enabled);
    }, std::chrono::seconds(15));
    const std::string shot = Screenshot("tcpip-port-property-finding");
    std::printf("the screen %s %lld ms after the click on Property, %s (screenshot %s)\n",
                changed ? "changed" : "stayed still for", ms,
                finding ? "while discovery was under way" : "after discovery", shot.c_str());
    EXPECT_TRUE(changed && finding) << "the page showed only once discovery had ended (screenshot " << shot << ")\n"
                                    << Log();
    ASSERT_TRUE(Until([&] {
        const auto list = Current(kCaption, "1005"), find = Current(kCaption, "1006");
        return list && list->text == "QV-4100 [10.77.0.2]" && find && find->enabled;
    })) << "the printer list never showed the printer (screenshot " << Screenshot("tcpip-port-property-filled") << ")\n"
        << MapText(ReadMapOf(kCaption)) << Log();
    Screenshot("tcpip-port-property-filled");
    Click(kCaption, *ReadMapOf(kCaption).Find("2"));
    ASSERT_TRUE(Gone(kCaption));
    EXPECT_EQ(Ended(program), 0) << Log();
}

// The environment of the running program named `program` whose system root is `root`, as
// NAME=value entries; empty while none runs.
std::vector<std::string> ProgramEnvironment(const std::string& program, const std::string& root)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream command(entry.path() / "cmdline");
        std::string first;
        if (!std::getline(command, first, '\0') || fs::path(first).filename() != program) continue;
        std::ifstream in(entry.path() / "environ");
        std::vector<std::string> environment;
        bool ours = false;
        for (std::string line; std::getline(in, line, '\0');) {
            ours = ours || line == "QV_SYSROOT=" + root;
            environment.push_back(line);
        }
        if (ours) return environment;
    }
    return {};
}

// tools/run-desktop.sh, without --net, lets the windows list only loopback and the printer's own
// network, so that the TCP/IP port page's search never broadcasts on the machine's network, even
// when the shell gave no QV_ADAPTERS; --machine-adapters lifts it, as a person asks.
TEST_F(Desktop, WindowsOfTheDesktopToolSearchOnlyItsOwnAdaptersUnlessAskedForTheMachines)
{
    constexpr char kCaption[] = "QV-4100U Port";
    const struct {
        std::vector<std::string> args;
        std::string adapters;  // the entry the window's program has, "" for none
    } cases[] = {
        {{}, "QV_ADAPTERS=lo,qvhost0"},
        {{"--machine-adapters"}, ""},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "default" : c.args[0]);
        const std::string root = folder_ + "/root" + std::to_string(++round);
        std::vector<std::string> all = {"bash", "tools/run-desktop.sh", "--root", root};
        all.insert(all.end(), c.args.begin(), c.args.end());
        all.push_back("port");
        const pid_t program = Start(all, {"-QV_ADAPTERS"});
        WaitForWindow(kCaption, "tab");
        std::vector<std::string> environment;
        ASSERT_TRUE(Until([&] { return !(environment = ProgramEnvironment("qvdesktop", fs::canonical(root))).empty(); }))
            << Log();
        std::string adapters;
        for (const std::string& e : environment)
            if (e.rfind("QV_ADAPTERS=", 0) == 0) adapters = e;
        EXPECT_EQ(adapters, c.adapters);
        Click(kCaption, *ReadMapOf(kCaption).Find("2"));
        ASSERT_TRUE(Gone(kCaption));
        EXPECT_EQ(Ended(program), 0) << Log();
    }
}

// A program the test starts itself (a second status monitor, the monitor service's per-user
// process) lists only loopback and qvhost0 as well, though the desktop stage starts the test
// program without QV_ADAPTERS.
TEST_F(Desktop, ProgramsTheTestStartsItselfSearchOnlyItsOwnAdapters)
{
    const char* given = std::getenv("QV_ADAPTERS");
    const bool had = given != nullptr;
    const std::string kept = had ? given : "";
    unsetenv("QV_ADAPTERS");
    const pid_t program = Start({"sh", "-c", "echo \"adapters=${QV_ADAPTERS-none}\""});
    const int ended = Ended(program);
    if (had) setenv("QV_ADAPTERS", kept.c_str(), 1);
    EXPECT_EQ(ended, 0) << Log();
    EXPECT_NE(Log().find("adapters=lo,qvhost0\n"), std::string::npos) << Log();
}

// tools/run-desktop.sh takes the setup disk the build laid out as it is: a launcher opened from it
// leaves the build's disk untouched (something else may be reading it meanwhile).
TEST_F(Desktop, TheSetupLauncherRunsFromACopyOfTheDiskAsItIs)
{
    const std::string ini = Build() + "/disk/setup.ini";
    ASSERT_TRUE(fs::exists(ini));
    const auto before = fs::last_write_time(ini);
    Open({"setup"});
    WaitForWindow("ソフトウェア使用許諾契約書", "1202");
    EXPECT_EQ(fs::last_write_time(ini), before) << "the build's setup disk was laid out again";
    EXPECT_TRUE(fs::exists(folder_ + "/root/c/Setup/setup.ini"));
}

// The maintenance tab's folder list under the mouse and the keyboard: a click and the arrow keys
// only highlight a folder (the path box stays with the open folder), Enter opens the highlighted
// one and a double click the one under the pointer.
TEST_F(Desktop, MaintenanceFolderListOpensAFolderOnEnterOrADoubleClickOnly)
{
    constexpr char kFolders[] = "4442", kPath[] = "4445";
    Open({"status"});
    WindowMap window = WaitForWindow(kStatusCaption, "tab");
    auto tab = [&](const std::string& text) {
        for (const Control& c : ReadMapOf(kStatusCaption).controls)
            if (c.id == "tab" && c.text == text) return std::optional<Control>(c);
        return std::optional<Control>();
    };
    // The tab strip scrolls its last tabs into view with its arrow.
    const auto strip = window.Find("1000");
    ASSERT_TRUE(strip);
    for (int i = 0; i < 6 && tab("その他") && tab("その他")->right > strip->right - 40; ++i) {
        Click(kStatusCaption, strip->right - 9, tab("その他")->y());
        ASSERT_TRUE(Until([&] { return tab("状態表示") && tab("状態表示")->left < 0; }));
    }
    ASSERT_TRUE(tab("その他"));
    Click(kStatusCaption, *tab("その他"));
    window = WaitForWindow(kStatusCaption, kFolders);
    const std::string start = Current(kStatusCaption, kPath)->text;
    auto row = [&](const std::string& text) {
        for (const Control& c : ReadMapOf(kStatusCaption).controls)
            if (c.id == "item" && c.text == text) return std::optional<Control>(c);
        return std::optional<Control>();
    };
    ASSERT_TRUE(row("  Program Files") && row("    QV-4100")) << MapText(window);

    Click(kStatusCaption, *row("  Program Files"));
    Keys("Down");
    ASSERT_TRUE(ShowsItsSnapshot(kStatusCaption));
    EXPECT_EQ(Current(kStatusCaption, kPath)->text, start) << "a click or an arrow opened a folder";
    EXPECT_TRUE(row("      StatusMonitor"));

    Keys("Return");
    EXPECT_TRUE(Until([&] { return Current(kStatusCaption, kPath)->text == "C:\\Program Files\\QV-4100\\"; }))
        << Current(kStatusCaption, kPath)->text;
    const auto top = row("C:\\");
    ASSERT_TRUE(top);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, XWindow(kStatusCaption), DefaultRootWindow(display_), top->x(), top->y(), &x, &y, &child);
    Run(PointerAt(x, y) + " click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Until([&] { return Current(kStatusCaption, kPath)->text == "C:\\"; }))
        << Current(kStatusCaption, kPath)->text;
}


// A printer's question on the logged-on user's desktop. The per-user process the Run value starts
// at a logon shows a jam of qvprint's job as a window with the monitor's text, Retry and Cancel:
// Cancel ends the job with the card unprinted, Retry prints it. A door that was open only for a
// moment is a question the monitor withdraws itself, and its window goes with it.
TEST_F(Desktop, APrintersQuestionIsAWindowTheUserAnswers)
{
    constexpr char kCaption[] = "QV-4100 Card Printer";
    const std::string root = folder_ + "/root", bin = fs::absolute(Build() + "/bin").string();
    const std::vector<std::string> env = {"QV_SYSROOT=" + root, "LD_LIBRARY_PATH=" + bin, "QV_HEADLESS=0"};
    ASSERT_EQ(Ended(Start({bin + "/qvdesktop", "install"}, env)), 0) << Log();
    Start({root + "/c/Windows/System32/ZNT25PM_SV.EXE", "-uimanage"}, env);
    ASSERT_TRUE(Until([&] { return Log().find("SERVING WBF_QV-4100U") != std::string::npos; })) << Log();
    auto print = [&](const std::string& fault) {
        return Start({bin + "/qvprint", "--root", root, "--sides", "1", "--fault", fault, "--out", folder_ + "/out"}, env);
    };

    const pid_t cancelled = print("print:42/B2/00");
    WindowMap question = WaitForWindow(kCaption, "2");
    ASSERT_TRUE(ShowsItsSnapshot(kCaption));
    const auto text = question.Find("65535");
    ASSERT_TRUE(text) << MapText(question);
    EXPECT_EQ(text->text.rfind("Ink ribbon has run out.", 0), 0u) << MapText(question);
    ASSERT_TRUE(question.Find("4")) << "no Retry\n" << MapText(question);
    Click(kCaption, *question.Find("2"));
    EXPECT_TRUE(Gone(kCaption));
    EXPECT_EQ(Ended(cancelled), 1) << Log();
    EXPECT_NE(Log().find("0 cards printed"), std::string::npos) << Log();

    const pid_t retried = print("print:42/B2/00");
    question = WaitForWindow(kCaption, "4");
    Click(kCaption, *question.Find("4"));
    EXPECT_TRUE(Gone(kCaption));
    EXPECT_EQ(Ended(retried), 0) << Log();
    EXPECT_NE(Log().find("1 card printed"), std::string::npos) << Log();

    const pid_t waited = print("load:02/D1/00");
    EXPECT_EQ(Ended(waited), 0) << Log();
    EXPECT_TRUE(Gone(kCaption));
    // Three questions shown, two answered: the withdrawn one by nobody.
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(Log(), "ASKED WBF_QV-4100U"), 3u) << Log();
    EXPECT_EQ(count(Log(), "ANSWERED WBF_QV-4100U"), 2u) << Log();
}

// Cases kept in files of their own, on this fixture.
#include "keyboard_cases.inc"
#include "slow_printer_cases.inc"

}  // namespace
