// Statics: labels, frames and pictures; a picture its dialog template named belongs to the control.
#include "controls.h"
#include "image.h"

namespace qvui {
namespace {

struct StaticState : ControlState {
    HANDLE image = nullptr;
    bool ownsImage = false;  // loaded for the control by its dialog template
    ~StaticState() override
    {
        if (ownsImage) ReleaseImage(image);
    }
};

}  // namespace

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<StaticState>(window);
    switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
        HANDLE previous = state.image;
        if (state.ownsImage) {
            ReleaseImage(previous);
            previous = nullptr;
            state.ownsImage = false;
        }
        state.image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(state.image);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        // Only a static that asks for it tells its parent of a click.
        if (StyleOf(window) & SS_NOTIFY) NotifyParent(window, STN_CLICKED);
        return 0;
    case WM_PAINT: PaintStatic(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
void SetTemplateImage(HWND control, HANDLE image)
{
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
    StateOf<StaticState>(control).ownsImage = image != nullptr;
}

}  // namespace qvui
