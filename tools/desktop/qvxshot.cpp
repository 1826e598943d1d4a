// Writes what an X display shows (the whole screen, or one window by its id) as a PNG file:
//   qvxshot FILE.png [WINDOW-ID]
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Reads the target's size, fetches its pixels in one XGetImage call, repacks them as 8-bit RGB
// from the top row down, and hands the buffer to libpng's simplified writer. Exits with 2 on
// missing arguments and 1 when a checked step fails.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvxshot FILE.png [WINDOW-ID]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "qvxshot: no X display\n");
        return 1;
    }
    // Base 0 lets the id be decimal or 0x-prefixed hex, so 0x1e and 30 name the same window.
    Window window = argc > 2 ? static_cast<Window>(std::strtoul(argv[2], nullptr, 0)) : DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    std::vector<unsigned char> rgb;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Red is taken from bits 16-23, green from 8-15, blue from 0-7: 0xFF8040 gives FF, 80,
            // 40.
            rgb.push_back(static_cast<unsigned char>(pixel >> 16));
            rgb.push_back(static_cast<unsigned char>(pixel >> 8));
            rgb.push_back(static_cast<unsigned char>(pixel));
        }
    XDestroyImage(image);
    XCloseDisplay(display);
    png_image out = {};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(attributes.width);
    out.height = static_cast<png_uint_32>(attributes.height);
    out.format = PNG_FORMAT_RGB;
    // A row stride of 0 means tightly packed rows, width * 3 bytes, as the loop filled them.
    return png_image_write_to_file(&out, argv[1], 0, rgb.data(), 0, nullptr) ? 0 : 1;
}
